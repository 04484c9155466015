// The Win32 file system: a walk over the wide-character directory services
// and the free-space query.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/Threads.h"
#include "platform/Win32Internal.h"
#include "platform/WideText.h"

namespace quarrow::platform {

namespace {

using GetDiskFreeSpaceExAFunction = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
using CompareStringOrdinalFunction = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);

std::wstring ReadCurrentDirectoryW() {
    std::wstring path;
    ReadGrowing(path, MAX_PATH + 1,
                [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
    return path;
}

std::wstring FullPathName(const std::wstring& path) {
    std::wstring full;
    ReadGrowing(full, path.size() + MAX_PATH, [&path](wchar_t* buffer, DWORD size) {
        return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
    return full;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveAbsolute(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
}

bool IsNetworkPath(const std::wstring& path) {
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// "C:\" or "\\SERVER\SHARE" (with or without its final separator).
std::size_t RootLength(const std::wstring& path) {
    if (IsDriveAbsolute(path)) return 3;
    if (IsNetworkPath(path)) {
        std::size_t server = path.find_first_of(L"\\/", 2);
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
    if (path.size() == 2 && path[1] == L':') path.push_back(L'\\');
    return path;
}

// The form that lifts the length limit of the classic services.
std::wstring Extended(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (IsNetworkPath(path)) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::wstring Upper(std::wstring text) {
    if (!text.empty()) ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

struct FileId {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FileId& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

bool IdentifyDirectory(const std::wstring& path, FileId& id) {
    const FileHandle handle(::CreateFileW(Extended(path).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(handle.Get(), &info) != 0;
    if (ok) id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return ok;
}

// The identities of the directories the walk entered, by their upper-cased
// path, kept as the walk meets them: the check of a directory link against
// the directories on its path then costs no system call per ancestor.
// Shared by the walk and its readers.
class KnownDirectories {
public:
    void Remember(const std::wstring& upperPath, const FileId& id) QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        if (ids_.size() >= kMost) ids_.clear();  // a bound on memory; forgotten ones are looked up again
        ids_[upperPath] = id;
    }

    bool Identify(const std::wstring& path, const std::wstring& upperPath, FileId& id) QUARROW_EXCLUDES(lock_) {
        {
            Held held(lock_);
            auto found = ids_.find(upperPath);
            if (found != ids_.end()) {
                id = found->second;
                return true;
            }
        }
        if (!IdentifyDirectory(path, id)) return false;
        Remember(upperPath, id);
        return true;
    }

    void Clear() QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        ids_.clear();
    }

private:
    static constexpr std::size_t kMost = 1 << 16;
    Lock lock_;
    std::map<std::wstring, FileId> ids_ QUARROW_GUARDED_BY(lock_);
};

// Opens a directory as entering it would: with the rights that making it
// current asks for. Done with its identity when it is a directory.
WalkStatus OpenDirectory(const std::wstring& full, FileId& id) {
    const FileHandle handle(::CreateFileW(Extended(full).c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid()) return WalkStatus::Failed(static_cast<int>(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle.Get(), &info) == 0) {
        return WalkStatus::Failed(static_cast<int>(::GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return WalkStatus::Failed(ERROR_DIRECTORY);
    id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return WalkStatus();
}

// Whether the directory link `name` in `directory` leads to that directory
// or to one on its path, which would make the walk go round forever. The
// upper-cased link path comes back in `link` when it does, the directory it
// leads to in `target`.
bool LeadsOntoPath(const std::wstring& directory, const wchar_t* name, KnownDirectories& known, std::wstring& link,
                   std::wstring& onPath) {
    link = directory;
    if (!IsSeparator(link.back())) link += L'\\';
    link += name;
    FileId target;
    if (!IdentifyDirectory(link, target)) return false;
    std::wstring path = directory;
    std::wstring upper = Upper(directory);
    for (;;) {
        FileId id;
        if (known.Identify(path, upper, id) && id == target) {
            link = Upper(std::move(link));
            onPath = upper;
            return true;
        }
        const std::size_t root = RootLength(path);
        if (root == 0 || path.size() <= root) return false;
        const std::size_t cut = path.find_last_of(L'\\');
        if (cut == std::wstring::npos) return false;
        path = cut < root ? path.substr(0, root) : AsReported(path.substr(0, cut));
        upper.resize(path.size());  // upper-casing keeps each character's place
    }
}

// Calls visit(data) for each entry of the directory `full`, in the system's
// order, until the listing ends or fails or visit says stop. 0, or the error
// the listing stopped on.
template <typename Visit>
DWORD ListEntries(const std::wstring& full, Visit visit) {
    std::wstring pattern = Extended(full);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    if (!find.Valid() && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems before Windows 7 know neither the basic level nor large fetches.
        find = FindHandle(
            ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0));
    }
    // An empty drive root has nothing to list: that is no failure.
    if (!find.Valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        if (!visit(data)) return 0;
    } while (::FindNextFileW(find.Get(), &data));
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

WalkStatus ListingStatus(DWORD error) {
    return error == 0 ? WalkStatus() : WalkStatus::Failed(static_cast<int>(error));
}

bool IsDirectoryLink(DWORD attributes) {
    const DWORD linkedDirectory = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return (attributes & linkedDirectory) == linkedDirectory;
}

std::uint64_t SizeOf(const WIN32_FIND_DATAW& data) {
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Reads listings ahead of the walk, with the calls the walk makes, on a
// thread of its own.
class Win32ListingReader final : public ListingReader {
public:
    explicit Win32ListingReader(std::shared_ptr<KnownDirectories> known) : known_(std::move(known)) {}

    void Read(const std::string& path, const std::shared_ptr<void>& /*parent*/, PreparedListing& listing,
              std::size_t maxBytes) override {
        const std::wstring wide = WideFromUtf8(path);
        // Only the walk knows what another text is relative to.
        if (!IsDriveAbsolute(wide) && !IsNetworkPath(wide)) return;
        std::wstring full = FullPathName(wide);
        if (full.empty()) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            listing.status = WalkStatus::Failed(static_cast<int>(::GetLastError()));
            return;
        }
        FileId id;
        WalkStatus opened = OpenDirectory(full = AsReported(std::move(full)), id);
        if (!opened) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            listing.status = std::move(opened);
            return;
        }
        const std::wstring upper = Upper(full);
        known_->Remember(upper, id);
        std::wstring link;
        std::wstring onPath;
        bool tooLarge = false;
        const DWORD stopped = ListEntries(full, [&](const WIN32_FIND_DATAW& data) {
            if (IsDirectoryLink(data.dwFileAttributes) && LeadsOntoPath(full, data.cFileName, *known_, link, onPath)) {
                listing.cuts.push_back(PreparedListing::Cut{Utf8FromWide(link), Utf8FromWide(onPath)});
            }
            listing.Add(Utf8FromWide(data.cFileName), data.dwFileAttributes, SizeOf(data));
            tooLarge = listing.entries.size() > maxBytes;
            return !tooLarge;
        });
        if (tooLarge) {
            listing = PreparedListing();
            return;
        }
        listing.status = ListingStatus(stopped);
        listing.outcome = PreparedListing::Outcome::kEntered;
        listing.reported = Utf8FromWide(full);
        listing.key = Utf8FromWide(upper);
    }

private:
    std::shared_ptr<KnownDirectories> known_;
};

class Win32FileSystem final : public FileSystem {
public:
    explicit Win32FileSystem(const FileSystemOptions& options)
        : readers_(options.readers), startAfter_(options.readersStartAfter), followsStorage_(options.readersFollowStorage) {
        HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
        if (kernel != nullptr) {
            getDiskFreeSpaceEx_ = reinterpret_cast<GetDiskFreeSpaceExAFunction>(
                reinterpret_cast<void*>(::GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
            compareStringOrdinal_ = reinterpret_cast<CompareStringOrdinalFunction>(
                reinterpret_cast<void*>(::GetProcAddress(kernel, "CompareStringOrdinal")));
        }
    }

    char Separator() const override { return '\\'; }
    bool HasNetworkPaths() const override { return true; }

    void UpperCase(std::string& text, std::size_t from) const override {
        if (from >= text.size()) return;
        std::wstring wide = WideFromUtf8(std::string_view(text).substr(from));
        ::CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
        text.resize(from);
        text += Utf8FromWide(wide);
    }

    int Compare(std::string_view a, std::string_view b) const override {
        const std::wstring wideA = WideFromUtf8(a);
        const std::wstring wideB = WideFromUtf8(b);
        int result = ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wideA.c_str(),
                                      static_cast<int>(wideA.size()), wideB.c_str(), static_cast<int>(wideB.size()));
        if (result == 0) result = _wcsicmp(wideA.c_str(), wideB.c_str()) + CSTR_EQUAL;
        return result - CSTR_EQUAL;
    }

    // The file system's own equality of names: code unit by code unit, upper
    // case. Names such as STRASSE and STRAẞE, or one with a soft hyphen,
    // are equal in the linguistic order but are different directories.
    bool SameEntry(std::string_view a, std::string_view b) const override {
        const std::wstring wideA = WideFromUtf8(a);
        const std::wstring wideB = WideFromUtf8(b);
        if (compareStringOrdinal_ != nullptr) {
            return compareStringOrdinal_(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                         static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
        }
        return Upper(wideA) == Upper(wideB);
    }

    std::string FromCommandLineText(const std::string& text) const override {
        if (text.empty()) return text;
        int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
        return Utf8FromWide(wide);
    }

    void BeginWalk() override {
        cutLinks_.clear();
        known_->Clear();
        currentWide_ = AsReported(ReadCurrentDirectoryW());
        current_ = Utf8FromWide(currentWide_);
    }

    void EndWalk() override {
        cutLinks_.clear();
        known_->Clear();
    }

    unsigned ListingReaders() const override { return readers_; }
    bool ReadersFollowStorage() const override { return followsStorage_; }
    unsigned ReadersStartAfter() const override { return startAfter_; }

    std::unique_ptr<ListingReader> CreateListingReader() override {
        return std::make_unique<Win32ListingReader>(known_);
    }

    bool WorthReadingAhead(const std::string& path) const override {
        if (cutLinks_.empty()) return true;
        const std::wstring wide = WideFromUtf8(path);
        if (!IsDriveAbsolute(wide) && !IsNetworkPath(wide)) return true;
        return cutLinks_.count(Upper(AsReported(FullPathName(wide)))) == 0;
    }

    WalkStatus TakeListing(const std::string& path, PreparedListing& listing) override {
        (void)path;  // the reader resolved it as EnterDirectory would
        if (listing.outcome != PreparedListing::Outcome::kEntered) return listing.status;
        WalkStatus cut = CutLink(WideFromUtf8(listing.key));
        if (!cut) return cut;
        currentWide_ = WideFromUtf8(listing.reported);
        current_ = listing.reported;
        for (const PreparedListing::Cut& found : listing.cuts) {
            cutLinks_.emplace(WideFromUtf8(found.key), WideFromUtf8(found.sameAs));
        }
        return WalkStatus();
    }

    WalkStatus EnterDirectory(const std::string& path) override {
        if (path.empty()) return WalkStatus::Failed(ERROR_PATH_NOT_FOUND);
        std::wstring full = Resolve(WideFromUtf8(path));
        if (full.empty()) return WalkStatus::Failed(static_cast<int>(::GetLastError()));
        full = AsReported(std::move(full));
        const std::wstring upper = Upper(full);
        WalkStatus cut = CutLink(upper);
        if (!cut) return cut;
        FileId id;
        WalkStatus opened = OpenDirectory(full, id);
        if (!opened) return opened;
        known_->Remember(upper, id);
        currentWide_ = std::move(full);
        current_ = Utf8FromWide(currentWide_);
        return WalkStatus();
    }

    const std::string& ReportedDirectory() const override { return current_; }

    WalkStatus ListDirectory(EntryVisitor& visitor) override {
        std::string name;
        std::wstring link;
        std::wstring onPath;
        return ListingStatus(ListEntries(currentWide_, [&](const WIN32_FIND_DATAW& data) {
            name = Utf8FromWide(data.cFileName);
            DirectoryEntry entry;
            entry.name = name;
            entry.attributes = data.dwFileAttributes;
            entry.size = SizeOf(data);
            if (IsDirectoryLink(entry.attributes) &&
                LeadsOntoPath(currentWide_, data.cFileName, *known_, link, onPath)) {
                cutLinks_.emplace(link, onPath);
            }
            visitor.Visit(entry);
            return true;
        }));
    }

    bool QueryVolume(const char* rootText, VolumeFacts& facts) override { return QueryVolumeOfRoot(rootText, facts); }

    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override {
        if (getDiskFreeSpaceEx_ != nullptr) {
            ULARGE_INTEGER available, total;
            if (!getDiskFreeSpaceEx_(rootText, &available, &total, nullptr)) return false;
            bytes = available.QuadPart;
            return true;
        }
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (!::GetDiskFreeSpaceA(rootText, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
        bytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
        return true;
    }

private:
    // A directory link found to close a cycle is not entered: it is the
    // same directory as the one on its path that it leads to.
    WalkStatus CutLink(const std::wstring& upper) const {
        if (cutLinks_.empty()) return WalkStatus();
        auto found = cutLinks_.find(upper);
        if (found == cutLinks_.end()) return WalkStatus();
        return WalkStatus::SameDirectory(Utf8FromWide(found->second));
    }

    // A text made absolute against the walk's current directory, then
    // normalised as the system does (separators, "." and "..").
    std::wstring Resolve(const std::wstring& path) const {
        std::wstring absolute;
        if (IsDriveAbsolute(path) || IsNetworkPath(path)) {
            absolute = path;
        } else if (IsSeparator(path[0])) {
            std::size_t root = RootLength(currentWide_);
            absolute = currentWide_.substr(0, root > 0 && IsSeparator(currentWide_[root - 1]) ? root - 1 : root) + path;
        } else if (path.size() >= 2 && path[1] == L':') {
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

    GetDiskFreeSpaceExAFunction getDiskFreeSpaceEx_ = nullptr;
    CompareStringOrdinalFunction compareStringOrdinal_ = nullptr;
    std::wstring currentWide_;
    std::string current_;
    std::map<std::wstring, std::wstring> cutLinks_;  // upper-cased link -> the directory on its path
    unsigned readers_ = 0;
    unsigned startAfter_ = 0;
    bool followsStorage_ = false;
    std::shared_ptr<KnownDirectories> known_ = std::make_shared<KnownDirectories>();
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem(const FileSystemOptions& options) {
    return std::make_unique<Win32FileSystem>(options);
}

}  // namespace quarrow::platform

#endif  // _WIN32
