// Listings made ahead of the walk: reader threads enter and list the
// directories that the walk will take next, so that the walk finds each
// listing ready when its turn comes. The walk keeps its own order and its
// lists; only the waiting for the storage moves to the readers.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace quarrow {

class ListingsAhead {
public:
    // The listings held ahead, finished or not yet taken, hold at most
    // this many bytes; one listing in the making at most kMaxListingBytes.
    static constexpr std::size_t kHeldBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxListingBytes = std::size_t{512} << 10;
    // At most this many directories are asked for and not yet taken.
    static constexpr std::size_t kMaxAsked = 1024;

    // Starts `readers` threads (at least one) with readers of fileSystem.
    // Throws when no thread can be started; the threads started end first.
    ListingsAhead(platform::FileSystem& fileSystem, unsigned readers);
    // Stops the readers and waits for them: no thread outlives this object.
    ~ListingsAhead();
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    // How many of the work list's first texts should be asked for.
    std::size_t Window() const { return window_; }
    // Asks for the listing of `text`, a text of the work list that the walk
    // has not taken yet; the first asked is read first.
    void Ask(const std::string& text);
    // Ends a round of asks and hands them to the readers: texts asked in
    // later rounds are read before this round's.
    void EndRound();
    // The listing of `text`, the text the walk takes now: waits while a
    // reader makes it. nullptr when none is made or being made; the walk
    // then lists the directory itself. Listings asked for texts that sort
    // before `text` can no longer be taken and are dropped.
    std::unique_ptr<platform::PreparedListing> Take(const std::string& text);

private:
    struct Job;
    struct Order {
        const platform::FileSystem* fileSystem;
        bool operator()(const std::string& a, const std::string& b) const {
            return fileSystem->Compare(a, b) < 0;
        }
    };
    class Held;

    void Read(platform::ListingReader& reader);
    void DropBefore(const std::string& text);
    void Stop();

    platform::FileSystem& fileSystem_;
    std::size_t window_;
    bool walkWaits_;
    platform::Monitor monitor_;
    // Changed by the walk only (it alone may call the file system's order),
    // under the lock: readers see the jobs through the queue.
    std::map<std::string, std::unique_ptr<Job>, Order> jobs_;
    std::vector<std::string> asked_;  // this round's asks, the walk's own
    std::vector<Job*> queue_;       // read from the back
    std::size_t roundStart_ = 0;    // where this round's asks begin in queue_
    std::size_t heldBytes_ = 0;
    bool stopping_ = false;
    bool walkWaiting_ = false;
    unsigned idleReaders_ = 0;
    // The monitor's conditions: work for the readers, a listing for the walk.
    static constexpr int kWork = 0;
    static constexpr int kListing = 1;
    std::vector<std::unique_ptr<platform::ListingReader>> readers_;
    std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
};

}  // namespace quarrow
