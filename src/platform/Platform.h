// The operating-system services that the front end and the engine need.
// Only the files in this folder talk to the system; everything above them
// sees these interfaces: the file system's four, split by the threads that
// may use them (PathRules, WalkCursor, ListingReaderFactory with its
// ListingReader, VolumeQueries). The process's are in Process.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::platform {

// Attribute bits of a listed entry, as Windows reports them.
constexpr std::uint32_t kAttrHidden = 0x2;
constexpr std::uint32_t kAttrSystem = 0x4;
constexpr std::uint32_t kAttrVolumeLabel = 0x8;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrReparsePoint = 0x400;

// What a listing can tell of a file beyond its size, for a fit test that
// models the target (POSIX; Windows listings leave it as it is).
struct FileDetails {
    std::uint64_t device = 0;     // with node: the file's identity, where links > 1
    std::uint64_t node = 0;
    std::uint64_t dataBytes = 0;  // where sparse: the bytes outside its holes,
    std::uint32_t dataRegions = 0;  // in this many stretches,
    std::uint32_t dataAlignment = 0;  // whose ends inside the file lie on multiples of this (a power of two)
    std::uint32_t links = 1;      // names the file has (hard links)
    bool symbolicLink = false;
    bool sparse = false;          // it has holes, which a copy that keeps them keeps

    // Whether anything differs from a plain file with one name.
    bool Notable() const { return links > 1 || symbolicLink || sparse; }
};

struct DirectoryEntry {
    std::string_view name;  // in the walk's text encoding, no separator
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;  // ignored for directories
    FileDetails details;     // ignored for directories
    // Not 0 where the entry was listed but could not be looked up (POSIX):
    // the system's error number. The walk leaves such an entry out.
    int error = 0;
};

// The kinds of file system whose allocation a fit test models; any other
// is kOther, for which it takes a cautious general model.
enum class VolumeKind : std::uint8_t { kOther, kMemory, kExt, kXfs, kBtrfs, kNtfs, kExfat, kFat };

// What a fit test needs to know of the drive a tree is to be copied to.
struct VolumeFacts {
    std::uint64_t allocationUnit = 0;  // the least a file with data takes, in bytes; 0 when unknown
    bool freeEntriesKnown = false;     // false where the volume sets no limit it can tell
    std::uint64_t freeEntries = 0;     // files and directories it can still take
    // FAT mounted with a character set of its own (Linux' vfat without
    // utf8, Latin-1 by default): each byte of a name is kept as a
    // character, so a name takes a unit per byte, not per UTF-16 unit.
    bool fatNamesByByte = false;
    // FAT12/16 whose fixed root directory is the target: the longest run of
    // free entries in it (a name's entries lie side by side; the root never grows).
    bool fixedRootKnown = false;
    std::uint64_t fixedRootFreeRun = 0;

    VolumeKind kind = VolumeKind::kOther;
    bool readOnly = false;        // mounted or flagged read-only: it takes nothing
    std::uint64_t volumeBytes = 0;  // the whole volume; 0 when unknown
    // The bytes the calling user may write, where the system tells other
    // than the free-space query does (root on ext2/3/4 may use the blocks
    // kept for root; in a directory under a project quota the query
    // answers what the project has left, not what the volume has):
    // otherwise the free-space query's answer stands.
    bool roomKnown = false;
    std::uint64_t room = 0;
    // The quota that binds a copy by the calling user first: the bytes and
    // the entries it still allows, each with whose limit it is ("the
    // calling user", "group NAME", "project ID", "the subvolume's qgroup").
    bool quotaBytesKnown = false;
    std::uint64_t quotaBytes = 0;
    std::string quotaBytesHolder;
    bool quotaEntriesKnown = false;
    std::uint64_t quotaEntries = 0;
    std::string quotaEntriesHolder;
    // NTFS file record / XFS inode, in bytes; 0 for the format's default.
    std::uint32_t recordBytes = 0;
    // Btrfs: the largest file kept inline in the metadata (max_inline),
    // copies of each metadata block (2 for DUP), whether data and metadata
    // share their block groups (mixed), the metadata bytes free in its
    // block groups, the global reserve and the size of a new metadata
    // block group. metadataKnown false: none of them is known.
    bool metadataKnown = false;
    std::uint64_t maxInline = 2048;
    std::uint32_t metadataCopies = 2;
    bool mixedGroups = false;
    std::uint64_t metadataFree = 0;
    std::uint64_t globalReserve = 0;
    std::uint64_t metadataGroupBytes = 0;
    std::uint32_t nodeBytes = 0;  // Btrfs: a tree block (nodesize); 0: unknown
    // Btrfs: the raw bytes of the device not yet in any block group, out
    // of which new groups (of data and metadata alike) are made.
    bool unallocatedKnown = false;
    std::uint64_t unallocatedBytes = 0;
};

// What came of entering a directory or of listing it: done, or why not.
struct WalkStatus {
    enum class Kind : unsigned char {
        kDone,              // entered, or listed to its end
        kFailed,            // the system refused it, or the listing stopped early: `error` says why
        kSameDirectory,     // not entered on purpose: the same directory as `sameAs`, one on its own path
        kOutOfDescriptors,  // the process had no descriptor (handle) left for it
    };
    Kind kind = Kind::kDone;
    int error = 0;       // the system's error number (errno, GetLastError); 0 where it gave none
    std::string sameAs;  // kSameDirectory: the text of the directory on the path that it is

    explicit operator bool() const { return kind == Kind::kDone; }
    static WalkStatus Failed(int error) { return WalkStatus{Kind::kFailed, error, {}}; }
    static WalkStatus OutOfDescriptors(int error) { return WalkStatus{Kind::kOutOfDescriptors, error, {}}; }
    static WalkStatus SameDirectory(std::string as) { return WalkStatus{Kind::kSameDirectory, 0, std::move(as)}; }
};

class EntryVisitor {
public:
    virtual void Visit(const DirectoryEntry& entry) = 0;
    // The listing needs a descriptor the process has not (a file opened for
    // its holes): what the caller holds besides the walk goes first, then
    // the listing tries once more.
    virtual void DescriptorsRunShort() {}

protected:
    ~EntryVisitor() = default;
};

struct PreparedListing;  // PreparedListing.h: made by readers, taken by the walk

// What a file system keeps of a directory that a reader listed, in a class
// of its own derived from this one: handed on by the readers and the walk
// unread, and read only by the file system that made it.
class ListingHandle {
public:
    virtual ~ListingHandle() = default;
};

// The text rules of path names, of one file system. Immutable: safe on
// every thread (the walk's and the readers', which build and order the
// texts of the directories they find as the walk does).
class PathRules {
public:
    virtual ~PathRules() = default;
    // '\\' on Windows, '/' on POSIX.
    virtual char Separator() const = 0;
    // True where "\\SERVER\SHARE" names a network location whose leading
    // pair of separators must survive when entries are built.
    virtual bool HasNetworkPaths() const = 0;
    // Upper-cases text[from..] in place where the file system ignores case.
    virtual void UpperCase(std::string& text, std::size_t from) const = 0;
    // The work list's order: <0, 0 or >0. Texts that compare 0 may still
    // name different entries (a linguistic order can call two names equal
    // that the file system keeps apart).
    virtual int Compare(std::string_view a, std::string_view b) const = 0;
    // Whether two texts that Compare calls equal name the same entry, as the
    // file system itself compares names.
    virtual bool SameEntry(std::string_view a, std::string_view b) const { return Compare(a, b) == 0; }
    // A command-line text (the source directory) in the walk's encoding.
    virtual std::string FromCommandLineText(const std::string& text) const = 0;
};

// The order of PathRules::Compare as a comparator of ordered containers:
// of texts, and of pointers to items that convert to a text.
struct PathOrder {
    using is_transparent = void;
    const PathRules* rules;
    bool operator()(std::string_view a, std::string_view b) const { return rules->Compare(a, b) < 0; }
    template <typename Item>
    bool operator()(const Item* a, const Item* b) const {
        return rules->Compare(std::string_view(*a), std::string_view(*b)) < 0;
    }
};

// Makes listings ahead of the walk. One reader belongs to one thread; the
// readers of one file system may run at the same time as each other and as
// the walk.
class ListingReader {
public:
    virtual ~ListingReader() = default;
    // Enters and lists `path`, a text the walk will take: one of its work
    // list, or one that a listing made ahead will put there, in which case
    // `parent` is that listing's forSubdirectories. A listing whose entries
    // would pass `maxBytes` is given up (kWalkItself).
    virtual void Read(const std::string& path, const std::shared_ptr<ListingHandle>& parent,
                      PreparedListing& listing, std::size_t maxBytes) = 0;
};

// The readers' side of a file system: the maker of listing readers, and
// what takes their listings into the walk's cursor. Used by the readers
// (ReadAheadCursor, ListingsAhead) on the walk's thread; the walk itself
// never calls it.
class ListingReaderFactory {
public:
    virtual ~ListingReaderFactory() = default;
    // How many reader threads list directories ahead of the walk; 0 for
    // the walk one at a time.
    virtual unsigned ListingReaders() const { return 0; }
    // True where ListingReaders is only a bound: the walk starts a few and
    // adds more while they wait for the storage.
    virtual bool ReadersFollowStorage() const { return false; }
    // How long, in microseconds, the walk goes on alone before it starts
    // readers: a tree walked in less time needs no threads.
    virtual unsigned ReadersStartAfter() const { return 0; }
    // A reader for one thread, or nullptr where there are none.
    virtual std::unique_ptr<ListingReader> CreateListingReader() { return nullptr; }

    // --- Taking what the readers made into the walk's cursor (WalkCursor),
    // on the walk's thread.

    // False for a text the walk already knows it will not enter (a link
    // found to close a cycle): no reader need list it.
    virtual bool WorthReadingAhead(const std::string& path) const {
        (void)path;
        return true;
    }
    // Takes a listing made ahead for `path` (kEntered or kNotEntered) as
    // the cursor's EnterDirectory(path) would take the directory: done when
    // the listing's directory is now the walk's current directory, and its
    // entries are what ListDirectory would have given; otherwise why the
    // walk does not enter it. Where the listing cannot stand for entering
    // `path` now, the outcome is set to kWalkItself: the walk then enters
    // and lists it itself.
    virtual WalkStatus TakeListing(const std::string& path, PreparedListing& listing) = 0;
    // The readers are gone for the rest of the walk: nothing need be kept
    // for them any more.
    virtual void ReadersStopped() {}
};

// The walk's cursor: a current directory of its own and its listings. Used
// by the walk's thread alone.
//
// The walk's current directory starts as the process's current directory
// (BeginWalk) and is moved by EnterDirectory; the process's own current
// directory is left alone, so that paths of any length can be walked.
class WalkCursor {
public:
    virtual ~WalkCursor() = default;

    // Resets the walk's current directory to the process's current directory.
    virtual void BeginWalk() = 0;
    // Releases what the walk holds open.
    virtual void EndWalk() = 0;
    // Makes a directory (absolute, or relative to the walk's current
    // directory) current. Not done where it cannot be entered (missing, no
    // directory, no access: kFailed with the system's error number), where
    // the process has no descriptor left for it even after the walk let go
    // of all its own it can do without (kOutOfDescriptors), or where it is
    // the same directory as one on its own path (kSameDirectory: on Windows
    // a directory link back up; on POSIX, where links below the source are
    // entries and a directory text below the walk's first one is opened
    // name by name from its parent without following links, a bind mount
    // of an ancestor).
    virtual WalkStatus EnterDirectory(const std::string& path) = 0;
    // The walk's current directory as the system reports it: absolute, a
    // root with its separator, any other directory without one.
    virtual const std::string& ReportedDirectory() const = 0;
    // Lists the current directory entry by entry, in the system's order.
    // A listing that cannot start or stops early yields what it had, and
    // says why it stopped.
    virtual WalkStatus ListDirectory(EntryVisitor& visitor) = 0;

    // What the walk will take next, for a cursor that lists ahead of it:
    // how many of its work list's first texts it wants to hear of (0:
    // none), each of them once (WillTake), and the end of a round of them.
    virtual std::size_t LookAhead() const { return 0; }
    virtual void WillTake(const std::string& /*path*/) {}
    virtual void EndOfLookAhead() {}
    // The walk went through its work list: throws what failed apart from
    // it (on a thread that listed ahead), before EndWalk.
    virtual void FinishWalk() {}
};

// The volumes' side: the free space and what a fit test needs to know of
// a drive. Used by the walk's thread, after the walk.
class VolumeQueries {
public:
    virtual ~VolumeQueries() = default;
    // The free-space service: rootText is zero-terminated, at most four
    // characters. True with the bytes free for the calling user, or false.
    virtual bool FreeBytesAvailable(const char* rootText, std::uint64_t& bytes) = 0;
    // The allocation unit, free entries and kind of the volume behind the
    // same root text. False when it cannot be asked.
    virtual bool QueryVolume(const char* /*rootText*/, VolumeFacts& /*facts*/) { return false; }
};

// One file system with all four of its sides, as the system (or a test)
// makes it, for whoever builds the program: each user takes only the side
// it uses (the walk: the cursor; the readers: the rules and the readers'
// side; the free-space query and a fit test: the volumes; the work list and
// the entry texts: the rules).
class FileSystem : public PathRules, public WalkCursor, public ListingReaderFactory, public VolumeQueries {};

// Memory for large blocks of text that fill from the front: on POSIX mapped
// on 2 MiB boundaries and offered to the kernel for huge pages, so that a
// walk over millions of names does not take a page fault every 4 KiB.
// Allocation failure throws std::bad_alloc.
constexpr std::size_t kLargeBlockSize = std::size_t{1} << 21;
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block, std::size_t size);

// What the settings tell the system's file system: plain values, read once
// by the settings code. The file system holds no policy of its own.
struct FileSystemOptions {
    unsigned readers = 0;            // reader threads that list ahead; 0 for the walk one at a time
    unsigned readersStartAfter = 0;  // microseconds the walk goes on alone before it starts them
    bool readersFollowStorage = false;  // readers is a bound: more are started while they wait for the storage
    std::string driveTable;          // POSIX: drive letters beside C, "LETTER=DIRECTORY;..."
    // Look up what a fit test that models the target needs beyond sizes
    // (POSIX: hard links, symbolic links, holes); off, listings carry sizes
    // alone and no file is opened.
    bool fileDetails = false;
};

// The real services of the system the program was built for.
std::unique_ptr<FileSystem> CreateSystemFileSystem(const FileSystemOptions& options);

}  // namespace quarrow::platform
