// The walk's cursor with readers that list ahead of it: a cursor wrapped
// around the file system's own. Where a reader made the listing of the
// directory the walk enters, the walk gets that; otherwise the plain
// cursor enters and lists it. The walk sees one cursor either way, and
// the same entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Clock.h"
#include "platform/Platform.h"
#include "platform/PreparedListing.h"
#include "platform/Threads.h"

namespace quarrow {

class ListingsAhead;

class ReadAheadCursor final : public platform::WalkCursor {
public:
    // After each walk, where the number of readers follows the storage: how
    // many reader threads listed ahead of it, and how many directories the
    // walk listed itself all the same.
    using ReadersReport = std::function<void(std::size_t threads, std::size_t listedByWalk)>;

    // Readers made by `factory`, as many as it asks for (none: the plain
    // cursor alone), reading texts by `rules`; `factory` also takes their
    // listings into `plain`.
    ReadAheadCursor(platform::WalkCursor& plain, const platform::PathRules& rules,
                    platform::ListingReaderFactory& factory);
    ~ReadAheadCursor() override;
    ReadAheadCursor(const ReadAheadCursor&) = delete;
    ReadAheadCursor& operator=(const ReadAheadCursor&) = delete;

    // The time and the processors the readers go by; the system's by default.
    void SetClock(Clock clock, ProcessorClock processorTime, unsigned processors) {
        clock_ = std::move(clock);
        processorTime_ = std::move(processorTime);
        processors_ = processors;
    }
    void SetReadersReport(ReadersReport report) { report_ = std::move(report); }

    void BeginWalk() override;
    void EndWalk() override;
    platform::WalkStatus EnterDirectory(const std::string& path) override;
    const std::string& ReportedDirectory() const override { return plain_.ReportedDirectory(); }
    platform::WalkStatus ListDirectory(platform::EntryVisitor& visitor) override;
    std::size_t LookAhead() const override;
    void WillTake(const std::string& path) override;
    void EndOfLookAhead() override;
    void FinishWalk() override;

private:
    class ShortOfDescriptors;
    std::optional<platform::WalkStatus> EnterPrepared(const std::string& path);
    // The walk goes on alone; a failure on a reader's thread still fails it.
    void StopReaders();

    platform::WalkCursor& plain_;
    const platform::PathRules& rules_;
    platform::ListingReaderFactory& factory_;
    Clock clock_ = std::chrono::steady_clock::now;
    ProcessorClock processorTime_ = platform::ProcessorTime;
    unsigned processors_ = platform::ProcessorCount();
    ReadersReport report_;
    std::unique_ptr<ListingsAhead> ahead_;  // readers listing ahead, during a walk
    // The listing of the directory entered, where a reader made it.
    std::unique_ptr<platform::PreparedListing> entered_;
    std::size_t readersStarted_ = 0;  // reader threads started in this walk, at most at a time
    std::size_t listedByWalk_ = 0;    // directories listed without a reader in this walk
};

}  // namespace quarrow
