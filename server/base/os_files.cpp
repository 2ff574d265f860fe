// Files and searches of the operating-system layer: the find record over a
// directory listing with shell patterns, the locked open, directory
// creation, descriptor helpers and the classic string helpers.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/base/os_layer.h"

namespace {

constexpr int kPathSize = 260;
constexpr mode_t kSharedFileMode = 0664;
constexpr mode_t kDirectoryMode = 0775;

// Copies text into a buffer of size bytes; false (and an empty buffer) when
// it does not fit.
bool CopyBounded(char* buffer, size_t size, const char* text, size_t length) {
  if (size == 0) return false;
  if (length >= size) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return true;
}

// Closes the directory on every path that does not hand it to the caller.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(DIR* directory) : directory_(directory) {}
  ~DirectoryHandle() {
    if (directory_ != nullptr) closedir(directory_);
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DIR* get() const { return directory_; }
  DIR* release() {
    DIR* d = directory_;
    directory_ = nullptr;
    return d;
  }

 private:
  DIR* directory_;
};

DIR* OpenDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) close(fd);
  return directory;
}

// A symbolic link is never given the directory flag, so that the recursive
// walks of the callers (deleting, checking for new files) stay inside the
// tree; its times and size are the target's when there is one.
uint32_t Attributes(const struct stat& own, const struct stat* target) {
  if (S_ISDIR(own.st_mode)) return kFindDirectory;
  if (S_ISREG(own.st_mode)) return kFindArchive;
  if (S_ISLNK(own.st_mode)) {
    if (target != nullptr && S_ISDIR(target->st_mode)) return 0;
    if (target != nullptr && !S_ISREG(target->st_mode)) return kFindSystem;
    return target != nullptr ? static_cast<uint32_t>(kFindArchive) : 0u;
  }
  return kFindSystem;  // devices, pipes, sockets
}

void FillRecord(DIR* directory, const struct dirent* entry, OSFindRecord* record) {
  record->attributes = 0;
  record->changeTime = record->accessTime = record->writeTime = 0;
  record->size = 0;
  CopyBounded(record->name, sizeof record->name, entry->d_name, strnlen(entry->d_name, sizeof record->name));
  record->inode = entry->d_ino;
  record->offset = entry->d_off;
  record->recordLength = entry->d_reclen;
  struct stat own, target;
  if (fstatat(dirfd(directory), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) return;
  const struct stat* followed = nullptr;
  const struct stat* shown = &own;
  if (S_ISLNK(own.st_mode) && fstatat(dirfd(directory), entry->d_name, &target, 0) == 0) {
    followed = &target;
    shown = &target;
  }
  record->attributes = Attributes(own, followed);
  record->changeTime = shown->st_ctime;
  record->accessTime = shown->st_atime;
  record->writeTime = shown->st_mtime;
  record->size = static_cast<uint64_t>(shown->st_size);
}

// The next entry matching the record's pattern, or -1 at the end.
int NextMatch(DIR* directory, OSFindRecord* record) {
  while (const struct dirent* entry = readdir(directory)) {
    if (strlen(entry->d_name) >= sizeof record->name) continue;
    if (fnmatch(record->pattern, entry->d_name, FNM_PATHNAME | FNM_PERIOD) != 0) continue;
    FillRecord(directory, entry, record);
    return 0;
  }
  return -1;
}

// "*.*" means every name, as it always did; reduce each occurrence to "*".
void ReduceStarDotStar(char* pattern) {
  char* at;
  while ((at = strstr(pattern, "*.*")) != nullptr) memmove(at + 1, at + 3, strlen(at + 3) + 1);
}

int FoldedDifference(unsigned char a, unsigned char b) { return tolower(a) - tolower(b); }

mode_t CreationMode(int permission) {
  // Callers may ask for a stricter mode (secret files: 0600); anything
  // else, including a wider mode, creates the shared file as 0664.
  mode_t asked = static_cast<mode_t>(permission) & 07777;
  if (asked != 0 && (asked & ~kSharedFileMode) == 0) return asked;
  return kSharedFileMode;
}

}  // namespace

int OSFileStatistics(const char* path, struct stat* status) {
  if (path == nullptr || status == nullptr) return -1;
  return stat(path, status) == 0 ? 0 : -1;
}

intptr_t OSFindFirstFile(const char* pattern, OSFindRecord* record) {
  if (pattern == nullptr || record == nullptr) return -1;
  memset(record, 0, sizeof *record);
  const char* slash = strrchr(pattern, '/');
  const char* name = slash != nullptr ? slash + 1 : pattern;
  bool fits;
  if (slash == nullptr)
    fits = CopyBounded(record->directory, sizeof record->directory, ".", 1);
  else if (slash == pattern)
    fits = CopyBounded(record->directory, sizeof record->directory, "/", 1);
  else
    fits = CopyBounded(record->directory, sizeof record->directory, pattern, static_cast<size_t>(slash - pattern));
  fits = fits && CopyBounded(record->pattern, sizeof record->pattern, name, strlen(name));
  if (!fits) return -1;
  ReduceStarDotStar(record->pattern);
  DirectoryHandle directory(OpenDirectory(record->directory));
  if (directory.get() == nullptr) return -1;
  if (NextMatch(directory.get(), record) != 0) return -1;
  return reinterpret_cast<intptr_t>(directory.release());
}

int OSFindNextFile(intptr_t handle, OSFindRecord* record) {
  if (handle <= 0 || record == nullptr) return -1;
  return NextMatch(reinterpret_cast<DIR*>(handle), record);
}

void OSFindClose(intptr_t handle) {
  if (handle <= 0) return;
  closedir(reinterpret_cast<DIR*>(handle));
}

int OSGetDriveType(const char*) { return 3; }

// The only volume is the root; the first call answers handle 1, the next
// call 0 (no more volumes).
int OSFindFirstVolume(char* buffer, int length) {
  if (buffer == nullptr || length < 2) return -1;
  CopyBounded(buffer, static_cast<size_t>(length), "/", 1);
  return 1;
}

int OSFindNextVolume(int, char* buffer, int length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return 0;
}

void OSFindCloseVolume(int) {}

void OSGetFileStatistics() {}

int OSSetFileTime(const char* path, time_t accessTime, time_t modificationTime) {
  if (path == nullptr) return -1;
  struct timespec times[2] = {{accessTime, 0}, {modificationTime, 0}};
  return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : -1;
}

long filelength(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return -1;
  return static_cast<long>(status.st_size);
}

long tell(int fd) { return static_cast<long>(lseek(fd, 0, SEEK_CUR)); }

int chsize(int fd, long length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return ftruncate(fd, length) == 0 ? 0 : -1;
}

int _mkdir(const char* path) {
  if (path == nullptr) return -1;
  if (mkdir(path, kDirectoryMode) != 0) return -1;
  // The umask must not narrow it; fchmod through a descriptor opened without
  // following links, so a link swapped in meanwhile is not changed.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = fchmod(fd, kDirectoryMode);
  int saved = errno;
  close(fd);
  errno = saved;
  return result == 0 ? 0 : -1;
}

// Opens read-write, creating the file when missing (never through a link),
// then takes a non-blocking lock of lockType over the whole file. The lock
// is an open-file-description lock: it belongs to this descriptor, so
// closing another descriptor of the same file in this process keeps it, and
// it conflicts with other processes' locks of either kind. Truncation
// happens only once the lock is held, so a file locked elsewhere is never
// cut. On failure errno tells why (ENOENT, EEXIST, or the lock's EAGAIN).
int sopen(const char* path, int flags, int lockType, int permission) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const mode_t mode = CreationMode(permission);
  const int base = (flags & ~(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC)) | O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  int fd = -1;
  bool created = false;
  if (flags & O_EXCL) {
    fd = open(path, base | O_CREAT | O_EXCL, mode);
    created = fd >= 0;
  } else {
    // Tell a file made now from one that was there, so that only a new
    // file gets its mode set.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
      fd = open(path, base | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) break;
      fd = open(path, base);
      if (fd < 0 && errno != ENOENT) break;
    }
  }
  if (fd < 0) return -1;
  auto fail = [fd]() {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  };
  if (created && (flags & O_CREAT) && fchmod(fd, mode) != 0) return fail();
  if (lockType == F_RDLCK || lockType == F_WRLCK || lockType == F_UNLCK) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = static_cast<short>(lockType);
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return fail();
  } else {
    errno = EINVAL;
    return fail();
  }
  if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) return fail();
  return fd;
}

char* strlwr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return text;
}

char* strupr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

// When one string ends within the compared characters and all before it
// are equal, the result is the difference of the two whole lengths.
int strnicmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca == '\0' || cb == '\0') {
      if (ca == cb) return 0;
      return static_cast<int>(strlen(a)) - static_cast<int>(strlen(b));
    }
    int difference = FoldedDifference(ca, cb);
    if (difference != 0) return difference;
  }
  return 0;
}

int stricmp(const char* a, const char* b) { return strnicmp(a, b, static_cast<size_t>(-1)); }

// The buffers are path buffers of at least 260 bytes; a part that does not
// fit is left empty.
void GetDirFile(const char* path, char* directory, char* name) {
  if (directory != nullptr) directory[0] = '\0';
  if (name != nullptr) name[0] = '\0';
  if (path == nullptr) return;
  const char* slash = strrchr(path, '/');
  const char* file = slash != nullptr ? slash + 1 : path;
  if (directory != nullptr) {
    if (slash == nullptr)
      CopyBounded(directory, kPathSize, ".", 1);
    else if (slash == path)
      CopyBounded(directory, kPathSize, "/", 1);  // "/name" lives in the root, not in ""
    else
      CopyBounded(directory, kPathSize, path, static_cast<size_t>(slash - path));
  }
  if (name != nullptr) CopyBounded(name, kPathSize, file, strlen(file));
}

void OSDescriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OSWriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int OSWriteAllAt(int fd, const void* data, size_t size, off_t at) {
  const auto* from = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, from, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    from += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int OSReadAll(int fd, void* data, size_t size, off_t at, size_t* have) {
  auto* into = static_cast<uint8_t*>(data);
  size_t done = 0;
  int result = 0;
  while (done < size) {
    const ssize_t n = at < 0 ? read(fd, into + done, size - done)
                             : pread(fd, into + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = n == 0 ? ENODATA : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (have != nullptr) *have = done;
  return result;
}
