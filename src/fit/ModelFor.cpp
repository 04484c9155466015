/*
 * Picks the model by the volume's kind, then swaps it for one that counts bare file sizes when no
 * allocation unit is known, keeping only the name of the first.
 */
#include "fit/ModelFor.h"

namespace quarrow::fit {

// Each defined in the file of its name.
std::unique_ptr<FileSystemModel> MakeGeneralModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeMemoryModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeExtModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeXfsModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeBtrfsModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeNtfsModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeExfatModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeFatModel(const platform::VolumeFacts& facts);
std::unique_ptr<FileSystemModel> MakeSizesAsTheyAre(const char* name);

namespace {

std::unique_ptr<FileSystemModel> ModelOfKind(const platform::VolumeFacts& facts) {
    using platform::VolumeKind;
    switch (facts.kind) {
        case VolumeKind::kMemory: return MakeMemoryModel(facts);
        case VolumeKind::kExt: return MakeExtModel(facts);
        case VolumeKind::kXfs: return MakeXfsModel(facts);
        case VolumeKind::kBtrfs: return MakeBtrfsModel(facts);
        case VolumeKind::kNtfs: return MakeNtfsModel(facts);
        case VolumeKind::kExfat: return MakeExfatModel(facts);
        case VolumeKind::kFat: return MakeFatModel(facts);
        case VolumeKind::kOther: break;
    }
    // Reached by kOther, and by a kind that has no case above.
    return MakeGeneralModel(facts);
}

}  // namespace

std::unique_ptr<FileSystemModel> ModelFor(const platform::VolumeFacts& facts) {
    std::unique_ptr<FileSystemModel> model = ModelOfKind(facts);
    // The kind's model is built first, even with a unit of 0, because its name is needed here: an
    // exFAT volume without a unit is still called "exFAT". The new model keeps the pointer, not a
    // copy, and the old one is destroyed on return, so Name() must give a string that outlives its
    // model, as a literal does.
    if (facts.allocationUnit == 0) return MakeSizesAsTheyAre(model->Name());
    return model;
}

}  // namespace quarrow::fit
