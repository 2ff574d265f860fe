// The ROM's System Information Table, read from physical memory: typed
// records found through the pointer at 0xF8026, one slot a record type.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kSITSlotCount = 135;  // record types 0 to 134

struct SITSlot {
  uint8_t type;
  uint8_t length;  // 0 = no record
  uint8_t data[256];
};

struct SITData {
  SITSlot slot[kSITSlotCount];
};
static_assert(sizeof(SITData) == 34830);

// Reads the table from "/dev/mem": 0, a system error number, or 34005
// (short read or seek, wrong signature). A wrong signature leaves the table
// untouched; a later record of one type replaces an earlier one; records of
// types above 134 are skipped.
int GetSITData(SITData* table);

// Physical memory bytes [base, base + size) held in a buffer.
struct PhysicalMemoryView {
  const uint8_t* data;
  std::size_t size;
  uint64_t base;
};

// The same reader over a buffer (no file, no message): 0 or 34005.
int ParseSITData(const PhysicalMemoryView& memory, SITData* table);
