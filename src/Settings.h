// What a user turns on beyond the command line, from environment variables
// named QUARROW_...; nothing here changes a byte of standard output unless
// it is set.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/Process.h"

namespace quarrow {

struct Settings {
    // QUARROW_FIT=target: the fit test knows the target drive.
    bool targetFit = false;
    // QUARROW_FIT=target-nolinks: every hard link counts as a file of its
    // own, for a copy that does not keep links.
    bool fitEachLinkInFull = false;
    // QUARROW_DIAGNOSTICS=1: why a figure is what it is, on standard error.
    bool diagnostics = false;
};

Settings ReadSettings(const platform::ProcessEnvironment& environment);

// QUARROW_READERS and QUARROW_DRIVES, for the system's file system.
platform::FileSystemOptions ReadFileSystemOptions(const platform::ProcessEnvironment& environment);

// How many readers may list ahead unless the setting QUARROW_READERS gives
// their number. The walk starts with a few and adds more while they wait
// for the storage (see ReaderCount), up to this bound, or less where the
// system's file system has fewer descriptors to spare.
constexpr unsigned kMostReaders = 64;

// How long the walk goes on alone before it starts readers, unless the
// setting gives their number: starting them costs about as much as walking
// a few hundred entries alone, so a tree that small is walked without them.
constexpr unsigned kReadersStartAfterMicroseconds = 2000;

// The number of readers to use when the setting QUARROW_READERS does not
// give one: `fallback`, or the setting's number (0 to 64).
unsigned ReadersFromSetting(const char* setting, unsigned fallback);
// The start delay for the setting QUARROW_READERS: 0 where it gives the
// number of readers, which asks for them from the start; otherwise
// kReadersStartAfterMicroseconds.
unsigned ReadersStartAfterFromSetting(const char* setting);

}  // namespace quarrow
