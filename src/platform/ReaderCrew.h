// Reader threads that share out the parts of one piece of work: the lookups
// of a large directory's entries, which on slow storage (a share, a FUSE
// mount) each wait for the other end. The thread that asks takes parts too,
// so the work is done even where no thread can be started.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PartRunner.h"
#include "platform/ThreadSafety.h"
#include "platform/Threads.h"

namespace quarrow::platform {

class ReaderCrew final : public PartRunner {
public:
    // Up to `most` threads of its own, started as work comes that needs them.
    explicit ReaderCrew(unsigned most);
    // Ends the threads and waits for them.
    ~ReaderCrew();
    ReaderCrew(const ReaderCrew&) = delete;
    ReaderCrew& operator=(const ReaderCrew&) = delete;

    void RunParts(std::size_t count, const std::function<void(std::size_t)>& part) override
        QUARROW_EXCLUDES(lock_);

    // Threads started so far, and of them those that wait for work.
    unsigned Threads() const QUARROW_EXCLUDES(lock_);
    unsigned IdleThreads() const QUARROW_EXCLUDES(lock_);

private:
    struct Task;
    void Serve() QUARROW_EXCLUDES(lock_);
    // Runs parts of `task` until none is left to begin; with the lock held,
    // which is let go during each part.
    void Work(Task& task) QUARROW_REQUIRES(lock_);
    // Takes a task whose parts have all begun off the list.
    void Unlist(Task& task) QUARROW_REQUIRES(lock_);
    void StartThreads(std::size_t wanted) QUARROW_EXCLUDES(lock_);

    const unsigned most_;
    mutable Lock lock_;
    Condition work_;  // a task has parts to begin, or the crew ends
    Condition done_;  // a part ended
    std::vector<Task*> tasks_ QUARROW_GUARDED_BY(lock_);  // with parts not begun
    bool stopping_ QUARROW_GUARDED_BY(lock_) = false;
    unsigned idle_ QUARROW_GUARDED_BY(lock_) = 0;
    // Only the threads that start and end threads touch these (RunParts'
    // callers, under startLock_).
    Lock startLock_;
    std::vector<std::unique_ptr<WorkerThread>> threads_ QUARROW_GUARDED_BY(startLock_);
    unsigned started_ QUARROW_GUARDED_BY(lock_) = 0;
};

}  // namespace quarrow::platform
