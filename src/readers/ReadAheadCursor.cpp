#include "readers/ReadAheadCursor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "readers/ListingsAhead.h"
#include "readers/ReaderCount.h"

namespace quarrow {

namespace {

using Outcome = platform::PreparedListing::Outcome;

// Readers that list ahead of the walk, where the file system has them;
// otherwise the walk goes one directory at a time. They start their threads
// as the walk finds work for them.
std::unique_ptr<ListingsAhead> StartReaders(const platform::PathRules& rules, platform::ListingReaderFactory& factory,
                                            const Clock& clock, const ProcessorClock& processorTime,
                                            unsigned processors) {
    const unsigned readers = factory.ListingReaders();
    if (readers == 0) return nullptr;
    try {
        const ReaderCount count(readers, factory.ReadersFollowStorage(), processors);
        return std::make_unique<ListingsAhead>(rules, factory, count,
                                               std::chrono::microseconds(factory.ReadersStartAfter()), clock,
                                               processorTime, processors);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// Hands the entries of a listing on to the walk's visitor; where the
// listing runs short of descriptors, the readers' go before the walk's own.
class ReadAheadCursor::ShortOfDescriptors final : public platform::EntryVisitor {
public:
    ShortOfDescriptors(ReadAheadCursor& cursor, platform::EntryVisitor& visitor)
        : cursor_(cursor), visitor_(visitor) {}
    void Visit(const platform::DirectoryEntry& entry) override { visitor_.Visit(entry); }
    void DescriptorsRunShort() override {
        if (cursor_.ahead_ != nullptr) cursor_.StopReaders();
        visitor_.DescriptorsRunShort();
    }

private:
    ReadAheadCursor& cursor_;
    platform::EntryVisitor& visitor_;
};

ReadAheadCursor::ReadAheadCursor(platform::WalkCursor& plain, const platform::PathRules& rules,
                                 platform::ListingReaderFactory& factory)
    : plain_(plain), rules_(rules), factory_(factory) {}

ReadAheadCursor::~ReadAheadCursor() = default;

void ReadAheadCursor::BeginWalk() {
    plain_.BeginWalk();
    readersStarted_ = 0;
    listedByWalk_ = 0;
    ahead_ = StartReaders(rules_, factory_, clock_, processorTime_, processors_);
}

// No reader outlives the walk.
void ReadAheadCursor::EndWalk() {
    entered_.reset();
    ahead_.reset();
    plain_.EndWalk();
}

// What failed on a reader's thread fails the walk, even where the walk
// needed none of its listings any more.
void ReadAheadCursor::FinishWalk() {
    if (ahead_ != nullptr) {
        readersStarted_ = std::max(readersStarted_, ahead_->ThreadsStarted());
        ahead_->Finish();
    }
    if (factory_.ReadersFollowStorage() && report_) report_(readersStarted_, listedByWalk_);
}

platform::WalkStatus ReadAheadCursor::EnterDirectory(const std::string& path) {
    entered_.reset();
    if (ahead_ != nullptr) {
        std::optional<platform::WalkStatus> taken = EnterPrepared(path);
        if (taken) return std::move(*taken);
    }
    // Where the process runs out of descriptors, the readers let go of
    // theirs and stop, and the walk tries once more.
    platform::WalkStatus entered = plain_.EnterDirectory(path);
    if (entered.kind == platform::WalkStatus::Kind::kOutOfDescriptors && ahead_ != nullptr) {
        StopReaders();
        entered = plain_.EnterDirectory(path);
    }
    return entered;
}

// Takes the listing a reader made of `path`, where there is one and the
// file system does not leave it to the walk after all: nothing otherwise,
// with what it held open for readers let go of before the walk opens the
// directory.
std::optional<platform::WalkStatus> ReadAheadCursor::EnterPrepared(const std::string& path) {
    std::unique_ptr<platform::PreparedListing> ready = ahead_->Take(path);
    if (!ready || ready->outcome == Outcome::kWalkItself) return std::nullopt;
    platform::WalkStatus entered = factory_.TakeListing(path, *ready);
    if (ready->outcome == Outcome::kWalkItself) return std::nullopt;
    if (entered) entered_ = std::move(ready);
    return entered;
}

platform::WalkStatus ReadAheadCursor::ListDirectory(platform::EntryVisitor& visitor) {
    if (entered_ != nullptr) {
        const std::unique_ptr<platform::PreparedListing> listing = std::move(entered_);
        listing->entries.VisitAll(visitor);
        return std::move(listing->status);
    }
    ++listedByWalk_;
    ShortOfDescriptors watched(*this, visitor);
    return plain_.ListDirectory(watched);
}

void ReadAheadCursor::StopReaders() {
    readersStarted_ = std::max(readersStarted_, ahead_->ThreadsStarted());
    std::unique_ptr<ListingsAhead> readers = std::move(ahead_);
    readers->Finish();
    factory_.ReadersStopped();
}

std::size_t ReadAheadCursor::LookAhead() const { return ahead_ != nullptr ? ahead_->Window() : 0; }

void ReadAheadCursor::WillTake(const std::string& path) {
    if (ahead_ != nullptr && factory_.WorthReadingAhead(path)) ahead_->Ask(path);
}

void ReadAheadCursor::EndOfLookAhead() {
    if (ahead_ != nullptr) ahead_->EndRound();
}

}  // namespace quarrow
