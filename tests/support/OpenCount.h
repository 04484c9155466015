// How many descriptors (POSIX) or handles (Windows) the process holds.
#pragma once

// -1 when it cannot be told.
long OpenCount();
