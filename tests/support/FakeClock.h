// A clock that moves on only where a test (or the storage it fakes) moves
// it, and by a microsecond with every reading, as no two readings of a real
// clock are the same: time that passes without anyone sleeping. Any thread
// may read or advance it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Clock.h"

namespace quarrow::testing {

class FakeClock {
public:
    std::chrono::steady_clock::time_point Now() {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(now_.fetch_add(1)));
    }
    void Advance(std::chrono::microseconds time) { now_.fetch_add(time.count()); }
    // The processor time the process has used, which only the test moves on.
    void UseProcessor(std::chrono::microseconds time) { used_.fetch_add(time.count()); }
    // This clock as the program reads one; it must outlive what reads it.
    Clock AsClock() {
        return [this] { return Now(); };
    }
    ProcessorClock AsProcessorClock() {
        return [this] { return std::chrono::microseconds(used_.load()); };
    }

private:
    std::atomic<std::int64_t> now_{1000000};
    std::atomic<std::int64_t> used_{0};
};

}  // namespace quarrow::testing
