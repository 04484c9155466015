// The measurement object: walks a directory tree, counts its directories and
// files, adds up their sizes and asks for the free space of a drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Clock.h"
#include "EntryText.h"
#include "MeasurementLists.h"
#include "Saturating.h"
#include "platform/Platform.h"
#include "platform/Threads.h"
#include "readers/ReadAheadCursor.h"

namespace quarrow {

struct MeasurementResult {
    std::int32_t directories = 0;  // scanned, the source among them
    std::int32_t files = 0;
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;  // on the target drive, for the calling user
    // Set by a fit test that knows the target: the tree cannot go there
    // whatever the bytes say. Never set by the measurement itself.
    bool refused = false;
};

// The tree fits when nothing refuses it and its total is strictly less
// than the free bytes.
inline bool Fits(const MeasurementResult& result) {
    return !result.refused && result.totalBytes < result.freeBytes;
}

// Follows a measurement as it goes, for what is offered beyond the figures
// (a fit test that knows the target, diagnostics). Prints nothing itself.
class WalkObserver {
public:
    // A file counted, with its size.
    virtual void FileCounted(std::uint64_t /*size*/) {}
    // An entry of the directory being scanned counted, a file or a
    // directory, as the listing gave it; that directory's DirectoryScanned
    // follows its last entry.
    virtual void EntryCounted(const platform::DirectoryEntry& /*entry*/) {}
    // An entry of the directory being scanned that the listing named but
    // could not look up, left out: its text and the system's error number.
    virtual void EntryLeftOut(const std::string& /*text*/, int /*error*/) {}
    // One step done: the taken text, what came of entering it, and, where
    // it was entered, of listing it.
    virtual void DirectoryScanned(const std::string& /*taken*/, const platform::WalkStatus& /*entered*/,
                                  const platform::WalkStatus& /*listed*/) {}
    // The free-space query made, and whether the system answered it.
    virtual void FreeSpaceAsked(const std::string& /*drive*/, bool /*answered*/) {}
    // After the walk, where the number of readers followed the storage: how
    // many reader threads listed ahead of it, and how many directories the
    // walk listed itself all the same.
    virtual void ReadersStarted(std::size_t /*threads*/, std::size_t /*listedByWalk*/) {}

protected:
    ~WalkObserver() = default;
};

class Measurement {
public:
    // The walk uses the file system's rules, cursor and volumes, and hands
    // its reader factory to the readers that list ahead.
    explicit Measurement(platform::FileSystem& fileSystem)
        : Measurement(fileSystem, fileSystem, fileSystem, fileSystem) {}
    Measurement(const platform::PathRules& rules, platform::WalkCursor& cursor, platform::VolumeQueries& volumes,
                platform::ListingReaderFactory& readers);
    ~Measurement();

    // Walks sourceDir and every directory below it, then asks for the free
    // bytes of targetDrive. Raises the list error when a list refuses an entry.
    // walkText, when given, is the source in the walk's own encoding, read
    // where sourceDir (the printed 8-bit form) has lost characters.
    MeasurementResult MeasureDirectory(const std::string& sourceDir, const std::string& targetDrive,
                                       const std::string* walkText = nullptr);
    // One step of the walk: scans the first directory of the work list.
    void ScanNextDirectory();
    // Free bytes for the calling user on a drive, 0 when the query fails.
    std::int64_t GetFreeBytes(const std::string& drive);
    // What the volume behind a drive text tells of itself; false when it
    // cannot be asked.
    bool GetVolumeFacts(const std::string& drive, platform::VolumeFacts& facts);
    // Observers are told of every step; they must outlive the measurement.
    void AddObserver(WalkObserver& observer) { observers_.push_back(&observer); }
    // The clocks and the processors the readers listing ahead go by; the
    // system's by default.
    void SetClock(Clock clock, ProcessorClock processorTime, unsigned processors = platform::ProcessorCount()) {
        cursor_.SetClock(std::move(clock), std::move(processorTime), processors);
    }

    // The work list and the directories and files found so far: read by
    // tests and by what reports on the walk; tests also fill the work list
    // and lower the lists' capacities.
    WorkList& Work() { return workList_; }
    RecordList& ScannedDirectories() { return scannedDirectories_; }
    RecordList& CountedFiles() { return countedFiles_; }
    const WorkList& Work() const { return workList_; }
    const RecordList& ScannedDirectories() const { return scannedDirectories_; }
    const RecordList& CountedFiles() const { return countedFiles_; }
    // The sizes of the files counted so far, added up.
    std::int64_t TotalBytes() const { return totalBytes_; }

private:
    class Lister;
    struct Scanned {
        platform::WalkStatus entered;
        platform::WalkStatus listed;
    };
    Scanned ListTaken();
    void RemoveTakenFromWorkList();
    void AskAhead();

    WorkList workList_;            // directories still to scan
    RecordList scannedDirectories_;  // directories scanned, in order
    RecordList countedFiles_;        // files counted, in order
    std::int64_t totalBytes_ = 0;
    std::vector<WalkObserver*> observers_;
    const platform::PathRules& rules_;
    ReadAheadCursor cursor_;  // the file system's cursor, with readers listing ahead where it has them
    platform::VolumeQueries& volumes_;
    std::string taken_;           // the text of the step's directory
    EntryTextBuilder entryText_;  // builds the entries of the listing and the record
};

}  // namespace quarrow
