#include "ListingsAhead.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace quarrow {

struct ListingsAhead::Job {
    enum class State { kAsked, kReading, kDone };
    std::string text;
    State state = State::kAsked;
    bool dropped = false;  // no longer wanted; the reader throws its listing away
    std::unique_ptr<platform::PreparedListing> listing;
    std::size_t bytes = 0;  // what the listing counts against kHeldBytes
};

// The monitor's lock for one scope.
class ListingsAhead::Held {
public:
    explicit Held(platform::Monitor& monitor) : monitor_(monitor) { monitor_.Lock(); }
    ~Held() { monitor_.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    platform::Monitor& monitor_;
};

ListingsAhead::ListingsAhead(platform::FileSystem& fileSystem, unsigned readers)
    : fileSystem_(fileSystem), window_(4 * static_cast<std::size_t>(readers < 1 ? 1 : readers) + 4),
      walkWaits_(fileSystem.WalkWaitsForReaders()), jobs_(Order{&fileSystem}) {
    if (readers < 1) readers = 1;
    queue_.reserve(kMaxAsked);
    try {
        for (unsigned i = 0; i < readers; ++i) {
            std::unique_ptr<platform::ListingReader> reader = fileSystem_.CreateListingReader();
            if (!reader) break;
            platform::ListingReader* own = reader.get();
            readers_.push_back(std::move(reader));
            threads_.push_back(std::make_unique<platform::WorkerThread>([this, own] { Read(*own); }));
        }
    } catch (...) {
        Stop();
        throw;
    }
}

ListingsAhead::~ListingsAhead() { Stop(); }

void ListingsAhead::Stop() {
    {
        Held held(monitor_);
        stopping_ = true;
        monitor_.WakeAll(kWork);
    }
    threads_.clear();  // each waits for its thread
    readers_.clear();
}

void ListingsAhead::Ask(const std::string& text) {
    if (!threads_.empty()) asked_.push_back(text);
}

void ListingsAhead::EndRound() {
    if (threads_.empty() || asked_.empty()) return;
    Held held(monitor_);
    for (std::string& text : asked_) {
        if (jobs_.size() >= kMaxAsked || heldBytes_ >= kHeldBytes) break;
        auto [at, added] = jobs_.try_emplace(text);
        if (!added) continue;
        at->second = std::make_unique<Job>();
        at->second->text = std::move(text);
        queue_.push_back(at->second.get());
    }
    asked_.clear();
    // The first asked is read first, before the asks of earlier rounds.
    std::reverse(queue_.begin() + static_cast<std::ptrdiff_t>(roundStart_), queue_.end());
    // As many wakes as new jobs or idle readers, whichever is fewer: not a
    // wake per text; a reader that is awake takes one queued job after another.
    const std::size_t added = queue_.size() - roundStart_;
    for (std::size_t woken = 0; woken < added && woken < idleReaders_; ++woken) monitor_.WakeOne(kWork);
    roundStart_ = queue_.size();
}

// Asked texts are taken in the work list's order, and every text the walk
// adds sorts after the one it takes: a job before `text` is one whose
// directory left the list untaken (a copy removed with another).
void ListingsAhead::DropBefore(const std::string& text) {
    auto end = jobs_.lower_bound(text);
    for (auto at = jobs_.begin(); at != end;) {
        Job& job = *at->second;
        if (job.state == Job::State::kReading) {
            job.dropped = true;
            ++at;
            continue;
        }
        if (job.state == Job::State::kAsked) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
            roundStart_ = std::min(roundStart_, queue_.size());
        }
        heldBytes_ -= job.bytes;
        at = jobs_.erase(at);
    }
}

std::unique_ptr<platform::PreparedListing> ListingsAhead::Take(const std::string& text) {
    if (threads_.empty()) return nullptr;
    Held held(monitor_);
    if (jobs_.empty()) return nullptr;
    DropBefore(text);
    auto at = jobs_.find(text);
    if (at == jobs_.end()) return nullptr;
    Job& job = *at->second;
    if (job.state == Job::State::kAsked && !walkWaits_) {
        // No reader has it in hand yet: the walk lists it sooner itself.
        queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        roundStart_ = std::min(roundStart_, queue_.size());
        jobs_.erase(at);
        return nullptr;
    }
    while (job.state != Job::State::kDone) {
        walkWaiting_ = true;
        monitor_.Wait(kListing);
        walkWaiting_ = false;
    }
    std::unique_ptr<platform::PreparedListing> listing = std::move(job.listing);
    heldBytes_ -= job.bytes;
    jobs_.erase(at);
    return listing;
}

void ListingsAhead::Read(platform::ListingReader& reader) {
    Held held(monitor_);
    for (;;) {
        while (!stopping_ && queue_.empty()) {
            ++idleReaders_;
            monitor_.Wait(kWork);
            --idleReaders_;
        }
        if (stopping_) return;
        Job& job = *queue_.back();
        queue_.pop_back();
        roundStart_ = std::min(roundStart_, queue_.size());
        job.state = Job::State::kReading;
        const std::string& text = job.text;  // the walk leaves a job's text alone while it is read
        monitor_.Unlock();
        std::unique_ptr<platform::PreparedListing> listing;
        std::size_t bytes = 0;
        try {
            listing = std::make_unique<platform::PreparedListing>();
            reader.Read(text, *listing, kMaxListingBytes);
            bytes = listing->Bytes();
        } catch (...) {
            listing.reset();  // out of memory, say: the walk lists it itself
        }
        monitor_.Lock();
        if (job.dropped || heldBytes_ + bytes > kHeldBytes) {
            listing.reset();
            bytes = 0;
        }
        job.listing = std::move(listing);
        job.bytes = bytes;
        heldBytes_ += bytes;
        job.state = Job::State::kDone;
        if (walkWaiting_) monitor_.WakeOne(kListing);
    }
}

}  // namespace quarrow
