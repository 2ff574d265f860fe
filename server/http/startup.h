// The server's entry points for a host program: start-up from a start-up
// record, waiting for and requesting shutdown, shutdown, version checks,
// uninstall and the thread stack size. Start-up builds the working set,
// reads the configuration, chooses a port and starts the listener and the
// scheduler.
#pragma once
#include <cstdint>

#include "server/base/working_set.h"

// Byte layout of the start-up record a host hands over.
constexpr uint32_t kStartupRecordSize = 1579;
// Decodes the record's bytes; 0, or 3 when the size field or the buffer is
// not 1579 bytes or the name is empty.
int RUVODecodeStartupRecord(const uint8_t* bytes, uint32_t length, RUVOStartupRecord* record);
void RUVOEncodeStartupRecord(const RUVOStartupRecord& record, uint8_t bytes[kStartupRecordSize]);

// 0, or 3 (bad record), 9 (no host entry), 5 (an instance of this name is
// already active), or the error number of a socket call; *workingSet is
// null on any error.
int RUVOStartupHTTPServer(const RUVOStartupRecord* record, RUVOWorkingSet** workingSet);
int RUVOShutdownHTTPServer(RUVOWorkingSet* workingSet);  // remaining instances
void RUVOWaitForShutdown(RUVOWorkingSet* workingSet);
void RUVOSignalShutdown(RUVOWorkingSet* workingSet);
void RUVOBlockUnload();
void RUVOAllowUnload();
int RUVOSetIsapiStackSize(RUVOWorkingSet* workingSet, int size);
const char* RUVOGetSystemName(RUVOWorkingSet* workingSet);
int RUVOVerifyVersion(int* major, int* minor, const char* entryPoint);
int RUVOUninstall(RUVOWorkingSet* workingSet, const char* name, uint32_t flags);
int RUVORegisterArchive(RUVOWorkingSet* workingSet, const char* extension, const char* archive);
