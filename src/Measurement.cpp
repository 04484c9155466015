#include "Measurement.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "Failure.h"
#include "platform/Threads.h"

namespace quarrow {

namespace {

[[noreturn]] void RaiseOutOfDescriptors(int error) {
    throw Failure(kInOutErrorKind, "I/O error " + std::to_string(error), QUARROW_CALLER_ADDRESS());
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
        if (role == EntryRole::kLeftOut) {
            if (entry.error != 0) LeftOut(entry);
            return;
        }
        const std::string& text = measurement_.entryText_.With(entry.name);
        if (role != EntryRole::kFile) {
            measurement_.Work().Append(text);
        } else {
            measurement_.CountedFiles().Append(text);
            measurement_.totalBytes_ = SaturatingAdd(measurement_.totalBytes_, entry.size);
            for (WalkObserver* observer : measurement_.observers_) observer->FileCounted(entry.size);
        }
        for (WalkObserver* observer : measurement_.observers_) observer->EntryCounted(entry);
    }

private:
    void LeftOut(const platform::DirectoryEntry& entry) {
        const std::string& text = measurement_.entryText_.With(entry.name);
        for (WalkObserver* observer : measurement_.observers_) observer->EntryLeftOut(text, entry.error);
    }

    Measurement& measurement_;
};

Measurement::Measurement(const platform::PathRules& rules, platform::WalkCursor& cursor,
                         platform::VolumeQueries& volumes, platform::ListingReaderFactory& readers)
    : workList_(rules), rules_(rules), cursor_(cursor, rules, readers), volumes_(volumes), entryText_(rules) {
    cursor_.SetReadersReport([this](std::size_t threads, std::size_t listedByWalk) {
        for (WalkObserver* observer : observers_) observer->ReadersStarted(threads, listedByWalk);
    });
}

Measurement::~Measurement() = default;

MeasurementResult Measurement::MeasureDirectory(const std::string& sourceDir, const std::string& targetDrive,
                                                 const std::string* walkText) {
    workList_.Clear();
    scannedDirectories_.Clear();
    countedFiles_.Clear();
    totalBytes_ = 0;

    struct WalkScope {
        platform::WalkCursor& cursor;
        explicit WalkScope(platform::WalkCursor& c) : cursor(c) { cursor.BeginWalk(); }
        ~WalkScope() { cursor.EndWalk(); }
    } walk(cursor_);
    workList_.Append(walkText != nullptr ? *walkText : rules_.FromCommandLineText(sourceDir));
    while (workList_.Count() > 0) ScanNextDirectory();
    cursor_.FinishWalk();

    MeasurementResult result;
    result.freeBytes = GetFreeBytes(targetDrive);
    result.directories = scannedDirectories_.Count();
    result.files = countedFiles_.Count();
    result.totalBytes = totalBytes_;
    return result;
}

void Measurement::ScanNextDirectory() {
    taken_.assign(workList_.First());
    const Scanned scanned = ListTaken();
    for (WalkObserver* observer : observers_) observer->DirectoryScanned(taken_, scanned.entered, scanned.listed);
    entryText_.Begin(taken_);
    RemoveTakenFromWorkList();
    scannedDirectories_.Append(entryText_.Prefix());
    AskAhead();
}

// Enters and lists the taken directory. Where the process has no
// descriptor left even for the walk alone, the measurement fails: counting
// the directory as one that could not be entered would give figures too
// small.
Measurement::Scanned Measurement::ListTaken() {
    platform::WalkStatus entered = cursor_.EnterDirectory(taken_);
    if (entered.kind == platform::WalkStatus::Kind::kOutOfDescriptors) RaiseOutOfDescriptors(entered.error);
    if (!entered) return Scanned{std::move(entered), {}};
    Lister lister(*this);
    platform::WalkStatus listed = cursor_.ListDirectory(lister);
    if (listed.kind == platform::WalkStatus::Kind::kOutOfDescriptors) RaiseOutOfDescriptors(listed.error);
    return Scanned{std::move(entered), std::move(listed)};
}

// The directories the walk takes next are the first of the work list, for
// a cursor that lists ahead. The only one left is the walk's next at once:
// a reader would move the work, not overlap it, and down a chain add a
// hand-over to every level.
void Measurement::AskAhead() {
    const std::size_t window = cursor_.LookAhead();
    if (window == 0 || workList_.Count() <= 1) return;
    workList_.PassNew(window, [this](const std::string& text) { cursor_.WillTake(text); });
    cursor_.EndOfLookAhead();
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
