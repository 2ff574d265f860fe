// Simulated devices of a machine image: a regular file where a device node
// would be. Each simulator answers the control requests of one request code
// from the file's contents (readable text records, see the image notes).
#pragma once
#include <memory>
#include <string>

namespace platform {

// A simulator's parsed form of a node's file, of whatever type it chooses.
struct ParsedSlot {
  const void* type = nullptr;  // tag of the stored model's type
  std::shared_ptr<const void> model;
};

struct SimulatedNode {
  std::string path;      // the file's path inside the image
  std::string contents;  // the whole file
  // Kept by the access layer for the answering simulator while the file
  // stays unchanged, and emptied when it changes: a capture sends hundreds
  // of requests to one file. Null for a node built by hand.
  ParsedSlot* parsed = nullptr;
};

namespace detail {
template <class Model>
const void* ModelTag() {
  static const char tag = 0;
  return &tag;
}
}  // namespace detail

// The simulator's model of node.contents: the one kept in the node's slot,
// or one that parse makes now (and leaves in the slot). Null when parse
// fails; a failure is not kept, so a bad file is reported on every request.
template <class Model>
std::shared_ptr<const Model> ParsedModel(const SimulatedNode& node,
                                         bool (*parse)(const std::string& text, Model* model)) {
  const void* tag = detail::ModelTag<Model>();
  if (node.parsed && node.parsed->type == tag && node.parsed->model)
    return std::static_pointer_cast<const Model>(node.parsed->model);
  auto model = std::make_shared<Model>();
  if (!parse(node.contents, model.get())) return nullptr;
  if (node.parsed) {
    node.parsed->type = tag;
    node.parsed->model = model;
  }
  return model;
}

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
