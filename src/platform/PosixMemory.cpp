// Large blocks on POSIX: mapped on 2 MiB boundaries, offered for huge pages.
#ifndef _WIN32

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/Platform.h"

namespace quarrow::platform {

void* AllocateLargeBlock(std::size_t size) {
    const std::size_t align = kLargeBlockSize;
    const std::size_t length = (size + align - 1) & ~(align - 1);
    void* mapped = ::mmap(nullptr, length + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Keep the aligned part only, so that every 2 MiB can be one huge page.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + align - 1) & ~static_cast<std::uintptr_t>(align - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + align;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlock(void* block, std::size_t size) {
    const std::size_t length = (size + kLargeBlockSize - 1) & ~(kLargeBlockSize - 1);
    ::munmap(block, length);
}

}  // namespace quarrow::platform

#endif  // !_WIN32
