// Simulated devices of a machine image: a regular file where a device node
// would be. Each simulator answers the control requests of one request code
// from the file's contents (readable text records, see the image notes).
#pragma once
#include <string>

namespace platform {

struct SimulatedNode {
  std::string path;      // the file's path inside the image
  std::string contents;  // the whole file
};

// 0 on success, else -1 with errno set, as ioctl would.
using SimulatorFn = int (*)(const SimulatedNode& node, unsigned long request, void* arg);

struct SimulatorEntry {
  unsigned long request;
  SimulatorFn answer;
};

// Ended by an entry whose answer is null.
extern const SimulatorEntry kSimulators[];

// Health driver: ROM services on crom, commands on cdt.
int SimulateRomService(const SimulatedNode& node, unsigned long request, void* arg);
int SimulateHealthCommand(const SimulatedNode& node, unsigned long request, void* arg);
// Health driver: management log on cevt.
int SimulateEventLog(const SimulatedNode& node, unsigned long request, void* arg);
// Array controllers: IDA requests, CISS pass-through, Fibre Channel commands
// and the SCSI identifier request.
int SimulateIdaCommand(const SimulatedNode& node, unsigned long request, void* arg);
int SimulateCissPassthru(const SimulatedNode& node, unsigned long request, void* arg);
int SimulateFcCommand(const SimulatedNode& node, unsigned long request, void* arg);
int SimulateScsiIdentifier(const SimulatedNode& node, unsigned long request, void* arg);

}  // namespace platform
