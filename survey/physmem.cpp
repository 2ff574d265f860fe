// Physical memory, device nodes and the 32-bit BIOS services. Every path is
// resolved by the machine access layer, so the same primitives read the real
// "/dev/mem" or a machine image's copy of it.
#include "survey/physmem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "survey/status.h"

namespace {

// The BIOS32 Service Directory lies on a 16-byte boundary between 0xE0000
// and the end of the first megabyte.
constexpr off_t kBios32SearchStart = 0xE0000;
constexpr int kBios32SearchSteps = 8192;
constexpr std::size_t kBios32HeaderSize = 16;
constexpr char kBios32Signature[] = "_32_";
constexpr std::size_t kBios32SearchBlock = 4096;

// Fallback results when a seek or read fails without a system error number.
constexpr int kCopySeekFailed = -2;
constexpr int kCopyReadFailed = -3;
constexpr int kReadBiosSeekFailed = -3;
constexpr int kReadBiosReadFailed = -1;

// Register image offsets.
constexpr std::size_t kEax = 0, kEbx = 4, kEcx = 8, kEdx = 12;

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

int OpenMemoryToRead(const char* path, int* fd) {
  if (!path || !fd) return kStatusBadArgument;
  errno = 0;
  int d = open(platform::HardwarePath(path).c_str(), O_RDONLY);
  if (d < 0) return ErrnoOr(kStatusOpenFailed);
  *fd = d;
  return kStatusOk;
}

int OpenDevice(int* fd, const char* path) {
  if (!fd || !path) return -1;
  errno = 0;
  int d = open(platform::HardwarePath(path).c_str(), O_RDWR);
  if (d < 0) return ErrnoOr(-1);
  *fd = d;
  return kStatusOk;
}

off_t MemorySeek(int fd, off_t offset, int origin) { return lseek(fd, offset, origin); }

ssize_t MemoryRead(int fd, void* buffer, std::size_t count) {
  // From the descriptor's position, through the machine's one memory
  // reader (which a recording watches), leaving the position past the bytes.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  const ssize_t got = platform::CurrentMachine().ReadMemory(fd, static_cast<uint64_t>(at), buffer, count);
  if (got > 0) lseek(fd, at + got, SEEK_SET);
  return got;
}

int SeekAndRead32BitBIOS(uint8_t* header16, int fd) {
  if (!header16 || fd < 0) return kStatusBadArgument;
  errno = 0;
  // The search looks at one 16-byte unit at a time but reads them a block at
  // a time: seven thousand reads of 16 bytes cost more than the rest of the
  // hardware survey. A short read still ends the search after its last
  // whole unit.
  uint8_t block[kBios32SearchBlock];
  bool found = false;
  off_t at = kBios32SearchStart;
  if (MemorySeek(fd, kBios32SearchStart, SEEK_SET) == kBios32SearchStart) {
    int steps = 0;
    while (!found && steps < kBios32SearchSteps) {
      std::size_t want = std::min(sizeof block, (kBios32SearchSteps - steps) * kBios32HeaderSize);
      ssize_t got = MemoryRead(fd, block, want);
      if (got <= 0) break;
      std::size_t units = static_cast<std::size_t>(got) / kBios32HeaderSize;
      for (std::size_t u = 0; u < units; ++u, ++steps, at += kBios32HeaderSize) {
        if (std::memcmp(block + u * kBios32HeaderSize, kBios32Signature, 4) == 0) {
          std::memcpy(header16, block + u * kBios32HeaderSize, kBios32HeaderSize);
          found = true;
          break;
        }
      }
      if (static_cast<std::size_t>(got) < want) break;
    }
  }
  if (!found) return ErrnoOr(-1);
  MemorySeek(fd, at + static_cast<off_t>(kBios32HeaderSize), SEEK_SET);  // just past the header
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBios32HeaderSize; ++i) sum += header16[i];
  return (sum & 0xFF) == 0 ? kStatusOk : kStatusChecksum;
}

int CopyBIOSAreaToMem(int fd, uint32_t physicalAddress, uint8_t* buffer8192) {
  if (fd == -1 || physicalAddress == 0 || !buffer8192) return kStatusBadArgument;
  errno = 0;
  if (MemorySeek(fd, physicalAddress, SEEK_SET) != static_cast<off_t>(physicalAddress)) return ErrnoOr(kCopySeekFailed);
  if (MemoryRead(fd, buffer8192, kBiosAreaSize) != static_cast<ssize_t>(kBiosAreaSize)) return ErrnoOr(kCopyReadFailed);
  return kStatusOk;
}

int PCIBiosServiceMap(const uint8_t* entry, BiosServiceDescription* service, uint32_t serviceId) {
  if (!entry || !service) return kStatusBadArgument;
  uint8_t regs[platform::kBiosRegisterImageSize] = {};
  le::Store32(regs + kEax, serviceId);
  le::Store32(regs + kEbx, 0);
  pci_bios_call(regs, entry);
  uint8_t al = regs[kEax];
  if (al != 0) return al;
  service->base = le::Load32(regs + kEbx);
  service->length = le::Load32(regs + kEcx);
  service->entryOffset = le::Load32(regs + kEdx);
  return kStatusOk;
}

int SeekAndReadBIOS(uint8_t* buffer, int fd, std::size_t count, uint32_t physicalAddress) {
  // Descriptor 0 is a valid descriptor (stdin may be closed when we run), so
  // only a negative one counts as missing.
  if (!buffer || fd < 0 || count == 0 || physicalAddress == 0) return kStatusBadArgument;
  errno = 0;
  if (MemorySeek(fd, physicalAddress, SEEK_SET) != static_cast<off_t>(physicalAddress))
    return ErrnoOr(kReadBiosSeekFailed);
  if (MemoryRead(fd, buffer, count) != static_cast<ssize_t>(count)) return ErrnoOr(kReadBiosReadFailed);
  return kStatusOk;
}

int pci_bios_call(uint8_t* regs, const uint8_t* entry) {
  // A 64-bit process cannot far-call the 32-bit firmware code at entry, so
  // the access layer's emulator answers every BIOS32 directory query and PCI
  // BIOS function with the registers the firmware would return.
  (void)entry;
  if (!regs) return kStatusBadArgument;
  return platform::PciBiosEmulate(regs);
}
