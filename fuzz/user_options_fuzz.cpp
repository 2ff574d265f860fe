// Random bytes as a start-up record and as lines of name=value user
// options: the decoder terminates every text, and the option text that goes
// into the INI file never carries a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/pool.h"
#include "server/http/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RUVOStartupRecord record{};
  if (size >= kStartupRecordSize) {
    if (RUVODecodeStartupRecord(data, kStartupRecordSize, &record) == 0 &&
        (strnlen(record.name, sizeof record.name) == sizeof record.name ||
         strnlen(record.address, sizeof record.address) == sizeof record.address))
      abort();
  }

  RUVOWorkingSet ws{};
  ws.poolGroup = kPoolNewGroup;
  int intervals[2] = {}, groups[2] = {};
  ws.addressCount = 2;
  ws.discoveryIntervals = intervals;
  ws.discoveryGroups = groups;
  SetOptionDefaults(&ws);
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t equals = line.find('=');
    std::string name = line.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    VxlRuvoConfigureUserOptions(&ws, name.c_str(), value.c_str());
    if (ws.optionText != nullptr && strpbrk(ws.optionText, "\r\n") != nullptr) abort();
    start = end + 1;
  }
  if (ws.poolRoot != 0) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  return 0;
}
