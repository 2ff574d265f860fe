// Counting semaphores in pool memory: a mutex, a condition variable and a
// count per record; the handle is the record's address.
#include "server/base/semaphore.h"

#include <pthread.h>

#include <cstdint>

#include "server/base/debug.h"

namespace {

// Lets one thread block until another has signalled; signals are counted, so one sent before the
// wait is not lost. The signal, wait and close functions skip a zero handle, write the trace and
// leave the pthread work to the helpers here, which return the first pthread error. Closing
// destroys the pthread objects and frees the record, so no thread may still be using the handle by
// then.
struct SemaphoreRecord {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  unsigned long count;
};

SemaphoreRecord* Record(unsigned long handle) { return reinterpret_cast<SemaphoreRecord*>(handle); }

int CreateMutexSemaphore(SemaphoreRecord* s, const char* file, int line) {
  int error = pthread_mutex_init(&s->mutex, nullptr);
  if (error == 0) {
    error = pthread_cond_init(&s->condition, nullptr);
    // Undoes the first step, so the record that OSCreateSemaphoreEvent frees after a failure holds
    // no initialised mutex.
    if (error != 0) pthread_mutex_destroy(&s->mutex);
  }
  if (error != 0) DebugOutput("CreateMutex %s#%d error %d\n", file, line, error);
  s->count = 0;
  return error;
}

int CloseMutexSemaphore(unsigned long handle, const char* file, int line) {
  SemaphoreRecord* s = Record(handle);
  int error = pthread_cond_destroy(&s->condition);
  int mutexError = pthread_mutex_destroy(&s->mutex);
  // The condition's error wins over the mutex's; both destroys have run either way.
  if (error == 0) error = mutexError;
  if (error != 0) DebugOutput("CloseMutexSemaphore %016lX %s#%d error %d\n", handle, file, line, error);
  return error;
}

int SignalMutexSemaphore(unsigned long handle, const char* file, int line) {
  SemaphoreRecord* s = Record(handle);
  int error = pthread_mutex_lock(&s->mutex);
  if (error == 0) {
    error = pthread_cond_signal(&s->condition);
    // A woken waiter cannot go on before the mutex is released, so it sees the raised count
    // although the signal came first.
    ++s->count;
    int unlockError = pthread_mutex_unlock(&s->mutex);
    if (error == 0) error = unlockError;
  }
  if (error != 0) DebugOutput("SignalMutexSemaphore %016lX %s#%d error %d\n", handle, file, line, error);
  return error;
}

// The count is tested again after every wake-up, because a condition wait may return without a
// signal or another waiter may have taken the count. Two signals before any wait make it 2: two
// waits pass at once and a third blocks. A failed wait takes nothing from the count.
int WaitForMutexSemaphore(unsigned long handle, const char* file, int line) {
  SemaphoreRecord* s = Record(handle);
  int error = pthread_mutex_lock(&s->mutex);
  if (error == 0) {
    while (s->count == 0 && error == 0) error = pthread_cond_wait(&s->condition, &s->mutex);
    if (error == 0) --s->count;
    int unlockError = pthread_mutex_unlock(&s->mutex);
    if (error == 0) error = unlockError;
  }
  if (error != 0) DebugOutput("WaitForMutexSemaphore %016lX %s#%d error %d\n", handle, file, line, error);
  return error;
}

}  // namespace

unsigned long OSCreateSemaphoreEvent(unsigned* root, VxlPoolGroup* group, const char* file, int line) {
  auto* s = VxlRuvoNew<SemaphoreRecord>(root, group, 1, file, line);
  int error = CreateMutexSemaphore(s, file, line);
  if (error != 0) {
    DebugOutput("OSCreateSemaphoreEvent %s#%d error %d\n", file, line, error);
    VxlRuvoFreeMemory(s, file, line);
    return 0;
  }
  auto handle = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s));
  if (DebugCategory(kDebugThreads)) DebugOutput("OSCreateSemaphoreEvent '%016lX' %s#%d\n", handle, file, line);
  return handle;
}

void OSCloseSemaphoreEvent(unsigned long* handle, const char* file, int line) {
  if (!handle || *handle == 0) return;
  int error = CloseMutexSemaphore(*handle, file, line);
  if (error != 0) DebugOutput("OSCloseSemaphoreEvent %s#%d error %d\n", file, line, error);
  // Freed even when a destroy reported an error. The caller's variable is zeroed next, so closing
  // it again does nothing; other copies of the handle are not reset.
  VxlRuvoFreeMemory(Record(*handle), file, line);
  *handle = 0;
}

void OSSignalSemaphoreEvent(unsigned long handle, const char* file, int line) {
  if (handle == 0) return;
  if (DebugCategory(kDebugThreads)) DebugOutput("OSSignalSemaphoreEvent '%016lX' %s#%d\n", handle, file, line);
  int error = SignalMutexSemaphore(handle, file, line);
  if (error != 0) DebugOutput("OSSignalSemaphoreEvent %s#%d error %d\n", file, line, error);
}

void OSWaitForSemaphoreEvent(unsigned long handle, const char* file, int line) {
  if (handle == 0) return;
  if (DebugCategory(kDebugThreads))
    DebugOutput("OSWaitForSemaphoreEvent '%016lX' %s#%d waiting...\n", handle, file, line);
  int error = WaitForMutexSemaphore(handle, file, line);
  if (error != 0) DebugOutput("OSWaitForSemaphoreEvent %s#%d error %d\n", file, line, error);
  if (DebugCategory(kDebugThreads))
    DebugOutput("OSWaitForSemaphoreEvent '%08X' %s#%d continue...\n", static_cast<unsigned>(handle), file, line);
}
