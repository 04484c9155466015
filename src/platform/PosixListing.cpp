// The POSIX file system's one way to enter and list a directory, which the
// walk and its readers both take: directories opened from their parent's
// descriptor by name, listed record by record, each entry looked up
// without following links.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include "platform/PosixDescriptors.h"
#include "platform/PosixPaths.h"

namespace quarrow::platform {

namespace {

// The longest stretch of a path handed to one call when the whole path is
// too long for the system: well below every system's limit for a path.
constexpr std::size_t kStretchBytes = 2048;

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

// Listing a directory and looking up its entries needs the right to
// search it as well as to read it. The owner's right is the owner's bits;
// anyone else asks the system.
bool MaySearch(uid_t user, int fd, const struct stat& info) {
    if (info.st_uid == user && (info.st_mode & S_IXUSR) != 0) return true;
    return ::faccessat(fd, ".", X_OK, AT_EACCESS) == 0;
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
// system's order, until the listing ends or fails or visit says stop; and
// endOfBatch() where the names given so far are about to be overwritten
// (false stops too). 0, or the error number the listing stopped on.
template <typename Visit, typename EndOfBatch>
int ReadRecords(int directory, std::vector<char>& buffer, Visit visit, EndOfBatch endOfBatch) {
#ifdef __linux__
    for (;;) {
        long got = ::syscall(SYS_getdents64, directory, buffer.data(), buffer.size());
        if (got <= 0) return got == 0 ? 0 : errno;
        for (long at = 0; at < got;) {
            auto* record = reinterpret_cast<LinuxDirent64*>(buffer.data() + at);
            at += record->d_reclen;
            if (!visit(record->d_name, record->d_type)) return 0;
        }
        if (!endOfBatch()) return 0;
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
        if (!visit(record->d_name, record->d_type) || !endOfBatch()) return 0;
#else
        if (!visit(record->d_name, 0) || !endOfBatch()) return 0;
#endif
    }
#endif
}

// The lookups of one listing: one after another while the storage answers
// at once; where the first show that each waits for it (a share, a FUSE
// mount), the rest go out in parts to several threads, a batch of records
// at a time, and the entries are taken in the listing's order all the same.
class Lookups {
    using Pending = ListingScratch::Pending;
    using Found = ListingScratch::Found;

public:
    Lookups(int directory, bool details, ListedEntries& entries, PartRunner* parts, ListingScratch& scratch,
            const std::function<void()>* letGo)
        : directory_(directory), details_(details), entries_(entries), parts_(parts), scratch_(scratch),
          letGo_(letGo) {
        scratch_.pending.clear();
        if (parts_ != nullptr) last_ = std::chrono::steady_clock::now();
    }

    bool Record(const char* name, unsigned char type) {
        if (slow_) {
            scratch_.pending.push_back(Pending{name, type});
            return scratch_.pending.size() < kBatchRecords || LookUpPending();
        }
        const bool timed = parts_ != nullptr && type != DT_DIR && looked_ < kTimedLookups;
        if (timed && looked_ == 0) {
            BeforeFirstLookup();
        } else if (timed && !chained_) {
            last_ = std::chrono::steady_clock::now();
        }
        chained_ = timed;
        bool there = false;
        if (!Look(name, type, entry_, there)) return false;
        if (timed) {
            // A timed lookup that follows another begins where that one
            // ended: the entry taken between takes far less.
            const auto now = std::chrono::steady_clock::now();
            Judge(now - last_);
            last_ = now;
        }
        return !there || entries_.Take(entry_);
    }

    // The names of the pending records are about to go.
    bool LookUpPending() {
        chained_ = false;  // the next batch is read first
        std::vector<Pending>& pending = scratch_.pending;
        if (pending.empty()) return true;
        std::vector<Found>& found = scratch_.found;
        found.resize(pending.size());
        const std::size_t count = pending.size();
        const std::size_t each = partLookups_;
        parts_->RunParts((count + each - 1) / each, [&](std::size_t part) {
            const std::size_t end = std::min(count, (part + 1) * each);
            for (std::size_t i = part * each; i < end; ++i) {
                found[i].outOfDescriptors = 0;
                found[i].there = ReadEntry(directory_, pending[i].name, pending[i].type, details_, found[i].entry,
                                           found[i].outOfDescriptors);
            }
        });
        // Lookups that found no descriptor are made again here, where
        // descriptors may be let go of.
        for (std::size_t i = 0; i < count; ++i) {
            if (found[i].outOfDescriptors != 0 && !Look(pending[i].name, pending[i].type, found[i].entry, found[i].there)) {
                pending.clear();
                return false;
            }
        }
        pending.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (found[i].there && !entries_.Take(found[i].entry)) return false;
        }
        return true;
    }

    // 0, or the error number of running out of descriptors, which stopped the listing.
    int StoppedOn() const { return stoppedOn_; }

private:
    // One lookup on the listing's own thread; where the process is out of
    // descriptors, once more after letting go of some. False where it
    // still is: the listing stops.
    bool Look(const char* name, unsigned char type, DirectoryEntry& entry, bool& there) {
        int outOfDescriptors = 0;
        there = ReadEntry(directory_, name, type, details_, entry, outOfDescriptors);
        if (outOfDescriptors != 0 && letGo_ != nullptr) {
            (*letGo_)();
            outOfDescriptors = 0;
            there = ReadEntry(directory_, name, type, details_, entry, outOfDescriptors);
        }
        stoppedOn_ = outOfDescriptors;
        return outOfDescriptors == 0;
    }

    // Lookups timed one by one before the storage is judged by the fastest
    // of them, since a thread put aside for another (a busy machine) makes
    // one lookup slow, while storage that waits makes every one slow: slow
    // where 16 took kSlowLookup or more each (the system's cache answers in
    // a few microseconds, a local disk mostly in well under this), and so
    // slow that each lookup is a part of its own where already the first
    // two took kVerySlowLookup each (a share or a FUSE mount across a
    // network).
    static constexpr std::size_t kTimedLookups = 16;
    static constexpr std::chrono::microseconds kSlowLookup{50};
    static constexpr std::chrono::microseconds kVerySlowLookup{1000};
    // Records looked up together.
    static constexpr std::size_t kBatchRecords = 512;

    // Where the listing itself already waited for the storage, the first
    // lookup may well be judged alone: how often the thread slept so far.
    // Elsewhere (a local disk) the second is awaited, and nothing asked.
    void BeforeFirstLookup() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ >= kVerySlowLookup) sleepsBefore_ = Sleeps();
        last_ = now;
    }

    void Judge(std::chrono::steady_clock::duration took) {
        fastest_ = ++looked_ == 1 ? took : std::min(fastest_, took);
        if (looked_ == 1 && took >= kVerySlowLookup && sleepsBefore_ >= 0 && Sleeps() > sleepsBefore_) {
            slow_ = true;  // it slept: it waited for the storage, it was not put aside
            partLookups_ = 1;
        } else if (looked_ >= 2 && fastest_ >= kVerySlowLookup) {
            slow_ = true;
            partLookups_ = 1;
        } else if (looked_ == kTimedLookups && fastest_ >= kSlowLookup) {
            slow_ = true;
        } else if (fastest_ < kSlowLookup) {
            // The fastest only falls: no later lookup can make the storage
            // slow. The rest go untimed, which spares a reading of the
            // clock for each entry of a tree in the system's cache.
            looked_ = kTimedLookups;
        }
    }

    // How often this thread went to sleep of its own accord (to wait for
    // the storage, among others), as against being put aside for another.
    static long Sleeps() {
#ifdef RUSAGE_THREAD
        struct rusage usage;
        if (::getrusage(RUSAGE_THREAD, &usage) == 0) return usage.ru_nvcsw;
#endif
        return 0;
    }

    const int directory_;
    const bool details_;
    ListedEntries& entries_;
    PartRunner* const parts_;
    ListingScratch& scratch_;
    const std::function<void()>* const letGo_;
    DirectoryEntry entry_;
    std::size_t looked_ = 0;
    std::chrono::steady_clock::duration fastest_{};
    std::chrono::steady_clock::time_point last_;  // where the lookup being timed began
    bool chained_ = false;  // the record before was a timed lookup, which ended at last_
    long sleepsBefore_ = -1;  // Sleeps() before the first lookup, where it was asked
    bool slow_ = false;
    std::size_t partLookups_ = 4;  // lookups in one part
    int stoppedOn_ = 0;
};

}  // namespace

bool IdentifyOpen(int fd, FileId& id) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    id = FileId{info.st_dev, info.st_ino};
    return true;
}

std::shared_ptr<OpenDirectory> Opened(FileDescriptor fd, const FileId& id) {
    auto directory = std::make_shared<OpenDirectory>();
    directory->fd = std::move(fd);
    directory->id = id;
    return directory;
}

DescriptorShares SharesOfThisProcess() {
    constexpr std::uint64_t kAmple = 512;
    constexpr std::uint64_t kReserved = 16;  // standard streams, the drive query and what the process inherited
    DescriptorShares shares;
    struct rlimit limits;
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY) return shares;
    const auto limit = static_cast<std::uint64_t>(limits.rlim_cur);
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

// The lookup of "." inside the directory asks for the right to search it,
// the open for the right to read it.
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

FileDescriptor OpenChildDirectory(int parent, const std::string& name) {
    return FileDescriptor(::openat(parent, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
}

WalkStatus IdentifyEntered(int fd, uid_t user, FileId& id) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return WalkStatus::Failed(errno);
    if (!MaySearch(user, fd, info)) return WalkStatus::Failed(EACCES);
    id = FileId{info.st_dev, info.st_ino};
    return WalkStatus();
}

int ListOpenDirectory(OpenDirectory& directory, ListingScratch& scratch, bool details, ListedEntries& entries,
                      PartRunner* parts, const std::function<void()>* letGo) {
    const int listed = directory.fd.Get();
    if (directory.listed && ::lseek(listed, 0, SEEK_SET) != 0) return errno;
    directory.listed = true;
    Lookups lookups(listed, details, entries, parts, scratch, letGo);
    const int stopped = ReadRecords(
        listed, scratch.buffer, [&](const char* name, unsigned char type) { return lookups.Record(name, type); },
        [&] { return lookups.LookUpPending(); });
    return lookups.StoppedOn() != 0 ? lookups.StoppedOn() : stopped;
}

}  // namespace quarrow::platform

#endif  // !_WIN32
