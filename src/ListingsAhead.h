// Listings made ahead of the walk: reader threads enter and list the
// directories that the walk will take next, so that the walk finds each
// listing ready when its turn comes. The walk keeps its own order and its
// lists; only the waiting for the storage moves to the readers.
//
// The walk takes its directories in the order of their texts (each one it
// takes is the first of its work list, and every text it adds sorts after
// the one it took). The readers keep to that order: they read the first
// text that is asked for and not yet read, and a listing they make asks for
// the subdirectories it holds, under the texts the walk will give them. So
// the readers go on down the tree ahead of the walk, not only as far as the
// walk has come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Clock.h"
#include "EntryText.h"
#include "ReaderCount.h"
#include "platform/Platform.h"
#include "platform/PreparedListing.h"
#include "platform/ThreadSafety.h"
#include "platform/Threads.h"

namespace quarrow {

class ListingsAhead {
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

    // Readers made by `factory` on as many threads as `count` wants (at
    // least one), started once the walk has gone on alone for `startAfter`,
    // as it finds work for them: a tree without subdirectories starts none.
    // The texts follow `rules`, the file system's own. Time is read from
    // `clock`, the process's processor time from `processorTime`.
    ListingsAhead(const platform::PathRules& rules, platform::ListingReaderFactory& factory, ReaderCount count,
                  std::chrono::microseconds startAfter = std::chrono::microseconds(0),
                  Clock clock = std::chrono::steady_clock::now, ProcessorClock processorTime = platform::ProcessorTime);
    // Stops the readers and waits for them: no thread outlives this object.
    ~ListingsAhead();
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    // How many of the work list's first texts should be asked for.
    std::size_t Window() const { return window_; }
    // Asks for the listing of `text`, a text of the work list that the walk
    // has not taken yet.
    void Ask(const std::string& text);
    // Ends a round of asks and hands them to the readers.
    void EndRound();
    // The listing of `text`, the text the walk takes now. Where it is asked
    // for and no reader has begun it, the walk reads it here; where a reader
    // is at it, the walk reads other listings asked for, or waits. nullptr
    // when none was asked for: the walk then lists the directory itself.
    // Listings asked for texts that sort before `text` can no longer be
    // taken and are dropped.
    std::unique_ptr<platform::PreparedListing> Take(const std::string& text);
    // How many reader threads were started, at most, since this object was made.
    std::size_t ThreadsStarted() const { return threadsStarted_; }
    // Stops the readers, so that they let go of all they hold (descriptors
    // among it): the walk goes on alone. Throws what failed on a reader's
    // thread, as Take and EndRound do.
    void Finish();

private:
    struct Job;
    // What one thread reads with: its reader, and the builder of the texts
    // of the subdirectories it finds.
    struct Reading {
        Reading(std::unique_ptr<platform::ListingReader> r, const platform::PathRules& rules)
            : reader(std::move(r)), texts(rules) {}
        std::unique_ptr<platform::ListingReader> reader;
        EntryTextBuilder texts;
        std::vector<std::string> found;
    };

    std::size_t AddAsked() QUARROW_REQUIRES(lock_);
    void FollowCount() QUARROW_REQUIRES(lock_);
    void StartReaders(std::size_t count);
    bool StartReader();
    std::unique_ptr<Reading> MakeReading();
    void Run(Reading& reading) QUARROW_EXCLUDES(lock_);
    void Serve(Reading& reading) QUARROW_REQUIRES(lock_);
    // The first job asked for and not begun, unless the listings held
    // ahead are at their bound.
    Job* Next() QUARROW_REQUIRES(lock_);
    // What a read without the lock gives.
    struct Unlocked {
        std::unique_ptr<platform::PreparedListing> listing;
        std::shared_ptr<platform::ListingHandle> forSubdirectories;
        std::size_t bytes = 0;
        std::exception_ptr failure;
        bool waited = false;  // longer than a spin: it waited for the storage
    };
    // Reads the job; called with the lock held, which is let go meanwhile.
    void Read(Reading& reading, Job& job) QUARROW_REQUIRES(lock_);
    void StopWaiting(Job& job) QUARROW_REQUIRES(lock_);
    std::shared_ptr<platform::ListingHandle> Claim(Job& job) QUARROW_REQUIRES(lock_);
    Unlocked ReadUnlocked(Reading& reading, const std::string& text, std::shared_ptr<platform::ListingHandle> parent)
        QUARROW_EXCLUDES(lock_);
    std::size_t HandOver(Reading& reading, Job& job, Unlocked& read) QUARROW_REQUIRES(lock_);
    void MarkDone(Job& job) QUARROW_REQUIRES(lock_);
    void WakeWhomItConcerns(const Job& job, std::size_t added, bool waited, bool walks) QUARROW_REQUIRES(lock_);
    bool LoneNext(std::size_t added) const QUARROW_REQUIRES(lock_);
    void FindSubdirectories(Reading& reading, const platform::PreparedListing& listing);
    bool Add(std::string text, const std::shared_ptr<platform::ListingHandle>& parent) QUARROW_REQUIRES(lock_);
    void WakeReaders(std::size_t jobs) QUARROW_REQUIRES(lock_);
    template <typename Seen>
    void Spin(Seen seen) QUARROW_REQUIRES(lock_);
    using Jobs = std::map<std::string, std::unique_ptr<Job>, platform::PathOrder>;
    // Drops the jobs before `text`; gives the first of those after.
    Jobs::iterator DropBefore(const std::string& text) QUARROW_REQUIRES(lock_);
    void WaitUntilDone(Job& job) QUARROW_REQUIRES(lock_);
    void Stop() QUARROW_EXCLUDES(lock_);
    // Keeps the first failure of a reader's thread for the walk and stops
    // the readers.
    void Fail(std::exception_ptr failure) QUARROW_REQUIRES(lock_);
    // Throws on the walk's thread what failed on a reader's.
    void ThrowIfFailed() const QUARROW_REQUIRES(lock_);

    const platform::PathRules& rules_;
    platform::ListingReaderFactory& factory_;
    const Clock clock_;
    const ProcessorClock processorTime_;
    const std::size_t processors_;
    static constexpr int kSpinMicroseconds = 50;
    // A spin also ends after this many looks, whatever the clock says.
    static constexpr unsigned kMostLooks = 16384;

    // --- Shared by the walk and the readers, under lock_.
    mutable platform::Lock lock_;
    platform::Condition work_;     // jobs for the readers, room for listings, the end
    platform::Condition listing_;  // the listing the walk waits for is done, or a reader failed
    Jobs jobs_ QUARROW_GUARDED_BY(lock_);
    // Asked for, not begun: in the walk's order.
    std::set<Job*, platform::PathOrder> waiting_ QUARROW_GUARDED_BY(lock_);
    std::size_t unread_ QUARROW_GUARDED_BY(lock_) = 0;  // jobs asked for and not done
    std::size_t heldBytes_ QUARROW_GUARDED_BY(lock_) = 0;
    bool heldFull_ QUARROW_GUARDED_BY(lock_) = false;  // a reader found the bound reached
    bool stopping_ QUARROW_GUARDED_BY(lock_) = false;
    // The first failure on a reader's thread, for the walk.
    std::exception_ptr failure_ QUARROW_GUARDED_BY(lock_);
    const Job* walkWaitsFor_ QUARROW_GUARDED_BY(lock_) = nullptr;  // the job the walk sleeps for
    std::size_t slowInARow_ QUARROW_GUARDED_BY(lock_) = 0;         // see Read
    unsigned sleepingReaders_ QUARROW_GUARDED_BY(lock_) = 0;
    std::size_t started_ QUARROW_GUARDED_BY(lock_) = 0;  // reader threads started
    ReaderCount count_ QUARROW_GUARDED_BY(lock_);         // how many threads are wanted
    // Counts news for threads that look without the lock: jobs added, room
    // made for listings, the end.
    std::atomic<unsigned> news_{0};

    // --- The walk's alone: set before any reader starts, or never read by one.
    std::size_t window_;
    std::vector<std::string> asked_;
    // The walk reads too while it would wait; readers only compare their own with it.
    std::unique_ptr<Reading> walkReading_;
    bool open_ = false;  // the walk asks for listings: its time alone is over
    std::chrono::steady_clock::time_point opensAt_;
    std::size_t wanted_;  // reader threads to start at most
    bool refused_ = false;  // the system started no more threads: wanted_ stays
    std::size_t threadsStarted_ = 0;
    std::vector<std::unique_ptr<Reading>> readings_;
    std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
};

}  // namespace quarrow
