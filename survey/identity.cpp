// Machine identity from physical memory and the EISA identification port.
#include "survey/identity.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "survey/physmem.h"
#include "survey/status.h"

namespace {

constexpr char kMemoryPath[] = "/dev/mem";
constexpr uint64_t kMachineInfoAddress = 0xFFFE4;
constexpr char kMakerSignature[] = "VEXLAN";
constexpr int kSignatureOffset = 6;
constexpr int kSignatureLength = 6;
constexpr uint16_t kEisaIdPort = 0xC80;
constexpr uint64_t kPortTableBase = 0x3FE;  // port number 1 is at 0x400

// Reads count bytes at a physical address: 0, the open error, or the
// system error number or 34004.
int ReadPhysical(uint64_t address, uint8_t* buffer, std::size_t count) {
  int fd = -1;
  int status = OpenMemoryToRead(kMemoryPath, &fd);
  if (status != kStatusOk) return status;
  errno = 0;
  if (MemorySeek(fd, static_cast<off_t>(address), SEEK_SET) != static_cast<off_t>(address)) {
    status = errno ? errno : kStatusSourceFailed;
  } else if (MemoryRead(fd, buffer, count) != static_cast<ssize_t>(count)) {
    status = errno ? errno : kStatusSourceFailed;
  }
  close(fd);
  return status;
}

}  // namespace

int GetMachineInfo(uint8_t* info12) {
  if (!info12) return kStatusBadArgument;
  return ReadPhysical(kMachineInfoAddress, info12, kMachineInfoSize);
}

int IsMachineVexlan() {
  uint8_t info[kMachineInfoSize] = {};
  if (GetMachineInfo(info) != kStatusOk) return 0;
  return std::memcmp(info + kSignatureOffset, kMakerSignature, kSignatureLength) == 0 ? 1 : 0;
}

uint32_t GetSIDNumber() { return platform::PortIn32(kEisaIdPort); }

int GetComPortInfo(int port, uint16_t* address) {
  if (port < 1 || !address) return kStatusBadArgument;
  // Worked out in 64 bits: a large port number names an address past 4 GiB,
  // which the read then answers, rather than one wrapped into low memory.
  uint8_t word[2] = {};
  int status = ReadPhysical(kPortTableBase + 2 * static_cast<uint64_t>(port), word, sizeof word);
  if (status != kStatusOk) return status;
  *address = le::Load16(word);
  return kStatusOk;
}

long MyPower(long base, int exponent) {
  // Unsigned so that a result too large for long wraps as the machine's
  // multiplication does, instead of overflowing a signed value.
  unsigned long result = 1;
  for (int i = 0; i < exponent; ++i) result *= static_cast<unsigned long>(base);
  return static_cast<long>(result);
}
