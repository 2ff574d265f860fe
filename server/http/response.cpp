// The response writer: raw sends that always finish or give up, the header
// line writer, status phrases, the header block, pages built from text
// bodies by the template engine, the body from memory or streamed from a
// file, file preparation with its content type and 304, and the HTTP dates.
#include "server/http/response.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/os_path.h"
#include "server/base/pool.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"

namespace {

// A peer that takes nothing for this long is given up, unless the socket
// carries a send time-out of its own.
constexpr int kDefaultSendTimeoutMs = 60000;
// The largest piece of a file read at once; SendHttpContent streams with one buffer of this size,
// whatever the size of the file.
constexpr size_t kFileChunk = 65536;
// Size of the line buffer. A longer header line is still sent whole, but in more than one send.
constexpr size_t kLineChunk = 1024;
// Limit for the literal text before a number plus 16 characters for the number: 483 characters
// pass, 484 are refused.
constexpr size_t kNumberPieceLimit = 499;
// 260 characters and the terminating null. PathFits uses the same bound to recognise a path that
// has no room left for its null.
constexpr int kPathSize = 261;

// The extensions of the files that hold configuration, accounts or traces.
constexpr const char* kSecretExtensions[] = {".ini", ".cfg", ".acl", ".dat", ".bug"};

// One exact status code and its phrase. Codes without a row get a text made from their class.
struct PhraseRow {
  int code;
  const char* phrase;
};

constexpr PhraseRow kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocol"},
    {200, "Ok"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Length Required"},
    {411, "Precondition Failed"},
    {412, "Request Entity Too Large"},
    {413, "Request Uri Too Large"},
    {414, "Unsupported Media Type"},
    {450, "Elm Login Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service unavailable"},
    {504, "Gateway Timeout"},
    {505, "Version Not Supported"},
    {510, "Not Extended"},
};

// Indexed by the status code divided by 100, so the position is the meaning: entry 4 serves the
// codes from 400 to 499.
constexpr const char* kStatusClasses[] = {"Reserved", "Informational", "Success", "Redirection", "Client Error",
                                          "Server Error"};

// Indexed by tm_wday, which counts from Sunday as 0. The names are fixed English because HTTP
// dates must not follow the locale.
constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, which counts from 0 for January.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The full names are for the local date format only; HTTP dates use the short ones.
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The page sent when no template engine is there to build the response
// page: status, phrase and the escaped response text.
constexpr char kFallbackPage[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n"
    "<HTML><HEAD><TITLE>Vexlan HTTP Server Response</TITLE></HEAD>\r\n"
    "<BODY BGCOLOR=\"#FFFFFF\">\r\n"
    "<B>HTTP Status %d, %s</B>\r\n"
    "<P>%s</P>\r\n"
    "</BODY></HTML>";

const char* TextOf(const char* text) { return text != nullptr ? text : ""; }

const char* Pick(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "???";
}

unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }

// Frees only what VxlRuvoCheckMemory accepts and clears the pointer in either case, so a second
// call on the same field does nothing.
void Release(char** text) {
  if (*text != nullptr && VxlRuvoCheckMemory(*text, VXL_HERE)) VxlRuvoFreeMemory(*text, VXL_HERE);
  *text = nullptr;
}

// Sets a text field of the request to a copy held in its pool group, so the source may change or
// go away afterwards.
char* Store(HTTPRequestPacket* request, char** target, const char* text) {
  return VxlRuvoCopyString(RootOf(request), &request->poolGroup, target, text, VXL_HERE);
}

// Turns the socket's own send time-out into milliseconds for poll: 2 s and 500000 us give 2500. A
// limit below one millisecond becomes 1, since 0 would make poll return without waiting. A limit
// of zero means none is set, and the default applies.
int SendTimeoutMs(int socket) {
  struct timeval limit {};
  socklen_t size = sizeof limit;
  if (getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) == 0 && (limit.tv_sec > 0 || limit.tv_usec > 0)) {
    long ms = limit.tv_sec * 1000L + limit.tv_usec / 1000L;
    return ms < 1 ? 1 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
  }
  return kDefaultSendTimeoutMs;
}

// Statuses whose answers never carry a body or content headers.
bool CarriesNoBody(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

// Decides whether SendHttpContent sends anything. An OPTIONS answer therefore ends with its
// headers.
bool MethodGetsBody(int method) {
  return method == kMethodGet || method == kMethodMGet || method == kMethodPost || method == kMethodMPost;
}

// Configuration, accounts and traces are never served, nor anything under
// a hidden name ("." alone is harmless, ".." never is).
bool Servable(const char* path) {
  // First walks the components, split at both kinds of slash, then checks the file's extension.
  // "/a/.git/x" is refused for its middle component, while "./x" passes. The terminating null
  // counts as a separator so that the last component is checked too.
  const char* component = path;
  for (const char* at = path;; ++at) {
    if (*at == '/' || *at == '\\' || *at == '\0') {
      size_t length = static_cast<size_t>(at - component);
      if (length > 0 && component[0] == '.' && length != 1) return false;
      if (*at == '\0') break;
      component = at + 1;
    }
  }
  char extension[kPathSize];
  int size = sizeof extension;
  // A path that cannot be split has no known extension and is refused.
  if (!OSSplitPath(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, extension, &size)) return false;
  for (const char* secret : kSecretExtensions)
    if (stricmp(extension, secret) == 0) return false;
  return true;
}

// Opens a regular file for reading without following a final link and
// without blocking on fifos or devices; -1 for anything else.
int OpenRegular(const char* path, struct stat* status) {
  // OSDescriptor owns the descriptor until release, so the early return after the fstat check
  // leaks nothing. The type is read from the open descriptor and not from the name, so it
  // describes the very file that will be read. On success the caller must close it.
  OSDescriptor fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  if (fstat(fd.get(), status) != 0 || !S_ISREG(status->st_mode)) return -1;
  return fd.release();
}

// Where the trace of each connection this thread writes to stands, so a
// header sent in pieces is still hidden in the dumps. Senders name a
// connection only by its socket field; a request thread serves one
// connection at a time and talks to a peer or two meanwhile, so a few slots
// per thread do, and a connection not found starts afresh.
struct SendTrace {
  // Connections are matched by the address of their socket field together with its number. The
  // number catches a field that was reused for a new socket.
  const int* socket;
  int number;
  DebugSecretMask mask;
};
// Slots are reused in turn: a fifth connection on the same thread takes the first slot, and the
// connection that had it starts with a new mask.
constexpr int kSendTraceSlots = 4;
// Kept per thread, so no lock is needed. The price is that a header sent by two threads would not
// share one mask.
thread_local SendTrace sendTraces[kSendTraceSlots];
thread_local unsigned sendTraceNext = 0;

// Returns the mask of this connection or sets up a fresh one in the next slot. SOCKET is
// dereferenced, so it must not be null. The pointer is good until the slot is reused.
DebugSecretMask* SendTraceMask(const int* socket) {
  for (SendTrace& trace : sendTraces)
    if (trace.socket == socket && trace.number == *socket) return &trace.mask;
  SendTrace& fresh = sendTraces[sendTraceNext++ % kSendTraceSlots];
  fresh = SendTrace{socket, *socket, DebugSecretMask{}};
  return &fresh.mask;
}

// Looks at no more than kPathSize bytes, so it can be asked about a buffer that has no terminating
// null.
bool PathFits(const char* path) { return strnlen(path, kPathSize) < kPathSize; }

// Collects one header line into bounded pieces, so a line normally leaves
// in one send.
class LineSender {
 public:
  explicit LineSender(int* socket) : socket_(socket) {}
  // Copies into the buffer and sends it when more text comes while it is full. With an empty
  // buffer, 1500 bytes cause one send of 1024 and leave 476 waiting for Flush. False means that a
  // send failed and the line must be given up.
  bool Put(const char* text, size_t length) {
    while (length > 0) {
      if (used_ == sizeof buffer_ && !Flush()) return false;
      size_t room = sizeof buffer_ - used_;
      size_t take = length < room ? length : room;
      memcpy(buffer_ + used_, text, take);
      used_ += take;
      text += take;
      length -= take;
    }
    return true;
  }
  // VxlRuvoSendHttp returns 0 for success, which becomes true here. The buffer counts as empty
  // even after a failure, so the same bytes are not sent again.
  bool Flush() {
    if (used_ == 0) return true;
    int result = VxlRuvoSendHttp(socket_, buffer_, static_cast<int>(used_), nullptr);
    used_ = 0;
    return result == 0;
  }

 private:
  int* socket_;
  char buffer_[kLineChunk];
  size_t used_ = 0;
};

enum class Directive { kNone, kText, kNumber, kNumber3 };

// The directive at FORMAT (which points at "%"), and its length.
Directive ReadDirective(const char* format, size_t* length) {
  // Only %s, %d and %3d are known. For anything else length stays unset, so callers give it a
  // value first. Each test stops at the terminating null, so a lone "%" at the end reads nothing
  // beyond it.
  if (format[1] == 's') {
    *length = 2;
    return Directive::kText;
  }
  if (format[1] == 'd') {
    *length = 2;
    return Directive::kNumber;
  }
  if (format[1] == '3' && format[2] == 'd') {
    *length = 3;
    return Directive::kNumber3;
  }
  return Directive::kNone;
}

void LineTrace(int socket, const char* what) {
  if (DebugCategory(kDebugHttp)) DebugOutput("VxlRuvoSendHttpString[%d]: %s\n", socket, what);
}

// Everything is checked before anything is sent: the directives, the
// literal text before each number, and every text argument.
bool CheckLine(int socket, const char* format, va_list arguments) {
  va_list check;
  // Works on a copy, since reading the arguments uses them up and SendLine has to go through the
  // same list from its start.
  va_copy(check, arguments);
  bool ok = true;
  const char* literal = format;
  for (const char* at = format; ok && *at != '\0'; ++at) {
    if (*at != '%') continue;
    size_t length = 0;
    Directive directive = ReadDirective(at, &length);
    if (directive == Directive::kNone) {
      LineTrace(socket, "FormatString had non-supported characters in it");
      ok = false;
    } else if (directive == Directive::kText) {
      const char* text = va_arg(check, const char*);
      if (text == nullptr) {
        LineTrace(socket, "Failed va_arg() call");
        ok = false;
      } else if (strpbrk(text, "\r\n") != nullptr) {
        // A line break in a value would let it write headers of its own.
        LineTrace(socket, "Argument held a line break");
        ok = false;
      }
    } else {
      (void)va_arg(check, int);
      if (static_cast<size_t>(at - literal) + 16 > kNumberPieceLimit) {
        LineTrace(socket, "Format String and decimal too big");
        ok = false;
      }
    }
    // Moves to the last character of the directive, and the loop's step then goes past it. After
    // an unknown directive length is 0, but ok is false by then and the loop ends.
    at += length - 1;
    literal = at + 1;
  }
  va_end(check);
  return ok;
}

// Relies on CheckLine having passed this format: there is no second check for unknown directives
// or null text. Returns 1 when the line including its line end is sent, else 0. A failure may come
// after part of a long line has gone out.
int SendLine(int* socket, const char* format, va_list arguments) {
  LineSender line(socket);
  const char* literal = format;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') continue;
    size_t length = 0;
    Directive directive = ReadDirective(at, &length);
    if (!line.Put(literal, static_cast<size_t>(at - literal))) return 0;
    if (directive == Directive::kText) {
      const char* text = va_arg(arguments, const char*);
      if (!line.Put(text, strlen(text))) return 0;
    } else {
      // 24 characters hold an int with its sign. %3d fills with blanks on the left, so 7 is sent
      // as two blanks and the 7.
      char number[24];
      int n = snprintf(number, sizeof number, directive == Directive::kNumber3 ? "%3d" : "%d", va_arg(arguments, int));
      if (!line.Put(number, static_cast<size_t>(n))) return 0;
    }
    at += length - 1;
    literal = at + 1;
  }
  // The format has no line end of its own; it is added here. An empty format thus sends just the
  // line break that ends the header block.
  if (!line.Put(literal, strlen(literal)) || !line.Put("\r\n", 2) || !line.Flush()) {
    LineTrace(*socket, "Failed VxlRuvoSendHttp() #4");
    return 0;
  }
  return 1;
}

// A tiny HTML escape for the fallback page.
size_t EscapedLength(const char* text) {
  // Must count exactly what EscapeInto writes, since the buffer is sized by it: "a<b" needs 1 + 4
  // + 1 = 6. Changing an entity in one of the two means changing the other.
  size_t n = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    switch (*at) {
      case '&': n += 5; break;
      case '<':
      case '>': n += 4; break;
      case '"':
      case '\'': n += 6; break;
      default: n += 1;
    }
  }
  return n;
}

// OUT must have room for EscapedLength(text) characters and the null. Characters without an entity
// are copied as they are.
void EscapeInto(const char* text, char* out) {
  for (const char* at = text; *at != '\0'; ++at) {
    const char* with = nullptr;
    switch (*at) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '"': with = "&quot;"; break;
      case '\'': with = "&#039;"; break;
      default: *out++ = *at; continue;
    }
    size_t n = strlen(with);
    memcpy(out, with, n);
    out += n;
  }
  *out = '\0';
}

void SetTextBody(HTTPRequestPacket* request, char* page) {
  // The old body goes first, so PAGE must not be the current body. Afterwards the request owns
  // PAGE, and length, kind and content type are set to match it.
  Release(&request->body);
  request->body = page;
  request->responseLength = static_cast<int>(strlen(page));
  request->bodyKind = kBodyText;
  Store(request, &request->contentTypeOut, "text/html");
}

void AttachFallbackPage(HTTPRequestPacket* request) {
  char phrase[kHttpPhraseSize];
  VxlRuvoGetHttpStatusPhrase(request->httpStatus, phrase);
  const char* text = TextOf(request->responseText);
  // The response text may hold characters from the request, so it is escaped before it becomes
  // part of the page.
  size_t escaped = EscapedLength(text);
  auto* escapedText = static_cast<char*>(
      VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, escaped + 1, 1, VXL_HERE));
  EscapeInto(text, escapedText);
  // The size of the format already includes the null; 16 more characters cover the status number,
  // and phrase and text are added at their real lengths.
  size_t size = sizeof kFallbackPage + 16 + strlen(phrase) + escaped;
  auto* page = static_cast<char*>(VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, size, 1, VXL_HERE));
  snprintf(page, size, kFallbackPage, request->httpStatus, phrase, escapedText);
  // snprintf has copied the escaped text into the page, so the intermediate copy is no longer
  // needed.
  VxlRuvoFreeMemory(escapedText, VXL_HERE);
  SetTextBody(request, page);
}

// The response page becomes the body of every answer that may carry one
// and is not a 200; it is text, so it is built and sent.
void AttachResponsePage(HTTPRequestPacket* request) {
  if (request->httpStatus == 200 || CarriesNoBody(request->httpStatus)) return;
  char* page = nullptr;
  // The template is copied because the body is later released or replaced, which must not touch
  // the shared text.
  Store(request, &page, HttpServerResponseFormat);
  SetTextBody(request, page);
}

// Markers only the engine can expand (plain document type declarations and
// comments pass unchanged).
bool NeedsEngine(const char* body) {
  // "<!DOCTYPE" and "<!--" pass, since 'D' and '-' are not in the set. The test for the null is
  // needed because strchr also finds the terminating null and would report a body ending in "<!".
  for (const char* at = strstr(body, "<!"); at != nullptr; at = strstr(at + 2, "<!"))
    if (strchr(".^=#/", at[2]) != nullptr && at[2] != '\0') return true;
  return false;
}

// Leaves out dots and slashes, so the name cannot reach another directory or bring its own
// extension. An empty name is refused, as it would give a file called just ".frm".
bool FormNameValid(const char* name, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Writes the directory where this user's pages are built; 0 means success. The hook, if set,
// decides alone. Otherwise user 0x12 gets a directory named USER0012 with one for the port below
// it, so users and ports do not share files. A path that does not fit is an error and is not used
// cut off.
int UserDirectory(HTTPRequestPacket* request, char* buffer, int size) {
  RUVOWorkingSet* ws = request->workingSet;
  if (ws->hooks.buildUserPath != nullptr) return ws->hooks.buildUserPath(request, buffer, size);
  int n = snprintf(buffer, static_cast<size_t>(size), "%s/cache/USER%04X/PORT%04X/", ws->dataDirectory,
                   request->userNumber & 0xFFFFu, ws->portWord & 0xFFFFu);
  if (n < 0 || n >= size) return 1;
  return VxlRuvoBuildDirectory(buffer) == 0 ? 0 : 1;
}

// Puts the file at the head of the list that EndRequest walks. Entry and name are separate
// allocations, which EndRequest frees one by one.
void PushDelete(HTTPRequestPacket* request, const char* path) {
  auto* entry = VxlRuvoNew<VxlFileNameEntry>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  Store(request, &entry->name, path);
  entry->next = request->filesToDelete;
  request->filesToDelete = entry;
}

// Content type, date, length and status for the translated path. The
// pages the engine built are the server's own: no filter, no 304. -1 when
// the file is not there to send (the status is then 404).
int PrepareFile(HTTPRequestPacket* request, bool ownPage) {
  // Without a path there is no file to prepare, which is no error; the answer then comes from a
  // body in memory or has none.
  if (request->translatedPath[0] == '\0') return 0;
  if (!PathFits(request->translatedPath)) {
    // A path that filled its buffer was cut somewhere: it names nothing.
    request->translatedPath[0] = '\0';
    request->httpStatus = 404;
    request->responseLength = 0;
    request->bodyKind = kBodyText;
    return -1;
  }
  // A content type that is already set wins over the table and makes the body text. Pages from
  // templates come this way, with the text/html that SetTextBody stored.
  if (request->contentTypeOut != nullptr) {
    request->bodyKind = kBodyText;
  } else {
    const VxlMimeType* type = VxlRuvoFindMimeType(request->translatedPath);
    Store(request, &request->contentTypeOut, type->contentType);
    request->bodyKind = type->bodyKind;
  }
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("ProcessHttpFile[%d]: '%s'\n", request->socket, request->translatedPath);
  struct stat status {};
  int fd = -1;
  // The filter is skipped only for the engine's pages; the open still refuses links and anything
  // but a regular file. If the filter says no, fd stays -1 and the client sees the same 404 as for
  // a file that does not exist.
  if (ownPage || Servable(request->translatedPath)) fd = OpenRegular(request->translatedPath, &status);
  OSDescriptor file(fd);
  // The response length is an int, so a file above INT_MAX bytes could not be announced and is
  // treated as not found.
  if (file.get() < 0 || status.st_size > INT_MAX) {
    request->httpStatus = 404;
    request->responseLength = 0;
    request->bodyKind = kBodyText;
    return -1;
  }
  struct tm modified {};
  char date[kHttpPhraseSize];
  gmtime_r(&status.st_mtime, &modified);
  VxlRuvoHttpFormatDate(&modified, date, sizeof date);
  Store(request, &request->lastModified, date);
  // The dates are compared as text over the length of our own date, so a client that sends back
  // the Last-modified value matches, and text after it is ignored. A later date is not a match,
  // and the file is then sent in full.
  if (!ownPage && request->ifModifiedSince != nullptr &&
      strnicmp(date, request->ifModifiedSince, strlen(date)) == 0) {
    request->httpStatus = 304;
    request->responseLength = 0;
    Release(&request->body);
    return 0;
  }
  request->fileOffset = 0;
  request->responseLength = static_cast<int>(status.st_size);
  // The body is removed because SendHttpContent prefers it to the file.
  Release(&request->body);
  return 0;
}

// Builds the page for a text body in memory. 0 when nothing needed
// building or the page is ready (*built tells which), 1 when it failed.
int BuildForm(HTTPRequestPacket* request, bool* built) {
  *built = false;
  // Nothing to build: there is no body in memory, or it is not text. The result is 0 with *built
  // false, so the caller sends what it has.
  if (request->body == nullptr || request->bodyKind != kBodyText || request->workingSet == nullptr) return 0;
  RUVOWorkingSet* ws = request->workingSet;
  const char* name = nullptr;
  size_t nameLength = 0;
  // The marker names the form file. Up to 8 characters are allowed; the scan may count a ninth,
  // which is how a longer name is noticed and refused.
  const char* marker = VxlRuvoSubString(request->body, "<!.DOCFORM=", 1);
  if (marker != nullptr) {
    name = marker + strlen("<!.DOCFORM=");
    while (nameLength <= 8 && name[nameLength] != '\0' && name[nameLength] != '>') ++nameLength;
    // A marker without its end cannot be built, and the body is a template
    // that must not go out raw. The name becomes a file name: nothing that
    // could leave the directory.
    if (nameLength > 8 || name[nameLength] != '>' || !FormNameValid(name, nameLength)) return 1;
  }

  if (ws->hooks.processHtmlForm == nullptr) {
    // Without an engine, the server's own response template is replaced by the fixed page. Another
    // body goes out unchanged if it has no engine markers and fails if it has.
    if (strcmp(request->body, HttpServerResponseFormat) == 0) {
      AttachFallbackPage(request);
      *built = true;
      return 0;
    }
    return NeedsEngine(request->body) ? 1 : 0;
  }

  char directory[kPathSize];
  if (UserDirectory(request, directory, sizeof directory) != 0) return 1;
  char path[kPathSize];
  int fd = -1;
  if (marker != nullptr) {
    int n = snprintf(path, sizeof path, "%s%.*s.frm", directory, static_cast<int>(nameLength), name);
    if (n < 0 || n >= kPathSize) return 1;
    // Named forms have fixed names in the user's directory: the form lock
    // keeps two requests from writing one at once, so it is taken first.
    if (!request->formLockHeld) {
      // The lock stays held when this function returns, since the page has yet to be read and
      // sent; EndRequest gives it back. The flag keeps a request that builds a second form from
      // taking it again.
      OSCriticalSection(kSectionForms, VXL_HERE);
      request->formLockHeld = 1;
    }
    // The fixed name may be left from an earlier request, so the file is emptied and reused.
    // O_NOFOLLOW makes the open fail if a link has been put in its place.
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
  } else {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      char cache[9];
      VxlRuvoCreateCacheName(cache);
      int n = snprintf(path, sizeof path, "%s%s.frm", directory, cache);
      if (n < 0 || n >= kPathSize) return 1;
      // O_EXCL makes the open fail if the name exists, so two requests cannot share a file and no
      // lock is needed. Only a name in use leads to another attempt, up to 100; another error,
      // such as a full disk, ends the loop.
      fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (DebugCategory(kDebugForm | kDebugIsapiCalls)) DebugOutput("SendHttpForm[%d]: form %s\n", request->socket, path);
  OSDescriptor file(fd);
  if (file.get() < 0) return 1;
  size_t length = strlen(request->body);
  // A positive response length below the text length cuts the template; otherwise the whole text
  // is written.
  if (request->responseLength > 0 && static_cast<size_t>(request->responseLength) < length)
    length = static_cast<size_t>(request->responseLength);
  // Noted before the write, so that a file left half written by a failure is removed too.
  PushDelete(request, path);
  if (OSWriteAll(file.get(), request->body, length) != 0) return 1;
  // The template is closed before the engine is called on it. release hands the descriptor over so
  // that it is not closed a second time at the end of the function.
  close(file.release());

  size_t pathLength = strlen(path);
  memcpy(request->translatedPath, path, pathLength + 1);
  // The path ends in ".frm" in both branches, so the last four characters can be replaced:
  // "ABC.frm" gives the page "ABC.htm" beside it.
  memcpy(request->translatedPath + pathLength - 4, ".htm", 4);
  Release(&request->body);
  request->responseLength = 0;

  uint32_t changes = 0;
  // The last argument but three tells the engine whether the form has a fixed name. The hook may
  // change translatedPath, so its length is checked again before it is used.
  if (ws->hooks.processHtmlForm(request, kHttpSendForm, marker != nullptr ? 1 : 0, request->translatedPath,
                                request->tagTable, &changes) != 0)
    return 1;
  if (!PathFits(request->translatedPath)) return 1;
  // PrepareFile may set 404 when the page is not there, while an error page has to keep the status
  // it was built for. The status is restored in either case, and the result alone reports the
  // failure.
  int status = request->httpStatus;
  int prepared = PrepareFile(request, true);
  request->httpStatus = status;
  if (prepared != 0) return 1;
  *built = true;
  return 0;
}

// After a failed build the answer is a 500 with its own page, and the
// fixed page when even that cannot be built.
void BuildPage(HTTPRequestPacket* request, bool* built) {
  // Three steps, each simpler than the one before: the page asked for, the response page for a
  // 500, and the fixed page that needs neither engine nor file. Body and path are cleared in
  // between, so nothing of the failed page is sent.
  if (BuildForm(request, built) == 0) return;
  if (DebugCategory(kDebugHttp | kDebugForm))
    DebugOutput("SendHttpHeaders[%d]: page not built, status 500\n", request->socket);
  request->httpStatus = 500;
  Release(&request->body);
  request->translatedPath[0] = '\0';
  request->responseLength = 0;
  AttachResponsePage(request);
  if (BuildForm(request, built) == 0) return;
  request->translatedPath[0] = '\0';
  AttachFallbackPage(request);
  *built = true;
}

// Sends the first line of an answer and returns 1 for success. The minor version is normally the
// server's own; if the current extension has one of the two flag bits tested here, the client's
// minor version is sent back.
int SendStatusLine(HTTPRequestPacket* request, int code) {
  // A status line starts an answer's head.
  VxlRuvoRestartSendTrace(&request->socket);
  char phrase[kHttpPhraseSize];
  VxlRuvoGetHttpStatusPhrase(code, phrase);
  if (DebugCategory(kDebugHttp)) {
    char stamp[64];
    DebugOutput("SendHttpStatus[%d]: \"%s\" %s %s", request->socket, phrase, request->translatedPath,
                VxlRuvoLocalTimeStamp(stamp, sizeof stamp));
  }
  int minor = HttpMinorVersion;
  RUVOWorkingSet* ws = request->workingSet;
  if (request->currentExtension != nullptr && ws != nullptr && ws->hooks.extensionFlags != nullptr &&
      (ws->hooks.extensionFlags(request->currentExtension) & (32u | 64u)) != 0)
    minor = request->versionMinor;
  return VxlRuvoSendHttpString(&request->socket, "HTTP/%d.%d %3d %s", HttpMajorVersion, minor, code, phrase);
}

}  // namespace

// The result is not null: the table ends with a row without an extension, and that row is the
// answer for unknown types. Rows match as prefixes, so ".htm" also covers ".html", and a longer
// extension with a type of its own has to stand before the shorter one.
const VxlMimeType* VxlRuvoFindMimeType(const char* path) {
  char extension[kPathSize];
  int size = sizeof extension;
  extension[0] = '\0';
  if (path == nullptr ||
      !OSSplitPath(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, extension, &size))
    extension[0] = '\0';
  const VxlMimeType* row = mimeList;
  for (; row->extension != nullptr; ++row)
    if (strnicmp(extension, row->extension, strlen(row->extension)) == 0) break;
  return row;
}

// Sends all bytes or reports an error: 0 for success, else an error code, with the number of bytes
// that went out in *sent. After a failed send the connection is closed here, so callers need not
// close it but must expect the socket to be gone.
int VxlRuvoSendHttp(int* socket, const void* data, int length, int* sent) {
  if (sent != nullptr) *sent = 0;
  if (socket == nullptr) return 1;
  if (length > 0 && data != nullptr && *socket != -1 && DebugCategory(kDebugHttp | kDebugSocket)) {
    char title[48];
    snprintf(title, sizeof title, "VxlRuvoSendHttp[%d]", *socket);
    DebugHexDumpHidingSecrets(title, data, static_cast<size_t>(length), SendTraceMask(socket));
  }
  // Sending nothing counts as success even on a closed socket, which is why this test comes before
  // the one for -1.
  if (length <= 0 || data == nullptr) return 0;
  if (*socket == -1) return 1;
  const char* bytes = static_cast<const char*>(data);
  int done = 0;
  int timeoutMs = SendTimeoutMs(*socket);
  int failure = 0;
  while (done < length) {
    // The send itself does not block; waiting is left to poll below, which brings the time limit.
    // A partial send simply goes on with the rest.
    ssize_t n = OSSend(*socket, bytes + done, static_cast<size_t>(length - done), MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd wait {};
      wait.fd = *socket;
      wait.events = POLLOUT;
      // The limit applies to each wait and not to the whole transfer, so a slow peer that keeps
      // taking data is not cut off.
      int ready = poll(&wait, 1, timeoutMs);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      // poll sets no error when the time runs out, so one is set here for the report below; the
      // same goes for a send that returns 0.
      if (ready == 0) errno = ETIMEDOUT;
    } else if (n == 0) {
      errno = EPIPE;
    }
    // Saved because later calls may change errno; it is used when OSGetLastSocketError reports
    // nothing.
    failure = errno;
    break;
  }
  if (sent != nullptr) *sent = done;
  if (done == length) return 0;
  int error = OSGetLastSocketError("VxlRuvoSendHttp");
  // A reset peer is an ignored class for the listener, but here it is
  // still a failed send.
  if (error == 0) error = failure != 0 ? failure : EPIPE;
  // The number is kept for the log line, as CloseHttp is given the field itself.
  int number = *socket;
  CloseHttp(socket);
  if (DebugCategory(kDebugHttp | kDebugSocket)) {
    if (number != -1)
      DebugOutput("VxlRuvoSendHttp[%d]: error %08X, %d not sent, closing\n", number, static_cast<unsigned>(error),
                  length - done);
    else
      DebugOutput("VxlRuvoSendHttp[--]: error %08X, %d not sent\n", static_cast<unsigned>(error), length - done);
  }
  return error;
}

// Drops what this thread remembers about the connection, so the next dump starts with a fresh
// mask. SendStatusLine calls it, since an answer's head must not continue the state of the
// previous one.
void VxlRuvoRestartSendTrace(const int* socket) {
  if (socket == nullptr) return;
  for (SendTrace& trace : sendTraces)
    if (trace.socket == socket) trace = SendTrace{};
}

// Adds a summary line to VxlRuvoSendHttp and returns its result. The socket number is read
// beforehand, because a failed send closes the connection.
int VxlRuvoSendHttpBytes(int* socket, const void* data, int length, int* sent) {
  int number = socket != nullptr ? *socket : -1;
  int bytes = 0;
  int result = VxlRuvoSendHttp(socket, data, length, &bytes);
  if (sent != nullptr) *sent = bytes;
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("VxlRuvoSendHttpBytes[%d]: %d bytes sent\n", number, bytes);
  return result;
}

// Sends one header line and adds the line end. It returns 1 for success and 0 for failure, the
// reverse of VxlRuvoSendHttp. A line that CheckLine refuses is left out as a whole, and the
// connection stays usable.
int VxlRuvoSendHttpString(int* socket, const char* format, ...) {
  int number = socket != nullptr ? *socket : -1;
  if (format == nullptr) {
    LineTrace(number, "The caller's original FormatString was NULL");
    return 0;
  }
  if (socket == nullptr || *socket == -1) return 0;
  va_list arguments;
  va_start(arguments, format);
  int result = CheckLine(number, format, arguments) ? SendLine(socket, format, arguments) : 0;
  va_end(arguments);
  return result;
}

// BUFFER must have kHttpPhraseSize bytes. With null the text goes into a buffer of the thread,
// which the next such call overwrites.
char* VxlRuvoGetHttpStatusPhrase(int code, char* buffer) {
  thread_local char own[kHttpPhraseSize];
  if (buffer == nullptr) buffer = own;
  for (const PhraseRow& row : kPhrases)
    if (row.code == code) {
      snprintf(buffer, kHttpPhraseSize, "%s", row.phrase);
      return buffer;
    }
  // A code without a row is described by its class: 418 gives "Status Code Class, Client Error,
  // Code 418", and 700 is outside the table and gives "Reserved".
  int quotient = code / 100;
  const char* name = quotient >= 0 && quotient < 6 ? kStatusClasses[quotient] : "Reserved";
  snprintf(buffer, kHttpPhraseSize, "Status Code Class, %s, Code %d", name, code);
  return buffer;
}

// Keeps TEXT in the request and returns the page template. The text is put in later, when the page
// is built.
const char* VxlRuvoGetHttpServerResponse(HTTPRequestPacket* request, const char* text) {
  if (request != nullptr && text != nullptr && request->workingSet != nullptr) Store(request, &request->responseText, text);
  return HttpServerResponseFormat;
}

int SendHttpStatus(HTTPRequestPacket* request, int code) {
  if (request == nullptr) return 0;
  int result = SendStatusLine(request, code);
  // The status line carries CODE, but whether a page is attached depends on the status stored in
  // the request.
  if (request->workingSet != nullptr && request->httpStatus != 200 && !CarriesNoBody(request->httpStatus)) {
    int kind = request->bodyKind;
    AttachResponsePage(request);
    // Only a text answer sends the page; others keep their kind.
    request->bodyKind = kind;
  }
  return result;
}

// Builds the page first and sends the header block after it, because building can still change
// status, length and type. The result is 0 on every path, so it does not tell whether sending
// worked; SendHttpResponse looks at the socket instead.
int SendHttpHeaders(HTTPRequestPacket* request) {
  if (request == nullptr || request->socket == -1 || request->versionMajor != 1 || request->workingSet == nullptr)
    return 0;
  int* socket = &request->socket;
  AttachResponsePage(request);
  bool built = false;
  BuildPage(request, &built);
  // A text body goes out as its text: its length is what is announced.
  if (request->body != nullptr && request->bodyKind == kBodyText)
    request->responseLength = static_cast<int>(strlen(request->body));

  // Read after the build, which may have turned the status into 500. Reading it earlier would
  // announce the old status above an error page.
  int status = request->httpStatus;
  if (!SendStatusLine(request, status)) return 0;
  if (status == 401) {
    // The field may fill its whole size without a null, so the copy is limited to that size and
    // has one byte more. It is made under the section, which is released before anything is sent,
    // so a slow client does not hold up other requests.
    char realm[sizeof request->workingSet->realm + 1];
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      snprintf(realm, sizeof realm, "%.*s", static_cast<int>(sizeof request->workingSet->realm),
               request->workingSet->realm);
    }
    VxlRuvoSendHttpString(socket, "WWW-Authenticate: Basic realm=\"%s\"", realm);
  }
  char date[kHttpPhraseSize];
  VxlRuvoSendHttpString(socket, "Date: %s", HttpRequestDate(date, sizeof date));
  VxlRuvoSendHttpString(socket, "Server: %s/%d.%d", HttpServerName, HttpServerMajorVersion, HttpServerMinorVersion);
  if (status != 401 && !CarriesNoBody(status) && (request->body != nullptr || request->translatedPath[0] != '\0')) {
    bool bodyHeld = request->body != nullptr;
    if (request->contentTypeOut != nullptr) VxlRuvoSendHttpString(socket, "Content-type: %s", request->contentTypeOut);
    // A body in memory that is not text is never sent, so it has no length.
    if (request->responseLength != 0 && (!bodyHeld || request->bodyKind == kBodyText))
      VxlRuvoSendHttpString(socket, "Content-length: %d", request->responseLength);
    if (status == 200 && bodyHeld && request->lastModified != nullptr)
      VxlRuvoSendHttpString(socket, "Last-modified: %s", request->lastModified);
  }
  // A built page belongs to one request and its file is removed at the end, so it must not be
  // stored by caches.
  if (built) VxlRuvoSendHttpString(socket, "Cache-Control: no-store");
  if (status == 405) VxlRuvoSendHttpString(socket, "Allow: GET, POST, OPTIONS");
  if (request->responseCookie != nullptr) VxlRuvoSendHttpString(socket, "Set-Cookie: %s", request->responseCookie);
  // A header whose name or value holds a line break is refused by CheckLine and left out; the ones
  // after it are still sent.
  for (VxlHeaderEntry* entry = request->responseHeaders; entry != nullptr; entry = entry->next)
    if (entry->name != nullptr && entry->value != nullptr)
      VxlRuvoSendHttpString(socket, "%s: %s", entry->name, entry->value);
  // The empty line ends the header block; without it the client would read the body as headers.
  VxlRuvoSendHttpString(socket, "");
  return 0;
}

// Only builds the page and sends nothing: 0 means ready or nothing to build, 1 means failed. It
// does not replace a failed page by a 500, as BuildPage does.
int SendHttpForm(HTTPRequestPacket* request) {
  if (request == nullptr) return 0;
  bool built = false;
  return BuildForm(request, &built);
}

// Sends the body from memory if there is one, else the file at translatedPath. Cases with nothing
// to send return 0, a body that is not text returns kHttpBodyNotText, and a failed transfer
// returns nonzero.
int SendHttpContent(HTTPRequestPacket* request) {
  if (request == nullptr || request->socket == -1 || !MethodGetsBody(request->method)) return 0;
  if (CarriesNoBody(request->httpStatus)) return 0;
  if (request->body == nullptr && request->translatedPath[0] == '\0') return 0;
  int number = request->socket;
  if (request->body != nullptr) {
    if (request->bodyKind != kBodyText) return kHttpBodyNotText;
    size_t length = strlen(request->body);
    if (DebugCategory(kDebugHttp | kDebugHttpSummary))
      DebugOutput("SendHttpContent[%d]: %d bytes, buffer\n", number, static_cast<int>(length));
    return VxlRuvoSendHttp(&request->socket, request->body, static_cast<int>(length), nullptr);
  }
  if (!PathFits(request->translatedPath) || request->workingSet == nullptr) return 0;
  struct stat status {};
  OSDescriptor file(OpenRegular(request->translatedPath, &status));
  if (file.get() < 0) return 0;
  // An offset beyond the end leaves nothing to send, so left does not become negative.
  off_t offset = request->fileOffset > 0 ? request->fileOffset : 0;
  off_t left = status.st_size > offset ? status.st_size - offset : 0;
  auto* buffer =
      static_cast<char*>(VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, kFileChunk, 1, VXL_HERE));
  int result = 0;
  long long total = 0;
  while (left > 0) {
    // A file of 150000 bytes goes out in pieces of 65536, 65536 and 18928. What counts is the size
    // found at opening, so a file that grows meanwhile is sent up to that size only.
    size_t want = left < static_cast<off_t>(kFileChunk) ? static_cast<size_t>(left) : kFileChunk;
    ssize_t n = pread(file.get(), buffer, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Unreadable, or cut shorter than its announced length.
      result = 1;
      break;
    }
    if (DebugCategory(kDebugHttp)) DebugOutput("SendHttpContent[%d]: %d bytes, file\n", number, static_cast<int>(n));
    int sent = 0;
    result = VxlRuvoSendHttp(&request->socket, buffer, static_cast<int>(n), &sent);
    total += sent;
    if (result != 0) break;
    // pread does not move the file position, so the offset is advanced here, and only after the
    // piece has been sent completely.
    offset += n;
    left -= n;
  }
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("SendHttpContent[%d]: %lld total bytes, file\n", number, total);
  VxlRuvoFreeMemory(buffer, VXL_HERE);
  return result;
}

int SendHttpResponse(HTTPRequestPacket* request) {
  if (request == nullptr) return 0;
  // Evaluated before the headers are sent, since SendHttpHeaders returns 0 both for sent headers
  // and for a request it skipped. The socket is tested again afterwards because a failed send
  // closes it.
  bool headersGo = request->socket != -1 && request->versionMajor == 1 && request->workingSet != nullptr;
  int result = SendHttpHeaders(request);
  if (!headersGo || request->socket == -1) return result;
  return SendHttpContent(request);
}

// Prepares the file and sends nothing; SendHttpResponse does that. The result is 0 in either case,
// so the caller has to read the request's status, which is 404 or 304 when the file is not to be
// sent.
int ProcessHttpFile(HTTPRequestPacket* request) {
  if (request == nullptr || request->workingSet == nullptr) return 0;
  PrepareFile(request, false);
  return 0;
}

// Expects a time in UTC, since "GMT" is simply written after it. The text must stay the same from
// call to call: PrepareFile compares it with the date the client sends back. For example, "Sun, 06
// Nov 1994 08:49:37 GMT" comes from tm_wday 0, tm_mon 10 and tm_year 94.
char* VxlRuvoHttpFormatDate(const struct tm* time, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  if (time == nullptr) {
    buffer[0] = '\0';
    return buffer;
  }
  snprintf(buffer, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", Pick(kWeekDays, 7, time->tm_wday), time->tm_mday,
           Pick(kMonths, 12, time->tm_mon), time->tm_year + 1900, time->tm_hour, time->tm_min, time->tm_sec);
  return buffer;
}

char* HttpRequestDate(char* buffer, size_t size) {
  // The leading colons pick the library function. The time is converted with gmtime_r, which uses
  // the caller's struct and so has no buffer shared between threads.
  time_t now = ::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  return VxlRuvoHttpFormatDate(&utc, buffer, size);
}

// Writes the time as it is given, without converting the zone or naming it. Null time gives an
// empty text.
char* VxlRuvoHttpFormatLocalDate(const struct tm* time, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  if (time == nullptr) {
    buffer[0] = '\0';
    return buffer;
  }
  // Turns 24 hours into 12: hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 01 PM. AM or PM is
  // taken from the original hour, not from the reduced one.
  int hour = time->tm_hour % 12;
  if (hour == 0) hour = 12;
  snprintf(buffer, size, "%s %02d, %04d %02d:%02d:%02d %s", Pick(kMonthNames, 12, time->tm_mon), time->tm_mday,
           time->tm_year + 1900, hour, time->tm_min, time->tm_sec, time->tm_hour < 12 ? "AM" : "PM");
  return buffer;
}
