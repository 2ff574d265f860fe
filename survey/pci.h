// PCI enumeration through the PCI BIOS, device names, and the PCI section.
#pragma once
#include <cstdint>
#include <cstdio>

struct PCIFunctionRecord {
  PCIFunctionRecord* next;
  uint8_t bus;
  uint8_t device;
  uint8_t function;
  uint8_t slot;           // from the interrupt routing table; 0 = embedded
  uint8_t headerType;     // bit 7 removed
  uint32_t multiFunction; // 0x80 when bit 7 of the header type was set
  uint32_t config[16];    // configuration space 0x00..0x3F
};

PCIFunctionRecord* GetPCIData(int* status);
void CleanUpPCIData(PCIFunctionRecord* list);
void PrintPCIInfo(PCIFunctionRecord* list, int status, FILE* out);
