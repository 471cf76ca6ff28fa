// Clang's thread-safety annotations, so that the compiler checks which lock
// guards what (-Wthread-safety). Other compilers see nothing.
//
// Mark a mutex type CAPABILITY, a member GUARDED_BY(mu), a function that
// expects the lock held REQUIRES(mu) or one that takes it itself
// EXCLUDES(mu). libstdc++'s std::mutex carries no annotations: use
// zavu::Mutex (common/mutex.h).
#pragma once

#if defined(__clang__)
#define ZAVU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZAVU_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZAVU_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZAVU_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZAVU_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZAVU_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZAVU_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZAVU_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZAVU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZAVU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZAVU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZAVU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZAVU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZAVU_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZAVU_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZAVU_THREAD_ANNOTATION(no_thread_safety_analysis)
