// The POSIX file system: a walk over directory descriptors, the free space
// of the drive table's directories.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixPaths.h"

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

// stat() for a path of any length, looked up like the directory above.
int StatAnyPath(const std::string& path, struct stat& info) {
    if (::stat(path.c_str(), &info) == 0) return 0;
    if (errno != ENAMETOOLONG) return -1;
    const std::vector<std::string> stretches = SplitIntoStretches(path, kStretchBytes);
    if (stretches.empty()) return -1;
    FileDescriptor above = OpenAboveLastStretch(AT_FDCWD, path, stretches);
    if (!above.Valid()) return -1;
    return ::fstatat(above.Get(), stretches.back().c_str(), &info, 0);
}

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

// The identities of a listed directory and of the directories on its
// (logical) path, looked up once, when a listing first needs them.
class WalkedPath {
public:
    WalkedPath(int directory, const std::string& path) : directory_(directory), path_(path) {}

    // Whether a directory link with this target would lead the walk back
    // onto the path, round and round forever.
    bool Holds(const FileId& target) {
        if (!known_) {
            known_ = true;
            struct stat info;
            if (::fstat(directory_, &info) == 0) ids_.push_back(FileId{info.st_dev, info.st_ino});
            for (const std::string& ancestor : LogicalAncestors(path_)) {
                if (StatAnyPath(ancestor, info) == 0) ids_.push_back(FileId{info.st_dev, info.st_ino});
            }
        }
        for (const FileId& id : ids_) {
            if (id == target) return true;
        }
        return false;
    }

private:
    int directory_;
    const std::string& path_;
    std::vector<FileId> ids_;
    bool known_ = false;
};

// One entry of a listing: directories are known from their type, all else
// is looked up relative to the open directory, links followed. False when
// the entry is gone (or a dangling link). `cycle` tells whether it is a
// directory link back onto the walked path.
bool ReadEntry(int directory, const char* name, unsigned char type, WalkedPath& path, DirectoryEntry& entry,
               bool& cycle) {
    entry.name = name;
    entry.size = 0;
    cycle = false;
    if (type == DT_DIR) {
        entry.attributes = kAttrDirectory;
        return true;
    }
    struct stat info;
    if (::fstatat(directory, name, &info, 0) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
        entry.attributes = kAttrDirectory | kAttrReparsePoint;
        cycle = path.Holds(FileId{info.st_dev, info.st_ino});
    } else {
        entry.attributes = 0;
        entry.size = static_cast<std::uint64_t>(info.st_size);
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

// Calls visit(name, type) for each record of the open directory, in the
// system's order, until the listing ends or fails.
template <typename Visit>
void ReadRecords(int directory, std::vector<char>& buffer, Visit visit) {
#ifdef __linux__
    for (;;) {
        long got = ::syscall(SYS_getdents64, directory, buffer.data(), buffer.size());
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            auto* record = reinterpret_cast<LinuxDirent64*>(buffer.data() + at);
            at += record->d_reclen;
            if (!visit(record->d_name, record->d_type)) return;
        }
    }
#else
    (void)buffer;
    FileDescriptor copy(::openat(directory, ".", kDirectoryFlags));
    if (!copy.Valid()) return;
    struct CloseListing {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    std::unique_ptr<DIR, CloseListing> listing(::fdopendir(copy.Get()));
    if (!listing) return;
    copy.Release();  // the listing owns the descriptor now
    while (struct dirent* record = ::readdir(listing.get())) {
#ifdef DT_DIR
        if (!visit(record->d_name, record->d_type)) return;
#else
        if (!visit(record->d_name, 0)) return;
#endif
    }
#endif
}

// Directories the readers listed last, kept open so that their
// subdirectories are opened from them: a lookup of one name instead of
// the whole path.
class RecentDirectories {
public:
    using Shared = std::shared_ptr<FileDescriptor>;

    Shared Find(const std::string& path) {
        std::lock_guard<std::mutex> held(lock_);
        for (const auto& [text, fd] : recent_) {
            if (text == path) return fd;
        }
        return nullptr;
    }

    void Add(const std::string& path, Shared fd) {
        std::lock_guard<std::mutex> held(lock_);
        if (recent_.size() >= kKept) recent_.pop_front();
        recent_.emplace_back(path, std::move(fd));
    }

    void Clear() {
        std::lock_guard<std::mutex> held(lock_);
        recent_.clear();
    }

private:
    static constexpr std::size_t kKept = 16;
    std::mutex lock_;
    std::deque<std::pair<std::string, Shared>> recent_;
};

// Reads listings ahead of the walk, with the same system calls the walk
// makes, on a thread of its own.
class PosixListingReader final : public ListingReader {
public:
    explicit PosixListingReader(std::shared_ptr<RecentDirectories> recent)
        : recent_(std::move(recent)), buffer_(64 * 1024) {}

    void Read(const std::string& path, PreparedListing& listing, std::size_t maxBytes) override {
        if (path.empty() || path[0] != '/') return;  // only the walk knows what it is relative to
        std::string absolute = ResolveLogically(std::string(), path);
        auto fd = std::make_shared<FileDescriptor>(Open(absolute));
        if (!fd->Valid()) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            return;
        }
        WalkedPath walked(fd->Get(), absolute);
        DirectoryEntry entry;
        bool cycle = false;
        bool tooLarge = false;
        ReadRecords(fd->Get(), buffer_, [&](const char* name, unsigned char type) {
            if (!ReadEntry(fd->Get(), name, type, walked, entry, cycle)) return true;
            if (cycle) listing.cuts.push_back(JoinPath(absolute, name));
            listing.Add(entry.name, entry.attributes, entry.size);
            tooLarge = listing.entries.size() > maxBytes;
            return !tooLarge;
        });
        if (tooLarge) {
            listing = PreparedListing();
            return;
        }
        recent_->Add(absolute, fd);
        listing.opened = fd;  // only while it is among the recent ones: descriptors stay few
        listing.outcome = PreparedListing::Outcome::kEntered;
        listing.reported = std::move(absolute);
    }

private:
    FileDescriptor Open(const std::string& absolute) {
        const std::size_t cut = absolute.rfind('/');
        if (cut != std::string::npos && cut + 1 < absolute.size()) {
            const std::string parent = cut == 0 ? std::string("/") : absolute.substr(0, cut);
            if (RecentDirectories::Shared above = recent_->Find(parent)) {
                return OpenSearchableDirectory(above->Get(), absolute.substr(cut + 1));
            }
        }
        return OpenSearchableDirectory(AT_FDCWD, absolute);
    }

    std::shared_ptr<RecentDirectories> recent_;
    std::vector<char> buffer_;
};

class PosixFileSystem final : public FileSystem {
public:
    PosixFileSystem() {
        drives_ = ParseDriveTable(std::getenv("QUARROW_DRIVES"));
        readers_ = ReadersFromSetting(std::getenv("QUARROW_READERS"), kDefaultReaders);
    }

    char Separator() const override { return '/'; }
    bool HasNetworkPaths() const override { return false; }
    void UpperCase(std::string&, std::size_t) const override {}
    int Compare(std::string_view a, std::string_view b) const override { return a.compare(b); }
    std::string FromCommandLineText(const std::string& text) const override { return text; }

    void BeginWalk() override {
        directory_.reset();
        cutLinks_.clear();
        if (!ReadCurrentDirectory(current_)) current_.clear();
    }

    void EndWalk() override {
        directory_.reset();
        cutLinks_.clear();
        recent_->Clear();
        readersStarted_ = false;
    }

    unsigned ListingReaders() const override { return readers_; }

    std::unique_ptr<ListingReader> CreateListingReader() override {
        readersStarted_ = true;
        return std::make_unique<PosixListingReader>(recent_);
    }

    bool TakeListing(const std::string& path, PreparedListing& listing) override {
        (void)path;  // the reader resolved it as EnterDirectory would
        if (listing.outcome != PreparedListing::Outcome::kEntered) return false;
        if (!cutLinks_.empty() && cutLinks_.count(listing.reported) != 0) return false;
        // The reader's descriptor: the next step opens its directory from it.
        directory_ = std::static_pointer_cast<FileDescriptor>(listing.opened.lock());
        current_ = listing.reported;
        for (std::string& cut : listing.cuts) cutLinks_.insert(std::move(cut));
        return true;
    }

    bool EnterDirectory(const std::string& path) override {
        if (path.empty()) return false;
        std::string absolute = ResolveLogically(current_, path);
        if (!cutLinks_.empty() && cutLinks_.count(absolute) != 0) return false;
        // Most steps go one level down from the directory listed last: open
        // the rest from there, so that the system need not resolve the
        // whole path again.
        const std::string below = directory_ ? PathBelow(current_, absolute) : std::string();
        FileDescriptor fd = below.empty() ? OpenSearchableDirectory(AT_FDCWD, absolute)
                                          : OpenSearchableDirectory(directory_->Get(), below);
        if (!fd.Valid()) return false;
        directory_ = std::make_shared<FileDescriptor>(std::move(fd));
        if (readersStarted_) recent_->Add(absolute, directory_);
        current_ = std::move(absolute);
        return true;
    }

    const std::string& ReportedDirectory() const override { return current_; }

    void ListDirectory(EntryVisitor& visitor) override {
        if (!directory_) return;
        if (listBuffer_.empty()) listBuffer_.resize(256 * 1024);
        WalkedPath walked(directory_->Get(), current_);
        DirectoryEntry entry;
        bool cycle = false;
        ReadRecords(directory_->Get(), listBuffer_, [&](const char* name, unsigned char type) {
            if (!ReadEntry(directory_->Get(), name, type, walked, entry, cycle)) return true;
            if (cycle) cutLinks_.insert(JoinPath(current_, name));
            visitor.Visit(entry);
            return true;
        });
    }

    bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) override {
        std::string root(rootText);
        if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return false;
        char letter = root[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        auto found = drives_.find(letter);
        if (found == drives_.end()) return false;
        struct statvfs info;
        if (::statvfs(found->second.c_str(), &info) != 0) return false;
        bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
        return true;
    }

private:
    // Threads beyond the cores: while some wait for the storage, others list.
    static constexpr unsigned kDefaultReaders = 4;

    std::map<char, std::string> drives_;
    std::string current_;
    std::shared_ptr<FileDescriptor> directory_;  // the walk's current directory, open; shared with the readers
    std::set<std::string> cutLinks_;
    std::vector<char> listBuffer_;
    unsigned readers_ = 0;
    bool readersStarted_ = false;  // this walk has readers: let them open from the walk's directories
    std::shared_ptr<RecentDirectories> recent_ = std::make_shared<RecentDirectories>();
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace quarrow::platform

#endif  // !_WIN32
