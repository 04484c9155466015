// The three lists of the measurement object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace quarrow {

// A list that refuses an entry raises the list error; so does one that
// already holds as many entries as its count can express.
[[noreturn]] void RaiseListError();

// The work list: directories still to be scanned, kept in the file system's
// order (case-insensitive on Windows), duplicates allowed.
class WorkList {
public:
    explicit WorkList(const platform::PathRules& rules);

    void Clear();
    void Append(std::string_view text);
    std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
    const std::string& First() const { return entries_.begin()->text; }
    // Removes every entry that names the same entry as text: among those
    // the order calls equal, the ones the file system calls the same name.
    void RemoveAll(std::string_view text);
    std::vector<std::string> Items() const;
    // Calls pass(text) for each of the first `count` entries that was not
    // passed before, in the list's order. Cheap where most were: it costs
    // no comparison of texts, and steps only over the entries appended in
    // front of those passed before and those the first `count` newly take in.
    template <typename Pass>
    void PassNew(std::size_t count, Pass pass) {
        if (newBeforeFrontier_ == beforeFrontier_) {  // none passed before it: start from the front
            frontier_ = entries_.begin();
            beforeFrontier_ = newBeforeFrontier_ = 0;
        }
        // Entries that left the first `count` stay where they are, passed or not.
        while (beforeFrontier_ > count) {
            --frontier_;
            --beforeFrontier_;
            if (!frontier_->passed) --newBeforeFrontier_;
        }
        for (auto at = entries_.begin(); newBeforeFrontier_ > 0; ++at) {
            if (at->passed) continue;
            PassOne(*at, pass);
            --newBeforeFrontier_;
        }
        for (; beforeFrontier_ < count && frontier_ != entries_.end(); ++frontier_, ++beforeFrontier_) {
            if (!frontier_->passed) PassOne(*frontier_, pass);
        }
    }
    // The most entries the list takes; tests lower it to see the list refuse.
    void SetCapacity(std::int32_t capacity) { capacity_ = capacity; }

private:
    struct Entry {
        explicit Entry(std::string_view t) : text(t) {}
        operator std::string_view() const { return text; }  // the list's order is that of the texts
        std::string text;
        mutable bool passed = false;  // see PassNew; not part of the order
    };
    using Entries = std::multiset<Entry, platform::PathOrder>;

    template <typename Pass>
    static void PassOne(const Entry& entry, Pass& pass) {
        entry.passed = true;
        pass(entry.text);
    }
    void Erase(Entries::iterator at, bool beforeFrontier);

    const platform::PathRules* rules_;
    Entries entries_;
    // Where PassNew stopped: the entries before frontier_ (beforeFrontier_
    // of them) are all passed, but for newBeforeFrontier_ appended since.
    Entries::iterator frontier_ = entries_.end();
    std::size_t beforeFrontier_ = 0;
    std::size_t newBeforeFrontier_ = 0;
    std::int32_t capacity_ = std::numeric_limits<std::int32_t>::max();
};

// A record list: texts in insertion order, stored end to end in large
// blocks. Each text is kept as the length of the start it shares with the
// text before it and the rest: paths listed one directory after another
// share most of their bytes, so a million paths cost little more than
// their names.
class RecordList {
public:
    void Clear();
    void Append(std::string_view text);
    std::int32_t Count() const { return count_; }
    std::vector<std::string> Items() const;
    void SetCapacity(std::int32_t capacity) { capacity_ = capacity; }

private:
    struct BlockRelease {
        std::size_t size;
        void operator()(char* data) const { platform::FreeLargeBlock(data, size); }
    };
    struct Block {
        std::unique_ptr<char[], BlockRelease> data;
        std::size_t used = 0;
        std::size_t size = 0;
    };
    void Store(const char* bytes, std::size_t size);

    std::vector<Block> blocks_;
    std::string last_;  // the text appended last
    std::int32_t count_ = 0;
    std::int32_t capacity_ = std::numeric_limits<std::int32_t>::max();
};

}  // namespace quarrow
