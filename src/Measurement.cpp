#include "Measurement.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "Failure.h"
#include "ListingsAhead.h"
#include "platform/PreparedListing.h"
#include "platform/Threads.h"

namespace quarrow {

namespace {

[[noreturn]] void RaiseOutOfDescriptors(int error) {
    throw Failure(kInOutErrorKind, "I/O error " + std::to_string(error), QUARROW_CALLER_ADDRESS());
}

// Readers that list ahead of the walk, where the file system has them;
// otherwise the walk goes one directory at a time. They start their threads
// as the walk finds work for them.
std::unique_ptr<ListingsAhead> StartReaders(const platform::PathRules& rules, platform::ListingReaderFactory& factory,
                                            const Clock& clock, const ProcessorClock& processorTime) {
    const unsigned readers = factory.ListingReaders();
    if (readers == 0) return nullptr;
    try {
        const ReaderCount count(readers, factory.ReadersFollowStorage(), platform::ProcessorCount());
        return std::make_unique<ListingsAhead>(rules, factory, count,
                                               std::chrono::microseconds(factory.ReadersStartAfter()), clock,
                                               processorTime);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// Receives the listing of one directory and files its entries: directories
// on the work list, everything else on the counted files with its size.
class Measurement::Lister final : public platform::EntryVisitor {
public:
    explicit Lister(Measurement& measurement) : measurement_(measurement) {
        measurement_.entryText_.Begin(measurement_.cursor_.ReportedDirectory());
    }

    void Visit(const platform::DirectoryEntry& entry) override {
        const EntryRole role = RoleOf(entry);
        if (role == EntryRole::kLeftOut) return;
        const std::string& text = measurement_.entryText_.With(entry.name);
        if (role != EntryRole::kFile) {
            measurement_.Work().Append(text);
        } else {
            measurement_.CountedFiles().Append(text);
            measurement_.TotalBytes = SaturatingAdd(measurement_.TotalBytes, entry.size);
            for (WalkObserver* observer : measurement_.observers_) observer->FileCounted(entry.size);
        }
        for (WalkObserver* observer : measurement_.observers_) observer->EntryCounted(entry);
    }

    // The readers' descriptors go before the walk's own.
    void DescriptorsRunShort() override {
        if (measurement_.ahead_ != nullptr) measurement_.StopReaders();
    }

private:
    Measurement& measurement_;
};

Measurement::Measurement(const platform::PathRules& rules, platform::WalkCursor& cursor,
                         platform::VolumeQueries& volumes, platform::ListingReaderFactory& readers)
    : workList_(rules), rules_(rules), cursor_(cursor), volumes_(volumes), readers_(readers), entryText_(rules) {}

Measurement::~Measurement() = default;

MeasurementResult Measurement::MeasureDirectory(const std::string& sourceDir, const std::string& targetDrive,
                                                 const std::string* walkText) {
    workList_.Clear();
    scannedDirectories_.Clear();
    countedFiles_.Clear();
    TotalBytes = 0;

    struct WalkScope {
        platform::WalkCursor& cursor;
        explicit WalkScope(platform::WalkCursor& c) : cursor(c) { cursor.BeginWalk(); }
        ~WalkScope() { cursor.EndWalk(); }
    } walk(cursor_);
    // Ends before the walk does: no reader outlives the measurement.
    struct AheadScope {
        Measurement& measurement;
        ~AheadScope() { measurement.ahead_.reset(); }
    } ahead{*this};
    readersStarted_ = 0;
    listedByWalk_ = 0;
    ahead_ = StartReaders(rules_, readers_, clock_, processorTime_);

    workList_.Append(walkText != nullptr ? *walkText : rules_.FromCommandLineText(sourceDir));
    while (workList_.Count() > 0) ScanNextDirectory();
    // What failed on a reader's thread fails the measurement, even where
    // the walk needed none of its listings any more.
    if (ahead_ != nullptr) {
        readersStarted_ = std::max(readersStarted_, ahead_->ThreadsStarted());
        ahead_->Finish();
    }
    if (readers_.ReadersFollowStorage()) {
        for (WalkObserver* observer : observers_) observer->ReadersStarted(readersStarted_, listedByWalk_);
    }

    MeasurementResult result;
    result.FreeBytes = GetFreeBytes(targetDrive);
    result.DirCount = scannedDirectories_.Count();
    result.FileCount = countedFiles_.Count();
    result.TotalBytes = TotalBytes;
    return result;
}

void Measurement::ScanNextDirectory() {
    taken_.assign(workList_.First());
    const Scanned scanned = ListTaken();
    for (WalkObserver* observer : observers_) observer->DirectoryScanned(taken_, scanned.entered, scanned.listed);
    entryText_.Begin(taken_);
    RemoveTakenFromWorkList();
    scannedDirectories_.Append(entryText_.Prefix());
    if (ahead_ != nullptr) AskAhead();
}

// Enters and lists the taken directory, or takes the listing a reader made
// of it: the same entries either way.
Measurement::Scanned Measurement::ListTaken() {
    std::unique_ptr<platform::PreparedListing> ready = ahead_ != nullptr ? ahead_->Take(taken_) : nullptr;
    using Outcome = platform::PreparedListing::Outcome;
    if (ready && ready->outcome != Outcome::kWalkItself) {
        platform::WalkStatus entered = cursor_.TakeListing(taken_, *ready);
        // Unless the file system leaves it to the walk after all.
        if (ready->outcome != Outcome::kWalkItself) {
            if (!entered) return Scanned{std::move(entered), {}};
            Lister lister(*this);
            ready->entries.VisitAll(lister);
            return Scanned{std::move(entered), std::move(ready->status)};
        }
    }
    ready.reset();  // with what it held open for readers, before the walk opens the directory
    platform::WalkStatus entered = EnterTaken();
    if (!entered) return Scanned{std::move(entered), {}};
    Lister lister(*this);
    ++listedByWalk_;
    platform::WalkStatus listed = cursor_.ListDirectory(lister);
    if (listed.kind == platform::WalkStatus::Kind::kOutOfDescriptors) RaiseOutOfDescriptors(listed.error);
    return Scanned{std::move(entered), std::move(listed)};
}

// Where the process runs out of descriptors, the readers let go of theirs
// and stop; where even the walk alone has none left, the measurement fails:
// counting the directory as one that could not be entered would give
// figures too small.
platform::WalkStatus Measurement::EnterTaken() {
    platform::WalkStatus entered = cursor_.EnterDirectory(taken_);
    if (entered.kind != platform::WalkStatus::Kind::kOutOfDescriptors) return entered;
    if (ahead_ != nullptr) {
        StopReaders();
        entered = cursor_.EnterDirectory(taken_);
    }
    if (entered.kind == platform::WalkStatus::Kind::kOutOfDescriptors) RaiseOutOfDescriptors(entered.error);
    return entered;
}

// The walk goes on alone; a failure on a reader's thread still fails it.
void Measurement::StopReaders() {
    readersStarted_ = std::max(readersStarted_, ahead_->ThreadsStarted());
    std::unique_ptr<ListingsAhead> readers = std::move(ahead_);
    readers->Finish();
    cursor_.ReadersStopped();
}

// The directories the walk takes next are the first of the work list. The
// only one left is the walk's next at once: a reader would move the work,
// not overlap it, and down a chain add a hand-over to every level.
void Measurement::AskAhead() {
    if (workList_.Count() <= 1) return;
    workList_.PassNew(ahead_->Window(), [this](const std::string& text) {
        if (cursor_.WorthReadingAhead(text)) ahead_->Ask(text);
    });
    ahead_->EndRound();
}

// Entries of the taken directory that the listing appended can sort ahead of
// it, so it is found by its text; copies of it, and of its collapsed form,
// go with it.
void Measurement::RemoveTakenFromWorkList() {
    workList_.RemoveAll(taken_);
    const std::size_t pair = entryText_.DirectoryPairAt();
    if (pair == std::string::npos) return;
    std::string collapsed = taken_;
    collapsed.erase(pair, 1);
    workList_.RemoveAll(collapsed);
}

namespace {

// The drive text and ":\", cut to four characters, zero-terminated.
struct RootText {
    char text[5] = {};
    explicit RootText(const std::string& drive) {
        const std::string joined = drive + ":\\";
        const std::size_t length = joined.size() < 4 ? joined.size() : 4;
        std::memcpy(text, joined.data(), length);
    }
};

}  // namespace

std::int64_t Measurement::GetFreeBytes(const std::string& drive) {
    const RootText root(drive);
    std::uint64_t bytes = 0;
    const bool answered = volumes_.FreeBytesAvailable(root.text, bytes);
    for (WalkObserver* observer : observers_) observer->FreeSpaceAsked(drive, answered);
    if (!answered) return 0;
    return static_cast<std::int64_t>(bytes);
}

bool Measurement::GetVolumeFacts(const std::string& drive, platform::VolumeFacts& facts) {
    const RootText root(drive);
    return volumes_.QueryVolume(root.text, facts);
}

}  // namespace quarrow
