#include "platform/ReaderCrew.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace quarrow::platform {

struct ReaderCrew::Task {
    const std::function<void(std::size_t)>* part = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;     // the first part not begun
    std::size_t running = 0;  // parts begun and not ended
    std::exception_ptr failure;
    bool listed = false;  // in tasks_, for the crew's threads
};

ReaderCrew::ReaderCrew(unsigned most) : most_(most) {
    // No thread is ever started that the list cannot then hold: a failed
    // push_back would wait on a thread that never ends.
    Held held(startLock_);
    threads_.reserve(most_);
}

ReaderCrew::~ReaderCrew() {
    {
        Held held(lock_);
        stopping_ = true;
    }
    work_.WakeAll();
    Held held(startLock_);
    threads_.clear();  // each waits for its thread
}

unsigned ReaderCrew::Threads() const {
    Held held(lock_);
    return started_;
}

unsigned ReaderCrew::IdleThreads() const {
    Held held(lock_);
    return idle_;
}

void ReaderCrew::RunParts(std::size_t count, const std::function<void(std::size_t)>& part) {
    if (count == 0) return;
    Task task;
    task.part = &part;
    task.count = count;
    std::size_t wanted = 0;
    std::size_t idle = 0;
    {
        Held held(lock_);
        if (count > 1 && !stopping_ && most_ > 0) {
            tasks_.push_back(&task);
            task.listed = true;
            const std::size_t helpers = std::min<std::size_t>(count - 1, most_);
            idle = idle_;
            if (helpers > idle_) wanted = helpers - idle_;
        }
    }
    if (idle > 0) work_.WakeAll();
    if (wanted > 0) StartThreads(wanted);
    Held held(lock_);
    Work(task);
    while (task.running > 0) done_.Wait(lock_);
    if (task.failure) std::rethrow_exception(task.failure);
}

void ReaderCrew::Work(Task& task) {
    while (task.next < task.count && !task.failure) {
        const std::size_t index = task.next++;
        if (task.next == task.count) Unlist(task);
        ++task.running;
        lock_.Release();
        std::exception_ptr failure;
        try {
            (*task.part)(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock_.Acquire();
        --task.running;
        if (failure && !task.failure) {
            task.failure = failure;
            // The parts not begun are left.
            task.next = task.count;
            Unlist(task);
        }
        if (task.running == 0) done_.WakeAll();
    }
}

void ReaderCrew::Unlist(Task& task) {
    if (!task.listed) return;
    task.listed = false;
    tasks_.erase(std::find(tasks_.begin(), tasks_.end(), &task));
}

// A crew's thread never spins: its parts wait for the storage.
void ReaderCrew::Serve() {
    Held held(lock_);
    for (;;) {
        switch (NextPoolTurn(stopping_, !tasks_.empty(), false)) {
            case PoolTurn::kStop: return;
            case PoolTurn::kWork: Work(*tasks_.front()); break;
            case PoolTurn::kSpin:
            case PoolTurn::kSleep:
                ++idle_;
                work_.Wait(lock_);
                --idle_;
                break;
        }
    }
}

// Where the system starts no more threads, or memory runs short for them,
// the threads already there and the callers do the parts.
void ReaderCrew::StartThreads(std::size_t wanted) {
    Held started(startLock_);
    for (std::size_t i = 0; i < wanted && threads_.size() < most_; ++i) {
        try {
            threads_.push_back(std::make_unique<WorkerThread>([this] { Serve(); }));
        } catch (const std::system_error&) {
            return;
        } catch (const std::bad_alloc&) {
            return;
        }
        Held held(lock_);
        ++started_;
    }
}

}  // namespace quarrow::platform
