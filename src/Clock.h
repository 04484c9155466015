// Where the program reads the time: the system's steady clock by default, a
// clock of their own in the tests, which advance it instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace quarrow {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
// The processor time the whole process has used so far.
using ProcessorClock = std::function<std::chrono::microseconds()>;

}  // namespace quarrow
