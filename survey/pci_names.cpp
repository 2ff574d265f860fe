// Placeholder until the names file lookups land.
#include "survey/pci_names.h"

const char* configFileName = SURVEY_PROGRAM_DIR "/survey.ids";

int getPciBoardname(const char*, char*, std::size_t) { return -1; }
int getPciClassname(char*, std::size_t, const char*, const char*, const char*) { return -1; }
