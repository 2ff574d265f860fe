// Reader of PCI configuration space dumps in the text format of
// `lspci -xxx` (and -x, -xxxx, with or without -v decoding and domains).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PciDumpFunction {
  uint16_t domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  std::vector<uint8_t> config;  // from offset 0, 64 to 4096 bytes
  int line = 0;                 // the function's header line
};

// Parses a whole dump. On error false, with "line N: ..." in *error.
bool ParsePciDump(const std::string& text, std::vector<PciDumpFunction>* functions,
                  std::string* error);

// "DDDD:BB:DD.F", the kernel's name of the function's sysfs directory.
std::string PciSysfsName(uint16_t domain, uint8_t bus, uint8_t device, uint8_t function);

}  // namespace platform
