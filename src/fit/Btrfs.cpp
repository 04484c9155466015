// Btrfs, from the Btrfs on-disk format (its items and their sizes, inline
// and regular file extents, checksums, block groups) and the reservations
// of its transactions and qgroups, as the fit laboratory
// (tests/e2e/fit_lab.py) measured them. Its tree-block arithmetic is in
// BtrfsTree.cpp.
#include <algorithm>
#include <memory>

#include "fit/Allocation.h"
#include "fit/BtrfsTree.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// Items, each with its header: inode item 160; inode ref 10 + name; dir
// item and dir index 30 + name each, both in the parent; an inline file
// extent 21 + data; a regular file extent 53; its extent item in the extent
// tree 24 plus a 29-byte inline data back reference; a 4-byte crc32c per
// data block in the checksum tree. Data extents are at most 128 MiB.
constexpr std::uint64_t kInodeItem = 160;
constexpr std::uint64_t kInodeRef = 10;
constexpr std::uint64_t kDirItem = 30;
constexpr std::uint64_t kItemsPerName = 2;  // the dir item and the dir index
constexpr std::uint64_t kInlineExtent = 21;
constexpr std::uint64_t kFileExtent = 53;
constexpr std::uint64_t kExtentItem = 24 + 29;
constexpr std::uint64_t kChecksum = 4;
constexpr std::uint64_t kMostExtent = std::uint64_t{128} << 20;
constexpr std::uint64_t kInodeItems = kBtrfsItemHeader + kInodeItem + kBtrfsItemHeader + kInodeRef;
constexpr std::uint64_t kInlineItem = kBtrfsItemHeader + kInlineExtent;
constexpr std::uint64_t kExtentItems = 2 * kBtrfsItemHeader + kFileExtent + kExtentItem;
// Making a file, directory or hard link starts a transaction that
// reserves metadata space for each item it may change: the inode item (or
// inode ref), the dir item and dir index in the parent, the parent's inode
// item and a security attribute, 5 in all; a symbolic link one more, its
// inline extent. For each item a path of nodes at all 8 levels, twice
// (copy on write), and twice that again for the delayed updates of the
// extent and free-space trees. The last entry made needs that much free
// beside what the tree takes (the laboratory's "btrfs-mixed" volumes).
constexpr std::uint64_t kCreateItems = 5;
constexpr std::uint64_t kSymlinkItems = 6;
constexpr std::uint64_t kNodesPerItem = 8 * 2 * 3;
// A qgroup holds back a node for each of those items while the
// transaction runs: the last entry needs that much of the limit left (the
// laboratory's "btrfs qgroup limit").
constexpr std::uint64_t kQgroupNodesPerItem = 1;
// New block groups are made of stripes of whole 64 KiB.
constexpr std::uint64_t kStripe = std::uint64_t{64} << 10;

class BtrfsModel final : public FileSystemModel {
public:
    explicit BtrfsModel(const platform::VolumeFacts& facts) : allocation_(facts.allocationUnit), facts_(facts) {}

    const char* Name() const override { return "Btrfs"; }

    Footprint File(const platform::DirectoryEntry& entry) const override;
    Footprint Directory(std::string_view name) const override {
        Footprint directory;
        directory.metadata = kInodeItems + name.size();
        return directory;
    }
    Footprint LaterName(std::string_view name) const override {
        Footprint later;
        later.metadata = kBtrfsItemHeader + kInodeRef + name.size();
        return later;
    }
    // The dir index (in order of making) and the dir item (in order of the
    // name's hash).
    Footprint EntryInParent(std::string_view name) override {
        Footprint dirIndex;
        dirIndex.metadata = kBtrfsItemHeader + kDirItem + name.size();
        dirItems_ = SaturatingSum(dirItems_, dirIndex.metadata);
        ++entries_;
        return dirIndex;
    }
    // One entry's dir item arrives in order like the rest.
    Footprint DirectoryDone(std::string_view /*name*/) override {
        Footprint directory;
        (entries_ > 1 ? directory.hashedMetadata : directory.metadata) = dirItems_;
        dirItems_ = entries_ = 0;
        return directory;
    }
    Footprint EntryInTarget(std::string_view name) const override {
        Footprint entry;
        entry.metadata = SaturatingProduct(kBtrfsItemHeader + kDirItem + name.size(), kItemsPerName);
        return entry;
    }
    CopyFigures OncePerCopy(const TreeTotals& totals) const override;

private:
    std::uint64_t Node() const;
    void AddNewGroups(std::uint64_t needed, CopyFigures& figures) const;

    Allocation allocation_;
    platform::VolumeFacts facts_;
    // The directory being listed: its entries' dir items.
    std::uint64_t dirItems_ = 0;
    std::uint64_t entries_ = 0;
};

// Inode item and ref, and the data inline or in extents with their items
// and checksums.
Footprint BtrfsModel::File(const platform::DirectoryEntry& entry) const {
    Footprint file;
    const std::uint64_t size = entry.size;
    file.metadata = kInodeItems + entry.name.size();
    if (entry.details.symbolicLink) {
        file.metadata = SaturatingSum(file.metadata, kInlineItem + size);
        return file;
    }
    if (size == 0) return file;
    const std::uint64_t unit = allocation_.Unit();
    const std::uint64_t inode = file.metadata;
    // Inline data stays below a sector (the allocation unit).
    if (size <= std::min<std::uint64_t>(facts_.maxInline, unit - 1) && !entry.details.sparse) {
        file.metadata = SaturatingSum(file.metadata, kInlineItem + size);
        file.lateRoom = BtrfsLateRoom(inode, kInlineItem + size);
        return file;
    }
    file.data = allocation_.KeptData(entry);
    const std::uint64_t extents =
        CeilDiv(file.data, kMostExtent) + (entry.details.sparse ? entry.details.dataRegions : 0);
    file.metadata = SaturatingSum(file.metadata, SaturatingProduct(extents, kExtentItems));
    file.metadata = SaturatingSum(file.metadata, kBtrfsItemHeader + SaturatingProduct(file.data / unit, kChecksum));
    if (extents != 0) {
        file.lateRoom = BtrfsLateRoom(inode, SaturatingProduct(extents, kBtrfsItemHeader + kFileExtent));
    }
    return file;
}

// The volume's tree block; where data and metadata share block groups,
// its sector.
std::uint64_t BtrfsModel::Node() const {
    if (facts_.nodeBytes != 0) return facts_.nodeBytes;
    return facts_.mixedGroups ? allocation_.Unit() : kBtrfsDefaultNode;
}

CopyFigures BtrfsModel::OncePerCopy(const TreeTotals& totals) const {
    CopyFigures figures;
    const Footprint& taken = totals.taken;
    const std::uint64_t node = Node();
    const std::uint64_t logical = BtrfsTreeBytes(taken.metadata, taken.hashedMetadata, taken.lateRoom, node);
    const std::uint64_t items = totals.symbolicLinks ? kSymlinkItems : kCreateItems;
    const std::uint64_t reserved = SaturatingProduct(items * kNodesPerItem, node);
    figures.dataBytes = taken.data;
    figures.entryBytes = taken.extra;
    // A qgroup counts the subvolume's tree blocks once each, not the block
    // groups that hold them.
    figures.chargedBytes = SaturatingSum(SaturatingSum(taken.data, logical),
                                         SaturatingProduct(items * kQgroupNodesPerItem, node));
    if (facts_.mixedGroups) {
        // Data and metadata share block groups of one profile: the free
        // bytes count both, what is not in groups yet among them. Neither
        // the global reserve nor the room that the last entry's
        // transaction reserves is taken from them.
        std::uint64_t more = SaturatingSum(logical, reserved);
        if (facts_.metadataKnown) more = SaturatingSum(more, facts_.globalReserve);
        figures.entryBytes = SaturatingSum(figures.entryBytes, more);
    } else if (facts_.metadataKnown && facts_.metadataGroupBytes != 0) {
        AddNewGroups(SaturatingSum(logical, reserved), figures);
    } else {
        const std::uint64_t copies = std::max<std::uint32_t>(facts_.metadataCopies, 1);
        figures.entryBytes = SaturatingSum(figures.entryBytes, SaturatingProduct(logical, copies));
    }
    return figures;
}

// Metadata goes to its own block groups; what they cannot take comes as
// new groups, each taking its size times the copies kept (DUP: 2) out of
// the free bytes. Where the unallocated space is known, new groups can
// take whole groups of it, and the allocator makes the last one of what is
// left (each copy in whole stripes, the copies side by side).
void BtrfsModel::AddNewGroups(std::uint64_t needed, CopyFigures& figures) const {
    const std::uint64_t copies = std::max<std::uint32_t>(facts_.metadataCopies, 1);
    const std::uint64_t group = facts_.metadataGroupBytes;
    const std::uint64_t unallocated = facts_.unallocatedBytes;
    const std::uint64_t whole = unallocated / SaturatingProduct(group, copies);
    const std::uint64_t left = unallocated - whole * group * copies;
    const std::uint64_t growth = SaturatingSum(SaturatingProduct(whole, group), left / copies / kStripe * kStripe);
    if (facts_.unallocatedKnown) figures.metadata = MetadataRoom{needed, SaturatingSum(facts_.metadataFree, growth)};
    if (needed <= facts_.metadataFree) return;
    const std::uint64_t missing = needed - facts_.metadataFree;
    std::uint64_t raw = SaturatingProduct(SaturatingProduct(CeilDiv(missing, group), group), copies);
    // Not room for that many whole groups, but for the last one made of
    // what is left: the groups take all that is not yet allocated, and the
    // data has to fit its own groups' free bytes. (Where not even that
    // covers it, the room above says the tree cannot go.)
    if (facts_.unallocatedKnown && raw > unallocated && growth >= missing) raw = unallocated;
    figures.entryBytes = SaturatingSum(figures.entryBytes, raw);
}

}  // namespace

std::unique_ptr<FileSystemModel> MakeBtrfsModel(const platform::VolumeFacts& facts) {
    return std::make_unique<BtrfsModel>(facts);
}

}  // namespace quarrow::fit
