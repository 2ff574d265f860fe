// Environment and console of the operating-system layer: the system name,
// the default data directory, the console file, the default language, the
// orderly end on exhausted memory, sleeping and local time.
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "server/base/os_layer.h"

namespace {

// Both default-directory getters answer with this path, and OSOutputConsole opens its console file
// below it.
constexpr char kDefaultDataDirectory[] = "/var/spool/vexlan/wbem";
constexpr char kConsoleFile[] = "console.bug";
constexpr char kLanguageJapanese[] = "jpn";
constexpr char kLanguageEnglish[] = "ENG";

// Copies through snprintf, so the result is always terminated and holds at most length - 1
// characters: length 5 turns "/var/spool" into "/var". A cut is not reported, and a null buffer or
// a length below 1 comes back untouched.
char* CopyCut(char* buffer, int length, const char* text) {
  if (buffer == nullptr || length <= 0) return buffer;
  snprintf(buffer, static_cast<size_t>(length), "%s", text);
  return buffer;
}

}  // namespace

void OSGetSystemName(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  struct utsname name;
  // When uname fails the caller gets an empty string, not stale buffer contents.
  if (uname(&name) != 0) {
    buffer[0] = '\0';
    return;
  }
  CopyCut(buffer, length, name.nodename);
}

char* OSGetBaseDirectory(char* buffer, int length) { return CopyCut(buffer, length, "/"); }

char* OSGetDefaultWBEMDirectory(char* buffer, int length) { return CopyCut(buffer, length, kDefaultDataDirectory); }

// The name argument is ignored, so the answer is the same for every name.
char* OSGetDefaultWBEMDirectoryEx(const char*, char* buffer, int length) {
  return CopyCut(buffer, length, kDefaultDataDirectory);
}

// Unlike the getters built on CopyCut, a path that does not fit is not cut: getcwd returns null
// with ERANGE.
char* OSGetCurrentDirectory(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  return getcwd(buffer, static_cast<size_t>(size));
}

int OSSetCurrentDirectory(const char* path) {
  if (path == nullptr) return -1;
  return chdir(path) == 0 ? 0 : -1;
}

void OSOutputConsoleIn(const char* directory, const char* text) {
  if (directory == nullptr || text == nullptr) return;
  std::string path = std::string(directory) + "/" + kConsoleFile;
  // O_APPEND puts each write at the current end of the file, whoever else is writing, and
  // O_NOFOLLOW makes the open fail if the file name itself is a symbolic link. A failed open drops
  // the text silently.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
  if (fd < 0) return;
  size_t length = strlen(text);
  while (length > 0) {
    // A write may take only part of the text, so the loop moves on by the count taken. An
    // interrupted write is repeated; any other error gives up the rest.
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    text += written;
    length -= static_cast<size_t>(written);
  }
  close(fd);
}

void OSOutputConsole(const char* text) { OSOutputConsoleIn(kDefaultDataDirectory, text); }

int OSOpenConsole() { return 0; }
void OSCloseConsole() {}
int OSConsoleSupported() { return 1; }

char* OSFileAffinity(char* path) { return VxlRuvoForwardSlash(path); }

int OSFileCaseSensitivity() { return 1; }

uint32_t OSUnsigned(uint32_t value) { return value; }
uint16_t OSUnsignedShort(uint16_t value) { return value; }

const char* OSGetDefaultLanguage() {
  const char* lang = getenv("LANG");
  if (lang != nullptr && strncasecmp(lang, "jp", 2) == 0) return kLanguageJapanese;
  return kLanguageEnglish;
}

int OSUseDefaultPasswords() { return 1; }

// Ends at once: with detached threads still running, exit()'s destructors
// and handlers would pull state out from under them.
void OSHandleOutOfMemory() {
  // _exit does not flush stdio buffers, so pending output has to be written here first.
  fflush(nullptr);
  _exit(1);
}

void OSSleep(unsigned milliseconds) {
  // Splits into whole seconds and nanoseconds, as nanosleep rejects a nanosecond part of a full
  // second or more: 1500 gives 1 s and 500000000 ns.
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal makes nanosleep store the time left in wait, so the retry sleeps only the remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

struct tm* OSLocalTime(const time_t* seconds, struct tm* out) {
  if (seconds == nullptr || out == nullptr) return nullptr;
  // The result goes into the caller's own struct, so threads do not share localtime's static
  // buffer.
  return localtime_r(seconds, out);
}
