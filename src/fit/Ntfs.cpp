// NTFS, from the NTFS on-disk format, version 3.1 (file records and their
// attributes, index roots and index blocks, $MFT and its bitmap), and what
// ntfs-3g does when it grows them, as the fit laboratory
// (tests/e2e/fit_lab.py) measured it.
#include <algorithm>
#include <memory>

#include "fit/Allocation.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// Every file and directory takes a file record, 1 KiB unless the volume
// says otherwise. A record: header with its fixups 56 bytes, then
// $STANDARD_INFORMATION (24-byte attribute header + 72), $FILE_NAME (24 +
// 66 + 2 per UTF-16 unit of the name, padded to 8; a second one of 12
// units for a DOS 8.3 name where Windows makes one), the $DATA attribute
// header (24, resident), and an 8-byte end marker. Data that fits stays in
// the record (resident) and takes no cluster.
constexpr std::uint64_t kRecord = 1024;
constexpr std::uint64_t kRecordHeader = 56;
constexpr std::uint64_t kStandardInformation = 24 + 72;
constexpr std::uint64_t kFileNameFixed = 24 + 66;
constexpr std::uint64_t kBytesPerUnit = 2;
constexpr std::uint64_t kAttributeAlignment = 8;
constexpr std::uint64_t kDosName = 24 + 66 + 2 * 12;
constexpr std::uint64_t kResidentHeader = 24;
constexpr std::uint64_t kEnd = 8;
// A symbolic link is a reparse point: a 20-byte header and the target
// twice in UTF-16 (up to 4 bytes for each of its bytes).
constexpr std::uint64_t kReparseHeader = 20;
constexpr std::uint64_t kReparseBytesPerByte = 2 * 2;
// A directory's index: each entry a 16-byte index entry header and the
// $FILE_NAME value (66 + 2 per unit), padded to 8. A small index stays in
// the record's $INDEX_ROOT (attribute header with its name 32, index root
// 16, index header 16, the closing entry 16); a larger one goes to 4 KiB
// index blocks ($INDEX_ALLOCATION) with a 64-byte header, whose entries
// above the leaves carry the child's block number (8) besides.
constexpr std::uint64_t kIndexEntryFixed = 16 + 66;
constexpr std::uint64_t kIndexRootFixed = 32 + 16 + 16 + 16;
constexpr std::uint64_t kIndexBlock = 4096;
constexpr std::uint64_t kIndexBlockHeader = 64;
constexpr std::uint64_t kChildBlockNumber = 8;
// While a directory's index root grows, ntfs-3g makes room in the record
// by moving its other attributes out: the security descriptor it keeps in
// each record, then an attribute list (with an extension record), each to
// a cluster of its own. A directory whose index leaves the record may have
// done both (the laboratory's "ntfs-64k-clusters" case).
constexpr std::uint64_t kAttributesMovedOut = 2;
// The records live in $MFT, which grows as records are taken. A volume
// has at least the 27 records that mkntfs writes (0-15 the system files,
// 16-23 reserved, 24-26 the $Extend files $Quota, $ObjId, $Reparse);
// ntfs-3g gives out no record below 64 (its reserved records) and grows
// $MFT's data by 16 records' worth of clusters at a time (at least one
// cluster). So a copy of n entries may grow $MFT by up to 64 - 27 + n
// records and one step less a record: on a fresh volume the first file
// made is record 64 and $MFT grows from 28 KiB to 76 KiB.
constexpr std::uint64_t kSystemRecords = 27;
constexpr std::uint64_t kFirstFreeRecord = 64;
constexpr std::uint64_t kMftStepRecords = 16;
// $MFT's $BITMAP has a bit per record.
constexpr std::uint64_t kRecordsPerBitmapByte = 8;

class NtfsModel final : public FileSystemModel {
public:
    explicit NtfsModel(const platform::VolumeFacts& facts)
        : allocation_(facts.allocationUnit), record_(facts.recordBytes != 0 ? facts.recordBytes : kRecord) {}

    const char* Name() const override { return "NTFS"; }

    Footprint File(const platform::DirectoryEntry& entry) const override;
    Footprint Directory(std::string_view /*name*/) const override {
        Footprint directory;
        directory.extra = record_;
        return directory;
    }
    Footprint EntryInParent(std::string_view name) override {
        const std::uint64_t bytes = kIndexEntryFixed + kBytesPerUnit * Utf16Units(name);
        indexBytes_ = SaturatingSum(indexBytes_, RoundUpToUnit(bytes, kAttributeAlignment));
        ++entries_;
        return {};
    }
    Footprint DirectoryDone(std::string_view name) override;
    Footprint EntryInTarget(std::string_view name) const override;
    CopyFigures OncePerCopy(const TreeTotals& totals) const override {
        CopyFigures figures = FileSystemModel::OncePerCopy(totals);
        const std::uint64_t bitmap = CeilDiv(totals.nodes, kRecordsPerBitmapByte);
        figures.entryBytes = SaturatingSum(figures.entryBytes, allocation_.Units(bitmap));
        figures.chargedBytes = SaturatingSum(figures.dataBytes, figures.entryBytes);
        return figures;
    }

private:
    std::uint64_t RoomInRecord(std::string_view name, std::uint64_t lastAttribute) const;
    std::uint64_t IndexBlocks() const;

    Allocation allocation_;
    std::uint64_t record_;
    // The directory being listed: its index entries.
    std::uint64_t indexBytes_ = 0;
    std::uint64_t entries_ = 0;
};

// What a record keeps free for a file's data or a directory's index root,
// beside its names.
std::uint64_t NtfsModel::RoomInRecord(std::string_view name, std::uint64_t lastAttribute) const {
    const std::uint64_t fileName = RoundUpToUnit(kFileNameFixed + kBytesPerUnit * Utf16Units(name), kAttributeAlignment);
    const std::uint64_t used = kRecordHeader + kStandardInformation + fileName + kDosName + lastAttribute + kEnd;
    return record_ > used ? record_ - used : 0;
}

Footprint NtfsModel::File(const platform::DirectoryEntry& entry) const {
    Footprint file;
    file.extra = record_;
    const bool link = entry.details.symbolicLink;
    const std::uint64_t held = link ? kReparseHeader + kReparseBytesPerByte * entry.size : entry.size;
    if (held <= RoomInRecord(entry.name, kResidentHeader)) return file;
    file.data = link ? allocation_.Units(held) : allocation_.KeptData(entry);
    return file;
}

// Leaves half full, and above them levels of index blocks whose entries
// point to the blocks below, half full too.
std::uint64_t NtfsModel::IndexBlocks() const {
    const std::uint64_t room = kIndexBlock - kIndexBlockHeader;
    std::uint64_t level = CeilDiv(SaturatingProduct(indexBytes_, kHalfFull), room);
    std::uint64_t blocks = level;
    const std::uint64_t pointer = CeilDiv(indexBytes_, std::max<std::uint64_t>(entries_, 1)) + kChildBlockNumber;
    while (level > 1) {
        level = CeilDiv(SaturatingProduct(SaturatingProduct(level, pointer), kHalfFull), room);
        blocks = SaturatingSum(blocks, level);
    }
    return blocks;
}

Footprint NtfsModel::DirectoryDone(std::string_view name) {
    Footprint directory;
    if (indexBytes_ > RoomInRecord(name, kIndexRootFixed)) {
        const std::uint64_t blocks = allocation_.Units(SaturatingProduct(IndexBlocks(), kIndexBlock));
        directory.extra = SaturatingSum(blocks, SaturatingProduct(kAttributesMovedOut, allocation_.Unit()));
    }
    indexBytes_ = entries_ = 0;
    return directory;
}

// An index block of the target's directory, and $MFT's growth.
Footprint NtfsModel::EntryInTarget(std::string_view /*name*/) const {
    Footprint entry;
    const std::uint64_t step = std::max(SaturatingProduct(kMftStepRecords, record_), allocation_.Unit());
    const std::uint64_t growth =
        SaturatingSum(SaturatingProduct(kFirstFreeRecord - kSystemRecords, record_), step - record_);
    entry.extra = SaturatingSum(allocation_.Units(kIndexBlock), allocation_.Units(growth));
    return entry;
}

}  // namespace

std::unique_ptr<FileSystemModel> MakeNtfsModel(const platform::VolumeFacts& facts) {
    return std::make_unique<NtfsModel>(facts);
}

}  // namespace quarrow::fit
