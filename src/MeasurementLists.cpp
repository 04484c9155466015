/*
 * Keeps texts in two forms: an ordered multiset that can be worked off from the front and pruned,
 * and an append-only store in which each text builds on the one before it. The ordered list has a
 * frontier iterator and two counts, which Append, RemoveAll and Clear keep in step because PassNew
 * trusts them without recounting. The append-only list writes to its last block alone, and its
 * Items replays the blocks from the first. In both, a full list or a failed allocation during
 * Append becomes the list error.
 */
#include "MeasurementLists.h"

#include <cstring>
#include <iterator>
#include <new>

#include "Failure.h"
#include "platform/TextScan.h"

namespace quarrow {

void RaiseListError() {
    throw Failure(kListErrorKind, kListErrorMessage, QUARROW_CALLER_ADDRESS());
}

// Only a pointer to rules is kept, so the object must outlive the list.
WorkList::WorkList(const platform::PathRules& rules) : rules_(&rules), entries_(platform::PathOrder{&rules}) {}

void WorkList::Clear() {
    entries_.clear();
    frontier_ = entries_.end();
    beforeFrontier_ = 0;
    newBeforeFrontier_ = 0;
}

// An entry goes after those the order calls equal to it.
void WorkList::Append(std::string_view text) {
    // Tested before the insertion, so a refused text leaves the list and its counts unchanged.
    if (Count() >= capacity_) RaiseListError();
    try {
        entries_.emplace(text);
    } catch (const std::bad_alloc&) {
        RaiseListError();
    }
    // An equal text lands after the frontier entry and is not counted. With entries a and c and
    // the frontier at c, appending b raises both counts by one, while a second c changes neither.
    if (frontier_ == entries_.end() || rules_->Compare(text, frontier_->text) < 0) {
        ++beforeFrontier_;
        ++newBeforeFrontier_;
    }
}

// Of the entries the order calls equal, those met before the frontier lie
// before it.
void WorkList::RemoveAll(std::string_view text) {
    auto range = entries_.equal_range(text);
    // The end counts as -1 because every entry lies before it; 0 means the frontier's text is
    // equal in order to the one being removed.
    const int side = frontier_ == entries_.end() ? -1 : rules_->Compare(text, frontier_->text);
    bool frontierMet = false;
    for (auto at = range.first; at != range.second;) {
        frontierMet = frontierMet || at == frontier_;
        const bool beforeFrontier = side < 0 || (side == 0 && !frontierMet);
        const auto next = std::next(at);
        if (rules_->SameEntry(at->text, text)) Erase(at, beforeFrontier);
        at = next;
    }
}

void WorkList::Erase(Entries::iterator at, bool beforeFrontier) {
    // The frontier moves to the next entry before the erasure invalidates it, and the number of
    // entries before it stays the same.
    if (at == frontier_) {
        ++frontier_;
    } else if (beforeFrontier) {
        --beforeFrontier_;
        if (!at->passed) --newBeforeFrontier_;
    }
    entries_.erase(at);
}

std::vector<std::string> WorkList::Items() const {
    std::vector<std::string> items;
    items.reserve(entries_.size());
    for (const Entry& entry : entries_) items.push_back(entry.text);
    return items;
}

namespace {

// A length in 7-bit groups, low group first, the top bit set on all but the last.
std::size_t EncodeLength(std::size_t value, unsigned char* out) {
    std::size_t size = 0;
    // 300 becomes the bytes AC 02: the low seven bits with the top bit set, then 300 >> 7 = 2.
    while (value >= 0x80) {
        out[size++] = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    out[size++] = static_cast<unsigned char>(value);
    return size;
}

std::size_t DecodeLength(const char*& at) {
    std::size_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

std::size_t SharedStart(std::string_view a, std::string_view b) {
    return platform::SharedPrefixLength(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
}

}  // namespace

void RecordList::Clear() {
    blocks_.clear();
    last_.clear();
    count_ = 0;
}

void RecordList::Append(std::string_view text) {
    if (count_ >= capacity_) RaiseListError();
    const std::size_t shared = count_ == 0 ? 0 : SharedStart(last_, text);
    unsigned char head[2 * 10];
    std::size_t headSize = EncodeLength(shared, head);
    headSize += EncodeLength(text.size() - shared, head + headSize);
    const std::size_t needed = headSize + (text.size() - shared);
    // A record is never split between blocks, so Items can decode each block up to its used size.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < needed) {
        try {
            const std::size_t size = needed > platform::kLargeBlockSize ? needed : platform::kLargeBlockSize;
            Block block{std::unique_ptr<char[], BlockRelease>(
                            static_cast<char*>(platform::AllocateLargeBlock(size)), BlockRelease{size}),
                        0, size};
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            RaiseListError();
        }
    }
    try {
        // Done before any byte is stored: if it throws, last_ still matches the last stored
        // record.
        last_.replace(shared, std::string::npos, text.data() + shared, text.size() - shared);
    } catch (const std::bad_alloc&) {
        RaiseListError();
    }
    Store(reinterpret_cast<const char*>(head), headSize);
    Store(text.data() + shared, text.size() - shared);
    ++count_;
}

void RecordList::Store(const char* bytes, std::size_t size) {
    Block& block = blocks_.back();
    std::memcpy(block.data.get() + block.used, bytes, size);
    block.used += size;
}

std::vector<std::string> RecordList::Items() const {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count_));
    // Kept across blocks, since the first record of a block may share its start with the last one
    // of the block before.
    std::string text;
    for (const Block& block : blocks_) {
        const char* at = block.data.get();
        const char* end = at + block.used;
        while (at < end) {
            const std::size_t shared = DecodeLength(at);
            const std::size_t rest = DecodeLength(at);
            text.resize(shared);
            text.append(at, rest);
            at += rest;
            items.push_back(text);
        }
    }
    return items;
}

}  // namespace quarrow
