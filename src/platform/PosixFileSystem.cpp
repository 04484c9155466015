// The POSIX file system: a walk over directory descriptors, the free space
// of the drive table's directories.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <deque>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPaths.h"
#include "platform/TextScan.h"
#include "platform/Threads.h"

namespace quarrow::platform {

namespace {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { Reset(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// The longest stretch of a path handed to one call when the whole path is
// too long for the system: well below every system's limit for a path.
constexpr std::size_t kStretchBytes = 2048;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

#ifdef O_PATH
constexpr int kLookupFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no right to read the directory
#else
constexpr int kLookupFlags = kDirectoryFlags;
#endif

// The directory that holds the last of `stretches`, reached from `base`
// (or from "/" for an absolute path) one stretch at a time, so that no call
// sees more than one stretch of a path too long for a single call.
FileDescriptor OpenAboveLastStretch(int base, const std::string& path, const std::vector<std::string>& stretches) {
    FileDescriptor current(path[0] == '/' ? ::open("/", kLookupFlags) : ::openat(base, ".", kLookupFlags));
    for (std::size_t i = 0; i + 1 < stretches.size() && current.Valid(); ++i) {
        current = FileDescriptor(::openat(current.Get(), stretches[i].c_str(), kLookupFlags));
    }
    return current;
}

// Opens a directory so that it can be listed and its entries looked up,
// which needs the right to search it as well as to read it: the lookup of
// "." inside it asks for the first, the open for the second. A relative
// path is taken from the directory `base`. A path too long for one call is
// opened a stretch at a time.
FileDescriptor OpenSearchableDirectory(int base, const std::string& path) {
    std::string target = path == "/" ? std::string("/.") : path + "/.";
    int fd = ::openat(base, target.c_str(), kDirectoryFlags);
    if (fd >= 0 || errno != ENAMETOOLONG) return FileDescriptor(fd);

    const std::vector<std::string> stretches = SplitIntoStretches(path, kStretchBytes);
    if (stretches.empty()) return FileDescriptor();
    FileDescriptor above = OpenAboveLastStretch(base, path, stretches);
    if (!above.Valid()) return above;
    return FileDescriptor(::openat(above.Get(), (stretches.back() + "/.").c_str(), kDirectoryFlags));
}

// How many descriptors the walk and its readers keep open at most: the
// deepest levels of the walked path and the anchors above them, the listed
// directories the readers keep for their subdirectories, the walk's
// directories shared with the readers, and the reader threads (each holds
// one while it lists). Where the process may open 512 and more, these are
// fixed; below that they shrink with the limit, so that the walk finds a
// descriptor for each directory it enters however low the limit is set.
struct DescriptorShares {
    std::size_t window = 64;
    std::size_t anchors = 64;
    unsigned kept = 128;
    std::size_t recent = 64;
    unsigned readers = 64;
};

DescriptorShares SharesWithin(std::uint64_t limit) {
    constexpr std::uint64_t kAmple = 512;
    constexpr std::uint64_t kReserved = 16;  // standard streams, the drive query and what the process inherited
    DescriptorShares shares;
    if (limit >= kAmple) return shares;
    const std::uint64_t room = limit > kReserved ? limit - kReserved : 0;
    const auto part = [room](std::uint64_t full, std::uint64_t least) {
        return std::max<std::uint64_t>(full * room / (kAmple - kReserved), least);
    };
    shares.window = part(shares.window, 2);
    shares.anchors = part(shares.anchors, 2);
    shares.kept = static_cast<unsigned>(part(shares.kept, 0));
    shares.recent = part(shares.recent, 1);
    shares.readers = static_cast<unsigned>(part(shares.readers, 0));
    return shares;
}

DescriptorShares SharesOfThisProcess() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return DescriptorShares();
    return SharesWithin(static_cast<std::uint64_t>(limit.rlim_cur));
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

struct FileIdHash {
    std::size_t operator()(const FileId& id) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(id.device));
    }
};

bool IdentifyOpen(int fd, FileId& id) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    id = FileId{info.st_dev, info.st_ino};
    return true;
}

// Listing a directory and looking up its entries needs the right to
// search it as well as to read it. The owner's right is the owner's bits;
// anyone else asks the system.
bool MaySearch(uid_t user, int fd, const struct stat& info) {
    if (info.st_uid == user && (info.st_mode & S_IXUSR) != 0) return true;
    return ::faccessat(fd, ".", X_OK, AT_EACCESS) == 0;
}

#ifdef SEEK_DATA
// A file with fewer blocks than its size has holes, or is kept compressed:
// the stretches of data that SEEK_DATA finds tell which, as they tell a
// copy that keeps holes. Left as a plain file where they cannot be read
// or are too many.
void FindHoles(int directory, const char* name, std::uint64_t size, FileDetails& details) {
    constexpr std::uint32_t kMostRegions = 4096;
    FileDescriptor file(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) return;
    std::uint64_t data = 0;
    std::uint32_t regions = 0;
    std::uint64_t alignment = std::uint64_t{1} << 20;
    const auto align = [&](off_t offset) {
        const auto value = static_cast<std::uint64_t>(offset);
        if (value != 0 && value != size) alignment = std::min(alignment, value & (~value + 1));
    };
    off_t at = 0;
    for (;;) {
        const off_t start = ::lseek(file.Get(), at, SEEK_DATA);
        if (start < 0) {
            if (errno != ENXIO) return;
            break;  // no data from here to the end
        }
        const off_t end = ::lseek(file.Get(), start, SEEK_HOLE);
        if (end <= start || ++regions > kMostRegions) return;
        data += static_cast<std::uint64_t>(end - start);
        align(start);
        align(end);
        at = end;
    }
    if (data >= size) return;
    details.sparse = true;
    details.dataBytes = data;
    details.dataRegions = regions;
    details.dataAlignment = static_cast<std::uint32_t>(alignment);
}
#else
void FindHoles(int, const char*, std::uint64_t, FileDetails&) {}
#endif

// One entry of a listing: a directory is known from its type; all else, a
// link included, is looked up without following links and counted with
// its own size; with details, also what a fit test that models the target
// needs. False when the entry is gone.
bool ReadEntry(int directory, const char* name, unsigned char type, bool details, DirectoryEntry& entry) {
    entry.name = name;
    entry.attributes = 0;
    entry.size = 0;
    entry.details = FileDetails{};
    if (type == DT_DIR) {
        entry.attributes = kAttrDirectory;
        return true;
    }
    struct stat info;
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
        entry.attributes = kAttrDirectory;
        return true;
    }
    entry.size = static_cast<std::uint64_t>(info.st_size);
    if (!details) return true;
    // What a copy that keeps links, links and holes (cp -a) writes.
    FileDetails& more = entry.details;
    more.symbolicLink = S_ISLNK(info.st_mode);
    more.links = info.st_nlink > 1 ? static_cast<std::uint32_t>(info.st_nlink) : 1;
    if (more.links > 1) {
        more.device = static_cast<std::uint64_t>(info.st_dev);
        more.node = static_cast<std::uint64_t>(info.st_ino);
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_blocks) * 512 < entry.size) {
        FindHoles(directory, name, entry.size, more);
    }
    return true;
}

#ifdef __linux__
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};
#endif

// What came of a listing that stopped with the error number `error`.
WalkStatus ListingStatus(int error) {
    if (error == 0) return WalkStatus();
    return OutOfDescriptors(error) ? WalkStatus::OutOfDescriptors(error) : WalkStatus::Failed(error);
}

// Calls visit(name, type) for each record of the open directory, in the
// system's order, until the listing ends or fails or visit says stop.
// 0, or the error number the listing stopped on.
template <typename Visit>
int ReadRecords(int directory, std::vector<char>& buffer, Visit visit) {
#ifdef __linux__
    for (;;) {
        long got = ::syscall(SYS_getdents64, directory, buffer.data(), buffer.size());
        if (got <= 0) return got == 0 ? 0 : errno;
        for (long at = 0; at < got;) {
            auto* record = reinterpret_cast<LinuxDirent64*>(buffer.data() + at);
            at += record->d_reclen;
            if (!visit(record->d_name, record->d_type)) return 0;
        }
    }
#else
    (void)buffer;
    FileDescriptor copy(::openat(directory, ".", kDirectoryFlags));
    if (!copy.Valid()) return errno;
    struct CloseListing {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    std::unique_ptr<DIR, CloseListing> listing(::fdopendir(copy.Get()));
    if (!listing) return errno;
    copy.Release();  // the listing owns the descriptor now
    for (;;) {
        errno = 0;
        struct dirent* record = ::readdir(listing.get());
        if (record == nullptr) return errno;
#ifdef DT_DIR
        if (!visit(record->d_name, record->d_type)) return 0;
#else
        if (!visit(record->d_name, 0)) return 0;
#endif
    }
#endif
}

// A directory opened by the walk or a reader: its descriptor and identity.
// The walk and the readers share it; only the one that opened it lists it,
// but the walk may list one again that a reader listed, from its start.
struct OpenDirectory {
    FileDescriptor fd;
    FileId id;
    bool listed = false;  // read to its end once: a new listing rewinds it
};

std::shared_ptr<OpenDirectory> Opened(FileDescriptor fd, const FileId& id) {
    auto directory = std::make_shared<OpenDirectory>();
    directory->fd = std::move(fd);
    directory->id = id;
    return directory;
}

// The directories opened last, by their text, so that readers open a
// subdirectory from its parent: a lookup of one name, as the walk makes.
class RecentDirectories {
public:
    using Shared = std::shared_ptr<OpenDirectory>;

    explicit RecentDirectories(std::size_t kept) : kept_(kept) {}

    Shared Find(const std::string& path) QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        for (auto at = recent_.rbegin(); at != recent_.rend(); ++at) {
            if (at->first == path) return at->second;
        }
        return nullptr;
    }

    void Add(const std::string& path, Shared directory) QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        if (kept_ == 0) return;
        if (recent_.size() >= kept_) recent_.pop_front();
        recent_.emplace_back(path, std::move(directory));
    }

    void Clear() QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        recent_.clear();
    }

private:
    const std::size_t kept_;
    Lock lock_;
    std::deque<std::pair<std::string, Shared>> recent_ QUARROW_GUARDED_BY(lock_);
};

// What a reader knows of the directory it listed, for the walk to check
// when it takes the listing: the identities of the directory and of the
// parent it was opened from, and the directory itself while it is open.
struct ReadDirectory {
    FileId id;
    FileId parent;
    std::weak_ptr<OpenDirectory> opened;
};

// A listed directory kept open for the readers of its subdirectories; the
// readers keep at most DescriptorShares::kept of them at a time.
struct KeptDirectory {
    KeptDirectory(std::shared_ptr<OpenDirectory> d, std::shared_ptr<std::atomic<unsigned>> c)
        : directory(std::move(d)), count(std::move(c)) {}
    ~KeptDirectory() { --*count; }
    KeptDirectory(const KeptDirectory&) = delete;
    KeptDirectory& operator=(const KeptDirectory&) = delete;
    std::shared_ptr<OpenDirectory> directory;
    std::shared_ptr<std::atomic<unsigned>> count;
};

// Reads listings ahead of the walk on a thread of its own: each directory
// opened from its parent's descriptor by name, without following links, as
// the walk opens it, then listed as the walk lists. The parent is the one
// kept by the listing that found the directory, or one the walk entered
// lately.
class PosixListingReader final : public ListingReader {
public:
    PosixListingReader(std::shared_ptr<RecentDirectories> recent, std::shared_ptr<std::atomic<unsigned>> kept,
                       unsigned mostKept, uid_t user, bool details)
        : recent_(std::move(recent)), kept_(std::move(kept)), mostKept_(mostKept), user_(user), details_(details),
          buffer_(64 * 1024) {}

    void Read(const std::string& path, const std::shared_ptr<void>& parentKept, PreparedListing& listing,
              std::size_t maxBytes) override {
        const std::size_t cut = path.rfind('/');
        if (cut == std::string::npos || cut + 1 >= path.size()) return;  // for the walk
        const std::string name = path.substr(cut + 1);
        if (name == "." || name == "..") return;
        RecentDirectories::Shared parent =
            parentKept ? static_cast<const KeptDirectory*>(parentKept.get())->directory
                       : recent_->Find(cut == 0 ? std::string("/") : path.substr(0, cut));
        if (!parent) return;
        auto own = std::make_shared<ReadDirectory>();
        own->parent = parent->id;
        listing.own = own;
        auto directory = std::make_shared<OpenDirectory>();
        directory->fd = FileDescriptor(::openat(parent->fd.Get(), name.c_str(), kDirectoryFlags | O_NOFOLLOW));
        // Out of descriptors or memory, which the readers' own descriptors
        // may cause: the walk enters it itself.
        if (!directory->fd.Valid() && (OutOfDescriptors(errno) || errno == ENOMEM)) return;
        struct stat info;
        if (!directory->fd.Valid() || ::fstat(directory->fd.Get(), &info) != 0) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            listing.status = WalkStatus::Failed(errno);
            return;
        }
        if (!MaySearch(user_, directory->fd.Get(), info)) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            listing.status = WalkStatus::Failed(EACCES);
            return;
        }
        own->id = directory->id = FileId{info.st_dev, info.st_ino};
        DirectoryEntry entry;
        bool tooLarge = false;
        bool subdirectories = false;
        const int stopped = ReadRecords(directory->fd.Get(), buffer_, [&](const char* entryName, unsigned char type) {
            if (!ReadEntry(directory->fd.Get(), entryName, type, details_, entry)) return true;
            listing.Add(entry.name, entry.attributes, entry.size, entry.details);
            subdirectories = subdirectories || (entry.attributes & kAttrDirectory) != 0;
            tooLarge = listing.entries.size() > maxBytes;
            return !tooLarge;
        });
        // Out of descriptors on the way: the walk lists it itself.
        if (tooLarge || OutOfDescriptors(stopped)) {
            listing = PreparedListing();
            return;
        }
        listing.status = ListingStatus(stopped);
        directory->listed = true;
        own->opened = directory;  // while a reader or the recent ones keep it: descriptors stay few
        if (subdirectories && ++*kept_ <= mostKept_) {
            listing.forSubdirectories = std::make_shared<KeptDirectory>(directory, kept_);
        } else if (subdirectories) {
            --*kept_;
        }
        listing.outcome = PreparedListing::Outcome::kEntered;
        listing.reported = path;
    }

private:
    std::shared_ptr<RecentDirectories> recent_;
    std::shared_ptr<std::atomic<unsigned>> kept_;
    unsigned mostKept_;
    uid_t user_;
    bool details_;
    std::vector<char> buffer_;
};

// The directories on the walked path keep descriptors within bounds, so
// that a chain thousands of levels deep stays far below the process's
// limit: the deepest levels (the window of DescriptorShares), and every
// stride_-th level as an anchor from which a level that has lost its
// descriptor is reopened.
class PosixFileSystem final : public FileSystem {
public:
    explicit PosixFileSystem(const FileSystemOptions& options)
        : drives_(ParseDriveTable(options.driveTable.c_str())),
          readers_(std::min(options.readers, shares_.readers)), startAfter_(options.readersStartAfter), followsStorage_(options.readersFollowStorage),
          fileDetails_(options.fileDetails) {}

    char Separator() const override { return '/'; }
    bool HasNetworkPaths() const override { return false; }
    void UpperCase(std::string&, std::size_t) const override {}
    int Compare(std::string_view a, std::string_view b) const override { return a.compare(b); }
    std::string FromCommandLineText(const std::string& text) const override { return text; }

    void BeginWalk() override { EndWalk(); }
    void EndWalk() override {
        Clear();
        recent_->Clear();
        readersStarted_ = false;
    }

    // The walk's root is opened from the process's own current directory,
    // following links, since a user who names a link means its target.
    // Everything below it is opened from its parent's descriptor, one name
    // at a time and never through a link, so that no text of the current
    // directory is needed and a link put in a directory's place is not
    // followed.
    WalkStatus EnterDirectory(const std::string& path) override {
        if (path.empty()) return WalkStatus::Failed(ENOENT);
        WalkStatus entered = levels_.empty() || !LiesBelowRoot(path) ? EnterRoot(path) : EnterBelowRoot(path);
        if (entered && readersStarted_) ShareWithReaders();
        return entered;
    }

    unsigned ListingReaders() const override { return readers_; }
    bool ReadersFollowStorage() const override { return followsStorage_; }
    unsigned ReadersStartAfter() const override { return startAfter_; }

    // The first reader of a walk finds the directories on the walked path
    // among the recent ones (the directories the walk has still to take lie
    // in them); every directory the walk enters from then on joins them.
    std::unique_ptr<ListingReader> CreateListingReader() override {
        if (!readersStarted_) {
            readersStarted_ = true;
            for (const Level& level : levels_) {
                if (level.Holds()) recent_->Add(current_.substr(0, level.end), level.open);
            }
        }
        return std::make_unique<PosixListingReader>(recent_, kept_, shares_.kept, user_, fileDetails_);
    }

    // A reader opened the directory by its last name from the parent it
    // found among the recent ones. That is what entering gives when the
    // parent is the deepest directory on the walked path that the text lies
    // below (the one listed last, mostly): the walk puts the directory on
    // the path as Descend would, the check for an ancestor included.
    // Otherwise the walk enters the text itself.
    WalkStatus TakeListing(const std::string& path, PreparedListing& listing) override {
        const auto* own = static_cast<const ReadDirectory*>(listing.own.get());
        const std::size_t cut = path.rfind('/');
        if (own == nullptr || levels_.empty() || cut == std::string::npos || !LiesBelowRoot(path)) {
            return WalkItself(listing);
        }
        const std::size_t parentEnd = cut == 0 ? 1 : cut;
        const std::size_t keep = DeepestLevelHolding(path);
        if (levels_[keep].end != parentEnd || !(levels_[keep].id == own->parent)) return WalkItself(listing);
        Truncate(keep + 1);
        current_.resize(levels_.back().end);
        if (listing.outcome != PreparedListing::Outcome::kEntered) return listing.status;
        if (onPath_.count(own->id) != 0) return SameDirectoryAs(own->id);
        current_ = path;
        levels_.push_back(Level{path.size(), own->id, own->opened.lock()});
        onPath_.insert(own->id);
        KeepWithinBudget();
        return WalkStatus();
    }

    void ReadersStopped() override {
        readersStarted_ = false;
        recent_->Clear();
    }

    const std::string& ReportedDirectory() const override { return current_; }

    WalkStatus ListDirectory(EntryVisitor& visitor) override {
        if (levels_.empty() || !levels_.back().Holds()) return WalkStatus::Failed(EBADF);
        if (listBuffer_.empty()) listBuffer_.resize(256 * 1024);
        OpenDirectory& directory = *levels_.back().open;
        const int listed = directory.fd.Get();
        if (directory.listed && ::lseek(listed, 0, SEEK_SET) != 0) return WalkStatus::Failed(errno);
        directory.listed = true;
        DirectoryEntry entry;
        return ListingStatus(ReadRecords(listed, listBuffer_, [&](const char* name, unsigned char type) {
            if (ReadEntry(listed, name, type, fileDetails_, entry)) visitor.Visit(entry);
            return true;
        }));
    }

    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override {
        const std::string* directory = DriveDirectory(rootText);
        if (directory == nullptr) return false;
        struct statvfs info;
        if (::statvfs(directory->c_str(), &info) != 0) return false;
        bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
        return true;
    }

    bool QueryVolume(const char* rootText, VolumeFacts& facts) override {
        const std::string* directory = DriveDirectory(rootText);
        return directory != nullptr && QueryVolumeOf(*directory, facts);
    }


private:
    // One directory on the walked path: where its name ends in current_,
    // its identity, and the directory open while it holds a descriptor
    // (shared with the readers).
    struct Level {
        std::size_t end;
        FileId id;
        std::shared_ptr<OpenDirectory> open;
        bool Holds() const { return open != nullptr && open->fd.Valid(); }
        int Fd() const { return open->fd.Get(); }
    };

    void Clear() {
        levels_.clear();
        onPath_.clear();
        current_.clear();
        stride_ = shares_.window;
    }

    WalkStatus EnterRoot(const std::string& path) {
        Clear();
        FileDescriptor fd = OpenLettingGo([&path] { return OpenSearchableDirectory(AT_FDCWD, path); });
        FileId id;
        if (!fd.Valid()) return OpenFailure(errno);
        if (!IdentifyOpen(fd.Get(), id)) return WalkStatus::Failed(errno);
        // The text only names the walk's entries; where the current
        // directory has no text any more, the source's own text serves.
        std::string base;
        if (path[0] != '/' && !ReadCurrentDirectory(base)) base.clear();
        current_ = ResolveLogically(base, path);
        levels_.push_back(Level{current_.size(), id, Opened(std::move(fd), id)});
        onPath_.insert(id);
        return WalkStatus();
    }

    static WalkStatus OpenFailure(int error) {
        return OutOfDescriptors(error) ? WalkStatus::OutOfDescriptors(error) : WalkStatus::Failed(error);
    }

    // A directory found to be one on the walked path.
    WalkStatus SameDirectoryAs(const FileId& id) const {
        for (const Level& level : levels_) {
            if (level.id == id) return WalkStatus::SameDirectory(current_.substr(0, level.end));
        }
        return WalkStatus::SameDirectory(std::string());
    }

    bool LiesBelowRoot(const std::string& path) const {
        const std::size_t rootEnd = levels_.front().end;
        if (path.size() <= rootEnd || path.compare(0, rootEnd, current_, 0, rootEnd) != 0) return false;
        return path[rootEnd] == '/' || current_[rootEnd - 1] == '/';
    }

    // Where the name of the level after `level` starts in a text below it.
    std::size_t NameStart(std::size_t level) const {
        const std::size_t end = levels_[level].end;
        return current_[end - 1] == '/' ? end : end + 1;
    }

    // The deepest level on the path that `path` lies in or below; most
    // often the deepest of all, as the next directory is one listed last.
    std::size_t DeepestLevelHolding(const std::string& path) const {
        const std::size_t limit = std::min(path.size(), current_.size());
        const std::size_t same = SharedPrefixLength(path.data(), current_.data(), limit);
        std::size_t keep = levels_.size() - 1;
        while (keep > 0) {
            const std::size_t end = levels_[keep].end;
            if (end <= same && (end == path.size() || path[end] == '/')) break;
            --keep;
        }
        return keep;
    }

    WalkStatus WalkItself(PreparedListing& listing) {
        listing.outcome = PreparedListing::Outcome::kWalkItself;
        return WalkStatus();
    }

    // Lets readers open the subdirectories of the directory just entered
    // from it: it goes among the recent ones.
    void ShareWithReaders() {
        if (levels_.back().Holds()) recent_->Add(current_, levels_.back().open);
    }

    WalkStatus EnterBelowRoot(const std::string& path) {
        const std::size_t keep = DeepestLevelHolding(path);
        Truncate(keep + 1);
        if (levels_[keep].end == path.size()) return ReopenTop();

        current_.resize(levels_[keep].end);
        current_.append(path, levels_[keep].end, std::string::npos);
        std::size_t at = NameStart(keep);
        while (at < path.size()) {
            std::size_t slash = path.find('/', at);
            if (slash == std::string::npos) slash = path.size();
            WalkStatus descended = Descend(at, slash);
            if (!descended) {
                current_.resize(levels_.back().end);
                return descended;
            }
            at = slash + 1;
        }
        return WalkStatus();
    }

    // Opens the name current_[from, to) inside the deepest level and puts
    // it on the path, unless it is no directory, a link, cannot be searched,
    // or is the same directory as one on the path (a bind mount of an
    // ancestor), which would make the walk go round forever.
    WalkStatus Descend(std::size_t from, std::size_t to) {
        const std::string name = current_.substr(from, to - from);
        if (name.empty() || name == "." || name == "..") return WalkStatus::Failed(ENOENT);
        WalkStatus reopened = ReopenTop();
        if (!reopened) return reopened;
        FileDescriptor fd = OpenBelow(levels_.size() - 1, name);
        if (!fd.Valid()) return OpenFailure(errno);
        struct stat info;
        if (::fstat(fd.Get(), &info) != 0) return WalkStatus::Failed(errno);
        if (!MaySearch(user_, fd.Get(), info)) return WalkStatus::Failed(EACCES);
        const FileId id{info.st_dev, info.st_ino};
        if (onPath_.count(id) != 0) return SameDirectoryAs(id);
        levels_.push_back(Level{to, id, Opened(std::move(fd), id)});
        onPath_.insert(id);
        KeepWithinBudget();
        return WalkStatus();
    }

    void Truncate(std::size_t count) {
        while (levels_.size() > count) {
            onPath_.erase(levels_.back().id);
            levels_.pop_back();
        }
    }

    bool HoldsDescriptor(std::size_t level) const {
        return level == 0 || level + shares_.window >= levels_.size() || level % stride_ == 0;
    }

    // Closes the descriptor that left the window, and thins the anchors
    // out when the path has grown too deep for them.
    void KeepWithinBudget() {
        if (levels_.size() > shares_.window) {
            const std::size_t left = levels_.size() - 1 - shares_.window;
            if (!HoldsDescriptor(left)) levels_[left].open.reset();
        }
        if (levels_.size() / stride_ > shares_.anchors) {
            stride_ *= 2;
            for (std::size_t level = 1; level < levels_.size(); ++level) {
                if (!HoldsDescriptor(level)) levels_[level].open.reset();
            }
        }
    }

    // Opens the directory `name` inside the level `above`, which holds its
    // descriptor.
    FileDescriptor OpenBelow(std::size_t above, const std::string& name) {
        return OpenLettingGo(
            [&] { return FileDescriptor(::openat(levels_[above].Fd(), name.c_str(), kDirectoryFlags | O_NOFOLLOW)); },
            above);
    }

    // open(), and where the process is out of descriptors, open() once more
    // after the walk has let go of all it can do without but the level
    // `keep`: the readers then hold the rest, and let go of theirs as the
    // walk takes their listings.
    template <typename Open>
    FileDescriptor OpenLettingGo(Open open, std::size_t keep = 0) {
        FileDescriptor fd = open();
        if (!fd.Valid() && OutOfDescriptors(errno)) {
            LetGoOfDescriptors(keep);
            fd = open();
        }
        return fd;
    }

    // Closes the descriptors of the walked path but the root's and those of
    // the levels `keep` and the deepest, and lets go of those shared with
    // the readers. The levels closed are reopened from the ones above them
    // when the walk comes back to them.
    void LetGoOfDescriptors(std::size_t keep) {
        recent_->Clear();
        for (std::size_t level = 1; level + 1 < levels_.size(); ++level) {
            if (level != keep) levels_[level].open.reset();
        }
    }

    // Gives the deepest level its descriptor back: opened again from the
    // nearest level above it that holds one, each step checked against the
    // identity recorded when the walk first came through. Levels on the
    // way that hold no descriptor are closed again as soon as the next is
    // open, so that a long way down needs two descriptors.
    WalkStatus ReopenTop() {
        std::size_t held = levels_.size() - 1;
        if (levels_[held].Holds()) return WalkStatus();
        while (!levels_[held].Holds()) --held;
        WalkStatus reopened;
        for (std::size_t level = held + 1; level < levels_.size() && reopened; ++level) {
            const std::size_t from = NameStart(level - 1);
            FileDescriptor fd = OpenBelow(level - 1, current_.substr(from, levels_[level].end - from));
            FileId id;
            if (!fd.Valid()) reopened = OpenFailure(errno);
            else if (!IdentifyOpen(fd.Get(), id)) reopened = WalkStatus::Failed(errno);
            else if (!(id == levels_[level].id)) reopened = WalkStatus::Failed(ENOENT);  // another directory now
            if (reopened) levels_[level].open = Opened(std::move(fd), id);
            if (reopened && level - 1 > held && !HoldsDescriptor(level - 1)) levels_[level - 1].open.reset();
        }
        for (std::size_t level = held + 1; level < levels_.size(); ++level) {
            if (!HoldsDescriptor(level)) levels_[level].open.reset();
        }
        return reopened;
    }

    // The directory that a root text (letter, ':', '\\') names in the drive table.
    const std::string* DriveDirectory(const char* rootText) const {
        std::string root(rootText);
        if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return nullptr;
        char letter = root[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        auto found = drives_.find(letter);
        return found == drives_.end() ? nullptr : &found->second;
    }

    std::map<char, std::string> drives_;
    std::string current_;  // the text of the deepest level on the path
    std::vector<Level> levels_;
    std::unordered_set<FileId, FileIdHash> onPath_;
    const DescriptorShares shares_ = SharesOfThisProcess();
    std::size_t stride_ = shares_.window;
    std::vector<char> listBuffer_;
    uid_t user_ = ::geteuid();
    unsigned readers_ = 0;
    unsigned startAfter_ = 0;
    bool followsStorage_ = false;
    bool fileDetails_ = false;  // listings carry what a fit test of the target needs
    bool readersStarted_ = false;  // this walk has readers: share the walk's directories with them
    std::shared_ptr<RecentDirectories> recent_ = std::make_shared<RecentDirectories>(shares_.recent);
    std::shared_ptr<std::atomic<unsigned>> kept_ = std::make_shared<std::atomic<unsigned>>(0);
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem(const FileSystemOptions& options) {
    return std::make_unique<PosixFileSystem>(options);
}

}  // namespace quarrow::platform

#endif  // !_WIN32
