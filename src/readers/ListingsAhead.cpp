#include "readers/ListingsAhead.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "Failure.h"

namespace quarrow {

using platform::Held;

// What a read without the lock gives.
struct ListingsAhead::Unlocked {
    ListingQueue::Read read;
    std::exception_ptr failure;
    bool waited = false;  // longer than a spin: it waited for the storage
};

ListingsAhead::ListingsAhead(const platform::PathRules& rules, platform::ListingReaderFactory& factory,
                             ReaderCount count, std::chrono::microseconds startAfter, Clock clock,
                             ProcessorClock processorTime, unsigned processors)
    : rules_(rules), factory_(factory), clock_(std::move(clock)), processorTime_(std::move(processorTime)),
      processors_(std::max(processors, 1u)), queue_(rules), count_(count),
      window_(4 * static_cast<std::size_t>(std::max(count.Wanted(), 1u)) + 4), opensAt_(clock_() + startAfter),
      wanted_(std::max(count.Wanted(), 1u)) {
    open_ = startAfter.count() <= 0;
}

ListingsAhead::~ListingsAhead() { Stop(); }

void ListingsAhead::Stop() {
    {
        Held held(lock_);
        stopping_ = true;
        news_.fetch_add(1, std::memory_order_release);
        work_.WakeAll();
    }
    threads_.clear();  // each waits for its thread
    readings_.clear();
}

void ListingsAhead::Finish() {
    Stop();
    Held held(lock_);
    ThrowIfFailed();
}

void ListingsAhead::Fail(std::exception_ptr failure) {
    if (!failure_) failure_ = std::move(failure);
    stopping_ = true;
    news_.fetch_add(1, std::memory_order_release);
    work_.WakeAll();
    listing_.WakeAll();
}

// Out of memory stays what it is; any other failure of a reader ends the
// run as a failure of the walk.
void ListingsAhead::ThrowIfFailed() const {
    if (!failure_) return;
    try {
        std::rethrow_exception(failure_);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        throw Failure(kThreadErrorKind, error.what(), QUARROW_CALLER_ADDRESS());
    } catch (...) {
        throw Failure(kThreadErrorKind, "", QUARROW_CALLER_ADDRESS());
    }
}

// The walk's time alone may end within a round: the texts of a round that
// lists a slow directory are asked for, not left to the walk.
void ListingsAhead::Ask(const std::string& text) {
    if (!open_ && !(open_ = wanted_ > 0 && clock_() >= opensAt_)) return;
    asked_.push_back(text);
}

void ListingsAhead::EndRound() {
    if (!open_) {
        // The texts passed meanwhile are listed by the walk itself.
        open_ = wanted_ > 0 && clock_() >= opensAt_;
        return;
    }
    if (asked_.empty()) return;
    // The walk's own reader comes with the first jobs: until then the file
    // system keeps nothing for readers.
    if (walkReading_ == nullptr && (walkReading_ = MakeReading()) == nullptr) {
        asked_.clear();
        wanted_ = 0;
        open_ = false;  // the walk goes on one directory at a time
        return;
    }
    std::size_t more = 0;
    {
        Held held(lock_);
        ThrowIfFailed();
        std::size_t added = 0;
        for (std::string& text : asked_) {
            if (queue_.Full()) break;
            if (queue_.Add(std::move(text), nullptr)) ++added;
        }
        WakeReaders(added);
        FollowCount();
        // Jobs that no reader will take soon: more readers, up to the
        // number wanted.
        if (started_ < wanted_ && queue_.Waiting() > sleepingReaders_) {
            more = std::min(queue_.Waiting() - sleepingReaders_, wanted_ - started_);
        }
    }
    asked_.clear();
    StartReaders(more);
}

// More threads where the count grew, and a window that asks for enough
// listings to keep them busy.
void ListingsAhead::FollowCount() {
    if (refused_ || !count_.Look(clock_(), processorTime_)) return;
    wanted_ = count_.Wanted();
    window_ = 4 * wanted_ + 4;
}

// Starts `count` more reader threads. Where the system refuses one, the
// readers already started take the jobs; where it refuses the first, the
// walk goes on one directory at a time.
void ListingsAhead::StartReaders(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!StartReader()) {
            refused_ = true;
            wanted_ = threads_.size();
            open_ = !threads_.empty();  // jobs asked already are read by the walk
            return;
        }
    }
}

// A reader of the file system for one thread, or nullptr where it gives none.
std::unique_ptr<ListingsAhead::Reading> ListingsAhead::MakeReading() {
    try {
        std::unique_ptr<platform::ListingReader> reader = factory_.CreateListingReader();
        if (reader) return std::make_unique<Reading>(std::move(reader), rules_);
    } catch (const std::exception&) {
    }
    return nullptr;
}

bool ListingsAhead::StartReader() {
    std::unique_ptr<Reading> made = MakeReading();
    if (!made) return false;
    try {
        readings_.push_back(std::move(made));
        Reading* reading = readings_.back().get();
        threads_.reserve(threads_.size() + 1);  // a thread started is never let go unjoined
        threads_.push_back(std::make_unique<platform::WorkerThread>([this, reading] { Run(*reading); }));
    } catch (const std::exception&) {
        if (readings_.size() > threads_.size()) readings_.pop_back();
        return false;
    }
    threadsStarted_ = std::max(threadsStarted_, threads_.size());
    Held held(lock_);
    ++started_;
    return true;
}

// Readers that look for work see the news; of those that sleep, as many
// wake as there are new jobs, or all: a reader that is awake takes one job
// after another.
void ListingsAhead::WakeReaders(std::size_t jobs) {
    if (jobs == 0) return;
    news_.fetch_add(1, std::memory_order_release);
    for (std::size_t woken = 0; woken < jobs && woken < sleepingReaders_; ++woken) work_.WakeOne();
}

// A reader stops with the readers; the walk stops waiting once its job is
// done. Either reads the first job waiting (the walk its own first, where
// no reader has begun it), unless the listings held ahead are at their
// bound. With nothing to read, a thread spins a moment before it sleeps:
// a wait that ends this soon costs less than a sleep and a wake.
ListingsAhead::Turn ListingsAhead::NextTurn(Job* awaited, bool spun) {
    const bool stops = awaited == nullptr ? stopping_ : awaited->state == Job::State::kDone;
    Job* next = nullptr;
    if (!stops) next = awaited != nullptr && awaited->state == Job::State::kAsked ? awaited : queue_.Next();
    return Turn{platform::NextPoolTurn(stops, next != nullptr, !spun), next};
}

// Lets go of the lock and looks again and again, for a moment, whether
// `seen()` holds. Only while the threads that do not sleep (this one among
// them) are no more than the processors: one that looks must not take the
// processor of one that reads.
template <typename Seen>
void ListingsAhead::Spin(Seen seen) {
    const std::size_t sleeping = sleepingReaders_ + (walkWaitsFor_ != nullptr ? 1 : 0);
    if (started_ + 1 - sleeping > processors_) return;
    lock_.Release();
    const auto until = clock_() + std::chrono::microseconds(kSpinMicroseconds);
    for (unsigned look = 1; !seen() && look < kMostLooks; ++look) {
        platform::Relax();
        if (look % 64 == 0 && clock_() >= until) break;
    }
    lock_.Acquire();
}

// A failure on the reader's thread (out of memory, say) is carried to the
// walk, which ends the run with it: no exception leaves the thread.
void ListingsAhead::Run(Reading& reading) {
    Held held(lock_);
    try {
        Serve(reading);
    } catch (...) {
        Fail(std::current_exception());
    }
}

void ListingsAhead::Serve(Reading& reading) {
    bool spun = false;
    for (;;) {
        const Turn turn = NextTurn(nullptr, spun);
        spun = turn.kind == platform::PoolTurn::kSpin;
        switch (turn.kind) {
            case platform::PoolTurn::kStop: return;
            case platform::PoolTurn::kWork: Read(reading, *turn.job); break;
            case platform::PoolTurn::kSpin: {
                const unsigned news = news_.load(std::memory_order_acquire);
                Spin([this, news] { return news_.load(std::memory_order_acquire) != news; });
                break;
            }
            case platform::PoolTurn::kSleep:
                ++sleepingReaders_;
                work_.Wait(lock_);
                --sleepingReaders_;
                break;
        }
    }
}

// The walk reads the job itself where no reader has begun it, and others
// while a reader is at it; it spins a moment, then sleeps, where there is
// nothing to read.
void ListingsAhead::WaitUntilDone(Job& job) {
    if (job.state == Job::State::kDone) return ThrowIfFailed();
    const auto began = clock_();
    bool spun = false;
    for (;;) {
        ThrowIfFailed();
        const Turn turn = NextTurn(&job, spun);
        if (turn.kind == platform::PoolTurn::kStop) break;
        spun = turn.kind == platform::PoolTurn::kSpin;
        if (turn.kind == platform::PoolTurn::kWork) {
            Read(*walkReading_, *turn.job);
        } else if (spun) {
            const unsigned news = news_.load(std::memory_order_acquire);
            Spin([this, &job, news] {
                return job.done.load(std::memory_order_acquire) || news_.load(std::memory_order_acquire) != news;
            });
        } else {
            walkWaitsFor_ = &job;
            listing_.Wait(lock_);
            walkWaitsFor_ = nullptr;
        }
    }
    count_.WalkWaited(clock_() - began);
    ThrowIfFailed();
}

// Reads the job in four steps: claims it, reads it without the lock, hands
// the listing over, and wakes the threads it concerns.
void ListingsAhead::Read(Reading& reading, Job& job) {
    std::shared_ptr<platform::ListingHandle> parent = queue_.Claim(job);
    const bool walks = &reading == walkReading_.get();
    lock_.Release();
    Unlocked read = ReadUnlocked(reading, *job.text, std::move(parent));  // no job is erased while it is read
    lock_.Acquire();
    if (read.failure) {
        queue_.MarkDone(job);
        Fail(std::move(read.failure));
        return;
    }
    const std::size_t added = queue_.HandOver(job, read.read);
    count_.Listed(read.waited);
    WakeWhomItConcerns(job, added, read.waited, walks);
}

// Enters and lists `text` and finds its subdirectories, with the lock let go.
ListingsAhead::Unlocked ListingsAhead::ReadUnlocked(Reading& reading, const std::string& text,
                                                    std::shared_ptr<platform::ListingHandle> parent) {
    const auto began = clock_();
    Unlocked result;
    ListingQueue::Read& read = result.read;
    try {
        read.listing = std::make_unique<platform::PreparedListing>();
        reading.reader->Read(text, parent, *read.listing, ListingQueue::kMaxListingBytes);
        parent.reset();
        if (read.listing->outcome == platform::PreparedListing::Outcome::kEntered) {
            FindSubdirectories(reading, *read.listing, read.found);
        }
        read.forSubdirectories = std::move(read.listing->forSubdirectories);
        read.bytes = read.listing->Bytes();
    } catch (...) {
        result.failure = std::current_exception();
        read.listing.reset();
        read.found.clear();
    }
    if (read.found.empty()) read.forSubdirectories.reset();  // let go of it before the lock is taken
    // Longer than a spin: it waited for the storage.
    result.waited = clock_() - began >= std::chrono::microseconds(kSpinMicroseconds);
    return result;
}

// Wakes the walk where it waits for this job, and readers for the jobs
// added. Down a chain that waits for the storage, the walk would sleep and
// be woken for every level a reader hands over; where the walk waits for
// the level just read, the reader leaves the next to the walk (no reader
// takes it), which reads such a chain itself, as the walk one at a time
// does. Where the walk is busy elsewhere (other chains, say), or a level
// takes less than a spin, the readers go on down the chain.
void ListingsAhead::WakeWhomItConcerns(const Job& job, std::size_t added, bool waited, bool walks) {
    // Levels of a chain that waited for the storage, one after another: a
    // single slow one is a reader that lost its processor for a moment.
    const bool lone = queue_.LoneNext(added);
    if (lone) slowInARow_ = waited ? slowInARow_ + 1 : 0;
    const bool storageChain = lone && slowInARow_ >= 2;
    if (walks) {
        if (!storageChain) WakeReaders(added);
        return;
    }
    if (walkWaitsFor_ == &job) {
        listing_.WakeOne();
        if (storageChain) {
            queue_.LeaveFirstToTheWalk();
            return;
        }
    }
    // A reader takes the next job itself: one fewer to wake.
    WakeReaders(added > 0 ? added - 1 : 0);
}

// The texts the walk will give the subdirectories of the listing, in the
// walk's own form. Directory links are left to the walk, which knows which
// of them close a cycle.
void ListingsAhead::FindSubdirectories(Reading& reading, const platform::PreparedListing& listing,
                                       std::vector<std::string>& found) {
    class Finder final : public platform::EntryVisitor {
    public:
        Finder(EntryTextBuilder& texts, std::vector<std::string>& found) : texts_(texts), found_(found) {}
        void Visit(const platform::DirectoryEntry& entry) override {
            if (RoleOf(entry) == EntryRole::kDirectory) found_.push_back(texts_.With(entry.name));
        }

    private:
        EntryTextBuilder& texts_;
        std::vector<std::string>& found_;
    } finder(reading.texts, found);
    reading.texts.Begin(listing.reported);
    listing.entries.VisitAll(finder);
}

std::unique_ptr<platform::PreparedListing> ListingsAhead::Take(const std::string& text) {
    if (walkReading_ == nullptr) return nullptr;
    Held held(lock_);
    ThrowIfFailed();
    Job* job = queue_.Find(text);
    if (job == nullptr) return nullptr;
    WaitUntilDone(*job);
    bool room = false;
    std::unique_ptr<platform::PreparedListing> listing = queue_.Release(*job, room);
    // Room for listings again: the readers that found none go on.
    if (room) {
        news_.fetch_add(1, std::memory_order_release);
        work_.WakeAll();
    }
    return listing;
}

}  // namespace quarrow
