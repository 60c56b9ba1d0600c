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
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t aligned = (start + largePage - 1) & ~(std::uintptr_t{largePage} - 1);
    const std::size_t before = aligned - start;
    if (before > 0)
        ::munmap(area, before);
    if (const std::size_t after = mapped - before - size; after > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
#ifdef MADV_HUGEPAGE
    if (largePages)
        ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void giveBackBlock(void* block, std::size_t size) noexcept { ::munmap(block, size); }

}  // namespace platform
