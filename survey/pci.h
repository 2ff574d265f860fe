// PCI enumeration through the PCI BIOS, and the PCI section of the report.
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

// What the installation check (B101h) reports; only es is used later.
struct PCIBiosInstallation {
  uint8_t mechanism;  // AL
  uint8_t major;      // BH
  uint8_t minor;      // BL
  uint8_t lastBus;    // CL
  uint16_t es;        // ES after the call: the segment of the routing buffer
};

// The list (caller releases it with CleanUpPCIData) and status 0, or none
// with 34004 when the PCI BIOS cannot be reached or a step fails.
PCIFunctionRecord* GetPCIData(int* status);
// 0 when B101h answers with AH 0 and "PCI " in EDX; 34000 for a missing
// argument; the BIOS return code; -1 when the answer lacks the signature.
int IsPCIBIOSPresent(const uint8_t* entry, PCIBiosInstallation* data);
// size: 1, 2 or 4 bytes. 0, the BIOS return code, or 34000 (bad size, a
// device above 31 or a function above 7: they would not fit the devfn byte).
int ReadPCIConfig(uint32_t* value, uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                  const uint8_t* entry, int size);
// Buses 0..254, devices 0..31, functions 0..7; status 0 or the failing read's.
PCIFunctionRecord* FindAllPCIFunctions(int* status, const uint8_t* entry);
// Slots from the routing table (B10Eh, asked twice: size, then entries):
// 0 (also when there is no table), -1, 34000 or 34001.
int GetSlotInfoFromIRQRouting(PCIFunctionRecord* list, const uint8_t* entry, const PCIBiosInstallation* data);
void CleanUpPCIData(PCIFunctionRecord* list);

// The PCI section (survey/pci_section.cpp).
struct BridgeListNode {
  BridgeListNode* next;
  uint8_t slot;            // the bridge record's own slot
  uint8_t secondaryBus;
  uint8_t subordinateBus;
};

void PrintPCIInfo(PCIFunctionRecord* list, int status, FILE* out);
// 1 when a line was written, 0 for a register of 0.
int PrintMemory(uint32_t value, uint8_t index, FILE* out);
void AddBridgeToList(BridgeListNode** head, uint8_t slot, uint8_t secondaryBus, uint8_t subordinateBus);
uint8_t checkInheritedSlotNum(const BridgeListNode* list, uint8_t slot, uint8_t bus);
void CleanupBridgell(BridgeListNode* list);
