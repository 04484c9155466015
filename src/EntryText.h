// The entry form: the normal form of every text the walk stores. The first
// pair of consecutive separators is collapsed to one (where the file system
// has network paths, a leading pair is kept), then the whole text is
// upper-cased where the file system ignores case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace quarrow {

// The first pair of consecutive separators in text collapsed to one. With
// network paths a leading pair is kept. True if one was found.
bool CollapseFirstSeparatorPair(std::string& text, char separator, bool networkPaths);

// The entry form of text.
std::string EntryForm(std::string text, const platform::PathRules& rules);

// What an entry of a listing becomes: nothing (system entries, volume
// labels, "." and "..", entries that could not be looked up), a counted file, or work: a directory, or a
// directory link, which the walk enters as it checks it for a cycle and
// the readers leave to the walk. The one rule of the walk and the readers.
// Inline: both ask it of every entry.
enum class EntryRole { kLeftOut, kFile, kDirectory, kDirectoryLink };
inline EntryRole RoleOf(const platform::DirectoryEntry& entry) {
    if (entry.error != 0) return EntryRole::kLeftOut;
    if (entry.attributes & (platform::kAttrSystem | platform::kAttrVolumeLabel)) return EntryRole::kLeftOut;
    if (entry.name == "." || entry.name == "..") return EntryRole::kLeftOut;
    if ((entry.attributes & platform::kAttrDirectory) == 0) return EntryRole::kFile;
    return (entry.attributes & platform::kAttrReparsePoint) != 0 ? EntryRole::kDirectoryLink : EntryRole::kDirectory;
}

// Builds entry forms of texts that start with one directory and a separator:
// the directory's part is put in entry form once (Begin), and each name is
// then added to it (With). The text is kept and reused, so that building an
// entry costs no allocation once the text has grown to the longest entry.
//
// Why adding a name to the prefix's entry form gives the entry form of the
// whole: the upper-casing works on each character alone, and a separator
// keeps it apart from the name. Where the prefix holds a pair, that pair
// comes first in the whole text as well and is the one collapsed. Where it
// holds none, the whole text's first pair can only lie where the name
// starts or inside it, so only a name that holds a separator needs the
// whole text looked at again.
class EntryTextBuilder {
public:
    explicit EntryTextBuilder(const platform::PathRules& rules);

    // Makes the prefix `directory` and a separator (at once where it is the
    // directory of the last Begin).
    void Begin(std::string_view directory);
    // The entry form of the prefix alone.
    const std::string& Prefix();
    // The entry form of the prefix followed by name; valid until the next call.
    const std::string& With(std::string_view name);
    // Where the first pair of the directory itself (not counting the added
    // separator) starts, or npos when it has none.
    std::size_t DirectoryPairAt() const { return directoryPairAt_; }

private:
    const platform::PathRules& rules_;
    char separator_;
    bool networkPaths_;
    std::string directory_;  // as Begin was given it
    std::string text_;     // the prefix's entry form, then a name added
    std::string scratch_;  // the whole text, for names that hold a separator
    bool begun_ = false;
    std::size_t prefixLength_ = 0;
    bool pairInPrefix_ = false;
    std::size_t directoryPairAt_ = std::string::npos;
};

}  // namespace quarrow
