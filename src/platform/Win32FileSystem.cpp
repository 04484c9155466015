// The Win32 file system: a walk over the wide-character directory services
// (entering and listing in Win32Listing.cpp, the text rules in
// Win32Paths.cpp) and the free-space query.
#ifdef _WIN32

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/Platform.h"
#include "platform/PreparedListing.h"
#include "platform/Win32Internal.h"
#include "platform/Win32Walk.h"
#include "platform/WideText.h"

namespace quarrow::platform {

namespace {

using GetDiskFreeSpaceExAFunction = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// Walks directories with a cursor of its own, currentWide_ and its UTF-8 copy current_, and leaves
// the process's current directory alone. BeginWalk sets the cursor; after that, EnterDirectory
// opens a directory itself or TakeListing adopts one that a reader has prepared, and ListDirectory
// lists the directory at the cursor. Links that would close a cycle are gathered in cutLinks_ as
// listings come in, and both ways of entering refuse them. The readers share known_ with the walk,
// but not the cursor or cutLinks_.
class Win32FileSystem final : public FileSystem {
public:
    explicit Win32FileSystem(const FileSystemOptions& options)
        : readers_(options.readers), startAfter_(options.readersStartAfter), followsStorage_(options.readersFollowStorage) {
        HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
        if (kernel != nullptr) {
            // Looked up at run time, so the program still starts on a system without this export;
            // the pointer then stays null and FreeBytesAvailable takes the older call.
            getDiskFreeSpaceEx_ = reinterpret_cast<GetDiskFreeSpaceExAFunction>(
                reinterpret_cast<void*>(::GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
        }
    }

    // --- The text rules.
    char Separator() const override { return rules_.Separator(); }
    bool HasNetworkPaths() const override { return rules_.HasNetworkPaths(); }
    void UpperCase(std::string& text, std::size_t from) const override { rules_.UpperCase(text, from); }
    int Compare(std::string_view a, std::string_view b) const override { return rules_.Compare(a, b); }
    bool SameEntry(std::string_view a, std::string_view b) const override { return rules_.SameEntry(a, b); }
    std::string FromCommandLineText(const std::string& text) const override {
        return rules_.FromCommandLineText(text);
    }

    // --- The walk's cursor.
    void BeginWalk() override {
        cutLinks_.clear();
        // Identities are kept by path, and a path may name another directory by the time of the
        // next walk.
        known_->Clear();
        currentWide_ = AsReported(ReadCurrentDirectoryW());
        current_ = Utf8FromWide(currentWide_);
    }

    // The cursor is left as it is, so ReportedDirectory still gives the last directory entered.
    void EndWalk() override {
        cutLinks_.clear();
        known_->Clear();
    }

    bool WorthReadingAhead(const std::string& path) const override {
        if (cutLinks_.empty()) return true;
        const std::wstring wide = WideFromUtf8(path);
        // A relative text counts as worth reading, though a reader leaves such a listing
        // untouched.
        if (!IsDriveAbsolute(wide) && !IsNetworkPath(wide)) return true;
        // The path goes through the same steps as in EnterDirectory, because cutLinks_ is keyed by
        // the upper-cased reported form.
        return cutLinks_.count(Upper(AsReported(FullPathName(wide)))) == 0;
    }

    WalkStatus TakeListing(const std::string& path, PreparedListing& listing) override {
        (void)path;  // the reader resolved it as EnterDirectory would
        // Nothing was entered, so the reader's status goes back unchanged and the cursor stays
        // where it was.
        if (listing.outcome != PreparedListing::Outcome::kEntered) return listing.status;
        // The reader knows nothing of cutLinks_, so the check is made here, before the cursor
        // moves. The key is the upper-cased full path, the form CutLink looks up.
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
        // Resolve reads path[0], so an empty text has to be turned away first.
        if (path.empty()) return WalkStatus::Failed(ERROR_PATH_NOT_FOUND);
        std::wstring full = Resolve(WideFromUtf8(path));
        if (full.empty()) return WalkStatus::Failed(static_cast<int>(::GetLastError()));
        full = AsReported(std::move(full));
        const std::wstring upper = Upper(full);
        // Checked before the directory is opened: opening the link would succeed and the walk
        // would go round.
        WalkStatus cut = CutLink(upper);
        if (!cut) return cut;
        WalkStatus entered = EnterFullPath(full, upper, *known_);
        if (!entered) return entered;
        // The cursor moves only once the directory has been opened, so a failed entry leaves later
        // relative paths resolving as before.
        currentWide_ = std::move(full);
        current_ = Utf8FromWide(currentWide_);
        return WalkStatus();
    }

    const std::string& ReportedDirectory() const override { return current_; }

    // ListFullPath reports a cut before it hands on the entry concerned, so the link is already in
    // cutLinks_ when the visitor sees it. Take answers true each time, so the visitor cannot end
    // the listing early.
    WalkStatus ListDirectory(EntryVisitor& visitor) override {
        // Hands the entries on to the visitor and keeps the cuts.
        class ToVisitor final : public ListedEntries {
        public:
            ToVisitor(EntryVisitor& visitor, std::map<std::wstring, std::wstring>& cuts)
                : visitor_(visitor), cuts_(cuts) {}
            void Cut(const std::wstring& link, const std::wstring& onPath) override { cuts_.emplace(link, onPath); }
            bool Take(const DirectoryEntry& entry) override {
                visitor_.Visit(entry);
                return true;
            }

        private:
            EntryVisitor& visitor_;
            std::map<std::wstring, std::wstring>& cuts_;
        } entries(visitor, cutLinks_);
        return ListFullPath(currentWide_, *known_, entries);
    }

    // --- The readers.
    unsigned ListingReaders() const override { return readers_; }
    bool ReadersFollowStorage() const override { return followsStorage_; }
    unsigned ReadersStartAfter() const override { return startAfter_; }
    // Each reader holds a share of known_, which keeps the identities alive as long as the reader
    // and lets one thread use what another has found.
    std::unique_ptr<ListingReader> CreateListingReader() override { return CreateWin32Reader(known_); }

    // --- The volumes.
    bool QueryVolume(const char* rootText, VolumeFacts& facts) override { return QueryVolumeOfRoot(rootText, facts); }

    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override {
        if (getDiskFreeSpaceEx_ != nullptr) {
            ULARGE_INTEGER available, total;
            // The first figure is what the calling user may still use, which a quota can make
            // smaller than the free space of the volume.
            if (!getDiskFreeSpaceEx_(rootText, &available, &total, nullptr)) return false;
            bytes = available.QuadPart;
            return true;
        }
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (!::GetDiskFreeSpaceA(rootText, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
        // Widened before multiplying: 8 sectors of 512 bytes and 2,000,000 free clusters make
        // 8,192,000,000 bytes, too many for 32 bits.
        bytes = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
        return true;
    }

private:
    // A directory link found to close a cycle is not entered: it is the
    // same directory as the one on its path that it leads to.
    WalkStatus CutLink(const std::wstring& upper) const {
        // Success here means only that the path is not a cut link. The upper-cased path must be
        // given.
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
            // The root's own separator is dropped because the path brings one: at C:\Work,
            // RootLength is 3, two characters are kept, and \Temp becomes C:\Temp.
            std::size_t root = RootLength(currentWide_);
            absolute = currentWide_.substr(0, root > 0 && IsSeparator(currentWide_[root - 1]) ? root - 1 : root) + path;
        } else if (path.size() >= 2 && path[1] == L':') {
            const bool sameDrive = !currentWide_.empty() && ::towupper(currentWide_[0]) == ::towupper(path[0]);
            // For another drive, the system's own current directory on that drive decides, which
            // the cursor does not hold.
            if (!sameDrive) return FullPathName(path);
            // At C:\Work, C:sub becomes C:\Work\sub. At a drive root the separator is doubled, and
            // FullPathName folds it into one.
            absolute = currentWide_ + L"\\" + path.substr(2);
        } else {
            absolute = currentWide_;
            if (!absolute.empty() && !IsSeparator(absolute.back())) absolute += L'\\';
            absolute += path;
        }
        return FullPathName(absolute);
    }

    Win32PathRules rules_;
    GetDiskFreeSpaceExAFunction getDiskFreeSpaceEx_ = nullptr;
    // Kept in the form AsReported gives, and changed together with current_.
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
