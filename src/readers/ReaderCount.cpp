#include "readers/ReaderCount.h"

#include <algorithm>

namespace quarrow {

ReaderCount::ReaderCount(unsigned most, bool followsStorage, unsigned processors)
    : most_(most), follows_(followsStorage), processors_(std::max(processors, 1u)),
      wanted_(followsStorage ? FirstCount(processors, most) : most) {}

unsigned ReaderCount::FirstCount(unsigned processors, unsigned most) {
    return std::min(std::min(std::max(processors, 2u) - 1, 16u), most);
}

unsigned ReaderCount::StorageCount(unsigned processors, unsigned most) {
    return std::min(std::min(std::max(2 * processors, 4u), 16u), most);
}

void ReaderCount::Listed(bool waited) {
    ++listed_;
    if (waited) ++waited_;
}

void ReaderCount::WalkWaited(std::chrono::steady_clock::duration time) { walkWaited_ += time; }

bool ReaderCount::Look(std::chrono::steady_clock::time_point now, const ProcessorClock& processorTime) {
    if (!follows_ || wanted_ >= most_) return false;
    if (!begun_) {
        Begin(now, processorTime());
        return false;
    }
    const auto stretch = now - stretchBegan_;
    if (stretch < kStretch) return false;
    const std::chrono::microseconds used = processorTime();
    const std::chrono::microseconds usedInStretch = used - processorTimeThen_;
    const unsigned storageCount = StorageCount(processors_, most_);
    const bool toStorageCount = wanted_ < storageCount;
    // A short stretch alone is not enough: on a local disk one in which
    // everything waited (a stall of the device, a journal written) comes now
    // and then, while slow storage makes one after another, or one long one
    // (the walk stays away while a listing takes that long).
    const bool asks = toStorageCount ? ListingsWaitBesideIdleProcessors(stretch, usedInStretch)
                                     : Grows(stretch, usedInStretch);
    asking_ = asks ? asking_ + stretch : std::chrono::steady_clock::duration::zero();
    const bool grows = asking_ >= (toStorageCount ? kFirstEvidence : kEvidence);
    if (grows && toStorageCount) {
        wanted_ = storageCount;
        asking_ = std::chrono::steady_clock::duration::zero();  // doubling asks for evidence of its own
    } else if (grows) {
        wanted_ = std::min(2 * wanted_, most_);
    }
    Begin(now, used);
    return grows;
}

// Three in four listings waited for the storage.
bool ReaderCount::StorageWaits() const { return listed_ >= 2 && 4 * waited_ >= 3 * listed_; }

// The storage waits, and the process kept fewer than seven in eight of the
// processors busy: a listing that waits leaves its processor to nobody.
bool ReaderCount::ListingsWaitBesideIdleProcessors(std::chrono::steady_clock::duration stretch,
                                                   std::chrono::microseconds used) const {
    return StorageWaits() && 8 * used < 7 * stretch * processors_;
}

// The storage waits, the walk waited for listings a quarter of the stretch
// or more, and the process kept fewer than half the processors busy.
bool ReaderCount::Grows(std::chrono::steady_clock::duration stretch, std::chrono::microseconds used) const {
    const bool walkWaits = 4 * walkWaited_ >= stretch;
    const bool processorsIdle = 2 * used < stretch * processors_;
    return StorageWaits() && walkWaits && processorsIdle;
}

void ReaderCount::Begin(std::chrono::steady_clock::time_point now, std::chrono::microseconds processorTime) {
    begun_ = true;
    stretchBegan_ = now;
    processorTimeThen_ = processorTime;
    listed_ = 0;
    waited_ = 0;
    walkWaited_ = std::chrono::steady_clock::duration::zero();
}

}  // namespace quarrow
