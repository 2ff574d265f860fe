// ROM/Misc, legacy port, recovery (ASR) and management log sections.
#pragma once
#include <cstdio>

// Declares the printers of four report sections, each writing to the caller's open stream; the
// record types need only forward declarations because they are passed by pointer.
struct SITData;
struct SmbiosTableInfo;
struct EVRecord;
struct IMLEntry;

void PrintROMInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                  EVRecord* variables, int variablesStatus, FILE* out);
void PrintLegacyPortInfo(EVRecord* variables, int variablesStatus, FILE* out);
void PrintASRInfo(EVRecord* variables, int variablesStatus, FILE* out);
void PrintIMLInfo(IMLEntry* log, int logStatus, FILE* out);
