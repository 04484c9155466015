/*
 * Holds directory and file texts in two kinds of list: an ordered one, where entries are found and
 * removed by text, and an append-only one that packs texts into large blocks. Both raise the same
 * list error when their capacity is reached or memory runs out, and a refused append leaves the
 * count unchanged.
 */
#include "MainUnitLists.h"

#include <cstring>
#include <iterator>
#include <new>

#include "Failure.h"

namespace quarrow {

void RaiseListError() {
    throw Failure(kListErrorKind, kListErrorMessage, QUARROW_CALLER_ADDRESS());
}

WorkList::WorkList(const platform::FileSystem& fileSystem) : entries_(Order{&fileSystem}) {}

void WorkList::Clear() { entries_.clear(); }

void WorkList::Append(std::string_view text) {
    if (Count() >= capacity_) RaiseListError();
    try {
        entries_.emplace(text);
    } catch (const std::bad_alloc&) {
        RaiseListError();
    }
}

std::int32_t WorkList::Find(std::string_view text) const {
    auto found = entries_.find(text);
    if (found == entries_.end()) return -1;
    // With equal entries, find may give any of them; lower_bound gives the first, so the position
    // is that of the first copy.
    auto first = entries_.lower_bound(text);
    return static_cast<std::int32_t>(std::distance(entries_.begin(), first));
}

// The position must be from 0 to Count() - 1, since erasing the end is undefined.
void WorkList::DeleteAt(std::int32_t position) {
    entries_.erase(std::next(entries_.begin(), position));
}

void WorkList::RemoveAll(std::string_view text) {
    auto range = entries_.equal_range(text);
    entries_.erase(range.first, range.second);
}

void RecordList::Clear() {
    blocks_.clear();
    count_ = 0;
    textBytes_ = 0;
}

void RecordList::Append(std::string_view text) {
    if (count_ >= capacity_) RaiseListError();
    // One byte more for the closing zero, by which Items finds where each text ends: "abc" takes 4
    // bytes. A text must therefore hold no zero byte itself.
    const std::size_t needed = text.size() + 1;
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < needed) {
        try {
            // A text too long for a standard block gets one of exactly its own size.
            const std::size_t size = needed > platform::kLargeBlockSize ? needed : platform::kLargeBlockSize;
            Block block{std::unique_ptr<char[], BlockRelease>(
                            static_cast<char*>(platform::AllocateLargeBlock(size)), BlockRelease{size}),
                        0, size};
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            RaiseListError();
        }
    }
    Block& block = blocks_.back();
    std::memcpy(block.data.get() + block.used, text.data(), text.size());
    block.data[block.used + text.size()] = '\0';
    block.used += needed;
    textBytes_ += text.size();
    // Counted last, after everything that can throw.
    ++count_;
}

std::vector<std::string> RecordList::Items() const {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count_));
    for (const Block& block : blocks_) {
        for (std::size_t at = 0; at < block.used;) {
            std::size_t length = std::strlen(block.data.get() + at);
            items.emplace_back(block.data.get() + at, length);
            at += length + 1;
        }
    }
    return items;
}

}  // namespace quarrow
