// What one kind of file system takes for a tree copied to it, beside the
// files' data: the interface each file system's model fills in. The tree's
// tally (TreeTally) walks the entries, asks the model what each takes, and
// keeps the totals and the hard links; the model keeps only what it needs
// of the directory being listed.
//
// A model errs on the side of too much: a tree it lets through must go
// there with a copy that keeps links and holes (cp -a), yet not be far off.
#pragma once

#include <cstdint>
#include <string_view>

#include "Saturating.h"
#include "platform/Platform.h"

namespace quarrow::fit {

// What something takes on the target.
struct Footprint {
    std::uint64_t data = 0;            // allocation units of data
    std::uint64_t extra = 0;           // records, entries, directories beside the data
    std::uint64_t metadata = 0;        // Btrfs: items that arrive in key order
    std::uint64_t hashedMetadata = 0;  // Btrfs: dir items that arrive in hash order
    std::uint64_t lateRoom = 0;        // Btrfs: leaf room left empty by late extent items

    Footprint& operator+=(const Footprint& more);
    Footprint Times(std::uint64_t count) const;
};

// The whole tree, as the tally summed it, for what a model adds once.
struct TreeTotals {
    Footprint taken;
    std::uint64_t nodes = 0;          // files and directories with a record or inode of their own
    std::uint64_t filesWithData = 0;  // files (not symbolic links) with data blocks
    bool symbolicLinks = false;
};

// Btrfs with metadata groups of their own and its unallocated space known:
// the metadata bytes the tree needs, and what the groups and the space left
// for new ones can still take. Where it needs more, no free bytes of the
// data groups help: the tree cannot go.
struct MetadataRoom {
    std::uint64_t needed = 0;
    std::uint64_t room = 0;
    bool Short() const { return needed > room; }
};

// What a copy takes of the free bytes, and what a quota charges for it.
struct CopyFigures {
    std::uint64_t dataBytes = 0;
    std::uint64_t entryBytes = 0;
    std::uint64_t chargedBytes = 0;
    MetadataRoom metadata;
};

class FileSystemModel {
public:
    virtual ~FileSystemModel() = default;

    // The file system as a person knows it, for the reason of a verdict.
    virtual const char* Name() const = 0;
    // false: sizes count as they are, nothing else counts.
    virtual bool CountsEntries() const { return true; }
    // Whether it keeps hard links (a later name takes only its entry).
    virtual bool KeepsLinks() const { return true; }

    // A file or symbolic link: its data and its own records.
    virtual Footprint File(const platform::DirectoryEntry& entry) const = 0;
    // A directory's own records (its entries' room comes with DirectoryDone).
    virtual Footprint Directory(std::string_view name) const = 0;
    // Another name of a hard-linked file met before, beside its entry.
    virtual Footprint LaterName(std::string_view /*name*/) const { return {}; }
    // A name in the directory being listed; the model keeps what the
    // directory's entries take until DirectoryDone.
    virtual Footprint EntryInParent(std::string_view name) = 0;
    // The directory being listed is done: what its entries take in it.
    virtual Footprint DirectoryDone(std::string_view name) = 0;
    // The source's entry in the target's directory, which may need one
    // more unit (or index block) there.
    virtual Footprint EntryInTarget(std::string_view name) const = 0;
    // The whole copy: what the volume adds once (inode chunks, metadata
    // blocks and their copies, reservations).
    virtual CopyFigures OncePerCopy(const TreeTotals& totals) const;

    // Limits: why a file, or the directory just done, cannot go there
    // whatever the free bytes (empty: it can).
    virtual std::string_view FileRefusal(std::uint64_t /*size*/) const { return {}; }
    virtual std::string_view DirectoryRefusal() const { return {}; }
};

}  // namespace quarrow::fit
