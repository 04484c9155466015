// The Win32 services: the raw command line, a walk over the wide-character
// directory services, the free-space query and the console.
#ifdef _WIN32

#include <windows.h>

#include <cstring>
#include <new>
#include <set>
#include <utility>

#include "platform/Platform.h"
#include "platform/WideText.h"

namespace quarrow::platform {

namespace {

using GetDiskFreeSpaceExAFunction = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// Returns an empty text on failure. When the buffer is too small the service returns the size it
// needs, and the loop asks again, since the directory may have changed between the calls.
std::wstring ReadCurrentDirectoryW() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), &buffer[0]);
        if (length == 0) return std::wstring();
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

// Grows its buffer like ReadCurrentDirectoryW and returns an empty text on failure. A relative
// path would be resolved against the process's directory, not the walk's, so Resolve makes most
// paths absolute first.
std::wstring FullPathName(const std::wstring& path) {
    std::wstring buffer(path.size() + MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), &buffer[0], nullptr);
        if (length == 0) return std::wstring();
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveAbsolute(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
}

// Also true of paths that begin with "\\?\", so callers that treat those differently must test for
// them first.
bool IsNetworkPath(const std::wstring& path) {
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// "C:\" or "\\SERVER\SHARE" (with or without its final separator).
std::size_t RootLength(const std::wstring& path) {
    if (IsDriveAbsolute(path)) return 3;
    if (IsNetworkPath(path)) {
        std::size_t server = path.find_first_of(L"\\/", 2);
        // With no separator after the server or after the share, the whole path counts as root.
        // "\\SERVER\SHARE\dir" gives 15, the final separator of the share included.
        if (server == std::wstring::npos) return path.size();
        std::size_t share = path.find_first_of(L"\\/", server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

// A directory's path as the system reports a current directory: a drive's
// root with its separator, anything else without one.
std::wstring AsReported(std::wstring path) {
    while (path.size() > 3 && IsSeparator(path.back()) && path.size() > RootLength(path)) path.pop_back();
    // A bare "C:" would mean the current directory of that drive, so it gets the separator that
    // makes it the root.
    if (path.size() == 2 && path[1] == L':') path.push_back(L'\\');
    return path;
}

// The form that lifts the length limit of the classic services.
std::wstring Extended(const std::wstring& path) {
    // This test has to come before the network one, which such a path would pass too and so get a
    // second prefix. The prefix also turns off the system's own normalising, so paths must arrive
    // here absolute and with backslashes.
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (IsNetworkPath(path)) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::wstring Upper(std::wstring text) {
    if (!text.empty()) ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Identifies a directory by volume serial number and file index, so that two different paths to
// the same directory compare equal.
struct FileId {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FileId& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// Opens without the reparse point flag, so a link yields the identity of its target. Backup
// semantics are needed to open a directory at all, and an access of 0 asks only for its metadata.
// On failure `id` keeps its old value.
bool IdentifyDirectory(const std::wstring& path, FileId& id) {
    HANDLE handle = ::CreateFileW(Extended(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (ok) id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return ok;
}

// Keeps a current directory of its own for the walk: BeginWalk reads the process's once, and
// EnterDirectory then moves only the fields here. Listing a directory records the links that lead
// back to an ancestor, and EnterDirectory refuses those.
class Win32FileSystem final : public FileSystem {
public:
    Win32FileSystem() {
        // The service is looked up at run time; if it is not found the pointer stays null and
        // FreeBytesAvailable takes the older call.
        HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
        if (kernel != nullptr) {
            getDiskFreeSpaceEx_ = reinterpret_cast<GetDiskFreeSpaceExAFunction>(
                reinterpret_cast<void*>(::GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
        }
    }

    char Separator() const override { return '\\'; }
    bool HasNetworkPaths() const override { return true; }

    // Upper-cases from byte `from` to the end by way of UTF-16. The tail is cut off and appended
    // again because its length in bytes may change, and `from` has to lie at the start of a
    // character.
    void UpperCase(std::string& text, std::size_t from) const override {
        if (from >= text.size()) return;
        std::wstring wide = WideFromUtf8(std::string_view(text).substr(from));
        ::CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
        text.resize(from);
        text += Utf8FromWide(wide);
    }

    // Writes the two member buffers although it is const, so one object must not compare on two
    // threads at once.
    int Compare(std::string_view a, std::string_view b) const override {
        compareA_ = WideFromUtf8(a);
        compareB_ = WideFromUtf8(b);
        int result = ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, compareA_.c_str(),
                                      static_cast<int>(compareA_.size()), compareB_.c_str(),
                                      static_cast<int>(compareB_.size()));
        // CompareStringW returns 1, 2 or 3, and 0 on failure. The fallback adds CSTR_EQUAL so that
        // the subtraction below serves both cases; its result can lie outside -1 to 1, so callers
        // should look at the sign only.
        if (result == 0) result = _wcsicmp(compareA_.c_str(), compareB_.c_str()) + CSTR_EQUAL;
        return result - CSTR_EQUAL;
    }

    std::string FromCommandLineText(const std::string& text) const override {
        if (text.empty()) return text;
        // The first call only measures. Given an explicit size it counts no terminator, so the
        // text comes out at its exact length; a size of 0 would be an error, hence the early
        // return.
        int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
        return Utf8FromWide(wide);
    }

    void BeginWalk() override {
        cutLinks_.clear();
        currentWide_ = AsReported(ReadCurrentDirectoryW());
        current_ = Utf8FromWide(currentWide_);
    }

    void EndWalk() override { cutLinks_.clear(); }

    // Returns false and leaves the current directory as it was unless every check passes; both
    // forms of the path are replaced only at the end.
    bool EnterDirectory(const std::string& path) override {
        if (path.empty()) return false;
        std::wstring full = Resolve(WideFromUtf8(path));
        if (full.empty()) return false;
        full = AsReported(std::move(full));
        // CutIfCycle stores its links in upper case, so the lookup must fold the path the same
        // way.
        if (!cutLinks_.empty() && cutLinks_.count(Upper(full)) != 0) return false;
        // Entering asks for the same rights as making the directory current.
        HANDLE handle = ::CreateFileW(Extended(full).c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info;
        // Backup semantics open plain files as well, so the attributes decide whether this is a
        // directory.
        const bool isDirectory =
            ::GetFileInformationByHandle(handle, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        ::CloseHandle(handle);
        if (!isDirectory) return false;
        currentWide_ = std::move(full);
        current_ = Utf8FromWide(currentWide_);
        return true;
    }

    const std::string& ReportedDirectory() const override { return current_; }

    void ListDirectory(EntryVisitor& visitor) override {
        // The ancestors belong to the directory being listed and are gathered anew when its first
        // directory link turns up.
        ancestors_.clear();
        ancestorsKnown_ = false;
        std::wstring pattern = Extended(currentWide_);
        // A drive's root already ends in a separator; the extended form is not normalised, so a
        // doubled one would not be merged.
        if (pattern.back() != L'\\') pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
            // Systems before Windows 7 know neither the basic level nor large fetches.
            find = ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
        }
        // A directory that cannot be listed looks like an empty one: the visitor is not called.
        if (find == INVALID_HANDLE_VALUE) return;
        std::string name;
        do {
            name = Utf8FromWide(data.cFileName);
            DirectoryEntry entry;
            entry.name = name;
            entry.attributes = data.dwFileAttributes;
            entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            // Both bits must be set, since only a link that is also a directory can lead back up.
            // The link is still shown to the visitor; just entering it is refused. CutIfCycle
            // builds its path from currentWide_, so the current directory must not change during a
            // listing.
            const DWORD linkedDirectory = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            if ((entry.attributes & linkedDirectory) == linkedDirectory) CutIfCycle(data.cFileName);
            visitor.Visit(entry);
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }

    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override {
        if (getDiskFreeSpaceEx_ != nullptr) {
            // `available` is what the caller may use, which a quota can make smaller than the free
            // space of the volume. On failure `bytes` is not written.
            ULARGE_INTEGER available, total;
            if (!getDiskFreeSpaceEx_(rootText, &available, &total, nullptr)) return false;
            bytes = available.QuadPart;
            return true;
        }
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (!::GetDiskFreeSpaceA(rootText, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
        // The cast comes first so that the product is formed in 64 bits: 8 sectors of 512 bytes in
        // 2,000,000 free clusters are 8,192,000,000 bytes, more than 32 bits hold.
        bytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
        return true;
    }

private:
    // A text made absolute against the walk's current directory, then
    // normalised as the system does (separators, "." and "..").
    std::wstring Resolve(const std::wstring& path) const {
        // Reads path[0] without a check, so the path must not be empty; EnterDirectory turns empty
        // ones away.
        std::wstring absolute;
        if (IsDriveAbsolute(path) || IsNetworkPath(path)) {
            absolute = path;
        } else if (IsSeparator(path[0])) {
            std::size_t root = RootLength(currentWide_);
            // A path from the root, such as "\dir" while in "C:\a", takes the root without its
            // separator: "C:" and "\dir" give "C:\dir".
            absolute = currentWide_.substr(0, root > 0 && IsSeparator(currentWide_[root - 1]) ? root - 1 : root) + path;
        } else if (path.size() >= 2 && path[1] == L':') {
            // "C:dir" is relative to a drive. On the walk's own drive it continues from the walk's
            // directory; for another drive the system resolves it.
            const bool sameDrive = !currentWide_.empty() && ::towupper(currentWide_[0]) == ::towupper(path[0]);
            if (!sameDrive) return FullPathName(path);
            absolute = currentWide_ + L"\\" + path.substr(2);
        } else {
            absolute = currentWide_;
            if (!absolute.empty() && !IsSeparator(absolute.back())) absolute += L'\\';
            absolute += path;
        }
        return FullPathName(absolute);
    }

    // Marks a link as cut when its target is the current directory or one above it, as following
    // it would never end. A link whose target cannot be identified stays uncut.
    void CutIfCycle(const wchar_t* name) {
        std::wstring link = currentWide_;
        if (!IsSeparator(link.back())) link += L'\\';
        link += name;
        FileId target;
        if (!IdentifyDirectory(link, target)) return;
        // Opening every ancestor is costly, so it is done at most once per listing and only if a
        // directory link is met.
        if (!ancestorsKnown_) {
            ancestorsKnown_ = true;
            std::wstring path = currentWide_;
            for (;;) {
                FileId id;
                // An ancestor that cannot be opened is left out, and the climb goes on above it.
                if (IdentifyDirectory(path, id)) ancestors_.push_back(id);
                const std::size_t root = RootLength(path);
                if (root == 0 || path.size() <= root) break;
                const std::size_t cut = path.find_last_of(L'\\');
                if (cut == std::wstring::npos) break;
                // Climbs one level: "C:\a\b" becomes "C:\a", and then, as the cut falls inside the
                // root, "C:\". A path no longer than its root ends the loop.
                path = cut < root ? path.substr(0, root) : AsReported(path.substr(0, cut));
            }
        }
        for (const FileId& id : ancestors_) {
            if (id == target) {
                cutLinks_.insert(Upper(link));
                return;
            }
        }
    }

    GetDiskFreeSpaceExAFunction getDiskFreeSpaceEx_ = nullptr;
    std::wstring currentWide_;
    // The 8-bit form of currentWide_; the two must change together.
    std::string current_;
    // Upper-cased full paths, kept across listings until the walk ends or a new one begins.
    std::set<std::wstring> cutLinks_;
    std::vector<FileId> ancestors_;
    bool ancestorsKnown_ = false;
    mutable std::wstring compareA_;
    mutable std::wstring compareB_;
};

class Win32Process final : public Process {
public:
    Win32Process() {
        // No box may ever ask the user to insert a medium.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    }

    // Hands over the command line as one undivided text in the ANSI code page, to be split by the
    // caller.
    CommandLine GetCommandLine() const override {
        CommandLine line;
        line.isRawText = true;
        const char* raw = ::GetCommandLineA();
        line.rawText = raw != nullptr ? raw : "";
        return line;
    }

    bool GetCurrentDirectory(std::string& path) const override {
        std::string buffer(MAX_PATH + 1, '\0');
        for (;;) {
            DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), &buffer[0]);
            if (length == 0) return false;
            if (length < buffer.size()) {
                path.assign(buffer.data(), length);
                return true;
            }
            buffer.resize(length + 1);
        }
    }

    bool SetCurrentDirectory(const std::string& path) override { return ::SetCurrentDirectoryA(path.c_str()) != 0; }
    bool PathsIgnoreCase() const override { return true; }
    void UpperCase(std::string& text) const override {
        if (!text.empty()) ::CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    }
    std::string_view LineEnd() const override { return "\r\n"; }

    int StdoutError() const override {
        HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
        // The handle is null where the process has no standard output, and invalid where the query
        // failed.
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
        return 0;
    }
    bool StdoutIsCharacterDevice() const override {
        return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }
    bool WriteStdout(const char* data, std::size_t size, int& error) override {
        HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
        while (size > 0) {
            // WriteFile takes a 32-bit count, so large output goes in chunks of at most 1 GiB. A
            // partial write advances by what was written.
            DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD written = 0;
            // A write of zero bytes counts as a failure, or the loop would never end. The
            // substitute code keeps `error` from being 0 when false is returned.
            if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
                error = static_cast<int>(::GetLastError());
                if (error == 0) error = ERROR_WRITE_FAULT;
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    std::string ProgramFileName() const override {
        char buffer[MAX_PATH + 1];
        // The text is built from the returned length; a failure returns 0 and so yields an empty
        // name.
        DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
        std::string path(buffer, length);
        std::size_t slash = path.find_last_of("\\/");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

void* AllocateLargeBlock(std::size_t size) {
    // Reserved and committed at once; pages cost memory only once written.
    void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// MEM_RELEASE requires a size of 0 and the exact address that VirtualAlloc returned, so the size
// parameter goes unused.
void FreeLargeBlock(void* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

// The arguments are ignored because Win32Process asks the system for the raw command line.
std::unique_ptr<Process> CreateSystemProcess(int, char**) { return std::make_unique<Win32Process>(); }

}  // namespace quarrow::platform

#endif  // _WIN32
