// The "$PIR" routing table's readable source form and its encoding, for
// the machine image compiler (and its tests); not part of the collector.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pci_routing.h"

namespace platform {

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

// The readable routing source (see pciimage's usage text). On error false,
// with "line N: ..." in *error.
bool ParseRoutingSource(const std::string& text, PirTable* table, uint32_t* address,
                        std::string* error);

}  // namespace platform
