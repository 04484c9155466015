// Shared by the Win32 services: handles that close themselves, and texts
// read from calls that say how much room they need.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>

namespace quarrow::platform {

// Owns a handle and closes it with Close, also when a visitor throws.
template <BOOL(WINAPI* Close)(HANDLE)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~OwnedHandle() { Reset(); }
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset() {
        if (Valid()) Close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using FileHandle = OwnedHandle<::CloseHandle>;  // CreateFileW
using FindHandle = OwnedHandle<::FindClose>;    // FindFirstFileExW

// Reads a text with call(buffer, size), a system call that returns the
// length it wrote (without the final zero), the room it needs when the
// buffer is too small, or 0 when it fails. The buffer starts with
// `initial` characters and grows until the text fits. False, and text
// unchanged, when the call fails.
template <typename Text, typename Call>
bool ReadGrowing(Text& text, std::size_t initial, Call call) {
    Text buffer(initial, typename Text::value_type());
    for (;;) {
        const DWORD length = call(&buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            text = std::move(buffer);
            return true;
        }
        buffer.resize(length + 1);
    }
}

struct VolumeFacts;
// The cluster size and kind of the volume whose root text is given.
bool QueryVolumeOfRoot(const char* rootText, VolumeFacts& facts);
// What the volume information query says of a volume: the name of its file
// system, its flags and its sector size; underWine where Wine answers.
void ApplyVolumeInformation(const std::string& fileSystemName, DWORD flags, DWORD bytesPerSector, bool underWine,
                            VolumeFacts& facts);

}  // namespace quarrow::platform

#endif  // _WIN32
