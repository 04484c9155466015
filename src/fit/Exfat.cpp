// exFAT, from its on-disk format: the entry sets of its directories.
#include <memory>

#include "fit/Allocation.h"
#include "fit/FileSystemModel.h"

namespace quarrow::fit {

namespace {

// Every directory entry: 32 bytes.
constexpr std::uint64_t kEntry = 32;
// A file or directory's entry set: a File entry and a Stream Extension
// entry, then File Name entries.
constexpr std::uint64_t kFixedEntries = 2;
// A File Name entry holds 15 UTF-16 units of the name.
constexpr std::uint64_t kNameUnitsPerEntry = 15;

class ExfatModel final : public FileSystemModel {
public:
    explicit ExfatModel(const platform::VolumeFacts& facts) : allocation_(facts.allocationUnit) {}

    const char* Name() const override { return "exFAT"; }
    bool KeepsLinks() const override { return false; }  // every name is a file of its own

    Footprint File(const platform::DirectoryEntry& entry) const override {
        Footprint file;
        file.data = allocation_.Units(entry.size);  // no holes: a copy writes them out
        return file;
    }
    Footprint Directory(std::string_view /*name*/) const override { return {}; }
    Footprint EntryInParent(std::string_view name) override {
        const std::uint64_t entries = kFixedEntries + CeilDiv(Utf16Units(name), kNameUnitsPerEntry);
        directory_.Add(kEntry * entries);
        return {};
    }
    // A directory takes whole clusters, at least one (it has no dots).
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

}  // namespace

std::unique_ptr<FileSystemModel> MakeExfatModel(const platform::VolumeFacts& facts) {
    return std::make_unique<ExfatModel>(facts);
}

}  // namespace quarrow::fit
