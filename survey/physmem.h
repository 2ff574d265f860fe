// Physical memory, device nodes and the 32-bit BIOS services, over the
// machine access layer: paths go through platform::HardwarePath, so the same
// calls read the real "/dev/mem" or a machine image's. None of them prints;
// descriptors are closed by the caller that opened them.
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

// Read-only. 0; 34000 for a missing argument; the open's error number.
int OpenMemoryToRead(const char* path, int* fd);
// Read-write. 0; the open's error number, or -1 without one.
int OpenDevice(int* fd, const char* path);
// Plain lseek and read: the new offset or bytes read, or -1.
off_t MemorySeek(int fd, off_t offset, int origin);
ssize_t MemoryRead(int fd, void* buffer, std::size_t count);
// The BIOS32 directory header ("_32_" on a 16-byte boundary from 0xE0000).
// 0; 34000; 34002 for a bad checksum; the error number or -1 when not found.
int SeekAndRead32BitBIOS(uint8_t* header16, int fd);
// 8192 bytes from a physical address. 0; 34000 (fd -1, address 0, no
// buffer); seek failure: error number or -2; short read: error number or -3.
int CopyBIOSAreaToMem(int fd, uint32_t physicalAddress, uint8_t* buffer8192);
// Asks the copied directory for a service ("$PCI" = 0x49435024). 0 with the
// description filled, or the directory's nonzero AL; 34000 for a missing
// argument.
int PCIBiosServiceMap(const uint8_t* entry, BiosServiceDescription* service, uint32_t serviceId);
// count bytes from a physical address. 0; 34000 for a missing or zero
// argument (a negative descriptor); seek failure: error number or -3; short
// read: error number or -1.
int SeekAndReadBIOS(uint8_t* buffer, int fd, std::size_t count, uint32_t physicalAddress);
// regs: the 26-byte register image, output registers stored back; returns
// AH. Answered by platform::PciBiosEmulate, never by running firmware code.
int pci_bios_call(uint8_t* regs, const uint8_t* entry);
