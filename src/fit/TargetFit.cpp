/*
 * Turns the tallied tree into a verdict on the target: the bytes the copy takes there, the bytes
 * free to it, and a text saying why it does not fit. Apply reads the tally as it stands, so the
 * walk must have fed it the whole tree first. Refusals that more free bytes could not lift come
 * first; only where there is none does the byte comparison decide. The text lives in a mutable
 * member that each Apply overwrites.
 */
#include "fit/TargetFit.h"

#include <algorithm>

#include "Saturating.h"

namespace quarrow::fit {

// Facts of a volume that could not be asked give way to defaults, whose allocation unit of 0 makes
// the tally count plain sizes. The tally is built from the member, not the parameter, so facts_
// must stay declared before tally_.
TargetFit::TargetFit(const platform::VolumeFacts& facts, bool known, bool eachLinkInFull)
    : facts_(known ? facts : platform::VolumeFacts{}),
      known_(known),
      eachLinkInFull_(eachLinkInFull),
      tally_(facts_) {}

MeasurementResult TargetFit::Apply(MeasurementResult counted) const {
    MeasurementResult result = counted;
    const TreeCost cost = tally_.Cost();
    const CopyFigures& copy = eachLinkInFull_ ? cost.eachLinkCopy : cost.copy;
    const std::uint64_t entries = eachLinkInFull_ ? cost.eachLinkEntries : cost.entries;
    const std::uint64_t total = SaturatingSum(copy.dataBytes, copy.entryBytes);
    // This also writes the free bytes into the result, so it must run before Fits and before the
    // text below quotes them.
    const Held held = HoldAgainstRoom(result, copy, total);
    result.TotalBytes = SignedTotal(held.shown);
    reason_ = Refusal(cost, copy, entries);
    if (!reason_.empty()) {
        result.Refused = true;
        if (known_) reason_ += "; " + Figures(copy);
    } else if (!Fits(result)) {
        reason_ = "the tree takes " + std::to_string(held.shown) +
                  (held.shown != total ? " bytes of the quota there, its metadata blocks counted (" : " bytes there (") +
                  Figures(copy) + "), " + std::to_string(result.FreeBytes) +
                  (held.quotaLimits ? " bytes are left to the calling user by the quota"
                                    : " bytes are free for the calling user");
    }
    return result;
}

// The free bytes against what the tree takes of them, the quota against
// what it charges: the pair with less to spare is shown. (Each below 2^63:
// the sums cannot overflow.) A read-only target has no room.
TargetFit::Held TargetFit::HoldAgainstRoom(MeasurementResult& result, const CopyFigures& copy,
                                           std::uint64_t total) const {
    Held held{total, false};
    if (!known_) return held;
    if (facts_.roomKnown) result.FreeBytes = SignedTotal(facts_.room);
    if (facts_.quotaBytesKnown) {
        // A negative count becomes 0 here, as the cast would otherwise turn it into a huge room.
        const auto room = static_cast<std::uint64_t>(std::max<std::int64_t>(result.FreeBytes, 0));
        const auto quota = static_cast<std::uint64_t>(SignedTotal(facts_.quotaBytes));
        const auto takes = static_cast<std::uint64_t>(SignedTotal(total));
        const auto charges = static_cast<std::uint64_t>(SignedTotal(copy.chargedBytes));
        // Compares quota - charges with room - takes, rearranged because an unsigned difference
        // would wrap where a side is overdrawn. With room 100, takes 60, quota 80 and charges 50,
        // 140 < 150: the quota has 30 to spare against 40, so 50 of 80 is shown. On a tie the free
        // bytes stand.
        if (quota + takes < room + charges) {
            result.FreeBytes = SignedTotal(quota);
            held = Held{copy.chargedBytes, true};
        }
    }
    if (facts_.readOnly) result.FreeBytes = 0;
    return held;
}

// Why the tree cannot go there whatever the free bytes; empty where it can.
std::string TargetFit::Refusal(const TreeCost& cost, const CopyFigures& copy, std::uint64_t entries) const {
    if (known_ && facts_.readOnly) return "the target is read-only";
    if (!cost.fileRefusal.empty()) return std::string(cost.fileRefusal);
    if (!cost.directoryRefusal.empty()) return std::string(cost.directoryRefusal);
    if (copy.metadata.Short()) {
        return "the target's metadata has room for " + std::to_string(copy.metadata.room) +
               " more bytes, the tree needs " + std::to_string(copy.metadata.needed);
    }
    return EntriesRefusal(entries);
}

// The free entries, or the entries a quota allows where that is less.
std::string TargetFit::EntriesRefusal(std::uint64_t entries) const {
    std::uint64_t freeEntries = facts_.freeEntries;
    bool entriesKnown = facts_.freeEntriesKnown;
    bool entryQuota = false;
    // With 500 free entries, a quota of 200 and a tree of 201, the quota is both applied and
    // named; equal limits name the volume.
    if (facts_.quotaEntriesKnown && (!entriesKnown || facts_.quotaEntries < freeEntries)) {
        freeEntries = facts_.quotaEntries;
        entriesKnown = entryQuota = true;
    }
    if (!entriesKnown || freeEntries >= entries) return std::string();
    return std::string(entryQuota ? "the quota of the calling user allows " : "the target has room for ") +
           std::to_string(freeEntries) + " more files and directories, the tree needs " + std::to_string(entries);
}

std::string TargetFit::Figures(const CopyFigures& copy) const {
    if (!known_) return "the target could not be asked, sizes count as they are";
    return "as " + std::string(tally_.Name()) + " lays it out, its data takes " + std::to_string(copy.dataBytes) +
           " bytes and its files and directories " + std::to_string(copy.entryBytes) + " bytes beside it";
}

}  // namespace quarrow::fit
