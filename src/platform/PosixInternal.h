// Shared by the POSIX services.
#pragma once
#ifndef _WIN32

#include <string>

namespace quarrow::platform {

// The process's current directory, however long. False when it cannot be read.
bool ReadCurrentDirectory(std::string& path);

}  // namespace quarrow::platform

#endif  // !_WIN32
