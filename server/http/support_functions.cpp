// The server support functions behind ServerSupportFunction: one table of
// codes, their names and their handlers. Every text handed back goes
// through one of two bounded copy protocols, and nothing an extension
// passes (a length, a file name, header bytes) is used beyond what it
// holds or what the request's own buffers hold.
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/control_block.h"
#include "server/http/extension_registry.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/response.h"
#include "server/http/startup.h"

namespace {

// One call, as the handlers see it.
struct SupportCall {
  // ServerSupportFunction checks the request and its working set for null before it builds a call,
  // so the handlers dereference both without a check of their own.
  HTTPRequestPacket* request;
  EXTENSION_CONTROL_BLOCK* ecb;  // may be null: a request without a block
  DWORD code;
  // What buffer, size and dataType carry depends on the code. Despite its type, dataType may point
  // to header bytes, a path, a result word or room for a pointer, and each may be null, so a
  // handler tests those it needs.
  void* buffer;
  // On entry this is a capacity or a text length. Some handlers write it back, as the length
  // needed or the number of bytes sent.
  DWORD* size;
  DWORD* dataType;
  int socket;  // the socket at the call, for traces
};

// FALSE only when an answer the handler sent failed.
using SupportHandler = BOOL (*)(SupportCall& call);

// Name and handler are null independently of each other: a code can be known for traces and do
// nothing, or be served and show no name.
struct SupportFunctionEntry {
  DWORD code;
  const char* name;        // null: served without a name
  SupportHandler handler;  // null: does nothing
};

// The longest path that leaves room for its terminator in a buffer of kControlBlockPathSize bytes.
// SendFile puts the terminator at index length, so translatedPath must be at least that large.
constexpr size_t kPathLimit = kControlBlockPathSize - 1;

unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }
const char* Text(const char* text) { return text != nullptr ? text : ""; }
const char* AsText(const void* p) { return static_cast<const char*>(p); }

// A lone carriage return or a lone line feed counts, not just the pair.
bool HasLineBreak(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// The size protocol: the needed length (text + 1) goes to *size; the text
// is copied only when the capacity given holds it.
void CopyBySize(const char* text, DWORD* size, DWORD* dataType) {
  if (size == nullptr) return;
  size_t length = strlen(text);
  // Beyond this bound length + 1 would not fit a DWORD and the length reported would wrap; *size
  // is then left as it was.
  if (length >= UINT32_MAX) return;
  DWORD needed = static_cast<DWORD>(length + 1);
  // The capacity has to be read before *size is overwritten. For the text "en" and a capacity of
  // 2, *size becomes 3 and nothing is copied; a second call with 3 bytes gets the text.
  DWORD capacity = *size;
  *size = needed;
  // A null dataType thus asks for the length alone.
  if (dataType == nullptr || capacity < needed) return;
  memcpy(dataType, text, needed);
}

// The length-in-buffer protocol: a text that fits is copied; otherwise the
// buffer's first word learns the length needed (0 for no text).
void CopyLengthInBuffer(const char* text, void* buffer, DWORD* size, DWORD* dataType) {
  size_t length = text != nullptr ? strlen(text) : 0;
  // The strict comparison keeps a byte for the terminator: "abc" is copied with a size of 4 but
  // not with 3. Unlike CopyBySize, this leaves *size unchanged, so a caller learns of a text that
  // did not fit from the buffer alone.
  if (text != nullptr && size != nullptr && dataType != nullptr && length < *size) {
    memcpy(dataType, text, length + 1);
    return;
  }
  if (buffer == nullptr) return;
  // For "abc" the word is 4. It is also written when size or dataType is null, so the buffer must
  // have room for four bytes whenever it is given.
  uint32_t needed = text != nullptr && length < UINT32_MAX ? static_cast<uint32_t>(length + 1) : 0;
  memcpy(buffer, &needed, sizeof needed);
}

// Writes a whole pointer, which on a 64-bit platform is twice the size of a DWORD, so the caller's
// variable must be pointer-sized. Copying bytes avoids relying on its alignment.
void SetPointer(DWORD* dataType, const void* value) {
  if (dataType != nullptr) memcpy(dataType, &value, sizeof value);
}

// The extra header bytes of codes 1 and 3, or the empty line that ends the
// head when there are none. The count is the size's value, never more than
// the text holds.
void SendExtraHeaders(SupportCall& call) {
  int* socket = &call.request->socket;
  if (call.dataType == nullptr) {
    VxlRuvoSendHttpString(socket, "");
    return;
  }
  // No line is added after these bytes by this function, so a caller that passes its own headers
  // must include the empty line that closes them.
  const char* bytes = AsText(call.dataType);
  size_t limit = call.size != nullptr ? *call.size : SIZE_MAX;
  // Stops at the first zero byte or at the limit, whichever comes first: a size of 100 over a text
  // of 20 characters sends 20. Without a size only the terminator and INT_MAX bound the count,
  // which has to fit the int the sender takes.
  size_t count = strnlen(bytes, limit > INT_MAX ? INT_MAX : limit);
  int sent = 0;
  VxlRuvoSendHttp(socket, bytes, static_cast<int>(count), &sent);
  // The caller's length is replaced by the number of bytes that went out, 0 if none did.
  if (call.size != nullptr) *call.size = static_cast<DWORD>(sent);
}

void SendDateAndServer(HTTPRequestPacket* request) {
  char date[kHttpPhraseSize];
  VxlRuvoSendHttpString(&request->socket, "Date: %s", HttpRequestDate(date, sizeof date));
  VxlRuvoSendHttpString(&request->socket, "Server: %s/%d.%d", HttpServerName, HttpServerMajorVersion,
                        HttpServerMinorVersion);
}

// The order matters: status line first, then the header lines, and the extra headers last because
// they end the head. The block's status is set as well, so that it agrees with what was sent.
BOOL Redirect(SupportCall& call) {
  HTTPRequestPacket* request = call.request;
  if (call.ecb != nullptr) call.ecb->dwHttpStatusCode = 302;
  SendHttpStatus(request, 302);
  SendDateAndServer(request);
  // The line writer refuses a location holding a line break: a redirect
  // never carries a header of the URL's making.
  if (call.buffer != nullptr) VxlRuvoSendHttpString(&request->socket, "Location: %s", AsText(call.buffer));
  SendExtraHeaders(call);
  return kTrue;
}

BOOL ResponseHeader(SupportCall& call) {
  HTTPRequestPacket* request = call.request;
  DWORD status = 200;
  if (call.ecb != nullptr) {
    // A block whose status was not set counts as 200, and that value is stored back for later
    // readers of the block.
    if (call.ecb->dwHttpStatusCode == 0) call.ecb->dwHttpStatusCode = 200;
    status = call.ecb->dwHttpStatusCode;
  }
  if (call.buffer == nullptr) {
    SendHttpStatus(request, static_cast<int>(status));
  } else {
    int minor = HttpMinorVersion;
    RUVOWorkingSet* ws = request->workingSet;
    // Either of the flag bits 32 and 64 makes the status line carry the request's own minor
    // version instead of the server's. Without a current extension or without the hook, the
    // server's stays.
    if (request->currentExtension != nullptr && ws->hooks.extensionFlags != nullptr &&
        (ws->hooks.extensionFlags(request->currentExtension) & (32u | 64u)) != 0)
      minor = request->versionMinor;
    // The buffer holds the status line after the version, such as "200 OK".
    VxlRuvoSendHttpString(&request->socket, "HTTP/%d.%d %s", HttpMajorVersion, minor, AsText(call.buffer));
  }
  // The choice rests on the block's status, or on 200 without a block, and not on the text in the
  // buffer.
  if (status == 200) SendDateAndServer(request);
  SendExtraHeaders(call);
  return kTrue;
}

// Whether an answer failed: an error reported, or the connection lost on
// the way.
bool AnswerFailed(int result, HTTPRequestPacket* request, bool wasOpen) {
  // The caller must note wasOpen before it sends. A socket that was already -1 by then does not
  // count as lost during the answer.
  return result != 0 || (wasOpen && request->socket == -1);
}

// Serves three codes that differ here in the trace word and in the code passed to the form hook.
// The path is settled in translatedPath, the hook may then work on it, and ProcessHttpFile and
// SendHttpResponse produce the answer.
BOOL SendFile(SupportCall& call) {
  HTTPRequestPacket* request = call.request;
  RUVOWorkingSet* ws = request->workingSet;
  const char* kind = call.code == HSE_REQ_SEND_GENERIC_FILE   ? "file"
                     : call.code == HSE_REQ_SEND_GENERIC_FORM ? "form"
                                                              : "send as form";
  if (call.size != nullptr && *call.size != 0 && call.dataType != nullptr) {
    // The name ends at the given size, at kPathLimit or at its first zero byte, whichever comes
    // first, so it need not be terminated; a longer name is cut.
    size_t given = *call.size < kPathLimit ? *call.size : kPathLimit;
    size_t length = strnlen(AsText(call.dataType), given);
    memcpy(request->translatedPath, call.dataType, length);
    request->translatedPath[length] = '\0';
    if (DebugCategory(kDebugIsapiCalls))
      DebugOutput("ServerSupportFunction[%d]: form length %d name %s\n", call.socket, static_cast<int>(*call.size),
                  request->translatedPath);
  } else {
    // Without a name from the caller the block's own translated path is used. With no block
    // either, the path is empty and the answer becomes a 404.
    const char* path = call.ecb != nullptr ? Text(call.ecb->lpszPathTranslated) : "";
    size_t length = strnlen(path, kPathLimit);
    memcpy(request->translatedPath, path, length);
    request->translatedPath[length] = '\0';
    if (DebugCategory(kDebugIsapiCalls))
      DebugOutput("ServerSupportFunction[%d]: form default %s\n", call.socket, request->translatedPath);
  }
  if (DebugCategory(kDebugIsapi | kDebugForm))
    DebugOutput("ServerSupportFunction[%d]: %s %s\n", call.socket, kind, request->translatedPath);
  // Just the pointer is kept, so the caller's table must stay valid while the request uses it.
  request->tagTable = static_cast<const RUVOHtmlTag*>(call.buffer);

  // Read before the hook runs, so that a connection lost inside the hook is noticed too.
  bool wasOpen = request->socket != -1;
  bool failed = false;
  if (request->translatedPath[0] == '\0') {
    failed = true;
    request->httpStatus = 404;
  } else if (ws->hooks.processHtmlForm != nullptr) {
    // Without this hook the file goes to ProcessHttpFile directly.
    uint32_t changes = 0;
    failed = ws->hooks.processHtmlForm(request, static_cast<int>(call.code), 1, request->translatedPath,
                                       request->tagTable, &changes) != 0;
    if (failed) request->httpStatus = 500;
  }
  if (failed) {
    // The answer is the server's page for the status, not a raw template.
    request->translatedPath[0] = '\0';
    request->responseLength = 0;
    return AnswerFailed(SendHttpResponse(request), request, wasOpen) ? kFalse : kTrue;
  }
  // A non-zero result ends the call with kTrue and without SendHttpResponse being called from
  // here.
  if (ProcessHttpFile(request) != 0) return kTrue;
  return AnswerFailed(SendHttpResponse(request), request, wasOpen) ? kFalse : kTrue;
}

BOOL Registration(SupportCall& call) {
  RUVOWorkingSet* ws = call.request->workingSet;
  // A configuration pass needs a started server.
  if (ws->startup == nullptr) return kTrue;
  int result = 0;
  // A flags value of 0 sets none of the kConfigure bits: no check for another instance, no
  // connecting or reconnecting, and no hold on reloading other instances' extensions. The result
  // is dropped, so the extension gets kTrue even when the pass reports an error.
  VxlRuvoConfigureHTTPServer(ws, 0, &result);
  return kTrue;
}

BOOL DebugFile(SupportCall& call) {
  // A size of 0 has to be refused, because the terminator below goes to capacity - 1.
  if (call.size == nullptr || call.dataType == nullptr || *call.size == 0) return kTrue;
  char* buffer = reinterpret_cast<char*>(call.dataType);
  int capacity = *call.size > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(*call.size);
  // Leaves a valid empty text should the call below write nothing; the terminator after it covers
  // a name that fills the buffer.
  buffer[0] = '\0';
  VxlRuvoHTTPGetDebugFile(call.request, buffer, capacity);
  buffer[capacity - 1] = '\0';
  if (DebugCategory(kDebugIsapiCalls)) DebugOutput("ServerSupportFunction[%d]: debugFile '%s'\n", call.socket, buffer);
  return kTrue;
}

BOOL UserDirectory(SupportCall& call) {
  HTTPRequestPacket* request = call.request;
  RUVOWorkingSet* ws = request->workingSet;
  if (ws->hooks.buildUserPath == nullptr) return kTrue;
  char directory[kControlBlockPathSize] = {};
  // When the hook is absent or fails, *size keeps the caller's capacity and kTrue is still
  // returned, so the return value does not tell whether a directory was delivered.
  if (ws->hooks.buildUserPath(request, directory, sizeof directory) != 0) return kTrue;
  directory[sizeof directory - 1] = '\0';
  CopyBySize(directory, call.size, call.dataType);
  if (DebugCategory(kDebugIsapiCalls)) DebugOutput("ServerSupportFunction[%d]: dir '%s'\n", call.socket, directory);
  return kTrue;
}

bool EqualIgnoringCase(const char* a, size_t aLength, const char* b) {
  // Comparing the lengths first keeps a mere beginning from matching: "Size" does not equal
  // "SizeMax".
  return strlen(b) == aLength && strncasecmp(a, b, aLength) == 0;
}

// The property NAME names: ":port/Extension/Property" in any extension,
// a bare property name from the current extension onwards.
const RUVOPropertyList* FindProperty(HTTPRequestPacket* request, const char* name) {
  // The caller holds kSectionWorkingSet during the walk. The result points into an extension's own
  // property table and is not a copy.
  RUVOWorkingSet* ws = request->workingSet;
  bool qualified = name[0] == ':';
  // A bare name follows the Next links from the current extension, so extensions earlier in the
  // list are not searched, and without a current extension nothing is found.
  RUVOIsapiReference* first = qualified ? ws->extensions : request->currentExtension;
  size_t nameLength = strlen(name);
  for (RUVOIsapiReference* ref = first; ref != nullptr; ref = ref->Next) {
    if (ref->Properties == nullptr) continue;
    // The count includes the terminating entry; both bound the walk.
    for (uint32_t i = 0; i < ref->PropertiesCount && ref->Properties[i].Size != 0; ++i) {
      const RUVOPropertyList* property = &ref->Properties[i];
      if (property->Name == nullptr) continue;
      if (!qualified) {
        if (EqualIgnoringCase(name, nameLength, property->Name)) return property;
        continue;
      }
      char full[3 * kControlBlockPathSize];
      // With port "8080", extension "/Survey" and property "Title" this gives
      // ":8080/Survey/Title"; the slash after the port comes from the extension's name. The
      // precision bounds the port by its field, so it may fill the field without a terminator.
      int n = snprintf(full, sizeof full, ":%.*s%s/%s", static_cast<int>(sizeof ref->HostInetPort),
                       ref->HostInetPort, ref->Name, property->Name);
      // A name that was cut to fit is skipped, since its shortened form could match a different
      // property.
      if (n > 0 && static_cast<size_t>(n) < sizeof full && EqualIgnoringCase(name, nameLength, full)) return property;
    }
  }
  return nullptr;
}

BOOL CheckSecurity(SupportCall& call) {
  if (call.buffer == nullptr || call.dataType == nullptr) return kTrue;
  HTTPRequestPacket* request = call.request;
  RUVOWorkingSet* ws = request->workingSet;
  *call.dataType = 0;
  const char* name = AsText(call.buffer);
  if (DebugCategory(kDebugIsapiCalls)) DebugOutput("ServerSupportFunction[%d]: '%s'\n", call.socket, name);
  const RUVOPropertyList* property = nullptr;
  {
    // The extension list belongs to the working set.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    property = FindProperty(request, name);
  }
  // The rights stay at the 0 set above for an unknown property or a missing hook. The function
  // returns kTrue then too, so an extension must look at the rights and not at the result.
  if (property == nullptr || ws->hooks.accessRights == nullptr) return kTrue;
  *call.dataType = ws->hooks.accessRights(request, property);
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d]: '%s' %08X\n", call.socket, name, *call.dataType);
  return kTrue;
}

BOOL GetCookie(SupportCall& call) {
  CopyLengthInBuffer(call.request->responseCookie, call.buffer, call.size, call.dataType);
  // The cookie is a credential: traces show only whether there is one.
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d]: cookie '%s'\n", call.socket,
                call.request->responseCookie != nullptr ? "(hidden)" : "");
  return kTrue;
}

// Parameter texts of login and account forms hold passwords.
bool MayHoldSecret(const char* text) {
  // One match anywhere hides the whole text, which errs towards hiding: "compass=north" contains
  // "pass" and is hidden as well.
  return VxlRuvoSubString(text, "pass", 1) != nullptr || VxlRuvoSubString(text, "token", 1) != nullptr ||
         VxlRuvoSubString(text, "cookie", 1) != nullptr;
}

BOOL ParseMethod(SupportCall& call) {
  if (call.dataType == nullptr) return kTrue;
  RUVOWorkingSet* ws = call.request->workingSet;
  char* text = nullptr;
  // Without the hook or the block the text stays null, and that null is still stored, so the
  // caller's variable does not keep an old value.
  if (ws->hooks.parseMethod != nullptr && call.ecb != nullptr)
    text = ws->hooks.parseMethod(call.ecb, static_cast<const char*>(call.buffer));
  SetPointer(call.dataType, text);
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d]: args '%s'\n", call.socket,
                text != nullptr && MayHoldSecret(text) ? "(hidden)" : Text(text));
  return kTrue;
}

BOOL FormValue(SupportCall& call) {
  if (call.dataType == nullptr) return kTrue;
  // The caller gets the request's own pointer, possibly null, and not a copy; it must not be used
  // after the request has replaced or released the value.
  SetPointer(call.dataType, call.request->tagArgument);
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d]: value '%s'\n", call.socket, Text(call.request->tagArgument));
  return kTrue;
}

BOOL HttpHandle(SupportCall& call) {
  // The handle is the working set itself, the type that entry points such as RUVOSignalShutdown
  // take.
  SetPointer(call.dataType, call.request->workingSet);
  return kTrue;
}

BOOL CacheFile(SupportCall& call) {
  CopyLengthInBuffer(call.request->bodyFileName, call.buffer, call.size, call.dataType);
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d]: cachefile '%s'\n", call.socket, Text(call.request->bodyFileName));
  return kTrue;
}

BOOL SetContentType(SupportCall& call) {
  // The type ends up in a header line, where a line break would begin another one. Such a type is
  // ignored, and one set earlier stays in force.
  if (call.buffer == nullptr || HasLineBreak(AsText(call.buffer))) return kTrue;
  HTTPRequestPacket* request = call.request;
  VxlRuvoCopyString(RootOf(request), &request->poolGroup, &request->contentTypeOut, AsText(call.buffer), VXL_HERE);
  return kTrue;
}

BOOL AddHttpHeader(SupportCall& call) {
  if (call.buffer == nullptr) return kTrue;
  const char* line = AsText(call.buffer);
  // The first colon divides the line, so a value may contain more of them. "X-Mode: on" gives the
  // name "X-Mode" and the value " on", its leading space included.
  const char* colon = strchr(line, ':');
  // A line break would end the header early and start one of the text's
  // own making: such a line is not added.
  if (colon == nullptr || colon == line || HasLineBreak(line)) return kTrue;
  HTTPRequestPacket* request = call.request;
  auto* entry = VxlRuvoNew<VxlHeaderEntry>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  CopyStringEx(RootOf(request), &request->poolGroup, &entry->name, line, static_cast<size_t>(colon - line), VXL_HERE);
  VxlRuvoCopyString(RootOf(request), &request->poolGroup, &entry->value, colon + 1, VXL_HERE);
  // Walking the links rather than the entries lets an empty list take the same path as a filled
  // one. Headers keep the order of the calls, and a repeated name is added again, not replaced.
  VxlHeaderEntry** tail = &request->responseHeaders;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return kTrue;
}

BOOL Upload(SupportCall& call) {
  if (call.buffer == nullptr || call.size == nullptr || call.dataType == nullptr) return kTrue;
  HTTPRequestPacket* request = call.request;
  RUVOWorkingSet* ws = request->workingSet;
  // The caller's record works both ways: flags, prefix and directory go in, status comes out. The
  // stored file's path goes to dataType instead.
  auto* upload = static_cast<VxlUploadRequest*>(call.buffer);
  const char* method = call.ecb != nullptr ? Text(call.ecb->lpszMethod) : "";
  const char* type = call.ecb != nullptr ? Text(call.ecb->lpszContentType) : "";
  const char* boundary = VxlRuvoSubString(type, "boundary=", 1);
  // The method must be exactly "POST", while the type is compared without regard to case. The 20
  // characters include the semicolon, so a type without parameters is refused.
  if (strcmp(method, "POST") != 0 || strncasecmp(type, "multipart/form-data;", 20) != 0 || boundary == nullptr ||
      ws->hooks.processMultiFormData == nullptr) {
    upload->status = kUploadFailed;
    return kTrue;
  }
  // The boundary runs to the end of the content type, so quotes and later parameters are still in
  // it when the hook receives it.
  boundary += strlen("boundary=");
  char path[kControlBlockPathSize] = {};
  // Set before the call, so a hook that leaves the status alone counts as successful.
  upload->status = 0;
  ws->hooks.processMultiFormData(call.ecb, boundary, upload->flags, upload->prefix, upload->directory, &upload->status,
                                 path);
  path[sizeof path - 1] = '\0';
  if (upload->status != 0) return kTrue;
  size_t length = strlen(path);
  // An equal length is too long as well, because the terminator needs a byte: a path of 12
  // characters takes a size of 13. An empty path is reported as a failure too.
  if (length == 0 || length >= *call.size) {
    upload->status = kUploadFailed;
    return kTrue;
  }
  memcpy(call.dataType, path, length + 1);
  if (DebugCategory(kDebugIsapiCalls)) DebugOutput("ServerSupportFunction[%d]: uploaded '%s'\n", call.socket, path);
  return kTrue;
}

BOOL BufferForm(SupportCall& call) {
  if (call.dataType == nullptr) return kTrue;
  HTTPRequestPacket* request = call.request;
  const char* text = AsText(call.dataType);
  size_t limit = call.size != nullptr ? *call.size : SIZE_MAX;
  // The INT_MAX bound also keeps the conversion to the int responseLength below from overflowing.
  size_t length = strnlen(text, limit > INT_MAX ? INT_MAX : limit);
  // The text is copied into the request's pool, so the extension may reuse its buffer after the
  // call; the tag table below is kept by pointer only.
  CopyStringEx(RootOf(request), &request->poolGroup, &request->body, text, length, VXL_HERE);
  request->responseLength = static_cast<int>(length);
  request->bodyKind = kBodyText;
  request->tagTable = static_cast<const RUVOHtmlTag*>(call.buffer);
  // This replaces a content type that SetContentType stored earlier in the same request.
  VxlRuvoCopyString(RootOf(request), &request->poolGroup, &request->contentTypeOut, "text/html", VXL_HERE);
  bool wasOpen = request->socket != -1;
  return AnswerFailed(SendHttpResponse(request), request, wasOpen) ? kFalse : kTrue;
}

BOOL SetFormTag(SupportCall& call) {
  RUVOWorkingSet* ws = call.request->workingSet;
  // Without the hook, or with either text missing, the tag is silently dropped and kTrue is
  // returned.
  if (call.buffer == nullptr || call.dataType == nullptr || ws->hooks.pushTag == nullptr) return kTrue;
  ws->hooks.pushTag(call.request, AsText(call.buffer), AsText(call.dataType));
  return kTrue;
}

BOOL ConfigurationBase(SupportCall& call) {
  RUVOWorkingSet* ws = call.request->workingSet;
  // One byte more than the field, so that a directory filling it completely still gets a
  // terminator.
  char base[sizeof ws->dataDirectory + 1];
  // The directory in the start-up record takes precedence; the working set's own serves when there
  // is no record or its entry is empty.
  const char* from = ws->startup != nullptr && ws->startup->dataDirectory[0] != '\0' ? ws->startup->dataDirectory
                                                                                       : ws->dataDirectory;
  snprintf(base, sizeof base, "%.*s", static_cast<int>(sizeof ws->dataDirectory), from);
  CopyBySize(base, call.size, call.dataType);
  if (DebugCategory(kDebugIsapiCalls)) DebugOutput("ServerSupportFunction[%d]: base '%s'\n", call.socket, base);
  return kTrue;
}

BOOL DefaultLanguage(SupportCall& call) {
  RUVOWorkingSet* ws = call.request->workingSet;
  char language[sizeof ws->defaultLanguage + 1];
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Copied out under the section so that the caller's memory is written and the trace made after
    // it is released. The precision allows for a language that fills its field without a
    // terminator.
    snprintf(language, sizeof language, "%.*s", static_cast<int>(sizeof ws->defaultLanguage), ws->defaultLanguage);
  }
  CopyBySize(language, call.size, call.dataType);
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d]: defaultLanguage '%s'\n", call.socket, language);
  return kTrue;
}

BOOL Language(SupportCall& call) {
  // A request without a language answers with an empty text, for which the length reported is 1.
  const char* language = Text(call.request->language);
  CopyBySize(language, call.size, call.dataType);
  if (DebugCategory(kDebugIsapiCalls)) DebugOutput("ServerSupportFunction[%d]: language '%s'\n", call.socket, language);
  return kTrue;
}

BOOL NameSpace(SupportCall& call) {
  // One DWORD is written and the size is not consulted; the same holds for ClientAddress.
  if (call.dataType != nullptr) *call.dataType = VxlRuvoGetNameSpace(call.request);
  return kTrue;
}

BOOL ClientAddress(SupportCall& call) {
  if (call.dataType != nullptr) *call.dataType = call.request->clientAddress;
  return kTrue;
}

// Both the dispatch and the name lookup read this table, so a new code needs just a row here. The
// first row with a matching code wins, so a repeated code would hide its later row. Rows without a
// handler make the call return kTrue with nothing done, and appear by name in traces.
constexpr SupportFunctionEntry kSupportFunctions[] = {
    {HSE_REQ_SEND_URL_REDIRECT_RESP, "HSE_REQ_SEND_URL_REDIRECT_RESP", Redirect},
    {HSE_REQ_SEND_URL, "HSE_REQ_SEND_URL", nullptr},
    {HSE_REQ_SEND_RESPONSE_HEADER, "HSE_REQ_SEND_RESPONSE_HEADER", ResponseHeader},
    {HSE_REQ_DONE_WITH_SESSION, "HSE_REQ_DONE_WITH_SESSION", nullptr},
    {HSE_REQ_MAP_URL_TO_PATH, "HSE_REQ_MAP_URL_TO_PATH", nullptr},
    {HSE_REQ_GET_SSPI_INFO, "HSE_REQ_GET_SSPI_INFO", nullptr},
    {HSE_APPEND_LOG_PARAMETER, "HSE_APPEND_LOG_PARAMETER", nullptr},
    {HSE_REQ_SEND_URL_EX, "HSE_REQ_SEND_URL_EX", nullptr},
    {HSE_REQ_IO_COMPLETION, "HSE_REQ_IO_COMPLETION", nullptr},
    {HSE_REQ_TRANSMIT_FILE, "HSE_REQ_TRANSMIT_FILE", nullptr},
    {HSE_REQ_REFRESH_ISAPI_ACL, "HSE_REQ_REFRESH_ISAPI_ACL", nullptr},
    {HSE_REQ_SEND_GENERIC_FILE, "HSE_REQ_SEND_GENERIC_FILE", SendFile},
    {HSE_REQ_SEND_GENERIC_FORM, "HSE_REQ_SEND_GENERIC_FORM", SendFile},
    {HSE_REQ_ISAPI_REGISTRATION, "HSE_REQ_ISAPI_REGISTRATION", Registration},
    {HSE_REQ_ISAPI_DEBUG, "HSE_REQ_ISAPI_DEBUG", DebugFile},
    {HSE_REQ_USER_DIRECTORY, "HSE_REQ_USER_DIRECTORY", UserDirectory},
    {HSE_REQ_CHECK_SECURITY, "HSE_REQ_CHECK_SECURITY", CheckSecurity},
    {HSE_REQ_GET_COOKIE, "HSE_REQ_GET_COOKIE", GetCookie},
    {HSE_REQ_PARSE_METHOD, "HSE_REQ_PARSE_METHOD", ParseMethod},
    {HSE_REQ_GET_FORM_VALUE, "HSE_REQ_GET_FORM_VALUE", FormValue},
    {HSE_REQ_GET_HTTP_HANDLE, "HSE_REQ_GET_HTTP_HANDLE", HttpHandle},
    {HSE_REQ_CACHE_FILE, "HSE_REQ_CACHE_FILE", CacheFile},
    {HSE_REQ_SET_CONTENT_TYPE, "HSE_REQ_SET_CONTENT_TYPE", SetContentType},
    {HSE_REQ_ADD_HTTP_HEADER, "HSE_REQ_ADD_HTTP_HEADER", AddHttpHeader},
    {HSE_REQ_SEND_AS_FORM, "HSE_REQ_SEND_AS_FORM", SendFile},
    {HSE_REQ_PARSE_MULTIFORM, "HSE_REQ_PARSE_MULTIFORM", Upload},
    {HSE_REQ_SEND_BUFFER_FORM, "HSE_REQ_SEND_BUFFER_FORM", BufferForm},
    {HSE_REQ_SET_FORM_TAG, "HSE_REQ_SET_FORM_TAG", SetFormTag},
    {HSE_REQ_CONFIGURATION_BASE, "HSE_REQ_CONFIGURATION_BASE", ConfigurationBase},
    {HSE_REQ_DEFAULT_LANGUAGE, "HSE_REQ_DEFAULT_LANGUAGE", DefaultLanguage},
    {HSE_REQ_LANGUAGE, "HSE_REQ_LANGUAGE", Language},
    {HSE_REQ_GET_NAMESPACE, "HSE_REQ_GET_NAMESPACE", NameSpace},
    {HSE_REQ_CLIENT_ADDRESS, nullptr, ClientAddress},
};

// The entry returned lies in the static table and stays valid; null means the code is not listed.
const SupportFunctionEntry* FindSupportFunction(DWORD code) {
  for (const SupportFunctionEntry& entry : kSupportFunctions)
    if (entry.code == code) return &entry;
  return nullptr;
}

}  // namespace

// No capacity is passed, so the buffer must hold the longest name: HSE_REQ_SEND_URL_REDIRECT_RESP
// takes 31 bytes with its terminator. For an unknown or unnamed code the buffer is left untouched,
// so callers should set it to an empty text first.
char* GetSupportFunction(DWORD code, char* buffer) {
  const SupportFunctionEntry* entry = FindSupportFunction(code);
  if (buffer != nullptr && entry != nullptr && entry->name != nullptr) strcpy(buffer, entry->name);
  return buffer;
}

// The connection handle is the request itself. An unknown code, one without a handler and a
// request that cannot be answered all return kTrue, so the result does not tell an extension
// whether its code is supported.
BOOL ServerSupportFunction(HCONN connection, DWORD code, void* buffer, DWORD* size, DWORD* dataType) {
  auto* request = static_cast<HTTPRequestPacket*>(connection);
  if (request == nullptr || request->workingSet == nullptr) return kTrue;
  // Kept from before the handler runs, since a lost connection sets the request's socket to -1 and
  // the closing trace would no longer show which one it was.
  int socket = request->socket;
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ServerSupportFunction[%d] (%d, %08X, %08X, %08X);\n", socket, static_cast<int>(code),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(size)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(dataType)));
  // A closed connection, or a request without an HTTP/1.x head (raw data
  // among them), has nobody to answer.
  if (request->socket == -1 || request->versionMajor != 1) return kTrue;
  const SupportFunctionEntry* entry = FindSupportFunction(code);
  if (DebugCategory(kDebugIsapiCalls)) {
    // Starts empty because GetSupportFunction writes nothing for a code without a name.
    char name[64] = "";
    DebugOutput("ServerSupportFunction[%d]: %s\n", socket, GetSupportFunction(code, name));
  }
  BOOL result = kTrue;
  if (entry != nullptr && entry->handler != nullptr) {
    // The control block may be null here, so handlers that use it test it first.
    SupportCall call{request, request->controlBlock, code, buffer, size, dataType, socket};
    result = entry->handler(call);
  }
  if (DebugCategory(kDebugIsapi)) DebugOutput("ServerSupportFunction[%d]: %s#%d\n", socket, VXL_HERE);
  return result;
}
