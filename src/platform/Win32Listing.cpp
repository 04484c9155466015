// The Win32 file system's one way to enter and list a directory, which the
// walk and its readers both take, and its readers.
#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/PreparedListing.h"
#include "platform/Win32Internal.h"
#include "platform/Win32Walk.h"
#include "platform/WideText.h"

namespace quarrow::platform {

namespace {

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
// leads to in `onPath`.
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

bool IsDirectoryLink(DWORD attributes) {
    const DWORD linkedDirectory = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return (attributes & linkedDirectory) == linkedDirectory;
}

// The listing's entries and cuts, packed.
class Packer final : public ListedEntries {
public:
    Packer(PreparedListing& listing, std::size_t maxBytes) : packed(listing, maxBytes) {}
    void Cut(const std::wstring& link, const std::wstring& onPath) override {
        packed.Cut(Utf8FromWide(link), Utf8FromWide(onPath));
    }
    bool Take(const DirectoryEntry& entry) override { return packed.Take(entry); }
    ListingPacker packed;
};

// Reads listings ahead of the walk, with the calls the walk makes, on a
// thread of its own.
class Win32ListingReader final : public ListingReader {
public:
    explicit Win32ListingReader(std::shared_ptr<KnownDirectories> known) : known_(std::move(known)) {}

    void Read(const std::string& path, const std::shared_ptr<ListingHandle>& /*parent*/, PreparedListing& listing,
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
        full = AsReported(std::move(full));
        const std::wstring upper = Upper(full);
        WalkStatus entered = EnterFullPath(full, upper, *known_);
        if (!entered) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            listing.status = std::move(entered);
            return;
        }
        Packer packer(listing, maxBytes);
        WalkStatus listed = ListFullPath(full, *known_, packer);
        if (packer.packed.TooLarge()) {
            listing = PreparedListing();
            return;
        }
        listing.status = std::move(listed);
        listing.outcome = PreparedListing::Outcome::kEntered;
        listing.reported = Utf8FromWide(full);
        listing.key = Utf8FromWide(upper);
    }

private:
    std::shared_ptr<KnownDirectories> known_;
};

}  // namespace

void KnownDirectories::Remember(const std::wstring& upperPath, const FileId& id) {
    Held held(lock_);
    if (ids_.size() >= kMost) ids_.clear();  // a bound on memory; forgotten ones are looked up again
    ids_[upperPath] = id;
}

bool KnownDirectories::Identify(const std::wstring& path, const std::wstring& upperPath, FileId& id) {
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

void KnownDirectories::Clear() {
    Held held(lock_);
    ids_.clear();
}

WalkStatus EnterFullPath(const std::wstring& full, const std::wstring& upper, KnownDirectories& known) {
    FileId id;
    WalkStatus opened = OpenDirectory(full, id);
    if (opened) known.Remember(upper, id);
    return opened;
}

WalkStatus ListFullPath(const std::wstring& full, KnownDirectories& known, ListedEntries& entries) {
    std::string name;
    std::wstring link;
    std::wstring onPath;
    DirectoryEntry entry;
    const DWORD stopped = ListEntries(full, [&](const WIN32_FIND_DATAW& data) {
        if (IsDirectoryLink(data.dwFileAttributes) && LeadsOntoPath(full, data.cFileName, known, link, onPath)) {
            entries.Cut(link, onPath);
        }
        name = Utf8FromWide(data.cFileName);
        entry.name = name;
        entry.attributes = data.dwFileAttributes;
        entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return entries.Take(entry);
    });
    return stopped == 0 ? WalkStatus() : WalkStatus::Failed(static_cast<int>(stopped));
}

std::unique_ptr<ListingReader> CreateWin32Reader(std::shared_ptr<KnownDirectories> known) {
    return std::make_unique<Win32ListingReader>(std::move(known));
}

}  // namespace quarrow::platform

#endif  // _WIN32
