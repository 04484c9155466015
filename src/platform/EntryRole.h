// What an entry of a listing becomes: nothing (system entries, volume
// labels, "." and "..", entries that could not be looked up), a counted
// file, or work: a directory, or a directory link, which the walk enters as
// it checks it for a cycle and the readers leave to the walk. The one rule
// of the walk, the readers and the fit tally. Inline: all of them ask it of
// every entry.
#pragma once

#include "platform/Platform.h"

namespace quarrow::platform {

enum class EntryRole { kLeftOut, kFile, kDirectory, kDirectoryLink };

inline EntryRole RoleOf(const DirectoryEntry& entry) {
    if (entry.error != 0) return EntryRole::kLeftOut;
    if (entry.attributes & (kAttrSystem | kAttrVolumeLabel)) return EntryRole::kLeftOut;
    if (entry.name == "." || entry.name == "..") return EntryRole::kLeftOut;
    if ((entry.attributes & kAttrDirectory) == 0) return EntryRole::kFile;
    return (entry.attributes & kAttrReparsePoint) != 0 ? EntryRole::kDirectoryLink : EntryRole::kDirectory;
}

// Whether the walk takes the entry as work (a directory or a directory link).
inline bool IsWork(const DirectoryEntry& entry) {
    const EntryRole role = RoleOf(entry);
    return role == EntryRole::kDirectory || role == EntryRole::kDirectoryLink;
}

}  // namespace quarrow::platform
