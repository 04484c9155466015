// The fit test that knows the target drive: every file takes whole
// allocation units there, every directory one unit, every file and
// directory one of the volume's free entries, and a FAT volume takes no
// file of 4 GiB or more.
#pragma once

#include <cstdint>
#include <string>

#include "MainUnit.h"
#include "platform/Platform.h"

namespace quarrow {

class TargetFit final : public WalkObserver {
public:
    // facts: as the target volume told them; known false when it could not
    // be asked (sizes then count as they are).
    TargetFit(const platform::VolumeFacts& facts, bool known);

    void FileCounted(std::uint64_t size) override;

    // The result with the total that the copy takes on the target; Refused
    // set when the tree cannot go there whatever the free bytes.
    MeasurementResult Apply(MeasurementResult counted) const;

    // Why the tree was refused, for a person; empty when it was not.
    const std::string& Reason() const { return reason_; }

private:
    std::uint64_t unit_;
    platform::VolumeFacts facts_;
    std::int64_t fileTotal_ = 0;
    bool fileTooLargeForFat_ = false;
    mutable std::string reason_;
};

// size rounded up to whole units (unit 0 or 1: size itself), held at the
// largest unsigned value.
std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit);

}  // namespace quarrow
