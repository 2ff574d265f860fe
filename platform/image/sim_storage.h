// Array controller simulation for machine images: the text script of a
// simulated controller node (see docs/image-storage.md) and the answer it
// gives to one controller command.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr std::size_t kScriptReplyMax = 1024;  // the largest reply a command has

struct ScriptAddress {
  int opcode = 0;
  int unit = 0;   // logical drive number
  int drive = 0;  // physical drive index
  int bus = 0;
  bool operator==(const ScriptAddress&) const = default;
};

struct ScriptReply {
  ScriptAddress address;
  bool fails = false;
  int error = 0;              // errno of a failing command
  std::vector<uint8_t> data;  // the reply's bytes (zero beyond)
};

struct ControllerScript {
  std::vector<ScriptReply> replies;
  bool refuseAll = false;      // the node opens but refuses every request
  int refuseError = 0;
  bool blank[256] = {};        // unlisted addresses of the opcode answer all zeros
  bool hasIdentifier = false;  // the SCSI identifier request's answer
  uint8_t identifier[12] = {};
};

// The script address and reply length of one command, read from the records
// the collector builds: the 1296-byte IDA request, the CISS record (84 bytes,
// or its 88-byte widened form: the fields used lie before the pointer) and
// the Fibre Channel command record (76 or 88 bytes, likewise). An IDA block
// that is neither a drive index nor a bus number gives bus 256, which no
// script lists.
ScriptAddress IdaCommandAddress(const uint8_t* request);
ScriptAddress CissCommandAddress(const uint8_t* record);
std::size_t CissReplyLength(const uint8_t* record);
ScriptAddress FcCommandAddress(const uint8_t* command);
std::size_t FcReplyLength(const uint8_t* command);

// Parses a script. 0, or -1 with *error naming the line and the fault.
int ParseControllerScript(const std::string& text, ControllerScript* script, std::string* error);

// The answer to one command: 0 with the reply (zero-filled to length), or -1
// with errno set.
int AnswerControllerCommand(const ControllerScript& script, const ScriptAddress& address,
                            uint8_t* reply, std::size_t length);

}  // namespace platform
