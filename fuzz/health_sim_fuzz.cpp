// Fuzzes the health driver simulator's readers of the crom and cdt node
// texts: the input is the node's text, answered for each service.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/simulators.h"
#include "survey/health.h"

// Answers nine ROM requests, three services by three indexes, from the input as node text, then
// one memory protection command from the same text under another path. No answer is checked, so a
// finding is a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SimulatedNode node{"/dev/vxlhealth/crom", std::string(reinterpret_cast<const char*>(data), size)};
  // Both buffers outlive the call and serve every request, as the records carry their addresses.
  static HealthBuffer name(kRomSerialLength);
  static HealthBuffer value(600);
  for (uint16_t service : {kRomServiceVariableName, kRomServiceReadVariable, kRomServiceSerialNumber}) {
    for (uint16_t index : {0, 1, 7}) {
      RomServiceRecord r;
      r.service = service;
      r.index = index;
      r.size = static_cast<uint32_t>(value.size());
      r.dataAddress = value.address();
      r.dataGiven = 1;
      r.dataLength = static_cast<uint32_t>(value.size());
      r.nameAddress = name.address();
      r.nameGiven = 1;
      // The stated length must stay within the name buffer, which is sized for the serial number.
      r.nameLength = service == kRomServiceSerialNumber ? kRomSerialLength : kRomNameLength;
      uint8_t record[kRomServiceRecordSize];
      EncodeRomServiceRecord(r, record);
      platform::SimulateRomService(node, kHealthRomRequest, record);
    }
  }
  uint8_t command[kHealthCommandRecordSize];
  // The reply address is the 600-byte value buffer, so the reply size given here must fit it.
  EncodeHealthCommand(kMemoryProtectionReplySize, kHealthCommandMemoryProtection, value.address(), command);
  node.path = "/dev/vxlhealth/cdt";
  platform::SimulateHealthCommand(node, kHealthCommandRequest, command);
  return 0;
}
