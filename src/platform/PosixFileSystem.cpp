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
#include <map>
#include <memory>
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

class PosixFileSystem final : public FileSystem {
public:
    PosixFileSystem() { drives_ = ParseDriveTable(std::getenv("QUARROW_DRIVES")); }

    char Separator() const override { return '/'; }
    bool HasNetworkPaths() const override { return false; }
    void UpperCase(std::string&, std::size_t) const override {}
    int Compare(std::string_view a, std::string_view b) const override { return a.compare(b); }
    std::string FromCommandLineText(const std::string& text) const override { return text; }

    void BeginWalk() override {
        directory_.Reset();
        cutLinks_.clear();
        if (!ReadCurrentDirectory(current_)) current_.clear();
    }

    void EndWalk() override {
        directory_.Reset();
        cutLinks_.clear();
    }

    bool EnterDirectory(const std::string& path) override {
        if (path.empty()) return false;
        std::string absolute = ResolveLogically(current_, path);
        if (!cutLinks_.empty() && cutLinks_.count(absolute) != 0) return false;
        // Most steps go one level down from the directory listed last: open
        // the rest from there, so that the system need not resolve the
        // whole path again.
        const std::string below = directory_.Valid() ? PathBelow(current_, absolute) : std::string();
        FileDescriptor fd = below.empty() ? OpenSearchableDirectory(AT_FDCWD, absolute)
                                          : OpenSearchableDirectory(directory_.Get(), below);
        if (!fd.Valid()) return false;
        directory_ = std::move(fd);
        current_ = std::move(absolute);
        return true;
    }

    const std::string& ReportedDirectory() const override { return current_; }

    void ListDirectory(EntryVisitor& visitor) override {
        listingFailed_ = true;
        if (!directory_.Valid()) return;
        ancestors_.clear();
        ancestorsKnown_ = false;
#ifdef __linux__
        ListWithGetdents(visitor);
#else
        ListWithReaddir(visitor);
#endif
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

    bool ListingFailed() const override { return listingFailed_; }

private:
    // The directory that a root text (letter, ':', '\\') names in the drive table.
    const std::string* DriveDirectory(const char* rootText) const {
        std::string root(rootText);
        if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return nullptr;
        char letter = root[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        auto found = drives_.find(letter);
        return found == drives_.end() ? nullptr : &found->second;
    }

    // One entry of the listing: directories are known from their type, all
    // else is looked up relative to the open directory, links followed.
    void VisitEntry(EntryVisitor& visitor, const char* name, unsigned char type) {
        DirectoryEntry entry;
        entry.name = name;
        if (type == DT_DIR) {
            entry.attributes = kAttrDirectory;
            visitor.Visit(entry);
            return;
        }
        struct stat info;
        if (::fstatat(directory_.Get(), name, &info, 0) != 0) return;  // gone, or a dangling link
        if (S_ISDIR(info.st_mode)) {
            entry.attributes = kAttrDirectory;
            if (type != DT_DIR) {
                entry.attributes |= kAttrReparsePoint;
                if (LeadsToAncestor(FileId{info.st_dev, info.st_ino})) cutLinks_.insert(JoinPath(current_, name));
            }
        } else {
            entry.size = static_cast<std::uint64_t>(info.st_size);
        }
        visitor.Visit(entry);
    }

    // A directory link whose target is the listed directory or one of the
    // directories on its path would make the walk go round forever.
    bool LeadsToAncestor(const FileId& target) {
        if (!ancestorsKnown_) {
            ancestorsKnown_ = true;
            struct stat info;
            if (::fstat(directory_.Get(), &info) == 0) ancestors_.push_back(FileId{info.st_dev, info.st_ino});
            for (const std::string& ancestor : LogicalAncestors(current_)) {
                if (StatAnyPath(ancestor, info) == 0) ancestors_.push_back(FileId{info.st_dev, info.st_ino});
            }
        }
        for (const FileId& id : ancestors_) {
            if (id == target) return true;
        }
        return false;
    }

#ifdef __linux__
    struct LinuxDirent64 {
        std::uint64_t d_ino;
        std::int64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
    };

    void ListWithGetdents(EntryVisitor& visitor) {
        if (listBuffer_.empty()) listBuffer_.resize(256 * 1024);
        for (;;) {
            long got = ::syscall(SYS_getdents64, directory_.Get(), listBuffer_.data(), listBuffer_.size());
            if (got <= 0) {
                listingFailed_ = got < 0;
                return;
            }
            for (long at = 0; at < got;) {
                auto* record = reinterpret_cast<LinuxDirent64*>(listBuffer_.data() + at);
                VisitEntry(visitor, record->d_name, record->d_type);
                at += record->d_reclen;
            }
        }
    }
#else
    void ListWithReaddir(EntryVisitor& visitor) {
        FileDescriptor copy(::openat(directory_.Get(), ".", kDirectoryFlags));
        if (!copy.Valid()) return;
        struct CloseListing {
            void operator()(DIR* listing) const { ::closedir(listing); }
        };
        std::unique_ptr<DIR, CloseListing> listing(::fdopendir(copy.Get()));
        if (!listing) return;
        copy.Release();  // the listing owns the descriptor now
        for (;;) {
            errno = 0;
            struct dirent* record = ::readdir(listing.get());
            if (record == nullptr) break;
#ifdef DT_DIR
            VisitEntry(visitor, record->d_name, record->d_type);
#else
            VisitEntry(visitor, record->d_name, 0);
#endif
        }
        listingFailed_ = errno != 0;
    }
#endif

    std::map<char, std::string> drives_;
    std::string current_;
    FileDescriptor directory_;
    std::set<std::string> cutLinks_;
    std::vector<FileId> ancestors_;
    bool ancestorsKnown_ = false;
    std::vector<char> listBuffer_;
    bool listingFailed_ = false;
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace quarrow::platform

#endif  // !_WIN32
