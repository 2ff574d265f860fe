// The "$PIR" interrupt routing table of the ROM area: finding and decoding it
// (for the PCI BIOS emulator), encoding it and reading its readable source
// form (for the machine image compiler).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kPirSearchStart = 0xF0000;  // searched on 16-byte boundaries
constexpr uint32_t kPirSearchEnd = 0x100000;
constexpr std::size_t kPirHeaderSize = 32;
constexpr std::size_t kPirEntrySize = 16;

struct PirEntry {
  uint8_t bus = 0;
  uint8_t device = 0;          // 0..31 (stored in bits 3..7 of the devfn byte)
  uint8_t link[4] = {};        // INTA#..INTD# link values
  uint16_t bitmap[4] = {};     // IRQs each link can be routed to
  uint8_t slot = 0;            // physical slot, 0 = embedded
};

struct PirTable {
  uint8_t routerBus = 0;
  uint8_t routerDevFn = 0;
  uint16_t exclusiveIrqs = 0;  // IRQs dedicated to PCI
  uint32_t compatibleRouter = 0;  // vendor in the low 16 bits, device in the high
  std::vector<PirEntry> entries;
};

// The table's bytes (version 1.0, checksum set).
std::vector<uint8_t> EncodePirTable(const PirTable& table);

// Looks for a "$PIR" table with a valid size and checksum in ROM, the bytes
// of physical memory from kPirSearchStart (up to kPirSearchEnd). On success
// *entries holds the raw 16-byte slot entries.
bool FindPirTable(const uint8_t* rom, std::size_t length, std::vector<uint8_t>* entries,
                  uint16_t* exclusiveIrqs);

// The readable routing source (see pciimage's usage text). On error false,
// with "line N: ..." in *error.
bool ParseRoutingSource(const std::string& text, PirTable* table, uint32_t* address,
                        std::string* error);

}  // namespace platform
