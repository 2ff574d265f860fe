// Machine access layer: the only way the collector reaches hardware.
// Two backends behind one set of calls: the real machine (default) and a
// machine image, a directory named by the environment variable SURVEY_MACHINE
// in which every hardware path P lives at <image>/P.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The image directory, or "" on the real machine: SURVEY_MACHINE as it stands
// at the call (tests switch images within one process). Not thread-safe; the
// collector is single-threaded.
const std::string& ImageRoot();
inline bool UsingImage() { return !ImageRoot().empty(); }

// Where an absolute hardware path ("/dev/mem", "/proc/scsi/", "/sys/bus/pci/devices")
// lives: the path itself on the real machine, <image> + path in an image.
std::string HardwarePath(const char* path);

// Raises the I/O privilege level. 0, or the system error number. An image
// grants it unless its file "iopl-refuse" holds the errno to answer.
int RequestIoPrivilege(int level);

// 32-bit input from an I/O port (the caller holds the privilege). An image
// answers from its file "ports" ("PORT VALUE" lines in hex), 0xFFFFFFFF for
// a port it does not list.
uint32_t PortIn32(uint16_t port);

// A control request on an open device node. On the real machine this is
// ioctl(2); when the descriptor is a regular file inside an image, the
// simulator registered for the request code answers it from the file's
// contents. 0 on success, else -1 with errno set (like ioctl).
int DeviceControl(int fd, unsigned long request, void* arg);

struct SimulatorEntry;
// Replaces the simulator table that DeviceControl dispatches through (tests
// only; null restores platform::kSimulators).
void SetSimulatorTableForTesting(const SimulatorEntry* table);

// Register image of a 32-bit BIOS call: EAX@0 EBX@4 ECX@8 EDX@12 EDI@16
// ESI@20 ES@24 (2 bytes), little-endian.
constexpr std::size_t kBiosRegisterImageSize = 26;

// Answers a BIOS32 directory query (EAX = "$PCI") or a PCI BIOS function
// (AH = 0xB1) from the configuration space under
// HardwarePath("/sys/bus/pci/devices") and the "$PIR" table in physical
// memory. Output registers are stored back; returns AH.
int PciBiosEmulate(uint8_t regs[kBiosRegisterImageSize]);

}  // namespace platform
