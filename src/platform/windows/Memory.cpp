#include "platform/Memory.h"

#include <windows.h>

namespace platform {

// Large pages need a privilege that users do not hold: ordinary pages,
// committed at once.
void* takeBlock(std::size_t size, bool /*largePages*/) noexcept
{
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void giveBackBlock(void* block, std::size_t /*size*/) noexcept { ::VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace platform
