// Per-user cache directories: deleting the entries of a pattern by their
// attributes, checking a tree for files newer than a time, and removing one
// user's directory. Symbolic links are never followed: the walks stay inside
// the cache tree whatever a link points at.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "server/access/accounts.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/os_path.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"

namespace {

// Both walks share one shape: Prefix cuts the pattern down to its directory, Search lists the
// matches, and ScratchPath joins prefix and name into the path for the file calls. DeleteFiles and
// VerifyFiles call themselves for a subdirectory with an all-entries pattern and a depth one
// higher. The public functions turn away null arguments before they touch a file.
// VxlRuvoDeleteUserDirectory builds the path of one user's directory, empties it through
// VxlRuvoDeleteFiles and then removes the directory itself.
constexpr uint32_t kKinds = kFindReadOnly | kFindHidden | kFindSystem | kFindDirectory;
constexpr mode_t kWritableMode = 0664;
constexpr size_t kPathSize = 520;
// Deeper trees are not ours: the cache holds users, ports and extensions.
constexpr int kMaximumDepth = 32;
constexpr char kAllEntries[] = "/*.*";

// The drive and directory parts of PATTERN, ready to take an entry name.
std::string Prefix(const char* pattern) {
  char drive[260] = "";
  char directory[260] = "";
  int driveSize = sizeof drive;
  int directorySize = sizeof directory;
  if (!OSSplitPath(pattern, drive, &driveSize, directory, &directorySize, nullptr, nullptr, nullptr, nullptr))
    return std::string();
  return std::string(drive) + directory;
}

bool IsLink(const char* path) {
  struct stat status{};
  // lstat reports on the link itself, where stat would report on its target and hide the link.
  return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

// Scratch path from the caller's pool group, freed with the scope.
class ScratchPath {
 public:
  ScratchPath(RUVOWorkingSet* ws, VxlPoolGroup* group)
      : text_(static_cast<char*>(VxlRuvoCallocMemory(&ws->poolRoot, group, kPathSize, 1, VXL_HERE))) {}
  ~ScratchPath() { VxlRuvoFreeMemory(text_, VXL_HERE); }
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  // PREFIX + NAME (+ SUFFIX); false when it does not fit.
  bool Set(const std::string& prefix, const char* name, const char* suffix = "") {
    const int n = snprintf(text_, kPathSize, "%s%s%s", prefix.c_str(), name, suffix);
    // snprintf returns the length it wanted to write, so 520 or more means a cut path. Such a path
    // must not reach unlink or rmdir, as it could name another entry.
    return n >= 0 && static_cast<size_t>(n) < kPathSize;
  }
  const char* get() const { return text_; }

 private:
  char* text_;
};

class Search {
 public:
  Search(const char* pattern, OSFindRecord* record) : handle_(OSFindFirstFile(pattern, record)) {}
  ~Search() { OSFindClose(handle_); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  // The constructor has already filled the record with the first match, so a loop handles that one
  // before it calls Next.
  bool found() const { return handle_ != -1; }
  bool Next(OSFindRecord* record) { return OSFindNextFile(handle_, record) == 0; }

 private:
  intptr_t handle_;
};

void DeleteFiles(RUVOWorkingSet* ws, VxlPoolGroup* group, const char* pattern, uint32_t flags, int depth) {
  if (DebugCategory(kDebugConfiguration)) DebugOutput("VxlRuvoDeleteFiles[%dw]: %s\n", ws->listenSocket, pattern);
  const std::string prefix = Prefix(pattern);
  ScratchPath path(ws, group);
  OSFindRecord record;
  Search search(pattern, &record);
  for (bool more = search.found(); more; more = search.Next(&record)) {
    if (!path.Set(prefix, record.name)) continue;
    const uint32_t kind = record.attributes & kKinds;
    // This test stands before the directory branch so that a link to a directory is never entered.
    if (IsLink(path.get())) {
      // The link goes, whatever it points at; its target stays.
      unlink(path.get());
      continue;
    }
    if (kind & kFindDirectory) {
      // Names that start with a dot are passed over, which keeps the walk out of "." and "..".
      if (record.name[0] == '.' || !(flags & kDeleteDirectories) || depth >= kMaximumDepth) continue;
      // A second buffer, because path must still hold the directory's own name for the rmdir after
      // the nested call.
      ScratchPath inner(ws, group);
      if (!inner.Set(prefix, record.name, kAllEntries)) continue;
      DeleteFiles(ws, group, inner.get(), flags, depth + 1);
      // rmdir takes only an empty directory, so one that still holds entries the flags spared
      // stays in place.
      rmdir(path.get());
      continue;
    }
    if ((kind & kFindReadOnly) && !(flags & kDeleteReadOnly)) continue;
    if ((kind & kFindHidden) && !(flags & kDeleteHidden)) continue;
    if ((kind & kFindSystem) && !(flags & kDeleteSystem)) continue;
    if ((kind & kFindReadOnly) && chmod(path.get(), kWritableMode) != 0)
      DebugOutput("VxlRuvoDeleteFiles:  chmod on %s failed\n", path.get());
    unlink(path.get());
  }
}

int VerifyFiles(RUVOWorkingSet* ws, VxlPoolGroup* group, const char* pattern, time_t time, int start, int depth) {
  int value = start;
  const std::string prefix = Prefix(pattern);
  ScratchPath path(ws, group);
  OSFindRecord record;
  Search search(pattern, &record);
  // A start of 0 ends the loop before the first entry. The first newer file ends it at each level,
  // since a nested 0 becomes value here.
  for (bool more = search.found(); more && value != 0; more = search.Next(&record)) {
    if (!path.Set(prefix, record.name) || IsLink(path.get())) continue;
    const uint32_t kind = record.attributes & kKinds;
    if (kind == 0) {
      // The same time does not count as newer: with time 1000, a file written at 1000 passes and
      // one written at 1001 gives 0.
      if (record.writeTime > time) {
        value = 0;
        if (DebugCategory(kDebugConfiguration)) {
          const uint32_t a = record.attributes;
          DebugOutput("VxlRuvoVerifyFiles[%dw]: %c%c%c%c%c %s%s%s %s\n", ws->listenSocket,
                      (a & kFindSystem) ? 'S' : '-', (a & kFindHidden) ? 'H' : '-', (a & kFindDirectory) ? 'D' : '-',
                      (a & kFindReadOnly) ? 'R' : '-', (a & kFindArchive) ? 'A' : '-', prefix.c_str(), record.name,
                      "", "newer");
        }
      }
    } else if (kind == kFindDirectory && record.name[0] != '.' && depth < kMaximumDepth) {
      ScratchPath inner(ws, group);
      // The nested walk starts from 1, so after a subdirectory value is 1 or 0, whatever start
      // was.
      if (inner.Set(prefix, record.name, kAllEntries)) value = VerifyFiles(ws, group, inner.get(), time, 1, depth + 1);
    }
  }
  return value;
}

}  // namespace

void VxlRuvoDeleteFiles(RUVOWorkingSet* ws, VxlPoolGroup* group, const char* pattern, uint32_t flags) {
  if (ws == nullptr || group == nullptr || pattern == nullptr) return;
  DeleteFiles(ws, group, pattern, flags, 0);
}

int VxlRuvoVerifyFiles(RUVOWorkingSet* ws, VxlPoolGroup* group, const char* pattern, time_t time, int start) {
  if (ws == nullptr || group == nullptr || pattern == nullptr) return start;
  return VerifyFiles(ws, group, pattern, time, start, 0);
}

void VxlRuvoDeleteUserDirectory(RUVOWorkingSet* ws, uint32_t userNumber) {
  if (ws == nullptr) return;
  char directory[sizeof ws->dataDirectory + 32];
  // At least four hex digits: user 26 gives USER001A.
  const int n = snprintf(directory, sizeof directory, "%s/cache/USER%04X", ws->dataDirectory, userNumber);
  if (n < 0 || static_cast<size_t>(n) >= sizeof directory) return;
  // A link in place of the directory is removed, never walked.
  if (IsLink(directory)) {
    unlink(directory);
    return;
  }
  const std::string pattern = std::string(directory) + kAllEntries;
  // Only directories are flagged, so read-only, hidden and system files stay; the rmdir below then
  // fails and the directory remains.
  VxlRuvoDeleteFiles(ws, &ws->poolGroup, pattern.c_str(), kDeleteDirectories);
  rmdir(directory);
}
