// The locked open of shared files: one sopen attempt after another until
// the lock is ours or the wait is over. Missing or already existing files
// end at once; only a lock held elsewhere is worth waiting for.
#include "server/base/shared_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/os_layer.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Lets the holder run between attempts without spinning a core.
void Pause() {
  sched_yield();
  timespec t{0, 2 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

}  // namespace

int VxlRuvoOpenSharedFileWithWait(const char* path, int flags, int lockType, int permission, int waitSeconds) {
  if (!path) return -1;
  std::string name(path);
  for (char& c : name)
    if (c == '\\') c = '/';
  // Truncating before the lock is ours would cut a file another instance
  // is writing: open without it and cut once locked.
  const bool truncate = (flags & O_TRUNC) != 0;
  const int openFlags = (flags & ~O_TRUNC) | O_CLOEXEC;
  const double deadline = Now() + (waitSeconds > 0 ? waitSeconds : 0);
  int lastError = 0;
  for (;;) {
    int fd = sopen(name.c_str(), openFlags, lockType, permission);
    if (fd >= 0) {
      if (truncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
      }
      return fd;
    }
    const int error = errno;
    if (error == ENOENT) {
      if (DebugCategory(kDebugInformation))
        DebugOutput("VxlRuvoOpenSharedFileWithWait: %s file not found\n", name.c_str());
      errno = error;
      return -1;
    }
    if (error == EEXIST) {
      if (DebugCategory(kDebugInformation))
        DebugOutput("VxlRuvoOpenSharedFileWithWait: %s file already exists\n", name.c_str());
      errno = error;
      return -1;
    }
    if (error != lastError) {
      if (DebugCategory(kDebugStartup | kDebugInformation))
        DebugOutput("VxlRuvoOpenSharedFileWithWait: %s file blocked, error %08X\n", name.c_str(),
                    static_cast<unsigned>(error));
      lastError = error;
    }
    if (Now() >= deadline) {
      errno = error;
      return -1;
    }
    Pause();
  }
}
