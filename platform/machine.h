// Machine access layer: the only way the collector reaches hardware.
// A Machine is the real one or a machine image, a directory in which every
// hardware path P lives at <image>/P; main picks it once (from
// SURVEY_MACHINE) and makes it current. The free functions below are the
// thin entry points the data sources call; they act on the current machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "platform/physical_memory.h"

namespace platform {

struct SimulatorEntry;
class MachineRecorder;

// Register image of a 32-bit BIOS call: EAX@0 EBX@4 ECX@8 EDX@12 EDI@16
// ESI@20 ES@24 (2 bytes), little-endian.
constexpr std::size_t kBiosRegisterImageSize = 26;

class Machine {
 public:
  static std::unique_ptr<Machine> Real();
  // Trailing slashes of root are dropped; an empty root is the real machine.
  static std::unique_ptr<Machine> Image(const std::string& root);
  // The image SURVEY_MACHINE names, else the real machine.
  static std::unique_ptr<Machine> FromEnvironment();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool IsImage() const { return !root_.empty(); }
  const std::string& ImageRoot() const { return root_; }
  // "/dev/mem" itself on the real machine, <image>/dev/mem in an image.
  std::string HardwarePath(const char* path) const;

  // 0, or the system error number. An image grants it unless its file
  // "iopl-refuse" holds the errno to answer.
  int RequestIoPrivilege(int level);
  // An image answers from its file "ports" ("PORT VALUE" lines in hex),
  // 0xFFFFFFFF for a port it does not list.
  uint32_t PortIn32(uint16_t port);
  // ioctl(2); on a regular file inside an image the simulator registered
  // for the request code answers from the file's contents. 0, else -1 with
  // errno set.
  int DeviceControl(int fd, unsigned long request, void* arg);
  // Answers a BIOS32 directory query (EAX = "$PCI") or a PCI BIOS function
  // (AH = 0xB1) from the configuration space under
  // /sys/bus/pci/devices and the "$PIR" table in physical memory. Output
  // registers are stored back; returns AH.
  int PciBiosEmulate(uint8_t regs[kBiosRegisterImageSize]);

  // Physical memory read on a descriptor of the machine's memory device;
  // the one place every memory reader's bytes pass through.
  ssize_t ReadMemory(int fd, uint64_t address, void* buffer, std::size_t count);
  // The machine's own reader of "/dev/mem" (opened for each read).
  PhysicalMemory& Memory() { return *memory_; }

  // Replaces the simulator table (tests; null restores the built-in one).
  void SetSimulatorTable(const SimulatorEntry* table);
  // Everything read is also handed to recorder (null: nobody). Not owned.
  void SetRecorder(MachineRecorder* recorder) { recorder_ = recorder; }
  MachineRecorder* recorder() const { return recorder_; }

  struct NodeState;
  struct PciState;
  struct NodeStateDeleter {
    void operator()(NodeState* s) const;
  };
  struct PciStateDeleter {
    void operator()(PciState* s) const;
  };

 private:
  explicit Machine(std::string root);
  std::string root_;
  std::string resolvedRoot_;  // root_ with its links resolved
  const SimulatorEntry* simulators_;
  MachineRecorder* recorder_ = nullptr;
  std::unique_ptr<PhysicalMemory> memory_;
  std::unique_ptr<NodeState, NodeStateDeleter> nodes_;
  std::unique_ptr<PciState, PciStateDeleter> pci_;
};

// The machine the entry points act on: the one a scope made current, else
// the real machine. The collector is single-threaded.
Machine& CurrentMachine();

// Makes a machine current for the scope's life, then restores the last.
class CurrentMachineScope {
 public:
  explicit CurrentMachineScope(Machine& machine);
  ~CurrentMachineScope();
  CurrentMachineScope(const CurrentMachineScope&) = delete;
  CurrentMachineScope& operator=(const CurrentMachineScope&) = delete;

 private:
  Machine* previous_;
};

// Entry points over CurrentMachine().
inline const std::string& ImageRoot() { return CurrentMachine().ImageRoot(); }
inline bool UsingImage() { return CurrentMachine().IsImage(); }
inline std::string HardwarePath(const char* path) { return CurrentMachine().HardwarePath(path); }
inline int RequestIoPrivilege(int level) { return CurrentMachine().RequestIoPrivilege(level); }
inline uint32_t PortIn32(uint16_t port) { return CurrentMachine().PortIn32(port); }
inline int DeviceControl(int fd, unsigned long request, void* arg) {
  return CurrentMachine().DeviceControl(fd, request, arg);
}
inline int PciBiosEmulate(uint8_t regs[kBiosRegisterImageSize]) { return CurrentMachine().PciBiosEmulate(regs); }
inline void SetSimulatorTableForTesting(const SimulatorEntry* table) { CurrentMachine().SetSimulatorTable(table); }

}  // namespace platform
