// Random text through the INI reader: the section table with its loaders,
// section records of every kind and the home page file records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/base/ini_files.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first NUL, as a file would
  static RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  ws.startup = &startup;
  ws.poolGroup = kPoolNewGroup;
  ws.configurationFd = -1;
  ParseIniBuffer(&ws, text.c_str(), DefaultIniSectionFunctions);
  std::string generated = VxlRuvoGeneratedIniText(&ws, DefaultIniSectionFunctions);
  (void)generated;
  for (const char* section : {"LoginUrls", "AgentConfiguration", "", "RUVDConfiguration"}) {
    const char* cursor = nullptr;
    int length = 0;
    char name[kIniNameSize], value[kIniAgentKeySize];
    int guard = 0;
    while (VxlRuvoGetSectionRecord(text.c_str(), section, &cursor, &length, name, sizeof name, value,
                                   sizeof value) &&
           length > 0 && ++guard < 1000000) {
    }
  }
  const char* cursor = nullptr;
  int length = 0, options = 0;
  char file[260];
  while (VxlRuvoGetHomePageFileFromText(text.c_str(), &cursor, &length, file, sizeof file, &options)) {
  }
  if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  return 0;
}
