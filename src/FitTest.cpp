#include "FitTest.h"

#include <limits>

namespace quarrow {

namespace {

constexpr std::uint64_t kFatFileLimit = std::uint64_t{1} << 32;  // FAT keeps sizes in 32 bits

}  // namespace

std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit) {
    if (unit <= 1) return size;
    const std::uint64_t rest = size % unit;
    if (rest == 0) return size;
    const std::uint64_t up = unit - rest;
    return size > std::numeric_limits<std::uint64_t>::max() - up ? std::numeric_limits<std::uint64_t>::max()
                                                                   : size + up;
}

TargetFit::TargetFit(const platform::VolumeFacts& facts, bool known)
    : unit_(known ? facts.allocationUnit : 0), facts_(known ? facts : platform::VolumeFacts{}) {}

void TargetFit::FileCounted(std::uint64_t size) {
    fileTotal_ = SaturatingAdd(fileTotal_, RoundUpToUnit(size, unit_));
    if (facts_.fat && size >= kFatFileLimit) fileTooLargeForFat_ = true;
}

MeasurementResult TargetFit::Apply(MeasurementResult counted) const {
    MeasurementResult result = counted;
    const std::uint64_t directoryUnits = static_cast<std::uint64_t>(counted.DirCount < 0 ? 0 : counted.DirCount);
    const std::uint64_t perDirectory = unit_ == 0 ? 0 : unit_;
    std::int64_t total = fileTotal_;
    if (perDirectory != 0 && directoryUnits > std::numeric_limits<std::uint64_t>::max() / perDirectory) {
        total = std::numeric_limits<std::int64_t>::max();
    } else {
        total = SaturatingAdd(total, directoryUnits * perDirectory);
    }
    result.TotalBytes = total;
    reason_.clear();
    const std::uint64_t entries = directoryUnits + static_cast<std::uint64_t>(counted.FileCount < 0 ? 0 : counted.FileCount);
    if (facts_.freeEntriesKnown && facts_.freeEntries < entries) {
        result.Refused = true;
        reason_ = "the target has room for " + std::to_string(facts_.freeEntries) + " more files and directories, the tree holds " +
                  std::to_string(entries);
    } else if (fileTooLargeForFat_) {
        result.Refused = true;
        reason_ = "a file of 4 GiB or more cannot go to a FAT drive";
    }
    return result;
}

}  // namespace quarrow
