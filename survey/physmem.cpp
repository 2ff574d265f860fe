// Placeholder until the physical memory primitives land.
#include "survey/physmem.h"
#include "survey/status.h"

int OpenMemoryToRead(const char*, int*) { return kStatusBadArgument; }
int OpenDevice(int*, const char*) { return -1; }
off_t MemorySeek(int, off_t, int) { return -1; }
ssize_t MemoryRead(int, void*, std::size_t) { return -1; }
int SeekAndRead32BitBIOS(uint8_t*, int) { return -1; }
int CopyBIOSAreaToMem(int, uint32_t, uint8_t*) { return kStatusBadArgument; }
int PCIBiosServiceMap(const uint8_t*, BiosServiceDescription*, uint32_t) { return 0x80; }
int SeekAndReadBIOS(uint8_t*, int, std::size_t, uint32_t) { return kStatusBadArgument; }
int pci_bios_call(uint8_t* regs, const uint8_t*) {
  regs[1] = 0x81;
  return 0x81;
}
