// The listings asked for ahead of the walk, kept in the walk's order: those
// that wait for a reader, those being read, and those done and held for
// the walk, with the bytes these hold. Not safe for threads by itself: its
// owner (ListingsAhead) keeps it under a lock and decides who reads what.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "platform/PreparedListing.h"

namespace quarrow {

class ListingQueue {
public:
    // Readers begin no listing while the listings made and not yet taken
    // hold this many bytes; each listing holds at most kMaxListingBytes. So
    // the listings held ahead stay below kHeldBytes plus kMaxListingBytes
    // for each thread.
    static constexpr std::size_t kHeldBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxListingBytes = std::size_t{512} << 10;
    // At most this many directories are asked for and not yet read: a
    // listing that finds more subdirectories leaves the rest to the walk's
    // own asks. Listings read and not yet taken count against kHeldBytes
    // (each with what its job keeps), not against this.
    static constexpr std::size_t kMaxAsked = 1024;

    struct Job {
        enum class State { kAsked, kReading, kDone };
        const std::string* text = nullptr;  // the key of the job in the queue
        State state = State::kAsked;
        std::atomic<bool> done{false};  // state is kDone; read without the lock by a walk that spins
        bool dropped = false;  // no longer wanted; the listing is thrown away
        std::shared_ptr<platform::ListingHandle> parent;  // the forSubdirectories of the listing that asked for it
        std::unique_ptr<platform::PreparedListing> listing;
        std::size_t bytes = 0;  // what the listing counts against kHeldBytes
        bool waits = false;     // among those waiting, at waitingAt
        std::set<Job*, platform::PathOrder>::iterator waitingAt;
        // Jobs wait in the order of their texts.
        explicit operator std::string_view() const { return *text; }
    };

    // What a reader made of a job, for HandOver.
    struct Read {
        std::unique_ptr<platform::PreparedListing> listing;
        std::shared_ptr<platform::ListingHandle> forSubdirectories;
        std::size_t bytes = 0;
        std::vector<std::string> found;  // the texts of its subdirectories
    };

    explicit ListingQueue(const platform::PathRules& rules);

    // Asks for `text` unless it is asked for already; true where it is new.
    bool Add(std::string text, const std::shared_ptr<platform::ListingHandle>& parent);
    // Whether as many directories as may be are asked for and not read.
    bool Full() const { return unread_ >= kMaxAsked; }
    // The first job asked for and not begun, unless the listings held ahead
    // are at their bound.
    Job* Next();
    std::size_t Waiting() const { return waiting_.size(); }
    // Whether the one job asked for and not begun is the one just found: a
    // chain, where no listing can be made ahead of the one before it.
    bool LoneNext(std::size_t added) const { return added == 1 && waiting_.size() == 1; }
    // Leaves the first job waiting to the walk, which reads it when it takes it.
    void LeaveFirstToTheWalk() { StopWaiting(**waiting_.begin()); }

    // Takes the job from those waiting; gives what its directory is opened from.
    std::shared_ptr<platform::ListingHandle> Claim(Job& job);
    // Puts the listing in the job and the subdirectories found among the
    // jobs; gives how many were added.
    std::size_t HandOver(Job& job, Read& read);
    // The job ends without a listing (its reader failed).
    void MarkDone(Job& job);

    // The job asked for `text`, the text the walk takes now; nullptr where
    // none was. Jobs asked for texts that sort before it can no longer be
    // taken and are dropped.
    Job* Find(const std::string& text);
    // Takes the listing of a job that is done out of the queue. True in
    // `room` where the listings held had reached their bound and are now
    // down to half of it.
    std::unique_ptr<platform::PreparedListing> Release(Job& job, bool& room);

private:
    using Jobs = std::map<std::string, Job, platform::PathOrder>;
    void StopWaiting(Job& job);
    Jobs::iterator DropBefore(const std::string& text);

    const platform::PathRules& rules_;
    Jobs jobs_;
    // Asked for, not begun: in the walk's order.
    std::set<Job*, platform::PathOrder> waiting_;
    std::size_t unread_ = 0;  // jobs asked for and not done
    std::size_t heldBytes_ = 0;
    bool heldFull_ = false;  // a reader found the bound reached
};

}  // namespace quarrow
