// What a user turns on beyond the command line, from environment variables
// named QUARROW_...; nothing here changes a byte of standard output unless
// it is set.
#pragma once

#include "platform/Platform.h"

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

Settings ReadSettings(const platform::Process& process);

}  // namespace quarrow
