// The request road: from a parsed request to its answer. Chooses the
// extension, negotiates the page language, maps the URL to a file below
// the extension's directory, applies the access rule and the guards,
// serialises requests that must not run side by side, calls the extension,
// turns a login-required result into a redirect, answers what no extension
// took and ends the request.
#pragma once
#include <ctime>

#include "server/http/extension_registry.h"

// Request statuses of the road (the extension's result).
enum : int {
  kRoadDone = 1,
  kRoadKeepConnection = 2,
  kRoadNotMine = 1000,
  kRoadLoginRequired = 1015,
  kRoadPathTooLong = 1016,
};

constexpr int kRoadSerializeSeconds = 600;
constexpr int kRoadPathLimit = 259;
constexpr int kRoadBlockPauseMs = 10;

// Accept-Language tags and their page languages ("" for a known tag
// without pages).
struct VxlLanguageEntry {
  const char* tag;
  const char* language;
};
constexpr int kLanguageSelectionCount = 123;
extern const VxlLanguageEntry LanguageSelection[kLanguageSelectionCount];

// The whole road; the result of the core's own answer, 0 when an extension
// answered.
int ProcessHttpRequest(HTTPRequestPacket* request);
// Maps PATH (null: the request's URL, and PATH_TRANSLATED is set) below
// EXTENSION's UrlBase into OUT (260 bytes, may be null). 1 when an
// extension was given, else 0.
int VxlRuvoMapUrlToPath(HTTPRequestPacket* request, RUVOIsapiReference* extension, const char* path, char* out);
void CheckLanguageSupport(HTTPRequestPacket* request, RUVOIsapiReference* extension);
// The serialisation key of the request (a copy in its group), or null.
char* UrlProcessControl(HTTPRequestPacket* request);
// 1 while an older active request blocks this one, else 0.
int CheckForRequestBlock(HTTPRequestPacket* request, const char* key, time_t deadline, int first);
// The place where NAME starts an entry of the request's HTTP_COOKIE, or null.
const char* VxlRuvoFindCookie(const char* name, EXTENSION_CONTROL_BLOCK* ecb);
// Whether a URL or script name points into a parent directory (also in
// escaped form) or at a dot file or a configuration or secret file type.
bool VxlRuvoIsForbiddenPath(const char* path);
// The Flags word of a registered extension (the working set's hook).
uint32_t VxlRuvoExtensionFlags(const RUVOIsapiExtensionRecord* extension);
