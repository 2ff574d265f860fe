// Names and directories of the operating-system layer: base-32 digits and
// cache file names, building the directories of a path, slash and suffix
// helpers.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "server/base/debug.h"
#include "server/base/os_layer.h"

namespace {

// No I, O, U or Z: names stay readable and never spell words.
constexpr char kBase32Digits[] = "0123456789ABCDEFGHJKLMNPQRSTVWXY";
static_assert(sizeof(kBase32Digits) == 33);

// The process-wide counter of cache names; changed only under section 3.
uint32_t cacheNameCounter = 0;

bool IsDirectory(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates every directory of the path's directory part, from the root down.
int BuildDirectories(const char* path, const char* function, int trace) {
  if (path == nullptr) return -1;
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  size_t last = text.rfind('/');
  if (last == std::string::npos) return 0;  // a bare file name: nothing to build
  for (size_t at = 1; at <= last; ++at) {
    if (text[at] != '/' || text[at - 1] == '/') continue;
    std::string part = text.substr(0, at);
    if (IsDirectory(part.c_str())) continue;
    if (trace && DebugCategory(kDebugIsapi)) DebugOutput("%s: _mkdir '%s'\n", function, part.c_str());
    if (_mkdir(part.c_str()) != 0 && !(errno == EEXIST && IsDirectory(part.c_str()))) return -1;
  }
  return 0;
}

}  // namespace

char* VxlRuvoBase32Value(uint32_t value, char* buffer, int n) {
  if (buffer == nullptr) return nullptr;
  if (n < 0) n = 0;
  for (int i = n - 1; i >= 0; --i) {
    buffer[i] = kBase32Digits[value & 31u];
    value >>= 5;
  }
  buffer[n] = '\0';
  return buffer;
}

char* VxlRuvoCreateCacheName(char* buffer) {
  if (buffer == nullptr) return nullptr;
  uint32_t counter;
  {
    OSSectionGuard guard(kSectionSharedFiles, VXL_HERE);
    counter = cacheNameCounter++;
  }
  VxlRuvoBase32Value(static_cast<uint32_t>(time(nullptr)), buffer, 6);
  VxlRuvoBase32Value(counter, buffer + 6, 2);
  return buffer;
}

int VxlRuvoBuildDirectory(const char* path) {
  OSSectionGuard guard(kSectionSharedFiles, VXL_HERE);
  return BuildDirectories(path, "VxlRuvoBuildDirectory", 0);
}

int VxlRuvoUnsafeBuildDirectory(const char* path) { return BuildDirectories(path, "VxlRuvoUnsafeBuildDirectory", 0); }

int VxlRuvoUnsafeBuildDirectoryEx(const char* path, int trace) {
  return BuildDirectories(path, "VxlRuvoUnsafeBuildDirectoryEx", trace);
}

char* VxlRuvoForwardSlash(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  return text;
}

int VxlRuvoStringTruncate(char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t length = strlen(text), suffixLength = strlen(suffix);
  if (suffixLength > length) return 0;
  if (strnicmp(text + length - suffixLength, suffix, suffixLength) != 0) return 0;
  text[length - suffixLength] = '\0';
  return 1;
}
