// The in-memory file system's readers, which list ahead of the walk.
#include <mutex>
#include <thread>

#include "MemoryFileSystemParts.h"
#include "platform/PreparedListing.h"

namespace quarrow::testing {

using namespace memory;

// --- Listings made ahead: the tree stays as it is while the walk goes on,
// so a reader only looks; the walk's own state changes when it takes one.

class MemoryFileSystem::Reader final : public platform::ListingReader {
public:
    explicit Reader(const MemoryFileSystem& fs) : fs_(fs) {}
    void Read(const std::string& path, const std::shared_ptr<platform::ListingHandle>& /*parent*/,
              platform::PreparedListing& listing,
              std::size_t maxBytes) override {
        // ReadAhead goes first because MarkThread looks at the outcome it leaves; if ReadAhead
        // throws, the listing stays unmarked.
        fs_.ReadAhead(path, listing, maxBytes);
        fs_.MarkThread(listing);
    }

private:
    // Borrowed, so the file system must outlive its readers.
    const MemoryFileSystem& fs_;
};

// Hands out readers until mostReaders_ is reached, then nullptr: with a limit of 2, the third call
// gets none. MarkThread also relies on this count.
std::unique_ptr<platform::ListingReader> MemoryFileSystem::CreateListingReader() {
    if (readersMade_ >= mostReaders_) return nullptr;
    ++readersMade_;
    return std::make_unique<Reader>(*this);
}

// Leaves the outcome as it came where a script or throwWhenListing_ is set or the path does not
// parse, sets kNotEntered with the reason where the tree refuses the path, and kEntered otherwise.
void MemoryFileSystem::ReadAhead(const std::string& path, platform::PreparedListing& listing,
                                 std::size_t maxBytes) const {
    using Outcome = platform::PreparedListing::Outcome;
    if (throwWhenReading_) throwWhenReading_(path);
    if (script_ || throwWhenListing_) return;
    if (clock_ != nullptr) clock_->Advance(readingTime_);
    std::optional<Path> parsed = Parse(std::string(), path);
    if (!parsed) return;
    const std::string full = Render(*parsed);
    platform::WalkStatus admitted = TreeAdmits(*parsed, full);
    if (!admitted) {
        listing.outcome = Outcome::kNotEntered;
        listing.status = std::move(admitted);
        return;
    }
    class Packer final : public ListedEntries {
    public:
        Packer(platform::PreparedListing& listing, std::size_t maxBytes) : packed(listing, maxBytes) {}
        void Cut(std::string key, std::string onPath) override { packed.Cut(std::move(key), std::move(onPath)); }
        bool Take(const platform::DirectoryEntry& entry) override { return packed.Take(entry); }
        platform::ListingPacker packed;
    } packer(listing, maxBytes);
    // The status tells how the listing ended, not whether the directory may be entered, so a
    // listing that broke off partway still becomes kEntered.
    listing.status = ListPath(*parsed, *Directory(Resolve(*parsed)), packer);
    // A listing past maxBytes is dropped whole, status and packed entries included, so that no
    // partial one reaches the walk.
    if (packer.packed.TooLarge()) {
        listing = platform::PreparedListing();
        return;
    }
    listing.outcome = Outcome::kEntered;
    listing.reported = full;
    listing.key = Key(full);
}

// The thread a listing was made on, kept where the file system keeps its own.
struct MemoryFileSystem::MadeOn final : platform::ListingHandle {
    explicit MadeOn(std::thread::id t) : thread(t) {}
    std::thread::id thread;
};

void MemoryFileSystem::MarkThread(platform::PreparedListing& listing) const {
    const std::thread::id here = std::this_thread::get_id();
    if (listing.outcome != platform::PreparedListing::Outcome::kWalkItself) listing.own = std::make_shared<MadeOn>(here);
    std::unique_lock<std::mutex> held(threadsLock_);
    // The flag is set under the lock and the walk waits on the flag itself, so a notification sent
    // before the wait is not lost. Once set, later calls on the walk's thread pass without
    // waiting.
    if (here != walkThread_) {
        aThreadListed_ = true;
        threadListed_.notify_all();
    } else if (holdWalk_ && readersMade_ > 1) {
        // A reader thread was started with jobs of its own (the walk makes
        // its reader first, the threads theirs before it takes a job).
        threadListed_.wait(held, [this] { return aThreadListed_; });
    }
}

// False just for a path already recorded as a cut link, which TakeListing would refuse anyway; a
// path that does not parse counts as worth reading.
bool MemoryFileSystem::WorthReadingAhead(const std::string& path) const {
    std::optional<Path> parsed = Parse(std::string(), path);
    return !parsed || cutLinks_.count(Key(Render(*parsed))) == 0;
}

platform::WalkStatus MemoryFileSystem::TakeListing(const std::string& path, platform::PreparedListing& listing) {
    requested_.push_back(path);
    // Null where the listing carries no mark from MarkThread; such a listing is not counted as a
    // thread's.
    const auto* made = dynamic_cast<const MadeOn*>(listing.own.get());
    if (made != nullptr && made->thread != walkThread_) ++takenFromThreads_;
    platform::WalkStatus enterable = listing.status;
    // Cuts and the entry limit are checked here rather than in ReadAhead because both change as
    // the walk goes on. A cut wins over the limit: with maxEntriesPerWalk_ at 3 and three entries
    // made, a cut link still reports SameDirectory, another directory the memory error.
    if (listing.outcome == platform::PreparedListing::Outcome::kEntered) {
        auto cut = cutLinks_.find(listing.key);
        if (cut != cutLinks_.end()) enterable = platform::WalkStatus::SameDirectory(cut->second);
        else if (entriesThisWalk_ >= maxEntriesPerWalk_) enterable = platform::WalkStatus::Failed(kErrorNotEnoughMemory);
        else enterable = platform::WalkStatus();
    }
    // A refused path stays in requested_ but uses up no entry and leaves current_ and reported_
    // alone.
    if (!enterable) {
        events_.push_back("refuse " + path);
        return enterable;
    }
    ++entriesThisWalk_;
    ++takenAhead_;
    current_ = *Parse(std::string(), listing.reported);
    reported_ = listing.reported;
    entered_.push_back(reported_);
    events_.push_back("enter " + reported_);
    events_.push_back("list " + reported_);
    // Recorded only once the directory is entered, so that later calls refuse these links; emplace
    // keeps the first target where a key comes twice.
    for (platform::PreparedListing::Cut& cut : listing.cuts) cutLinks_.emplace(std::move(cut.key), std::move(cut.sameAs));
    return platform::WalkStatus();
}

}  // namespace quarrow::testing
