// The measurement object: walks a directory tree, counts its directories and
// files, adds up their sizes and asks for the free space of a drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "EntryText.h"
#include "MainUnitLists.h"
#include "platform/Platform.h"

namespace quarrow {

class ListingsAhead;

struct MeasurementResult {
    std::int32_t DirCount = 0;
    std::int32_t FileCount = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t FreeBytes = 0;
};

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
    void ListTaken();
    void RemoveTakenFromWorkList();
    void AskAhead();

    platform::FileSystem& fileSystem_;
    std::string taken_;           // the text of the step's directory
    EntryTextBuilder entryText_;  // builds the entries of the listing and the record
    ListingsAhead* ahead_ = nullptr;  // readers listing ahead, during MeasureDirectory
};

}  // namespace quarrow
