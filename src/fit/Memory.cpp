// tmpfs and ramfs: files in whole pages, a page per directory, no records
// on a disk; their inode limit (nr_inodes) comes as the free entries.
#include <memory>

#include "fit/Allocation.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

class MemoryModel final : public FileSystemModel {
public:
    explicit MemoryModel(const platform::VolumeFacts& facts) : allocation_(facts.allocationUnit) {}

    const char* Name() const override { return "a memory file system"; }

    Footprint File(const platform::DirectoryEntry& entry) const override {
        Footprint file;
        file.data = allocation_.Units(entry.size);
        return file;
    }
    Footprint Directory(std::string_view /*name*/) const override { return {}; }
    Footprint EntryInParent(std::string_view /*name*/) override { return {}; }
    Footprint DirectoryDone(std::string_view /*name*/) override {
        Footprint directory;
        directory.extra = allocation_.Unit();
        return directory;
    }
    Footprint EntryInTarget(std::string_view /*name*/) const override { return {}; }

private:
    Allocation allocation_;
};

}  // namespace

std::unique_ptr<FileSystemModel> MakeMemoryModel(const platform::VolumeFacts& facts) {
    return std::make_unique<MemoryModel>(facts);
}

}  // namespace quarrow::fit
