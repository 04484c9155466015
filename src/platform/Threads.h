// Locks, conditions and threads for the readers that list ahead of the walk:
// the C++ library's where it has them, the system's own on Windows (the
// toolchain's Win32 thread model brings no std::thread). Any thread may use
// them; the walk's thread and the reader threads do.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/ThreadSafety.h"

namespace quarrow::platform {

// A lock that is held for moments: it spins a while before it sleeps where
// the system offers that.
class QUARROW_CAPABILITY("lock") Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Acquire() QUARROW_ACQUIRE();
    void Release() QUARROW_RELEASE();

private:
    friend class Condition;
    struct State;
    std::unique_ptr<State> state_;
};

// The one guard of a lock for a scope, in the whole program.
class QUARROW_SCOPED_CAPABILITY Held {
public:
    explicit Held(Lock& lock) QUARROW_ACQUIRE(lock) : lock_(lock) { lock_.Acquire(); }
    ~Held() QUARROW_RELEASE() { lock_.Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Lock& lock_;
};

// Something a thread waits for under a lock.
class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Lets go of the lock, waits for a wake (or a spurious one), takes the
    // lock again.
    void Wait(Lock& lock) QUARROW_REQUIRES(lock);
    void WakeOne();
    void WakeAll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs a function on a thread of its own, with a small stack (the readers
// keep their buffers on the heap, and many of them fit in a small address
// space); the destructor waits for it to end. Throws std::system_error when
// no thread can be started.
class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> run);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a thread of a pool does next: the one rule of both pools, the
// readers that list ahead (ListingsAhead) and the lookup crew (ReaderCrew).
// A thread stops once its pool stops (or, for one that waits for a result,
// once the result is there), works where there is work, and otherwise
// spins a moment where it may before it sleeps.
enum class PoolTurn { kStop, kWork, kSpin, kSleep };
inline PoolTurn NextPoolTurn(bool stops, bool hasWork, bool maySpin) {
    if (stops) return PoolTurn::kStop;
    if (hasWork) return PoolTurn::kWork;
    return maySpin ? PoolTurn::kSpin : PoolTurn::kSleep;
}

// The processors this process may run on, at least 1.
unsigned ProcessorCount();
// The processor time the whole process has used so far, on all its threads;
// zero where the system cannot tell.
std::chrono::microseconds ProcessorTime();
// A moment's pause for a thread that waits by looking again and again.
void Relax();

}  // namespace quarrow::platform
