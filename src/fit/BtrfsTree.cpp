// Btrfs tree blocks, from the Btrfs on-disk format (tree block header, key
// pointers, the extent tree's metadata items) and the fill of its leaves
// as the fit laboratory (tests/e2e/fit_lab.py) measured it.
#include "fit/BtrfsTree.h"

#include "Saturating.h"
#include "fit/Allocation.h"

namespace quarrow::fit {

namespace {

// Each tree block starts with a 101-byte header (checksum 32, fsid 16,
// bytenr 8, flags 8, chunk tree uuid 16, generation 8, owner 8, item count
// 4, level 1); a node above the leaves holds a 33-byte key pointer (key 17,
// block 8, generation 8) per block below; and the extent tree records every
// tree block in a skinny metadata item (item header, extent item 24,
// inline back reference 9).
constexpr std::uint64_t kHeader = 32 + 16 + 8 + 8 + 16 + 8 + 8 + 4 + 1;
constexpr std::uint64_t kKeyPointer = 17 + 8 + 8;
constexpr std::uint64_t kTreeBlockItem = kBtrfsItemHeader + 24 + 9;
// How full leaves get. A full leaf first pushes items into its neighbours
// and splits only when they are full too, so items that arrive with their
// keys in order (a copy makes inodes one after the other: inode item,
// inode ref, extents, dir index, and the extent tree's items by address)
// leave leaves nearly full, counted 9/10; the dir items of a directory
// with many entries arrive in the order of their names' hashes, at random
// places, which with pushes to neighbours before a split leaves leaves
// about 2 ln(3/2) = 0.81 full (as B*-trees), counted 4/5. Both held
// against the laboratory's shapes on "btrfs" and "btrfs-mixed".
constexpr std::uint64_t kOrderedFillNum = 10, kOrderedFillDen = 9;
constexpr std::uint64_t kHashedFillNum = 5, kHashedFillDen = 4;
// A file's extent item (inline or not) goes into the tree when its data is
// written back, some time after its inode item and inode ref: on leaves
// smaller than the default 16 KiB, which hold the inode items of a dozen
// files, the files made since have filled the leaf by then, and the extent
// items split it in two, each half then taking its own files' extents. A
// file then takes the room of its inode item and ref twice, or its items'
// room where that is more. (A copy fills 16 KiB leaves in order, as
// measured: they come with reservations four times as large for each file
// being written, which make the data go out before a leaf's worth of files
// is made.) The laboratory's "btrfs small leaves split by late extents".
constexpr std::uint64_t kSplitLeavesBelow = kBtrfsDefaultNode;
constexpr std::uint64_t kInodeItemsTaken = 2;

std::uint64_t InKeyOrder(std::uint64_t bytes) {
    return CeilDiv(SaturatingProduct(bytes, kOrderedFillNum), kOrderedFillDen);
}

// The nodes above `below` blocks, level by level.
std::uint64_t BlocksAbove(std::uint64_t below, std::uint64_t room) {
    std::uint64_t blocks = 0;
    while (below > 1) {
        below = CeilDiv(InKeyOrder(SaturatingProduct(below, kKeyPointer)), room);
        blocks = SaturatingSum(blocks, below);
    }
    return blocks;
}

}  // namespace

std::uint64_t BtrfsTreeBytes(std::uint64_t ordered, std::uint64_t hashed, std::uint64_t lateRoom, std::uint64_t node) {
    if (ordered == 0 && hashed == 0) return 0;
    if (node >= kSplitLeavesBelow) lateRoom = 0;
    const std::uint64_t room = node > 2 * kHeader ? node - kHeader : node;
    const std::uint64_t inHashOrder = CeilDiv(SaturatingProduct(hashed, kHashedFillNum), kHashedFillDen);
    const std::uint64_t leafBytes = SaturatingSum(SaturatingSum(InKeyOrder(ordered), inHashOrder), lateRoom);
    const std::uint64_t leaves = CeilDiv(leafBytes, room);
    std::uint64_t blocks = SaturatingSum(leaves, BlocksAbove(leaves, room));
    const std::uint64_t extentLeaves = CeilDiv(InKeyOrder(SaturatingProduct(blocks, kTreeBlockItem)), room);
    blocks = SaturatingSum(blocks, SaturatingSum(extentLeaves, BlocksAbove(extentLeaves, room)));
    return SaturatingProduct(blocks, node);
}

std::uint64_t BtrfsLateRoom(std::uint64_t inodeItems, std::uint64_t extentItems) {
    const std::uint64_t inOrder = InKeyOrder(SaturatingSum(inodeItems, extentItems));
    const std::uint64_t taken = SaturatingProduct(inodeItems, kInodeItemsTaken);
    return taken > inOrder ? taken - inOrder : 0;
}

}  // namespace quarrow::fit
