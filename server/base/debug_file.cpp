// Which debug file the server writes: chosen at start-up from the debug
// option text or the debug forms of the home page directory, the settings
// of "debug.ini", the name the debug pages show, and the removal of stale
// debug files from the cache directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/shared_file.h"
#include "server/base/working_set.h"

namespace {

constexpr size_t kNameSize = 260;
constexpr size_t kIniLineLength = 80;
constexpr time_t kStaleSeconds = 8 * 60 * 60;
// Names come from the clock and a counter; this many collisions in a row
// mean something else is wrong.
constexpr int kNameAttempts = 64;

// Under section 1.
char httpDebugFileName[kNameSize];
// Set while one caller chooses the file, so a second request does not
// create another one meanwhile.
std::atomic<int> choosing{0};

class File {
 public:
  explicit File(FILE* file) : file_(file) {}
  ~File() {
    if (file_ != nullptr) fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

class Search {
 public:
  explicit Search(intptr_t handle) : handle_(handle) {}
  ~Search() {
    if (handle_ != -1) OSFindClose(handle_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  intptr_t get() const { return handle_; }

 private:
  intptr_t handle_;
};

// The directory without trailing slashes (a lone "/" stays).
void CopyDirectory(char* to, size_t size, const char* from) {
  snprintf(to, size, "%s", from != nullptr ? from : "");
  size_t n = strlen(to);
  while (n > 1 && to[n - 1] == '/') to[--n] = '\0';
}

bool Exists(const char* path) {
  struct stat status;
  return stat(path, &status) == 0;
}

void SetChosenName(const char* name) {
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  snprintf(httpDebugFileName, sizeof httpDebugFileName, "%s", name);
}

// Creates a fresh debug file under the cache directory and names it in
// NAME; false when none could be made. The file is new (never one that
// was there, nor a link placed at the name), readable by the owner only,
// since it may hold request data.
bool CreateDebugFile(const char* dataDirectory, char* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char cache[16];
    VxlRuvoCreateCacheName(cache);
    int n = snprintf(name, kNameSize, "%s/cache/%s.bug", dataDirectory, cache);
    if (n < 0 || static_cast<size_t>(n) >= kNameSize) return false;
    VxlRuvoBuildDirectory(name);
    int fd = VxlRuvoOpenSharedFileWithWait(name, O_RDWR | O_CREAT | O_EXCL, F_WRLCK, 0600, 0);
    if (fd < 0) {
      if (errno != EEXIST && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      char stamp[64];
      DebugConsolePrint("%s file in use %s", name, VxlRuvoLocalTimeStamp(stamp, sizeof stamp));
      continue;
    }
    char stamp[64];
    char text[kNameSize + 96];
    int length = snprintf(text, sizeof text, "VxlRuvoOpenDebugFile: %s opened at %s\n", name,
                          VxlRuvoLocalTimeStamp(stamp, sizeof stamp));
    DebugConsolePrint("%s", text);
    if (length > 0) {
      size_t size = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1;
      ssize_t written = write(fd, text, size);
      (void)written;  // the note in the file is a courtesy; the name is what counts
    }
    close(fd);
    return true;
  }
  return false;
}

}  // namespace

int VxlRuvoIsDebugFormAvailableIn(const char* defaultDirectory) {
  char directory[kNameSize];
  CopyDirectory(directory, sizeof directory, defaultDirectory);
  char path[kNameSize + 32];
  for (const char* form : {"debug.frm", "debug.zip"}) {
    snprintf(path, sizeof path, "%s/homepage/%s", directory, form);
    if (Exists(path)) return 1;
  }
  return 0;
}

int VxlRuvoIsDebugFormAvailable(char* buffer, int length) {
  char directory[kNameSize];
  OSGetDefaultWBEMDirectory(directory, sizeof directory);
  if (buffer != nullptr && length > 0) snprintf(buffer, static_cast<size_t>(length), "%s", directory);
  return VxlRuvoIsDebugFormAvailableIn(directory);
}

void VxlRuvoOpenDebugFileIn(RUVOStartupRecord* record, const char* defaultDirectory) {
  int inputMode = 1;
  bool choose;
  char dataDirectory[kNameSize];
  if (record != nullptr) {
    char options[sizeof record->debugOptions + 1];
    size_t n = strnlen(record->debugOptions, sizeof record->debugOptions);
    memcpy(options, record->debugOptions, n);
    options[n] = '\0';
    if (options[0] == '\0' && VxlRuvoIsDebugFormAvailableIn(defaultDirectory)) snprintf(options, sizeof options, "<i>");
    if (options[0] == '<') {
      for (const char* p = options + 1; *p != '\0' && *p != '>'; ++p)
        if (*p == 'i') inputMode = -1;
    }
    choose = options[0] != '\0';
    const char* directory = record->dataDirectory[0] != '\0' ? record->dataDirectory : defaultDirectory;
    char bounded[sizeof record->dataDirectory + 1];
    n = strnlen(directory, sizeof record->dataDirectory);
    memcpy(bounded, directory, n);
    bounded[n] = '\0';
    CopyDirectory(dataDirectory, sizeof dataDirectory, bounded);
  } else {
    inputMode = -1;
    choose = VxlRuvoIsDebugFormAvailableIn(defaultDirectory) != 0;
    CopyDirectory(dataDirectory, sizeof dataDirectory, defaultDirectory);
  }
  if (!choose) return;
  char name[kNameSize];
  if (!CreateDebugFile(dataDirectory, name)) return;
  SetChosenName(name);
  DebugSupportOpen(nullptr, name, inputMode);
  RunDebugIni(dataDirectory);
}

void VxlRuvoOpenDebugFile(RUVOStartupRecord* record) {
  char directory[kNameSize];
  OSGetDefaultWBEMDirectory(directory, sizeof directory);
  VxlRuvoOpenDebugFileIn(record, directory);
}

void DebugChosenFileName(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  snprintf(buffer, static_cast<size_t>(length), "%s", httpDebugFileName);
}

void DebugForgetChosenFile() { SetChosenName(""); }

void VxlRuvoHTTPGetDebugFileIn(const char* defaultDirectory, char* buffer, int length) {
  char name[kNameSize];
  DebugChosenFileName(name, sizeof name);
  if (name[0] == '\0') {
    int idle = 0;
    if (choosing.compare_exchange_strong(idle, 1)) {
      VxlRuvoOpenDebugFileIn(nullptr, defaultDirectory);
      choosing = 0;
    }
    DebugChosenFileName(name, sizeof name);
  }
  if (buffer != nullptr && length > 0) snprintf(buffer, static_cast<size_t>(length), "%s", name);
}

// The request is not needed: the debug pages only ask for the name.
void VxlRuvoHTTPGetDebugFile(HTTPRequestPacket*, char* buffer, int length) {
  char directory[kNameSize];
  OSGetDefaultWBEMDirectory(directory, sizeof directory);
  VxlRuvoHTTPGetDebugFileIn(directory, buffer, length);
}

void RunDebugIni(const char* dataDirectory) {
  char directory[kNameSize];
  CopyDirectory(directory, sizeof directory, dataDirectory);
  char path[kNameSize + 32];
  snprintf(path, sizeof path, "%s/homepage/debug.ini", directory);
  File ini(fopen(path, "re"));
  if (ini.get() == nullptr) return;
  for (;;) {
    // One line, its first 80 characters; the rest of a longer line is
    // skipped rather than read as lines of its own.
    char line[kIniLineLength + 1];
    size_t n = 0;
    int c;
    while ((c = getc(ini.get())) != EOF && c != '\n')
      if (n < kIniLineLength) line[n++] = static_cast<char>(c);
    if (c == EOF && n == 0) break;
    while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1]))) --n;
    line[n] = '\0';
    if (strncasecmp(line, "EnablePrinterOutput", strlen("EnablePrinterOutput")) == 0)
      DebugEnableConsoleOutput();
    else
      DebugSetCategory(line);
    if (c == EOF) break;
  }
  DebugShowCategories();
  DebugBreakPoint(VXL_HERE, "RunDebugIni\n");
}

void DeleteOldDebugFiles(RUVOWorkingSet* workingSet) {
  if (workingSet == nullptr) return;
  char directory[kNameSize];
  CopyDirectory(directory, sizeof directory, workingSet->dataDirectory);
  char pattern[kNameSize + 32];
  snprintf(pattern, sizeof pattern, "%s/cache/*.bug", directory);
  OSFindRecord record;
  Search search(OSFindFirstFile(pattern, &record));
  if (search.get() == -1) return;
  const time_t now = time(nullptr);
  do {
    const bool isDirectory = (record.attributes & kFindDirectory) != 0;
    const bool stale = !isDirectory && now - record.writeTime > kStaleSeconds;
    if (DebugCategory(kDebugConfiguration)) {
      const uint32_t a = record.attributes;
      DebugOutput("%s[%dw]: %c%c%c%c%c %s %s\n", "DeleteOldDebugFiles", workingSet->listenSocket,
                  (a & kFindSystem) ? 'S' : '-', (a & kFindHidden) ? 'H' : '-', (a & kFindDirectory) ? 'D' : '-',
                  (a & kFindReadOnly) ? 'R' : '-', (a & kFindArchive) ? 'A' : '-', record.name,
                  stale || isDirectory ? "" : " newer");
    }
    if (stale) {
      char path[kNameSize + 300];
      snprintf(path, sizeof path, "%s/%s", record.directory, record.name);
      unlink(path);
    }
  } while (OSFindNextFile(search.get(), &record) == 0);
}
