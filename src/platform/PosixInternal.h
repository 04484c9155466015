// Shared by the POSIX services.
#pragma once
#ifndef _WIN32

#include <string>

namespace quarrow::platform {

// The process's current directory, however long. False when it cannot be read.
bool ReadCurrentDirectory(std::string& path);

struct VolumeFacts;
// The allocation unit (fragment size), free entries and kind of the file
// system that holds `directory`. False when it cannot be asked.
bool QueryVolumeOf(const std::string& directory, VolumeFacts& facts);

}  // namespace quarrow::platform

#endif  // !_WIN32
