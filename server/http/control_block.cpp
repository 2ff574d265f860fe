// The extension control block of one request and the callbacks an
// extension reads and writes the request through: server variables (stored,
// looked up and copied out with a bounded size protocol), writing to the
// client, reading (the reader already holds the body), and name space
// numbers. The support functions are in support_functions.cpp.
#include "server/http/control_block.h"

#include <strings.h>
#include <sys/random.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/base/debug.h"
#include "server/http/pool_strings.h"
#include "server/http/response.h"

namespace {

// Pool allocations for a request pair the working set's root with the request's own poolGroup.
// Nothing is checked here, so callers must have ruled out a null request and a null workingSet.
unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// An empty PART matches every text, because zero characters are compared.
bool BeginsWithIgnoringCase(const char* text, const char* part) {
  return strncasecmp(text, part, strlen(part)) == 0;
}

// The table is scanned in order and the first hit wins, so a shortened NAME depends on the order
// of the entries: "PATH" would give whichever of PATH_INFO and PATH_TRANSLATED stands first.
// Callers in need of a certain variable pass its full name.
HttpCGIVariable* FindByPrefix(const HTTPRequestPacket* request, const char* name) {
  if (request->serverVariables == nullptr) return nullptr;
  for (int i = 0; i < kHttpCGIVariableCount; ++i) {
    HttpCGIVariable* entry = &request->serverVariables[i];
    if (entry->name != nullptr && BeginsWithIgnoringCase(entry->name, name)) return entry;
  }
  return nullptr;
}

// Takes the whole name, ignoring case. GetServerVariable uses it so that an extension cannot reach
// a variable by a part of its name.
HttpCGIVariable* FindExact(const HTTPRequestPacket* request, const char* name) {
  if (request->serverVariables == nullptr) return nullptr;
  for (int i = 0; i < kHttpCGIVariableCount; ++i) {
    HttpCGIVariable* entry = &request->serverVariables[i];
    if (entry->name != nullptr && strcasecmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

// Header lines whose values are credentials: their values never reach a
// trace.
bool SecretLine(const char* line) {
  // Both spellings are needed: a variable name carries "HTTP_", while the lines inside a value of
  // raw headers do not. Longer names with the same beginning count as credentials too.
  return BeginsWithIgnoringCase(line, "HTTP_COOKIE") || BeginsWithIgnoringCase(line, "HTTP_AUTHORIZATION") ||
         BeginsWithIgnoringCase(line, "Cookie") || BeginsWithIgnoringCase(line, "Authorization");
}

// VALUE as a trace shows it: a credential's value, and the value of each
// credential line in a value of header lines, as "(hidden)"; cut to the
// buffer.
const char* Shown(const char* name, const char* value, char* buffer, size_t size) {
  // Decided by the variable's name before the buffer is touched, so the result may be this literal
  // instead of BUFFER. Callers must use the returned pointer.
  if (SecretLine(name)) return "(hidden)";
  size_t used = 0;
  buffer[0] = '\0';
  // snprintf returns the length it wanted to write, so after a cut line used may exceed size.
  // Testing used + 1 < size ends the loop before size - used could wrap around.
  for (const char* line = value; *line != '\0' && used + 1 < size;) {
    const char* end = strchr(line, '\n');
    size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    if (SecretLine(line)) {
      // The line is cut at its colon so that the name alone is printed: "Cookie: a=b" gets length
      // 6 and comes out as "Cookie: (hidden)".
      const char* colon = static_cast<const char*>(memchr(line, ':', length));
      length = colon != nullptr ? static_cast<size_t>(colon - line) : length;
    }
    int n = snprintf(buffer + used, size - used, "%.*s%s%s", static_cast<int>(length), line,
                     SecretLine(line) ? ": (hidden)" : "", end != nullptr ? "\n" : "");
    if (n < 0) break;
    used += static_cast<size_t>(n);
    if (end == nullptr) break;
    line = end + 1;
  }
  return buffer;
}

// The text stored for PREFIX + VALUE; a header line under "HTTP_" has its
// name upper-cased with "-" as "_".
char* ComposeValue(HTTPRequestPacket* request, const char* prefix, const char* value) {
  char* text = nullptr;
  // Without a prefix the text stays null, start is 0, and the value is appended to nothing.
  if (prefix != nullptr) VxlRuvoCopyString(RootOf(request), &request->poolGroup, &text, prefix, VXL_HERE);
  size_t start = text != nullptr ? strlen(text) : 0;
  VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &text, value, VXL_HERE);
  // Conversion starts behind the prefix and stops at the colon, leaving the header's value as it
  // came: "HTTP_" with "User-Agent: a-b" has start 5 and becomes "HTTP_USER_AGENT: a-b". Other
  // prefixes leave the text unchanged.
  if (prefix != nullptr && strcmp(prefix, "HTTP_") == 0) {
    for (char* p = text + start; *p != '\0' && *p != ':'; ++p) {
      if (*p == '-') *p = '_';
      else if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  return text;
}

// Non-zero draws for the first name space number of a request.
unsigned RandomNumber() {
  unsigned value = 0;
  // GRND_NONBLOCK returns at once instead of waiting for the system's random pool. A failed or
  // short draw falls back to the monotonic clock, which is enough for a starting number.
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    value = static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(now.tv_sec);
  }
  return value;
}

}  // namespace

// The server variables must be filled before this call, since their values are taken here once. A
// null request or working set gives null and leaves the request without a block.
EXTENSION_CONTROL_BLOCK* VxlRuvoInitControlBlock(HTTPRequestPacket* request) {
  if (request == nullptr || request->workingSet == nullptr) return nullptr;
  auto* ecb = VxlRuvoNew<EXTENSION_CONTROL_BLOCK>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  ecb->cbSize = kControlBlockSize;
  ecb->dwVersion = kControlBlockVersion;
  ecb->ConnID = request;
  ecb->dwHttpStatusCode = 0;
  // A missing variable is looked up as "", so DuplicateString is handed a text and not a null
  // pointer.
  auto copy = [request](const char* name) {
    return DuplicateString(RootOf(request), &request->poolGroup, VxlRuvoLookupVariable(request, name), VXL_HERE);
  };
  ecb->lpszMethod = copy("REQUEST_METHOD");
  ecb->lpszQueryString = copy("QUERY_STRING");
  ecb->lpszPathInfo = copy("PATH_INFO");
  ecb->lpszPathTranslated = copy("PATH_TRANSLATED");
  ecb->lpszContentType = copy("CONTENT_TYPE");
  // With kMethodNone the block exposes the receive buffer as it stands, and both counts are the
  // bytes received, a negative count taken as 0.
  if (request->method == kMethodNone) {
    int received = request->received > 0 ? request->received : 0;
    ecb->cbTotalBytes = static_cast<DWORD>(received);
    ecb->cbAvailable = static_cast<DWORD>(received);
    ecb->lpbData = reinterpret_cast<unsigned char*>(request->receiveBuffer);
  } else {
    // Only the reader's own count of held bytes is trusted; the announced
    // total is what the header said.
    const char* length = VxlRuvoLookupVariable(request, "CONTENT_LENGTH");
    // A missing or non-numeric length parses as 0, which also brings cbAvailable down to 0 below.
    // Larger numbers saturate: 5000000000 becomes 4294967295.
    unsigned long total = strtoul(length, nullptr, 10);
    ecb->cbTotalBytes = total > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(total);
    int held = request->bodyInBuffer;
    if (held < 0) held = 0;
    // The held count is limited by the buffer's size when that is known, then by the announced
    // total. For a POST with 5000 bytes claimed, a buffer of 4096 and a length of 3000, it goes
    // 5000, 4096, 3000.
    if (request->bodyBufferSize > 0 && held > request->bodyBufferSize) held = request->bodyBufferSize;
    // For other methods the count is 0 although lpbData is still set, so an extension has to go by
    // cbAvailable and not by the pointer.
    ecb->cbAvailable = request->method == kMethodPost || request->method == kMethodMPost ? static_cast<DWORD>(held) : 0;
    if (ecb->cbAvailable > ecb->cbTotalBytes) ecb->cbAvailable = ecb->cbTotalBytes;
    ecb->lpbData = reinterpret_cast<unsigned char*>(request->content);
  }
  ecb->GetServerVariable = GetServerVariable;
  ecb->WriteClient = WriteClient;
  ecb->ReadClient = ReadClient;
  ecb->ServerSupportFunction = ServerSupportFunction;
  request->controlBlock = ecb;
  return ecb;
}

void VxlRuvoSetControlBlockPath(HTTPRequestPacket* request) {
  if (request == nullptr || request->workingSet == nullptr) return;
  const char* path = VxlRuvoLookupVariable(request, "PATH_TRANSLATED");
  // Stopping at 259 characters leaves room for the terminator written at translatedPath[length].
  size_t length = strnlen(path, kControlBlockPathSize - 1);
  memcpy(request->translatedPath, path, length);
  request->translatedPath[length] = '\0';
  // The request's own copy is made even before a control block exists; the block, when there is
  // one, gets the same shortened text.
  if (request->controlBlock != nullptr)
    CopyStringEx(RootOf(request), &request->poolGroup, &request->controlBlock->lpszPathTranslated, path, length,
                 VXL_HERE);
}

HttpCGIVariable* VxlRuvoPutServerVariable(HTTPRequestPacket* request, const char* name, const char* prefix,
                                          const char* value, int replace) {
  if (request == nullptr || request->workingSet == nullptr || name == nullptr || value == nullptr) return nullptr;
  HttpCGIVariable* entry = FindByPrefix(request, name);
  if (entry == nullptr) return nullptr;
  // The composed text is a separate allocation. Each path below either hands it to the entry or
  // frees it, and a new return must do the same.
  char* text = ComposeValue(request, prefix, value);
  if (DebugCategory(kDebugHttp)) {
    char shown[1024];
    DebugOutput("VxlRuvoPutServerVariable[%d]: %s = %s\n", request->socket, entry->name,
                Shown(entry->name, text, shown, sizeof shown));
  }
  if (replace) {
    // An equal value is dropped and reported as null, the same answer as for an unknown name, so
    // null does not tell a caller that the variable is missing.
    if (entry->value != nullptr && strcmp(entry->value, text) == 0) {
      VxlRuvoFreeMemory(text, VXL_HERE);
      return nullptr;
    }
    char* old = entry->value;
    entry->value = text;
    if (old != nullptr) VxlRuvoFreeMemory(old, VXL_HERE);
    return entry;
  }
  // An empty value counts as unset, so the first text is stored without a leading line feed.
  // Appending "a" and then "b" gives "a", then "a\nb".
  if (entry->value == nullptr || entry->value[0] == '\0') {
    char* old = entry->value;
    entry->value = text;
    if (old != nullptr) VxlRuvoFreeMemory(old, VXL_HERE);
    return entry;
  }
  VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &entry->value, "\n", VXL_HERE);
  VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &entry->value, text, VXL_HERE);
  VxlRuvoFreeMemory(text, VXL_HERE);
  return entry;
}

// The result is never null, but an absent variable and an empty one look alike. It points to the
// stored value itself, which a later VxlRuvoPutServerVariable for the same entry may free.
const char* VxlRuvoLookupVariable(const HTTPRequestPacket* request, const char* name) {
  if (request == nullptr || name == nullptr) return "";
  HttpCGIVariable* entry = FindByPrefix(request, name);
  return entry != nullptr ? Text(entry->value) : "";
}

BOOL GetServerVariable(HCONN connection, const char* name, void* buffer, DWORD* size) {
  auto* request = static_cast<HTTPRequestPacket*>(connection);
  if (request == nullptr) return kFalse;
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("GetServerVariable[%d]: '%s' (%d bytes, %08X)\n", request->socket, Text(name),
                size != nullptr ? static_cast<int>(*size) : 0,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)));
  if (name == nullptr || size == nullptr) return kFalse;
  HttpCGIVariable* entry = FindExact(request, name);
  // An unknown variable leaves *size as it was, which sets it apart from a buffer that is too
  // small, where *size changes to the needed length.
  if (entry == nullptr || entry->value == nullptr) {
    if (DebugCategory(kDebugIsapi)) DebugOutput("GetServerVariable[%d]: '%s' NOT FOUND\n", request->socket, name);
    return kFalse;
  }
  size_t length = strlen(entry->value);
  if (length >= UINT32_MAX) return kFalse;
  // The capacity is read before *size is overwritten with the needed length. For the value "GET"
  // that length is 4: a capacity of 3 fails and reports 4, a capacity of 4 receives the text with
  // its terminator.
  DWORD capacity = *size;
  *size = static_cast<DWORD>(length + 1);
  // A null buffer or one too small learns the size it needs.
  if (buffer == nullptr || length >= capacity) return kFalse;
  memcpy(buffer, entry->value, length + 1);
  if (DebugCategory(kDebugIsapi)) {
    char shown[1024];
    DebugOutput("GetServerVariable[%d]: '%s' (%d bytes)\n'%s'\n", request->socket, entry->name,
                static_cast<int>(length + 1), Shown(entry->name, entry->value, shown, sizeof shown));
  }
  return kTrue;
}

BOOL WriteClient(HCONN connection, const void* data, DWORD* bytes, DWORD reserved) {
  auto* request = static_cast<HTTPRequestPacket*>(connection);
  if (request == nullptr) return kFalse;
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("WriteClient[%d]: Buffer %08X, BytesToWrite %08X, Reserved %08X\n", request->socket,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), bytes != nullptr ? *bytes : 0u, reserved);
  // Reserved may be 0 or 1, and both are handled alike. This refusal leaves *bytes unchanged.
  if (reserved > 1 || bytes == nullptr) return kFalse;
  DWORD total = *bytes;
  if (total > 0 && data == nullptr) {
    *bytes = 0;
    return kFalse;
  }
  const char* at = static_cast<const char*>(data);
  DWORD done = 0;
  int error = 0;
  while (done < total) {
    DWORD left = total - done;
    // The send takes a signed length, so a large write is split: 3000000000 bytes go as 2147483647
    // and then 852516353.
    int chunk = left > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    int sent = 0;
    error = VxlRuvoSendHttp(&request->socket, at + done, chunk, &sent);
    // Progress is added before the error is tested, so *bytes also counts what went out in a call
    // that then failed.
    if (sent > 0) done += static_cast<DWORD>(sent);
    if (error != 0) break;
  }
  // An empty write never enters the loop, so a closed socket is noticed here.
  if (total == 0 && request->socket == -1) error = 1;
  if (DebugCategory(kDebugHttp)) DebugOutput("WriteClient[%d]: %d bytes sent\n", request->socket, static_cast<int>(done));
  *bytes = done;
  return error == 0 ? kTrue : kFalse;
}

BOOL ReadClient(HCONN connection, void* buffer, DWORD* size) {
  auto* request = static_cast<HTTPRequestPacket*>(connection);
  if (request == nullptr) return kFalse;
  if (DebugCategory(kDebugIsapiCalls))
    DebugOutput("ReadClient[%d]: Buffer %08X, BufferSize %08X\n", request->socket,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), size != nullptr ? *size : 0u);
  if (buffer == nullptr || size == nullptr) return kFalse;
  // The reader stored the whole body already: what the block's data does
  // not hold is in the body file, never on the connection.
  if (*size > 0) static_cast<char*>(buffer)[0] = '\0';
  *size = 0;
  // Success with a size of 0 reads as the end of the data, so an extension that reads until
  // nothing comes stops after its first call.
  return kTrue;
}

uint16_t VxlRuvoGetNameSpace(HTTPRequestPacket* request) {
  if (request == nullptr) return 0;
  // A counter of 0 means that no number has been drawn for this request yet.
  if (request->nameSpaceCounter == 0) {
    // Starting at 0 forces a first draw. The remainder lies in 0..99 and anything below 10 is
    // drawn again, so a request begins at 10..99.
    unsigned n = 0;
    while (n < 10) n = (static_cast<unsigned>(time(nullptr)) + RandomNumber()) % 100;
    request->nameSpaceCounter = static_cast<uint16_t>(n);
    return request->nameSpaceCounter;
  }
  // After 65535 the count goes on at 10. Letting it reach 0 would look like a fresh request and
  // cause a new draw.
  request->nameSpaceCounter = request->nameSpaceCounter == 65535 ? 10 : static_cast<uint16_t>(request->nameSpaceCounter + 1);
  return request->nameSpaceCounter;
}
