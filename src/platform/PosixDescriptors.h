// Shared by the files of the POSIX file system: descriptors and the
// identities of directories, opening and listing one directory (the same
// calls for the walk and its readers), and what the walk shares with the
// readers.
#pragma once
#ifndef _WIN32

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/PartRunner.h"
#include "platform/Platform.h"
#include "platform/ReaderCrew.h"

namespace quarrow::platform {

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

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// What came of an open, or a listing, that failed with `error` (0: none).
inline WalkStatus StatusOf(int error) {
    if (error == 0) return WalkStatus();
    return OutOfDescriptors(error) ? WalkStatus::OutOfDescriptors(error) : WalkStatus::Failed(error);
}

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

bool IdentifyOpen(int fd, FileId& id);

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
DescriptorShares SharesOfThisProcess();

// A directory opened by the walk or a reader: its descriptor and identity.
// The walk and the readers share it; only the one that opened it lists it,
// but the walk may list one again that a reader listed, from its start.
struct OpenDirectory {
    FileDescriptor fd;
    FileId id;
    bool listed = false;  // read to its end once: a new listing rewinds it
};

std::shared_ptr<OpenDirectory> Opened(FileDescriptor fd, const FileId& id);

// --- Entering and listing one directory (PosixListing.cpp), for the walk
// and the readers alike.

// The walk's first directory, `path` taken from `base` (following links,
// since a user who names a link means its target), opened so that it can
// be listed and searched. A path too long for one call is opened a
// stretch at a time.
FileDescriptor OpenSearchableDirectory(int base, const std::string& path);
// The directory `name` inside the open directory `parent`, never through a link.
FileDescriptor OpenChildDirectory(int parent, const std::string& name);
// The identity of a directory just opened, where `user` may search it
// (list it and look its entries up); otherwise why it cannot be entered.
WalkStatus IdentifyEntered(int fd, uid_t user, FileId& id);

// One entry of a listing (PosixEntries.cpp): a directory is known from its
// type; all else, a link included, is looked up without following links
// and counted with its own size; with details, also what a fit test that
// models the target needs; an entry that could not be looked up (gone
// since it was listed, or refused by the storage) with `error` set. False
// when the process had no descriptor left to look into it
// (`outOfDescriptors` set).
bool ReadEntry(int directory, const char* name, unsigned char type, bool details, DirectoryEntry& entry,
               int& outOfDescriptors);

// Receives the entries of a listing; false stops it.
class ListedEntries {
public:
    virtual bool Take(const DirectoryEntry& entry) = 0;

protected:
    ~ListedEntries() = default;
};

// What a listing works with, kept from one listing to the next by the
// thread that lists: the buffer of the system's records, and the records
// whose lookups go out in parts.
struct ListingScratch {
    explicit ListingScratch(std::size_t bytes) : buffer(bytes) {}
    std::vector<char> buffer;
    struct Pending {
        const char* name;
        unsigned char type;
    };
    struct Found {
        DirectoryEntry entry;
        bool there = false;
        int outOfDescriptors = 0;
    };
    std::vector<Pending> pending;
    std::vector<Found> found;
};

// Lists an open directory, from its start, entry by entry in the system's
// order: a directory known from its type, all else looked up without
// following links, with `details` also what a fit test that models the
// target needs. Where the lookups wait for the storage and `parts` is
// given, they are made on several threads at once. 0, or the error number
// the listing stopped on. Where a lookup finds the process out of
// descriptors, `letGo` (if given) is called on the calling thread to free
// some and the lookup made once more; without it, or where that fails too,
// the listing stops on EMFILE (ENFILE).
int ListOpenDirectory(OpenDirectory& directory, ListingScratch& scratch, bool details, ListedEntries& entries,
                      PartRunner* parts, const std::function<void()>* letGo = nullptr);

// --- Shared with the readers (PosixReaders.cpp).

// What a reader knows of the directory it listed, for the walk to check
// when it takes the listing: the identities of the directory and of the
// parent it was opened from, and the directory itself while it is open.
struct ReadDirectory final : ListingHandle {
    FileId id;
    FileId parent;
    std::weak_ptr<OpenDirectory> opened;
};

class RecentDirectories;

// What the walk shares with its readers: the directories it entered last,
// by their text (so that readers open a subdirectory from its parent, a
// lookup of one name, as the walk makes), and the count of directories the
// readers keep open for subdirectories.
class ReaderShare {
public:
    // `crew`: threads that may look up the entries of a large directory on
    // slow storage in parts, for the walk and the readers both.
    ReaderShare(const DescriptorShares& shares, uid_t user, bool details, unsigned crew);
    ~ReaderShare();
    ReaderShare(const ReaderShare&) = delete;
    ReaderShare& operator=(const ReaderShare&) = delete;

    // The walk entered `directory`, the text `path`: readers may open its
    // subdirectories from it.
    void Add(const std::string& path, std::shared_ptr<OpenDirectory> directory);
    // Lets go of all the walk shared.
    void Clear();
    // A reader for one thread.
    std::unique_ptr<ListingReader> CreateReader();
    // Where the lookups of a large directory go out in parts; nullptr for
    // one after another.
    PartRunner* Parts() { return crew_.get(); }

private:
    std::shared_ptr<RecentDirectories> recent_;
    std::shared_ptr<std::atomic<unsigned>> kept_ = std::make_shared<std::atomic<unsigned>>(0);
    unsigned mostKept_;
    uid_t user_;
    bool details_;
    std::unique_ptr<ReaderCrew> crew_;
};

}  // namespace quarrow::platform

#endif  // !_WIN32
