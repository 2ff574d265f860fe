// The HTTP request reader: bounded receiving, line splitting, the request
// line and header tables, the POST body file, and the hand-over of a
// complete request to processing. Every receive has a deadline and every
// buffer a ceiling, so a hostile client costs at most one head's memory
// and the time the limits allow.
#include "server/http/reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"
#include "server/http/response.h"
#include "server/http/short_answer.h"

// Turns the bytes of a client connection into a filled request record and passes it to the
// processRequest hook. VxlRuvoParseHttp drives the work: GetHttpElement cuts lines from a buffer
// that ReceiveHttp fills and enlarges, ParseHttpMethod takes the request line, ParseHttpHeader the
// lines after it, and CacheHttpContent stores a POST body. Buffer, size, received count and parse
// position are passed by pointer, so each step goes on where the last one stopped. A refusal
// closes the socket and sets it to -1, which keeps the request from being processed.
const HttpCGIVariable HttpCGIVariables[kHttpCGIVariableCount] = {
    {"ALL_HTTP", nullptr},        {"AUTH_TYPE", nullptr},       {"CONTENT_LENGTH", nullptr},
    {"CONTENT_TYPE", nullptr},    {"GATEWAY_INTERFACE", nullptr}, {"HTTP_ACCEPT", nullptr},
    {"HTTP_AUTHORIZATION", nullptr}, {"LOGON_USER", nullptr},   {"PATH_INFO", nullptr},
    {"PATH_TRANSLATED", nullptr}, {"QUERY_STRING", nullptr},    {"REMOTE_ADDR", nullptr},
    {"REMOTE_HOST", nullptr},     {"REMOTE_USER", nullptr},     {"REQUEST_METHOD", nullptr},
    {"SCRIPT_NAME", nullptr},     {"SERVER_NAME", nullptr},     {"SERVER_PORT", nullptr},
    {"SERVER_PROTOCOL", nullptr}, {"SERVER_SOFTWARE", nullptr}, {"URL", nullptr},
    {"USER_AGENT", nullptr},      {"HTTP_COOKIE", nullptr},     {"HTTP_REFERER", nullptr},
};

namespace {

// The scheduler reads a request's received count from its own thread.
void StoreReceived(int* received, int value) { __atomic_store_n(received, value, __ATOMIC_RELAXED); }

// Negative, so it cannot be mistaken for an errno value. VxlRuvoParseHttp turns it into 414 for
// the request line and 400 for a header line.
constexpr int kLineTooLong = -4;  // GetHttpElement: a line beyond kReaderLineLimit
constexpr int kBodyFileAttempts = 16;
// Each of the two name fields filled by ParseHttpHeader must hold this many characters plus a
// terminator, 33 bytes.
constexpr int kUserHeaderLimit = 32;

// The space makes the match cover the whole method name, so "GETX /" is unknown. Matching ignores
// case and the stored name comes from this table, so "get /" is recorded as "GET".
struct MethodEntry {
  const char* prefix;  // the trailing space included
  int method;
};
constexpr MethodEntry kMethods[] = {
    {"GET ", kMethodGet},         {"POST ", kMethodPost},   {"HEAD ", kMethodHead},
    {"PUT ", kMethodPut},         {"OPTIONS ", kMethodOptions}, {"M-GET ", kMethodMGet},
    {"M-POST ", kMethodMPost},
};

enum HeaderKind {
  kHeaderContentLength,
  kHeaderCookie,
  kHeaderAuthorization,
  kHeaderContentType,
  kHeaderIfModifiedSince,
  kHeaderConnection,
  kHeaderUserName,
  kHeaderAccountName,
  kHeaderFlags,
  kHeaderServerVersion,
  kHeaderUserAgent,
  kHeaderFileRedirect,
};
// The colon is part of the prefix, so "Cookie2: a" does not match the "Cookie:" row. An
// "Authorization: Bearer" line matches no row and ends up only in the header list and ALL_HTTP.
struct HeaderEntry {
  const char* prefix;
  HeaderKind kind;
};
// Compared over the prefix's length, first match wins.
constexpr HeaderEntry kHeaders[] = {
    {"Content-length:", kHeaderContentLength},
    {"Cookie:", kHeaderCookie},
    {"Authorization: Basic", kHeaderAuthorization},
    {"Content-type:", kHeaderContentType},
    {"If-Modified-Since:", kHeaderIfModifiedSince},
    {"Connection:", kHeaderConnection},
    {"Vexlan-WBEM-UserName:", kHeaderUserName},
    {"Vexlan-WBEM-AccountName:", kHeaderAccountName},
    {"Vexlan-WBEM-Flags:", kHeaderFlags},
    {"Vexlan-HTTPServerVersion:", kHeaderServerVersion},
    {"User-Agent:", kHeaderUserAgent},
    {"File-Redirect:", kHeaderFileRedirect},
};

// Each entry is four characters long with its dot. ParseHttpMethod compares and cuts exactly four,
// so a longer extension needs changes there too.
const char* const kScriptExtensions[] = {".dll", ".exe", ".bat", ".cgi"};

// The length is tested first because VxlRuvoCheckHead passes lines that have no terminator;
// strncasecmp then stays inside them.
bool HasPrefix(const char* text, size_t length, const char* prefix) {
  size_t n = strlen(prefix);
  return length >= n && strncasecmp(text, prefix, n) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

bool IsPostLike(int method) { return method == kMethodPost || method == kMethodMPost; }
bool IsGetLike(int method) { return method == kMethodGet || method == kMethodMGet; }

unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }

// The copy lives in the request's pool group and replaces what *target held. A null text only
// frees and clears, which is how FailBody drops the body file name.
char* Store(HTTPRequestPacket* request, char** target, const char* text) {
  return VxlRuvoCopyString(RootOf(request), &request->poolGroup, target, text, VXL_HERE);
}

// The index is a kCgi constant and must agree with the row order of HttpCGIVariables. Without a
// variable table the call does nothing.
void SetVariable(HTTPRequestPacket* request, int index, const char* value) {
  if (request->serverVariables) Store(request, &request->serverVariables[index].value, value);
}

// A zero setting selects the default. The cap at INT_MAX is needed because contentLength and the
// body counters are ints.
uint64_t BodyLimit(const RUVOWorkingSet* ws) {
  uint64_t limit = ws->bodyLimit ? ws->bodyLimit : kReaderDefaultBodyLimit;
  return limit < static_cast<uint64_t>(INT_MAX) ? limit : static_cast<uint64_t>(INT_MAX);
}
uint32_t BodyRate(const RUVOWorkingSet* ws) {
  return ws->bodyMinimumRate ? ws->bodyMinimumRate : kReaderDefaultBodyMinimumRate;
}
// Used twice: as the time allowed for the whole head, and as the grace before the body's minimum
// rate starts to count.
uint32_t HeadDeadlineSeconds(const RUVOWorkingSet* ws) {
  return ws->headDeadline ? ws->headDeadline : kReaderDefaultHeadDeadline;
}

// Plain digits after optional leading blanks, trailing blanks allowed;
// false for anything else, for a value above limit and on overflow.
bool ParseContentLength(const char* value, uint64_t limit, int* out) {
  // With a limit of 1000, " 42 " gives 42, while an empty value, "+5", "12 34" and "1001" are
  // rejected.
  const char* p = SkipBlanks(value);
  if (!IsDigit(*p)) return false;
  uint64_t n = 0;
  for (; IsDigit(*p); ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit, so n is within the limit before the next multiplication and a long
    // run of digits cannot wrap. With BodyLimit as the limit, the cast to int below fits as well.
    if (n > limit) return false;
  }
  if (*SkipBlanks(p) != '\0') return false;
  *out = static_cast<int>(n);
  return true;
}

// Leading decimal digits, saturating; the rest is ignored.
uint32_t ParseUnsigned(const char* p, const char** end) {
  uint64_t n = 0;
  for (; IsDigit(*p); ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping in every round keeps the next n * 10 + 9 well inside 64 bits, however many digits
    // follow.
    if (n > UINT32_MAX) n = UINT32_MAX;
  }
  // When there is no digit, *end equals the starting position, which is how ParseHttpMethod
  // notices a missing major version.
  if (end) *end = p;
  return static_cast<uint32_t>(n);
}

// Waits until the socket is readable or the deadline passes: 0, or
// ETIMEDOUT. A zero deadline waits without end.
int WaitReadable(int socket, int64_t deadline) {
  // Without a deadline the receive that follows does the waiting.
  if (deadline == 0) return 0;
  for (;;) {
    // Computed anew in each round, so an interrupted poll, or one cut down to INT_MAX
    // milliseconds, goes on with only the time that remains.
    int64_t left = deadline - VxlRuvoMonotonicMs();
    if (left <= 0) return ETIMEDOUT;
    struct pollfd entry = {socket, POLLIN, 0};
    int n = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    // poll also reports errors and hang-ups this way; the receive that follows then returns the
    // actual failure.
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

// One receive with the request's seam and deadline: bytes, 0 at the end of
// the stream, -1 with errno.
ssize_t ReceiveSome(HTTPRequestPacket* request, int socket, void* buffer, size_t length, int64_t deadline) {
  // A request with its own receive function bypasses the socket, and with it the deadline.
  if (request && request->receive) return request->receive(request, buffer, length);
  int waited = WaitReadable(socket, deadline);
  if (waited != 0) {
    errno = waited;
    return -1;
  }
  for (;;) {
    ssize_t n = OSReceive(socket, buffer, length, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A failed or ended receive as an error that is never 0: the socket
// layer counts resets and a few others as no error, but for the reader
// every one of them means no request.
int ReceiveFailure(ssize_t n, const char* function) {
  // Saved before any other call can overwrite errno; it is the fallback when the socket layer
  // reports no error.
  int saved = errno;
  if (n == 0) return kReaderEnded;
  int error = OSGetLastSocketError(function);
  if (error == 0) error = saved ? saved : kReaderEnded;
  return error;
}

// Refuses the request with a short answer and closes the connection.
void Refuse(HTTPRequestPacket* request, int status) {
  request->readerAnswer = status;
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("VxlRuvoParseHttp[%d]: refused %d\n", request->acceptedSocket, status);
  // The answer has to go out before CloseHttp, which sets the socket to -1. VxlRuvoParseHttp
  // checks for that value before it calls the processing hook.
  if (request->socket >= 0) VxlRuvoSendShortAnswer(request->socket, status);
  CloseHttp(&request->socket);
}

// Adds the header at the tail, so the list keeps the order of arrival and a repeated header gets
// an entry of its own. The caller passes the text right after the colon, so a leading blank stays
// in the value.
void AppendHeader(HTTPRequestPacket* request, const char* line, size_t nameLength, const char* value) {
  auto* entry = VxlRuvoNew<VxlHeaderEntry>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  CopyStringEx(RootOf(request), &request->poolGroup, &entry->name, line, nameLength, VXL_HERE);
  Store(request, &entry->value, value);
  VxlHeaderEntry** tail = &request->headers;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
}

// "HTTP_" + the name in upper case with "-" as "_" + the rest of the line,
// one entry per line feed.
void AppendAllHttp(HTTPRequestPacket* request, const char* line, size_t length, size_t nameLength) {
  // The 7 extra bytes are a line feed, the five characters of "HTTP_" and the terminator.
  // "User-Agent: x-y" becomes "HTTP_USER_AGENT: x-y", as only the name part is rewritten.
  char* entry = static_cast<char*>(
      VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, length + 7, 1, VXL_HERE));
  char* out = entry;
  HttpCGIVariable& all = request->serverVariables[kCgiAllHttp];
  // The separator goes before each entry but the first, so the joined text does not end in a line
  // feed.
  if (all.value && *all.value) *out++ = '\n';
  memcpy(out, "HTTP_", 5);
  out += 5;
  for (size_t i = 0; i < length; ++i) {
    char c = line[i];
    if (i < nameLength) {
      if (c == '-') c = '_';
      else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    *out++ = c;
  }
  *out = '\0';
  VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &all.value, entry, VXL_HERE);
  VxlRuvoFreeMemory(entry, VXL_HERE);
}

// The body file's fresh name and exclusive descriptor, or -1 with errno.
int CreateBodyFile(HTTPRequestPacket* request) {
  const char* directory = request->workingSet->clientCacheDirectory;
  for (int attempt = 0; attempt < kBodyFileAttempts; ++attempt) {
    char cacheName[16];
    // The 32 extra bytes cover the slash, up to 15 name characters, ".tmp" and the terminator, 21
    // at most.
    char path[sizeof request->workingSet->clientCacheDirectory + 32];
    VxlRuvoCreateCacheName(cacheName);
    snprintf(path, sizeof path, "%s/%s.tmp", directory, cacheName);
    // O_EXCL makes the open fail when the name exists, even as a symbolic link, so a file already
    // there is neither opened nor emptied. Mode 0600 keeps other users out of the body.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_TRUNC, 0600);
    if (fd >= 0) {
      Store(request, &request->bodyFileName, path);
      return fd;
    }
    // Only a name that is already taken is worth another try; a missing directory or a full disk
    // would fail again with a new name.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Ends a body that could not be stored: no partial file stays behind and
// the connection is closed.
int FailBody(HTTPRequestPacket* request, int error) {
  request->bodyError = error;
  if (request->bodyFd >= 0) {
    close(request->bodyFd);
    request->bodyFd = -1;
  }
  if (request->bodyFileName) {
    // The file is removed while its name is still known, as Store frees the name next.
    unlink(request->bodyFileName);
    Store(request, &request->bodyFileName, nullptr);
  }
  request->content = nullptr;
  request->bodyInBuffer = 0;
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("CacheHttpContent[%d]: error %d\n", request->acceptedSocket, error);
  // Only a client that was too slow gets an answer. After other errors the connection is closed
  // without one.
  if (error == ETIMEDOUT) Refuse(request, 408);
  else CloseHttp(&request->socket);
  // Always 1, so CacheHttpContent can return this call directly as its own failure.
  return 1;
}

void Release(char** text) {
  if (*text && VxlRuvoCheckMemory(*text, VXL_HERE)) VxlRuvoFreeMemory(*text, VXL_HERE);
  *text = nullptr;
}

// A kept-alive connection parses request after request into one record:
// what the previous request left is released, so memory stays flat.
void ResetParsedFields(HTTPRequestPacket* request) {
  if (request->serverVariables) {
    // Only the values are released. The names point into the static HttpCGIVariables table and do
    // not belong to the pool.
    for (int i = 0; i < kHttpCGIVariableCount; ++i) Release(&request->serverVariables[i].value);
    VxlRuvoFreeMemory(request->serverVariables, VXL_HERE);
    request->serverVariables = nullptr;
  }
  while (VxlHeaderEntry* entry = request->headers) {
    request->headers = entry->next;
    Release(&entry->name);
    Release(&entry->value);
    VxlRuvoFreeMemory(entry, VXL_HERE);
  }
  // After a stored body, content points at bodyBuffer and owns nothing, so it is cleared here to
  // keep the block from being released twice. After a GET with a query it is a block of its own
  // and is released below.
  if (request->content == request->bodyBuffer) request->content = nullptr;
  Release(&request->content);
  Release(&request->bodyBuffer);
  for (char** text : {&request->requestLine, &request->scriptName, &request->contentType, &request->postQuery,
                      &request->ifModifiedSince, &request->cookie, &request->credentials})
    Release(text);
  request->method = kMethodNone;
  request->versionMajor = request->versionMinor = 0;
  request->contentLength = 0;
  request->requestFlags = 0;
  request->keepAlive = 0;
  request->userNameHeader[0] = request->accountNameHeader[0] = '\0';
  request->bodyBufferSize = request->bodyReceived = request->bodyInBuffer = request->bodyError = 0;
  request->readerAnswer = 0;
}

// Requests of a running server are listed as active; records parsed
// outside it (tests, fuzzing) have no entry to update.
void RecordState(HTTPRequestPacket* request, const char* file, int line) {
  if (request->activeEntry) VxlRuvoUpdateRequestState(request, file, line);
}

void TimeStamp(char* buffer, size_t size) {
  if (!VxlRuvoLocalTimeStamp(buffer, size)) snprintf(buffer, size, "\n");
}

}  // namespace

// The monotonic clock is not moved by changes of the system time, so a deadline built from it
// neither jumps nor expires early. 2 s and 345678901 ns give 2345.
int64_t VxlRuvoMonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void VxlRuvoInitializeRequest(HTTPRequestPacket* request) {
  request->size = kHttpRequestRecordSize;
  // Zero is a valid descriptor, so a merely zeroed record would seem to own descriptor 0; -1
  // stands for none.
  request->socket = -1;
  request->acceptedSocket = -1;
  request->tagFile = -1;
  request->bodyFd = -1;
}

void CloseHttp(int* socket) {
  // Makes a second call harmless, which matters because Refuse, ReceiveHttp and FailBody can each
  // close the same connection.
  if (!socket || *socket == -1) return;
  int closed = *socket;
  VxlRuvoRestartSendTrace(socket);
  OSCloseSocket(closed);
  *socket = -1;
  if (DebugCategory(kDebugTiming)) {
    char stamp[64];
    TimeStamp(stamp, sizeof stamp);
    DebugOutput("CloseHTTP[%d]: socket closed %s", closed, stamp);
  }
}

// Makes room in the buffer and does at most one receive. Returns 0 with at least one unparsed byte
// present, otherwise an error. Growing moves the buffer, so callers must keep offsets, not
// pointers, across this call.
int ReceiveHttp(HTTPRequestPacket* request, int* socket, unsigned* root, VxlPoolGroup* group, char** buffer,
                int* size, int* received, int* position, int growthStep) {
  if (growthStep <= 0) growthStep = kReaderGrowthStep;
  if (!*buffer) {
    *size = *position = 0;
    StoreReceived(received, 0);
  }
  // One byte stays reserved for the terminator. Growing here also leaves room for at least one
  // more byte below, since a receive of length 0 would return 0 and look like the end of the
  // stream.
  if (*received + 1 >= *size) {
    // The head never needs more than its limit; a client that sends more
    // is refused by the splitter long before this ceiling.
    if (*size > kReaderHeadLimit + 1) return kReaderRefused;
    int newSize = *size + growthStep;
    char* grown = static_cast<char*>(VxlRuvoCallocMemory(root, group, static_cast<size_t>(newSize), 1, VXL_HERE));
    if (*buffer) {
      memcpy(grown, *buffer, static_cast<size_t>(*received));
      VxlRuvoFreeMemory(*buffer, VXL_HERE);
    }
    *buffer = grown;
    *size = newSize;
  }
  // Bytes not yet parsed are used up first. To force a receive, a caller moves the position up to
  // the received count.
  if (*position < *received) return 0;
  int64_t deadline = request ? request->readDeadline : 0;
  ssize_t n = ReceiveSome(request, *socket, *buffer + *received, static_cast<size_t>(*size - *received - 1),
                          deadline);
  if (n > 0) {
    if (DebugCategory(kDebugSocket)) {
      char title[48];
      snprintf(title, sizeof title, "ReceiveHttp[%d]", *socket);
      DebugSecretMask own{};
      DebugHexDumpHidingSecrets(title, *buffer + *received, static_cast<size_t>(n),
                                request ? &request->receiveMask : &own);
    }
    StoreReceived(received, *received + static_cast<int>(n));
    (*buffer)[*received] = '\0';
    return 0;
  }
  int error = ReceiveFailure(n, "recv");
  // Only the request's own connection is answered with 408; a timeout on another socket passed in
  // goes to the general error path.
  if (error == ETIMEDOUT && request && socket == &request->socket) {
    Refuse(request, 408);
    return error;
  }
  int bad = error;
  // The handler gets a copy, so the caller still sees the original error whatever the handler does
  // with it.
  if (OSSocketErrorHandler(&bad) == 0) CloseHttp(socket);
  return error;
}

// Cuts the next element out of the buffer: a block of blockSize bytes, or with 0 a line ended by a
// line feed or a NUL. The element points into the buffer and holds only until the next call, which
// may move the buffer. A line's length includes its terminator.
int GetHttpElement(HTTPRequestPacket* request, int* socket, unsigned* root, VxlPoolGroup* group, char** buffer,
                   int* size, int* received, int* position, char** element, int* elementLength,
                   int blockSize) {
  if (!*buffer) {
    *size = *position = 0;
    StoreReceived(received, 0);
  }
  // Kept as an offset because ReceiveHttp may replace the buffer while the element is being
  // gathered.
  int start = *position;
  if (blockSize > 0) {
    if (blockSize > kReaderHeadLimit) return kReaderRefused;
    // ReceiveHttp does nothing while unparsed bytes remain, so the position is pushed to the end
    // before each call and put back to start if the call fails.
    while (*received - start < blockSize) {
      *position = *received;  // everything so far belongs to the block
      int error = ReceiveHttp(request, socket, root, group, buffer, size, received, position, 0);
      if (error) {
        *position = start;
        return error;
      }
    }
    *position = start + blockSize;
    *element = *buffer + start;
    *elementLength = blockSize;
    return 0;
  }
  for (;;) {
    if (*position >= *received) {
      int error = ReceiveHttp(request, socket, root, group, buffer, size, received, position, 0);
      if (error) return error;
      continue;
    }
    char c = (*buffer)[(*position)++];
    if (c == '\n' || c == '\0') {
      (*buffer)[*position - 1] = '\0';
      // The CR is dropped only before a line feed, and the comparison with start keeps the check
      // from reaching back into the previous line. "Host: a\r\n" yields "Host: a".
      if (c == '\n' && *position - 2 >= start && (*buffer)[*position - 2] == '\r') (*buffer)[*position - 2] = '\0';
      break;
    }
    // The CR of a CR LF may follow the longest line allowed.
    if (*position - start > kReaderLineLimit + (c == '\r')) return kLineTooLong;
  }
  *element = *buffer + start;
  *elementLength = *position - start;
  if (DebugCategory(kDebugHttp | kDebugHttpSummary)) {
    // The line as the dumps show it: a cookie, credentials or token hidden.
    const std::string shown =
        DebugShownLine(std::string_view(*element, strnlen(*element, static_cast<size_t>(*elementLength))));
    DebugOutput("GetHttpElement[%d]: '%s'\n", socket ? *socket : -1, shown.c_str());
  }
  return 0;
}

// Splits the request line into method, version, query and URL. The variable table must already
// exist, since the method name is written into it directly. An unknown method returns early with
// kMethodNone and leaves the other fields as they were.
void ParseHttpMethod(char* line, int length, HTTPRequestPacket* request) {
  request->method = kMethodNone;
  size_t lineLength = strnlen(line, static_cast<size_t>(length));
  const MethodEntry* found = nullptr;
  for (const MethodEntry& entry : kMethods)
    if (HasPrefix(line, lineLength, entry.prefix)) {
      found = &entry;
      break;
    }
  if (!found) return;
  request->method = found->method;
  size_t nameLength = strlen(found->prefix) - 1;
  CopyStringEx(RootOf(request), &request->poolGroup, &request->serverVariables[kCgiRequestMethod].value,
               found->prefix, nameLength, VXL_HERE);
  Store(request, &request->requestLine, line);

  // "GET /a?b=1 HTTP/1.1" has its target from "/" up to the second space. Without a second space
  // the target runs to the end of the line and the version stays 0.0.
  const char* target = line + nameLength + 1;
  const char* targetEnd = strchr(target, ' ');
  if (!targetEnd) targetEnd = target + strlen(target);
  request->versionMajor = request->versionMinor = 0;
  if (*targetEnd == ' ' && HasPrefix(targetEnd + 1, strlen(targetEnd + 1), "HTTP/")) {
    // Skips the space and the five characters of "HTTP/".
    const char* p = targetEnd + 6;
    const char* end = p;
    uint32_t major = ParseUnsigned(p, &end);
    // Both numbers are needed: "HTTP/1" or "HTTP/.1" leaves the version at 0.0.
    if (end != p && *end == '.' && IsDigit(end[1])) {
      request->versionMajor = static_cast<int>(major > INT_MAX ? INT_MAX : major);
      uint32_t minor = ParseUnsigned(end + 1, nullptr);
      request->versionMinor = static_cast<int>(minor > INT_MAX ? INT_MAX : minor);
    }
  }

  // Searched within the target only, so a question mark in the version part is not taken for a
  // query.
  const char* question = static_cast<const char*>(memchr(target, '?', static_cast<size_t>(targetEnd - target)));
  const char* pathEnd = question ? question : targetEnd;
  if (question) {
    char* query = nullptr;
    CopyStringEx(RootOf(request), &request->poolGroup, &query, question + 1,
                 static_cast<size_t>(targetEnd - question - 1), VXL_HERE);
    if (IsGetLike(request->method)) {
      request->content = query;
      // The length counts the terminator, so the query "a=1" gives 4.
      request->contentLength = static_cast<int>(strlen(query)) + 1;
    } else if (IsPostLike(request->method)) {
      Store(request, &request->postQuery, query);
    }
    SetVariable(request, kCgiQueryString, query);
    // For a GET the content now owns the query block; for other methods the block was only a
    // source for copies and is freed.
    if (request->content != query) VxlRuvoFreeMemory(query, VXL_HERE);
  }

  char* url = nullptr;
  CopyStringEx(RootOf(request), &request->poolGroup, &url, target, static_cast<size_t>(pathEnd - target), VXL_HERE);
  int m = request->method;
  if (m == kMethodGet || m == kMethodPost || m == kMethodOptions || m == kMethodMGet || m == kMethodMPost) {
    // "/script/a.dll/x" gives the script name "/a.dll" and the URL "/x". Only the first dot is
    // examined, so "/script/v1.0/a.dll" counts as no script and merely loses its first seven
    // characters.
    if (strncasecmp(url, "/script", 7) == 0) {
      const char* rest = url + 7;
      const char* dot = strchr(rest, '.');
      bool isScript = false;
      if (dot && strlen(dot) >= 4)
        for (const char* extension : kScriptExtensions)
          if (strncasecmp(dot, extension, 4) == 0) isScript = true;
      char* newUrl = nullptr;
      if (isScript) {
        CopyStringEx(RootOf(request), &request->poolGroup, &request->scriptName, rest,
                     static_cast<size_t>(dot + 4 - rest), VXL_HERE);
        Store(request, &newUrl, dot + 4);
      } else {
        Store(request, &newUrl, rest);
      }
      VxlRuvoFreeMemory(url, VXL_HERE);
      url = newUrl;
    }
  }
  {
    // The scheduler and the debug pages read the URL and the statistics
    // entry under section 2; the entry's copy lives in the working set's
    // group, since it outlives the request.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // The pointer is swapped and the old text freed inside the section, so a reader that holds it
    // never meets a freed URL.
    char* old = request->url;
    request->url = url;
    if (old) VxlRuvoFreeMemory(old, VXL_HERE);
    if (*url && request->connectionStats) {
      RUVOWorkingSet* ws = request->workingSet;
      VxlConnectionStats* stats = request->connectionStats;
      stats->counter = 1;
      char* copy = static_cast<char*>(stats->buffer);
      if (copy && !VxlRuvoCheckMemory(copy, VXL_HERE)) copy = nullptr;
      VxlRuvoCopyString(&ws->poolRoot, &ws->poolGroup, &copy, url, VXL_HERE);
      stats->buffer = copy;
    }
  }
  VxlRuvoNamePool(*RootOf(request), request->poolGroup, request->url, VXL_HERE);
  if (*request->url) SetVariable(request, kCgiPathInfo, request->url);
}

// Records every header line twice, in ALL_HTTP and in the header list, before looking for one the
// server acts on. It needs the variable table and the method from the request line, because
// several headers count only for some methods.
void ParseHttpHeader(char* line, int length, HTTPRequestPacket* request) {
  size_t lineLength = strnlen(line, static_cast<size_t>(length));
  const char* colon = static_cast<const char*>(memchr(line, ':', lineLength));
  size_t nameLength = colon ? static_cast<size_t>(colon - line) : lineLength;
  AppendAllHttp(request, line, lineLength, nameLength);
  AppendHeader(request, line, nameLength, colon ? colon + 1 : "");

  const HeaderEntry* found = nullptr;
  for (const HeaderEntry& entry : kHeaders)
    if (HasPrefix(line, lineLength, entry.prefix)) {
      found = &entry;
      break;
    }
  if (!found) return;
  const char* raw = line + strlen(found->prefix);
  const char* value = SkipBlanks(raw);
  int m = request->method;
  switch (found->kind) {
    case kHeaderContentLength: {
      int contentLength = 0;
      // Parsed from the text right after the colon, with its blanks. A bad value only sets the
      // answer here, and VxlRuvoParseHttp refuses the request at the empty line.
      if (!ParseContentLength(raw, BodyLimit(request->workingSet), &contentLength)) {
        request->readerAnswer = 413;  // answered once the head is complete
        break;
      }
      // A GET's content is its query, whatever the header claims.
      if (IsGetLike(m)) break;
      request->contentLength = contentLength;
      if (IsPostLike(m)) {
        char digits[16];
        snprintf(digits, sizeof digits, "%d", contentLength);
        SetVariable(request, kCgiContentLength, digits);
      }
      break;
    }
    case kHeaderCookie: {
      Store(request, &request->cookie, value);
      // A second Cookie header replaces request->cookie, but HTTP_COOKIE keeps both values with a
      // line feed between them.
      HttpCGIVariable& cookie = request->serverVariables[kCgiHttpCookie];
      if (cookie.value)
        VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &cookie.value, "\n", VXL_HERE);
      VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &cookie.value, value, VXL_HERE);
      break;
    }
    case kHeaderAuthorization: {
      Store(request, &request->credentials, value);
      // Decoding in place works because each group of four characters is read before at most three
      // bytes are written, so the output never overtakes the input.
      Base64Decode(request->credentials, request->credentials, static_cast<int>(strlen(request->credentials)));
      break;
    }
    case kHeaderContentType:
      Store(request, &request->contentType, value);
      if (IsPostLike(m)) SetVariable(request, kCgiContentType, value);
      break;
    case kHeaderIfModifiedSince: {
      char normalised[256];
      VxlRuvoNormalizeHttpDate(value, normalised, sizeof normalised);
      Store(request, &request->ifModifiedSince, normalised);
      break;
    }
    case kHeaderConnection:
      // The whole value must match, in either case; a list such as "Keep-Alive, Upgrade" leaves
      // keepAlive unchanged.
      if (strcasecmp(value, "Keep-Alive") == 0) request->keepAlive = 1;
      break;
    case kHeaderUserName:
    case kHeaderAccountName: {
      char* target = found->kind == kHeaderUserName ? request->userNameHeader : request->accountNameHeader;
      // Longer names are cut to the limit without an error.
      size_t n = strnlen(value, kUserHeaderLimit);
      memcpy(target, value, n);
      target[n] = '\0';
      break;
    }
    case kHeaderFlags:
      break;
    case kHeaderServerVersion:
      // Combined by OR, so this header and File-Redirect can arrive in either order without losing
      // a flag.
      request->requestFlags |= ParseUnsigned(value, nullptr);
      break;
    case kHeaderUserAgent:
      SetVariable(request, kCgiUserAgent, value);
      break;
    case kHeaderFileRedirect:
      request->requestFlags |= kRequestFileRedirect;
      break;
  }
}

// Brings the two older HTTP date forms into the fixed form "Sun, 06 Nov 1994 08:49:37 GMT". The
// value is copied out first, so one that fits neither pattern is passed on as it came, cut to
// outSize if needed.
void VxlRuvoNormalizeHttpDate(const char* value, char* out, size_t outSize) {
  if (outSize == 0) return;
  snprintf(out, outSize, "%s", value);
  size_t length = strlen(value);
  // A comma after a three-letter day marks the fixed form, which needs no change.
  if (length > 3 && value[3] == ',') return;
  // Keeps the copy below inside its 256 bytes with zeros to spare.
  if (length > 199) return;
  // A zero-padded copy, so every fixed offset below stays inside it.
  char v[256] = {};
  memcpy(v, value, length);
  if (length >= 24 && v[3] == ' ' && v[13] == ':' && v[16] == ':') {
    // "Sun Nov  6 08:49:37 1994" -> "Sun, 06 Nov 1994 08:49:37 GMT"
    snprintf(out, outSize, "%3.3s, %2.2s %3.3s %4.4s %8.8s GMT%.200s", v, v + 8, v + 4, v + 20, v + 11,
             length > 24 ? v + 24 : "");
    // A day below 10 is padded with a blank in this form, so " 6" becomes "06".
    if (outSize > 5 && out[5] == ' ') out[5] = '0';
    return;
  }
  // "Sunday, 06-Nov-94 08:49:37 GMT" -> "Sun, 06 Nov 1994 08:49:37 GMT"
  const char* comma = strchr(v, ',');
  // At least three letters must precede the comma, since the day name is cut to three below.
  if (!comma || comma - v < 3) return;
  char cut[256];
  snprintf(cut, sizeof cut, "%.3s%s", v, comma);
  // With the day cut to "Sun" the offsets are fixed: the hyphens of "Sun, 06-Nov-94" stand at 7
  // and 11 and the year digits at 12 and 13.
  if (cut[7] == '-' && cut[11] == '-' && IsDigit(cut[12]) && IsDigit(cut[13])) {
    // Two-digit years below 70 fall in the 2000s, the others in the 1900s: 94 gives 1994 and 25
    // gives 2025.
    int year = (cut[12] - '0') * 10 + (cut[13] - '0');
    cut[7] = cut[11] = ' ';
    snprintf(out, outSize, "%.12s%s%s", cut, year < 70 ? "20" : "19", cut + 12);
  } else {
    snprintf(out, outSize, "%s", cut);
  }
}

// Decodes until the input ends or a bad group appears, keeps what was decoded so far and returns
// its length. "YTpi" gives "a:b" and 3, "YTo=" gives "a:" and 2. The destination needs one byte
// more than the decoded text for the terminator.
int Base64Decode(const char* source, char* destination, int length) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (length < 0) length = 0;
  // Only whole groups of four are decoded; one to three characters left over are ignored.
  length -= length % 4;
  int out = 0;
  for (int i = 0; i < length; i += 4) {
    const char* group = source + i;
    if (group[0] == '=') break;
    int a = value(group[0]), b = value(group[1]);
    if (a < 0 || b < 0) break;
    // -2 marks padding, as distinct from -1 for a character outside the alphabet.
    int c = group[2] == '=' ? -2 : value(group[2]);
    int d = group[3] == '=' ? -2 : value(group[3]);
    // Rejects a group with data after padding, such as "YT=p", before any of its bytes is written.
    if (c == -1 || d == -1 || (c == -2 && d != -2)) break;
    destination[out++] = static_cast<char>((a << 2) | (b >> 4));
    if (c == -2) break;
    destination[out++] = static_cast<char>(((b & 15) << 4) | (c >> 2));
    if (d == -2) break;
    destination[out++] = static_cast<char>(((c & 3) << 6) | d);
  }
  destination[out] = '\0';
  return out;
}

// Moves the whole body into a fresh file, then loads its beginning into bodyBuffer as the content.
// Returns 0, or 1 after a failure, when the connection is already closed. The parse position must
// stand right after the head's empty line.
int CacheHttpContent(HTTPRequestPacket* request, char** buffer, int* size, int* received, int* position) {
  RUVOWorkingSet* ws = request->workingSet;
  if (request->contentLength <= 0 || static_cast<uint64_t>(request->contentLength) > BodyLimit(ws)) {
    Refuse(request, 413);
    return 1;
  }
  request->bodyReceived = 0;
  request->bodyInBuffer = 0;
  request->bodyError = 0;
  request->bodyFd = CreateBodyFile(request);
  if (request->bodyFd < 0) return FailBody(request, errno);

  // The buffer is at least as large as the head's receive buffer; the extra byte allocated below
  // is for the terminator.
  int bufferSize = *size > kReaderBodyBufferSize ? *size : kReaderBodyBufferSize;
  request->bodyBufferSize = bufferSize;
  request->bodyBuffer = static_cast<char*>(
      VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, static_cast<size_t>(bufferSize) + 1, 1, VXL_HERE));

  const int total = request->contentLength;
  // Bytes that arrived with the head; anything past the body is dropped.
  int already = *received - *position;
  if (already > total) already = total;
  if (already > 0) {
    // These bytes have already left the socket, so they must be written before anything is
    // received or the file would lack its beginning.
    int error = OSWriteAll(request->bodyFd, *buffer + *position, static_cast<size_t>(already));
    if (error) return FailBody(request, error);
    *position += already;
    request->bodyReceived = already;
  }

  // The body must keep up a minimum rate after a grace of the head deadline.
  const int64_t start = VxlRuvoMonotonicMs();
  const int64_t grace = static_cast<int64_t>(HeadDeadlineSeconds(ws)) * 1000;
  const uint32_t rate = BodyRate(ws);
  while (request->bodyReceived < total) {
    // Each received byte buys more time. With a head deadline of 30 s and a rate of 1000, a client
    // that has sent 50000 bytes has until 30 + 50 = 80 s after the start to send more.
    int64_t deadline = start + grace + static_cast<int64_t>(request->bodyReceived) * 1000 / rate;
    int want = total - request->bodyReceived;
    // Never asks for more than the body still lacks, so bytes sent after it stay in the socket.
    if (want > bufferSize) want = bufferSize;
    ssize_t n = ReceiveSome(request, request->socket, request->bodyBuffer, static_cast<size_t>(want), deadline);
    if (n <= 0) {
      int error = ReceiveFailure(n, "OSReceive");
      return FailBody(request, error);
    }
    int error = OSWriteAll(request->bodyFd, request->bodyBuffer, static_cast<size_t>(n));
    if (error) return FailBody(request, error);
    request->bodyReceived += static_cast<int>(n);
  }

  // Back to the start, since the writes left the file offset at the end of the body.
  if (lseek(request->bodyFd, 0, SEEK_SET) != 0) return FailBody(request, errno);
  int inBuffer = 0;
  while (inBuffer < bufferSize) {
    ssize_t n = read(request->bodyFd, request->bodyBuffer + inBuffer, static_cast<size_t>(bufferSize - inBuffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailBody(request, errno);
    // The file ended before the buffer was full, so the buffer holds the whole body.
    if (n == 0) break;
    inBuffer += static_cast<int>(n);
  }
  request->bodyBuffer[inBuffer] = '\0';
  // For a body larger than the buffer this is less than contentLength, and the remainder is only
  // in the file named by bodyFileName.
  request->bodyInBuffer = inBuffer;
  request->content = request->bodyBuffer;
  close(request->bodyFd);
  request->bodyFd = -1;
  if (DebugCategory(kDebugHttp | kDebugHttpSummary)) {
    char title[48];
    snprintf(title, sizeof title, "CacheHttpContent[%d]", request->acceptedSocket);
    DebugSecretMask body{};
    body.body = 1;
    DebugHexDumpHidingSecrets(title, request->bodyBuffer, static_cast<size_t>(inBuffer), &body);
  }
  return 0;
}

// Places bytes that were received elsewhere into the request's buffer, so that VxlRuvoParseHttp
// reads them before it touches the socket. Whatever the buffer held is overwritten and parsing
// starts at 0.
int VxlRuvoPreloadRequest(HTTPRequestPacket* request, const char* bytes, int n) {
  if (n < 0 || n > kReaderHeadLimit) return kReaderRefused;
  // The spare room lets the reader add a terminator and receive more without growing the buffer at
  // once.
  int wanted = n + kReaderGrowthStep;
  if (request->receiveBuffer && request->receiveBufferSize < wanted) {
    VxlRuvoFreeMemory(request->receiveBuffer, VXL_HERE);
    request->receiveBuffer = nullptr;
  }
  if (!request->receiveBuffer) {
    request->receiveBuffer = static_cast<char*>(
        VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, static_cast<size_t>(wanted), 1, VXL_HERE));
    request->receiveBufferSize = wanted;
  }
  if (n) memcpy(request->receiveBuffer, bytes, static_cast<size_t>(n));
  request->receiveBuffer[n] = '\0';
  StoreReceived(&request->received, n);
  request->parsePosition = 0;
  return 0;
}

// Judges a head from its raw bytes without changing them or keeping state, so each call must pass
// everything received since the start. headLength is set only with kHeadComplete and counts the
// final line end.
VxlHeadVerdict VxlRuvoCheckHead(const char* bytes, size_t n, size_t* headLength) {
  size_t lineStart = 0;
  bool firstLine = true;
  int headerLines = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i >= static_cast<size_t>(kReaderHeadLimit)) return kHeadBadRequest;
    char c = bytes[i];
    if (c != '\n' && c != '\0') {
      // The same bound as in GetHttpElement, where the position is already one past the character;
      // if the two differed, a head accepted here could be refused there.
      if (i - lineStart >= static_cast<size_t>(kReaderLineLimit) + (c == '\r'))
        return firstLine ? kHeadUriTooLong : kHeadBadRequest;
      continue;
    }
    size_t length = i - lineStart;
    if (c == '\n' && length > 0 && bytes[i - 1] == '\r') --length;
    const char* line = bytes + lineStart;
    lineStart = i + 1;
    if (firstLine) {
      if (length == 0) continue;  // empty lines before the request line
      firstLine = false;
      bool known = false;
      for (const MethodEntry& entry : kMethods)
        if (HasPrefix(line, length, entry.prefix)) known = true;
      // VxlRuvoParseHttp treats an unknown first line as raw data and stops there too, so waiting
      // for an empty line would hold such a client for nothing.
      if (!known) {
        if (headLength) *headLength = i + 1;
        return kHeadComplete;
      }
      continue;
    }
    if (length == 0) {
      if (headLength) *headLength = i + 1;
      return kHeadComplete;
    }
    if (++headerLines > kReaderHeaderLineLimit) return kHeadBadRequest;
  }
  return kHeadNeedMore;
}

// Reads one request and returns the hook's result, or 0 when the hook was not called. A kept-alive
// connection calls it again with the same record and buffer.
int VxlRuvoParseHttp(HTTPRequestPacket* request, char** buffer, int* size, int* received, int* position) {
  RUVOWorkingSet* ws = request->workingSet;
  unsigned* root = RootOf(request);
  VxlPoolGroup* group = &request->poolGroup;
  char stamp[64];
  if (DebugCategory(kDebugHttp | kDebugHttpSummary)) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&request->clientAddress);
    TimeStamp(stamp, sizeof stamp);
    DebugOutput("VxlRuvoParseHttp[%d]: from %d.%d.%d.%d begin %s", request->acceptedSocket, a[0], a[1], a[2],
                a[3], stamp);
  }
  RecordState(request, VXL_HERE);
  ResetParsedFields(request);
  request->serverVariables = VxlRuvoNew<HttpCGIVariable>(root, group, kHttpCGIVariableCount, VXL_HERE);
  // Each request starts with the static names and null values; SetVariable fills in the values as
  // pool copies.
  memcpy(request->serverVariables, HttpCGIVariables, sizeof HttpCGIVariables);
  // A head gatherer that handed bytes in may have set the deadline its
  // client already runs against.
  if (request->readDeadline == 0)
    request->readDeadline = VxlRuvoMonotonicMs() + static_cast<int64_t>(HeadDeadlineSeconds(ws)) * 1000;

  // Limits count from here and not from the start of the buffer, which may still hold an earlier
  // request.
  const int headStart = *buffer ? *position : 0;
  // A new message in each direction; bytes a head gatherer handed in were
  // never dumped, but the trace of what follows them depends on them.
  request->receiveMask = DebugSecretMask{};
  if (*buffer && *received > headStart)
    DebugMaskSecrets(&request->receiveMask, *buffer + headStart, static_cast<size_t>(*received - headStart), nullptr);
  VxlRuvoRestartSendTrace(&request->socket);
  bool complete = false;
  bool failed = false;
  bool awaitingLine = true;
  int headerLines = 0;
  for (;;) {
    char* line = nullptr;
    int length = 0;
    // The line points into the buffer, which the next call may move, so the parsing functions copy
    // what they keep.
    int error = GetHttpElement(request, &request->socket, root, group, buffer, size, received, position, &line,
                               &length, 0);
    // Checked after each line, which also covers empty lines sent ahead of the request line.
    if (error == 0 && *position - headStart > kReaderHeadLimit) error = kReaderRefused;
    if (error) {
      // ReceiveHttp may already have answered 408, and a second answer must not follow. A 413 is
      // only noted at this point and not yet sent, so it does not block another refusal.
      if (request->readerAnswer == 0 || request->readerAnswer == 413) {
        if (error == kLineTooLong) Refuse(request, awaitingLine ? 414 : 400);
        else if (error == kReaderRefused) Refuse(request, 400);
      }
      // Whatever arrived before a receive ended or failed is no request.
      failed = true;
      break;
    }
    if (awaitingLine) {
      // Empty lines before the request line are skipped, for instance a stray line end after the
      // previous body.
      if (*line == '\0') continue;
      ParseHttpMethod(line, length, request);
      RecordState(request, VXL_HERE);
      if (request->method == kMethodNone) {
        complete = true;  // raw data: processing decides
        break;
      }
      awaitingLine = false;
      continue;
    }
    if (*line == '\0') {
      // The noted 413 is checked before the body branch, so no body file is created for a length
      // that was rejected.
      if (request->readerAnswer == 413) {
        Refuse(request, 413);
        failed = true;
      } else if (IsPostLike(request->method) && request->contentLength != 0) {
        // A POST with length 0 does not come here: it counts as complete with no body file.
        RecordState(request, VXL_HERE);
        failed = CacheHttpContent(request, buffer, size, received, position) != 0;
        complete = !failed;
      } else {
        complete = true;
      }
      break;
    }
    if (++headerLines > kReaderHeaderLineLimit) {
      Refuse(request, 400);
      failed = true;
      break;
    }
    ParseHttpHeader(line, length, request);
  }
  // Cleared so that the next request on the connection gets a new deadline and does not inherit
  // this one.
  request->readDeadline = 0;
  RecordState(request, VXL_HERE);

  int result = 0;
  if (!failed && complete && request->socket != -1 && *received > 0 && ws->hooks.processRequest)
    result = ws->hooks.processRequest(request);
  if (DebugCategory(kDebugHttp | kDebugHttpSummary)) {
    TimeStamp(stamp, sizeof stamp);
    DebugOutput("VxlRuvoParseHttp[%d]: done %s", request->acceptedSocket, stamp);
  }
  return result;
}
