// Fuzzes the names file lookups: the input is the names file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "survey/pci_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/pci_names_fuzz." + std::to_string(getpid()) + ".ids";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  configFileName = path.c_str();
  char name[100];
  char tiny[3];
  getPciBoardname("80863406", name, sizeof name);
  getPciBoardname("1af41045", tiny, sizeof tiny);
  getPciClassname(name, sizeof name, "01", "06", "01");
  getPciClassname(tiny, sizeof tiny, "FF", "00", "00");
  // An identifier taken from the input, so matches happen too.
  if (size >= 8) {
    std::string id(reinterpret_cast<const char*>(data), 8);
    if (id.find('\0') == std::string::npos) getPciBoardname(id.c_str(), name, sizeof name);
  }
  return 0;
}
