// A listing made ahead of the walk, and the packed form of its entries:
// written by the file systems' readers, read by the walk when it takes the
// listing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/EntryRole.h"
#include "platform/Platform.h"

namespace quarrow::platform {

// The entries of one listing, one after another: name length (4 bytes),
// attributes (4), size (8), name; where the details are notable the length
// has its top bit set and they follow the name (kDetailBytes); where the
// entry could not be looked up the length has kLookupFailed set and the
// size is the error number.
class PackedEntries {
public:
    PackedEntries() = default;
    PackedEntries(PackedEntries&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    PackedEntries& operator=(PackedEntries&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    void Add(std::string_view name, std::uint32_t attributes, std::uint64_t size,
             const FileDetails& details = FileDetails{}, int error = 0) {
        const bool notable = details.Notable();
        const auto length = static_cast<std::uint32_t>(name.size()) | (notable ? kDetailsFollow : 0u) |
                            (error != 0 ? kLookupFailed : 0u);
        char* head = Extend(kHeadBytes + name.size() + (notable ? kDetailBytes : 0));
        const std::uint64_t sizeOrError = error != 0 ? static_cast<std::uint64_t>(error) : size;
        std::memcpy(head, &length, 4);
        std::memcpy(head + 4, &attributes, 4);
        std::memcpy(head + 8, &sizeOrError, 8);
        std::memcpy(head + kHeadBytes, name.data(), name.size());
        if (!notable) return;
        char* more = head + kHeadBytes + name.size();
        const std::uint32_t flags = (details.symbolicLink ? 1u : 0u) | (details.sparse ? 2u : 0u);
        std::memcpy(more, &details.device, 8);
        std::memcpy(more + 8, &details.node, 8);
        std::memcpy(more + 16, &details.dataBytes, 8);
        std::memcpy(more + 24, &details.links, 4);
        std::memcpy(more + 28, &flags, 4);
        std::memcpy(more + 32, &details.dataRegions, 4);
        std::memcpy(more + 36, &details.dataAlignment, 4);
    }

    // Gives every entry to the visitor, in the order added.
    void VisitAll(EntryVisitor& visitor) const {
        DirectoryEntry entry;
        const char* data = bytes_.get();
        for (std::size_t at = 0; at + kHeadBytes <= size_;) {
            std::uint32_t length = 0;
            std::memcpy(&length, data + at, 4);
            std::memcpy(&entry.attributes, data + at + 4, 4);
            std::memcpy(&entry.size, data + at + 8, 8);
            const bool notable = (length & kDetailsFollow) != 0;
            entry.error = (length & kLookupFailed) != 0 ? static_cast<int>(entry.size) : 0;
            if (entry.error != 0) entry.size = 0;
            length &= ~(kDetailsFollow | kLookupFailed);
            entry.name = std::string_view(data + at + kHeadBytes, length);
            at += kHeadBytes + length;
            entry.details = FileDetails{};
            if (notable) {
                std::uint32_t flags = 0;
                std::memcpy(&entry.details.device, data + at, 8);
                std::memcpy(&entry.details.node, data + at + 8, 8);
                std::memcpy(&entry.details.dataBytes, data + at + 16, 8);
                std::memcpy(&entry.details.links, data + at + 24, 4);
                std::memcpy(&flags, data + at + 28, 4);
                std::memcpy(&entry.details.dataRegions, data + at + 32, 4);
                std::memcpy(&entry.details.dataAlignment, data + at + 36, 4);
                entry.details.symbolicLink = (flags & 1u) != 0;
                entry.details.sparse = (flags & 2u) != 0;
                at += kDetailBytes;
            }
            visitor.Visit(entry);
        }
    }

    // The bytes packed so far, and the bytes held.
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }

    // Forgets the entries and keeps the bytes held, where they are no more
    // than `mostKept`, for the entries of the next listing.
    void Clear(std::size_t mostKept) {
        size_ = 0;
        if (capacity_ <= mostKept) return;
        bytes_.reset();
        capacity_ = 0;
    }
    // The entries, in bytes held just for them: one allocation, where
    // packing them grew its room step by step.
    PackedEntries Exact() const {
        PackedEntries copy;
        if (size_ == 0) return copy;
        copy.bytes_.reset(new char[size_]);
        std::memcpy(copy.bytes_.get(), bytes_.get(), size_);
        copy.size_ = copy.capacity_ = size_;
        return copy;
    }

    static constexpr std::uint32_t kDetailsFollow = 0x80000000u;
    static constexpr std::uint32_t kLookupFailed = 0x40000000u;
    static constexpr std::size_t kHeadBytes = 16;
    static constexpr std::size_t kDetailBytes = 40;
    static constexpr std::size_t kFirstBytes = 512;

private:
    // `more` bytes at the end, to be written. Room for a few entries comes
    // at once, and twice as much each time it runs out.
    char* Extend(std::size_t more) {
        if (capacity_ - size_ < more) {
            const std::size_t wanted = std::max({size_ + more, 2 * capacity_, kFirstBytes});
            std::unique_ptr<char[]> larger(new char[wanted]);
            if (size_ > 0) std::memcpy(larger.get(), bytes_.get(), size_);
            bytes_ = std::move(larger);
            capacity_ = wanted;
        }
        char* end = bytes_.get() + size_;
        size_ += more;
        return end;
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One directory entered and listed apart from the walk, by a reader thread:
// what EnterDirectory and ListDirectory would have given for it.
struct PreparedListing {
    enum class Outcome {
        kEntered,     // entered; `reported` and the entries are its listing
        kNotEntered,  // EnterDirectory would have refused it
        kWalkItself,  // not made (too large, or a text the reader does not take)
    };
    Outcome outcome = Outcome::kWalkItself;
    std::string reported;   // what ReportedDirectory would give
    std::string key;        // the file system's own key of the directory
    PackedEntries entries;
    // Links found to close a cycle: the file system's key of each, and the
    // text of the directory on its path that it leads to.
    struct Cut {
        std::string key;
        std::string sameAs;
    };
    std::vector<Cut> cuts;
    // kNotEntered: why. kEntered: whether the listing was read to its end
    // (what it had is here where it stopped on an error).
    WalkStatus status;
    std::shared_ptr<ListingHandle> own;  // what else the file system keeps of it
    // What a reader needs to read the subdirectories of this directory
    // (POSIX: the directory, open): handed on to their listings, let go of
    // once they are read. Empty where the reader needs nothing or may hold
    // no more.
    std::shared_ptr<ListingHandle> forSubdirectories;

    // Bytes held, roughly: what counts against the bound of listings ahead.
    std::size_t Bytes() const {
        std::size_t bytes = reported.capacity() + key.capacity() + entries.Capacity();
        for (const Cut& cut : cuts) bytes += cut.key.capacity() + cut.sameAs.capacity();
        return bytes;
    }
};

// Packs the entries of a listing made ahead until they pass their bound:
// the one packer of every file system's readers.
class ListingPacker {
public:
    ListingPacker(PreparedListing& listing, std::size_t maxBytes)
        : listing_(listing), packed_(listing.entries), maxBytes_(maxBytes) {}
    // Packs into `room`, a reader's own from one listing to the next, and
    // gives the listing its entries at Finish: a reader that lists many
    // small directories allocates once for each, not once for every time
    // the entries outgrow their room.
    ListingPacker(PreparedListing& listing, std::size_t maxBytes, PackedEntries& room)
        : listing_(listing), packed_(room), maxBytes_(maxBytes) {
        room.Clear(kMostRoomKept);
    }
    // A large listing leaves no large room behind.
    ~ListingPacker() {
        if (&packed_ != &listing_.entries) packed_.Clear(kMostRoomKept);
    }
    ListingPacker(const ListingPacker&) = delete;
    ListingPacker& operator=(const ListingPacker&) = delete;

    // False once the entries pass the bound: the reader gives the listing up.
    bool Take(const DirectoryEntry& entry) {
        packed_.Add(entry.name, entry.attributes, entry.size, entry.details, entry.error);
        subdirectories_ = subdirectories_ || IsWork(entry);
        tooLarge_ = packed_.Size() > maxBytes_;
        return !tooLarge_;
    }
    // The listing is complete: where the entries were packed in a room of
    // the reader's, the listing takes them from it.
    void Finish() {
        if (&packed_ != &listing_.entries) listing_.entries = packed_.Exact();
    }
    // A link found to close a cycle: its key and the directory it leads to.
    void Cut(std::string key, std::string sameAs) {
        listing_.cuts.push_back(PreparedListing::Cut{std::move(key), std::move(sameAs)});
    }
    bool TooLarge() const { return tooLarge_; }
    bool FoundSubdirectories() const { return subdirectories_; }

private:
    // A reader's room keeps no more than this between listings.
    static constexpr std::size_t kMostRoomKept = std::size_t{64} << 10;

    PreparedListing& listing_;
    PackedEntries& packed_;
    const std::size_t maxBytes_;
    bool subdirectories_ = false;
    bool tooLarge_ = false;
};

}  // namespace quarrow::platform
