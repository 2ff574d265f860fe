// The extension registry: the extensions a server instance dispatches to,
// kept in the working set's list, with their multi-language description,
// property and status lists. Registration, the URL-to-extension map, the
// lists' deep copies and frees, and the byte codec of the 1084- and
// 2036-byte records as the saved extensions file lays them out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/http/control_block.h"

// One text in one language; a list ends with an entry of Size 0, and every
// count includes that entry.
struct RUVOMessage {
  uint32_t Size;  // kRuvoMessageSize
  char* Language;
  char* Content;
};

// One named right with its description and the access levels (1 anonymous
// .. 4 administrator, 0 nobody) needed to read and write it.
struct RUVOPropertyList {
  uint32_t Size;  // kRuvoPropertySize
  char* Name;
  uint32_t MessageCount;
  RUVOMessage* Messages;
  uint32_t ReadAccess;
  uint32_t WriteAccess;
};

struct RUVOStatusList {
  uint32_t Size;  // kRuvoStatusSize
  char* Name;
  uint32_t MessageCount;
  RUVOMessage* Messages;
  int32_t Condition;
  int32_t Status;
};

// GetExtensionVersion's record.
constexpr int kHseDescriptionLength = 256;
struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[kHseDescriptionLength];
};

using VxlGetExtensionVersionFunction = BOOL (*)(HSE_VERSION_INFO* version);
using VxlHttpExtensionProcFunction = DWORD (*)(EXTENSION_CONTROL_BLOCK* ecb);
using VxlTerminateExtensionFunction = BOOL (*)(DWORD flags);

constexpr int kRuvoPathLength = 260;

// What an extension hands over at registration.
struct RUVOIsapiExtension {
  uint32_t Size;  // kRuvoIsapiExtensionSize
  char Name[kRuvoPathLength];     // URL prefix, "/" + name
  char File[kRuvoPathLength];     // shared library, or empty
  char Script[kRuvoPathLength];   // script path of a requested script, or empty
  char UrlBase[kRuvoPathLength];  // directory of pages and templates
  uint32_t Flags;
  uint32_t DescriptionCount;
  RUVOMessage* Description;
  uint32_t PropertiesCount;
  RUVOPropertyList* Properties;
  uint32_t StatusCount;
  RUVOStatusList* Status;
  VxlGetExtensionVersionFunction GetExtensionVersion;
  VxlHttpExtensionProcFunction HttpExtensionProc;
  VxlTerminateExtensionFunction TerminateExtension;
};

// The registered form: the handed-over fields (Size kRuvoIsapiReferenceSize)
// followed by the list link and where the extension lives.
struct RUVOIsapiReference : RUVOIsapiExtension {
  RUVOIsapiReference* Next;
  void* Handle;  // loaded library
  HSE_VERSION_INFO Version;
  char Redirect[60];        // "/Proxy/%d_%d_%d_%d/%d"
  char DeviceId[64];        // system name of the registering server
  char ExtensionId[260];
  char HostName[260];
  char HostInetAddress[32];  // dotted
  char HostInetPort[8];      // decimal, or "-1": every port
};

// The registered reference as the request record and the hooks see it.
// Every reference in the list is allocated as this type.
struct RUVOIsapiExtensionRecord : RUVOIsapiReference {};

// Flags bits.
enum : uint32_t {
  kIsapiRawData = 0x1,
  kIsapiHidden = 0x2,
  kIsapiSerializeByName = 0x4,
  kIsapiSerializeByUrl = 0x8,
  kIsapiEnglishOnly = 0x10,
  kIsapiExtendedMethods = 0x20,
  kIsapiOptionsStar = 0x40,
};

// FindIsapi flags.
enum : int {
  kFindIsapiRoot = 0x1,
  kFindIsapiPrefix = 0x2,
};

// Registration results.
enum : int {
  kRegisterOk = 0,
  kRegisterNoMemory = 1,
  kRegisterBadArgument = 2,
};

// Byte layouts (the saved extensions file). Pointer and entry-point fields
// are 4 bytes that only say whether something is there (non-zero) or not.
constexpr uint32_t kRuvoMessageSize = 12;
constexpr uint32_t kRuvoPropertySize = 24;
constexpr uint32_t kRuvoStatusSize = 24;
constexpr uint32_t kRuvoIsapiExtensionSize = 1084;
constexpr uint32_t kRuvoIsapiReferenceSize = 2036;

// Which pointer fields were non-zero in a decoded record.
struct VxlIsapiPresence {
  bool description, properties, status;
  bool getExtensionVersion, httpExtensionProc, terminateExtension;
  bool next, handle;
};

// Encodes the first 1084 bytes (Size as stored in the record).
void VxlRuvoEncodeIsapiExtension(const RUVOIsapiExtension& record, uint8_t bytes[kRuvoIsapiExtensionSize]);
void VxlRuvoEncodeIsapiReference(const RUVOIsapiReference& record, uint8_t bytes[kRuvoIsapiReferenceSize]);
// Decode LENGTH bytes; pointers come back null, their presence in *PRESENT
// (may be null). Texts are cut to their field. 0, or 2 when LENGTH is too
// short for the layout.
int VxlRuvoDecodeIsapiExtension(const uint8_t* bytes, size_t length, RUVOIsapiExtension* record,
                                VxlIsapiPresence* present);
int VxlRuvoDecodeIsapiReference(const uint8_t* bytes, size_t length, RUVOIsapiReference* record,
                                VxlIsapiPresence* present);
// List entries: the same convention, one entry at a time.
void VxlRuvoEncodeMessage(const RUVOMessage& message, uint8_t bytes[kRuvoMessageSize]);
void VxlRuvoEncodeProperty(const RUVOPropertyList& property, uint8_t bytes[kRuvoPropertySize]);
void VxlRuvoEncodeStatus(const RUVOStatusList& status, uint8_t bytes[kRuvoStatusSize]);
// Decoded entries keep pointer fields null; *NAMED / *HASMESSAGES report
// whether the texts or the message list follow.
void VxlRuvoDecodeMessage(const uint8_t bytes[kRuvoMessageSize], RUVOMessage* message, bool* hasLanguage,
                          bool* hasContent);
void VxlRuvoDecodeProperty(const uint8_t bytes[kRuvoPropertySize], RUVOPropertyList* property, bool* named,
                           bool* hasMessages);
void VxlRuvoDecodeStatus(const uint8_t bytes[kRuvoStatusSize], RUVOStatusList* status, bool* named,
                         bool* hasMessages);

// Registration. 0, 1 (out of memory) or 2 (no working set, Size not 1084,
// empty Name).
int RUVORegisterIsapiExtension(RUVOWorkingSet* ws, const RUVOIsapiExtension* extension);
// Section 2 held. REFERENCE (Size 2036) gets its defaults filled in; *RESULT
// (may be null) the registered reference.
int VxlRuvoRegisterIsapiReference(RUVOWorkingSet* ws, RUVOIsapiReference* reference, RUVOIsapiReference** result);
// Registers the script the request names; the reference, or null.
RUVOIsapiReference* VxlRuvoRegisterIsapi(HTTPRequestPacket* request);

// Matching. Section 2 held by the caller of FindIsapi; the map takes it.
RUVOIsapiReference* FindIsapi(RUVOWorkingSet* ws, RUVOIsapiReference* reference, RUVOIsapiReference** tail,
                              int flags);
RUVOIsapiReference* VxlRuvoMapUrlToExtension(RUVOWorkingSet* ws, const char* url);
// Section 2 held. Fetches entry points or gives the default handler, then
// asks a loaded, defaulted or new extension for its version.
void LoadIsapiReference(RUVOWorkingSet* ws, RUVOIsapiReference* reference, VxlHttpExtensionProcFunction handler,
                        int isNew);
// Length of a leading "/Proxy/%d_%d_%d_%d/%u" in URL (address in network
// order, port), or 0 when it has none; either out may be null.
int VxlRuvoSkipRedirect(const char* url, uint32_t* address, unsigned* port);

// Removal: unlink and free one (section 2 taken); the next reference.
RUVOIsapiReference* VxlRuvoRemoveIsapiExtensionFromList(RUVOWorkingSet* ws, RUVOIsapiReference* reference);
void VxlRuvoRemoveIsapiExtensions(RUVOWorkingSet* ws);

// Deep copies into the working set's group (COUNT entries, terminator
// included; null for a null or empty list) and frees of such copies.
RUVOMessage* VxlRuvoCopyRUVOMessage(RUVOWorkingSet* ws, uint32_t count, const RUVOMessage* messages);
void VxlRuvoFreeRUVOMessage(RUVOMessage* messages);
RUVOPropertyList* VxlRuvoCopyRUVOPropertyList(RUVOWorkingSet* ws, uint32_t count, const RUVOPropertyList* list);
void VxlRuvoFreeRUVOPropertyList(RUVOPropertyList* list);
RUVOStatusList* VxlRuvoCopyRUVOStatusList(RUVOWorkingSet* ws, uint32_t count, const RUVOStatusList* list);
void VxlRuvoFreeRUVOStatusList(RUVOStatusList* list);
