// The ROM's System Information Table, read from physical memory.
#pragma once
#include <cstdint>

struct SITSlot {
  uint8_t type;
  uint8_t length;  // 0 = no record
  uint8_t data[256];
};

struct SITData {
  SITSlot slot[135];
};
static_assert(sizeof(SITData) == 34830);

int GetSITData(SITData* table);
