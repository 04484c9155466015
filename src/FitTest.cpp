/*
 * Turns the cost of a walked tree on one target drive into a total, a free figure and, where it
 * does not fit, a reason. During the walk TargetFit only passes entries and finished directories
 * on to model_; Apply, called once the walk is over, takes the cost from there and sets it against
 * the volume's facts. The limits are tested in a fixed order, and the first one broken supplies
 * the reason. Reason speaks for the latest Apply, which rewrites reason_ each time.
 */
#include "FitTest.h"

#include <algorithm>
#include <limits>

namespace quarrow {

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// Caps at the largest signed value: a plain cast of a larger one could come out negative and pass
// for a small size.
std::int64_t Signed(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(kLargest) ? kLargest : static_cast<std::int64_t>(value);
}

const char* KindName(platform::VolumeKind kind) {
    switch (kind) {
        case platform::VolumeKind::kMemory: return "a memory file system";
        case platform::VolumeKind::kExt: return "ext2/3/4";
        case platform::VolumeKind::kXfs: return "XFS";
        case platform::VolumeKind::kBtrfs: return "Btrfs";
        case platform::VolumeKind::kNtfs: return "NTFS";
        case platform::VolumeKind::kExfat: return "exFAT";
        case platform::VolumeKind::kFat: return "FAT";
        case platform::VolumeKind::kOther: break;
    }
    return "a file system of another kind";
}

}  // namespace

// A target that could not be asked gets default facts, whatever the caller passed. model_ is built
// from facts_, so facts_ must stay declared before it in the class.
TargetFit::TargetFit(const platform::VolumeFacts& facts, bool known, bool eachLinkInFull)
    : facts_(known ? facts : platform::VolumeFacts{}),
      known_(known),
      eachLinkInFull_(eachLinkInFull),
      model_(facts_) {}

MeasurementResult TargetFit::Apply(MeasurementResult counted) const {
    MeasurementResult result = counted;
    const TreeCost cost = model_.Cost();
    // One flag picks all five figures, so that bytes, entries and metadata come from the same way
    // of counting hard links.
    const std::uint64_t data = eachLinkInFull_ ? cost.eachLinkDataBytes : cost.dataBytes;
    const std::uint64_t entryBytes = eachLinkInFull_ ? cost.eachLinkEntryBytes : cost.entryBytes;
    const std::uint64_t entries = eachLinkInFull_ ? cost.eachLinkEntries : cost.entries;
    const TreeCost::MetadataRoom& metadata = eachLinkInFull_ ? cost.eachLinkMetadata : cost.metadata;
    const std::uint64_t charged = eachLinkInFull_ ? cost.eachLinkChargedBytes : cost.chargedBytes;
    // Tests before adding, because an unsigned sum that wrapped would make a huge tree look small.
    const std::uint64_t total = data > std::numeric_limits<std::uint64_t>::max() - entryBytes
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : data + entryBytes;
    bool quotaLimits = false;
    std::uint64_t shown = total;
    if (known_) {
        // Where the room is not known, the free bytes that came in with counted stay.
        if (facts_.roomKnown) result.FreeBytes = Signed(facts_.room);
        if (facts_.quotaBytesKnown) {
            // The free bytes against what the tree takes of them, the quota
            // against what it charges: the pair with less to spare is
            // shown. (Each below 2^63: the sums cannot overflow.)
            const auto room = static_cast<std::uint64_t>(std::max<std::int64_t>(result.FreeBytes, 0));
            const auto quota = static_cast<std::uint64_t>(Signed(facts_.quotaBytes));
            const auto takes = static_cast<std::uint64_t>(Signed(total));
            const auto charges = static_cast<std::uint64_t>(Signed(charged));
            // Compares quota - charges with room - takes, written as sums because an unsigned
            // difference could wrap. With room 100, takes 90, quota 50 and charges 45, 140 < 145
            // holds: the quota spares 5, the room 10, so 45 of 50 is shown. A tie keeps the free
            // bytes.
            if (quota + takes < room + charges) {
                result.FreeBytes = Signed(quota);
                shown = charged;
                quotaLimits = true;
            }
        }
        // Comes after the quota, so that it overrides whichever figure was chosen.
        if (facts_.readOnly) result.FreeBytes = 0;
    }
    result.TotalBytes = Signed(shown);
    reason_.clear();
    const std::string figures = !known_ ? std::string("the target could not be asked, sizes count as they are")
                                        : "as " + std::string(KindName(model_.Kind())) + " lays it out, its data takes " +
                                std::to_string(data) + " bytes and its files and directories " +
                                std::to_string(entryBytes) + " bytes beside it";
    std::uint64_t freeEntries = facts_.freeEntries;
    bool entriesKnown = facts_.freeEntriesKnown;
    bool entryQuota = false;
    // The tighter of the two entry limits counts, or the quota alone where the free entries are
    // not known; entryQuota keeps which one it was for the wording below.
    if (facts_.quotaEntriesKnown && (!entriesKnown || facts_.quotaEntries < freeEntries)) {
        freeEntries = facts_.quotaEntries;
        entriesKnown = entryQuota = true;
    }
    if (known_ && facts_.readOnly) {
        result.Refused = true;
        reason_ = "the target is read-only";
    } else if (cost.fileTooLargeForFat) {
        result.Refused = true;
        reason_ = "a file of 4 GiB or more cannot go to a FAT drive";
    } else if (cost.directoryTooLargeForFat) {
        result.Refused = true;
        reason_ = "a directory of the tree needs more than 65536 entries, more than a FAT directory holds";
    } else if (cost.rootDirectoryFull) {
        result.Refused = true;
        reason_ = "the root directory of the FAT drive has " + std::to_string(facts_.fixedRootFreeRun) +
                  " free entries side by side, the tree's directory needs " + std::to_string(cost.rootEntriesNeeded);
    } else if (metadata.Short()) {
        result.Refused = true;
        reason_ = "the target's metadata has room for " + std::to_string(metadata.room) +
                  " more bytes, the tree needs " + std::to_string(metadata.needed);
    } else if (entriesKnown && freeEntries < entries) {
        // A tree that needs exactly the entries left still passes.
        result.Refused = true;
        reason_ = std::string(entryQuota ? "the quota of the calling user allows " : "the target has room for ") +
                  std::to_string(freeEntries) + " more files and directories, the tree needs " +
                  std::to_string(entries);
    } else if (!Fits(result)) {
        // Too few bytes gives a reason but does not set Refused, unlike the limits above, which
        // hold whatever the free bytes.
        reason_ = "the tree takes " + std::to_string(shown) +
                  (shown != total ? " bytes of the quota there, its metadata blocks counted (" : " bytes there (") +
                  figures + "), " + std::to_string(result.FreeBytes) +
                  (quotaLimits ? " bytes are left to the calling user by the quota" : " bytes are free for the calling user");
        // Returns here because the figures are already in the text and would be added a second
        // time below.
        return result;
    }
    // Still empty when every test passed, and it must stay so, since an empty reason means that
    // the tree fits.
    if (!reason_.empty() && known_) reason_ += "; " + figures;
    return result;
}

}  // namespace quarrow
