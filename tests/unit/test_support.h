// Test helpers: what a FILE* writer printed, and what a command printed.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace testimage {

// Every byte WRITE wrote to the stream it was given (a memory stream).
template <typename Writer>
std::string Capture(Writer write) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  write(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// The same through an unnamed temporary file, for writers that need a real
// descriptor (a redirected standard output, say).
template <typename Writer>
std::string CaptureFile(Writer write) {
  FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  write(out);
  std::fflush(out);
  std::rewind(out);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);
  return text;
}

// Runs a shell command and returns its standard output (empty when it could
// not be started); STATUS, when given, gets pclose's result.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// A whole file's bytes (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testimage
