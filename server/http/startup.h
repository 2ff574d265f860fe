// The server's entry points for a host program: start-up from a start-up
// record, waiting for and requesting shutdown, shutdown, version checks,
// uninstall and the thread stack size. Start-up builds the working set,
// reads the configuration, chooses a port and starts the listener and the
// scheduler.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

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
// The same with the later layers' hooks in place from the start (null: none).
int RUVOStartupHTTPServerWithHooks(const RUVOStartupRecord* record, const RUVOWorkingSetHooks* hooks,
                                   RUVOWorkingSet** workingSet);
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

// Internal operations of start-up and the option table.
// Configuration pass flags.
enum : int {
  kConfigureVerify = 1,      // verify that no other instance of this name is active
  kConfigureConnect = 2,     // connect the listener
  kConfigureReconnect = 4,   // only reconnect, keeping the port
  kConfigureNoReload = 8,    // do not reload other instances' extensions
};
int VxlRuvoConfigureHTTPServer(RUVOWorkingSet* ws, int flags, int* result);
void SetOptionDefaults(RUVOWorkingSet* ws);  // section 2 held by the caller
void VxlRuvoConfigureUserOptions(RUVOWorkingSet* ws, const char* name, const char* value);
// The relay's read time-out in seconds (option RelayReadTimeoutSeconds):
// the default, and the bounds a value is clamped into.
constexpr uint32_t kRelayReadDefaultSeconds = 60;
constexpr uint32_t kRelayReadLowestSeconds = 1;
constexpr uint32_t kRelayReadHighestSeconds = 600;
// The working set's relay read time-out in milliseconds, the default when
// none was set (section 2 held by the caller).
int VxlRuvoRelayReadTimeoutMs(const RUVOWorkingSet* ws);
void ExamineHomePage(RUVOWorkingSet* ws);
int CheckHomePageVersion(unsigned* root, VxlPoolGroup* group, const char* extensionFile, const char* homePageFile,
                         int newerByDate);
void IncreaseInstanceCount();
int DecreaseInstanceCount();  // the remaining count
int VxlRuvoInstanceCount();

// On/off user options: the flag bit and its polarity (1: on when the bit
// is set). Ended by a null name.
struct VxlUserOptionFlag {
  const char* name;
  uint32_t bit;
  int polarity;
  int defaultOn;
};
extern const VxlUserOptionFlag VxlRuvoDefaultUserOptionFlags[];
// 1 when the option is on in the working set's flags, 0 when off, -1 for an
// unknown name.
int VxlRuvoUserOptionOn(const RUVOWorkingSet* ws, const char* name);
// The same over a flags word read under section 2 (the scheduler's copy).
int VxlRuvoUserOptionOnFlags(uint32_t flags, const char* name);

// Process-wide option values read by sessions and the scheduler.
extern std::atomic<int> VxlRuvoUserExpirationDays;
extern std::atomic<int> VxlRuvoUserExpirationMinutes;
extern std::atomic<int> VxlRuvoReleaseFreeMemoryMinutes;

// Superseded home page files and template archives of the working set.
struct VxlSupersededFile {
  VxlSupersededFile* next;
  int pathLength;
  char* path;
  time_t modified;  // of the extension's newer copy
};
struct VxlArchive {
  VxlArchive* next;
  char* extension;
  char* archive;
};

// Entry point version table: the version in which each appeared.
struct VxlEntryPointVersion {
  int major;
  int minor;
  const char* name;
};
extern const VxlEntryPointVersion VxlRuvoEntryPointVersions[];
