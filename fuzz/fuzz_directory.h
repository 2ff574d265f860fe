// A private directory for a fuzz target's files, made on first use and
// removed when the fuzzer exits.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace fuzzing {

struct TemporaryDirectory {
  TemporaryDirectory() {
    char pattern[] = "/tmp/vxlfuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    path = made;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

inline const std::string& Directory() {
  static const TemporaryDirectory made;
  return made.path;
}

}  // namespace fuzzing
