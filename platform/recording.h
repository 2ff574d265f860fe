// A recording of what one capture read from a machine, written as a machine
// source directory in the image formats (docs/machine-images.md): memory
// source lines, the port table, configuration spaces as lspci -xxx text,
// the health driver's ROM services, memory protection reply and management
// log, the array controllers' replies as controller scripts, and the
// /proc/scsi entries. tools/build_machine.sh builds it into an image.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/sim_storage.h"
#include "platform/recorder.h"

namespace platform {

class Machine;

class Recording : public MachineRecorder {
 public:
  // Records from machine (which keeps a pointer to this until Finish).
  Recording(Machine& machine, std::string directory);
  ~Recording() override;

  // Writes the directory (mode 0700, files 0600). 0, or the system error
  // number with *error saying what could not be written.
  int Finish(std::string* error);

  void Memory(uint64_t address, const void* bytes, std::size_t count) override;
  void Port(uint16_t port, uint32_t value) override;
  void PciFunction(uint8_t bus, uint8_t devfn, const std::string& configPath) override;
  void BeforeControl(int fd, unsigned long request, const void* arg) override;
  void Control(int fd, unsigned long request, const void* arg, int result) override;

 private:
  struct Variable {
    std::string name;
    std::vector<uint8_t> value;
    bool read = false;
  };
  Machine& machine_;
  std::string directory_;
  std::map<uint64_t, uint8_t> memory_;
  std::map<uint16_t, uint32_t> ports_;
  std::map<uint16_t, std::vector<uint8_t>> functions_;  // bus << 8 | devfn
  // Health driver ROM services.
  uint16_t pendingService_ = 0;
  bool serialKnown = false, serialAbsent = false;
  std::string serial_;
  std::map<uint16_t, Variable> variables_;         // by index
  std::map<std::string, std::vector<uint8_t>> values_;  // by name, as read
  std::vector<uint16_t> refusedServices_;
  std::map<uint16_t, uint8_t> failedServices_;
  // Memory protection reply: the nine values, or refused.
  bool protectionSeen_ = false, protectionRefused_ = false;
  uint32_t protection_[9] = {};
  // Management log: the source line of each entry number read.
  uint32_t pendingEntry_ = 0;
  std::map<uint32_t, std::string> logLines_;
  // Array controllers, by node path: what each command answered.
  struct Answer {
    ScriptAddress address;
    int error = 0;  // errno of a failed command, else 0
    std::vector<uint8_t> reply;
  };
  struct Controller {
    std::vector<Answer> answers;  // the first answer of an address stands
    bool hasIdentifier = false;
    uint8_t identifier[12] = {};
  };
  ScriptAddress pendingAddress_;
  std::map<std::string, Controller> controllers_;
  std::string resolvedRoot_;  // the image root with its links resolved
  bool finished_ = false;

  std::string NodePath(int fd) const;
  void ControllerAnswer(int fd, const ScriptAddress& address, int result, const uint8_t* reply,
                        std::size_t length);
};

}  // namespace platform
