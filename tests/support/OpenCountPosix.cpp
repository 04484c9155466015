/*
 * Counts the names in the process's own descriptor directory, /proc/self/fd or else /dev/fd,
 * leaving out "." and "..".
 */
#include <dirent.h>

#include "OpenCount.h"

long OpenCount() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) listing = opendir("/dev/fd");
    if (listing == nullptr) return -1;
    long count = 0;
    while (struct dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(listing);
    return count - 1;  // the listing's own descriptor
}
