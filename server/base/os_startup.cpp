// The environment's start: the critical sections first, then the debug file
// for the start-up record. Kept apart so that users of the rest of the
// layer do not pull in the debug file selection.
#include "server/base/debug.h"
#include "server/base/os_layer.h"

void OSInitializeEnvironment(RUVOStartupRecord* record, const char* file, int line) {
  OSInitializeCriticalSections(file, line);
  VxlRuvoOpenDebugFile(record);
}
