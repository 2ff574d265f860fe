// A temporary file made exclusively from "/tmp/Survey.XXXXXX" and removed
// by the step that made it (when the object goes out of scope).
#pragma once
#include <cerrno>
#include <cstring>
#include <unistd.h>

class ScopedTempFile {
 public:
  ScopedTempFile() = default;
  ~ScopedTempFile() {
    CloseFd();
    Remove();
  }
  ScopedTempFile(const ScopedTempFile&) = delete;
  ScopedTempFile& operator=(const ScopedTempFile&) = delete;

  // Creates the file (mode 0600) and keeps it open; 0 or the error number.
  int Create() {
    std::strcpy(path_, kTemplate);
    fd_ = mkstemp(path_);
    if (fd_ < 0) {
      const int error = errno;
      path_[0] = '\0';
      return error;
    }
    return 0;
  }
  // Hands the open descriptor over to the caller.
  int ReleaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void CloseFd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Remove() {
    if (path_[0]) unlink(path_);
    path_[0] = '\0';
  }
  const char* path() const { return path_; }

 private:
  static constexpr char kTemplate[] = "/tmp/Survey.XXXXXX";
  char path_[sizeof kTemplate] = {};
  int fd_ = -1;
};
