// The general model, for a file system of any other kind (ReFS among
// them), and sizes as they are where the target tells no allocation unit.
#include <memory>

#include "fit/Allocation.h"
#include "fit/Fat.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// Each file and directory as a record of 1 KiB: the largest per-file
// record among the file systems modelled (an NTFS file record).
constexpr std::uint64_t kRecord = 1024;

class GeneralModel final : public FileSystemModel {
public:
    explicit GeneralModel(const platform::VolumeFacts& facts) : allocation_(facts.allocationUnit) {}

    const char* Name() const override { return "a file system of another kind"; }

    Footprint File(const platform::DirectoryEntry& entry) const override {
        Footprint file;
        file.data = allocation_.Units(entry.size);
        file.extra = kRecord;
        return file;
    }
    Footprint Directory(std::string_view /*name*/) const override {
        Footprint directory;
        directory.extra = kRecord;
        return directory;
    }
    // Names as FAT keeps them, the most a name takes among those modelled.
    Footprint EntryInParent(std::string_view name) override {
        directory_.Add(FatNameEntryBytes(Utf16Units(name)));
        return {};
    }
    Footprint DirectoryDone(std::string_view /*name*/) override {
        Footprint directory;
        directory.extra = directory_.Done();
        return directory;
    }
    Footprint EntryInTarget(std::string_view /*name*/) const override {
        Footprint entry;
        entry.extra = directory_.EntryInTarget();
        return entry;
    }

private:
    Allocation allocation_;
    UnitDirectory directory_{allocation_};  // the directory being listed
};

// No allocation unit known: the files' sizes, nothing else.
class SizesAsTheyAre final : public FileSystemModel {
public:
    explicit SizesAsTheyAre(const char* name) : name_(name) {}

    const char* Name() const override { return name_; }
    bool CountsEntries() const override { return false; }
    bool KeepsLinks() const override { return false; }

    Footprint File(const platform::DirectoryEntry& entry) const override {
        Footprint file;
        file.data = entry.size;
        return file;
    }
    Footprint Directory(std::string_view /*name*/) const override { return {}; }
    Footprint EntryInParent(std::string_view /*name*/) override { return {}; }
    Footprint DirectoryDone(std::string_view /*name*/) override { return {}; }
    Footprint EntryInTarget(std::string_view /*name*/) const override { return {}; }

private:
    const char* name_;
};

}  // namespace

std::unique_ptr<FileSystemModel> MakeGeneralModel(const platform::VolumeFacts& facts) {
    return std::make_unique<GeneralModel>(facts);
}

std::unique_ptr<FileSystemModel> MakeSizesAsTheyAre(const char* name) { return std::make_unique<SizesAsTheyAre>(name); }

}  // namespace quarrow::fit
