// The home page file examination at start-up: which files of the data
// directory's home page tree are superseded by the extension's newer
// copies, by presence, date or the version the page itself declares.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/ini_files.h"
#include "server/base/os_layer.h"
#include "server/base/shared_file.h"
#include "server/http/pool_strings.h"
#include "server/http/startup.h"

namespace {

// Walks the file patterns the working set supplies, expands each one in the extension directory
// and pairs every file found with the same relative path under the data directory. The option bits
// that come with a pattern choose which tests count, and the two files are opened only if the
// version test is reached. A hit is recorded on the working set's superseded list as the home page
// path with the extension copy's time. The shared-file section is released before the working-set
// section is taken for the list.
constexpr const char* kFunction = "ExamineHomePage";
constexpr size_t kVersionSearchBytes = 8192;
constexpr int kOpenWaitSeconds = 3;

struct Version {
  int major = 0;
  int minor = 0;
};

// The version a page declares in its first bytes; 0.0 when it declares none.
Version ReadVersion(int fd) {
  char buffer[kVersionSearchBytes + 1];
  size_t have = 0;
  // One read may deliver less than asked, so reading repeats until the buffer is full, the file
  // ends or a read fails; whatever arrived by then is still searched.
  while (have < kVersionSearchBytes) {
    ssize_t n = read(fd, buffer + have, kVersionSearchBytes - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  buffer[have] = '\0';
  Version v;
  static constexpr char kMarker[] = "<!DOCVERSION";
  const size_t markerLength = sizeof kMarker - 1;
  for (size_t i = 0; i + markerLength <= have; ++i) {
    if (strncasecmp(buffer + i, kMarker, markerLength) != 0) continue;
    const char* p = buffer + i + markerLength;
    // A longer word such as <!DOCVERSIONS does not count, and the search goes on behind it.
    if (!isspace(static_cast<unsigned char>(*p))) continue;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    int major = 0, minor = 0;
    // The parts compare as integers: "2.10" gives 2 and 10, which is above "2.9". Without the
    // opening quote or a minor number the result stays 0.0, and later markers are not tried.
    if (sscanf(p, "\"%d.%d\"", &major, &minor) == 2) {
      v.major = major;
      v.minor = minor;
    }
    break;
  }
  return v;
}

void AddSuperseded(RUVOWorkingSet* ws, const std::string& path, time_t modified) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  auto* entry = VxlRuvoNew<VxlSupersededFile>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  // The caller's string ends with its loop pass, so the entry needs a copy from the pool.
  entry->path = DuplicateString(&ws->poolRoot, &ws->poolGroup, path.c_str(), VXL_HERE);
  entry->pathLength = static_cast<int>(path.size());
  entry->modified = modified;
  entry->next = ws->superseded;
  ws->superseded = entry;
}

}  // namespace

// Major decides before minor, so 2.0 beats 1.9; newerByDate counts only on a tie, such as two
// pages that both read as 0.0.
int CheckHomePageVersion(unsigned*, VxlPoolGroup*, const char* extensionFile, const char* homePageFile,
                         int newerByDate) {
  OSSectionGuard guard(kSectionSharedFiles, VXL_HERE);
  int extension = VxlRuvoOpenSharedFileWithWait(extensionFile, O_RDONLY, F_UNLCK, 0, kOpenWaitSeconds);
  if (extension < 0) return 0;
  int home = VxlRuvoOpenSharedFileWithWait(homePageFile, O_RDONLY, F_UNLCK, 0, kOpenWaitSeconds);
  if (DebugCategory(kDebugStartup)) DebugOutput("%s: '%s' to '%s'\n", "CheckHomePageVersion", extensionFile, homePageFile);
  int result;
  if (home < 0) {
    result = 1;
  } else {
    Version e = ReadVersion(extension);
    Version h = ReadVersion(home);
    if (e.major != h.major)
      result = e.major > h.major ? 1 : 0;
    else if (e.minor != h.minor)
      result = e.minor > h.minor ? 1 : 0;
    else
      result = newerByDate;
    close(home);
  }
  close(extension);
  if (DebugCategory(kDebugStartup))
    DebugOutput("%s: '%s' %snewer version\n", "CheckHomePageVersion", extensionFile, result ? "" : "not ");
  return result;
}

void ExamineHomePage(RUVOWorkingSet* ws) {
  const char* cursor = nullptr;
  int length = 0;
  char file[kIniFileNameSize];
  int options = 0;
  while (VxlRuvoGetHomePageFile(ws, &cursor, &length, file, sizeof file, &options) != nullptr) {
    std::string pattern = std::string(ws->extensionBase) + "/" + file;
    OSFindRecord found{};
    intptr_t search = OSFindFirstFile(pattern.c_str(), &found);
    if (search == -1) continue;
    do {
      // In a do-while, continue still evaluates the condition, so the search moves on to the next
      // file.
      if (found.attributes & kFindDirectory) continue;
      std::string relative = file;
      size_t slash = relative.find_last_of('/');
      relative = (slash == std::string::npos ? std::string() : relative.substr(0, slash + 1)) + found.name;
      std::string extensionPath = std::string(ws->extensionBase) + "/" + relative;
      std::string homePath = std::string(ws->dataDirectory) + "/homepage/" + relative;
      struct stat home{};
      bool homeExists = stat(homePath.c_str(), &home) == 0;
      bool newer = homeExists && found.writeTime > home.st_mtime;
      bool superseded = !homeExists || (options & kHomePageAlways) || (newer && (options & kHomePageNewer)) ||
                        ((options & kHomePageVersion) &&
                         CheckHomePageVersion(&ws->poolRoot, &ws->poolGroup, extensionPath.c_str(), homePath.c_str(),
                                              newer ? 1 : 0));
      if (superseded) {
        if (found.writeTime != 0) AddSuperseded(ws, homePath, found.writeTime);
      } else if (DebugCategory(kDebugStartup)) {
        DebugOutput("%s: %s exists\n", kFunction, homePath.c_str());
      }
    } while (OSFindNextFile(search, &found) == 0);
    OSFindClose(search);
  }
}
