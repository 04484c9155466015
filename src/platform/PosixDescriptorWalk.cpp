// The POSIX walk over directory descriptors: the window of the walked
// path's deepest levels, the anchors above them, reopening a level that let
// go of its descriptor, and the check that cuts a bind mount of an ancestor.
#ifndef _WIN32

#include "platform/PosixDescriptorWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/PosixInternal.h"
#include "platform/PosixPaths.h"
#include "platform/PreparedListing.h"
#include "platform/TextScan.h"

namespace quarrow::platform {

DescriptorWalk::DescriptorWalk(ReaderShare& readers, const DescriptorShares& shares, bool details)
    : readers_(readers), shares_(shares), details_(details), user_(::geteuid()), stride_(shares.window) {}

void DescriptorWalk::Clear() {
    levels_.clear();
    onPath_.clear();
    current_.clear();
    stride_ = shares_.window;
}

void DescriptorWalk::EndWalk() {
    Clear();
    readers_.Clear();
    sharing_ = false;
}

WalkStatus DescriptorWalk::EnterDirectory(const std::string& path) {
    if (path.empty()) return WalkStatus::Failed(ENOENT);
    WalkStatus entered = levels_.empty() || !LiesBelowRoot(path) ? EnterRoot(path) : EnterBelowRoot(path);
    // Lets readers open the subdirectories of the directory just entered from it.
    if (entered && sharing_ && levels_.back().Holds()) readers_.Add(current_, levels_.back().open);
    return entered;
}

void DescriptorWalk::ShareWithReaders() {
    if (sharing_) return;
    sharing_ = true;
    for (const Level& level : levels_) {
        if (level.Holds()) readers_.Add(current_.substr(0, level.end), level.open);
    }
}

void DescriptorWalk::ReadersStopped() {
    sharing_ = false;
    readers_.Clear();
}

// A reader opened the directory by its last name from the parent it
// found among the shared ones. That is what entering gives when the
// parent is the deepest directory on the walked path that the text lies
// below (the one listed last, mostly): the walk puts the directory on
// the path as Descend would, the check for an ancestor included.
// Otherwise the walk enters the text itself.
WalkStatus DescriptorWalk::TakeListing(const std::string& path, PreparedListing& listing) {
    const auto* own = dynamic_cast<const ReadDirectory*>(listing.own.get());
    const std::size_t cut = path.rfind('/');
    const auto walkItself = [&listing] {
        listing.outcome = PreparedListing::Outcome::kWalkItself;
        return WalkStatus();
    };
    if (own == nullptr || levels_.empty() || cut == std::string::npos || !LiesBelowRoot(path)) return walkItself();
    const std::size_t parentEnd = cut == 0 ? 1 : cut;
    const std::size_t keep = DeepestLevelHolding(path);
    if (levels_[keep].end != parentEnd || !(levels_[keep].id == own->parent)) return walkItself();
    Truncate(keep + 1);
    current_.resize(levels_.back().end);
    if (listing.outcome != PreparedListing::Outcome::kEntered) return listing.status;
    if (onPath_.count(own->id) != 0) return SameDirectoryAs(own->id);
    current_ = path;
    levels_.push_back(Level{path.size(), own->id, own->opened.lock()});
    onPath_.insert(own->id);
    KeepWithinBudget();
    // A listing that kept its directory open has subdirectories that no
    // reader was asked for yet: the readers open them from it.
    if (listing.forSubdirectories && sharing_ && levels_.back().Holds()) readers_.Add(current_, levels_.back().open);
    return WalkStatus();
}

namespace {

// Hands the entries of a listing on to the walk's visitor.
class ToVisitor final : public ListedEntries {
public:
    explicit ToVisitor(EntryVisitor& visitor) : visitor_(visitor) {}
    bool Take(const DirectoryEntry& entry) override {
        visitor_.Visit(entry);
        return true;
    }

private:
    EntryVisitor& visitor_;
};

}  // namespace

WalkStatus DescriptorWalk::ListDirectory(EntryVisitor& visitor) {
    if (levels_.empty() || !levels_.back().Holds()) return WalkStatus::Failed(EBADF);
    if (scratch_ == nullptr) scratch_ = std::make_unique<ListingScratch>(256 * 1024);
    ToVisitor entries(visitor);
    // A file opened for its holes where the process is out of descriptors:
    // the readers stop, and the walk lets go of those it can do without,
    // the listed one kept.
    const std::function<void()> letGo = [this, &visitor] {
        visitor.DescriptorsRunShort();
        LetGoOfDescriptors(levels_.size() - 1);
    };
    return StatusOf(ListOpenDirectory(*levels_.back().open, *scratch_, details_, entries, readers_.Parts(), &letGo));
}

WalkStatus DescriptorWalk::EnterRoot(const std::string& path) {
    Clear();
    FileDescriptor fd = OpenLettingGo([&path] { return OpenSearchableDirectory(AT_FDCWD, path); });
    FileId id;
    if (!fd.Valid()) return StatusOf(errno);
    if (!IdentifyOpen(fd.Get(), id)) return WalkStatus::Failed(errno);
    // The text only names the walk's entries; where the current
    // directory has no text any more, the source's own text serves.
    std::string base;
    if (path[0] != '/' && !ReadCurrentDirectory(base)) base.clear();
    current_ = ResolveLogically(base, path);
    levels_.push_back(Level{current_.size(), id, Opened(std::move(fd), id)});
    onPath_.insert(id);
    return WalkStatus();
}

// A directory found to be one on the walked path.
WalkStatus DescriptorWalk::SameDirectoryAs(const FileId& id) const {
    for (const Level& level : levels_) {
        if (level.id == id) return WalkStatus::SameDirectory(current_.substr(0, level.end));
    }
    return WalkStatus::SameDirectory(std::string());
}

bool DescriptorWalk::LiesBelowRoot(const std::string& path) const {
    const std::size_t rootEnd = levels_.front().end;
    if (path.size() <= rootEnd || path.compare(0, rootEnd, current_, 0, rootEnd) != 0) return false;
    return path[rootEnd] == '/' || current_[rootEnd - 1] == '/';
}

// Where the name of the level after `level` starts in a text below it.
std::size_t DescriptorWalk::NameStart(std::size_t level) const {
    const std::size_t end = levels_[level].end;
    return current_[end - 1] == '/' ? end : end + 1;
}

// The deepest level on the path that `path` lies in or below; most
// often the deepest of all, as the next directory is one listed last.
std::size_t DescriptorWalk::DeepestLevelHolding(const std::string& path) const {
    const std::size_t limit = std::min(path.size(), current_.size());
    const std::size_t same = SharedPrefixLength(path.data(), current_.data(), limit);
    std::size_t keep = levels_.size() - 1;
    while (keep > 0) {
        const std::size_t end = levels_[keep].end;
        if (end <= same && (end == path.size() || path[end] == '/')) break;
        --keep;
    }
    return keep;
}

WalkStatus DescriptorWalk::EnterBelowRoot(const std::string& path) {
    const std::size_t keep = DeepestLevelHolding(path);
    Truncate(keep + 1);
    if (levels_[keep].end == path.size()) return ReopenTop();

    current_.resize(levels_[keep].end);
    current_.append(path, levels_[keep].end, std::string::npos);
    std::size_t at = NameStart(keep);
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        WalkStatus descended = Descend(at, slash);
        if (!descended) {
            current_.resize(levels_.back().end);
            return descended;
        }
        at = slash + 1;
    }
    return WalkStatus();
}

// Opens the name current_[from, to) inside the deepest level and puts
// it on the path, unless it is no directory, a link, cannot be searched,
// or is the same directory as one on the path (a bind mount of an
// ancestor), which would make the walk go round forever.
WalkStatus DescriptorWalk::Descend(std::size_t from, std::size_t to) {
    const std::string name = current_.substr(from, to - from);
    if (name.empty() || name == "." || name == "..") return WalkStatus::Failed(ENOENT);
    WalkStatus reopened = ReopenTop();
    if (!reopened) return reopened;
    FileDescriptor fd = OpenBelow(levels_.size() - 1, name);
    if (!fd.Valid()) return StatusOf(errno);
    FileId id;
    WalkStatus entered = IdentifyEntered(fd.Get(), user_, id);
    if (!entered) return entered;
    if (onPath_.count(id) != 0) return SameDirectoryAs(id);
    levels_.push_back(Level{to, id, Opened(std::move(fd), id)});
    onPath_.insert(id);
    KeepWithinBudget();
    return WalkStatus();
}

void DescriptorWalk::Truncate(std::size_t count) {
    while (levels_.size() > count) {
        onPath_.erase(levels_.back().id);
        levels_.pop_back();
    }
}

bool DescriptorWalk::HoldsDescriptor(std::size_t level) const {
    return level == 0 || level + shares_.window >= levels_.size() || level % stride_ == 0;
}

// Closes the descriptor that left the window, and thins the anchors
// out when the path has grown too deep for them.
void DescriptorWalk::KeepWithinBudget() {
    if (levels_.size() > shares_.window) {
        const std::size_t left = levels_.size() - 1 - shares_.window;
        if (!HoldsDescriptor(left)) levels_[left].open.reset();
    }
    if (levels_.size() / stride_ > shares_.anchors) {
        stride_ *= 2;
        for (std::size_t level = 1; level < levels_.size(); ++level) {
            if (!HoldsDescriptor(level)) levels_[level].open.reset();
        }
    }
}

// Opens the directory `name` inside the level `above`, which holds its
// descriptor.
FileDescriptor DescriptorWalk::OpenBelow(std::size_t above, const std::string& name) {
    return OpenLettingGo([&] { return OpenChildDirectory(levels_[above].Fd(), name); }, above);
}

// open(), and where the process is out of descriptors, open() once more
// after the walk has let go of all it can do without but the level
// `keep`: the readers then hold the rest, and let go of theirs as the
// walk takes their listings.
template <typename Open>
FileDescriptor DescriptorWalk::OpenLettingGo(Open open, std::size_t keep) {
    FileDescriptor fd = open();
    if (!fd.Valid() && OutOfDescriptors(errno)) {
        LetGoOfDescriptors(keep);
        fd = open();
    }
    return fd;
}

// Closes the descriptors of the walked path but the root's and those of
// the levels `keep` and the deepest, and lets go of those shared with
// the readers. The levels closed are reopened from the ones above them
// when the walk comes back to them.
void DescriptorWalk::LetGoOfDescriptors(std::size_t keep) {
    readers_.Clear();
    for (std::size_t level = 1; level + 1 < levels_.size(); ++level) {
        if (level != keep) levels_[level].open.reset();
    }
}

// Gives the deepest level its descriptor back: opened again from the
// nearest level above it that holds one, each step checked against the
// identity recorded when the walk first came through. Levels on the
// way that hold no descriptor are closed again as soon as the next is
// open, so that a long way down needs two descriptors.
WalkStatus DescriptorWalk::ReopenTop() {
    std::size_t held = levels_.size() - 1;
    if (levels_[held].Holds()) return WalkStatus();
    while (!levels_[held].Holds()) --held;
    WalkStatus reopened;
    for (std::size_t level = held + 1; level < levels_.size() && reopened; ++level) {
        const std::size_t from = NameStart(level - 1);
        FileDescriptor fd = OpenBelow(level - 1, current_.substr(from, levels_[level].end - from));
        FileId id;
        if (!fd.Valid()) reopened = StatusOf(errno);
        else if (!IdentifyOpen(fd.Get(), id)) reopened = WalkStatus::Failed(errno);
        else if (!(id == levels_[level].id)) reopened = WalkStatus::Failed(ENOENT);  // another directory now
        if (reopened) levels_[level].open = Opened(std::move(fd), id);
        if (reopened && level - 1 > held && !HoldsDescriptor(level - 1)) levels_[level - 1].open.reset();
    }
    for (std::size_t level = held + 1; level < levels_.size(); ++level) {
        if (!HoldsDescriptor(level)) levels_[level].open.reset();
    }
    return reopened;
}

}  // namespace quarrow::platform

#endif  // !_WIN32
