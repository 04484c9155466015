// FAT12/16/32, from their on-disk format: the layouts of a directory
// entry and of a long-name entry.
#include "fit/Fat.h"

#include <memory>

#include "fit/Allocation.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// A short-name directory entry and each long-name entry: 32 bytes.
constexpr std::uint64_t kEntry = 32;
// A name takes a short-name entry, and a long-name entry per 13 UTF-16
// units of it.
constexpr std::uint64_t kShortEntries = 1;
constexpr std::uint64_t kNameUnitsPerEntry = 13;
// Every directory but the root starts with "." and "..", an entry each.
constexpr std::uint64_t kDotEntries = 2;
// A file's size is kept in 32 bits: 4 GiB or more does not fit it.
constexpr std::uint64_t kFileSizeLimit = std::uint64_t{1} << 32;
// rsync writes each file as ".NAME.XXXXXX" and then renames it: the name
// and 8 characters more (rsync's receiver, get_tmpname()). The directory
// holds that name's entries beside the others until the rename, and a FAT
// directory never gives back a cluster it grew by (laboratory case
// fat16-2k-tight:full-dirs:rsync-a in tests/e2e/guest_fat_lab.py).
constexpr std::uint64_t kTemporaryNameExtraUnits = 8;
// Entries of a directory are numbered in 16 bits: at most 65,536 of them,
// long-name entries and the dots included.
constexpr std::uint64_t kDirectoryEntryLimit = std::uint64_t{1} << 16;

constexpr char kFileRefusal[] = "a file of 4 GiB or more cannot go to a FAT drive";
constexpr char kDirectoryRefusal[] =
    "a directory of the tree needs more than 65536 entries, more than a FAT directory holds";
constexpr char kRootRefusal[] =
    "the fixed root directory of the FAT drive has no room left for the entries of the tree's directory";

class FatModel final : public FileSystemModel {
public:
    explicit FatModel(const platform::VolumeFacts& facts)
        : allocation_(facts.allocationUnit),
          namesByByte_(facts.fatNamesByByte),
          rootKnown_(facts.fixedRootKnown),
          rootFreeRun_(facts.fixedRootFreeRun) {}

    const char* Name() const override { return "FAT"; }
    bool KeepsLinks() const override { return false; }  // every name is a file of its own

    Footprint File(const platform::DirectoryEntry& entry) const override {
        Footprint file;
        file.data = allocation_.Units(entry.size);  // no holes: a copy writes them out
        return file;
    }
    Footprint Directory(std::string_view /*name*/) const override { return {}; }
    Footprint EntryInParent(std::string_view name) override {
        entryBytes_ = SaturatingSum(entryBytes_, NameEntryBytes(name));
        const std::uint64_t temporary = FatNameEntryBytes(NameUnits(name) + kTemporaryNameExtraUnits);
        if (temporary > longestTemporary_) longestTemporary_ = temporary;
        return {};
    }
    Footprint DirectoryDone(std::string_view name) override {
        Footprint directory;
        const std::uint64_t entries = kDotEntries * kEntry + entryBytes_;
        directory.extra = allocation_.Units(entries);
        const std::uint64_t whileRenaming = allocation_.Units(SaturatingSum(entries, longestTemporary_));
        renamingExtra_ = SaturatingSum(renamingExtra_, whileRenaming - directory.extra);
        tooManyEntries_ = entryBytes_ / kEntry + kDotEntries > kDirectoryEntryLimit;
        entryBytes_ = 0;
        longestTemporary_ = 0;
        // The first directory done is the source (the walk lists it first):
        // its entries go side by side into the target's fixed root, which never grows.
        if (!sourceDone_) rootFull_ = rootKnown_ && NameEntryBytes(name) / kEntry > rootFreeRun_;
        sourceDone_ = true;
        return directory;
    }
    Footprint EntryInTarget(std::string_view /*name*/) const override {
        Footprint entry;
        entry.extra = allocation_.Unit();
        return entry;
    }
    // A copy that renames each file into place leaves each directory the
    // clusters it grew by to hold one temporary name more.
    CopyFigures OncePerCopy(const TreeTotals& totals) const override {
        CopyFigures figures = FileSystemModel::OncePerCopy(totals);
        if (totals.renamesIntoPlace) {
            figures.entryBytes = SaturatingSum(figures.entryBytes, renamingExtra_);
            figures.chargedBytes = SaturatingSum(figures.chargedBytes, renamingExtra_);
        }
        return figures;
    }
    std::string_view FileRefusal(std::uint64_t size) const override {
        return size >= kFileSizeLimit ? kFileRefusal : std::string_view();
    }
    std::string_view DirectoryRefusal() const override {
        if (rootFull_) return kRootRefusal;
        return tooManyEntries_ ? kDirectoryRefusal : std::string_view();
    }

private:
    // Linux' vfat without utf8 keeps each byte of a name as a character of
    // its character set (Latin-1 by default): a unit per byte.
    std::uint64_t NameUnits(std::string_view name) const { return namesByByte_ ? name.size() : Utf16Units(name); }
    std::uint64_t NameEntryBytes(std::string_view name) const { return FatNameEntryBytes(NameUnits(name)); }

    Allocation allocation_;
    bool namesByByte_;
    bool rootKnown_;                // the target is a FAT12/16 root of this many free entries in a row
    std::uint64_t rootFreeRun_;
    std::uint64_t entryBytes_ = 0;  // the directory being listed
    std::uint64_t longestTemporary_ = 0;  // its longest temporary name's entries, in bytes
    std::uint64_t renamingExtra_ = 0;     // what a copy that renames into place adds
    bool tooManyEntries_ = false;   // the directory done last
    bool sourceDone_ = false;
    bool rootFull_ = false;         // the source's entries find no room in the fixed root
};

}  // namespace

std::uint64_t FatNameEntryBytes(std::uint64_t units) { return kEntry * (kShortEntries + CeilDiv(units, kNameUnitsPerEntry)); }

std::unique_ptr<FileSystemModel> MakeFatModel(const platform::VolumeFacts& facts) {
    return std::make_unique<FatModel>(facts);
}

}  // namespace quarrow::fit
