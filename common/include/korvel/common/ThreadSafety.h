#pragma once

// Clang's thread-safety annotations: what a mutex guards and which functions need it held, so
// that the compiler checks every access (-Wthread-safety). Empty for compilers without them.

#if defined(__clang__)
#define KORVEL_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define KORVEL_THREAD_ANNOTATION(attribute)
#endif

/// A type that is a lock (`Korvel::Mutex`).
#define KORVEL_CAPABILITY(name) KORVEL_THREAD_ANNOTATION(capability(name))
/// A type that holds a lock for its scope (`Korvel::MutexLock`).
#define KORVEL_SCOPED_CAPABILITY KORVEL_THREAD_ANNOTATION(scoped_lockable)
/// A member that is read and written only with `mutex` held.
#define KORVEL_GUARDED_BY(mutex) KORVEL_THREAD_ANNOTATION(guarded_by(mutex))
/// A function that is called only with the locks held (a helper of a locked section, a
/// condition variable's predicate).
#define KORVEL_REQUIRES(...) KORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function that takes the locks (and returns holding them).
#define KORVEL_ACQUIRE(...) KORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that gives the locks back.
#define KORVEL_RELEASE(...) KORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function the analysis does not look into (the lock types' own waits).
#define KORVEL_NO_THREAD_SAFETY_ANALYSIS KORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)
