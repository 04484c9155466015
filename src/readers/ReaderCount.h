// How many reader threads list ahead of the walk. A number set by the user
// stays what it is. Otherwise the count follows the storage. It starts with
// as many threads as keep the processors busy beside the walk's own: where
// the processors are the limit (a tree in the system's cache), more threads
// only take turns on them. Where the listings wait for the storage while
// the processors are not kept busy (a local disk, cold), it grows to a few
// more than the processors (StorageCount) once such stretches in a row have
// lasted kFirstEvidence: listings then overlap their waits. From there it
// doubles (up to its bound) after every stretch of time in which the
// listings mostly waited for the storage, the walk waited for them, and the
// processors were mostly idle, once such stretches in a row have lasted
// kEvidence.
//
// Not safe for threads by itself: its owner keeps it under a lock.
#pragma once

#include <chrono>
#include <cstddef>

#include "Clock.h"

namespace quarrow {

class ReaderCount {
public:
    // The stretch of time over which the count looks at what happened.
    static constexpr std::chrono::milliseconds kStretch{10};
    // How long the stretches that ask for more must have lasted, in a row,
    // before the count grows: longer than the stalls of a local disk seen
    // in a cold walk (10-35 ms), short beside a walk of slow storage.
    static constexpr std::chrono::milliseconds kEvidence{50};
    // How long the stretches that ask for StorageCount must have lasted.
    static constexpr std::chrono::milliseconds kFirstEvidence{20};

    // A count fixed at `most`, or one that follows the storage from
    // FirstCount(processors, most) up to `most`.
    ReaderCount(unsigned most, bool followsStorage, unsigned processors);

    // How many threads to start with: one fewer than the processors, at
    // least 1 and at most 16 (and `most`).
    static unsigned FirstCount(unsigned processors, unsigned most);
    // How many once the listings wait for the storage: twice the
    // processors, at least 4 and at most 16 (and `most`).
    static unsigned StorageCount(unsigned processors, unsigned most);

    unsigned Wanted() const { return wanted_; }
    unsigned Most() const { return most_; }

    // A reader made a listing; `waited`: it took longer than a spin.
    void Listed(bool waited);
    // The walk waited this long for a listing made ahead.
    void WalkWaited(std::chrono::steady_clock::duration time);
    // At `now`: ends the stretch once it is long enough (and only then asks
    // `processorTime` what the process has used so far), and doubles the
    // count where the stretch asks for it. True where the count grew.
    bool Look(std::chrono::steady_clock::time_point now, const ProcessorClock& processorTime);

private:
    bool StorageWaits() const;
    bool Grows(std::chrono::steady_clock::duration stretch, std::chrono::microseconds used) const;
    bool ListingsWaitBesideIdleProcessors(std::chrono::steady_clock::duration stretch,
                                          std::chrono::microseconds used) const;
    void Begin(std::chrono::steady_clock::time_point now, std::chrono::microseconds processorTime);

    const unsigned most_;
    const bool follows_;
    const unsigned processors_;
    unsigned wanted_;
    bool begun_ = false;
    std::chrono::steady_clock::duration asking_{0};  // the stretches in a row that asked for more
    std::chrono::steady_clock::time_point stretchBegan_;
    std::chrono::microseconds processorTimeThen_{0};
    std::size_t listed_ = 0;
    std::size_t waited_ = 0;
    std::chrono::steady_clock::duration walkWaited_{0};
};

}  // namespace quarrow
