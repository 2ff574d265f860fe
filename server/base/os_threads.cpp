// Threads of the operating-system layer: detached threads with the stack
// size the caller asks for, the thread's end, the signal state a child
// process must start with, and the extension-loading entry points, which
// this platform does not support.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "server/base/debug.h"
#include "server/base/os_layer.h"

namespace {

struct ThreadStart {
  OSThreadFunction function;
  void* argument;
};

void* RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
  return nullptr;
}

// The smallest stack the system takes that is at least the one asked for:
// PTHREAD_STACK_MIN and a whole number of pages.
size_t AcceptedStackSize(size_t asked) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (page == 0 || page == static_cast<size_t>(-1)) page = 4096;
  size_t size = asked < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : asked;
  return (size + page - 1) / page * page;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { valid_ = pthread_attr_init(&attributes_) == 0; }
  ~ThreadAttributes() {
    if (valid_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool valid() const { return valid_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
  bool valid_;
};

}  // namespace

// The thread gets exactly the stack size asked for; only when the system
// refuses that size (below its minimum, or not a page multiple) is it
// rounded up to the nearest size it takes. A size of 0 keeps the default.
void* OSStartThread(const char* name, OSThreadFunction function, size_t stackSize, void* argument) {
  if (function == nullptr) return nullptr;
  ThreadAttributes attributes;
  if (!attributes.valid()) return nullptr;
  if (pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED) != 0) return nullptr;
  if (stackSize != 0 && pthread_attr_setstacksize(attributes.get(), stackSize) != 0 &&
      pthread_attr_setstacksize(attributes.get(), AcceptedStackSize(stackSize)) != 0)
    return nullptr;
  auto* start = new (std::nothrow) ThreadStart{function, argument};
  if (start == nullptr) return nullptr;
  pthread_t thread;
  int error = pthread_create(&thread, attributes.get(), RunThread, start);
  if (error != 0) {
    delete start;
    errno = error;
    return nullptr;
  }
  if (DebugCategory(kDebugThreads))
    DebugOutput("OSStartThread '%s' %08X\n", name != nullptr ? name : "", static_cast<unsigned>(thread));
  // The handle is only a marker that the thread runs; pthread_t is never 0
  // for a created thread on this platform.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(thread));
}

void OSEndThread(const char* name) {
  if (DebugCategory(kDebugThreads)) DebugOutput("OSEndThread '%s'\n", name != nullptr ? name : "");
  pthread_exit(nullptr);
}

// SIGPIPE is ignored process-wide for the sockets, and an ignored signal
// stays ignored across exec; a child must start with the defaults.
// Async-signal-safe: callable between fork and exec.
void OSResetChildSignals() {
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGPIPE, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

int OSSetChildSpawnSignals(posix_spawnattr_t* attributes) {
  if (attributes == nullptr) return EINVAL;
  sigset_t standard, none;
  sigemptyset(&standard);
  sigaddset(&standard, SIGPIPE);
  sigemptyset(&none);
  short flags = 0;
  int error = posix_spawnattr_getflags(attributes, &flags);
  if (error == 0) error = posix_spawnattr_setsigdefault(attributes, &standard);
  if (error == 0) error = posix_spawnattr_setsigmask(attributes, &none);
  if (error == 0)
    error = posix_spawnattr_setflags(attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  return error;
}

// Extensions are registered in process; shared libraries are not loaded.
void* OSLoadIsapiExtension(const char*) { return nullptr; }
void* OSGetExtensionFunction(void*, const char*) { return nullptr; }
int OSUnloadIsapiExtension(void*) { return 0; }
