// The fit test that knows the target drive: the tree as the target's kind
// of file system lays it out (see TreeTally), against the bytes and
// entries the calling user has there, and the limits of its format; and
// why the tree does not fit, for a person.
#pragma once

#include <cstdint>
#include <string>

#include "Measurement.h"
#include "fit/TreeTally.h"
#include "platform/Platform.h"

namespace quarrow::fit {

class TargetFit final : public WalkObserver {
public:
    // facts: as the target volume told them; known false when it could not
    // be asked (sizes then count as they are). eachLinkInFull: count every
    // hard link as a file of its own, for a copy that does not keep links.
    TargetFit(const platform::VolumeFacts& facts, bool known, bool eachLinkInFull = false);

    void EntryCounted(const platform::DirectoryEntry& entry) override { tally_.Entry(entry); }
    void DirectoryScanned(const std::string& taken, const platform::WalkStatus& /*entered*/,
                          const platform::WalkStatus& /*listed*/) override {
        tally_.DirectoryDone(taken);
    }

    // The result with the total that the copy takes on the target and the
    // free bytes the calling user has there; Refused set when the tree
    // cannot go there whatever the free bytes.
    MeasurementResult Apply(MeasurementResult counted) const;

    // Why the tree does not fit, with the model's figures, for a person;
    // empty when it fits.
    const std::string& Reason() const { return reason_; }

private:
    // The total shown and whether the quota, not the free bytes, limits.
    struct Held {
        std::uint64_t shown = 0;
        bool quotaLimits = false;
    };
    Held HoldAgainstRoom(MeasurementResult& result, const CopyFigures& copy, std::uint64_t total) const;
    std::string Refusal(const TreeCost& cost, const CopyFigures& copy, std::uint64_t entries) const;
    std::string EntriesRefusal(std::uint64_t entries) const;
    std::string Figures(const CopyFigures& copy) const;

    platform::VolumeFacts facts_;
    bool known_;
    bool eachLinkInFull_;
    TreeTally tally_;
    mutable std::string reason_;
};

}  // namespace quarrow::fit
