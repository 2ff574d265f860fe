// "$PIR" routing table: layout per the PCI IRQ Routing Table format 1.0
// (32-byte header, 16-byte slot entries, byte sum 0), found in the ROM area.
#include "platform/pci_routing.h"

#include <cstring>

#include "platform/le_bytes.h"

namespace platform {
namespace {

constexpr char kSignature[] = "$PIR";

using le::Load16;

}  // namespace

bool FindPirTable(const uint8_t* rom, std::size_t length, std::vector<uint8_t>* entries,
                  uint16_t* exclusiveIrqs) {
  for (std::size_t at = 0; at + kPirHeaderSize <= length; at += 16) {
    const uint8_t* t = rom + at;
    if (std::memcmp(t, kSignature, 4) != 0) continue;
    std::size_t size = Load16(t + 6);
    if (size < kPirHeaderSize || (size - kPirHeaderSize) % kPirEntrySize || size > length - at) continue;
    uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + t[i]);
    if (sum != 0) continue;
    entries->assign(t + kPirHeaderSize, t + size);
    *exclusiveIrqs = Load16(t + 10);
    return true;
  }
  return false;
}

}  // namespace platform
