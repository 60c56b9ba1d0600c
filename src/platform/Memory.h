// Memory for the blocks that hold the text of the lines: taken from the
// system in whole pages, in the large pages it offers where it has them, so
// that a program of millions of lines costs the system few pages to keep and
// to give back when the process ends.
#pragma once

#include <cstddef>

namespace platform {

// The size of the blocks asked for: a multiple of it is taken best.
inline constexpr std::size_t largePage = std::size_t{2} << 20;

// A block of size bytes, or nullptr when there is no memory for it. In
// large pages (where the system has them) only when asked: a large page is
// in memory as a whole once touched at all.
void* takeBlock(std::size_t size, bool largePages) noexcept;
// Gives back a block that takeBlock gave, of the same size.
void giveBackBlock(void* block, std::size_t size) noexcept;

}  // namespace platform
