/*
 * Preloaded into the 32-bit Wine where it runs under the user-mode emulator
 * (see wine-run): makes mmap honour MAP_FIXED_NOREPLACE.
 *
 * The emulator takes that flag for a mere hint and places the mapping
 * elsewhere when the asked range is taken. Wine reserves its address space
 * range by range with that flag and keeps a misplaced mapping that lies above
 * 2 GiB as reserved; so the first pass fills the upper half with such
 * mappings, and the second pass, which reserves that half again, then fails
 * on every 64 KiB block: some 65,000 calls, each a search of the emulated
 * address space. That costs about a minute of CPU at each process start. With
 * the flag honoured, as the kernel does, both passes take a few calls.
 *
 * Built by noreplace-library with the host compiler in its 32-bit mode:
 *   cc -m32 -shared -fPIC -O2 -o mmap-noreplace.so mmap-noreplace.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/types.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef void *mmap_call(void *, size_t, int, int, int, off_t);
typedef void *mmap64_call(void *, size_t, int, int, int, off64_t);

/* What the kernel does with the flag: the asked place or EEXIST. */
static void *placed_as_asked(void *asked, void *placed, size_t length, int flags)
{
    if (!(flags & MAP_FIXED_NOREPLACE) || (flags & MAP_FIXED) || placed == MAP_FAILED || placed == asked)
        return placed;
    munmap(placed, length);
    errno = EEXIST;
    return MAP_FAILED;
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    static mmap_call *next;
    if (!next)
        next = (mmap_call *)dlsym(RTLD_NEXT, "mmap");
    return placed_as_asked(address, next(address, length, protection, flags, fd, offset), length, flags);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    static mmap64_call *next;
    if (!next)
        next = (mmap64_call *)dlsym(RTLD_NEXT, "mmap64");
    return placed_as_asked(address, next(address, length, protection, flags, fd, offset), length, flags);
}

/*
 * The Wine loader starts itself once more before it runs Windows code; the
 * second start marks itself with WINELOADERNOEXEC. From there on the library
 * leaves the environment, so that no program that Wine starts (its 64-bit
 * server or services, say) is asked to preload a 32-bit library.
 */
__attribute__((constructor)) static void leave_the_environment(void)
{
    if (getenv("WINELOADERNOEXEC"))
        unsetenv("LD_PRELOAD");
}
