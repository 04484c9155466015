// The measurement object: walks a directory tree, counts its directories and
// files, adds up their sizes and asks for the free space of a drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "MainUnitLists.h"
#include "platform/Platform.h"

namespace quarrow {

struct MeasurementResult {
    std::int32_t DirCount = 0;
    std::int32_t FileCount = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t FreeBytes = 0;
};

// The first pair of consecutive separators in text, from `from` on, collapsed
// to one. With network paths a leading pair is kept. True if one was found.
bool CollapseFirstSeparatorPair(std::string& text, char separator, bool networkPaths);

// The normal form of every text the walk stores: the first doubled separator
// collapsed, then the whole text upper-cased where the file system ignores case.
std::string EntryForm(std::string text, const platform::FileSystem& fileSystem);

class TQuarrowForm {
public:
    explicit TQuarrowForm(platform::FileSystem& fileSystem);

    // Walks SourceDir and every directory below it, then asks for the free
    // bytes of TargetDrive. Raises the list error when a list refuses an entry.
    MeasurementResult MeasureDirectory(const std::string& SourceDir, const std::string& TargetDrive);
    // One step of the walk: scans the first directory of the work list.
    void ScanNextDirectory();
    // Free bytes for the calling user on a drive, 0 when the query fails.
    std::int64_t GetFreeBytes(const std::string& drive);

    WorkList UncheckedDirectoriesListBox;
    RecordList CheckedDirectoriesListBox;
    RecordList CheckedFilesListBox;
    std::int64_t TotalBytes = 0;

private:
    class Lister;
    void RemoveTakenFromWorkList(bool pairInTaken);

    platform::FileSystem& fileSystem_;
    std::string taken_;       // the text of the step's directory
    std::string entryText_;   // reused while entries are built
};

}  // namespace quarrow
