// Large blocks on Windows: reserved and committed virtual memory.
#ifdef _WIN32

#include <windows.h>

#include <new>

#include "platform/Platform.h"

namespace quarrow::platform {

void* AllocateLargeBlock(std::size_t size) {
    // Reserved and committed at once; pages cost memory only once written.
    void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreeLargeBlock(void* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace quarrow::platform

#endif  // _WIN32
