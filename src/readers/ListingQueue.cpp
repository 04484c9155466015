#include "readers/ListingQueue.h"

#include <utility>

namespace quarrow {

namespace {
// What the map of jobs and the set of those waiting keep of a job besides
// the job and its text, roughly.
constexpr std::size_t kJobNodeBytes = 128;
}  // namespace

ListingQueue::ListingQueue(const platform::PathRules& rules)
    : rules_(rules), jobs_(platform::PathOrder{&rules}), waiting_(platform::PathOrder{&rules}) {}

bool ListingQueue::Add(std::string text, const std::shared_ptr<platform::ListingHandle>& parent) {
    auto [at, added] = jobs_.try_emplace(std::move(text));
    if (!added) return false;
    Job& job = at->second;
    job.text = &at->first;
    job.parent = parent;
    job.waitingAt = waiting_.insert(&job).first;
    job.waits = true;
    ++unread_;
    return true;
}

ListingQueue::Job* ListingQueue::Next() {
    if (waiting_.empty()) return nullptr;
    if (heldBytes_ >= kHeldBytes) {
        heldFull_ = true;
        return nullptr;
    }
    return *waiting_.begin();
}

void ListingQueue::StopWaiting(Job& job) {
    if (!job.waits) return;
    waiting_.erase(job.waitingAt);
    job.waits = false;
}

std::shared_ptr<platform::ListingHandle> ListingQueue::Claim(Job& job) {
    StopWaiting(job);
    job.state = Job::State::kReading;
    return std::move(job.parent);
}

std::size_t ListingQueue::HandOver(Job& job, Read& read) {
    if (job.dropped) {
        read.listing.reset();
        read.bytes = 0;
        read.found.clear();
    }
    // The walk asked for nothing else: the one subdirectory found is its
    // next but one, down a chain. The walk lists it itself, from the
    // directory the listing keeps for it.
    if (read.listing && read.found.size() == 1 && jobs_.size() == 1) {
        read.found.clear();
        read.listing->forSubdirectories = std::move(read.forSubdirectories);
    }
    std::size_t added = 0;
    for (std::string& found : read.found) {
        if (Full()) {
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

void ListingQueue::MarkDone(Job& job) {
    job.state = Job::State::kDone;
    --unread_;
    job.done.store(true, std::memory_order_release);
}

// Asked texts are taken in the work list's order, and every text the walk
// adds sorts after the one it takes: a job before `text` is one whose
// directory left the list untaken (a copy removed with another, or one
// below a directory the walk did not enter).
ListingQueue::Jobs::iterator ListingQueue::DropBefore(const std::string& text) {
    const auto end = jobs_.lower_bound(text);
    for (auto at = jobs_.begin(); at != end;) {
        Job& job = at->second;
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

// The first job that does not sort before the text, which the order may
// call equal to it while it names another directory.
ListingQueue::Job* ListingQueue::Find(const std::string& text) {
    if (jobs_.empty()) return nullptr;
    const auto at = DropBefore(text);
    if (at == jobs_.end() || rules_.Compare(text, at->first) != 0 || !rules_.SameEntry(at->first, text)) {
        return nullptr;
    }
    return &at->second;
}

std::unique_ptr<platform::PreparedListing> ListingQueue::Release(Job& job, bool& room) {
    std::unique_ptr<platform::PreparedListing> listing = std::move(job.listing);
    heldBytes_ -= job.bytes;
    jobs_.erase(jobs_.find(*job.text));
    room = heldFull_ && heldBytes_ <= kHeldBytes / 2;
    if (room) heldFull_ = false;
    return listing;
}

}  // namespace quarrow
