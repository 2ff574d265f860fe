// Physical memory, device nodes and the 32-bit BIOS services, over the
// machine access layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr std::size_t kBiosAreaSize = 8192;

// Result of a BIOS32 directory query.
struct BiosServiceDescription {
  uint32_t base;         // physical base of the service (EBX)
  uint32_t length;       // length in bytes (ECX)
  uint32_t entryOffset;  // entry point offset from the base (EDX)
};

int OpenMemoryToRead(const char* path, int* fd);
int OpenDevice(int* fd, const char* path);
off_t MemorySeek(int fd, off_t offset, int origin);
ssize_t MemoryRead(int fd, void* buffer, std::size_t count);
int SeekAndRead32BitBIOS(uint8_t* header16, int fd);
int CopyBIOSAreaToMem(int fd, uint32_t physicalAddress, uint8_t* buffer8192);
int PCIBiosServiceMap(const uint8_t* entry, BiosServiceDescription* service, uint32_t serviceId);
int SeekAndReadBIOS(uint8_t* buffer, int fd, std::size_t count, uint32_t physicalAddress);
// regs: the 26-byte register image; returns AH.
int pci_bios_call(uint8_t* regs, const uint8_t* entry);
