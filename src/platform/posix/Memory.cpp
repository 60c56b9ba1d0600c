#include "platform/Memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

// Mapped with room to spare and cut to a start on a large page, so that the
// kernel can back it with transparent huge pages once asked to.
void* takeBlock(std::size_t size, bool largePages) noexcept
{
    const std::size_t mapped = size + largePage;
    void* const area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    // The bytes before the first large page's start in the area go back, and
    // so do the largePage - before (never none) after the block.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(area) % largePage;
    const std::size_t before = offset == 0 ? 0 : largePage - offset;
    char* const block = static_cast<char*>(area) + before;
    if (before > 0)
        ::munmap(area, before);
    ::munmap(block + size, mapped - before - size);
#ifdef MADV_HUGEPAGE
    if (largePages)
        ::madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void giveBackBlock(void* block, std::size_t size) noexcept { ::munmap(block, size); }

}  // namespace platform
