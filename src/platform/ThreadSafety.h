// Clang's thread-safety annotations: which lock guards a field, which lock
// a function needs held. Clang checks them with -Wthread-safety; other
// compilers read nothing.
#pragma once

#if defined(__clang__)
#define QUARROW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARROW_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define QUARROW_CAPABILITY(name) QUARROW_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its lifetime.
#define QUARROW_SCOPED_CAPABILITY QUARROW_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define QUARROW_GUARDED_BY(lock) QUARROW_THREAD_ANNOTATION(guarded_by(lock))
// A function called with the lock held.
#define QUARROW_REQUIRES(...) QUARROW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called without the lock, which it takes itself.
#define QUARROW_EXCLUDES(...) QUARROW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUARROW_ACQUIRE(...) QUARROW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUARROW_RELEASE(...) QUARROW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
