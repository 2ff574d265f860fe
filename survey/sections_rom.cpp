// Placeholder until the ROM, port, recovery and log sections land.
#include "survey/sections_rom.h"

void PrintROMInfo(SITData*, int, SmbiosTableInfo*, int, EVRecord*, int, FILE*) {}
void PrintLegacyPortInfo(EVRecord*, int, FILE*) {}
void PrintASRInfo(EVRecord*, int, FILE*) {}
void PrintIMLInfo(IMLEntry*, int, FILE*) {}
