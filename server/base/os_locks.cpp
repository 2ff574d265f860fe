// The nine numbered critical sections. Adaptive mutexes: the sections are
// held for short steps, and spinning briefly before sleeping saves most
// of the futex wake-ups a sleeping waiter costs. Such a mutex does not
// check its user, so each thread keeps a mask of the sections it holds: a
// section taken twice by one thread, or released by a thread that does
// not hold it, is reported with the error number an error-checking mutex
// gives (EDEADLK, EPERM) instead of hanging or corrupting.
// They are statically initialised, so a section is usable before start-up
// creates the environment and stays usable while the last threads end.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "server/base/debug.h"
#include "server/base/os_layer.h"

namespace {

pthread_mutex_t sections[kSectionCount] = {
    PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP,
    PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP,
    PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP,
    PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP,
    PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP,
};

// The sections this thread holds, one bit each.
thread_local uint32_t held = 0;

bool Valid(int number) { return number >= 0 && number < kSectionCount; }

// Sections 0 and 1 are never traced: the pool and the debug output run
// inside them.
bool Traced(int number) { return number >= 2 && DebugCategory(kDebugThreads); }

// Watches a taken section this many times before sleeping on it. The
// mutex's own spin is short; once a waiter sleeps, every release of the
// section calls the kernel to wake one, and the woken thread marks the
// mutex as contended again, so the calls go on while the load lasts.
// The sections are held for a few hundred nanoseconds, so watching a while
// longer keeps the waiters awake.
constexpr int kTakeSpins = 1000;

// Whether each section is held: set by its holder after taking it and
// cleared before releasing it, so a waiter can watch it without touching the
// mutex itself.
std::atomic<bool> taken[kSectionCount];

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

int Take(int number) {
  pthread_mutex_t* mutex = &sections[number];
  if (pthread_mutex_trylock(mutex) != 0) {
    int i = 0;
    for (; i < kTakeSpins; ++i) {
      Pause();
      // Only a free-looking section is tried: a failing attempt would take
      // the cache line from the holder.
      if (!taken[number].load(std::memory_order_relaxed) && pthread_mutex_trylock(mutex) == 0) break;
    }
    if (i == kTakeSpins) {
      const int error = pthread_mutex_lock(mutex);
      if (error != 0) return error;
    }
  }
  taken[number].store(true, std::memory_order_relaxed);
  return 0;
}

int Give(int number) {
  taken[number].store(false, std::memory_order_relaxed);
  return pthread_mutex_unlock(&sections[number]);
}

}  // namespace

void OSInitializeCriticalSections(const char*, int) {}

// The mutexes outlive every thread that might still hold one; destroying
// them at the end of the last instance would race with detached threads.
void OSReleaseCriticalSections(const char*, int) {}

void OSCriticalSection(int number, const char* file, int line) {
  if (!Valid(number)) {
    VxlRuvoUnsafeDebugOutput("OSCriticalSection %d %s#%d invalid\n", number, file, line);
    return;
  }
  if (Traced(number)) VxlRuvoUnsafeDebugOutput("OSCriticalSection %d %s#%d waiting...\n", number, file, line);
  const uint32_t bit = 1u << number;
  int error = (held & bit) ? EDEADLK : Take(number);
  if (error == 0) held |= bit;
  if (error != 0)
    VxlRuvoUnsafeDebugOutput("OSCriticalSection %d %s#%d mutex lock errno %d\n", number, file, line, error);
  if (Traced(number)) VxlRuvoUnsafeDebugOutput("OSCriticalSection %d %s#%d continue...\n", number, file, line);
}

void OSEndCriticalSection(int number, const char* file, int line) {
  if (!Valid(number)) {
    VxlRuvoUnsafeDebugOutput("OSEndCriticalSection %d %s#%d invalid\n", number, file, line);
    return;
  }
  if (Traced(number)) VxlRuvoUnsafeDebugOutput("OSEndCriticalSection %d %s#%d\n", number, file, line);
  const uint32_t bit = 1u << number;
  int error = (held & bit) ? Give(number) : EPERM;
  if (error == 0) held &= ~bit;
  if (error != 0)
    VxlRuvoUnsafeDebugOutput("OSEndCriticalSection %d %s#%d mutex unlock errno %d\n", number, file, line, error);
}
