// The number of reader threads: fixed where the user set it; otherwise it
// starts with as many as keep the processors busy beside the walk, grows to
// a few more than the processors where the listings wait while the
// processors idle, and doubles, up to its bound, while the storage is what
// the walk waits for, for long enough to be sure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "readers/ReaderCount.h"

namespace quarrow {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// What happened in one stretch of time.
struct Stretch {
    int listed;
    int waited;          // of the listings, those that waited for the storage
    milliseconds walk;   // the walk waited for listings this long
    milliseconds used;   // processor time of the whole process
    milliseconds length{10};  // the stretch over which the count looks
};

// The counts wanted after each stretch; a count's first Look begins its
// first stretch.
std::vector<unsigned> Follow(ReaderCount& count, const Stretch& stretch, int stretches,
                             testing::FakeClock* shared = nullptr) {
    testing::FakeClock own;
    testing::FakeClock& clock = shared != nullptr ? *shared : own;
    const ProcessorClock processorTime = clock.AsProcessorClock();
    count.Look(clock.Now(), processorTime);
    std::vector<unsigned> wanted;
    for (int i = 0; i < stretches; ++i) {
        for (int listing = 0; listing < stretch.listed; ++listing) count.Listed(listing < stretch.waited);
        count.WalkWaited(stretch.walk);
        clock.UseProcessor(stretch.used);
        clock.Advance(stretch.length);
        count.Look(clock.Now(), processorTime);
        wanted.push_back(count.Wanted());
    }
    return wanted;
}

const Stretch kSlowStorage{8, 8, milliseconds(6), milliseconds(1)};

TEST(ReaderCount, StartsWithOneFewerThanTheProcessors) {
    struct Case {
        unsigned processors, most, first, storage;
    };
    for (const Case& c : {Case{1, 64, 1, 4}, Case{2, 64, 1, 4}, Case{3, 64, 2, 6}, Case{8, 64, 7, 16},
                          Case{32, 64, 16, 16}, Case{2, 3, 1, 3}, Case{4, 2, 2, 2}, Case{2, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.processors) + " processors, at most " + std::to_string(c.most));
        EXPECT_EQ(ReaderCount::FirstCount(c.processors, c.most), c.first);
        EXPECT_EQ(ReaderCount::StorageCount(c.processors, c.most), c.storage);
        EXPECT_EQ(ReaderCount(c.most, true, c.processors).Wanted(), c.first);
        // A number set by the user is the number from the start.
        EXPECT_EQ(ReaderCount(c.most, false, c.processors).Wanted(), c.most);
    }
}

// Grows to twice the processors (at least 4) after two stretches, then
// doubles from the fifth stretch after that while the storage is what
// everyone waits for, up to the bound: 64, or what the descriptors allow;
// at once where one stretch was long enough alone.
TEST(ReaderCount, GrowsWhileTheStorageIsWaitedFor) {
    ReaderCount count(64, true, 2);
    EXPECT_EQ(Follow(count, kSlowStorage, 11), (std::vector<unsigned>{1, 4, 4, 4, 4, 4, 8, 16, 32, 64, 64}));
    ReaderCount budget(20, true, 2);
    EXPECT_EQ(Follow(budget, kSlowStorage, 10), (std::vector<unsigned>{1, 4, 4, 4, 4, 4, 8, 16, 20, 20}));
    ReaderCount slow(64, true, 2);
    EXPECT_EQ(Follow(slow, {8, 8, milliseconds(50), milliseconds(1), milliseconds(60)}, 3),
              (std::vector<unsigned>{4, 8, 16}));
    // Looks closer together than a stretch are gathered into one.
    ReaderCount often(64, true, 2);
    EXPECT_EQ(Follow(often, {8, 8, milliseconds(6), milliseconds(1), milliseconds(4)}, 6),
              (std::vector<unsigned>{1, 1, 1, 1, 1, 4}));
    ReaderCount fixed(6, false, 2);
    EXPECT_EQ(Follow(fixed, kSlowStorage, 2), (std::vector<unsigned>{6, 6}));
}

// Stays where it is when a sign is missing, however long it lasts: at the
// first count where the listings do not wait or the processors are kept
// busy (a tree in the system's cache); at twice the processors where the
// processors idle while the listings wait, but the walk finds its listings
// ready or the process keeps half the processors busy.
TEST(ReaderCount, StaysWhereTheStorageIsNotTheLimit) {
    struct Case {
        const char* what;
        Stretch stretch;
        unsigned stays;
    };
    const milliseconds ms1(1);
    for (const Case& c : {
             Case{"listings ready at once (a warm cache)", {8, 5, milliseconds(6), ms1}, 1},
             Case{"the processors are kept busy", {8, 8, milliseconds(6), milliseconds(18)}, 1},
             Case{"hardly a listing made", {1, 1, milliseconds(6), ms1}, 1},
             Case{"the walk found its listings ready", {8, 8, milliseconds(2), ms1}, 4},
             Case{"the processors are half busy", {8, 8, milliseconds(6), milliseconds(15)}, 4},
         }) {
        SCOPED_TRACE(c.what);
        ReaderCount count(64, true, 2);
        const std::vector<unsigned> wanted = Follow(count, c.stretch, 12);
        EXPECT_EQ(std::vector<unsigned>(wanted.begin() + 2, wanted.end()), std::vector<unsigned>(10, c.stays));
    }
}

// The stretch that follows a busy one starts afresh: what was counted in
// one does not carry into the next, and a lone stretch of waiting between
// busy ones (a local disk that stalls now and then) asks for nothing.
TEST(ReaderCount, EachStretchStandsAlone) {
    const Stretch busy{8, 5, milliseconds(6), milliseconds(1)};
    for (const unsigned processors : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(processors) + " processors");
        ReaderCount count(64, true, processors);
        const unsigned first = ReaderCount::FirstCount(processors, 64);
        const unsigned storage = ReaderCount::StorageCount(processors, 64);
        testing::FakeClock clock;
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(Follow(count, busy, 1, &clock), (std::vector<unsigned>{first}));
            EXPECT_EQ(Follow(count, kSlowStorage, 1, &clock), (std::vector<unsigned>{first}));
        }
        // The second stretch of waiting in a row.
        EXPECT_EQ(Follow(count, kSlowStorage, 1, &clock), (std::vector<unsigned>{storage}));
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(Follow(count, busy, 1, &clock), (std::vector<unsigned>{storage}));
            EXPECT_EQ(Follow(count, kSlowStorage, 1, &clock), (std::vector<unsigned>{storage}));
        }
        EXPECT_EQ(Follow(count, kSlowStorage, 5, &clock),
                  (std::vector<unsigned>{storage, storage, storage, 2 * storage, 4 * storage}));
    }
}

}  // namespace
}  // namespace quarrow
