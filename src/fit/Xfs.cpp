// XFS, from the XFS on-disk format of v5 file systems (the "XFS Algorithms
// & Data Structures" document: inodes and their literal area, short-form
// and block directories, remote symbolic links, the block map B+tree), and
// the delayed allocation and reservations a copy meets, as the fit
// laboratory (tests/e2e/fit_lab.py) measured them.
#include <algorithm>
#include <memory>

#include "fit/Allocation.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// Inodes are 512 bytes unless mkfs.xfs was told otherwise (the volume may
// say), allocated in chunks of 64; the v3 inode core takes 176 bytes, the
// rest (the literal area) holds short directories, short symbolic links
// and extent records of 16 bytes.
constexpr std::uint64_t kInode = 512;
constexpr std::uint64_t kInodesPerChunk = 64;
constexpr std::uint64_t kInodeCore = 176;
constexpr std::uint64_t kExtentRecord = 16;
// Each inode chunk has a 16-byte record in the inode B+tree and another
// in the free-inode B+tree.
constexpr std::uint64_t kChunkRecords = 2 * 16;
// A remote symbolic link block starts with a 56-byte header.
constexpr std::uint64_t kSymlinkHeader = 56;
// An extent record counts its blocks in 21 bits.
constexpr std::uint64_t kMostExtentBlocks = std::uint64_t{1} << 21;
// A block of the block map B+tree starts with a 72-byte header (v5 long
// form), then extent records.
constexpr std::uint64_t kMapBlockHeader = 72;
// A directory block is at least 4 KiB; its v5 header takes 64 bytes. A
// data entry: inode number (8), name length (1), file type (1), tag (2),
// the name, padded to 8; "." and ".." take 16 each. Its hash and address
// in a leaf take 8, and a single-block directory ends in an 8-byte tail
// (count and stale count).
constexpr std::uint64_t kDirectoryBlock = 4096;
constexpr std::uint64_t kBlockHeader = 64;
constexpr std::uint64_t kDataEntryFixed = 8 + 1 + 1 + 2;
constexpr std::uint64_t kDataEntryAlignment = 8;
constexpr std::uint64_t kDotEntries = 2 * 16;
constexpr std::uint64_t kDots = 2;
constexpr std::uint64_t kLeafEntry = 8;
constexpr std::uint64_t kBlockTail = 8;
// A short-form directory in the inode: a header of up to 10 bytes, and
// per entry name length (1), offset (2), file type (1), inode number (up
// to 8) and the name.
constexpr std::uint64_t kShortHeader = 10;
constexpr std::uint64_t kShortEntryFixed = 1 + 2 + 1 + 8;
// Data written and not yet on disk holds, besides its blocks, the
// worst-case block-map blocks it may need (one per level of the block-map
// B+tree: 5 levels hold 2^31 extents with 4 KiB blocks, 7 with smaller).
// Making a file or directory waits for those to be written when room runs
// short, making a symbolic link does not: a tree with symbolic links may
// find them all held (the laboratory's "links" shape on "xfs").
constexpr std::uint64_t kHeldMapBlocks = 5;
constexpr std::uint64_t kHeldMapBlocksSmall = 7;
constexpr std::uint64_t kHeldMapBlocksFrom = 4096;  // the block size from which 5 levels do
// Making the last file, directory or link needs its transaction's
// reservation free, whatever it then uses: a chunk of inodes (8 blocks),
// splits of the two inode B+trees (2 x 5) and a directory entry's worst
// case (7 directory blocks and the block map of each, 7 x 5): some 60
// blocks, counted as 64.
constexpr std::uint64_t kCreateReservation = 64;

class XfsModel final : public FileSystemModel {
public:
    explicit XfsModel(const platform::VolumeFacts& facts)
        : allocation_(facts.allocationUnit), inode_(facts.recordBytes != 0 ? facts.recordBytes : kInode) {}

    const char* Name() const override { return "XFS"; }

    Footprint File(const platform::DirectoryEntry& entry) const override;
    Footprint Directory(std::string_view /*name*/) const override { return {}; }
    Footprint EntryInParent(std::string_view name) override {
        entryBytes_ = SaturatingSum(entryBytes_, RoundUpToUnit(kDataEntryFixed + name.size(), kDataEntryAlignment));
        shortFormBytes_ = SaturatingSum(shortFormBytes_, kShortEntryFixed + name.size());
        ++entries_;
        return {};
    }
    Footprint DirectoryDone(std::string_view /*name*/) override {
        Footprint directory;
        directory.extra = DirectoryBytes();
        entryBytes_ = shortFormBytes_ = entries_ = 0;
        return directory;
    }
    Footprint EntryInTarget(std::string_view /*name*/) const override {
        Footprint entry;
        entry.extra = allocation_.Unit();
        return entry;
    }
    CopyFigures OncePerCopy(const TreeTotals& totals) const override;

private:
    std::uint64_t Literal() const { return inode_ > kInodeCore ? inode_ - kInodeCore : 0; }
    std::uint64_t DirectoryBytes() const;

    Allocation allocation_;
    std::uint64_t inode_;
    // The directory being listed: its entries in blocks, in short form.
    std::uint64_t entryBytes_ = 0;
    std::uint64_t shortFormBytes_ = 0;
    std::uint64_t entries_ = 0;
};

// Symbolic links and extent records that the inode does not hold take
// blocks: the link's, or a block map B+tree's root and leaves.
Footprint XfsModel::File(const platform::DirectoryEntry& entry) const {
    Footprint file;
    const std::uint64_t unit = allocation_.Unit();
    if (entry.details.symbolicLink) {
        file.data = entry.size <= Literal() ? 0 : allocation_.Units(entry.size + kSymlinkHeader);
        return file;
    }
    file.data = allocation_.KeptData(entry);
    const std::uint64_t blocks = file.data / unit;
    const std::uint64_t extents =
        blocks == 0 ? 0
                    : CeilDiv(blocks, kMostExtentBlocks) + (entry.details.sparse ? entry.details.dataRegions : 1);
    if (extents > Literal() / kExtentRecord && unit > kMapBlockHeader) {
        file.extra = SaturatingProduct(1 + CeilDiv(extents, (unit - kMapBlockHeader) / kExtentRecord), unit);
    }
    return file;
}

// In the inode, in one block, or data blocks filled from the front with
// leaves that split, a free index and a node above the leaves.
std::uint64_t XfsModel::DirectoryBytes() const {
    if (kShortHeader + shortFormBytes_ <= Literal()) return 0;
    const std::uint64_t block = std::max(kDirectoryBlock, allocation_.Unit());
    const std::uint64_t room = block - kBlockHeader;
    const std::uint64_t leafBytes = SaturatingProduct(entries_ + kDots, kLeafEntry);
    if (kDotEntries + entryBytes_ + leafBytes + kBlockTail <= room) return block;
    const std::uint64_t dataBlocks = CeilDiv(kDotEntries + entryBytes_, room);
    const std::uint64_t leafBlocks = CeilDiv(SaturatingProduct(leafBytes, kHalfFull), room);
    constexpr std::uint64_t kFreeIndexBlocks = 1;
    const std::uint64_t nodeBlocks = leafBlocks > 1 ? 1 : 0;  // above leaves that split
    return SaturatingProduct(dataBlocks + leafBlocks + kFreeIndexBlocks + nodeBlocks, block);
}

// Inodes in whole chunks with their B+tree records (counted half full), the
// block-map blocks that delayed data holds beside symbolic links, and the
// last entry's reservation.
CopyFigures XfsModel::OncePerCopy(const TreeTotals& totals) const {
    CopyFigures figures = FileSystemModel::OncePerCopy(totals);
    const std::uint64_t unit = allocation_.Unit();
    const std::uint64_t chunks = CeilDiv(totals.nodes, kInodesPerChunk);
    std::uint64_t entries = SaturatingSum(figures.entryBytes, SaturatingProduct(chunks, kInodesPerChunk * inode_));
    entries = SaturatingSum(
        entries, allocation_.Units(SaturatingProduct(SaturatingProduct(chunks, kChunkRecords), kHalfFull)));
    std::uint64_t blocks = kCreateReservation;
    if (totals.symbolicLinks) {
        const std::uint64_t held = unit >= kHeldMapBlocksFrom ? kHeldMapBlocks : kHeldMapBlocksSmall;
        blocks = SaturatingSum(blocks, SaturatingProduct(totals.filesWithData, held));
    }
    figures.entryBytes = SaturatingSum(entries, SaturatingProduct(blocks, unit));
    figures.chargedBytes = SaturatingSum(figures.dataBytes, figures.entryBytes);
    return figures;
}

}  // namespace

std::unique_ptr<FileSystemModel> MakeXfsModel(const platform::VolumeFacts& facts) {
    return std::make_unique<XfsModel>(facts);
}

}  // namespace quarrow::fit
