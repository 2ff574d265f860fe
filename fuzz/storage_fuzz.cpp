// Fuzzes the storage survey's reply copies and writers (the input as a
// controller reply) and the controller simulator's script parser and its
// kept scripts (the input as a script).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/image/sim_storage.h"
#include "platform/image/simulators.h"
#include "platform/storage_request.h"
#include "survey/report_writer.h"
#include "survey/storage.h"

namespace {

FILE* Sink() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

void FuzzReplies(const uint8_t* data, std::size_t size) {
  uint8_t reply[kStorageStatusReplySize] = {};
  std::memcpy(reply, data, size < sizeof reply ? size : sizeof reply);
  ControllerRecord c{};
  GetControllerInfo(&c, reply);
  GetControllerParams(&c, reply);
  GetControllerSubSystem(&c, reply);
  GetRedControllerInfo(&c, reply);
  GetControllerCacheInfo(&c, reply);
  c.batteryCount &= 0xFF;  // keep each run short; the loop itself is bounded
  LogicalDriveRecord l{};
  GetLogicalDrive(&l, reply);
  GetLogicalStatus(&l, reply);
  GetLogicalConfiguration(&l, reply);
  l.bigMap = (c.controllerFlags & 0x80) ? 1 : 0;
  PhysicalDriveRecord p{};
  GetPhysicalDrive(&p, reply);
  StorageBoxRecord b{};
  GetBusParams(&b, reply);
  GetStorageBoxSubSystem(&b, reply);
  GetExternalBox(&b, reply);
  b.bigMap = l.bigMap;
  b.kind = reply[0] & 2;
  StorageRoot root{};
  root.family = reply[1] % 5;
  root.controllers = &c;
  root.logicalDrives = &l;
  root.physicalDrives = &p;
  root.storageBoxes = &b;
  CheckDriveStatus(&root);
  filterLevel = 5;
  PrintIDAStorageData(&root, Sink());
}

void FuzzScript(const uint8_t* data, std::size_t size) {
  platform::ControllerScript script;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Through a node with the access layer's slot, asked twice (the second
  // time from the kept script): both must answer as a fresh parse does.
  platform::ParsedSlot slot;
  platform::SimulatedNode node;
  node.path = "/dev/ida/c0d0";
  node.contents = text;
  node.parsed = &slot;
  const bool parsed = platform::ParseControllerScript(text, &script, nullptr) == 0;
  uint8_t fresh[kIdaRequestSize - kIdaReplyOffset] = {};
  platform::ScriptAddress at;
  at.opcode = size ? data[0] : 0;
  const int answer = parsed ? platform::AnswerControllerCommand(script, at, fresh, sizeof fresh) : -1;
  for (int ask = 0; ask < 2; ++ask) {
    uint8_t request[kIdaRequestSize] = {};
    request[0] = static_cast<uint8_t>(at.opcode);
    const int kept = platform::SimulateIdaCommand(node, platform::kIdaPassthru, request);
    if (kept != answer ||
        (kept == 0 && std::memcmp(fresh, request + kIdaReplyOffset, sizeof fresh) != 0))
      __builtin_trap();
  }
  uint8_t identifier[12];
  platform::SimulateScsiIdentifier(node, platform::kScsiIdentifier, identifier);
  if (!parsed) return;
  uint8_t reply[platform::kScriptReplyMax];
  for (const auto& r : script.replies)
    platform::AnswerControllerCommand(script, r.address, reply, sizeof reply);
  platform::ScriptAddress a;
  a.opcode = 0x65;
  platform::AnswerControllerCommand(script, a, reply, 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzReplies(data, size);
  FuzzScript(data, size);
  return 0;
}
