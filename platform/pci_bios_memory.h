// Memory that the PCI BIOS reaches by a 32-bit flat address.
//
// A PCI BIOS takes its buffer arguments (the B10Eh routing descriptor and
// the routing buffer it points to) as 32-bit offsets into a flat data
// segment. A 64-bit process keeps such buffers where a 32-bit offset can name
// them: blocks from AllocateBiosMemory lie below 4 GiB, and the emulator only
// reads or writes memory inside a live block, so a stray address is refused
// instead of followed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// A zero-filled block addressable by 32 bits, or nullptr when none is left.
void* AllocateBiosMemory(std::size_t size);
// Releases a block from AllocateBiosMemory (nullptr is ignored).
void FreeBiosMemory(void* block);
// The flat 32-bit address of a byte inside a block.
uint32_t BiosAddressOf(const void* pointer);
// The process pointer for LENGTH bytes at a flat address, or nullptr unless
// all of them lie inside one live block.
uint8_t* BiosMemoryAt(uint32_t address, std::size_t length);

}  // namespace platform
