// The access list file: its bytes, the locked rewrite through a new file
// that is flushed and renamed over the old one (a crash leaves the old or
// the new list, never a torn one), and the verified read with its rebuild.
#include "server/access/acl_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/le_bytes.h"
#include "server/access/accounts.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/pool.h"
#include "server/base/shared_file.h"
#include "server/base/working_set.h"

namespace {

constexpr mode_t kAclMode = 0600;
constexpr int kAclWaitSeconds = 3;
constexpr int kLockAttempts = 8;
constexpr char kAclFileFormat[] = "%s/VXLRUVD.ACL";
constexpr char kNewSuffix[] = ".new";
constexpr char kBadSuffix[] = ".bad";

constexpr char kMessageCreating[] = "VxlRuvoReadACL: creating file\n";
constexpr char kMessageSignature[] = "VxlRuvoReadACL: error in signature\n";
constexpr char kMessageReading[] = "VxlRuvoReadACL: error reading file\n";
constexpr char kMessageRecordSize[] = "VxlRuvoReadACL: error invalid record size\n";
constexpr char kMessageHash[] = "VxlRuvoReadACL: error invalid hash\n";
constexpr char kMessageTooLarge[] = "VxlRuvoReadACL: error file too large\n";

constexpr size_t kMaximumFileSize = kAclSignatureSize + static_cast<size_t>(kAclMaximumRecords) * kUserGroupRecordSize;

// Opens the file at PATH with the write lock on the file that PATH names
// when the lock is ours: a writer in another process may have renamed a new
// file over the one we waited on. Created (empty, 0600) when missing.
int LockCurrentFile(const char* path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = VxlRuvoOpenSharedFileWithWait(path, O_RDWR | O_CREAT, F_WRLCK, kAclMode, kAclWaitSeconds);
    if (fd < 0) return -1;
    struct stat held{}, named{};
    if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes LIST to a new file beside PATH and renames it over PATH; the lock
// on PATH is held by the caller. 0 or an error number.
int ReplaceFile(const std::string& path, const RUVOUserGroup* list) {
  const std::string fresh = path + kNewSuffix;
  unlink(fresh.c_str());  // left by a writer that died; we hold the lock
  OSDescriptor fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kAclMode));
  if (fd.get() < 0) return errno;
  std::vector<uint8_t> bytes(VxlRuvoAclFileSize(list));
  VxlRuvoEncodeAclFile(list, bytes.data());
  if (DebugCategory(kDebugConfiguration))
    DebugOutput("WriteACL: writing group, %d records\n", VxlRuvoCountUserGroups(list));
  int error = OSWriteAll(fd.get(), bytes.data(), bytes.size());
  if (error == 0 && fsync(fd.get()) != 0) error = errno != 0 ? errno : EIO;
  fd.Reset();
  if (error == 0 && rename(fresh.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(fresh.c_str());
    return error;
  }
  SyncDirectoryOf(path);
  return 0;
}

bool Terminated(const uint8_t* field, size_t width) { return memchr(field, 0, width) != nullptr; }

bool IsDigestText(const uint8_t* field) {
  for (size_t i = 0; i + 1 < kUserGroupHashSize; ++i) {
    const uint8_t c = field[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return field[kUserGroupHashSize - 1] == 0;
}

// The record's text fields end inside their widths, the hash is empty or a
// digest, and the check value is a digest.
bool WellFormed(const uint8_t* record) {
  const uint8_t* hash = record + 200;
  const uint8_t* check = record + 233;
  return Terminated(record + 8, kUserGroupNameSize) && Terminated(record + 72, kUserGroupNameSize) &&
         Terminated(record + 136, kUserGroupNameSize) && (hash[0] == 0 || IsDigestText(hash)) &&
         IsDigestText(check);
}

bool SameRecord(const RUVOUserGroup& a, const RUVOUserGroup& b) {
  return a.size == b.size && a.reserved == b.reserved && strcmp(a.name, b.name) == 0 &&
         strcmp(a.group, b.group) == 0 && strcmp(a.reservedText, b.reservedText) == 0 &&
         strcmp(a.hash, b.hash) == 0 && strcmp(a.check, b.check) == 0;
}

bool SameList(const RUVOUserGroup* active, const std::vector<RUVOUserGroup>& records, int count) {
  if (active == nullptr || VxlRuvoCountUserGroups(active) != count) return false;
  for (int i = 0; i < count; ++i)
    if (!SameRecord(active[i], records[static_cast<size_t>(i)])) return false;
  return true;
}

}  // namespace

char* VxlRuvoGetAclFileName(RUVOWorkingSet* ws, char* buffer, size_t size) {
  if (ws == nullptr || buffer == nullptr || size == 0) return nullptr;
  const int n = snprintf(buffer, size, kAclFileFormat, ws->dataDirectory);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';
    return nullptr;
  }
  if (DebugCategory(kDebugInformation)) DebugOutput("VxlRuvoGetAclFileName: '%s'\n", buffer);
  return buffer;
}

size_t VxlRuvoAclFileSize(const RUVOUserGroup* list) {
  return kAclSignatureSize + static_cast<size_t>(VxlRuvoCountUserGroups(list)) * kUserGroupRecordSize;
}

void VxlRuvoEncodeAclFile(const RUVOUserGroup* list, uint8_t* out) {
  memcpy(out, WbemAclSignature, kAclSignatureSize);
  const int n = VxlRuvoCountUserGroups(list);
  for (int i = 0; i < n; ++i) VxlRuvoEncodeUserGroup(list[i], out + kAclSignatureSize + i * kUserGroupRecordSize);
}

const char* VxlRuvoDecodeAclFile(const uint8_t* data, size_t size, RUVOUserGroup* records, int* count) {
  if (count != nullptr) *count = 0;
  if (data == nullptr || records == nullptr || count == nullptr) return kMessageReading;
  if (size < kAclSignatureSize + 1) return kMessageCreating;
  if (size > kMaximumFileSize) return kMessageTooLarge;
  if (memcmp(data, WbemAclSignature, kAclSignatureSize) != 0) return kMessageSignature;
  const uint8_t* body = data + kAclSignatureSize;
  const size_t length = size - kAclSignatureSize;
  // Every record is whole: a partial tail is damage, not an old list.
  if (length % kUserGroupRecordSize != 0 || le::Load32(body) != kUserGroupRecordSize) return kMessageRecordSize;
  int n = 0;
  for (size_t at = 0; at < length; at += kUserGroupRecordSize) {
    const uint8_t* record = body + at;
    const uint32_t recordSize = le::Load32(record);
    if (recordSize == 0) break;
    if (recordSize != kUserGroupRecordSize) return kMessageRecordSize;
    if (!WellFormed(record)) return kMessageHash;
    VxlRuvoDecodeUserGroup(record, &records[n]);
    if (!VxlRuvoCheckValueMatches(records[n])) return kMessageHash;
    ++n;
  }
  *count = n;
  return nullptr;
}

int WriteACL(RUVOWorkingSet* ws) {
  if (ws == nullptr) return EINVAL;
  char path[sizeof ws->dataDirectory + 16];
  if (VxlRuvoGetAclFileName(ws, path, sizeof path) == nullptr) return ENAMETOOLONG;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  OSDescriptor lock(LockCurrentFile(path));
  if (lock.get() < 0) return errno != 0 ? errno : EIO;
  if (ws->accounts != nullptr) return ReplaceFile(path, ws->accounts);
  // Before the first read: the internal list, with the check values that
  // make it readable again.
  RUVOUserGroup list[kUserGroupCount + 1];
  for (int i = 0; i <= kUserGroupCount; ++i) {
    list[i] = UserGroupList[i];
    if (list[i].size != 0) VxlRuvoComputeCheckValue(&list[i]);
  }
  return ReplaceFile(path, list);
}

int VxlRuvoReadACL(RUVOWorkingSet* ws) {
  if (ws == nullptr) return kAclNotOpen;
  char path[sizeof ws->dataDirectory + 16];
  if (VxlRuvoGetAclFileName(ws, path, sizeof path) == nullptr) return kAclNotOpen;
  const char* failure = nullptr;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    OSDescriptor fd(LockCurrentFile(path));
    if (fd.get() < 0) return kAclNotOpen;
    struct stat status{};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return kAclNotOpen;
    // A file made by an older release may be readable by others.
    if ((status.st_mode & 077) != 0) fchmod(fd.get(), kAclMode);
    const size_t size = static_cast<size_t>(status.st_size);
    std::vector<uint8_t> bytes;
    std::vector<RUVOUserGroup> records;
    int count = 0;
    if (size < kAclSignatureSize + 1) {
      failure = kMessageCreating;
    } else if (size > kMaximumFileSize) {
      failure = kMessageTooLarge;
    } else {
      bytes.resize(size);
      records.resize(kAclMaximumRecords);
      if (OSReadAll(fd.get(), bytes.data(), size, 0) != 0)
        failure = kMessageReading;
      else
        failure = VxlRuvoDecodeAclFile(bytes.data(), size, records.data(), &count);
    }
    if (failure == nullptr) {
      // An unchanged list stays in place for the requests reading it.
      if (!SameList(ws->accounts, records, count)) {
        auto* list = VxlRuvoNew<RUVOUserGroup>(&ws->poolRoot, &ws->poolGroup, static_cast<size_t>(count) + 1,
                                               VXL_HERE);
        for (int i = 0; i < count; ++i) list[i] = records[static_cast<size_t>(i)];
        __atomic_store_n(&ws->accounts, list, __ATOMIC_RELEASE);
      }
      return kAclRead;
    }
    DebugOutput("%s", failure);
    // Keep what was there for the administrator to look at.
    if (size > 0) {
      const std::string kept = std::string(path) + kBadSuffix;
      if (rename(path, kept.c_str()) == 0) chmod(kept.c_str(), kAclMode);
    }
  }
  GetDefaultUserGroups(ws);
  WriteACL(ws);
  return kAclRebuilt;
}
