// The crew that shares out the parts of one piece of work among threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ReaderCrew.h"

namespace quarrow::platform {
namespace {

// Every part runs once, whatever the crew's size, also with no thread of
// its own (the caller does them all) and with more threads than parts.
TEST(ReaderCrew, RunsEveryPartOnce) {
    for (unsigned most : {0u, 1u, 4u, 64u}) {
        ReaderCrew crew(most);
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{500}}) {
            std::vector<std::atomic<int>> runs(count);
            crew.RunParts(count, [&](std::size_t i) { runs[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i].load(), 1) << "part " << i << " of " << count << ", crew of " << most;
            }
        }
        EXPECT_LE(crew.Threads(), most);
    }
}

// Parts that wait (as lookups on slow storage do) run at the same time,
// also once the crew's threads have gone idle after earlier work: each part
// waits until another runs beside it, which only a second thread can bring
// about (a crew that ran them one after another would never end the run).
TEST(ReaderCrew, PartsThatWaitOverlap) {
    ReaderCrew crew(7);
    for (int round = 0; round < 3; ++round) {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
        int most = 0;
        crew.RunParts(8, [&](std::size_t) {
            std::unique_lock<std::mutex> held(lock);
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait(held, [&] { return most >= 2; });
            --running;
        });
        EXPECT_GE(most, 2) << "round " << round;
        EXPECT_GE(crew.Threads(), 1u);
        // Every thread of the crew back asleep before the next round.
        while (crew.IdleThreads() < crew.Threads()) std::this_thread::yield();
    }
}

// A part that throws: the caller gets the exception once the parts that
// had begun have ended, the parts not begun are left (seen where the caller
// works alone, in order), and the crew serves the next caller.
TEST(ReaderCrew, CarriesAFailureToTheCaller) {
    for (unsigned most : {0u, 3u}) {
        ReaderCrew crew(most);
        std::atomic<int> after{0};
        EXPECT_THROW(crew.RunParts(100,
                                   [&](std::size_t i) {
                                       if (i == 5) throw std::runtime_error("part 5");
                                       if (i > 5) after.fetch_add(1);
                                   }),
                     std::runtime_error);
        if (most == 0) {
            EXPECT_EQ(after.load(), 0);
        }
        std::atomic<int> runs{0};
        crew.RunParts(10, [&](std::size_t) { runs.fetch_add(1); });
        EXPECT_EQ(runs.load(), 10) << "crew of " << most;
    }
}

// Several callers at once, each with its own work: each gets all of its
// parts done, none of another's.
TEST(ReaderCrew, ServesSeveralCallersAtOnce) {
    ReaderCrew crew(4);
    constexpr int kCallers = 4;
    std::vector<std::vector<int>> done(kCallers, std::vector<int>(300, 0));
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                crew.RunParts(300, [&, c](std::size_t i) { ++done[c][i]; });
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (int c = 0; c < kCallers; ++c) {
        for (int i = 0; i < 300; ++i) ASSERT_EQ(done[c][i], 20) << "caller " << c << ", part " << i;
    }
}

}  // namespace
}  // namespace quarrow::platform
