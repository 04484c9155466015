// A read-only FUSE file system that shows a directory as it is and waits a
// set time in every call that reaches it: storage where each call is a round
// trip to the other end, as on a network share. The kernel keeps no
// attributes, no names (found or missing) and no directory listings, so
// every stat, lookup and listing of a walk is a call here.
//
//   slowfs -o source=DIR,delay_us=N [-f] [-o max_threads=N] [-o failures=FILE] MOUNTPOINT
//
// Every call waits N microseconds, then does what was asked on DIR. A listing
// is read in as many calls as the kernel asks for (a page of entries each),
// and each of them waits.
//
// With -o failures=FILE it fails some calls as broken storage does. Each
// line of FILE is a kind and a path below the source ("a/b"):
//   attributes PATH  every getattr of PATH answers EIO
//   listing PATH     every readdir of the directory PATH answers EIO
//   gone PATH        PATH is listed, but its getattr answers ENOENT
//
// With -o calls=FILE it counts the calls that reach it: on SIGUSR1 it writes
// their number so far to FILE (made anew, through a rename, so a reader sees
// the whole number or the old file).
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static struct {
    char* source;
    long delay_us;
    int source_fd;
    char* calls_file;
    char* failures_file;
} config = {NULL, 0, -1, NULL, NULL};

static const struct fuse_opt options[] = {
    {"source=%s", offsetof(__typeof__(config), source), 0},
    {"delay_us=%ld", offsetof(__typeof__(config), delay_us), 0},
    {"calls=%s", offsetof(__typeof__(config), calls_file), 0},
    {"failures=%s", offsetof(__typeof__(config), failures_file), 0},
    FUSE_OPT_END,
};

static atomic_ulong calls;
static char calls_temporary[PATH_MAX];

// Writes the count of calls so far: async-signal-safe calls only.
static void write_calls(int signal_number) {
    (void)signal_number;
    int saved = errno;
    char text[32];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\n';
    unsigned long n = atomic_load(&calls);
    do {
        *--p = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    int fd = open(calls_temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t written = write(fd, p, (size_t)(end - p));
        close(fd);
        if (written == end - p) rename(calls_temporary, config.calls_file);
    }
    errno = saved;
}

static void wait_a_call(void) {
    atomic_fetch_add(&calls, 1);
    if (config.delay_us <= 0) return;
    struct timespec left = {config.delay_us / 1000000, (config.delay_us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The path below the source: "/" is the source itself.
static const char* relative(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

// The failure table: what fails for which path.
enum failure { FAIL_NONE, FAIL_ATTRIBUTES, FAIL_LISTING, FAIL_GONE };
#define MOST_FAILURES 256
static struct {
    enum failure kind;
    char* path;
} failures[MOST_FAILURES];
static int failure_count;

static enum failure failure_of(const char* path) {
    const char* below = relative(path);
    for (int i = 0; i < failure_count; ++i) {
        if (strcmp(failures[i].path, below) == 0) return failures[i].kind;
    }
    return FAIL_NONE;
}

// 0, or -1 with a message for a line it does not know or a table too long.
static int read_failures(const char* file) {
    FILE* table = fopen(file, "r");
    if (table == NULL) {
        fprintf(stderr, "slowfs: cannot open %s: %s\n", file, strerror(errno));
        return -1;
    }
    char kind[16], path[PATH_MAX];
    int status = 0;
    while (status == 0 && fscanf(table, "%15s %4095s", kind, path) == 2) {
        enum failure which = strcmp(kind, "attributes") == 0 ? FAIL_ATTRIBUTES
                             : strcmp(kind, "listing") == 0  ? FAIL_LISTING
                             : strcmp(kind, "gone") == 0     ? FAIL_GONE
                                                             : FAIL_NONE;
        if (which == FAIL_NONE || failure_count == MOST_FAILURES) {
            fprintf(stderr, "slowfs: %s: cannot take \"%s %s\"\n", file, kind, path);
            status = -1;
        } else {
            failures[failure_count].kind = which;
            failures[failure_count++].path = strdup(relative(path));
        }
    }
    fclose(table);
    return status;
}

static void* slow_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    cfg->kernel_cache = 0;
    // Plain listings: a stat of an entry is a lookup of its own, as on
    // storage that sends names without their attributes.
    conn->want &= ~(unsigned)FUSE_CAP_READDIRPLUS;
    conn->want &= ~(unsigned)FUSE_CAP_READDIRPLUS_AUTO;
    return NULL;
}

static int slow_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    wait_a_call();
    switch (failure_of(path)) {
        case FAIL_ATTRIBUTES: return -EIO;
        case FAIL_GONE: return -ENOENT;
        default: break;
    }
    return fstatat(config.source_fd, relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int slow_access(const char* path, int mask) {
    wait_a_call();
    return faccessat(config.source_fd, relative(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int slow_readlink(const char* path, char* buffer, size_t size) {
    wait_a_call();
    ssize_t length = readlinkat(config.source_fd, relative(path), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

static int slow_opendir(const char* path, struct fuse_file_info* fi) {
    wait_a_call();
    int fd = openat(config.source_fd, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        int error = errno;
        close(fd);
        return -error;
    }
    fi->fh = (uint64_t)(uintptr_t)dir;
    fi->cache_readdir = 0;
    fi->keep_cache = 0;
    return 0;
}

static int slow_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)flags;
    wait_a_call();
    if (failure_of(path) == FAIL_LISTING) return -EIO;
    DIR* dir = (DIR*)(uintptr_t)fi->fh;
    seekdir(dir, offset);
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == NULL) return errno == 0 ? 0 : -errno;
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)DTTOIF(entry->d_type);
        // The offset of the entry after this one; the kernel asks again from
        // there once its page is full.
        if (fill(buffer, entry->d_name, &st, telldir(dir), 0) != 0) return 0;
    }
}

static int slow_releasedir(const char* path, struct fuse_file_info* fi) {
    (void)path;
    wait_a_call();
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

static int slow_open(const char* path, struct fuse_file_info* fi) {
    wait_a_call();
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    int fd = openat(config.source_fd, relative(path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->keep_cache = 0;
    return 0;
}

static int slow_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    wait_a_call();
    ssize_t got = pread((int)fi->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int slow_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    wait_a_call();
    close((int)fi->fh);
    return 0;
}

static int slow_statfs(const char* path, struct statvfs* st) {
    (void)path;
    wait_a_call();
    return fstatvfs(config.source_fd, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .access = slow_access,
    .readlink = slow_readlink,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .open = slow_open,
    .read = slow_read,
    .release = slow_release,
    .statfs = slow_statfs,
};

int main(int argc, char** argv) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &config, options, NULL) != 0) return 2;
    if (config.source == NULL || config.delay_us < 0) {
        fprintf(stderr, "usage: slowfs -o source=DIR,delay_us=N[,failures=FILE][,calls=FILE] [-f] MOUNTPOINT\n");
        return 2;
    }
    config.source_fd = open(config.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (config.source_fd < 0) {
        fprintf(stderr, "slowfs: cannot open %s: %s\n", config.source, strerror(errno));
        return 1;
    }
    if (config.failures_file != NULL && read_failures(config.failures_file) != 0) return 2;
    if (config.calls_file != NULL) {
        int length = snprintf(calls_temporary, sizeof calls_temporary, "%s.part", config.calls_file);
        if (length < 0 || (size_t)length >= sizeof calls_temporary) {
            fprintf(stderr, "slowfs: the path of calls= is too long\n");
            return 2;
        }
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = write_calls;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, NULL);
    }
    // Read-only whatever the caller asked for.
    fuse_opt_add_arg(&args, "-oro");
    int status = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return status;
}
