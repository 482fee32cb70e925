#pragma once

// Qt's thread pool hands a job to its thread under a mutex that ThreadSanitizer cannot see when Qt itself is
// built without it, so the fields a job's constructor wrote would be reported as raced by its run(). These
// mark that hand-over for ThreadSanitizer and compile to nothing otherwise.
#if defined(__SANITIZE_THREAD__)
#define EMBERHOLLOW_TSAN_ACTIVE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define EMBERHOLLOW_TSAN_ACTIVE 1
#endif
#endif

#ifdef EMBERHOLLOW_TSAN_ACTIVE
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void pool_handoff_release(void* job)
{
    __tsan_release(job);
}
inline void pool_handoff_acquire(void* job)
{
    __tsan_acquire(job);
}
#else
inline void pool_handoff_release(void*) {}
inline void pool_handoff_acquire(void*) {}
#endif
