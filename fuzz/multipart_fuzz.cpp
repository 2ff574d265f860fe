// Fuzz target: multipart upload bodies through the receiver, at a read size
// and flags taken from the input, into a private directory; and, for
// inputs whose first byte is odd, the same bytes as another instance's saved
// extensions file walked by the detailed status report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_directory.h"
#include "server/base/config_file.h"
#include "server/base/os_layer.h"
#include "server/pages/status_reports.h"
#include "server/pages/uploads.h"

namespace {

using fuzzing::Directory;

int AlwaysActive(RUVOWorkingSet*, unsigned) { return 1; }

void WalkSavedFile(const uint8_t* data, size_t size) {
  static RUVOWorkingSet* ws = [] {
    auto* made = new RUVOWorkingSet();
    snprintf(made->dataDirectory, sizeof made->dataDirectory, "%s", Directory().c_str());
    made->hooks.checkActive = AlwaysActive;
    // A root of its own, as every started server has: the file reader
    // takes its scratch memory there.
    made->poolGroup = kPoolNewGroup;
    VxlRuvoCallocMemory(&made->poolRoot, &made->poolGroup, 1, 1, VXL_HERE);
    return made;
  }();
  static VxlConfigRecord instance = [] {
    VxlConfigRecord r{};
    snprintf(r.name, sizeof r.name, "%s", "fuzz");
    r.configurationId = 1;
    r.port = 49400;
    return r;
  }();
  static VxlConfigurationCopy copy = [] {
    VxlConfigurationCopy c{};
    c.records = &instance;
    return c;
  }();
  ws->configuration = &copy;
  char id[8];
  VxlRuvoBase32Value(1, id, 6);
  std::string path = Directory() + "/EX" + id + ".CFG";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(data, 1, size, f);
  fclose(f);
  RUVOIsapiReference reference{};
  snprintf(reference.Name, sizeof reference.Name, "%s", "/Fuzz");
  snprintf(reference.HostInetPort, sizeof reference.HostInetPort, "%s", "49400");
  char out[512];
  VxlRuvoFindDetails(ws, &reference, out, sizeof out);
  if (strncmp(out, "State=", 6) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if ((data[0] & 1) != 0) {
    WalkSavedFile(data + 1, size - 1);
    return 0;
  }
  int readSize = 1 + data[1] % 97;
  uint32_t flags = (data[0] >> 1) & 3;
  VxlUploadSource source{-1, data + 2, size - 2, size - 2, readSize};
  char path[kUploadPathSize];
  std::string target = Directory() + "/up";
  int32_t status = VxlRuvoReceiveMultiForm(source, "b", flags, "f", target.c_str(), path, 0);
  if (status != 0 && path[0] != '\0') abort();
  if (status == 0 && (strncmp(path, (target + "/").c_str(), target.size() + 1) != 0 ||
                      strchr(path + target.size() + 1, '/') != nullptr))
    abort();
  // Files made read-only by the flags would stop the next inputs.
  if (status == 0) chmod(path, 0644);
  return 0;
}
