// Search patterns come from URLs: every byte string must give a bounded,
// well-formed search over a small fixed tree, and splitting it as a path
// must stay inside the buffers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/os_layer.h"

namespace {

// Builds one temporary tree on the first input and keeps it until exit. Each input, cut at its
// first NUL, then serves as a search pattern under that tree, as a path to split, and as text for
// the case-blind compares. A broken expectation aborts.
constexpr const char* kEntries[] = {"a.ini", "b.INI", ".hidden.ini", "x*.*", "[q]"};
std::string treeRoot;

void RemoveTree() {
  for (const char* name : kEntries) unlink((treeRoot + "/" + name).c_str());
  // rmdir takes only empty directories, so the files and this one go before the root.
  rmdir((treeRoot + "/sub").c_str());
  rmdir(treeRoot.c_str());
}

const std::string& Tree() {
  static const std::string root = [] {
    char pattern[] = "/tmp/file_pattern_fuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    std::string dir = pattern;
    // RemoveTree reads this global, so it is set before the handler is registered.
    treeRoot = dir;
    atexit(RemoveTree);
    for (const char* name : kEntries) {
      FILE* f = fopen((dir + "/" + name).c_str(), "w");
      if (f != nullptr) fclose(f);
    }
    mkdir((dir + "/sub").c_str(), 0755);
    return dir;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));

  std::string pattern = Tree() + "/" + input;
  OSFindRecord record;
  intptr_t handle = OSFindFirstFile(pattern.c_str(), &record);
  if (handle != -1) {
    int entries = 0;
    do {
      if (strnlen(record.name, sizeof record.name) >= sizeof record.name) abort();
      // A search that never reports its end aborts here instead of hanging.
      if (++entries > 10000) abort();
    } while (OSFindNextFile(handle, &record) == 0);
    OSFindClose(handle);
  }

  // Inputs reach 1024 bytes, so a long one cannot fit whole in either buffer.
  char directory[260], name[260];
  GetDirFile(input.c_str(), directory, name);
  if (strnlen(directory, sizeof directory) >= sizeof directory || strnlen(name, sizeof name) >= sizeof name) abort();

  std::string other = input;
  strlwr(other.data());
  if (stricmp(input.c_str(), other.c_str()) != 0) abort();
  if (strnicmp(input.c_str(), other.c_str(), input.size() / 2) != 0) abort();
  return 0;
}
