// PCI enumeration: makes the PCI BIOS callable through the BIOS32 directory,
// walks every bus, device and function through it, and places devices in
// slots from the BIOS's interrupt routing table.
//
// Routing buffers: the PCI BIOS takes the B10Eh descriptor and its buffer as
// flat 32-bit addresses (EDI; offset with the ES value of the installation
// check as segment), so both are taken from platform::AllocateBiosMemory,
// which keeps them below 4 GiB where such an address reaches them.
#include "survey/pci.h"

#include <cstring>
#include <new>
#include <unistd.h>

#include "platform/le_bytes.h"
#include "platform/pci_bios_memory.h"
#include "survey/physmem.h"
#include "survey/status.h"

namespace {

constexpr char kPhysicalMemory[] = "/dev/mem";
constexpr uint32_t kPciServiceId = 0x49435024;  // "$PCI"
constexpr uint32_t kPciSignature = 0x20494350;  // "PCI "
constexpr uint8_t kPciFunctionId = 0xB1;
constexpr uint8_t kInstallationCheck = 0x01, kReadByte = 0x08, kReadWord = 0x09, kReadDword = 0x0A,
                  kRoutingOptions = 0x0E;
constexpr int kBufferTooSmall = 0x89;
constexpr int kNotPresent = -1;  // the BIOS answered but is no PCI BIOS
constexpr int kLastWalkedBus = 254;
constexpr std::size_t kDescriptorSize = 8;   // u16 size, u32 offset, u16 segment
constexpr std::size_t kRoutingEntrySize = 16;

// Register image offsets.
constexpr int kEax = 0, kEbx = 4, kEcx = 8, kEdx = 12, kEdi = 16, kEs = 24;

using le::Load16;
using le::Load32;
using le::Store16;
using le::Store32;

void SetFunction(uint8_t* regs, uint8_t function) {
  std::memset(regs, 0, 26);
  regs[kEax] = function;
  regs[kEax + 1] = kPciFunctionId;
}

struct BiosBlock {
  void* p;
  explicit BiosBlock(std::size_t size) : p(platform::AllocateBiosMemory(size)) {}
  ~BiosBlock() { platform::FreeBiosMemory(p); }
  BiosBlock(const BiosBlock&) = delete;
  BiosBlock& operator=(const BiosBlock&) = delete;
  uint8_t* bytes() const { return static_cast<uint8_t*>(p); }
};

// Makes the PCI BIOS callable: finds the BIOS32 service directory, copies
// the directory area, asks it where the PCI service lives, and copies that
// service; gives the copy in *service (owned by the caller) and the entry
// point inside it.
const uint8_t* MapPciBios(uint8_t** service) {
  *service = nullptr;
  int fd = -1;
  if (OpenMemoryToRead(kPhysicalMemory, &fd) != 0) return nullptr;
  uint8_t header[16];
  const uint8_t* entry = nullptr;
  uint8_t* directory = new (std::nothrow) uint8_t[kBiosAreaSize];
  BiosServiceDescription pci{};
  if (directory && SeekAndRead32BitBIOS(header, fd) == 0 &&
      CopyBIOSAreaToMem(fd, Load32(header + 4), directory) == 0 &&
      PCIBiosServiceMap(directory, &pci, kPciServiceId) == 0) {
    delete[] directory;
    directory = nullptr;
    // An entry outside the service would point outside the copy.
    if (pci.length > 0 && pci.entryOffset < pci.length) {
      uint8_t* copy = new (std::nothrow) uint8_t[pci.length];
      if (copy && SeekAndReadBIOS(copy, fd, pci.length, pci.base) == 0) {
        *service = copy;
        entry = copy + pci.entryOffset;
      } else {
        delete[] copy;
      }
    }
  }
  delete[] directory;
  close(fd);
  return entry;
}

}  // namespace

int IsPCIBIOSPresent(const uint8_t* entry, PCIBiosInstallation* data) {
  if (!entry || !data) return kStatusBadArgument;
  uint8_t regs[26];
  SetFunction(regs, kInstallationCheck);
  int rc = pci_bios_call(regs, entry);
  if (rc != 0) return rc;
  if (Load32(regs + kEdx) != kPciSignature) return kNotPresent;
  data->mechanism = regs[kEax];
  data->major = regs[kEbx + 1];
  data->minor = regs[kEbx];
  data->lastBus = regs[kEcx];
  data->es = Load16(regs + kEs);
  return 0;
}

int ReadPCIConfig(uint32_t* value, uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                  const uint8_t* entry, int size) {
  // Device and function must fit the devfn byte (device * 8 + function).
  if (!value || !entry || device > 31 || function > 7) return kStatusBadArgument;
  uint8_t code;
  switch (size) {
    case 1: code = kReadByte; break;
    case 2: code = kReadWord; break;
    case 4: code = kReadDword; break;
    default: return kStatusBadArgument;
  }
  uint8_t regs[26];
  SetFunction(regs, code);
  regs[kEbx + 1] = bus;
  regs[kEbx] = static_cast<uint8_t>(device * 8 + function);
  Store16(regs + kEdi, offset);
  int rc = pci_bios_call(regs, entry);
  if (size == 1) *value = regs[kEcx];
  else if (size == 2) *value = Load16(regs + kEcx);
  else *value = Load32(regs + kEcx);
  return rc;
}

PCIFunctionRecord* FindAllPCIFunctions(int* status, const uint8_t* entry) {
  PCIFunctionRecord* head = nullptr;
  PCIFunctionRecord** tail = &head;
  int rc = 0;
  for (int bus = 0; bus <= kLastWalkedBus && rc == 0; ++bus) {
    for (uint8_t device = 0; device < 32 && rc == 0; ++device) {
      for (uint8_t function = 0; function < 8; ++function) {
        uint32_t vendor = 0;
        ReadPCIConfig(&vendor, static_cast<uint8_t>(bus), device, function, 0x00, entry, 2);
        if (vendor == 0xFFFF) break;
        PCIFunctionRecord* r = new (std::nothrow) PCIFunctionRecord{};
        if (!r) {
          rc = kStatusNoMemory;
          break;
        }
        r->bus = static_cast<uint8_t>(bus);
        r->device = device;
        r->function = function;
        *tail = r;
        tail = &r->next;
        uint32_t header = 0;
        rc = ReadPCIConfig(&header, r->bus, device, function, 0x0E, entry, 1);
        if (rc != 0) break;
        r->headerType = static_cast<uint8_t>(header & 0x7F);
        r->multiFunction = header & 0x80;
        for (int i = 0; i < 16 && rc == 0; ++i)
          rc = ReadPCIConfig(&r->config[i], r->bus, device, function, static_cast<uint16_t>(4 * i), entry, 4);
        if (rc != 0 || !r->multiFunction) break;
      }
    }
  }
  if (rc != 0) {
    CleanUpPCIData(head);
    head = nullptr;
  }
  if (status) *status = rc;
  return head;
}

int GetSlotInfoFromIRQRouting(PCIFunctionRecord* list, const uint8_t* entry, const PCIBiosInstallation* data) {
  if (!entry || !data) return kStatusBadArgument;
  BiosBlock descriptor(kDescriptorSize);
  if (!descriptor.p) return kStatusNoMemory;
  uint8_t regs[26];
  SetFunction(regs, kRoutingOptions);
  Store32(regs + kEdi, platform::BiosAddressOf(descriptor.p));
  int rc = pci_bios_call(regs, entry);
  if (rc == 0) return 0;  // no routing table
  if (rc != kBufferTooSmall) return -1;

  uint16_t size = Load16(descriptor.bytes());
  BiosBlock buffer(size);
  if (!buffer.p) return kStatusNoMemory;
  Store32(descriptor.bytes() + 2, platform::BiosAddressOf(buffer.p));
  Store16(descriptor.bytes() + 6, data->es);
  SetFunction(regs, kRoutingOptions);
  Store32(regs + kEdi, platform::BiosAddressOf(descriptor.p));
  if (pci_bios_call(regs, entry) != 0) return -1;

  // The BIOS wrote back how much it filled; never read past what we own.
  std::size_t filled = Load16(descriptor.bytes());
  if (filled > size) filled = size;
  std::size_t count = filled / kRoutingEntrySize;
  for (PCIFunctionRecord* r = list; r; r = r->next) {
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* e = buffer.bytes() + i * kRoutingEntrySize;
      if (e[0] == r->bus && (e[1] >> 3) == r->device) {
        r->slot = e[14];
        break;
      }
    }
  }
  return 0;
}

PCIFunctionRecord* GetPCIData(int* status) {
  uint8_t* service = nullptr;
  PCIFunctionRecord* list = nullptr;
  int rc = kStatusSourceFailed;
  const uint8_t* entry = MapPciBios(&service);
  PCIBiosInstallation installation{};
  if (entry && IsPCIBIOSPresent(entry, &installation) == 0) {
    int walk = 0;
    list = FindAllPCIFunctions(&walk, entry);
    if (walk == 0 && GetSlotInfoFromIRQRouting(list, entry, &installation) == 0) rc = 0;
  }
  delete[] service;
  if (rc != 0) {
    CleanUpPCIData(list);
    list = nullptr;
  }
  if (status) *status = rc;
  return list;
}

void CleanUpPCIData(PCIFunctionRecord* list) {
  while (list) {
    PCIFunctionRecord* next = list->next;
    delete list;
    list = next;
  }
}
