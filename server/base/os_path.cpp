// Splitting and joining paths in the drive/directory/name/extension form
// that extensions use, and in-place character substitution.
#include "server/base/os_path.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Writes one part [begin, begin + length) when there is a buffer; reports
// whether it was written (or not asked for).
bool PutPart(const char* begin, size_t length, char* buffer, int* size) {
  const int needed = static_cast<int>(length) + 1;
  bool written = true;
  if (buffer) {
    if (!size || static_cast<int>(length) < *size) {
      memcpy(buffer, begin, length);
      buffer[length] = '\0';
    } else {
      written = false;
    }
  }
  if (size) *size = needed;
  return written;
}

// Length of the drive at the start of PATH: through a ":" that comes before
// any separator, or "\\server\share" / "//server/share".
size_t DriveLength(const char* path) {
  for (const char* p = path; *p && !IsSeparator(*p); ++p)
    if (*p == ':') return static_cast<size_t>(p - path) + 1;
  if (IsSeparator(path[0]) && path[0] == path[1]) {
    const char* p = path + 2;
    while (*p && !IsSeparator(*p)) ++p;  // server
    if (*p) ++p;
    while (*p && !IsSeparator(*p)) ++p;  // share
    return static_cast<size_t>(p - path);
  }
  return 0;
}

}  // namespace

int OSSplitPath(const char* path, char* drive, int* driveSize, char* directory, int* directorySize, char* name,
                int* nameSize, char* extension, int* extensionSize) {
  if (!path) path = "";
  const size_t driveLength = DriveLength(path);
  const char* rest = path + driveLength;
  const char* lastSeparator = strrchr(rest, '\\');
  if (!lastSeparator) lastSeparator = strrchr(rest, '/');
  const char* file = lastSeparator ? lastSeparator + 1 : rest;
  const char* dot = strrchr(file, '.');
  const char* fileEnd = file + strlen(file);
  const char* extensionStart = dot ? dot : fileEnd;

  bool all = PutPart(path, driveLength, drive, driveSize);
  all = PutPart(rest, static_cast<size_t>(file - rest), directory, directorySize) && all;
  all = PutPart(file, static_cast<size_t>(extensionStart - file), name, nameSize) && all;
  all = PutPart(extensionStart, static_cast<size_t>(fileEnd - extensionStart), extension, extensionSize) && all;
  return all ? 1 : 0;
}

int OSMakePath(char* destination, int* size, const char* drive, const char* directory, const char* name,
               const char* extension) {
  if (!size) return 0;
  const char* parts[] = {drive, directory, name, extension};
  size_t full = 0, written = 0;
  bool all = true;
  if (destination && *size > 0) destination[0] = '\0';
  for (const char* part : parts) {
    if (!part) continue;
    const size_t length = strlen(part);
    if (all && destination && written + length < static_cast<size_t>(*size > 0 ? *size : 0)) {
      memcpy(destination + written, part, length + 1);
      written += length;
    } else {
      all = false;  // later parts would leave a gap, so stop appending
    }
    full += length;
  }
  *size = static_cast<int>(full) + 1;
  return all ? 1 : 0;
}

char* VxlRuvoStringCharSubstitution(char* text, char oldChar, char newChar) {
  if (!text) return text;
  for (char* p = text; *p; ++p)
    if (*p == oldChar) *p = newChar;
  return text;
}
