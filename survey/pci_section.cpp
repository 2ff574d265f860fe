// The "PCI Information" section: one block per PCI function with its slot
// (inherited from the bridge above it when the routing table gives none),
// its name, and by level its identifiers, flags, resources and interrupt.
#include <cstdint>
#include <cstdio>
#include <new>

#include "survey/pci.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"

namespace {

constexpr char kHeading[] = "PCI Information";
// Room for a name of 99 characters and its terminator; the name lookups cut a longer one to fit.
constexpr std::size_t kNameLength = 100;
constexpr int kHeaderDevice = 0, kHeaderBridge = 1;

// Level of each guarded step of a block.
constexpr int kLevelResources = 3;   // BARs, bridge windows, interrupts
constexpr int kLevelIdentifiers = 4; // identifier line, command, status, timers
constexpr int kLevelDetails = 5;     // CIS, ROM, latency of devices

// Position is meaning here: the entries carry no codes and stand in the order of command register
// bits 0 to 9, so "Bus Master", the third, is bit 2.
constexpr const char* kCommandNames[] = {
    "I/O Space",        "Memory Space",          "Bus Master",        "Special Cycles",
    "Memory write and invalidate", "VGA palette snoop", "Parity error response", "Wait cycle control",
    "SERR# enable",     "Fast back-to-back",
};
const NameTable kCommandBits = NamesByCode(kCommandNames, nullptr);

// Split from the names of bits 11 to 15 because the two-bit DEVSEL field at bits 9 and 10 is
// printed between the two groups.
constexpr CodeName kStatusLowNames[] = {
    {5, "66 Mhz capable"}, {6, "User Definable Features"}, {7, "Fast back-to-back capable"},
    {8, "Data parity reported"},
};
const NameTable kStatusLowBits = NamesOfCodes(kStatusLowNames, nullptr);
// Indexed by that two-bit field, so it needs four entries; the null for value 3 makes PrintStatus
// print no timing.
const char* const kDevselTexts[] = {"Fast DEVSEL", "Medium DEVSEL", "Slow DEVSEL", nullptr};
constexpr CodeName kStatusHighNames[] = {
    {11, "Signaled target-abort"}, {12, "Received target-abort"}, {13, "Received Master abort"},
    {14, "Signaled system error"}, {15, "Detected Parity Error"},
};
const NameTable kStatusHighBits = NamesOfCodes(kStatusHighNames, nullptr);
constexpr CodeName kBridgeControlNames[] = {
    {0, "Parity Error Response"}, {1, "SERR# Enable"},        {2, "ISA Enable"},
    {3, "VGA Enable"},            {5, "Master Abort Mode"},   {6, "Secondary Bus Reset"},
    {7, "Fast Back to Back Enable"},
};
const NameTable kBridgeControlBits = NamesOfCodes(kBridgeControlNames, nullptr);
// Indexed by bits 1 and 2 of a memory BAR. Each text ends in a dash because PrintMemory puts the
// prefetchable wording straight after it.
const char* const kMemoryTypes[] = {"32bit - ", "1M - ", "64bit - ", "Unknown - "};

// Fields of the 64 configuration bytes, by offset (little-endian).
uint8_t Byte(const PCIFunctionRecord& r, int offset) {
  // Offset 0x0B, for example, is the top byte of config[2], reached by a shift of 24. Offsets must
  // stay below 64, as nothing here checks them.
  return static_cast<uint8_t>(r.config[offset / 4] >> (8 * (offset % 4)));
}
// Put together from single bytes, so the offset need not be aligned.
uint16_t Word(const PCIFunctionRecord& r, int offset) {
  return static_cast<uint16_t>(Byte(r, offset) | Byte(r, offset + 1) << 8);
}
// The offset must be a multiple of 4; any other would silently give the whole dword that contains
// it.
uint32_t Dword(const PCIFunctionRecord& r, int offset) { return r.config[offset / 4]; }

void PrintIdentifierLine(const PCIFunctionRecord& r, FILE* out) {
  std::fprintf(out, "Vendor: %04Xh Device: %04Xh Revision: %04Xh Class: %02Xh:%02Xh:%02Xh\n", Word(r, 0x00),
               Word(r, 0x02), Byte(r, 0x08), Byte(r, 0x0B), Byte(r, 0x0A), Byte(r, 0x09));
  // Only header type 0 keeps subsystem identifiers here; in a bridge the dword at 0x2C is the
  // upper half of the prefetchable limit. A subsystem identifier of 0 drops the line even if its
  // vendor is set.
  if (Word(r, 0x2E) != 0 && r.headerType == kHeaderDevice)
    std::fprintf(out, "SubVendor: %04Xh SubDevice: %04Xh\n", Word(r, 0x2C), Word(r, 0x2E));
}

void PrintIdentity(const PCIFunctionRecord& r, FILE* out) {
  char subsystem[9], device[9], name[kNameLength];
  std::snprintf(subsystem, sizeof subsystem, "%04X%04X", Word(r, 0x2C), Word(r, 0x2E));
  std::snprintf(device, sizeof device, "%04X%04X", Word(r, 0x00), Word(r, 0x02));
  // The subsystem name is tried first because it is the more specific one; the device lookup runs
  // only when that fails. A failed lookup leaves the buffer unwritten, so name may be used only
  // after a 0.
  if (getPciBoardname(subsystem, name, sizeof name) == 0 || getPciBoardname(device, name, sizeof name) == 0) {
    std::fprintf(out, "%s Revision: %04Xh\n", name, Byte(r, 0x08));
    return;
  }
  // Exactly two digits and a terminator: the class lookup refuses fields of any other length.
  char base[3], sub[3], progIf[3];
  std::snprintf(base, sizeof base, "%02X", Byte(r, 0x0B));
  std::snprintf(sub, sizeof sub, "%02X", Byte(r, 0x0A));
  std::snprintf(progIf, sizeof progIf, "%02X", Byte(r, 0x09));
  if (getPciClassname(name, sizeof name, base, sub, progIf) == 0) {
    std::fprintf(out, "Class: %s\nVendor: %04Xh Device: %04Xh Revision: %04Xh\n", name, Word(r, 0x00),
                 Word(r, 0x02), Byte(r, 0x08));
    return;
  }
  PrintIdentifierLine(r, out);
}

void PrintCommand(const PCIFunctionRecord& r, FILE* out) {
  uint16_t command = Word(r, 0x04);
  std::fputs("Flags: ", out);
  bool first = true;
  PrintFlagList(out, command, kCommandBits, &first);
  std::fputs("\n", out);
}

void PrintStatus(const PCIFunctionRecord& r, FILE* out) {
  uint16_t status = Word(r, 0x06);
  std::fputs("Status: ", out);
  bool first = true;
  PrintFlagList(out, status, kStatusLowBits, &first);
  // For a status of 0x0290 the shift gives 1, "Medium DEVSEL", printed after "Fast back-to-back
  // capable" from bit 7. The same first flag goes through all three steps so that they form one
  // list.
  if (const char* devsel = kDevselTexts[(status >> 9) & 3]) PrintListItem(out, devsel, &first);
  PrintFlagList(out, status, kStatusHighBits, &first);
  std::fputs("\n", out);
}

void PrintTimers(const PCIFunctionRecord& r, FILE* out) {
  bool any = false;
  PrintNonzero(out, "Cache Line Size: %Xh ", Byte(r, 0x0C), &any);
  PrintNonzero(out, "Latency Timer: %Xh ", Byte(r, 0x0D), &any);
  PrintNonzero(out, "BIST: %Xh", Byte(r, 0x0F), &any);
  if (any) std::fputs("\n", out);
}

void PrintBridge(const PCIFunctionRecord& r, BridgeListNode** bridges, FILE* out) {
  // A bridge header has only two BARs; the bus numbers start at 0x18, where a device would have
  // its third.
  PrintMemory(Dword(r, 0x10), 0, out);
  PrintMemory(Dword(r, 0x14), 1, out);
  std::fprintf(out, "Primary Bus: %Xh ", Byte(r, 0x18));
  std::fprintf(out, "Secondary Bus: %Xh ", Byte(r, 0x19));
  std::fprintf(out, "Subordinate Bus: %Xh", Byte(r, 0x1A));
  std::fputs("\n", out);
  // Passes on the bridge's own slot, not an inherited one. Functions behind this bridge can find
  // it only if their blocks are printed later.
  AddBridgeToList(bridges, r.slot, Byte(r, 0x19), Byte(r, 0x1A));

  uint8_t ioBase = Byte(r, 0x1C);
  if (ioBase != 0) {
    // The high nibble holds address bits 12 to 15 and the low nibble the window type. Base 0x20
    // with limit 0x3F prints 2000h - 3FFFh. Type 1 takes the upper 16 bits from 0x30 and 0x32;
    // other types print nothing.
    unsigned b = ioBase >> 4, l = Byte(r, 0x1D) >> 4;
    if ((ioBase & 0x0F) == 0)
      std::fprintf(out, "I/O at: %X000h - %XFFFh (16bit)\n", b, l);
    else if ((ioBase & 0x0F) == 1)
      std::fprintf(out, "IO at: %04X%01X000h-%04X%01XFFFh (32bit)\n", Word(r, 0x30), b, Word(r, 0x32), l);
  }
  // The upper 12 bits of each register are address bits 20 to 31: base 0xFEA0 and limit 0xFEB0
  // print FEA00000h-FEBFFFFFh.
  if (uint16_t memoryBase = Word(r, 0x20))
    std::fprintf(out, "Memory at: %X00000h-%XFFFFFh\n", memoryBase >> 4, Word(r, 0x22) >> 4);
  uint16_t prefetchBase = Word(r, 0x24);
  if (prefetchBase != 0) {
    // Same layout as the memory window, but the low nibble gives the width; type 1 puts the upper
    // dwords from 0x28 and 0x2C in front.
    unsigned pb = prefetchBase >> 4, pl = Word(r, 0x26) >> 4;
    if ((prefetchBase & 0x0F) == 0)
      std::fprintf(out, "Memory at: %03X00000h-%03XFFFFFh (32bit -  prefetchable)\n", pb, pl);
    else if ((prefetchBase & 0x0F) == 1)
      std::fprintf(out, "Memory at: %08X%03X00000h-%08X%03XFFFFFh (64bit - prefetchable)\n", Dword(r, 0x28), pb,
                   Dword(r, 0x2C), pl);
  }
  bool any = false;
  // The ROM register is at 0x38 in a bridge header, not at 0x30 as in a device header.
  PrintNonzero(out, "Expansion ROM Address: %Xh ", Dword(r, 0x38), &any);
  PrintNonzero(out, "Secondary Latency Timer: %Xh ", Byte(r, 0x1B), &any);
  PrintNonzero(out, "Secondary Status: %Xh ", Word(r, 0x1E), &any);
  if (any) std::fputs("\n", out);

  std::fputs("Bridge Control Register: ", out);
  bool first = true;
  // The low byte is enough, since the named control bits end at 7.
  uint8_t control = Byte(r, 0x3E);
  PrintFlagList(out, control, kBridgeControlBits, &first);
  std::fputs("\n", out);
}

void PrintDevice(const PCIFunctionRecord& r, FILE* out) {
  // The label is the register's index, so an empty register leaves a gap in the numbering instead
  // of shifting the later ones.
  for (int i = 0; i < 6; ++i) PrintMemory(Dword(r, 0x10 + 4 * i), static_cast<uint8_t>(i), out);
  if (!AtLevel(kLevelDetails)) return;
  if (uint32_t cis = Dword(r, 0x28)) std::fprintf(out, "CIS Pointer: %Xh\n", cis);
  bool any = false;
  PrintNonzero(out, "Expansion ROM Address: %Xh ", Dword(r, 0x30), &any);
  PrintNonzero(out, "Max Latency: %Xh ", Byte(r, 0x3F), &any);
  PrintNonzero(out, "Min GNT: %Xh ", Byte(r, 0x3E), &any);
  if (any) std::fputs("\n", out);
}

void PrintInterrupt(const PCIFunctionRecord& r, FILE* out) {
  bool any = false;
  PrintNonzero(out, "Interrupt: %Xh  ", Byte(r, 0x3C), &any);
  PrintNonzero(out, "Interrupt Pin: %Xh", Byte(r, 0x3D), &any);
  if (any) std::fputs("\n", out);
}

void PrintBlock(const PCIFunctionRecord& r, BridgeListNode** bridges, FILE* out) {
  // Looked up for display only; the record keeps its own slot. The result is 0 when neither the
  // function nor a listed bridge covering its bus has one.
  uint8_t slot = checkInheritedSlotNum(*bridges, r.slot, r.bus);
  if (slot)
    std::fprintf(out, "Slot: %02Xh Bus: %02Xh Device: %02Xh Function: %02Xh", slot, r.bus, r.device, r.function);
  else
    std::fprintf(out, "Slot: EMBEDDED Bus: %02Xh Device: %02Xh Function: %02Xh", r.bus, r.device, r.function);
  if (r.multiFunction) std::fputs(" MULTIFUNCTION", out);
  if (r.headerType == kHeaderBridge) std::fputs(" BRIDGE", out);
  std::fputs("\n", out);

  PrintIdentity(r, out);
  if (AtLevel(kLevelIdentifiers)) {
    PrintIdentifierLine(r, out);
    PrintCommand(r, out);
    PrintStatus(r, out);
    PrintTimers(r, out);
  }
  if (AtLevel(kLevelResources)) {
    // A header type other than these two has a different layout, so none of its resources are
    // decoded.
    if (r.headerType == kHeaderBridge)
      PrintBridge(r, bridges, out);
    else if (r.headerType == kHeaderDevice)
      PrintDevice(r, out);
    // Valid for every header type, because the interrupt bytes at 0x3C and 0x3D do not move.
    PrintInterrupt(r, out);
  }
  std::fputs("\n", out);
}

}  // namespace

int PrintMemory(uint32_t value, uint8_t index, FILE* out) {
  if (value == 0) return 0;
  if (value & 1) {
    std::fprintf(out, "I/O at(BAR%d): %Xh", index, value & ~0xFu);
  } else {
    // The low four bits are flags, not address: 0xFEB0000C prints FEB00000h, with type 2 giving
    // "64bit - " and bit 3 "prefetchable)".
    std::fprintf(out, "Memory at(BAR%d): %8Xh (", index, value & ~0xFu);
    std::fputs(kMemoryTypes[(value >> 1) & 3], out);
    std::fputs((value & 8) ? "prefetchable)" : "non-prefetchable)", out);
  }
  std::fputs("\n", out);
  return 1;
}

void AddBridgeToList(BridgeListNode** head, uint8_t slot, uint8_t secondaryBus, uint8_t subordinateBus) {
  if (!head) return;
  BridgeListNode* node = new (std::nothrow) BridgeListNode{nullptr, slot, secondaryBus, subordinateBus};
  // Without memory the bridge is left out and the report goes on; functions behind it may then
  // show no inherited slot.
  if (!node) return;
  // Appending keeps the bridges in print order, which checkInheritedSlotNum relies on to choose
  // between overlapping ranges.
  BridgeListNode** at = head;
  while (*at) at = &(*at)->next;
  *at = node;
}

uint8_t checkInheritedSlotNum(const BridgeListNode* list, uint8_t slot, uint8_t bus) {
  if (slot != 0 || !list) return slot;
  // The first range that holds the bus wins. If a bridge in slot 3 covers buses 1 to 4 and a later
  // one in slot 0 covers bus 2, a function on bus 2 gets slot 3.
  for (const BridgeListNode* n = list; n; n = n->next)
    if (n->secondaryBus <= bus && n->subordinateBus >= bus) return n->slot;
  return 0;
}

void CleanupBridgell(BridgeListNode* list) {
  // The nodes behind a node go before the node itself; done without
  // recursion so a machine with thousands of bridges cannot exhaust the stack.
  BridgeListNode* reversed = nullptr;
  while (list) {
    BridgeListNode* next = list->next;
    list->next = reversed;
    reversed = list;
    list = next;
  }
  while (reversed) {
    BridgeListNode* next = reversed->next;
    delete reversed;
    reversed = next;
  }
}

// Walks the list once, in order, collecting bridges as their blocks are printed, so a bridge must
// come before the functions behind it. A failed enumeration prints nothing, not even the heading,
// while an empty list with status 0 prints the heading alone. The records stay the caller's to
// release; only the bridge list is freed here.
void PrintPCIInfo(PCIFunctionRecord* list, int status, FILE* out) {
  if (status != 0 || !out) return;
  PrintHeader2(kHeading, out);
  BridgeListNode* bridges = nullptr;
  for (const PCIFunctionRecord* r = list; r; r = r->next) PrintBlock(*r, &bridges, out);
  CleanupBridgell(bridges);
}
