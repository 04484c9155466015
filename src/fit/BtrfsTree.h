// Btrfs: how many tree blocks its items take, and the room that late
// extent items leave empty in small leaves.
#pragma once

#include <cstdint>

namespace quarrow::fit {

// Every item in a leaf has a 25-byte header (key 17, offset 4, size 4).
constexpr std::uint64_t kBtrfsItemHeader = 17 + 4 + 4;
// The default tree block (nodesize) of mkfs.btrfs: 16 KiB.
constexpr std::uint64_t kBtrfsDefaultNode = 16384;

// The tree blocks, in bytes, that items take, `ordered` bytes of them
// arriving with their keys in order and `hashed` bytes in hash order, and
// the room that leaves split by late items leave empty (`lateRoom`): the
// leaves, the nodes above them, and the extent tree's record of each block.
std::uint64_t BtrfsTreeBytes(std::uint64_t ordered, std::uint64_t hashed, std::uint64_t lateRoom, std::uint64_t node);

// The leaf room that a file's extent items, arriving late, leave empty
// beside what its items take in order (small leaves only).
std::uint64_t BtrfsLateRoom(std::uint64_t inodeItems, std::uint64_t extentItems);

}  // namespace quarrow::fit
