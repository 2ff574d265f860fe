// Fuzzes the readers of the PCI image compiler (lspci dumps, the routing
// source) and the "$PIR" table search of the PCI BIOS emulator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/imagetext/pci_dump.h"
#include "tools/imagetext/pir_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<platform::PciDumpFunction> functions;
  std::string error;
  if (platform::ParsePciDump(text, &functions, &error)) {
    for (const auto& f : functions)
      if (f.config.size() < 64 || f.config.size() > 4096 || f.device > 31 || f.function > 7) __builtin_trap();
  }
  platform::PirTable table;
  uint32_t address = 0;
  if (platform::ParseRoutingSource(text, &table, &address, &error)) {
    std::vector<uint8_t> bytes = platform::EncodePirTable(table);
    std::vector<uint8_t> entries;
    uint16_t exclusive;
    if (!platform::FindPirTable(bytes.data(), bytes.size(), &entries, &exclusive)) __builtin_trap();
  }
  std::vector<uint8_t> entries;
  uint16_t exclusive;
  platform::FindPirTable(data, size, &entries, &exclusive);
  return 0;
}
