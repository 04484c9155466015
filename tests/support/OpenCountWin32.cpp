#include <windows.h>

#include <cstdint>

#include "OpenCount.h"

long OpenCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
    // Where the count is not kept (Wine), the slot of the next new handle
    // tells as much: the lowest free slot is handed out first, so every
    // handle left open pushes it up by one.
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (probe == nullptr) return -1;
    const long slot = static_cast<long>(reinterpret_cast<std::uintptr_t>(probe) / 4);
    CloseHandle(probe);
    return slot;
}
