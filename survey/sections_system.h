// System, processor, memory and microcode sections.
#pragma once
#include <cstdio>

// Declares four report writers that take the two firmware tables, each paired with the status of
// its read, and the output stream; the structs are only named here, so includers need not pull in
// their definitions.
struct SITData;
struct SmbiosTableInfo;
struct ResilientMemoryInformation;

void PrintSystemInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                     const char* serial, int serialStatus, int variablesStatus, FILE* out);
void PrintProcessorInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                        FILE* out);
void PrintMemoryInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                     ResilientMemoryInformation* resilient, int resilientStatus, FILE* out);
void PrintMicroCodeInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                        FILE* out);
