// Blade enclosure lines and the resilient-memory query.
#pragma once
#include <cstdint>
#include <cstdio>

// Declares the enclosure printer and the memory protection query with its result; the variables
// and SMBIOS table are only passed by pointer, so forward declarations suffice.
struct EVRecord;
struct SmbiosTableInfo;

// Filled from nine reply words in GetResilientMemoryInformation, whose own list sets the mapping.
struct ResilientMemoryInformation {
  uint32_t maxModulesPerCartridge;
  uint32_t maxCartridges;
  uint32_t hotPlugSupported;
  uint32_t raidSupported;
  uint32_t onlineSpareSupported;
  uint32_t mirroringSupported;
  uint32_t raidConfigured;
  uint32_t onlineSpareConfigured;
  uint32_t mirroringConfigured;
};

ResilientMemoryInformation* GetResilientMemoryInformation(int* status);
void FreeResilientMemoryInformation(ResilientMemoryInformation* info);
void PrintVeltaEnclosureInformation(EVRecord* variables, int variablesStatus, FILE* out,
                                    SmbiosTableInfo* smbios, int smbiosStatus);
