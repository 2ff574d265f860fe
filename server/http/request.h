// The request record: one per connection, one pool block in the request's
// own pool group, holding everything the reader parsed, what the request
// road decided and what the response writer sends. Also the per-request
// server variable table and the small list records hung off the request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "server/base/debug.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"

// The value of the record's size field.
constexpr uint32_t kHttpRequestRecordSize = 450;

enum HttpMethod : int {
  kMethodNone = 0,
  kMethodGet = 1,
  kMethodPost = 2,
  kMethodHead = 3,
  kMethodPut = 4,
  kMethodOptions = 5,
  kMethodMGet = 6,
  kMethodMPost = 7,
};

// Request flags: "File-Redirect:" sets the top bit; the rest come from
// "Vexlan-HTTPServerVersion:".
constexpr uint32_t kRequestFileRedirect = 0x80000000u;

// User flags (access control): a password change; no core answer to OPTIONS.
constexpr uint32_t kUserPasswordChange = 0x1;
constexpr uint32_t kUserNoOptionsAnswer = 0x4;

// One header line, {next, name, value}: request and response headers.
struct VxlHeaderEntry {
  VxlHeaderEntry* next;
  char* name;
  char* value;
};

// One entry of a file-name stack (forms asked for, forms in progress,
// files to delete when the request ends).
struct VxlFileNameEntry {
  VxlFileNameEntry* next;
  char* name;
};

struct VxlTagStack;                // template engine
struct RUVOHtmlTag;                // tag table entries (template engine)
struct EXTENSION_CONTROL_BLOCK;    // extension interface
struct RUVOIsapiExtensionRecord;   // the extension serving the request

// One server variable: the name is the table's, the value a pool string.
struct HttpCGIVariable {
  const char* name;
  char* value;
};

constexpr int kHttpCGIVariableCount = 24;
enum HttpCGIIndex : int {
  kCgiAllHttp = 0,
  kCgiAuthType,
  kCgiContentLength,
  kCgiContentType,
  kCgiGatewayInterface,
  kCgiHttpAccept,
  kCgiHttpAuthorization,
  kCgiLogonUser,
  kCgiPathInfo,
  kCgiPathTranslated,
  kCgiQueryString,
  kCgiRemoteAddr,
  kCgiRemoteHost,
  kCgiRemoteUser,
  kCgiRequestMethod,
  kCgiScriptName,
  kCgiServerName,
  kCgiServerPort,
  kCgiServerProtocol,
  kCgiServerSoftware,
  kCgiUrl,
  kCgiUserAgent,
  kCgiHttpCookie,
  kCgiHttpReferer,
};
// The template every request copies: names in order, values null.
extern const HttpCGIVariable HttpCGIVariables[kHttpCGIVariableCount];

struct HTTPRequestPacket;

// Test seam for the reader: when set, the reader receives through it
// instead of OSReceive; same contract as recv(2) (errno on -1).
using VxlReceiveFunction = ssize_t (*)(HTTPRequestPacket* request, void* buffer, size_t length);

struct HTTPRequestPacket {
  uint32_t size;  // kHttpRequestRecordSize
  void* thread;
  VxlPoolGroup poolGroup;
  int socket;          // -1 once closed
  int acceptedSocket;  // the number at accept, for messages
  uint32_t clientAddress;  // network order
  uint16_t clientPort;
  char clientAddressText[16];
  int keepAlive;
  VxlActiveRequest* activeEntry;
  int requestStatus;

  // Reader state.
  char* receiveBuffer;
  int receiveBufferSize;
  int received;       // bytes in the receive buffer; under section 2 for readers
  int parsePosition;  // bytes consumed
  char* requestLine;
  int method;
  int versionMajor;
  int versionMinor;
  char* url;  // under section 2 for readers other than the request thread
  char* scriptName;
  char* contentType;
  int contentLength;
  char* content;  // body start (POST) or the query (GET)
  char* postQuery;
  uint32_t requestFlags;
  char* ifModifiedSince;
  char* cookie;
  char* credentials;
  char userNameHeader[33];
  char accountNameHeader[33];
  HttpCGIVariable* serverVariables;  // kHttpCGIVariableCount entries
  VxlHeaderEntry* headers;

  // Request road and response.
  char translatedPath[261];
  int fileOffset;
  char* tagFileName;
  int tagFile;  // -1 when not open
  int forwardedFetchStatus;
  char* contentTypeOut;
  int responseLength;
  int bodyKind;  // 0 unknown, 1 text, 2 binary
  char* body;
  const RUVOHtmlTag* tagTable;
  char* responseText;
  char* lastModified;
  char* responseCookie;
  uint32_t userFlags;
  uint32_t userServerId;
  uint32_t userNumber;
  uint32_t userSequence;
  char userGroup[64];
  int httpStatus;
  char* tagArgument;
  VxlHeaderEntry* responseHeaders;
  char* language;
  VxlFileNameEntry* formsRequested;
  VxlFileNameEntry* formsInProgress;
  VxlFileNameEntry* filesToDelete;
  VxlTagStack* tagStack;
  RUVOWorkingSet* workingSet;
  RUVOIsapiExtensionRecord* currentExtension;
  VxlConnectionStats* connectionStats;
  RUVOHttpSession* session;

  // The POST body.
  char* bodyFileName;
  int bodyFd;     // -1 when closed
  int bodyError;  // errno of the last body file or receive failure
  char* bodyBuffer;
  int bodyBufferSize;
  int bodyReceived;
  int bodyInBuffer;

  int formLockHeld;
  uint16_t nameSpaceCounter;
  EXTENSION_CONTROL_BLOCK* controlBlock;

  // Not in the table of fields: the reader's limits and seam.
  // The short answer the reader sent for a request it refused (400, 408,
  // 413, 414), 0 when it refused nothing.
  int readerAnswer;
  // Monotonic milliseconds by which the head must be complete; 0 on entry
  // to VxlRuvoParseHttp means now + the head deadline, and it is 0 again
  // afterwards. The body's deadline follows from the minimum body rate.
  int64_t readDeadline;
  VxlReceiveFunction receive;
  void* receiveContext;
  // Where the trace of the received bytes stands, so no dump shows a secret
  // that arrives split over several reads.
  DebugSecretMask receiveMask;
};

// Fills a fresh record's reader fields with their closed values (socket,
// descriptors -1); the listener sets the rest.
void VxlRuvoInitializeRequest(HTTPRequestPacket* request);
