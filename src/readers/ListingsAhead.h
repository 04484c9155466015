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
//
// The jobs are a ListingQueue; this class is the pool of threads that
// works it, under one lock, with one place (NextTurn) that decides whether
// a thread reads, spins for a moment, sleeps or stops, by the rule it
// shares with the lookup crew (platform::NextPoolTurn).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "EntryText.h"
#include "platform/Platform.h"
#include "platform/PreparedListing.h"
#include "platform/ThreadSafety.h"
#include "platform/Threads.h"
#include "readers/ListingQueue.h"
#include "readers/ReaderCount.h"

namespace quarrow {

class ListingsAhead {
public:
    // Readers made by `factory` on as many threads as `count` wants (at
    // least one), started once the walk has gone on alone for `startAfter`,
    // as it finds work for them: a tree without subdirectories starts none.
    // The texts follow `rules`, the file system's own. Time is read from
    // `clock`, the process's processor time from `processorTime`; the
    // machine has `processors`.
    ListingsAhead(const platform::PathRules& rules, platform::ListingReaderFactory& factory, ReaderCount count,
                  std::chrono::microseconds startAfter, Clock clock, ProcessorClock processorTime,
                  unsigned processors);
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
    using Job = ListingQueue::Job;
    // What one thread reads with: its reader, and the builder of the texts
    // of the subdirectories it finds.
    struct Reading {
        Reading(std::unique_ptr<platform::ListingReader> r, const platform::PathRules& rules)
            : reader(std::move(r)), texts(rules) {}
        std::unique_ptr<platform::ListingReader> reader;
        EntryTextBuilder texts;
    };
    // What a thread does next.
    struct Turn {
        platform::PoolTurn kind;
        Job* job = nullptr;  // kWork: the job to read
    };
    // The one place that decides it, for a reader thread (`awaited`
    // nullptr) or for the walk waiting for the job `awaited`; `spun`: the
    // thread spun for a moment already since it last read or slept.
    Turn NextTurn(Job* awaited, bool spun) QUARROW_REQUIRES(lock_);

    void FollowCount() QUARROW_REQUIRES(lock_);
    void StartReaders(std::size_t count);
    bool StartReader();
    std::unique_ptr<Reading> MakeReading();
    void Run(Reading& reading) QUARROW_EXCLUDES(lock_);
    void Serve(Reading& reading) QUARROW_REQUIRES(lock_);
    void WaitUntilDone(Job& job) QUARROW_REQUIRES(lock_);
    // Reads the job; called with the lock held, which is let go meanwhile.
    void Read(Reading& reading, Job& job) QUARROW_REQUIRES(lock_);
    struct Unlocked;
    Unlocked ReadUnlocked(Reading& reading, const std::string& text, std::shared_ptr<platform::ListingHandle> parent)
        QUARROW_EXCLUDES(lock_);
    void WakeWhomItConcerns(const Job& job, std::size_t added, bool waited, bool walks) QUARROW_REQUIRES(lock_);
    void FindSubdirectories(Reading& reading, const platform::PreparedListing& listing,
                            std::vector<std::string>& found);
    void WakeReaders(std::size_t jobs) QUARROW_REQUIRES(lock_);
    template <typename Seen>
    void Spin(Seen seen) QUARROW_REQUIRES(lock_);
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
    ListingQueue queue_ QUARROW_GUARDED_BY(lock_);
    bool stopping_ QUARROW_GUARDED_BY(lock_) = false;
    // The first failure on a reader's thread, for the walk.
    std::exception_ptr failure_ QUARROW_GUARDED_BY(lock_);
    const Job* walkWaitsFor_ QUARROW_GUARDED_BY(lock_) = nullptr;  // the job the walk sleeps for
    std::size_t slowInARow_ QUARROW_GUARDED_BY(lock_) = 0;         // see WakeWhomItConcerns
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
