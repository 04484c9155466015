// The floor of the slow-storage benchmark: a bare parallel walk that keeps
// nothing. THREADS threads (64 by default) take directories from one shared
// list, read each with getdents64, look every entry up with fstatat and open
// the subdirectories they find (openat) for the list. It prints
// "directories files bytes" as the program counts them: every directory with
// the root, every regular file, the sum of the files' sizes.
//
//   walker ROOT [THREADS]
//
// Where a directory cannot be opened or read it says so and exits with 1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Linux_dirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Directories opened and waiting to be read; "pending" counts those in the
// list and those being read, so the walk ends when it falls to zero.
std::mutex mutex;
std::condition_variable changed;
std::deque<int> waiting;
std::size_t pending = 0;

std::atomic<std::uint64_t> directories{1}, files{0}, bytes{0};
std::atomic<bool> failed{false};

void Fail(const char* what, const char* name) {
    std::fprintf(stderr, "walker: %s %s: %s\n", what, name, std::strerror(errno));
    failed = true;
}

void Add(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    waiting.push_back(fd);
    ++pending;
    changed.notify_one();
}

void Read(int fd) {
    alignas(8) static thread_local char buffer[64 * 1024];
    std::uint64_t myDirectories = 0, myFiles = 0, myBytes = 0;
    for (;;) {
        long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0) {
            Fail("cannot read", "a directory");
            break;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            auto* entry = reinterpret_cast<Linux_dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                Fail("cannot look up", name);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                ++myDirectories;
                int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) {
                    Fail("cannot open", name);
                    continue;
                }
                Add(child);
            } else if (S_ISREG(st.st_mode)) {
                ++myFiles;
                myBytes += static_cast<std::uint64_t>(st.st_size);
            }
        }
    }
    ::close(fd);
    directories += myDirectories;
    files += myFiles;
    bytes += myBytes;
}

void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [] { return !waiting.empty() || pending == 0; });
        if (waiting.empty()) return;
        int fd = waiting.front();
        waiting.pop_front();
        lock.unlock();
        Read(fd);
        lock.lock();
        if (--pending == 0) changed.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: walker ROOT [THREADS]\n");
        return 2;
    }
    int threads = argc == 3 ? std::atoi(argv[2]) : 64;
    if (threads < 1 || threads > 4096) {
        std::fprintf(stderr, "walker: THREADS from 1 to 4096\n");
        return 2;
    }
    // Every directory waiting in the list holds a descriptor.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        Fail("cannot open", argv[1]);
        return 1;
    }
    Add(root);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(Work);
    for (auto& thread : pool) thread.join();
    if (failed) return 1;
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(directories.load()),
                static_cast<unsigned long long>(files.load()), static_cast<unsigned long long>(bytes.load()));
    return 0;
}
