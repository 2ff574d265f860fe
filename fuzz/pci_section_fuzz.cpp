// Fuzzes the PCI section over arbitrary configuration bytes: every 68 input
// bytes are one function (bus, device, function, slot, then 64 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "survey/pci.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"

// Turns the input into at most 512 function records, links them into a list and prints that list
// to /dev/null at filter levels 1, 3 and 5. The names file path is meant not to exist, so the
// section is printed without names from it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static FILE* out = std::fopen("/dev/null", "w");
  configFileName = "/nonexistent/survey.ids";
  std::vector<PCIFunctionRecord> records;
  for (std::size_t at = 0; at + 68 <= size && records.size() < 512; at += 68) {
    PCIFunctionRecord r{};
    r.bus = data[at];
    r.device = data[at + 1] & 31;
    r.function = data[at + 2] & 7;
    r.slot = data[at + 3];
    std::memcpy(r.config, data + at + 4, 64);
    // The header type is byte 14, the third byte of the fourth word; its top bit marks a
    // multi-function device.
    uint8_t header = static_cast<uint8_t>(r.config[3] >> 16);
    r.headerType = header & 0x7F;
    r.multiFunction = header & 0x80;
    records.push_back(r);
  }
  // Linked only once the vector is complete, since push_back may move the records and leave
  // earlier pointers dangling.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
  for (int level = 1; level <= 5; level += 2) {
    filterLevel = level;
    PrintPCIInfo(records.empty() ? nullptr : &records[0], 0, out);
  }
  return 0;
}
