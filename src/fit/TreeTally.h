// The tree as the target's file system lays it out: each entry's footprint
// as its model tells it, summed over the tree, with the hard links whose
// first name carries the file, and what the volume adds once per copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "fit/FileSystemModel.h"
#include "platform/Platform.h"

namespace quarrow::fit {

// The figures for a whole tree. Byte counts saturate.
struct TreeCost {
    CopyFigures copy;         // links kept where all their names lie in the tree
    std::uint64_t entries = 0;  // entries of the volume's table of files (inodes, records)
    // The same with every hard link counted as a file of its own, as a copy
    // that does not keep links writes it.
    CopyFigures eachLinkCopy;
    std::uint64_t eachLinkEntries = 0;
    // Why a file or a directory of the tree cannot go there at all (the
    // first met); empty where none.
    std::string_view fileRefusal;
    std::string_view directoryRefusal;
};

class TreeTally {
public:
    // An allocation unit of 0 in the facts: sizes count as they are,
    // nothing else counts.
    explicit TreeTally(const platform::VolumeFacts& facts);

    // An entry of the directory being listed (file or directory).
    void Entry(const platform::DirectoryEntry& entry);
    // The directory whose entries were given last is done; `path` is its
    // text (the first one is the source itself, which gets an entry in the
    // target's directory).
    void DirectoryDone(std::string_view path);

    // The figures so far, with what the volume adds once.
    TreeCost Cost() const;

    // The target's file system as a person knows it.
    const char* Name() const { return model_->Name(); }

private:
    // Hard links: the first name met carries the file; later names only
    // their directory entry.
    struct Linked {
        std::uint32_t links = 0;
        std::uint32_t seen = 0;
        Footprint file;
    };
    struct IdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
        }
    };

    // false where the entry is a later name of a file met before.
    bool FirstName(const platform::DirectoryEntry& entry, const Footprint& file);
    void File(const platform::DirectoryEntry& entry);
    void SourceDone(std::string_view name);
    CopyFigures Copy(const Footprint& laterNames, std::uint64_t laterNodes) const;

    std::unique_ptr<FileSystemModel> model_;
    TreeTotals totals_;
    std::string_view fileRefusal_;
    std::string_view directoryRefusal_;
    bool first_ = true;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Linked, IdHash> linked_;
};

}  // namespace quarrow::fit
