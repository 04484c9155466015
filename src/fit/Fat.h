// FAT's directory entries, which the general model also counts names in.
#pragma once

#include <cstdint>

namespace quarrow::fit {

// What a name of `units` UTF-16 units takes in a FAT directory.
std::uint64_t FatNameEntryBytes(std::uint64_t units);

}  // namespace quarrow::fit
