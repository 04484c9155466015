// ext2/3/4, from the ext4 on-disk layout (the kernel's "ext4 Data
// Structures and Algorithms": directory entries, hash tree directories,
// the block map and symbolic links). Inodes come from the volume's fixed
// table: its free entries are the limit, nothing is added per inode.
#include <memory>

#include "fit/Allocation.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// A directory entry: inode (4), record length (2), name length (1), file
// type (1), then the name, the whole padded to 4 bytes.
constexpr std::uint64_t kEntryHeader = 4 + 2 + 1 + 1;
constexpr std::uint64_t kEntryAlignment = 4;
// "." and ".." take 12 bytes each.
constexpr std::uint64_t kDotEntries = 2 * 12;
// With metadata_csum a directory block ends in a 12-byte checksum tail.
constexpr std::uint64_t kBlockTail = 12;
// A hash tree index entry: hash (4) and block (4); an index block's own
// header (its fake entry, limit and count) takes the room of 4 of them.
constexpr std::uint64_t kIndexEntry = 4 + 4;
constexpr std::uint64_t kIndexHeaderEntries = 4;
// A symbolic link of fewer than 60 bytes is kept in the inode's i_block
// (15 four-byte slots): a fast symlink takes no block.
constexpr std::uint64_t kFastSymlinkBytes = 15 * 4;
// The block map of ext2/3: 12 direct blocks in the inode, then blocks of
// 4-byte block numbers. ext4 extents (4 in the inode, each up to 32,768
// blocks) take no more for a file written in one go, so the block map is
// counted, also for ext4.
constexpr std::uint64_t kDirectBlocks = 12;
constexpr std::uint64_t kBlockNumber = 4;
// Blocks are 1 KiB at least (s_log_block_size counts up from 1024).
constexpr std::uint64_t kSmallestBlock = 1024;

class ExtModel final : public FileSystemModel {
public:
    explicit ExtModel(const platform::VolumeFacts& facts) : allocation_(facts.allocationUnit) {}

    const char* Name() const override { return "ext2/3/4"; }

    Footprint File(const platform::DirectoryEntry& entry) const override {
        Footprint file;
        if (entry.details.symbolicLink) {
            file.data = entry.size < kFastSymlinkBytes ? 0 : allocation_.Units(entry.size);
            return file;
        }
        file.data = allocation_.KeptData(entry);
        file.extra = BlockMapBytes(file.data / allocation_.Unit());
        return file;
    }
    Footprint Directory(std::string_view /*name*/) const override { return {}; }
    Footprint EntryInParent(std::string_view name) override {
        entryBytes_ = SaturatingSum(entryBytes_, RoundUpToUnit(kEntryHeader + name.size(), kEntryAlignment));
        return {};
    }
    Footprint DirectoryDone(std::string_view /*name*/) override {
        Footprint directory;
        directory.extra = DirectoryBytes();
        entryBytes_ = 0;
        return directory;
    }
    Footprint EntryInTarget(std::string_view /*name*/) const override {
        Footprint entry;
        entry.extra = allocation_.Unit();
        return entry;
    }

private:
    std::uint64_t BlockMapBytes(std::uint64_t blocks) const;
    std::uint64_t DirectoryBytes() const;

    Allocation allocation_;
    std::uint64_t entryBytes_ = 0;  // the directory being listed
};

// The indirect blocks past the direct ones, level by level.
std::uint64_t ExtModel::BlockMapBytes(std::uint64_t blocks) const {
    const std::uint64_t unit = allocation_.Unit();
    if (blocks <= kDirectBlocks || unit < kSmallestBlock) return 0;
    const std::uint64_t perBlock = unit / kBlockNumber;
    std::uint64_t level = CeilDiv(blocks - kDirectBlocks, perBlock);
    std::uint64_t mapBlocks = level;
    while (level > 1) {
        level = CeilDiv(level, perBlock);
        mapBlocks = SaturatingSum(mapBlocks, level);
    }
    return SaturatingProduct(mapBlocks, unit);
}

// One block, or a hash tree: a root block, leaves at least half full, and
// index blocks once the root's own entries do not hold them.
std::uint64_t ExtModel::DirectoryBytes() const {
    const std::uint64_t unit = allocation_.Unit();
    const std::uint64_t room = unit > kBlockTail ? unit - kBlockTail : unit;
    if (kDotEntries + entryBytes_ <= room) return unit;
    const std::uint64_t leaves = CeilDiv(SaturatingProduct(entryBytes_, kHalfFull), room);
    std::uint64_t blocks = 1 + leaves;
    const std::uint64_t perIndex = unit / kIndexEntry > kIndexHeaderEntries ? unit / kIndexEntry - kIndexHeaderEntries : 1;
    if (leaves > perIndex) blocks = SaturatingSum(blocks, CeilDiv(leaves, perIndex));
    return SaturatingProduct(blocks, unit);
}

}  // namespace

std::unique_ptr<FileSystemModel> MakeExtModel(const platform::VolumeFacts& facts) {
    return std::make_unique<ExtModel>(facts);
}

}  // namespace quarrow::fit
