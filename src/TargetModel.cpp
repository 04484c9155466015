#include "TargetModel.h"

#include <algorithm>
#include <limits>

namespace quarrow {

namespace {

using platform::VolumeKind;

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > kMost - b ? kMost : a + b; }
std::uint64_t Times(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMost / b ? kMost : a * b; }
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

constexpr std::uint64_t kFatFileLimit = std::uint64_t{1} << 32;  // FAT keeps a file's size in 32 bits
// FAT: a directory holds at most 65,536 entries of 32 bytes (its entries
// are numbered in 16 bits), long-name entries and "." and ".." included.
constexpr std::uint64_t kFatDirectoryEntries = 65536;

// --- ext2/3/4 (the ext4 on-disk layout) ---
// A directory entry: inode (4), record length (2), name length (1), file
// type (1), the name, padded to 4 bytes. "." and ".." take 12 each. With
// metadata_csum a directory block ends in a 12-byte tail.
constexpr std::uint64_t kExtDots = 24;
constexpr std::uint64_t kExtBlockTail = 12;
// A symbolic link of fewer than 60 bytes is kept in the inode's block map
// (i_block, 15 four-byte slots): a fast symlink takes no block.
constexpr std::uint64_t kExtFastSymlink = 60;
// The block map of ext2/3: 12 direct blocks in the inode, then blocks of
// 4-byte block numbers. ext4 extents (4 in the inode, each up to 32,768
// blocks) take no more for a file written in one go, so the block map is
// what is counted, also for ext4.
constexpr std::uint64_t kExtDirectBlocks = 12;

// --- XFS (the XFS on-disk format, v5 file systems) ---
// Inodes are 512 bytes unless mkfs.xfs was told otherwise, allocated in
// chunks of 64; the v3 inode core takes 176 bytes, the rest of the inode
// (the literal area) holds short directories, short symbolic links and up
// to literal / 16 extent records.
constexpr std::uint64_t kXfsInode = 512;
constexpr std::uint64_t kXfsInodesPerChunk = 64;
constexpr std::uint64_t kXfsInodeCore = 176;
// Each inode chunk has a record in the inode B+tree and the free-inode
// B+tree, 16 bytes each.
constexpr std::uint64_t kXfsChunkRecords = 32;
// A remote symbolic link block starts with a 56-byte header.
constexpr std::uint64_t kXfsSymlinkHeader = 56;
// A directory block is at least 4 KiB; its v5 header takes 64 bytes. A
// data entry: inode number (8), name length (1), name, file type (1), tag
// (2), padded to 8 bytes; its hash in a leaf takes 8. A short-form
// directory in the inode: a header of up to 10 bytes, and per entry name
// length (1), offset (2), name, file type (1), inode number (up to 8).
constexpr std::uint64_t kXfsDirectoryBlock = 4096;
constexpr std::uint64_t kXfsBlockHeader = 64;
constexpr std::uint64_t kXfsLeafEntry = 8;
constexpr std::uint64_t kXfsShortHeader = 10;
constexpr std::uint64_t kXfsMaxExtentBlocks = std::uint64_t{1} << 21;  // 21 bits of block count
// Data written and not yet on disk holds, besides its blocks, the
// worst-case block-map blocks it may need (one per level of the block-map
// B+tree: 5 levels hold 2^31 extents with 4 KiB blocks, 7 with smaller).
// Making a file or directory waits for those to be written when room runs
// short, making a symbolic link does not: a tree with symbolic links may
// find them all held.
constexpr std::uint64_t kXfsHeldMapBlocks = 5;
constexpr std::uint64_t kXfsHeldMapBlocksSmall = 7;
// Making the last file, directory or link needs its transaction's
// reservation free, whatever it then uses: a chunk of inodes (8 blocks),
// splits of the two inode B+trees (2 x 5) and a directory entry's worst
// case (7 directory blocks and the block map of each, 7 x 5): some 60
// blocks, counted as 64.
constexpr std::uint64_t kXfsCreateReservation = 64;

// --- Btrfs (the Btrfs on-disk format) ---
// Every item in a leaf has a 25-byte header (key 17, offset 4, size 4).
// inode item 160; inode ref 10 + name; dir item and dir index 30 + name
// each, both in the parent; an inline file extent 21 + data; a regular
// file extent 53; its extent item in the extent tree 24 plus a 29-byte
// inline data back reference; a 4-byte crc32c per data block in the
// checksum tree. Data extents are at most 128 MiB.
constexpr std::uint64_t kBtrfsItem = 25;
constexpr std::uint64_t kBtrfsInodeItem = 160;
constexpr std::uint64_t kBtrfsInodeRef = 10;
constexpr std::uint64_t kBtrfsDirItem = 30;
constexpr std::uint64_t kBtrfsInlineExtent = 21;
constexpr std::uint64_t kBtrfsFileExtent = 53;
constexpr std::uint64_t kBtrfsExtentItem = 24 + 29;
constexpr std::uint64_t kBtrfsChecksum = 4;
constexpr std::uint64_t kBtrfsMaxExtent = std::uint64_t{128} << 20;
// Items live in tree blocks (nodesize: 16 KiB by default; a volume whose
// data and metadata share block groups has nodesize = sectorsize). Each
// block starts with a 101-byte header (checksum 32, fsid 16, bytenr 8,
// flags 8, chunk tree uuid 16, generation 8, owner 8, item count 4, level
// 1); a node above the leaves holds a 33-byte key pointer (key 17, block
// 8, generation 8) per block below; and the extent tree records every tree
// block in a skinny metadata item (25-byte item header, extent item 24,
// inline back reference 9).
constexpr std::uint64_t kBtrfsNode = 16384;
constexpr std::uint64_t kBtrfsHeader = 101;
constexpr std::uint64_t kBtrfsKeyPointer = 33;
constexpr std::uint64_t kBtrfsTreeBlockItem = 25 + 24 + 9;
// How full leaves get. A full leaf first pushes items into its neighbours
// and splits only when they are full too, so items that arrive with their
// keys in order (a copy makes inodes one after the other: inode item,
// inode ref, extents, dir index, and the extent tree's items by address)
// leave leaves nearly full, counted 9/10; the dir items of a directory
// with many entries arrive in the order of their names' hashes, at random
// places, which with pushes to neighbours before a split leaves leaves
// about 2 ln(3/2) = 0.81 full (as B*-trees), counted 4/5.
constexpr std::uint64_t kBtrfsOrderedFillNum = 10, kBtrfsOrderedFillDen = 9;
constexpr std::uint64_t kBtrfsHashedFillNum = 5, kBtrfsHashedFillDen = 4;
// Making a file, directory or hard link starts a transaction that
// reserves metadata space for each item it may change: the inode item (or
// inode ref), the dir item and dir index in the parent, the parent's inode
// item and a security attribute, 5 in all; a symbolic link one more, its
// inline extent. For each item a path of nodes at all 8 levels, twice
// (copy on write), and twice that again for the delayed updates of the
// extent and free-space trees. The last entry made needs that much free
// beside what the tree takes.
constexpr std::uint64_t kBtrfsCreateItems = 5;
constexpr std::uint64_t kBtrfsSymlinkItems = 6;
constexpr std::uint64_t kBtrfsNodesPerItem = 8 * 2 * 3;
// A qgroup holds back a node for each of those items while the
// transaction runs: the last entry needs that much of the limit left.
constexpr std::uint64_t kBtrfsQgroupNodesPerItem = 1;
// A file's extent item (inline or not) goes into the tree when its data is
// written back, some time after its inode item and inode ref: on leaves
// smaller than the default 16 KiB, which hold the inode items of a dozen
// files, the files made since have filled the leaf by then, and the extent
// items split it in two, each half then taking its own files' extents. A
// file then takes the room of its inode item and ref twice, or its items'
// room where that is more. (A copy fills 16 KiB leaves in order, as
// measured: they come with reservations four times as large for each file
// being written, which make the data go out before a leaf's worth of files
// is made.)
constexpr std::uint64_t kBtrfsSplitLeavesBelow = kBtrfsNode;
// New block groups are made of stripes of whole 64 KiB.
constexpr std::uint64_t kBtrfsStripe = std::uint64_t{64} << 10;

// --- NTFS (the NTFS on-disk format, version 3.1) ---
// Every file and directory takes a file record, 1 KiB unless the volume
// says otherwise. A record: header with its fixups 56 bytes, then
// $STANDARD_INFORMATION (24-byte attribute header + 72), $FILE_NAME
// (24 + 66 + 2 per UTF-16 unit of the name, padded to 8; a second one for
// a DOS 8.3 name where Windows makes one), the $DATA attribute header
// (24, resident), and an 8-byte end marker. Data that fits stays in the
// record (resident) and takes no cluster.
constexpr std::uint64_t kNtfsRecord = 1024;
constexpr std::uint64_t kNtfsRecordHeader = 56;
constexpr std::uint64_t kNtfsStandardInformation = 24 + 72;
constexpr std::uint64_t kNtfsFileNameFixed = 24 + 66;
constexpr std::uint64_t kNtfsDosName = 24 + 66 + 2 * 12;
constexpr std::uint64_t kNtfsResidentHeader = 24;
constexpr std::uint64_t kNtfsEnd = 8;
// A directory's index: each entry is a 16-byte index entry header and the
// $FILE_NAME value (66 + 2 per unit), padded to 8. A small index stays in
// the record's $INDEX_ROOT (attribute header with its name 32, index root
// 16, index header 16, the closing entry 16); a larger one goes to 4 KiB
// index blocks ($INDEX_ALLOCATION) with a 64-byte header.
constexpr std::uint64_t kNtfsIndexEntryFixed = 16 + 66;
constexpr std::uint64_t kNtfsIndexRootFixed = 32 + 16 + 16 + 16;
constexpr std::uint64_t kNtfsIndexBlock = 4096;
constexpr std::uint64_t kNtfsIndexBlockHeader = 64;
// While a directory's index root grows, ntfs-3g makes room in the record
// by moving its other attributes out: the security descriptor it keeps in
// each record, then an attribute list (with an extension record), each to
// a cluster of its own. A directory whose index leaves the record may have
// done both.
constexpr std::uint64_t kNtfsAttributesMovedOut = 2;
// The records live in $MFT, which grows as records are taken. A volume
// has at least the 27 records that mkntfs writes (0-15 the system files,
// 16-23 reserved, 24-26 the $Extend files $Quota, $ObjId, $Reparse);
// ntfs-3g gives out no record below 64 (its reserved records) and grows
// $MFT's data by 16 records' worth of clusters at a time (at least one
// cluster). So a copy of n entries may grow $MFT by up to
// 64 - 27 + n records and one step less a record: on a fresh volume the
// first file made is record 64 and $MFT grows from 28 KiB to 76 KiB.
constexpr std::uint64_t kNtfsSystemRecords = 27;
constexpr std::uint64_t kNtfsFirstFreeRecord = 64;
constexpr std::uint64_t kNtfsMftStepRecords = 16;
// $MFT's $BITMAP has a bit per record.
constexpr std::uint64_t kNtfsRecordsPerBitmapByte = 8;

// --- exFAT (its on-disk format) ---
// A file or directory takes, in its parent, one File entry, one Stream
// Extension entry and one File Name entry per 15 UTF-16 units of its
// name, 32 bytes each. A directory takes whole clusters, at least one.
constexpr std::uint64_t kExfatEntry = 32;
constexpr std::uint64_t kExfatNameUnitsPerEntry = 15;

// --- FAT12/16/32 (their on-disk format) ---
// A file or directory takes one 32-byte short-name entry and, for its long
// name, one 32-byte entry per 13 UTF-16 units. A directory takes whole
// clusters and starts with "." and "..".
constexpr std::uint64_t kFatEntry = 32;
constexpr std::uint64_t kFatNameUnitsPerEntry = 13;

// B-tree blocks split in halves when they fill: an index of entries that
// arrive in hash order (ext4 htree leaves, XFS directory leaves, NTFS
// index blocks) is counted as half full.
constexpr std::uint64_t kHalfFull = 2;

// --- the general model, for any other file system ---
// Each file and directory as a 1 KiB record (the largest per-file record
// among the file systems above) and its name in 32-byte entries of 13
// units, besides whole allocation units of data and a unit per directory.
constexpr std::uint64_t kGeneralRecord = 1024;

std::string_view LastName(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Btrfs: the leaf room that `bytes` of items arriving in key order take.
std::uint64_t BtrfsInKeyOrder(std::uint64_t bytes) {
    return CeilDiv(Times(bytes, kBtrfsOrderedFillNum), kBtrfsOrderedFillDen);
}

// Btrfs: the tree blocks that items take, `ordered` bytes of them arriving
// with their keys in order and `hashed` bytes in hash order, and the room
// that leaves split by late items leave empty (`lateRoom`): the leaves,
// the nodes above them, and the extent tree's record of each block.
std::uint64_t BtrfsTreeBytes(std::uint64_t ordered, std::uint64_t hashed, std::uint64_t lateRoom,
                             std::uint64_t node) {
    if (ordered == 0 && hashed == 0) return 0;
    if (node >= kBtrfsSplitLeavesBelow) lateRoom = 0;
    const std::uint64_t room = node > 2 * kBtrfsHeader ? node - kBtrfsHeader : node;
    const auto blocksAbove = [&](std::uint64_t below) {
        std::uint64_t blocks = 0;
        while (below > 1) {
            below = CeilDiv(BtrfsInKeyOrder(Times(below, kBtrfsKeyPointer)), room);
            blocks = Add(blocks, below);
        }
        return blocks;
    };
    const std::uint64_t inHashOrder = CeilDiv(Times(hashed, kBtrfsHashedFillNum), kBtrfsHashedFillDen);
    const std::uint64_t leaves = CeilDiv(Add(Add(BtrfsInKeyOrder(ordered), inHashOrder), lateRoom), room);
    std::uint64_t blocks = Add(leaves, blocksAbove(leaves));
    const std::uint64_t extentLeaves = CeilDiv(BtrfsInKeyOrder(Times(blocks, kBtrfsTreeBlockItem)), room);
    blocks = Add(blocks, Add(extentLeaves, blocksAbove(extentLeaves)));
    return Times(blocks, node);
}

// Btrfs: the leaf room that a file's extent items, arriving late, leave
// empty beside what its items take in order (small leaves only).
std::uint64_t BtrfsLateRoom(std::uint64_t inodeItems, std::uint64_t extentItems) {
    const std::uint64_t inOrder = BtrfsInKeyOrder(Add(inodeItems, extentItems));
    const std::uint64_t twice = Times(inodeItems, 2);
    return twice > inOrder ? twice - inOrder : 0;
}

}  // namespace

std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit) {
    if (unit <= 1) return size;
    const std::uint64_t rest = size % unit;
    if (rest == 0) return size;
    const std::uint64_t up = unit - rest;
    return size > std::numeric_limits<std::uint64_t>::max() - up ? std::numeric_limits<std::uint64_t>::max()
                                                                   : size + up;
}

std::uint64_t TargetModel::Utf16Units(std::string_view utf8) {
    std::uint64_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continuation
        units += (byte & 0xF8) == 0xF0 ? 2 : 1;  // beyond the BMP: a surrogate pair
    }
    return units;
}

TargetModel::TargetModel(const platform::VolumeFacts& facts)
    : kind_(facts.kind == VolumeKind::kOther && facts.fat ? VolumeKind::kFat : facts.kind),
      facts_(facts),
      unit_(facts.allocationUnit),
      countsEntries_(facts.allocationUnit != 0) {}

std::uint64_t TargetModel::Units(std::uint64_t bytes) const { return RoundUpToUnit(bytes, unit_); }

// A copy that keeps holes (cp -a) writes the stretches of data; each takes
// whole units: no more than its bytes where its ends lie on whole units
// (but for the file's end), otherwise at most two units more.
std::uint64_t TargetModel::SparseData(const platform::DirectoryEntry& entry) const {
    const std::uint64_t full = Units(entry.size);
    if (!entry.details.sparse) return full;
    const std::uint64_t u = std::max<std::uint64_t>(unit_, 1);
    const bool onUnits = entry.details.dataAlignment != 0 && entry.details.dataAlignment % u == 0;
    const std::uint64_t kept =
        Add(Units(entry.details.dataBytes), onUnits ? 0 : Times(Times(entry.details.dataRegions, 2), u));
    return std::min(full, kept);
}

void TargetModel::AddEntryInParent(std::string_view name) {
    const std::uint64_t bytes = name.size();
    const std::uint64_t units = kind_ == VolumeKind::kFat && facts_.fatNamesByByte ? bytes : Utf16Units(name);
    switch (kind_) {
        case VolumeKind::kExt:
            childBytes_ = Add(childBytes_, RoundUpToUnit(8 + bytes, 4));
            break;
        case VolumeKind::kXfs:
            childBytes_ = Add(childBytes_, RoundUpToUnit(12 + bytes, 8));
            shortFormBytes_ = Add(shortFormBytes_, 12 + bytes);
            break;
        case VolumeKind::kBtrfs:
            // The dir index (in order of making) and the dir item (in
            // order of the name's hash).
            metadata_ = Add(metadata_, kBtrfsItem + kBtrfsDirItem + bytes);
            dirItems_ = Add(dirItems_, kBtrfsItem + kBtrfsDirItem + bytes);
            break;
        case VolumeKind::kNtfs:
            childBytes_ = Add(childBytes_, RoundUpToUnit(kNtfsIndexEntryFixed + 2 * units, 8));
            break;
        case VolumeKind::kExfat:
            childBytes_ = Add(childBytes_, kExfatEntry * (2 + CeilDiv(units, kExfatNameUnitsPerEntry)));
            break;
        case VolumeKind::kFat:
        case VolumeKind::kOther:
            childBytes_ = Add(childBytes_, kFatEntry * (1 + CeilDiv(units, kFatNameUnitsPerEntry)));
            break;
        case VolumeKind::kMemory:
            break;
    }
}

TargetModel::NodeCost TargetModel::FileCost(const platform::DirectoryEntry& entry) const {
    NodeCost cost;
    const std::uint64_t size = entry.size;
    const bool link = entry.details.symbolicLink;
    const std::uint64_t u = std::max<std::uint64_t>(unit_, 1);
    switch (kind_) {
        case VolumeKind::kMemory:
        case VolumeKind::kExfat:
        case VolumeKind::kFat:
            // No holes on FAT and exFAT: a copy writes them out.
            cost.data = Units(size);
            break;
        case VolumeKind::kOther:
            cost.data = Units(size);
            cost.extra = kGeneralRecord;
            break;
        case VolumeKind::kExt: {
            if (link) {
                cost.data = size < kExtFastSymlink ? 0 : Units(size);
                break;
            }
            cost.data = SparseData(entry);
            const std::uint64_t blocks = cost.data / u;
            if (blocks > kExtDirectBlocks && u >= 1024) {
                const std::uint64_t perBlock = u / 4;
                std::uint64_t level = CeilDiv(blocks - kExtDirectBlocks, perBlock);
                std::uint64_t mapBlocks = level;
                while (level > 1) {
                    level = CeilDiv(level, perBlock);
                    mapBlocks = Add(mapBlocks, level);
                }
                cost.extra = Times(mapBlocks, u);
            }
            break;
        }
        case VolumeKind::kXfs: {
            const std::uint64_t inode = facts_.recordBytes != 0 ? facts_.recordBytes : kXfsInode;
            const std::uint64_t literal = inode > kXfsInodeCore ? inode - kXfsInodeCore : 0;
            if (link) {
                cost.data = size <= literal ? 0 : Units(size + kXfsSymlinkHeader);
                break;
            }
            cost.data = SparseData(entry);
            const std::uint64_t blocks = cost.data / u;
            const std::uint64_t extents =
                blocks == 0 ? 0 : CeilDiv(blocks, kXfsMaxExtentBlocks) + (entry.details.sparse ? entry.details.dataRegions : 1);
            if (extents > literal / 16 && u > 72) cost.extra = Times(1 + CeilDiv(extents, (u - 72) / 16), u);
            break;
        }
        case VolumeKind::kBtrfs: {
            const std::uint64_t name = entry.name.size();
            cost.metadata = kBtrfsItem + kBtrfsInodeItem + kBtrfsItem + kBtrfsInodeRef + name;
            if (link) {
                cost.metadata += kBtrfsItem + kBtrfsInlineExtent + size;
                break;
            }
            if (size == 0) break;
            const std::uint64_t inlineLimit = std::min<std::uint64_t>(facts_.maxInline, u - 1);
            const std::uint64_t inode = cost.metadata;
            if (size <= inlineLimit && !entry.details.sparse) {
                cost.metadata += kBtrfsItem + kBtrfsInlineExtent + size;
                cost.lateRoom = BtrfsLateRoom(inode, kBtrfsItem + kBtrfsInlineExtent + size);
                break;
            }
            cost.data = SparseData(entry);
            const std::uint64_t extents = CeilDiv(cost.data, kBtrfsMaxExtent) + (entry.details.sparse ? entry.details.dataRegions : 0);
            cost.metadata = Add(cost.metadata, Times(extents, 2 * kBtrfsItem + kBtrfsFileExtent + kBtrfsExtentItem));
            cost.metadata = Add(cost.metadata, kBtrfsItem + Times(cost.data / u, kBtrfsChecksum));
            if (extents != 0) cost.lateRoom = BtrfsLateRoom(inode, Times(extents, kBtrfsItem + kBtrfsFileExtent));
            break;
        }
        case VolumeKind::kNtfs: {
            const std::uint64_t record = facts_.recordBytes != 0 ? facts_.recordBytes : kNtfsRecord;
            cost.extra = record;
            const std::uint64_t used = kNtfsRecordHeader + kNtfsStandardInformation +
                                       RoundUpToUnit(kNtfsFileNameFixed + 2 * Utf16Units(entry.name), 8) + kNtfsDosName +
                                       kNtfsResidentHeader + kNtfsEnd;
            const std::uint64_t room = record > used ? record - used : 0;
            // A symbolic link: a reparse point holding the target twice in
            // UTF-16 (up to 4 bytes per byte of it) and 20 bytes of header.
            const std::uint64_t held = link ? 20 + 4 * size : size;
            if (held <= room) break;
            cost.data = link ? Units(held) : SparseData(entry);
            break;
        }
    }
    return cost;
}

TargetModel::NodeCost TargetModel::DirectoryItself() const {
    NodeCost cost;
    switch (kind_) {
        case VolumeKind::kBtrfs:
            cost.metadata = kBtrfsItem + kBtrfsInodeItem + kBtrfsItem + kBtrfsInodeRef;
            break;
        case VolumeKind::kNtfs:
            cost.extra = facts_.recordBytes != 0 ? facts_.recordBytes : kNtfsRecord;
            break;
        case VolumeKind::kOther:
            cost.extra = kGeneralRecord;
            break;
        default:
            break;
    }
    return cost;
}

void TargetModel::Entry(const platform::DirectoryEntry& entry) {
    if (!countsEntries_) {
        if ((entry.attributes & platform::kAttrDirectory) == 0) data_ = Add(data_, entry.size);
        return;
    }
    ++childCount_;
    AddEntryInParent(entry.name);
    NodeCost cost;
    if (entry.attributes & platform::kAttrDirectory) {
        cost = DirectoryItself();
        if (kind_ == VolumeKind::kBtrfs) cost.metadata += entry.name.size();
    } else {
        if (kind_ == VolumeKind::kFat && entry.size >= kFatFileLimit) fatFileLimit_ = true;
        cost = FileCost(entry);
        if (entry.details.symbolicLink) symbolicLinks_ = true;
        // FAT and exFAT have no hard links: every name is a file of its own.
        const bool keepsLinks = kind_ != VolumeKind::kFat && kind_ != VolumeKind::kExfat;
        if (entry.details.links > 1 && keepsLinks) {
            Linked& linked = linked_[{entry.details.device, entry.details.node}];
            linked.links = entry.details.links;
            if (linked.seen++ > 0) {
                // Another name of a file met before: a directory entry (and
                // on Btrfs an inode ref) only.
                if (kind_ == VolumeKind::kBtrfs) {
                    metadata_ = Add(metadata_, kBtrfsItem + kBtrfsInodeRef + entry.name.size());
                }
                return;
            }
            linked.cost = cost;
        }
        if (!entry.details.symbolicLink && cost.data != 0) ++filesWithData_;
    }
    ++nodes_;
    data_ = Add(data_, cost.data);
    extra_ = Add(extra_, cost.extra);
    metadata_ = Add(metadata_, cost.metadata);
    lateRoom_ = Add(lateRoom_, cost.lateRoom);
}

void TargetModel::DirectoryDone(std::string_view path) {
    if (!countsEntries_) return;
    const std::uint64_t u = std::max<std::uint64_t>(unit_, 1);
    std::uint64_t bytes = 0;  // what this directory's contents take
    switch (kind_) {
        case VolumeKind::kMemory:
            bytes = unit_;
            break;
        case VolumeKind::kOther:
            bytes = Units(std::max<std::uint64_t>(childBytes_, 1));
            break;
        case VolumeKind::kExt: {
            const std::uint64_t room = u > kExtBlockTail ? u - kExtBlockTail : u;
            if (kExtDots + childBytes_ <= room) {
                bytes = u;
                break;
            }
            // An htree: a root block, leaves at least half full, and index
            // blocks of 8-byte entries once the root's own do not hold them.
            const std::uint64_t leaves = CeilDiv(Times(childBytes_, kHalfFull), room);
            std::uint64_t blocks = 1 + leaves;
            const std::uint64_t perIndex = u / 8 > 4 ? u / 8 - 4 : 1;
            if (leaves > perIndex) blocks = Add(blocks, CeilDiv(leaves, perIndex));
            bytes = Times(blocks, u);
            break;
        }
        case VolumeKind::kXfs: {
            const std::uint64_t inode = facts_.recordBytes != 0 ? facts_.recordBytes : kXfsInode;
            const std::uint64_t literal = inode > kXfsInodeCore ? inode - kXfsInodeCore : 0;
            if (kXfsShortHeader + shortFormBytes_ <= literal) break;
            const std::uint64_t block = std::max(kXfsDirectoryBlock, u);
            const std::uint64_t room = block - kXfsBlockHeader;
            const std::uint64_t dots = 2 * 16;
            const std::uint64_t leafBytes = Times(childCount_ + 2, kXfsLeafEntry);
            if (dots + childBytes_ + leafBytes + 8 <= room) {
                bytes = block;
                break;
            }
            // Data blocks fill from the front; leaves split; one free index.
            const std::uint64_t dataBlocks = CeilDiv(dots + childBytes_, room);
            const std::uint64_t leafBlocks = CeilDiv(Times(leafBytes, kHalfFull), room);
            bytes = Times(dataBlocks + leafBlocks + 1 + (leafBlocks > 1 ? 1 : 0), block);
            break;
        }
        case VolumeKind::kBtrfs:
            // One entry's dir item arrives in order like the rest.
            if (childCount_ > 1) hashedMetadata_ = Add(hashedMetadata_, dirItems_);
            else metadata_ = Add(metadata_, dirItems_);
            break;
        case VolumeKind::kNtfs: {
            const std::uint64_t record = facts_.recordBytes != 0 ? facts_.recordBytes : kNtfsRecord;
            const std::uint64_t used = kNtfsRecordHeader + kNtfsStandardInformation +
                                       RoundUpToUnit(kNtfsFileNameFixed + 2 * Utf16Units(LastName(path)), 8) + kNtfsDosName +
                                       kNtfsIndexRootFixed + kNtfsEnd;
            if (childBytes_ <= (record > used ? record - used : 0)) break;
            // Leaves half full, and above them levels of index blocks
            // whose entries (8 bytes longer: the child's block number)
            // point to the blocks below, half full too.
            const std::uint64_t room = kNtfsIndexBlock - kNtfsIndexBlockHeader;
            std::uint64_t level = CeilDiv(Times(childBytes_, kHalfFull), room);
            std::uint64_t blocks = level;
            const std::uint64_t pointer = CeilDiv(childBytes_, std::max<std::uint64_t>(childCount_, 1)) + 8;
            while (level > 1) {
                level = CeilDiv(Times(Times(level, pointer), kHalfFull), room);
                blocks = Add(blocks, level);
            }
            bytes = Add(Units(Times(blocks, kNtfsIndexBlock)), Times(kNtfsAttributesMovedOut, u));
            break;
        }
        case VolumeKind::kExfat:
            bytes = Units(std::max<std::uint64_t>(childBytes_, 1));
            break;
        case VolumeKind::kFat: {
            bytes = Units(2 * kFatEntry + childBytes_);
            if (childBytes_ / kFatEntry + 2 > kFatDirectoryEntries) fatDirectoryLimit_ = true;
            break;
        }
    }
    extra_ = Add(extra_, bytes);
    childBytes_ = 0;
    childCount_ = 0;
    shortFormBytes_ = 0;
    dirItems_ = 0;
    if (!first_) return;
    first_ = false;
    // The source itself: a directory with an entry in the target's
    // directory, which may need one more unit (or index block) for it.
    const std::string_view name = LastName(path);
    const NodeCost itself = DirectoryItself();
    ++nodes_;
    extra_ = Add(extra_, itself.extra);
    metadata_ = Add(metadata_, itself.metadata + name.size());
    AddEntryInParent(name);
    if (kind_ == VolumeKind::kFat) rootEntriesNeeded_ = childBytes_ / kFatEntry;
    metadata_ = Add(metadata_, dirItems_);
    childBytes_ = 0;
    shortFormBytes_ = 0;
    dirItems_ = 0;
    if (kind_ == VolumeKind::kNtfs) {
        extra_ = Add(extra_, Units(kNtfsIndexBlock));
        const std::uint64_t record = facts_.recordBytes != 0 ? facts_.recordBytes : kNtfsRecord;
        const std::uint64_t step = std::max(Times(kNtfsMftStepRecords, record), u);
        extra_ = Add(extra_, Units(Add(Times(kNtfsFirstFreeRecord - kNtfsSystemRecords, record), step - record)));
    }
    else if (kind_ != VolumeKind::kBtrfs && kind_ != VolumeKind::kMemory) extra_ = Add(extra_, u);
}

TreeCost TargetModel::Cost() const {
    TreeCost cost;
    cost.fileTooLargeForFat = fatFileLimit_;
    cost.directoryTooLargeForFat = fatDirectoryLimit_;
    cost.rootEntriesNeeded = rootEntriesNeeded_;
    cost.rootDirectoryFull = facts_.fixedRootKnown && rootEntriesNeeded_ > facts_.fixedRootFreeRun;
    if (!countsEntries_) {
        cost.dataBytes = cost.eachLinkDataBytes = data_;
        cost.chargedBytes = cost.eachLinkChargedBytes = data_;
        return cost;
    }
    // Later names of linked files: counted in full where a name lies
    // outside the tree (the copy cannot keep that link), and in the count
    // for copies that keep no links.
    NodeCost partial, every;
    std::uint64_t partialNodes = 0, everyNodes = 0;
    for (const auto& [id, linked] : linked_) {
        const std::uint64_t more = linked.seen - 1;
        if (more == 0) continue;
        const bool outside = linked.seen < linked.links;
        for (NodeCost* target : {&every, outside ? &partial : nullptr}) {
            if (target == nullptr) continue;
            target->data = Add(target->data, Times(more, linked.cost.data));
            target->extra = Add(target->extra, Times(more, linked.cost.extra));
            target->metadata = Add(target->metadata, Times(more, linked.cost.metadata));
            target->lateRoom = Add(target->lateRoom, Times(more, linked.cost.lateRoom));
        }
        if (outside) partialNodes += more;
        everyNodes += more;
    }
    const auto finish = [this](std::uint64_t data, std::uint64_t extra, std::uint64_t metadata, std::uint64_t lateRoom,
                               std::uint64_t nodes,
                               std::uint64_t& dataOut, std::uint64_t& entryOut, std::uint64_t& chargedOut,
                               TreeCost::MetadataRoom& roomOut) {
        dataOut = data;
        entryOut = extra;
        if (kind_ == VolumeKind::kXfs) {
            const std::uint64_t inode = facts_.recordBytes != 0 ? facts_.recordBytes : kXfsInode;
            const std::uint64_t chunks = CeilDiv(nodes, kXfsInodesPerChunk);
            entryOut = Add(entryOut, Times(chunks, kXfsInodesPerChunk * inode));
            entryOut = Add(entryOut, Units(Times(Times(chunks, kXfsChunkRecords), kHalfFull)));
            std::uint64_t blocks = kXfsCreateReservation;
            if (symbolicLinks_) {
                const std::uint64_t held = unit_ >= 4096 ? kXfsHeldMapBlocks : kXfsHeldMapBlocksSmall;
                blocks = Add(blocks, Times(filesWithData_, held));
            }
            entryOut = Add(entryOut, Times(blocks, std::max<std::uint64_t>(unit_, 1)));
        } else if (kind_ == VolumeKind::kNtfs) {
            entryOut = Add(entryOut, Units(CeilDiv(nodes, kNtfsRecordsPerBitmapByte)));
        } else if (kind_ == VolumeKind::kBtrfs) {
            const std::uint64_t node = facts_.nodeBytes != 0 ? facts_.nodeBytes
                                       : facts_.mixedGroups ? std::max<std::uint64_t>(unit_, 1)
                                                            : kBtrfsNode;
            const std::uint64_t logical = BtrfsTreeBytes(metadata, hashedMetadata_, lateRoom, node);
            const std::uint64_t items = symbolicLinks_ ? kBtrfsSymlinkItems : kBtrfsCreateItems;
            const std::uint64_t reserved = Times(items * kBtrfsNodesPerItem, node);
            chargedOut = Add(Add(data, logical), Times(items * kBtrfsQgroupNodesPerItem, node));
            if (facts_.mixedGroups) {
                // Data and metadata share block groups of one profile: the
                // free bytes count both, what is not in groups yet among
                // them (new groups may be as small as a 64 KiB stripe).
                // Neither the global reserve nor the room that the last
                // entry's transaction reserves is taken from them.
                std::uint64_t more = Add(logical, reserved);
                if (facts_.metadataKnown) more = Add(more, facts_.globalReserve);
                entryOut = Add(entryOut, more);
            } else if (facts_.metadataKnown && facts_.metadataGroupBytes != 0) {
                // Metadata goes to its own block groups; what they cannot
                // take, with the last entry's reservation, comes as new
                // groups, each taking its size times the copies kept (DUP:
                // 2) out of the free bytes.
                const std::uint64_t needed = Add(logical, reserved);
                const std::uint64_t copies = std::max<std::uint32_t>(facts_.metadataCopies, 1);
                const std::uint64_t group = facts_.metadataGroupBytes;
                // What new groups can take where the unallocated space is
                // known: whole groups, and the allocator makes the last
                // one of what is left (each copy in whole 64 KiB stripes,
                // the copies side by side).
                const std::uint64_t whole = facts_.unallocatedBytes / Times(group, copies);
                const std::uint64_t left = facts_.unallocatedBytes - whole * group * copies;
                const std::uint64_t growth = Add(Times(whole, group), left / copies / kBtrfsStripe * kBtrfsStripe);
                if (facts_.unallocatedKnown) roomOut = TreeCost::MetadataRoom{needed, Add(facts_.metadataFree, growth)};
                if (needed > facts_.metadataFree) {
                    const std::uint64_t missing = needed - facts_.metadataFree;
                    std::uint64_t raw = Times(Times(CeilDiv(missing, group), group), copies);
                    // Not room for that many whole groups, but for the
                    // last one made of what is left: the groups take all
                    // that is not yet allocated, and the data has to fit
                    // its own groups' free bytes. (Where not even that
                    // covers it, the room above says the tree cannot go.)
                    if (facts_.unallocatedKnown && raw > facts_.unallocatedBytes && growth >= missing) {
                        raw = facts_.unallocatedBytes;
                    }
                    entryOut = Add(entryOut, raw);
                }
            } else {
                entryOut = Add(entryOut, Times(logical, std::max<std::uint32_t>(facts_.metadataCopies, 1)));
            }
        }
        if (kind_ != VolumeKind::kBtrfs) chargedOut = Add(dataOut, entryOut);
    };
    finish(Add(data_, partial.data), Add(extra_, partial.extra), Add(metadata_, partial.metadata),
           Add(lateRoom_, partial.lateRoom), nodes_ + partialNodes, cost.dataBytes, cost.entryBytes, cost.chargedBytes,
           cost.metadata);
    cost.entries = nodes_ + partialNodes;
    finish(Add(data_, every.data), Add(extra_, every.extra), Add(metadata_, every.metadata),
           Add(lateRoom_, every.lateRoom), nodes_ + everyNodes,
           cost.eachLinkDataBytes, cost.eachLinkEntryBytes, cost.eachLinkChargedBytes, cost.eachLinkMetadata);
    cost.eachLinkEntries = nodes_ + everyNodes;
    return cost;
}

}  // namespace quarrow
