// Fuzz target of the cross-site rule: arbitrary Origin and Referer values
// (one a line, the first byte of each line choosing the header) against a
// server listening on 2301. A request the rule lets through names this
// server's port in every such value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/pages/csrf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  std::vector<const char*> names;
  size_t start = 0;
  while (start <= input.size() && values.size() < 16) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!line.empty()) {
      names.push_back((line[0] & 1) ? "Origin" : "referer");
      values.push_back(line.substr(1));
    }
    start = end + 1;
  }
  auto ws = std::make_unique<RUVOWorkingSet>();
  ws->portWord = 2301;
  snprintf(ws->hostName, sizeof ws->hostName, "survey-host");
  HTTPRequestPacket request{};
  request.workingSet = ws.get();
  std::vector<VxlHeaderEntry> entries(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    entries[i].name = const_cast<char*>(names[i]);
    entries[i].value = values[i].data();
    entries[i].next = i + 1 < values.size() ? &entries[i + 1] : nullptr;
  }
  request.headers = entries.empty() ? nullptr : entries.data();
  if (VxlRuvoIsSameSiteRequest(&request) == 1)
    for (const std::string& v : values)
      if (v.find("2301") == std::string::npos) abort();  // leading zeros name the same port
  return 0;
}
