// The host's small entry points: the start-up record's byte layout, the
// entry point version table, the thread stack size, the system name and the
// template archive list.
#include <cstring>
#include <strings.h>

#include "platform/le_bytes.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/pool_strings.h"
#include "server/http/startup.h"

namespace {

// Offsets of the record's fields, in order.
constexpr uint32_t kOffSize = 0;
constexpr uint32_t kOffFlags = 4;
constexpr uint32_t kOffName = 8;
// From here on an offset is the one before it plus that field's width: 8 + 260 = 268, then 524,
// 780 and 1036 for the primary port. A field inserted in between moves everything behind it.
constexpr uint32_t kOffDataDirectory = kOffName + 260;
constexpr uint32_t kOffExtensionBase = kOffDataDirectory + 256;
constexpr uint32_t kOffDebugOptions = kOffExtensionBase + 256;
constexpr uint32_t kOffPrimaryPort = kOffDebugOptions + 256;
constexpr uint32_t kOffRangeLowPort = kOffPrimaryPort + 2;
constexpr uint32_t kOffRangeHighPort = kOffRangeLowPort + 2;
constexpr uint32_t kOffRecordText = kOffRangeHighPort + 2;
constexpr uint32_t kOffRecordByte = kOffRecordText + 16;
// The single byte at 1058 puts the host name at the odd offset 1059. The record is packed this
// way, so it is converted field by field and not copied over the struct in memory.
constexpr uint32_t kOffHostName = kOffRecordByte + 1;
constexpr uint32_t kOffAddress = kOffHostName + 260;
constexpr uint32_t kOffEnd = kOffAddress + 260;
static_assert(kOffPrimaryPort == 1036);
static_assert(kOffRecordByte == 1058);
static_assert(kOffEnd == kStartupRecordSize, "the start-up record is 1579 bytes");
// LoadText and StoreText take their width from the member array, not from the offsets. A resized
// member would read or write into the neighbouring field, so the build stops here instead.
static_assert(sizeof(RUVOStartupRecord::name) == 260 && sizeof(RUVOStartupRecord::dataDirectory) == 256 &&
              sizeof(RUVOStartupRecord::extensionBase) == 256 && sizeof(RUVOStartupRecord::debugOptions) == 256 &&
              sizeof(RUVOStartupRecord::recordText) == 16 && sizeof(RUVOStartupRecord::hostName) == 260 &&
              sizeof(RUVOStartupRecord::address) == 260);

// A text field: always terminated in memory, even when the bytes fill it.
template <size_t N>
void LoadText(const uint8_t* bytes, char (&field)[N]) {
  memcpy(field, bytes, N);
  // The last byte is given up for the terminator: a field of 16 bytes keeps at most 15 characters.
  field[N - 1] = '\0';
}
template <size_t N>
void StoreText(uint8_t* bytes, const char (&field)[N]) {
  // The rest of the field is zeroed so that no old bytes behind the terminator reach the record. A
  // field without a terminator is written at its full width, with nothing left to pad.
  size_t n = strnlen(field, N);
  memcpy(bytes, field, n);
  memset(bytes + n, 0, N - n);
}

constexpr int kLibraryMajor = 3;
constexpr int kLibraryMinor = 7;
// Major and minor fold into one number, here 3007, so that versions compare as integers. This
// orders them correctly while minor stays below 1000.
constexpr int kLibraryVersion = kLibraryMajor * 1000 + kLibraryMinor;

}  // namespace

int RUVODecodeStartupRecord(const uint8_t* bytes, uint32_t length, RUVOStartupRecord* record) {
  // The length must match exactly; a longer input is refused like a short one, before the record
  // is touched.
  if (bytes == nullptr || record == nullptr || length != kStartupRecordSize) return 3;
  memset(record, 0, sizeof *record);
  record->size = le::Load32(bytes + kOffSize);
  record->flags = le::Load32(bytes + kOffFlags);
  LoadText(bytes + kOffName, record->name);
  LoadText(bytes + kOffDataDirectory, record->dataDirectory);
  LoadText(bytes + kOffExtensionBase, record->extensionBase);
  LoadText(bytes + kOffDebugOptions, record->debugOptions);
  record->primaryPort = le::Load16(bytes + kOffPrimaryPort);
  record->rangeLowPort = le::Load16(bytes + kOffRangeLowPort);
  record->rangeHighPort = le::Load16(bytes + kOffRangeHighPort);
  LoadText(bytes + kOffRecordText, record->recordText);
  record->recordByte = bytes[kOffRecordByte];
  LoadText(bytes + kOffHostName, record->hostName);
  LoadText(bytes + kOffAddress, record->address);
  // These checks come after the fields are loaded, so a refused record is left filled with the
  // refused contents. Callers must go by the result, not by the record.
  if (record->size != kStartupRecordSize || record->name[0] == '\0') return 3;
  return 0;
}

// Fills all 1579 bytes without checking anything. The size is stored as given, so the caller has
// to set it to kStartupRecordSize, and the name to a non-empty text, for RUVODecodeStartupRecord
// to accept the result.
void RUVOEncodeStartupRecord(const RUVOStartupRecord& record, uint8_t bytes[kStartupRecordSize]) {
  le::Store32(bytes + kOffSize, record.size);
  le::Store32(bytes + kOffFlags, record.flags);
  StoreText(bytes + kOffName, record.name);
  StoreText(bytes + kOffDataDirectory, record.dataDirectory);
  StoreText(bytes + kOffExtensionBase, record.extensionBase);
  StoreText(bytes + kOffDebugOptions, record.debugOptions);
  le::Store16(bytes + kOffPrimaryPort, record.primaryPort);
  le::Store16(bytes + kOffRangeLowPort, record.rangeLowPort);
  le::Store16(bytes + kOffRangeHighPort, record.rangeHighPort);
  StoreText(bytes + kOffRecordText, record.recordText);
  bytes[kOffRecordByte] = record.recordByte;
  StoreText(bytes + kOffHostName, record.hostName);
  StoreText(bytes + kOffAddress, record.address);
}

// Each row gives the library version an entry point needs. The row with the null name ends the
// search in RUVOVerifyVersion and must stay last; the order of the others does not matter while
// names are unique.
const VxlEntryPointVersion VxlRuvoEntryPointVersions[] = {
    {1, 2, "RUVOVerifyVersion"},
    {1, 1, "RUVOBlockUnload"},
    {1, 1, "RUVOAllowUnload"},
    {1, 1, "RUVOStartupHTTPServer"},
    {1, 3, "RUVORegisterArchive"},
    {1, 3, "RUVOUninstall"},
    {1, 1, "RUVORegisterIsapiExtension"},
    {1, 1, "RUVOShutdownHTTPServer"},
    {1, 1, "RUVOWaitForShutdown"},
    {1, 1, "RUVOSignalShutdown"},
    {1, 1, "RUVOSetIsapiStackSize"},
    {1, 2, "RUVOStatusUpdate"},
    {1, 3, "RUVOExportHtmlTags"},
    {1, 1, "RUVOClientGetUrl"},
    {1, 2, "RUVOClientPostUrl"},
    {1, 2, "RUVOClientPostUrlEx"},
    {1, 2, "RUVOGetSystemName"},
    {1, 1, "RUVOClientState"},
    {1, 1, "RUVOClientStatus"},
    {1, 1, "RUVOClientError"},
    {1, 1, "RUVOClientHeader"},
    {1, 1, "RUVOClientCacheFileName"},
    {1, 1, "RUVOClientContentLength"},
    {1, 1, "RUVOClientCacheLength"},
    {1, 1, "RUVOClientCacheBuffer"},
    {1, 1, "RUVOClientGetUserObject"},
    {1, 2, "RUVOClientWhichHeader"},
    {1, 2, "RUVOClientUpdateHeader"},
    {1, 2, "RUVOClientSendBytes"},
    {1, 2, "RUVOClientDisableProxy"},
    {1, 2, "RUVOClientDisableCookie"},
    {1, 2, "OSSplitPath"},
    {1, 2, "OSMakePath"},
    {1, 2, "OSFindFirstFile"},
    {1, 2, "OSFindNextFile"},
    {1, 2, "OSFindClose"},
    {0, 0, nullptr},
};

// MAJOR and MINOR carry the wanted version in and, on refusal, a version out: the library's own
// for result 1, the one the entry point needs for result 2. Result 3 stands for a null pointer as
// well as for an entry point that is not in the table.
int RUVOVerifyVersion(int* major, int* minor, const char* entryPoint) {
  if (major == nullptr || minor == nullptr) return 3;
  // Asking for 3.8 compares 3008 with 3007 and is refused; 2.9 gives 2009 and passes.
  if (*major * 1000 + *minor > kLibraryVersion) {
    if (DebugCategory(kDebugStartup | kDebugBasic))
      DebugOutput("%s: is %d.%d need %d.%d\n", "RUVOVerifyVersion", kLibraryMajor, kLibraryMinor, *major, *minor);
    *major = kLibraryMajor;
    *minor = kLibraryMinor;
    return 1;
  }
  // Without an entry point name the library check above is the whole answer.
  if (entryPoint == nullptr) return 0;
  for (const VxlEntryPointVersion* e = VxlRuvoEntryPointVersions; e->name != nullptr; ++e) {
    if (strcasecmp(e->name, entryPoint) != 0) continue;
    if (e->major * 1000 + e->minor > kLibraryVersion) {
      if (DebugCategory(kDebugStartup | kDebugBasic))
        DebugOutput("%s: %s is %d.%d need %d.%d\n", "RUVOVerifyVersion", entryPoint, kLibraryMajor, kLibraryMinor,
                    e->major, e->minor);
      *major = e->major;
      *minor = e->minor;
      return 2;
    }
    return 0;
  }
  return 3;
}

int RUVOSetIsapiStackSize(RUVOWorkingSet* ws, int size) {
  if (ws == nullptr) return 0;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // A size of 65536 or less changes nothing, so a call with 0 simply reads the current setting.
  if (size > 65536) ws->threadStackSize = size;
  return ws->threadStackSize;
}

const char* RUVOGetSystemName(RUVOWorkingSet* ws) { return ws != nullptr ? ws->systemName : ""; }

// Returns 0 in every case, so the result does not tell a new entry from a duplicate or a null
// argument.
int RUVORegisterArchive(RUVOWorkingSet* ws, const char* extension, const char* archive) {
  if (ws == nullptr || extension == nullptr || archive == nullptr) return 0;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // The tail points at the link to fill, which is the list head while the list is empty. New
  // entries therefore go to the end without a special case, and the order of registration is kept.
  VxlArchive** tail = &ws->archives;
  for (VxlArchive* a = ws->archives; a != nullptr; a = a->next) {
    // Both parts must match for a duplicate; one extension may have several archives.
    if (strcasecmp(a->extension, extension) == 0 && strcasecmp(a->archive, archive) == 0) return 0;
    tail = &a->next;
  }
  auto* entry = VxlRuvoNew<VxlArchive>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  entry->extension = DuplicateString(&ws->poolRoot, &ws->poolGroup, extension, VXL_HERE);
  entry->archive = DuplicateString(&ws->poolRoot, &ws->poolGroup, archive, VXL_HERE);
  *tail = entry;
  return 0;
}
