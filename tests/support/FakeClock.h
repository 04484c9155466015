// A clock that stands still until a test (or the storage it fakes) moves it
// on: time that passes without anyone sleeping. Any thread may read or
// advance it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Clock.h"

namespace quarrow::testing {

class FakeClock {
public:
    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(now_.load()));
    }
    void Advance(std::chrono::microseconds time) { now_.fetch_add(time.count()); }
    // This clock as the program reads one; it must outlive what reads it.
    Clock AsClock() {
        return [this] { return Now(); };
    }

private:
    std::atomic<std::int64_t> now_{1000000};
};

}  // namespace quarrow::testing
