// The lock, the conditions and the threads of the readers.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/Platform.h"
#include "platform/Threads.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <thread>
#endif

namespace quarrow::platform {

namespace {

// The stack of a worker thread: small, since a reader keeps its buffers on
// the heap, and the default (the stack limit, often 8 MiB) would take the
// address space of a process under a limit on it (ulimit -v) a few readers
// at a time. The sanitizers' frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kWorkerStackBytes = std::size_t{4} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr std::size_t kWorkerStackBytes = std::size_t{4} << 20;
#else
constexpr std::size_t kWorkerStackBytes = std::size_t{256} << 10;
#endif
#else
constexpr std::size_t kWorkerStackBytes = std::size_t{256} << 10;
#endif

}  // namespace

#ifdef _WIN32

struct Lock::State {
    SRWLOCK lock = SRWLOCK_INIT;
};

Lock::Lock() : state_(std::make_unique<State>()) {}
Lock::~Lock() = default;
void Lock::Acquire() { ::AcquireSRWLockExclusive(&state_->lock); }
void Lock::Release() { ::ReleaseSRWLockExclusive(&state_->lock); }

struct Condition::State {
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;
void Condition::Wait(Lock& lock) {
    ::SleepConditionVariableSRW(&state_->condition, &lock.state_->lock, INFINITE, 0);
}
void Condition::WakeOne() { ::WakeConditionVariable(&state_->condition); }
void Condition::WakeAll() { ::WakeAllConditionVariable(&state_->condition); }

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
    state_->thread = ::CreateThread(nullptr, kWorkerStackBytes, &State::Start, state_.get(),
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (state_->thread == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateThread");
    }
}

WorkerThread::~WorkerThread() {
    ::WaitForSingleObject(state_->thread, INFINITE);
    ::CloseHandle(state_->thread);
}

std::chrono::microseconds ProcessorTime() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return std::chrono::microseconds(0);
    }
    const auto ticks = [](const FILETIME& time) {  // of 100 ns
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::microseconds(static_cast<long long>((ticks(kernel) + ticks(user)) / 10));
}

unsigned ProcessorCount() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

#else

// The lock spins a while before it sleeps, where the library offers it: the
// readers hold it only for moments, and a sleep and a wake cost far more.
struct Lock::State {
    pthread_mutex_t lock;
};

Lock::Lock() : state_(std::make_unique<State>()) {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    ::pthread_mutex_init(&state_->lock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

Lock::~Lock() { ::pthread_mutex_destroy(&state_->lock); }
void Lock::Acquire() { ::pthread_mutex_lock(&state_->lock); }
void Lock::Release() { ::pthread_mutex_unlock(&state_->lock); }

struct Condition::State {
    pthread_cond_t condition;
};

Condition::Condition() : state_(std::make_unique<State>()) { ::pthread_cond_init(&state_->condition, nullptr); }
Condition::~Condition() { ::pthread_cond_destroy(&state_->condition); }
void Condition::Wait(Lock& lock) { ::pthread_cond_wait(&state_->condition, &lock.state_->lock); }
void Condition::WakeOne() { ::pthread_cond_signal(&state_->condition); }
void Condition::WakeAll() { ::pthread_cond_broadcast(&state_->condition); }

struct WorkerThread::State {
    std::function<void()> run;
    pthread_t thread;
    static void* Start(void* self) {
        static_cast<State*>(self)->run();
        return nullptr;
    }
};

namespace {

// The C library gives a thread that allocates a heap of its own, and
// reserves address space for it in one large step (64 MiB on 64-bit
// systems). Under a limit on the address space (ulimit -v) one such
// reservation can take all that the walk has left, which then runs out of
// memory where a lower limit, with no room for a reservation at all, lets
// it end. There the threads share fewer heaps: at most one for each four
// reservations the limit holds.
void ShareHeapsUnderAddressLimit() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    static const bool once = [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
        const rlim_t reservation = sizeof(void*) >= 8 ? rlim_t{64} << 20 : rlim_t{1} << 20;
        const rlim_t heaps = std::clamp<rlim_t>(limit.rlim_cur / (4 * reservation), 1, 64);
        return ::mallopt(M_ARENA_MAX, static_cast<int>(heaps)) == 1;
    }();
    (void)once;
#endif
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> run) : state_(std::make_unique<State>()) {
    state_->run = std::move(run);
    ShareHeapsUnderAddressLimit();
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        const std::size_t least = PTHREAD_STACK_MIN;
        error = ::pthread_attr_setstacksize(&attributes, std::max(kWorkerStackBytes, least));
        if (error == 0) error = ::pthread_create(&state_->thread, &attributes, &State::Start, state_.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

WorkerThread::~WorkerThread() { ::pthread_join(state_->thread, nullptr); }

std::chrono::microseconds ProcessorTime() {
    struct timespec used;
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::chrono::microseconds(0);
    return std::chrono::seconds(used.tv_sec) + std::chrono::microseconds(used.tv_nsec / 1000);
}

unsigned ProcessorCount() {
#ifdef __linux__
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

#endif

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace quarrow::platform
