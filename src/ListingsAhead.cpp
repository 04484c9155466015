#include "ListingsAhead.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "Failure.h"

namespace quarrow {

struct ListingsAhead::Job {
    enum class State { kAsked, kReading, kDone };
    const std::string* text = nullptr;  // the key of the job in jobs_
    State state = State::kAsked;
    std::atomic<bool> done{false};  // state is kDone; read without the lock by a walk that spins
    bool dropped = false;  // no longer wanted; the listing is thrown away
    std::shared_ptr<platform::ListingHandle> parent;  // the forSubdirectories of the listing that asked for it
    std::unique_ptr<platform::PreparedListing> listing;
    std::size_t bytes = 0;  // what the listing counts against kHeldBytes
    bool waits = false;     // in waiting_, at waitingAt
    std::set<Job*, platform::PathOrder>::iterator waitingAt;
    // Jobs wait in the order of their texts.
    explicit operator std::string_view() const { return *text; }
};

using platform::Held;

namespace {
// What the map of jobs and the set of those waiting keep of a job besides
// the job and its text, roughly.
constexpr std::size_t kJobNodeBytes = 128;
}  // namespace

ListingsAhead::ListingsAhead(const platform::PathRules& rules, platform::ListingReaderFactory& factory,
                             ReaderCount count, std::chrono::microseconds startAfter, Clock clock,
                             ProcessorClock processorTime)
    : rules_(rules), factory_(factory), clock_(std::move(clock)), processorTime_(std::move(processorTime)),
      processors_(platform::ProcessorCount()), jobs_(platform::PathOrder{&rules}),
      waiting_(platform::PathOrder{&rules}), count_(count),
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
        WakeReaders(AddAsked());
        FollowCount();
        // Jobs that no reader will take soon: more readers, up to the
        // number wanted.
        if (started_ < wanted_ && waiting_.size() > sleepingReaders_) {
            more = std::min(waiting_.size() - sleepingReaders_, wanted_ - started_);
        }
    }
    StartReaders(more);
}

// Makes jobs of the texts asked for in the round; gives how many are new.
std::size_t ListingsAhead::AddAsked() {
    std::size_t added = 0;
    for (std::string& text : asked_) {
        if (unread_ >= kMaxAsked) break;
        if (Add(std::move(text), nullptr)) ++added;
    }
    asked_.clear();
    return added;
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

bool ListingsAhead::Add(std::string text, const std::shared_ptr<platform::ListingHandle>& parent) {
    auto [at, added] = jobs_.try_emplace(std::move(text));
    if (!added) return false;
    at->second = std::make_unique<Job>();
    Job& job = *at->second;
    job.text = &at->first;
    job.parent = parent;
    job.waitingAt = waiting_.insert(&job).first;
    job.waits = true;
    ++unread_;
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

// Lets go of the lock and looks again and again, for a moment, whether
// `seen()` holds: a wait that ends this soon costs less than a sleep and a
// wake. Only while the threads that do not sleep (this one among them) are
// no more than the processors: one that looks must not take the processor
// of one that reads.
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

ListingsAhead::Job* ListingsAhead::Next() {
    if (waiting_.empty()) return nullptr;
    if (heldBytes_ >= kHeldBytes) {
        heldFull_ = true;
        return nullptr;
    }
    return *waiting_.begin();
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
    while (!stopping_) {
        Job* job = Next();
        if (job != nullptr) {
            Read(reading, *job);
            spun = false;
        } else if (!spun) {
            const unsigned news = news_.load(std::memory_order_acquire);
            Spin([this, news] { return news_.load(std::memory_order_acquire) != news; });
            spun = true;
        } else {
            ++sleepingReaders_;
            work_.Wait(lock_);
            --sleepingReaders_;
            spun = false;
        }
    }
}

// Whether the one job asked for and not begun is the one just found: a
// chain, where no listing can be made ahead of the one before it.
bool ListingsAhead::LoneNext(std::size_t added) const { return added == 1 && waiting_.size() == 1; }

// Reads the job in four steps: claims it, reads it without the lock, hands
// the listing over, and wakes the threads it concerns.
void ListingsAhead::Read(Reading& reading, Job& job) {
    std::shared_ptr<platform::ListingHandle> parent = Claim(job);
    const bool walks = &reading == walkReading_.get();
    lock_.Release();
    Unlocked read = ReadUnlocked(reading, *job.text, std::move(parent));  // no job is erased while it is read
    lock_.Acquire();
    if (read.failure) {
        MarkDone(job);
        Fail(std::move(read.failure));
        return;
    }
    const std::size_t added = HandOver(reading, job, read);
    count_.Listed(read.waited);
    WakeWhomItConcerns(job, added, read.waited, walks);
}

void ListingsAhead::StopWaiting(Job& job) {
    if (!job.waits) return;
    waiting_.erase(job.waitingAt);
    job.waits = false;
}

// Takes the job from those waiting; gives what its directory is opened from.
std::shared_ptr<platform::ListingHandle> ListingsAhead::Claim(Job& job) {
    StopWaiting(job);
    job.state = Job::State::kReading;
    return std::move(job.parent);
}

// Enters and lists `text` and finds its subdirectories, with the lock let go.
ListingsAhead::Unlocked ListingsAhead::ReadUnlocked(Reading& reading, const std::string& text,
                                                    std::shared_ptr<platform::ListingHandle> parent) {
    const auto began = clock_();
    Unlocked read;
    reading.found.clear();
    try {
        read.listing = std::make_unique<platform::PreparedListing>();
        reading.reader->Read(text, parent, *read.listing, kMaxListingBytes);
        parent.reset();
        if (read.listing->outcome == platform::PreparedListing::Outcome::kEntered) {
            FindSubdirectories(reading, *read.listing);
        }
        read.forSubdirectories = std::move(read.listing->forSubdirectories);
        read.bytes = read.listing->Bytes();
    } catch (...) {
        read.failure = std::current_exception();
        read.listing.reset();
        reading.found.clear();
    }
    if (reading.found.empty()) read.forSubdirectories.reset();  // let go of it before the lock is taken
    // Longer than a spin: it waited for the storage.
    read.waited = clock_() - began >= std::chrono::microseconds(kSpinMicroseconds);
    return read;
}

// Puts the listing in the job and the subdirectories found among the jobs;
// gives how many were added.
std::size_t ListingsAhead::HandOver(Reading& reading, Job& job, Unlocked& read) {
    if (job.dropped) {
        read.listing.reset();
        read.bytes = 0;
        reading.found.clear();
    }
    // The walk asked for nothing else: the one subdirectory found is its
    // next but one, down a chain. The walk lists it itself, from the
    // directory the listing keeps for it.
    if (read.listing && reading.found.size() == 1 && jobs_.size() == 1) {
        reading.found.clear();
        read.listing->forSubdirectories = std::move(read.forSubdirectories);
    }
    std::size_t added = 0;
    for (std::string& found : reading.found) {
        if (unread_ >= kMaxAsked) {
            // The rest are asked for once the walk has them on its list; the
            // listing keeps its directory open for their readers till then.
            if (read.listing) read.listing->forSubdirectories = read.forSubdirectories;
            break;
        }
        if (Add(std::move(found), read.forSubdirectories)) ++added;
    }
    job.listing = std::move(read.listing);
    // The job's own text and nodes stay with the listing until it is taken.
    job.bytes = read.bytes + sizeof(Job) + job.text->capacity() + kJobNodeBytes;
    heldBytes_ += job.bytes;
    MarkDone(job);
    return added;
}

void ListingsAhead::MarkDone(Job& job) {
    job.state = Job::State::kDone;
    --unread_;
    job.done.store(true, std::memory_order_release);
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
    const bool lone = LoneNext(added);
    if (lone) slowInARow_ = waited ? slowInARow_ + 1 : 0;
    const bool storageChain = lone && slowInARow_ >= 2;
    if (walks) {
        if (!storageChain) WakeReaders(added);
        return;
    }
    if (walkWaitsFor_ == &job) {
        listing_.WakeOne();
        if (storageChain) {
            StopWaiting(**waiting_.begin());  // still asked for: the walk reads it when it takes it
            return;
        }
    }
    // A reader takes the next job itself: one fewer to wake.
    WakeReaders(added > 0 ? added - 1 : 0);
}

// The texts the walk will give the subdirectories of the listing, in the
// walk's own form. Directory links are left to the walk, which knows which
// of them close a cycle.
void ListingsAhead::FindSubdirectories(Reading& reading, const platform::PreparedListing& listing) {
    class Finder final : public platform::EntryVisitor {
    public:
        explicit Finder(Reading& reading) : reading_(reading) {}
        void Visit(const platform::DirectoryEntry& entry) override {
            if (RoleOf(entry) == EntryRole::kDirectory) reading_.found.push_back(reading_.texts.With(entry.name));
        }

    private:
        Reading& reading_;
    } finder(reading);
    reading.texts.Begin(listing.reported);
    listing.entries.VisitAll(finder);
}

// Asked texts are taken in the work list's order, and every text the walk
// adds sorts after the one it takes: a job before `text` is one whose
// directory left the list untaken (a copy removed with another, or one
// below a directory the walk did not enter).
ListingsAhead::Jobs::iterator ListingsAhead::DropBefore(const std::string& text) {
    const auto end = jobs_.lower_bound(text);
    for (auto at = jobs_.begin(); at != end;) {
        Job& job = *at->second;
        if (job.state == Job::State::kReading) {
            job.dropped = true;
            ++at;
            continue;
        }
        if (job.state == Job::State::kAsked) {
            StopWaiting(job);
            --unread_;
        }
        heldBytes_ -= job.bytes;
        at = jobs_.erase(at);
    }
    return end;
}

std::unique_ptr<platform::PreparedListing> ListingsAhead::Take(const std::string& text) {
    if (walkReading_ == nullptr) return nullptr;
    Held held(lock_);
    ThrowIfFailed();
    if (jobs_.empty()) return nullptr;
    // The first job that does not sort before the text, which the order
    // may call equal to it while it names another directory.
    const auto at = DropBefore(text);
    if (at == jobs_.end() || rules_.Compare(text, at->first) != 0 || !rules_.SameEntry(at->first, text)) {
        return nullptr;
    }
    Job& job = *at->second;
    WaitUntilDone(job);
    std::unique_ptr<platform::PreparedListing> listing = std::move(job.listing);
    heldBytes_ -= job.bytes;
    jobs_.erase(at);
    // Room for listings again: the readers that found none go on.
    if (heldFull_ && heldBytes_ <= kHeldBytes / 2) {
        heldFull_ = false;
        news_.fetch_add(1, std::memory_order_release);
        work_.WakeAll();
    }
    return listing;
}

// The walk reads the job itself where no reader has begun it, and others
// while a reader is at it; it spins a moment, then sleeps, where there is
// nothing to read.
void ListingsAhead::WaitUntilDone(Job& job) {
    if (job.state == Job::State::kDone) return ThrowIfFailed();
    const auto began = clock_();
    bool spun = false;
    while (job.state != Job::State::kDone) {
        ThrowIfFailed();
        Job* next = job.state == Job::State::kAsked ? &job : Next();
        if (next != nullptr) {
            Read(*walkReading_, *next);
            spun = false;
        } else if (!spun) {
            const unsigned news = news_.load(std::memory_order_acquire);
            Spin([this, &job, news] {
                return job.done.load(std::memory_order_acquire) || news_.load(std::memory_order_acquire) != news;
            });
            spun = true;
        } else {
            walkWaitsFor_ = &job;
            listing_.Wait(lock_);
            walkWaitsFor_ = nullptr;
            spun = false;
        }
    }
    count_.WalkWaited(clock_() - began);
    ThrowIfFailed();
}

}  // namespace quarrow
