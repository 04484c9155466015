// Shared by the files of the Win32 file system: path texts, the text
// rules, and entering and listing one directory (the same calls for the
// walk and its readers).
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "platform/ThreadSafety.h"
#include "platform/Threads.h"

namespace quarrow::platform {

// --- Path texts (Win32Paths.cpp).

std::wstring ReadCurrentDirectoryW();
std::wstring FullPathName(const std::wstring& path);
inline bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
inline bool IsDriveAbsolute(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
}
inline bool IsNetworkPath(const std::wstring& path) {
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}
// "C:\" or "\\SERVER\SHARE" (with or without its final separator).
std::size_t RootLength(const std::wstring& path);
// A directory's path as the system reports a current directory: a drive's
// root with its separator, anything else without one.
std::wstring AsReported(std::wstring path);
// The form that lifts the length limit of the classic services.
std::wstring Extended(const std::wstring& path);
std::wstring Upper(std::wstring text);

// The text rules of the Win32 file system: '\', network paths, the
// system's upper-casing and linguistic order, the file system's own
// equality of names.
class Win32PathRules final : public PathRules {
public:
    Win32PathRules();
    char Separator() const override { return '\\'; }
    bool HasNetworkPaths() const override { return true; }
    void UpperCase(std::string& text, std::size_t from) const override;
    int Compare(std::string_view a, std::string_view b) const override;
    bool SameEntry(std::string_view a, std::string_view b) const override;
    std::string FromCommandLineText(const std::string& text) const override;

private:
    using CompareStringOrdinalFunction = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);
    CompareStringOrdinalFunction compareStringOrdinal_ = nullptr;
};

// --- Entering and listing (Win32Listing.cpp).

struct FileId {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FileId& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// The identities of the directories the walk entered, by their upper-cased
// path, kept as the walk meets them: the check of a directory link against
// the directories on its path then costs no system call per ancestor.
// Shared by the walk and its readers.
class KnownDirectories {
public:
    void Remember(const std::wstring& upperPath, const FileId& id) QUARROW_EXCLUDES(lock_);
    bool Identify(const std::wstring& path, const std::wstring& upperPath, FileId& id) QUARROW_EXCLUDES(lock_);
    void Clear() QUARROW_EXCLUDES(lock_);

private:
    static constexpr std::size_t kMost = 1 << 16;
    Lock lock_;
    std::map<std::wstring, FileId> ids_ QUARROW_GUARDED_BY(lock_);
};

// Enters the directory `full` (in the reported form; `upper` upper-cased)
// as making it current would: done where it is a directory that may be
// entered, and then known.
WalkStatus EnterFullPath(const std::wstring& full, const std::wstring& upper, KnownDirectories& known);

// Receives the entries of a listing, and the directory links among them
// that close a cycle; false from Take stops the listing.
class ListedEntries {
public:
    // `link`, upper-cased, leads to `onPath`, the directory on its path.
    virtual void Cut(const std::wstring& link, const std::wstring& onPath) = 0;
    virtual bool Take(const DirectoryEntry& entry) = 0;

protected:
    ~ListedEntries() = default;
};

// Lists the directory `full` in the system's order; a link's cut comes
// before the link itself. What came of the listing.
WalkStatus ListFullPath(const std::wstring& full, KnownDirectories& known, ListedEntries& entries);

// A reader of listings ahead of the walk, for one thread.
std::unique_ptr<ListingReader> CreateWin32Reader(std::shared_ptr<KnownDirectories> known);

}  // namespace quarrow::platform

#endif  // _WIN32
