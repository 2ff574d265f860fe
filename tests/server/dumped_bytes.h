// Test helper: the bytes that the hex dumps of a debug trace show, so a
// test can look for a value even when it is split over dump rows.
#pragma once
#include <cctype>
#include <string>

namespace tracetest {

// The bytes of every hex dump row ("OFFSET:  HH HH ... - text") of TRACE,
// in order.
inline std::string DumpedBytes(const std::string& trace) {
  std::string bytes;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (line.size() < 10 || line[8] != ':') continue;
    size_t dash = line.find(" - ", 9);
    if (dash == std::string::npos) continue;
    for (size_t i = 9; i + 2 <= dash; ++i)
      if (isxdigit(static_cast<unsigned char>(line[i])) && isxdigit(static_cast<unsigned char>(line[i + 1]))) {
        bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        ++i;
      }
  }
  return bytes;
}

}  // namespace tracetest
