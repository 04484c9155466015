// Path texts of the POSIX walk: pure functions, no system calls.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarrow::platform {

// path resolved against the absolute directory `base` (when relative) and
// normalised without asking the file system: repeated and trailing slashes
// dropped, "." removed, ".." takes the previous name away. With an empty
// base a relative path stays relative.
std::string ResolveLogically(const std::string& base, const std::string& path);

// A normalised path cut at slashes into relative stretches of at most
// `limit` bytes (a single longer name forms a stretch of its own).
std::vector<std::string> SplitIntoStretches(const std::string& path, std::size_t limit);

// The drive table: C is "/", then LETTER=DIRECTORY pairs separated by ";"
// add or replace letters (upper-cased). Malformed pairs are passed over.
std::map<char, std::string> ParseDriveTable(const char* table);

}  // namespace quarrow::platform
