// Placeholder until the comparison lands.
#include "survey/compare.h"

void CompareFiles(const char*, const char*, FILE*) {}
