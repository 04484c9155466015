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

#include "EntryText.h"
#include "platform/Platform.h"

namespace quarrow {

class ListingsAhead {
public:
    // Readers begin no listing while the listings made and not yet taken
    // hold this many bytes; each listing holds at most kMaxListingBytes. So
    // the listings held ahead stay below kHeldBytes plus kMaxListingBytes
    // for each thread.
    static constexpr std::size_t kHeldBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxListingBytes = std::size_t{512} << 10;
    // At most this many directories are asked for and not yet taken.
    static constexpr std::size_t kMaxAsked = 1024;

    // Readers of fileSystem on up to `readers` threads (at least one),
    // started once the walk has gone on alone for `startAfter`, as it finds
    // work for them: a tree without subdirectories starts none.
    ListingsAhead(platform::FileSystem& fileSystem, unsigned readers,
                  std::chrono::microseconds startAfter = std::chrono::microseconds(0));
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
    // Stops the readers, so that they let go of all they hold (descriptors
    // among it): the walk goes on alone. Throws what failed on a reader's
    // thread, as Take and EndRound do.
    void Finish();

private:
    struct Job;
    struct TextOrder {
        const platform::FileSystem* fileSystem;
        bool operator()(const std::string& a, const std::string& b) const {
            return fileSystem->Compare(a, b) < 0;
        }
    };
    struct JobOrder {
        const platform::FileSystem* fileSystem;
        bool operator()(const Job* a, const Job* b) const;
    };
    // What one thread reads with: its reader, and the builder of the texts
    // of the subdirectories it finds.
    struct Reading {
        Reading(std::unique_ptr<platform::ListingReader> r, const platform::FileSystem& fileSystem)
            : reader(std::move(r)), texts(fileSystem) {}
        std::unique_ptr<platform::ListingReader> reader;
        EntryTextBuilder texts;
        std::vector<std::string> found;
    };
    class Held;

    void StartReaders(std::size_t count);
    bool StartReader();
    std::unique_ptr<Reading> MakeReading();
    void Run(Reading& reading);
    void Serve(Reading& reading);
    // The first job asked for and not begun, unless the listings held
    // ahead are at their bound.
    Job* Next();
    // Reads the job; called with the lock held, which is let go meanwhile.
    bool Read(Reading& reading, Job& job);
    bool LoneNext(std::size_t added) const;
    void FindSubdirectories(Reading& reading, const platform::PreparedListing& listing);
    bool Add(std::string text, const std::shared_ptr<void>& parent);
    void WakeReaders(std::size_t jobs);
    template <typename Seen>
    void Spin(Seen seen);
    void DropBefore(const std::string& text);
    void Stop();
    // Keeps the first failure of a reader's thread for the walk and stops
    // the readers; with the lock held.
    void Fail(std::exception_ptr failure);
    // Throws on the walk's thread what failed on a reader's; with the lock held.
    void ThrowIfFailed() const;

    platform::FileSystem& fileSystem_;
    std::size_t window_;
    platform::Monitor monitor_;
    // All that follows is shared under the monitor's lock, but asked_ and
    // walkReading_, which only the walk uses.
    std::map<std::string, std::unique_ptr<Job>, TextOrder> jobs_;
    std::set<Job*, JobOrder> waiting_;  // asked for, not begun: in the walk's order
    std::vector<std::string> asked_;
    std::unique_ptr<Reading> walkReading_;  // the walk reads too while it would wait
    bool open_ = false;  // the walk asks for listings: its time alone is over
    std::chrono::steady_clock::time_point opensAt_;
    std::size_t heldBytes_ = 0;
    bool heldFull_ = false;  // a reader found the bound reached
    bool stopping_ = false;
    std::exception_ptr failure_;  // the first failure on a reader's thread, for the walk
    const Job* walkWaitsFor_ = nullptr;  // the job the walk sleeps for
    std::size_t slowInARow_ = 0;         // see Read
    unsigned sleepingReaders_ = 0;
    // Counts news for threads that look without the lock: jobs added, room
    // made for listings, the end.
    std::atomic<unsigned> news_{0};
    const std::size_t processors_;
    std::size_t started_ = 0;  // reader threads started
    std::size_t wanted_;       // at most this many; only the walk uses it
    static constexpr int kSpinMicroseconds = 50;
    // The monitor's conditions: work for the readers, a listing for the walk.
    static constexpr int kWork = 0;
    static constexpr int kListing = 1;
    std::vector<std::unique_ptr<Reading>> readings_;
    std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
};

}  // namespace quarrow
