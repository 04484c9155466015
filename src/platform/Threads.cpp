// The lock and the threads of the readers: the C++ library's where it has
// them, the system's own on Windows (the toolchain's Win32 thread model
// brings no std::thread).
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/Platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace quarrow::platform {

unsigned ReadersFromSetting(const char* setting, unsigned fallback) {
    if (setting == nullptr || *setting == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(setting, &end, 10);
    if (errno != 0 || *end != '\0' || setting[0] < '0' || setting[0] > '9' || value > 64) return fallback;
    return static_cast<unsigned>(value);
}

#ifdef _WIN32

struct Monitor::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE condition[2] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT};
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;
void Monitor::Lock() { ::AcquireSRWLockExclusive(&state_->lock); }
void Monitor::Unlock() { ::ReleaseSRWLockExclusive(&state_->lock); }
void Monitor::Wait(int condition) {
    ::SleepConditionVariableSRW(&state_->condition[condition], &state_->lock, INFINITE, 0);
}
void Monitor::WakeOne(int condition) { ::WakeConditionVariable(&state_->condition[condition]); }
void Monitor::WakeAll(int condition) { ::WakeAllConditionVariable(&state_->condition[condition]); }

struct WorkerThread::State {
    std::function<void()> run;
    HANDLE thread = nullptr;
    static DWORD WINAPI Start(LPVOID self) {
        static_cast<State*>(self)->run();
        return 0;
    }
};

WorkerThread::WorkerThread(std::function<void()> run) : state_(std::make_unique<State>()) {
    state_->run = std::move(run);
    // A small stack: a reader keeps its buffers on the heap.
    state_->thread = ::CreateThread(nullptr, 256 * 1024, &State::Start, state_.get(),
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (state_->thread == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateThread");
    }
}

WorkerThread::~WorkerThread() {
    ::WaitForSingleObject(state_->thread, INFINITE);
    ::CloseHandle(state_->thread);
}

#else

struct Monitor::State {
    std::mutex lock;
    std::condition_variable condition[2];
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;
void Monitor::Lock() { state_->lock.lock(); }
void Monitor::Unlock() { state_->lock.unlock(); }
void Monitor::Wait(int condition) {
    std::unique_lock<std::mutex> held(state_->lock, std::adopt_lock);
    state_->condition[condition].wait(held);
    held.release();
}
void Monitor::WakeOne(int condition) { state_->condition[condition].notify_one(); }
void Monitor::WakeAll(int condition) { state_->condition[condition].notify_all(); }

struct WorkerThread::State {
    std::thread thread;
};

WorkerThread::WorkerThread(std::function<void()> run) : state_(std::make_unique<State>()) {
    state_->thread = std::thread(std::move(run));
}

WorkerThread::~WorkerThread() { state_->thread.join(); }

#endif

}  // namespace quarrow::platform
