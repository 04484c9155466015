// The model of the target's kind of file system.
#pragma once

#include <memory>

#include "fit/FileSystemModel.h"
#include "platform/Platform.h"

namespace quarrow::fit {

// An allocation unit of 0 in the facts: sizes count as they are, whatever
// the kind.
std::unique_ptr<FileSystemModel> ModelFor(const platform::VolumeFacts& facts);

}  // namespace quarrow::fit
