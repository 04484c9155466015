// The POSIX file system's readers: listings made ahead of the walk on
// threads of their own, each directory opened from its parent's descriptor
// (one kept by the listing that found it, or one the walk shares) and
// listed as the walk lists.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/PosixDescriptors.h"
#include "platform/PreparedListing.h"
#include "platform/Threads.h"

namespace quarrow::platform {

// The directories opened last, by their text.
class RecentDirectories {
public:
    using Shared = std::shared_ptr<OpenDirectory>;

    explicit RecentDirectories(std::size_t kept) : kept_(kept) {}

    Shared Find(const std::string& path) QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        for (auto at = recent_.rbegin(); at != recent_.rend(); ++at) {
            if (at->first == path) return at->second;
        }
        return nullptr;
    }

    // The walk enters `path`. Every text it will take from now on sorts
    // after it: a directory whose subdirectories' texts all sort before it
    // has nothing left to open, and goes first.
    void Add(const std::string& path, Shared directory) QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        if (kept_ == 0) return;
        recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                                     [&path](const auto& kept) { return SubdirectoriesAllBefore(kept.first, path); }),
                      recent_.end());
        if (recent_.size() >= kept_) recent_.pop_front();
        recent_.emplace_back(path, std::move(directory));
    }

    void Clear() QUARROW_EXCLUDES(lock_) {
        Held held(lock_);
        recent_.clear();
    }

private:
    // Whether every text below `directory` sorts before `path` (the bytes'
    // order): the texts below "a" run from "a/" to just before "a0", those
    // below "/" are all that begin with it.
    static bool SubdirectoriesAllBefore(const std::string& directory, const std::string& path) {
        if (!directory.empty() && directory.back() == '/') {
            return path.compare(0, directory.size(), directory) != 0 && path > directory;
        }
        const int head = path.compare(0, directory.size(), directory);
        if (head != 0) return head > 0;
        return path.size() > directory.size() && static_cast<unsigned char>(path[directory.size()]) > '/';
    }

    const std::size_t kept_;
    Lock lock_;
    std::deque<std::pair<std::string, Shared>> recent_ QUARROW_GUARDED_BY(lock_);
};

namespace {

// A listed directory kept open for the readers of its subdirectories; the
// readers keep at most DescriptorShares::kept of them at a time.
struct KeptDirectory final : ListingHandle {
    KeptDirectory(std::shared_ptr<OpenDirectory> d, std::shared_ptr<std::atomic<unsigned>> c)
        : directory(std::move(d)), count(std::move(c)) {}
    ~KeptDirectory() override { --*count; }
    KeptDirectory(const KeptDirectory&) = delete;
    KeptDirectory& operator=(const KeptDirectory&) = delete;
    std::shared_ptr<OpenDirectory> directory;
    std::shared_ptr<std::atomic<unsigned>> count;
};

// The listing's entries, packed.
class Packer final : public ListedEntries {
public:
    Packer(PreparedListing& listing, std::size_t maxBytes, PackedEntries& room) : packed(listing, maxBytes, room) {}
    bool Take(const DirectoryEntry& entry) override { return packed.Take(entry); }
    ListingPacker packed;
};

class PosixListingReader final : public ListingReader {
public:
    PosixListingReader(std::shared_ptr<RecentDirectories> recent, std::shared_ptr<std::atomic<unsigned>> kept,
                       unsigned mostKept, uid_t user, bool details, PartRunner* parts)
        : recent_(std::move(recent)), kept_(std::move(kept)), mostKept_(mostKept), user_(user), details_(details),
          parts_(parts), scratch_(64 * 1024) {}

    void Read(const std::string& path, const std::shared_ptr<ListingHandle>& parentKept, PreparedListing& listing,
              std::size_t maxBytes) override {
        const std::size_t cut = path.rfind('/');
        if (cut == std::string::npos || cut + 1 >= path.size()) return;  // for the walk
        const std::string name = path.substr(cut + 1);
        if (name == "." || name == "..") return;
        const auto* kept = dynamic_cast<const KeptDirectory*>(parentKept.get());
        RecentDirectories::Shared parent =
            kept != nullptr ? kept->directory : recent_->Find(cut == 0 ? std::string("/") : path.substr(0, cut));
        if (!parent) return;
        auto own = std::make_shared<ReadDirectory>();
        own->parent = parent->id;
        listing.own = own;
        auto directory = std::make_shared<OpenDirectory>();
        directory->fd = OpenChildDirectory(parent->fd.Get(), name);
        // Out of descriptors or memory, which the readers' own descriptors
        // may cause: the walk enters it itself.
        if (!directory->fd.Valid() && (OutOfDescriptors(errno) || errno == ENOMEM)) return;
        WalkStatus entered =
            directory->fd.Valid() ? IdentifyEntered(directory->fd.Get(), user_, directory->id) : StatusOf(errno);
        if (!entered) {
            listing.outcome = PreparedListing::Outcome::kNotEntered;
            listing.status = std::move(entered);
            return;
        }
        own->id = directory->id;
        Packer packer(listing, maxBytes, room_);
        const int stopped = ListOpenDirectory(*directory, scratch_, details_, packer, parts_);
        // Out of descriptors on the way: the walk lists it itself.
        if (packer.packed.TooLarge() || OutOfDescriptors(stopped)) {
            listing = PreparedListing();
            return;
        }
        packer.packed.Finish();
        listing.status = StatusOf(stopped);
        own->opened = directory;  // while a reader or the recent ones keep it: descriptors stay few
        if (packer.packed.FoundSubdirectories() && ++*kept_ <= mostKept_) {
            listing.forSubdirectories = std::make_shared<KeptDirectory>(directory, kept_);
        } else if (packer.packed.FoundSubdirectories()) {
            --*kept_;
        }
        listing.outcome = PreparedListing::Outcome::kEntered;
        listing.reported = path;
    }

private:
    std::shared_ptr<RecentDirectories> recent_;
    std::shared_ptr<std::atomic<unsigned>> kept_;
    unsigned mostKept_;
    uid_t user_;
    bool details_;
    PartRunner* parts_;
    ListingScratch scratch_;
    PackedEntries room_;  // the entries of the listing being made
};

}  // namespace

ReaderShare::ReaderShare(const DescriptorShares& shares, uid_t user, bool details, unsigned crew)
    : recent_(std::make_shared<RecentDirectories>(shares.recent)), mostKept_(shares.kept), user_(user),
      details_(details), crew_(crew > 0 ? std::make_unique<ReaderCrew>(crew) : nullptr) {}

ReaderShare::~ReaderShare() = default;

void ReaderShare::Add(const std::string& path, std::shared_ptr<OpenDirectory> directory) {
    recent_->Add(path, std::move(directory));
}

void ReaderShare::Clear() { recent_->Clear(); }

std::unique_ptr<ListingReader> ReaderShare::CreateReader() {
    return std::make_unique<PosixListingReader>(recent_, kept_, mostKept_, user_, details_, crew_.get());
}

}  // namespace quarrow::platform

#endif  // !_WIN32
