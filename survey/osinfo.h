// Operating-system information: nineteen captured texts and the software
// sections of the report.
#pragma once
#include <cstdio>

struct OSInfo {
  char* text[19];  // each absent or owned, in the record's fixed order
};

void GetOSInfo(OSInfo* info);
void PrintOSInfo(OSInfo* info, FILE* out);
