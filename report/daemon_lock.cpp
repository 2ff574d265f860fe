// The web daemon's pid-file lock. flock(2) locks belong to the open file,
// so a child started by the daemon (which gets no copy: close-on-exec) never
// keeps a dead daemon's lock alive, and a crashed daemon frees it at once.
#include "report/daemon_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string LockPath(const char* directory) { return std::string(directory) + "/" + kDaemonLockFile; }

// mkdir -p without a shell.
void MakeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace

int DaemonLockAcquire(const char* directory) {
  if (directory == nullptr || *directory == '\0') return -2;
  MakeDirectories(directory);
  const std::string path = LockPath(directory);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -2;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? -1 : -2;
  }
  char pid[32];
  const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, static_cast<size_t>(n), 0) != n) {
    // The lock is what counts; a pid that could not be written only loses
    // the hint for the administrator.
  }
  return fd;
}

int DaemonLockHeld(const char* directory) {
  if (directory == nullptr || *directory == '\0') return 0;
  int fd = open(LockPath(directory).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  int held = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) held = errno == EWOULDBLOCK ? 1 : 0;
  else flock(fd, LOCK_UN);
  close(fd);
  return held;
}
