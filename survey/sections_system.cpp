// Placeholder until the system, processor and memory sections land.
#include "survey/sections_system.h"

void PrintSystemInfo(SITData*, int, SmbiosTableInfo*, int, const char*, int, int, FILE*) {}
void PrintProcessorInfo(SITData*, int, SmbiosTableInfo*, int, FILE*) {}
void PrintMemoryInfo(SITData*, int, SmbiosTableInfo*, int, ResilientMemoryInformation*, int, FILE*) {}
void PrintMicroCodeInfo(SITData*, int, SmbiosTableInfo*, int, FILE*) {}
