// The POSIX walk's cursor: the walked path as a chain of open directories.
#pragma once
#ifndef _WIN32

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Platform.h"
#include "platform/PosixDescriptors.h"

namespace quarrow::platform {

// The walk's root is opened from the process's own current directory,
// following links, since a user who names a link means its target.
// Everything below it is opened from its parent's descriptor, one name at
// a time and never through a link, so that no text of the current
// directory is needed and a link put in a directory's place is not
// followed.
//
// The directories on the walked path keep descriptors within bounds, so
// that a chain thousands of levels deep stays far below the process's
// limit: the deepest levels (the window of DescriptorShares), and every
// stride_-th level as an anchor from which a level that has lost its
// descriptor is reopened.
class DescriptorWalk final : public WalkCursor {
public:
    DescriptorWalk(ReaderShare& readers, const DescriptorShares& shares, bool details);

    void BeginWalk() override { EndWalk(); }
    void EndWalk() override;
    WalkStatus EnterDirectory(const std::string& path) override;
    const std::string& ReportedDirectory() const override { return current_; }
    WalkStatus ListDirectory(EntryVisitor& visitor) override;
    // What the readers' side of the file system does with the walk
    // (ListingReaderFactory's).
    WalkStatus TakeListing(const std::string& path, PreparedListing& listing);
    void ReadersStopped();

    // The first reader of a walk finds the directories on the walked path
    // among the shared ones (the directories the walk has still to take lie
    // in them); every directory the walk enters from then on joins them.
    void ShareWithReaders();

private:
    // One directory on the walked path: where its name ends in current_,
    // its identity, and the directory open while it holds a descriptor
    // (shared with the readers).
    struct Level {
        std::size_t end;
        FileId id;
        std::shared_ptr<OpenDirectory> open;
        bool Holds() const { return open != nullptr && open->fd.Valid(); }
        int Fd() const { return open->fd.Get(); }
    };

    void Clear();
    WalkStatus EnterRoot(const std::string& path);
    WalkStatus EnterBelowRoot(const std::string& path);
    WalkStatus Descend(std::size_t from, std::size_t to);
    WalkStatus SameDirectoryAs(const FileId& id) const;
    bool LiesBelowRoot(const std::string& path) const;
    std::size_t NameStart(std::size_t level) const;
    std::size_t DeepestLevelHolding(const std::string& path) const;
    void Truncate(std::size_t count);
    bool HoldsDescriptor(std::size_t level) const;
    void KeepWithinBudget();
    FileDescriptor OpenBelow(std::size_t above, const std::string& name);
    template <typename Open>
    FileDescriptor OpenLettingGo(Open open, std::size_t keep = 0);
    void LetGoOfDescriptors(std::size_t keep);
    WalkStatus ReopenTop();

    ReaderShare& readers_;
    const DescriptorShares shares_;
    const bool details_;  // listings carry what a fit test of the target needs
    const uid_t user_;
    std::string current_;  // the text of the deepest level on the path
    std::vector<Level> levels_;
    std::unordered_set<FileId, FileIdHash> onPath_;
    std::size_t stride_;
    std::unique_ptr<ListingScratch> scratch_;  // made at the first listing
    bool sharing_ = false;  // this walk has readers: share the walk's directories with them
};

}  // namespace quarrow::platform

#endif  // !_WIN32
