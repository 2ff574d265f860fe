// SMBIOS tables: entry point search, structure reader, lists by address,
// handle and type.
#pragma once
#include <cstdint>

struct SmbiosStructure;

struct SmbiosTableInfo {
  // Filled in by the SMBIOS module.
  uint8_t placeholder;
};

int _smblist_SmbiosTableInfoOpen(SmbiosTableInfo* info, unsigned flags);
