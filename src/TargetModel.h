// What a tree takes once copied to a given kind of file system: its files'
// data in the volume's allocation units, and what the records, directory
// entries, directories and metadata of its files and directories take
// beside the data, as each file system's on-disk format lays them out.
//
// The model errs on the side of too much: a tree it lets through must go
// there with a copy that keeps links and holes (cp -a), yet not be far off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Platform.h"

namespace quarrow {

// size rounded up to whole units (unit 0 or 1: size itself), held at the
// largest unsigned value.
std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit);

// The model's figures for a whole tree. Byte counts saturate.
struct TreeCost {
    std::uint64_t dataBytes = 0;      // what the files' data take
    std::uint64_t entryBytes = 0;     // records, entries, directories, metadata
    std::uint64_t entries = 0;        // entries of the volume's table of files (inodes, records)
    // The same with every hard link counted as a file of its own, as a
    // copy that does not keep links writes it.
    std::uint64_t eachLinkDataBytes = 0;
    std::uint64_t eachLinkEntryBytes = 0;
    std::uint64_t eachLinkEntries = 0;
    // What a quota of the target charges for the tree, and the same with
    // every hard link in full: the data and entry bytes, but on Btrfs,
    // whose qgroups count the subvolume's tree blocks once each and not
    // the block groups that hold them, the data and those blocks.
    std::uint64_t chargedBytes = 0;
    std::uint64_t eachLinkChargedBytes = 0;
    bool fileTooLargeForFat = false;       // a file of 4 GiB or more, for a FAT volume
    bool directoryTooLargeForFat = false;  // a directory of more than 65,536 entries, for FAT
    // FAT12/16 whose fixed root directory is the target: the entries the
    // tree's own directory needs there, side by side, and whether the root
    // has no run of free entries that long.
    std::uint64_t rootEntriesNeeded = 0;
    bool rootDirectoryFull = false;
    // Btrfs with metadata groups of their own and its unallocated space
    // known: the metadata bytes the tree needs, and what the groups and
    // the space left for new ones can still take (both 0 elsewhere). Where
    // it needs more, no free bytes of the data groups help: it cannot go.
    struct MetadataRoom {
        std::uint64_t needed = 0;
        std::uint64_t room = 0;
        bool Short() const { return needed > room; }
    };
    MetadataRoom metadata;
    MetadataRoom eachLinkMetadata;
};

class TargetModel {
public:
    // unit 0 in the facts: sizes count as they are, nothing else counts.
    explicit TargetModel(const platform::VolumeFacts& facts);

    // An entry of the directory being scanned (file or directory).
    void Entry(const platform::DirectoryEntry& entry);
    // The directory whose entries were given last is done; `path` is its
    // text (the first one is the source itself, which gets an entry in the
    // target's directory).
    void DirectoryDone(std::string_view path);

    // The figures so far, with the volume-wide parts (inode chunks,
    // metadata fill and copies) added.
    TreeCost Cost() const;

    // Name lengths in the units a file system keeps them in.
    static std::uint64_t Utf16Units(std::string_view utf8);

    platform::VolumeKind Kind() const { return kind_; }

private:
    struct NodeCost {
        std::uint64_t data = 0;   // bytes of data
        std::uint64_t extra = 0;  // bytes beside the data that belong to the file itself
        std::uint64_t metadata = 0;  // Btrfs: bytes of items
        std::uint64_t lateRoom = 0;  // Btrfs: leaf room its data's late items leave empty on small leaves
    };
    NodeCost FileCost(const platform::DirectoryEntry& entry) const;
    NodeCost DirectoryItself() const;
    void AddEntryInParent(std::string_view name);
    std::uint64_t SparseData(const platform::DirectoryEntry& entry) const;
    std::uint64_t Units(std::uint64_t bytes) const;

    platform::VolumeKind kind_;
    platform::VolumeFacts facts_;
    std::uint64_t unit_;  // 0: sizes as they are
    bool countsEntries_;  // false: sizes as they are, nothing else

    // The directory being scanned: what its entries take in it.
    std::uint64_t childBytes_ = 0;  // entry bytes as the format lays them out
    std::uint64_t childCount_ = 0;
    std::uint64_t shortFormBytes_ = 0;  // XFS: the same in the inode's short form
    std::uint64_t dirItems_ = 0;  // Btrfs: the dir items of its entries
    bool first_ = true;

    // Totals.
    std::uint64_t data_ = 0;
    std::uint64_t extra_ = 0;
    std::uint64_t metadata_ = 0;  // Btrfs: items that arrive in key order
    std::uint64_t hashedMetadata_ = 0;  // Btrfs: dir items of directories with many entries
    std::uint64_t lateRoom_ = 0;  // Btrfs: leaf room left empty where file extents split small leaves
    std::uint64_t nodes_ = 0;     // files and directories that take an inode or record
    std::uint64_t filesWithData_ = 0;  // XFS: files whose data a copy leaves to delayed allocation
    bool symbolicLinks_ = false;
    bool fatFileLimit_ = false;
    bool fatDirectoryLimit_ = false;
    std::uint64_t rootEntriesNeeded_ = 0;  // FAT: the source's own entries in the target directory

    // Hard links: the first name found carries the file; later names only
    // their directory entry. What a copy that does not keep them would
    // write for those later names is kept apart.
    struct Linked {
        std::uint32_t links = 0;
        std::uint32_t seen = 0;
        NodeCost cost;
    };
    struct IdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Linked, IdHash> linked_;
};

}  // namespace quarrow
