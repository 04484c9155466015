// The fit test that knows the target drive: the tree as the target's kind
// of file system lays it out (see TargetModel), against the bytes and
// entries the calling user has there, and the FAT limits.
#pragma once

#include <cstdint>
#include <string>

#include "Measurement.h"
#include "TargetModel.h"
#include "platform/Platform.h"

namespace quarrow {

class TargetFit final : public WalkObserver {
public:
    // facts: as the target volume told them; known false when it could not
    // be asked (sizes then count as they are). eachLinkInFull: count every
    // hard link as a file of its own, for a copy that does not keep links.
    TargetFit(const platform::VolumeFacts& facts, bool known, bool eachLinkInFull = false);

    void EntryCounted(const platform::DirectoryEntry& entry) override { model_.Entry(entry); }
    void DirectoryScanned(const std::string& taken, const platform::WalkStatus& /*entered*/,
                          const platform::WalkStatus& /*listed*/) override {
        model_.DirectoryDone(taken);
    }

    // The result with the total that the copy takes on the target and the
    // free bytes the calling user has there; refused set when the tree
    // cannot go there whatever the free bytes.
    MeasurementResult Apply(MeasurementResult counted) const;

    // Why the tree does not fit, with the model's figures, for a person;
    // empty when it fits.
    const std::string& Reason() const { return reason_; }

private:
    platform::VolumeFacts facts_;
    bool known_;
    bool eachLinkInFull_;
    TargetModel model_;
    mutable std::string reason_;
};

}  // namespace quarrow
