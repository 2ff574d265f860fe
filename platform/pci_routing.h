// The "$PIR" interrupt routing table of the ROM area: finding it for the
// PCI BIOS emulator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t kPirSearchStart = 0xF0000;  // searched on 16-byte boundaries
constexpr uint32_t kPirSearchEnd = 0x100000;
constexpr std::size_t kPirHeaderSize = 32;
constexpr std::size_t kPirEntrySize = 16;

// Looks for a "$PIR" table with a valid size and checksum in ROM, the bytes
// of physical memory from kPirSearchStart (up to kPirSearchEnd). On success
// *entries holds the raw 16-byte slot entries.
bool FindPirTable(const uint8_t* rom, std::size_t length, std::vector<uint8_t>* entries,
                  uint16_t* exclusiveIrqs);

}  // namespace platform
