// The tree's tally fed entry by entry, for what the in-memory volumes
// cannot show: hard links, holes, symbolic links, large directories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "fit/Allocation.h"
#include "fit/TreeTally.h"

namespace quarrow {
namespace {

using platform::VolumeFacts;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A volume of the kind with 4 KiB units.
VolumeFacts Volume(platform::VolumeKind kind) {
    VolumeFacts facts;
    facts.allocationUnit = 4096;
    facts.kind = kind;
    return facts;
}

platform::DirectoryEntry File(const char* name, std::uint64_t size) {
    platform::DirectoryEntry entry;
    entry.name = name;
    entry.size = size;
    return entry;
}

platform::DirectoryEntry Linked(const char* name, std::uint64_t size, std::uint32_t links) {
    platform::DirectoryEntry entry = File(name, size);
    entry.details.links = links;
    entry.details.device = 1;
    entry.details.node = 7;
    return entry;
}

fit::TreeCost OneDirectory(platform::VolumeKind kind, std::initializer_list<platform::DirectoryEntry> entries) {
    fit::TreeTally model(Volume(kind));
    for (const platform::DirectoryEntry& entry : entries) model.Entry(entry);
    model.DirectoryDone("/src");
    return model.Cost();
}

TEST(TreeTally, HardLinksInsideTheTreeTakeTheirDataOnce) {
    // 10,000 bytes in 3 blocks, one directory block and one for its entry
    // in the target.
    const fit::TreeCost both = OneDirectory(platform::VolumeKind::kExt, {Linked("x", 10000, 2), Linked("y", 10000, 2)});
    EXPECT_EQ(both.copy.dataBytes + both.copy.entryBytes, 12288u + 8192u);
    EXPECT_EQ(both.entries, 2u);
    EXPECT_EQ(both.eachLinkCopy.dataBytes + both.eachLinkCopy.entryBytes, 2 * 12288u + 8192u);
    EXPECT_EQ(both.eachLinkEntries, 3u);
    // A third name lies outside the tree: each name counts in full.
    const fit::TreeCost partly = OneDirectory(platform::VolumeKind::kExt, {Linked("x", 10000, 3), Linked("y", 10000, 3)});
    EXPECT_EQ(partly.copy.dataBytes + partly.copy.entryBytes, 2 * 12288u + 8192u);
    EXPECT_EQ(partly.entries, 3u);
    // FAT keeps no links: two files.
    const fit::TreeCost fat = OneDirectory(platform::VolumeKind::kFat, {Linked("x", 10000, 2), Linked("y", 10000, 2)});
    EXPECT_EQ(fat.copy.dataBytes, 2 * 12288u);
}

fit::TreeCost OneDirectoryCopiedBy(fit::CopyWay copy, platform::VolumeKind kind,
                                   std::initializer_list<platform::DirectoryEntry> entries) {
    fit::TreeTally model(Volume(kind), copy);
    for (const platform::DirectoryEntry& entry : entries) model.Entry(entry);
    model.DirectoryDone("/src");
    return model.Cost();
}

TEST(TreeTally, CopiesThatWriteHolesOutCountThemInFull) {
    platform::DirectoryEntry sparse = File("s", kGiB);
    sparse.details.sparse = true;
    sparse.details.dataBytes = 8192;
    sparse.details.dataRegions = 1;
    sparse.details.dataAlignment = 8192;
    const fit::CopyWay tar{true, false, false};
    const fit::CopyWay rsync{false, false, true};
    EXPECT_EQ(OneDirectoryCopiedBy(tar, platform::VolumeKind::kExt, {sparse}).copy.dataBytes, kGiB);
    EXPECT_EQ(OneDirectoryCopiedBy(rsync, platform::VolumeKind::kBtrfs, {sparse}).copy.dataBytes, kGiB);
    EXPECT_EQ(OneDirectoryCopiedBy(fit::CopyWay{false, true, false}, platform::VolumeKind::kExt, {sparse})
                  .copy.dataBytes,
              8192u);
}

TEST(TreeTally, RenamedFilesOnXfsHoldTheWorstBlockMapOfTheirData) {
    // A file renamed into place may find every file's worst-case block map
    // held: 251 records to a 4 KiB block, ceil(n / 251^level) blocks a
    // level until one covers the extent, then one a level up to 5. One
    // block: 5; 2,048 blocks: 9 + 1 + 3 = 13; 2^21 + 1 blocks, two
    // extents: 8,356 + 34 + 1 + 2 = 8,393 for the first, 5 for the second.
    const fit::CopyWay rsync{false, false, true};
    const std::uint64_t beside = 32768u + 4096u + 4096u;  // inodes, their records, the target's entry
    const std::uint64_t reserve = 64;
    const auto entryBytes = [](fit::CopyWay copy, std::initializer_list<platform::DirectoryEntry> files) {
        return OneDirectoryCopiedBy(copy, platform::VolumeKind::kXfs, files).copy.entryBytes;
    };
    EXPECT_EQ(entryBytes(rsync, {File("f", 3000), File("g", 8 * kMiB)}), beside + (5 + 13 + reserve) * 4096u);
    EXPECT_EQ(entryBytes(fit::CopyWay{}, {File("f", 3000), File("g", 8 * kMiB)}), beside + reserve * 4096u);
    EXPECT_EQ(entryBytes(rsync, {File("h", ((std::uint64_t{1} << 21) + 1) * 4096u)}),
              beside + (8393 + 5 + reserve) * 4096u);
    // Elsewhere a rename holds nothing back.
    EXPECT_EQ(OneDirectoryCopiedBy(rsync, platform::VolumeKind::kExt, {File("f", 3000)}).copy.entryBytes,
              OneDirectory(platform::VolumeKind::kExt, {File("f", 3000)}).copy.entryBytes);
}

TEST(TreeTally, HolesAreKeptWhereTheFileSystemKeepsThem) {
    platform::DirectoryEntry sparse = File("s", kGiB);
    sparse.details.sparse = true;
    sparse.details.dataBytes = 8192;
    sparse.details.dataRegions = 1;
    // Two blocks of data and at most two more at the stretch's ends.
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {sparse}).copy.dataBytes, 16384u);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kXfs, {sparse}).copy.dataBytes, 16384u);
    // Ends on whole 4 KiB units: two blocks.
    sparse.details.dataAlignment = 8192;
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {sparse}).copy.dataBytes, 8192u);
    sparse.details.dataAlignment = 2048;
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {sparse}).copy.dataBytes, 16384u);
    // FAT and exFAT have no holes: the copy writes them out.
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kFat, {sparse}).copy.dataBytes, kGiB);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExfat, {sparse}).copy.dataBytes, kGiB);
}

TEST(TreeTally, ShortSymbolicLinksTakeNoBlockOnExtAndXfs) {
    platform::DirectoryEntry shortLink = File("l", 59);
    shortLink.details.symbolicLink = true;
    platform::DirectoryEntry longLink = File("m", 60);
    longLink.details.symbolicLink = true;
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {shortLink}).copy.dataBytes, 0u);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {longLink}).copy.dataBytes, 4096u);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kXfs, {longLink}).copy.dataBytes, 0u);  // 336 bytes fit the inode
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kFat, {shortLink}).copy.dataBytes, 4096u);
    // XFS: beside a symbolic link, each file with data may hold 5 more
    // blocks for its block map until it is written: 2 inodes (one chunk of
    // 64 x 512 and a block for its records), the directory in its inode, a
    // block for the entry in the target, 5 blocks held and 64 for the
    // link's own reservation.
    const fit::TreeCost xfs = OneDirectory(platform::VolumeKind::kXfs, {File("f", 3000), longLink});
    EXPECT_EQ(xfs.copy.dataBytes, 4096u);
    EXPECT_EQ(xfs.copy.entryBytes, 32768u + 4096u + 4096u + (5 + 64) * 4096u);
    // Btrfs, mixed groups: the link's 60 bytes inline (106), f's extent
    // (156) and checksum (29); 1184 bytes of items in key order and the two
    // dir items of /src (112) fill a leaf, the extent tree another. Making
    // a symbolic link reserves for 6 items, 48 blocks each.
    VolumeFacts mixed = Volume(platform::VolumeKind::kBtrfs);
    mixed.metadataKnown = true;
    mixed.mixedGroups = true;
    fit::TreeTally btrfs(mixed);
    btrfs.Entry(File("f", 3000));
    btrfs.Entry(longLink);
    btrfs.DirectoryDone("/src");
    EXPECT_EQ(btrfs.Cost().copy.dataBytes, 4096u);
    EXPECT_EQ(btrfs.Cost().copy.entryBytes, 2 * 4096u + 6 * 48 * 4096u);
}

TEST(TreeTally, LargeDirectoriesGrowByTheirFormatsBlocks) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "file%04d", i);
        names.emplace_back(name);
    }
    const auto run = [&](platform::VolumeKind kind) {
        fit::TreeTally model(Volume(kind));
        for (const std::string& name : names) model.Entry(File(name.c_str(), 0));
        model.DirectoryDone("/src");
        return model.Cost();
    };
    // ext4: 1000 entries of 16 bytes in an htree: leaves counted half full,
    // ceil(32000 / 4084) = 8, and the root block; one block for the entry
    // in the target.
    EXPECT_EQ(run(platform::VolumeKind::kExt).copy.entryBytes, 9 * 4096u + 4096u);
    // XFS: data entries round8(12 + 8) = 24, 24,032 bytes with "." and
    // "..": 6 blocks of 4032; leaves 1002 x 8 counted half full: 4 blocks;
    // a free index and a node block. 1001 inodes: 16 chunks of 32 KiB and
    // their records in one block; one block for the entry in the target;
    // 64 for the last entry's reservation.
    EXPECT_EQ(run(platform::VolumeKind::kXfs).copy.entryBytes, 12 * 4096u + 16 * 32768u + 4096u + 4096u + 64 * 4096u);
    // NTFS: index entries round8(82 + 16) = 104: 104,000 bytes half full in
    // 4 KiB blocks of 4032: 52 leaves; above them entries of 112 bytes,
    // half full: 3 blocks, then 1, and two clusters for the attributes
    // moved out of the directory's record. 1001 records; an index block
    // for the entry in the target; $MFT's growth beyond the records, 52
    // KiB (13 clusters), and its bitmap, 126 bytes (a cluster).
    EXPECT_EQ(run(platform::VolumeKind::kNtfs).copy.entryBytes,
              (56 + 2) * 4096u + 1001 * 1024u + 4096u + 13 * 4096u + 4096u);
    // FAT: 2 entries each, 64,064 bytes with "." and "..": 16 clusters.
    EXPECT_EQ(run(platform::VolumeKind::kFat).copy.entryBytes, 16 * 4096u + 4096u);
    // Btrfs with mixed block groups, 4 KiB tree blocks (a 101-byte header:
    // 3,995 bytes for items). Per file "fileNNNN": inode item 25 + 160,
    // inode ref 25 + 10 + 8, dir index 25 + 30 + 8 (291 bytes), which a
    // copy makes in key order, and a dir item 25 + 30 + 8 (63), which lands
    // in the order of the name's hash. The source "src": inode item and
    // ref 223, its dir index and dir item in the target 2 x 58. In order:
    // 291,000 + 223 + 116 = 291,339 bytes, at the nine-tenths fill that
    // leaves filled in key order reach: 323,710; in hash order 63,000 at
    // four-fifths: 78,750. 402,460 / 3,995: 101 leaves; 101 key pointers of
    // 33 bytes (3,333, nine-tenths full: 3,704) a node. The extent tree
    // records the 102 blocks in items of 25 + 24 + 9 = 58 bytes (5,916,
    // 6,574 nine-tenths full): 2 leaves and a node. 105 blocks, the 240
    // blocks the last entry's transaction reserves (5 items x 8 levels x 2
    // x 3) and the global reserve.
    VolumeFacts mixed = Volume(platform::VolumeKind::kBtrfs);
    mixed.metadataKnown = true;
    mixed.mixedGroups = true;
    mixed.globalReserve = 1441792;
    fit::TreeTally model(mixed);
    for (const std::string& name : names) model.Entry(File(name.c_str(), 0));
    model.DirectoryDone("/src");
    EXPECT_EQ(model.Cost().copy.entryBytes, (105 + 240) * 4096u + 1441792u);
}

TEST(TreeTally, LateExtentsSplitSmallBtrfsLeaves) {
    // 1000 files of 100 bytes, kept inline. Per file in key order: inode
    // item 185 and ref 43 (228), an inline extent 25 + 21 + 100 (146) and
    // a dir index 63; a dir item 63 in hash order. With the source's 223
    // and 116: 437,339 bytes in key order, nine-tenths full 485,933; the
    // dir items 63,000 at four-fifths, 78,750. Where leaves are 4 KiB, a
    // file's extent arrives after its leaf filled and splits it: the file
    // takes its inode item and ref's room twice (456) instead of its
    // items' 374 nine-tenths full (416), 40 bytes more, 40,000 in all.
    // 604,683 / 3,995: 152 leaves; 152 pointers of 33 (5,016, 5,574
    // nine-tenths full) 2 nodes, and a root: 155 blocks; their extent
    // items 155 x 58 (8,990, 9,989 nine-tenths full) 3 leaves and a node:
    // 159 blocks.
    const auto run = [](std::uint64_t node) {
        VolumeFacts facts = Volume(platform::VolumeKind::kBtrfs);
        facts.metadataKnown = true;
        facts.mixedGroups = true;
        facts.nodeBytes = node;
        fit::TreeTally model(facts);
        for (int i = 0; i < 1000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "file%04d", i);
            model.Entry(File(name, 100));
        }
        model.DirectoryDone("/src");
        return model.Cost();
    };
    EXPECT_EQ(run(4096).copy.entryBytes, (159 + 240) * 4096u);
    // The same items on 16 KiB leaves (16,283 bytes for items), filled in
    // order, no split: 485,933 + 78,750 = 564,683 bytes, 35 leaves and a
    // node; the extent tree's 36 x 58 bytes a leaf: 37 blocks.
    EXPECT_EQ(run(16384).copy.entryBytes, (37 + 240) * 16384u);
}

TEST(TreeTally, FatDirectoriesHoldAtMost65536Entries) {
    // Names of 14 units take a short entry and two long-name entries.
    const auto run = [](int files) {
        fit::TreeTally model(Volume(platform::VolumeKind::kFat));
        for (int i = 0; i < files; ++i) model.Entry(File("abcdefghijklmn", 0));
        model.DirectoryDone("/src");
        return !model.Cost().directoryRefusal.empty();
    };
    EXPECT_FALSE(run(21844));  // 65,532 entries and the two dots
    EXPECT_TRUE(run(21845));   // 65,535 and the two dots: 65,537
}

TEST(TreeTally, FatFixedRootHoldsTheTreesDirectory) {
    // The source's own name in the target's fixed root: a short entry and
    // a long-name entry per 13 units, or, where the mount keeps names in a
    // single-byte character set, per 13 bytes (14 times a-umlaut: 28 bytes,
    // three long-name entries, against two for its 14 UTF-16 units).
    const auto refused = [](const std::string& source, bool byByte, std::uint64_t freeRun) {
        VolumeFacts facts = Volume(platform::VolumeKind::kFat);
        facts.fatNamesByByte = byByte;
        facts.fixedRootKnown = true;
        facts.fixedRootFreeRun = freeRun;
        fit::TreeTally model(facts);
        model.Entry(File("a", 0));
        model.DirectoryDone("/src/" + source);
        model.DirectoryDone("/src/" + source + "/sub");  // a later directory does not change it
        return !model.Cost().directoryRefusal.empty();
    };
    std::string umlauts;
    for (int i = 0; i < 14; ++i) umlauts += "\xC3\xA4";
    EXPECT_FALSE(refused("tree", false, 2));
    EXPECT_TRUE(refused("tree", false, 1));
    EXPECT_FALSE(refused(umlauts, false, 3));
    EXPECT_TRUE(refused(umlauts, true, 3));
    EXPECT_FALSE(refused(umlauts, true, 4));
}

TEST(TreeTally, NamesCountInUtf16Units) {
    EXPECT_EQ(fit::Utf16Units("abc"), 3u);
    EXPECT_EQ(fit::Utf16Units("\xC3\xA9t\xC3\xA9"), 3u);          // été
    EXPECT_EQ(fit::Utf16Units("\xF0\x9F\x98\x80" "a"), 3u);       // a surrogate pair and a
}

TEST(RoundUpToUnit, RoundsUpAndHoldsAtTheTop) {
    constexpr std::uint64_t kTop = ~std::uint64_t{0};
    EXPECT_EQ(RoundUpToUnit(0, 4096), 0u);
    EXPECT_EQ(RoundUpToUnit(1, 4096), 4096u);
    EXPECT_EQ(RoundUpToUnit(4096, 4096), 4096u);
    EXPECT_EQ(RoundUpToUnit(4097, 4096), 8192u);
    EXPECT_EQ(RoundUpToUnit(4097, 0), 4097u);
    EXPECT_EQ(RoundUpToUnit(kTop - 5, 4096), kTop);
}

}  // namespace
}  // namespace quarrow
