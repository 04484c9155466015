// The choice among the quotas a copy is charged to (its user's, the group's
// of the files it makes, the project's of the target directory): the one
// with the fewest bytes left binds the bytes, the one with the fewest
// entries left the entries, each on its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace quarrow::platform {

// One quota's hard limits and what is held against them; a limit of 0 is
// none.
struct QuotaFigures {
    std::uint64_t byteLimit = 0;
    std::uint64_t bytesHeld = 0;
    std::uint64_t entryLimit = 0;
    std::uint64_t entriesHeld = 0;
};

// Keeps in `facts` whichever of its quota and this one leaves less, bytes
// and entries apart; a tie keeps the one already there.
inline void HoldToQuota(VolumeFacts& facts, const QuotaFigures& quota, const std::string& holder) {
    if (quota.byteLimit != 0) {
        const std::uint64_t left = quota.byteLimit > quota.bytesHeld ? quota.byteLimit - quota.bytesHeld : 0;
        if (!facts.quotaBytesKnown || left < facts.quotaBytes) {
            facts.quotaBytes = left;
            facts.quotaBytesHolder = holder;
            facts.quotaBytesKnown = true;
        }
    }
    if (quota.entryLimit != 0) {
        const std::uint64_t left = quota.entryLimit > quota.entriesHeld ? quota.entryLimit - quota.entriesHeld : 0;
        if (!facts.quotaEntriesKnown || left < facts.quotaEntries) {
            facts.quotaEntries = left;
            facts.quotaEntriesHolder = holder;
            facts.quotaEntriesKnown = true;
        }
    }
}

}  // namespace quarrow::platform
