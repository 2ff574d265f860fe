// Threads of the operating-system layer: detached threads with the asked
// stack size, the thread's end, the signal state of child processes and the
// unsupported extension loading.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/os_layer.h"

extern char** environ;

namespace {

struct Observed {
  std::atomic<int> done{0};
  size_t stackSize = 0;
  int detachState = -1;
  void* argument = nullptr;
};

void Observe(void* raw) {
  auto* observed = static_cast<Observed*>(raw);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* base;
    pthread_attr_getstack(&attributes, &base, &observed->stackSize);
    pthread_attr_getdetachstate(&attributes, &observed->detachState);
    pthread_attr_destroy(&attributes);
  }
  observed->argument = raw;
  observed->done.store(1);
}

void WaitFor(const Observed& observed) {
  for (int i = 0; i < 5000 && observed.done.load() == 0; ++i) OSSleep(1);
}

// The system keeps the stacks of ended threads and hands a somewhat larger
// one to a new thread, and a forked child inherits that cache; only a new
// program shows the size given at creation. So the test program runs
// itself again with the size in the environment, and this hook, run as the
// program loads, starts the thread, prints the size it sees and ends.
constexpr char kStackProbe[] = "OS_THREADS_TEST_STACK";

const bool stackProbeRan = [] {
  const char* asked = getenv(kStackProbe);
  if (asked == nullptr) return false;
  Observed observed;
  size_t size = 0;
  if (OSStartThread("observer", Observe, strtoul(asked, nullptr, 10), &observed) != nullptr) {
    WaitFor(observed);
    if (observed.done.load() == 1 && observed.detachState == PTHREAD_CREATE_DETACHED) size = observed.stackSize;
  }
  printf("%zu\n", size);
  fflush(stdout);
  _exit(0);
}();

size_t StackSizeInFreshProcess(size_t asked) {
  std::string command = std::string(kStackProbe) + "=" + std::to_string(asked) + " /proc/" +
                        std::to_string(getpid()) + "/exe";
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return 0;
  size_t size = 0;
  if (fscanf(output, "%zu", &size) != 1) size = 0;
  pclose(output);
  return size;
}

TEST(Threads, DetachedAndGivenItsArgument) {
  Observed observed;
  void* handle = OSStartThread("observer", Observe, 65536, &observed);
  ASSERT_NE(handle, nullptr);
  WaitFor(observed);
  ASSERT_EQ(observed.done.load(), 1);
  EXPECT_EQ(observed.detachState, PTHREAD_CREATE_DETACHED);
  EXPECT_EQ(observed.argument, &observed);
}

// ThreadSanitizer's runtime enlarges every thread's stack for itself.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(Threads, StackSizeExactOrRoundedUpWhenRefused) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  struct Case {
    size_t asked;
    size_t expected;
  };
  const Case cases[] = {
      {65536, 65536},  // the server's default
      {262144, 262144},
      {size_t{1} << 20, size_t{1} << 20},
      {1024, (minimum + page - 1) / page * page},  // below the system's minimum: rounded up
  };
  for (const Case& c : cases) {
    if (kThreadSanitizer)
      EXPECT_GE(StackSizeInFreshProcess(c.asked), c.expected) << c.asked;  // its runtime adds its own
    else
      EXPECT_EQ(StackSizeInFreshProcess(c.asked), c.expected) << c.asked;
  }
}

TEST(Threads, NoFunctionNoThread) { EXPECT_EQ(OSStartThread("none", nullptr, 65536, nullptr), nullptr); }

std::atomic<int> afterEnd{0};

void EndsEarly(void* raw) {
  static_cast<std::atomic<int>*>(raw)->store(1);
  OSEndThread("early");
  afterEnd.store(1);  // never reached
}

TEST(Threads, EndThreadEndsOnlyTheCaller) {
  std::atomic<int> started{0};
  ASSERT_NE(OSStartThread("early", EndsEarly, 65536, &started), nullptr);
  for (int i = 0; i < 5000 && started.load() == 0; ++i) OSSleep(1);
  OSSleep(20);
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(afterEnd.load(), 0);
}

// The child's status after it raises SIGPIPE.
template <typename Prepare>
int RaiseInChild(Prepare prepare) {
  pid_t child = fork();
  if (child == 0) {
    if (OSInitializeSocket() != 0) _exit(2);
    prepare();
    raise(SIGPIPE);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(ChildSignals, ResetAfterForkRestoresBrokenPipeSignal) {
  int ignored = RaiseInChild([] {});
  ASSERT_TRUE(WIFEXITED(ignored));  // the socket layer's state, inherited
  int reset = RaiseInChild([] { OSResetChildSignals(); });
  ASSERT_TRUE(WIFSIGNALED(reset));
  EXPECT_EQ(WTERMSIG(reset), SIGPIPE);
}

// Spawns a shell that sends itself SIGPIPE, from a process that ignores it.
int SpawnSelfPipe(bool prepared) {
  pid_t child = fork();
  if (child == 0) {
    if (OSInitializeSocket() != 0) _exit(2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (prepared && OSSetChildSpawnSignals(&attributes) != 0) _exit(3);
    char sh[] = "/bin/sh", c[] = "-c", script[] = "kill -s PIPE $$; exit 7";
    char* argv[] = {sh, c, script, nullptr};
    pid_t grandchild;
    if (posix_spawn(&grandchild, "/bin/sh", nullptr, &attributes, argv, environ) != 0) _exit(4);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    waitpid(grandchild, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) _exit(10);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 11);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ChildSignals, SpawnAttributesGiveDefaultDispositions) {
  EXPECT_EQ(SpawnSelfPipe(false), 7);   // inherited ignore: the shell survives its own SIGPIPE
  EXPECT_EQ(SpawnSelfPipe(true), 10);   // defaults: it ends by the signal
  EXPECT_EQ(OSSetChildSpawnSignals(nullptr), EINVAL);
}

TEST(Extensions, NotLoadableOnThisPlatform) {
  EXPECT_EQ(OSLoadIsapiExtension("libsurvey.so"), nullptr);
  int dummy;
  EXPECT_EQ(OSGetExtensionFunction(&dummy, "HttpExtensionProc"), nullptr);
  EXPECT_EQ(OSUnloadIsapiExtension(&dummy), 0);
}

}  // namespace
