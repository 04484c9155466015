// Each file system's model on its own: what a file, a directory's entries,
// a directory itself and the source's entry in the target take, and what
// the volume adds once per copy. Every figure is worked by hand from the
// file system's on-disk format in the row's comment.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fit/FileSystemModel.h"
#include "fit/ModelFor.h"

namespace quarrow::fit {
namespace {

using platform::VolumeFacts;
using platform::VolumeKind;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

VolumeFacts Volume(VolumeKind kind, std::uint64_t unit = 4096) {
    VolumeFacts facts;
    facts.kind = kind;
    facts.allocationUnit = unit;
    return facts;
}

platform::DirectoryEntry Entry(const char* name, std::uint64_t size, bool symbolicLink = false) {
    platform::DirectoryEntry entry;
    entry.name = name;
    entry.size = size;
    entry.details.symbolicLink = symbolicLink;
    return entry;
}

struct FileRow {
    const char* name;
    VolumeFacts facts;
    platform::DirectoryEntry entry;
    std::uint64_t data, extra, metadata;
};

TEST(FitModels, WhatAFileTakes) {
    const FileRow rows[] = {
        // 5,000 bytes in 4 KiB blocks: 2 blocks, all direct.
        {"ExtSmallFile", Volume(VolumeKind::kExt), Entry("a", 5000), 8192, 0, 0},
        // 13 blocks of 1 KiB: 12 direct, one indirect block for the 13th.
        {"ExtPastTheDirectBlocks", Volume(VolumeKind::kExt, 1024), Entry("a", 13 * 1024), 13 * 1024, 1024, 0},
        // 269 blocks: 12 direct, 256 through the single indirect block (1024
        // / 4 numbers), the last through the double indirect block and one
        // block below it: 3 map blocks.
        {"ExtIntoTheDoubleIndirect", Volume(VolumeKind::kExt, 1024), Entry("a", 269 * 1024), 269 * 1024, 3072, 0},
        // i_block holds 15 x 4 bytes: a target of 59 bytes fits, 60 does not.
        {"ExtFastSymlink", Volume(VolumeKind::kExt), Entry("l", 59, true), 0, 0, 0},
        {"ExtSlowSymlink", Volume(VolumeKind::kExt), Entry("l", 60, true), 4096, 0, 0},
        // The literal area of a 512-byte inode with its 176-byte core: 336.
        {"XfsSymlinkInTheInode", Volume(VolumeKind::kXfs), Entry("l", 336, true), 0, 0, 0},
        // 337 bytes and the 56-byte remote header: a block.
        {"XfsSymlinkInABlock", Volume(VolumeKind::kXfs), Entry("l", 337, true), 4096, 0, 0},
        // One extent record, in the inode.
        {"XfsFile", Volume(VolumeKind::kXfs), Entry("a", 5000), 8192, 0, 0},
        // Inode item 25 + 160, inode ref 25 + 10 + 2, inline extent 25 + 21
        // + 100: 368 bytes of items, no block.
        {"BtrfsInline", Volume(VolumeKind::kBtrfs), Entry("ab", 100), 0, 0, 368},
        // 222 of inode items; a file extent 25 + 53 and its extent item 25 +
        // 24 + 29; a checksum item 25 + 2 x 4: 411.
        {"BtrfsInExtents", Volume(VolumeKind::kBtrfs), Entry("ab", 5000), 8192, 0, 411},
        // max_inline is 2048 by default: 2049 bytes go to an extent of a
        // block; 222 + 156 + 25 + 4.
        {"BtrfsPastMaxInline", Volume(VolumeKind::kBtrfs), Entry("ab", 2049), 4096, 0, 407},
        // A symbolic link's target inline: 222 + 25 + 21 + 10.
        {"BtrfsSymlink", Volume(VolumeKind::kBtrfs), Entry("ab", 10, true), 0, 0, 278},
        // A 1 KiB record: header 56, $STANDARD_INFORMATION 24 + 72,
        // $FILE_NAME 24 + 66 + 2 x 5 (104 padded to 8), a DOS name 24 + 66 +
        // 24, $DATA header 24, end 8: 622 bytes left for resident data.
        {"NtfsResident", Volume(VolumeKind::kNtfs), Entry("a.txt", 622), 0, 1024, 0},
        {"NtfsNonResident", Volume(VolumeKind::kNtfs), Entry("a.txt", 623), 4096, 1024, 0},
        // A reparse point: 20 + 4 x 151 = 624 bytes, more than 622.
        {"NtfsSymlinkOutOfTheRecord", Volume(VolumeKind::kNtfs), Entry("a.txt", 151, true), 4096, 1024, 0},
        {"NtfsSymlinkInTheRecord", Volume(VolumeKind::kNtfs), Entry("a.txt", 150, true), 0, 1024, 0},
        {"Exfat", Volume(VolumeKind::kExfat), Entry("a", 5000), 8192, 0, 0},
        {"Fat", Volume(VolumeKind::kFat, 32768), Entry("a", 40000), 65536, 0, 0},
        // A record of 1 KiB besides the data.
        {"General", Volume(VolumeKind::kOther), Entry("a", 1), 4096, 1024, 0},
        {"Memory", Volume(VolumeKind::kMemory), Entry("a", 1), 4096, 0, 0},
        // No unit known: the size itself, whatever the kind.
        {"SizesAsTheyAre", Volume(VolumeKind::kExt, 0), Entry("a", 1234), 1234, 0, 0},
    };
    for (const FileRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Footprint file = ModelFor(row.facts)->File(row.entry);
        EXPECT_EQ(file.data, row.data);
        EXPECT_EQ(file.extra, row.extra);
        EXPECT_EQ(file.metadata, row.metadata);
    }
}

struct DirectoryRow {
    const char* name;
    VolumeFacts facts;
    int entries;               // names in the directory "d"
    std::size_t nameLength;    // bytes (and UTF-16 units) of each
    std::uint64_t extra, metadata, hashedMetadata;
};

TEST(FitModels, WhatADirectorysEntriesTake) {
    const DirectoryRow rows[] = {
        // 10 x (8 + 5, padded to 16) and "." and ".." (24) in a block.
        {"ExtOneBlock", Volume(VolumeKind::kExt), 10, 5, 4096, 0, 0},
        // 300 x 16 = 4,800 bytes: more than a block less its 12-byte tail,
        // so a hash tree: leaves half full, 9,600 / 4,084: 3, and the root.
        {"ExtHashTree", Volume(VolumeKind::kExt), 300, 8, 4 * 4096, 0, 0},
        // Short form: 10 + 10 x (1 + 2 + 1 + 8 + 2) = 150 of the inode's 336.
        {"XfsShortForm", Volume(VolumeKind::kXfs), 10, 2, 0, 0, 0},
        // 10 + 30 x 20 = 610: a block. "." and ".." 32, 30 entries of 12 + 8
        // (24), leaf entries (30 + 2) x 8, tail 8: 1,016 of 4,032.
        {"XfsOneBlock", Volume(VolumeKind::kXfs), 30, 8, 4096, 0, 0},
        // A single dir item (25 + 30 + 1) arrives in key order; two arrive
        // in hash order.
        {"BtrfsOneEntry", Volume(VolumeKind::kBtrfs), 1, 1, 0, 56, 0},
        {"BtrfsTwoEntries", Volume(VolumeKind::kBtrfs), 2, 1, 0, 0, 112},
        // Index entries 16 + 66 + 2 x 5 = 92, padded to 96: 3 take 288. The
        // record keeps 1024 - 56 - 96 - 96 ("d": 24 + 66 + 2, padded) - 114
        // (DOS name) - 80 (index root) - 8 = 574 for them.
        {"NtfsIndexRoot", Volume(VolumeKind::kNtfs), 3, 5, 0, 0, 0},
        // 10 x 96 = 960: an index block (960 half full of 4,032) and two
        // clusters for the attributes moved out of the record.
        {"NtfsIndexBlock", Volume(VolumeKind::kNtfs), 10, 5, 4096 + 2 * 4096, 0, 0},
        // No dots: an empty directory still takes its cluster.
        {"ExfatEmpty", Volume(VolumeKind::kExfat), 0, 0, 4096, 0, 0},
        // File, Stream Extension and 2 File Name entries (20 units over 15
        // each): 128 bytes x 50 = 6,400: 2 clusters.
        {"ExfatTwoClusters", Volume(VolumeKind::kExfat), 50, 20, 8192, 0, 0},
        // A short entry and 2 long-name entries (14 units over 13 each): 96
        // x 100 = 9,600, and "." and ".." 64: 3 clusters.
        {"FatThreeClusters", Volume(VolumeKind::kFat), 100, 14, 3 * 4096, 0, 0},
        // Names as FAT's, without the dots; at least a unit.
        {"GeneralEmpty", Volume(VolumeKind::kOther), 0, 0, 4096, 0, 0},
        {"GeneralThreeUnits", Volume(VolumeKind::kOther), 100, 14, 3 * 4096, 0, 0},
        {"Memory", Volume(VolumeKind::kMemory), 5, 5, 4096, 0, 0},
    };
    for (const DirectoryRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FileSystemModel> model = ModelFor(row.facts);
        const std::string name(row.nameLength, 'n');
        for (int i = 0; i < row.entries; ++i) model->EntryInParent(name);
        const Footprint directory = model->DirectoryDone("d");
        EXPECT_EQ(directory.extra, row.extra);
        EXPECT_EQ(directory.metadata, row.metadata);
        EXPECT_EQ(directory.hashedMetadata, row.hashedMetadata);
        // The next directory starts empty.
        EXPECT_EQ(model->DirectoryDone("e").extra, model->DirectoryDone("f").extra);
    }
}

struct KindRow {
    VolumeKind kind;
    const char* name;
    bool keepsLinks;
    Footprint itself;     // the directory "sub" itself
    Footprint inTarget;   // the source "src"'s entry in the target
    Footprint laterName;  // the later name "y" of a linked file
};

Footprint Extra(std::uint64_t bytes) {
    Footprint footprint;
    footprint.extra = bytes;
    return footprint;
}

Footprint Metadata(std::uint64_t bytes) {
    Footprint footprint;
    footprint.metadata = bytes;
    return footprint;
}

TEST(FitModels, DirectoriesLinksAndTheEntryInTheTarget) {
    const KindRow rows[] = {
        // A unit more for the target directory's entry.
        {VolumeKind::kExt, "ext2/3/4", true, {}, Extra(4096), {}},
        {VolumeKind::kXfs, "XFS", true, {}, Extra(4096), {}},
        // Inode item 25 + 160 and ref 25 + 10 + 3; the target's dir item
        // and dir index 2 x (25 + 30 + 3); a later name's ref 25 + 10 + 1.
        {VolumeKind::kBtrfs, "Btrfs", true, Metadata(223), Metadata(116), Metadata(36)},
        // A record; an index block, and $MFT grown from record 27 up to
        // 64 (37 records) and a step of 16 records less one: 53,248.
        {VolumeKind::kNtfs, "NTFS", true, Extra(1024), Extra(4096 + 53248), {}},
        {VolumeKind::kExfat, "exFAT", false, {}, Extra(4096), {}},
        {VolumeKind::kFat, "FAT", false, {}, Extra(4096), {}},
        {VolumeKind::kOther, "a file system of another kind", true, Extra(1024), Extra(4096), {}},
        {VolumeKind::kMemory, "a memory file system", true, {}, {}, {}},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FileSystemModel> model = ModelFor(Volume(row.kind));
        EXPECT_STREQ(model->Name(), row.name);
        EXPECT_EQ(model->KeepsLinks(), row.keepsLinks);
        for (const auto& [got, want] : {std::pair{model->Directory("sub"), row.itself},
                                        std::pair{model->EntryInTarget("src"), row.inTarget},
                                        std::pair{model->LaterName("y"), row.laterName}}) {
            EXPECT_EQ(got.extra, want.extra);
            EXPECT_EQ(got.metadata, want.metadata);
        }
    }
}

TEST(FitModels, OnlyFatRefusesLargeFilesAndDirectories) {
    const std::unique_ptr<FileSystemModel> fat = ModelFor(Volume(VolumeKind::kFat));
    EXPECT_EQ(fat->FileRefusal(4 * kGiB - 1), "");  // a size in 32 bits
    EXPECT_EQ(fat->FileRefusal(4 * kGiB), "a file of 4 GiB or more cannot go to a FAT drive");
    EXPECT_EQ(ModelFor(Volume(VolumeKind::kExfat))->FileRefusal(4 * kGiB), "");
    EXPECT_EQ(ModelFor(Volume(VolumeKind::kFat, 0))->FileRefusal(4 * kGiB), "");  // sizes as they are
}

// rsync writes each file under ".NAME.XXXXXX" before renaming it. 31 names
// of 7 characters on 2 KiB clusters (64 entries): "." and ".." and 31 x (a
// short entry and a long-name entry) fill 2 + 62 = 64 entries, one cluster.
// The temporary ".nnnnnnn.XXXXXX" (15 characters: a short entry and 2
// long-name entries) needs 3 more: 67, two clusters, kept after the rename.
// 30 names of 4 characters: 2 + 60, and the temporary of 12 characters (a
// short entry and one long-name entry) 2 more: 64, still one cluster.
TEST(FitModels, FatDirectoriesGrowByTheTemporaryNameOfACopyThatRenames) {
    struct Row {
        const char* name;
        int entries;
        std::size_t nameLength;
        std::uint64_t renamingExtra;
    };
    const Row rows[] = {
        {"FullClusterGrows", 31, 7, 2048},
        {"RoomForTheTemporaryName", 30, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<FileSystemModel> fat = ModelFor(Volume(VolumeKind::kFat, 2048));
        for (int i = 0; i < row.entries; ++i) fat->EntryInParent(std::string(row.nameLength, 'n'));
        EXPECT_EQ(fat->DirectoryDone("d").extra, 2048u);
        TreeTotals totals;
        const CopyFigures kept = fat->OncePerCopy(totals);
        totals.renamesIntoPlace = true;
        const CopyFigures renamed = fat->OncePerCopy(totals);
        EXPECT_EQ(renamed.entryBytes - kept.entryBytes, row.renamingExtra);
        EXPECT_EQ(renamed.chargedBytes - kept.chargedBytes, row.renamingExtra);
    }
}

struct CopyRow {
    const char* name;
    VolumeFacts facts;
    TreeTotals totals;
    std::uint64_t entryBytes, chargedBytes;
    MetadataRoom room;
};

TreeTotals Totals(std::uint64_t nodes, std::uint64_t metadata = 0, bool links = false, std::uint64_t heldMap = 0,
                  bool renames = false) {
    TreeTotals totals;
    totals.taken.data = 12288;
    totals.taken.extra = 8192;
    totals.taken.metadata = metadata;
    totals.nodes = nodes;
    totals.symbolicLinks = links;
    totals.taken.heldMap = heldMap;
    totals.renamesIntoPlace = renames;
    return totals;
}

VolumeFacts Btrfs(bool mixed, std::uint64_t metadataFree) {
    VolumeFacts facts = Volume(VolumeKind::kBtrfs);
    facts.metadataKnown = true;
    facts.mixedGroups = mixed;
    facts.metadataFree = metadataFree;
    facts.metadataGroupBytes = 32 * kMiB;
    facts.globalReserve = 4096;
    return facts;
}

VolumeFacts BtrfsUnallocated(std::uint64_t unallocated) {
    VolumeFacts facts = Btrfs(false, 1000);
    facts.unallocatedKnown = true;
    facts.unallocatedBytes = unallocated;
    return facts;
}

TEST(FitModels, WhatTheVolumeAddsOncePerCopy) {
    // Each with 12,288 bytes of data and 8,192 beside it.
    const CopyRow rows[] = {
        {"Ext", Volume(VolumeKind::kExt), Totals(6), 8192, 20480, {}},
        // 6 inodes: a chunk of 64 x 512; its records in the inode and
        // free-inode B+trees (2 x 16, half full) a block; 64 blocks for the
        // last entry's transaction.
        {"Xfs", Volume(VolumeKind::kXfs), Totals(6), 8192 + 32768 + 4096 + 64 * 4096, 12288 + 307200, {}},
        // Beside symbolic links 3 files with data hold 5 blocks each (7 with
        // 1 KiB blocks) for their block maps; under renames too; otherwise
        // making a file waits for them.
        {"XfsHeldMapBlocks", Volume(VolumeKind::kXfs), Totals(6, 0, true, 15), 307200 + 15 * 4096,
         12288 + 368640, {}},
        {"XfsHeldMapBlocksSmall", Volume(VolumeKind::kXfs, 1024), Totals(6, 0, true, 21),
         8192 + 32768 + 1024 + (64 + 21) * 1024, 12288 + 129024, {}},
        {"XfsHeldMapBlocksUnderRenames", Volume(VolumeKind::kXfs), Totals(6, 0, false, 15, true), 307200 + 15 * 4096,
         12288 + 368640, {}},
        {"XfsHeldMapBlocksWaitedFor", Volume(VolumeKind::kXfs), Totals(6, 0, false, 15), 307200, 12288 + 307200, {}},
        // $MFT's bitmap grows by 2 bytes for 9 records: a cluster.
        {"Ntfs", Volume(VolumeKind::kNtfs), Totals(9), 8192 + 4096, 12288 + 12288, {}},
        // No items: no tree blocks. The last entry reserves 5 items x 8
        // levels x 2 (copy on write) x 3 (delayed trees) = 240 blocks, and
        // the global reserve stays free; a qgroup holds a block per item.
        {"BtrfsMixed", Btrfs(true, 0), Totals(1), 8192 + 240 * 4096 + 4096, 12288 + 5 * 4096, {}},
        // The last rename reserves 11 items: 528 blocks, and a qgroup holds 11.
        {"BtrfsMixedRenames", Btrfs(true, 0), Totals(1, 0, false, 0, true), 8192 + 528 * 4096 + 4096,
         12288 + 11 * 4096, {}},
        // 2,000 bytes of items: one 16 KiB leaf, a leaf of the extent tree
        // for the two blocks, twice (DUP) where the groups are unknown.
        {"BtrfsGroupsUnknown", Volume(VolumeKind::kBtrfs), Totals(1, 2000), 8192 + 2 * 2 * 16384,
         12288 + 2 * 16384 + 5 * 16384, {}},
        // The two blocks and 240 reserved (3,964,928) fit 8 MiB free in the
        // metadata groups.
        {"BtrfsRoomInGroups", Btrfs(false, 8 * kMiB), Totals(1, 2000), 8192, 12288 + 2 * 16384 + 5 * 16384, {}},
        // 1,000 bytes free: a new group of 32 MiB, twice. Of 2 x 3,963,928
        // unallocated bytes, a last group takes 60 whole 64 KiB stripes a
        // copy (3,932,160): 3,933,160 of room, short of 3,964,928.
        {"BtrfsGroupsCannotGrow", BtrfsUnallocated(2 * 3963928), Totals(1, 2000), 8192 + 64 * kMiB,
         12288 + 2 * 16384 + 5 * 16384, MetadataRoom{3964928, 3933160}},
    };
    for (const CopyRow& row : rows) {
        SCOPED_TRACE(row.name);
        const CopyFigures copy = ModelFor(row.facts)->OncePerCopy(row.totals);
        EXPECT_EQ(copy.dataBytes, 12288u);
        EXPECT_EQ(copy.entryBytes, row.entryBytes);
        EXPECT_EQ(copy.chargedBytes, row.chargedBytes);
        EXPECT_EQ(copy.metadata.needed, row.room.needed);
        EXPECT_EQ(copy.metadata.room, row.room.room);
    }
}

}  // namespace
}  // namespace quarrow::fit
