// Fuzzes the management log simulator's reader of the cevt node text (what a
// sample or a recording holds): the input is the node's text, and the first
// entries and one past them are asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/simulators.h"
#include "survey/iml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SimulatedNode node{"/dev/vxlhealth/cevt", std::string(reinterpret_cast<const char*>(data), size)};
  uint8_t request[kLogRequestSize];
  for (uint32_t entry : {0u, 1u, 2u, 3u, 1000u}) {
    EncodeLogRequest(entry, request);
    platform::SimulateEventLog(node, 0x51, request);
  }
  return 0;
}
