// The crew that shares out the parts of one piece of work among threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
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
// also once the crew's threads have gone idle after earlier work.
TEST(ReaderCrew, PartsThatWaitOverlap) {
    ReaderCrew crew(7);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        crew.RunParts(8, [&](std::size_t) {
            const int now = running.fetch_add(1) + 1;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Wait until at least two parts run at once, or give up after a while
            // (by the clock: a short sleep may return at once on some systems).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (most.load() < 2 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            running.fetch_sub(1);
        });
        EXPECT_GE(most.load(), 2) << "round " << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the crew's threads go to sleep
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
