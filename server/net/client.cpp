// The outgoing HTTP client: request records, URLs, the guarded connection,
// the request writer, the bounded answer reader with its cache file, GET
// and POST with the automatic login, and the server's own checks of other
// instances (the instance check and the notification of the primary).
#include "server/net/client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server/access/tokens.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/response.h"
#include "server/net/cookie_jar.h"

namespace {

constexpr char kScheme[] = "http://";
// Must equal the length of kScheme without its terminator; the URL parsers step over the scheme by
// this count.
constexpr size_t kSchemeLength = 7;
// In answer to HTTP/1.0 a body without a length ends when the connection closes, and chunked
// coding is not to be used. CacheHttpClientContent depends on both.
constexpr char kDefaultVersion[] = "HTTP/1.0";
// ClientProcessUrl compares this as a prefix of the location, so a query after the page name still
// counts as the login page.
constexpr char kLoginPage[] = "/vxllogin.htm";
// Carries its own CR LF because LoginResponseProgress sends it as raw bytes, outside the header
// table.
constexpr char kAdministratorLine[] = "Vexlan-WBEM-UserName: administrator\r\n";
static_assert(sizeof kAdministratorLine - 1 == 37, "the administrator header line is 37 bytes");
constexpr uint32_t kLoopback = 0x7F000001;  // host order
constexpr int kHostLimit = 255;

struct HttpSymbol {
  const char* name;
  const char* value;
};
// VxlRuvoClientOpenRequest adds these to a request that has both a method and a path; the null row
// ends its loop.
constexpr HttpSymbol HttpSymbols[] = {{"Accept", "*/*"}, {nullptr, nullptr}};

const char* Stamp(char* buffer, size_t size) { return VxlRuvoLocalTimeStamp(buffer, size); }

unsigned* RootOf(HTTPClientPacket* client) { return &client->workingSet->poolRoot; }

// Puts the text into the client's own pool group, so VxlRuvoClientFreeResources releases it
// together with the client.
char* Copy(HTTPClientPacket* client, char** target, const char* text) {
  return VxlRuvoCopyString(RootOf(client), &client->poolGroup, target, text, VXL_HERE);
}

char* CopyN(HTTPClientPacket* client, char** target, const char* text, size_t n) {
  return CopyStringEx(RootOf(client), &client->poolGroup, target, text, n, VXL_HERE);
}

// Sets the state and asks the callback; no callback counts as 1.
int Announce(HTTPClientPacket* client, int state) {
  // Stored before the call because the callbacks choose their action by client->state.
  client->state = state;
  return client->progress != nullptr ? client->progress(client) : 1;
}

bool IsLocal(RUVOWorkingSet* ws, uint32_t address) {
  return address == htonl(kLoopback) || (ws->address != 0 && address == ws->address);
}

uint32_t MachineAddress(RUVOWorkingSet* ws) { return ws->address != 0 ? ws->address : htonl(kLoopback); }

unsigned CurrentPort(RUVOWorkingSet* ws) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->portWord & kPortMask;
}

// Grants one connection to this server's own port. RUVOClientGetUrl and RUVOClientPostUrlEx set
// the flag just before a request, and VxlRuvoClientConnect uses it up.
void SetOwnPortAllowed(RUVOWorkingSet* ws, bool on) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  if (on)
    ws->flags |= kWsOwnPortAllowed;
  else
    ws->flags &= ~kWsOwnPortAllowed;
}

// Consumes flag 0x8: whether it was set.
bool TakeOwnPortAllowed(RUVOWorkingSet* ws) {
  // Reading and clearing share one section, so a single permission cannot serve two connections.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  bool was = (ws->flags & kWsOwnPortAllowed) != 0;
  ws->flags &= ~kWsOwnPortAllowed;
  return was;
}

void AddressText(uint32_t address, char* out, size_t size) {
  // The bytes are taken in memory order, which for a network order address is the order of the
  // printed numbers on any host.
  const auto* a = reinterpret_cast<const uint8_t*>(&address);
  snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// Connects with a deadline; 0 or an errno value.
int TimedConnect(int fd, uint32_t address, unsigned port, int timeoutMs) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // The socket is non-blocking only during the connect, so that poll can bound the wait; the old
  // flags are kept to be put back at the end. After an error return the caller closes the socket.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  int error = 0;
  if (result != 0) {
    // EINPROGRESS is the normal first answer of a non-blocking connect; anything else is a final
    // failure.
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    // Becoming writable says only that the attempt is over. SO_ERROR tells whether it succeeded or
    // was, for example, refused.
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  // Back to blocking mode, in which the time-out set by SetSendTimeout takes effect.
  if (fcntl(fd, F_SETFL, flags) != 0) return errno;
  return 0;
}

void SetSendTimeout(int fd, int timeoutMs) {
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
  timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void CloseClientSocket(HTTPClientPacket* client, const char* function) {
  // A second call does nothing, so the body reader, the parser and the sender can each close at
  // their end. connectedSocket keeps the number for the trace after socket has become -1.
  if (client->socket == -1) return;
  CloseHttp(&client->socket);
  client->socket = -1;
  if (DebugCategory(kDebugTiming)) {
    char stamp[64];
    DebugOutput("%s[%d]: socket closed %s", function, client->connectedSocket, Stamp(stamp, sizeof stamp));
  }
}

// Waits for bytes and receives at most LENGTH: the count, 0 when the peer
// closed, -1 with errno on failure or time-out.
ssize_t TimedReceive(HTTPClientPacket* client, void* into, size_t length) {
  // A lost socket gives an ordinary failure, so VxlRuvoClientSendRequest can go on to the parser
  // even when sending ended the connection.
  if (client->socket == -1) {
    errno = ENOTCONN;
    return -1;
  }
  pollfd p{client->socket, POLLIN, 0};
  int ready;
  // The time-out bounds the wait for the next bytes, not the time for the whole answer.
  do ready = poll(&p, 1, client->readTimeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (ready < 0) return -1;
  ssize_t n;
  do n = recv(client->socket, into, length, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

// Reading errors of the answer's head.
enum LineResult { kLineOk = 0, kLineEnded, kLineTooLong };

// One line of the answer (CR LF or LF stripped) into *line, held in the
// receive buffer until the next call.
LineResult ReadLine(HTTPClientPacket* client, char** line) {
  // Made on first use, with room for a full line plus one copy buffer. A receive may bring bytes
  // of the body along with the head; they stay behind client->position, where
  // CacheHttpClientContent picks them up.
  if (client->receiveBuffer == nullptr) {
    client->receiveSize = kClientLineLimit + kClientCopyBufferSize;
    client->receiveBuffer = static_cast<char*>(
        VxlRuvoCallocMemory(RootOf(client), &client->poolGroup, 1, static_cast<size_t>(client->receiveSize) + 1,
                            VXL_HERE));
    client->received = client->position = 0;
  }
  for (;;) {
    char* start = client->receiveBuffer + client->position;
    int available = client->received - client->position;
    char* end = static_cast<char*>(memchr(start, '\n', static_cast<size_t>(available)));
    if (end != nullptr) {
      *end = '\0';
      // The test end > start keeps an empty line from looking at the byte before it.
      if (end > start && end[-1] == '\r') end[-1] = '\0';
      client->position = static_cast<int>(end - client->receiveBuffer) + 1;
      *line = start;
      return static_cast<int>(strlen(start)) > kClientLineLimit ? kLineTooLong : kLineOk;
    }
    // The extra 1 is for a CR whose LF has not arrived yet: a line of exactly kClientLineLimit
    // characters is still waited for.
    if (available > kClientLineLimit + 1) return kLineTooLong;
    // Keep the partial line at the front and make room behind it.
    memmove(client->receiveBuffer, start, static_cast<size_t>(available));
    client->position = 0;
    client->received = available;
    // At most kClientLineLimit + 1 bytes are kept at this point, so at least kClientCopyBufferSize
    // - 1 bytes of room remain for the receive.
    ssize_t n = TimedReceive(client, client->receiveBuffer + client->received,
                             static_cast<size_t>(client->receiveSize - client->received));
    // Close, time-out and error end the head alike, and an unfinished last line is dropped.
    if (n <= 0) return kLineEnded;
    client->received += static_cast<int>(n);
  }
}

// Asks for at least one character after the prefix, so a bare "Location:" does not replace an
// earlier value.
bool HasPrefixLonger(const char* line, const char* prefix) {
  size_t n = strlen(prefix);
  return strncasecmp(line, prefix, n) == 0 && strlen(line) > n;
}

void ParseHttpStatus(HTTPClientPacket* client, const char* line) {
  if (DebugCategory(kDebugHttp)) DebugOutput("ParseHttpStatus[%d]: '%s'\n", client->socket, line);
  Copy(client, &client->statusLine, line);
  // Stays 500 when the line does not begin with HTTP or has no number from 0 to 999 after its
  // first space. "HTTP/1.1 302 Found" gives 302.
  client->status = 500;
  if (strncasecmp(line, "HTTP", 4) == 0) {
    const char* space = strchr(line, ' ');
    if (space != nullptr) {
      char* end = nullptr;
      long status = strtol(space + 1, &end, 10);
      if (end != space + 1 && status >= 0 && status <= 999) client->status = static_cast<int>(status);
    }
  }
  Announce(client, kClientStatusRead);
}

void ParseHttpResponseHeader(HTTPClientPacket* client, const char* line) {
  if (DebugCategory(kDebugHttp))
    DebugOutput("ParseHttpResponseHeader[%d]: '%s'\n", client->socket, DebugShownLine(line).c_str());
  // Stored before the announcement below, so that a callback can read the line with
  // RUVOClientHeader.
  Copy(client, &client->lastHeader, line);
  VxlRuvoAddHeaderToTable(client->socket, RootOf(client), &client->poolGroup, &client->responseHeaders, nullptr,
                          line);
  if (HasPrefixLonger(line, "Content-length:")) {
    char* end = nullptr;
    // 15 is the length of "Content-length:"; the other branches step over their prefixes by 11 and
    // 9 in the same way.
    long long n = strtoll(line + 15, &end, 10);
    // Zero stands for no usable length, and the body is then read until the connection ends. Text
    // without a number, negative values and values above 2147483647 all become zero.
    client->contentLength = n > 0 && n <= 0x7FFFFFFF ? static_cast<int>(n) : 0;
  } else if (HasPrefixLonger(line, "Set-Cookie:")) {
    if (!(client->flags & kClientNoCookies)) VxlRuvoClientManageCookie(client, line + 11);
  } else if (HasPrefixLonger(line, "Location:")) {
    const char* value = line + 9;
    while (*value == ' ' || *value == '\t') ++value;
    // The leading blanks had to go because ClientProcessUrl compares the login page from the first
    // character.
    Copy(client, &client->location, value);
  }
  Announce(client, kClientHeaderRead);
}

uint64_t BodyLimit(const HTTPClientPacket* client) {
  // The client's own limit comes first, then the working set's, then the built-in default; zero
  // means "not set" at the first two.
  if (client->bodyLimit != 0) return client->bodyLimit;
  uint64_t core = client->workingSet->bodyLimit;
  return core != 0 ? core : kReaderDefaultBodyLimit;
}

// Writes one chunk to the cache file; false after a failed write (state 9
// announced) or when the body would pass its limit.
bool WriteChunk(HTTPClientPacket* client, const char* data, int n) {
  // Checked before any byte of the chunk is written, so a chunk that would pass the limit is left
  // out completely.
  if (static_cast<uint64_t>(client->cacheLength) + static_cast<uint64_t>(n) > BodyLimit(client)) {
    client->cacheError = EFBIG;
    Announce(client, kClientCacheWriteFailed);
    return false;
  }
  client->chunkLength = n;
  client->cacheLength += n;
  const char* p = data;
  int left = n;
  // write may take only part of the data, so the rest is offered again. A result of zero is
  // reported as EIO, since repeating it could keep the loop turning forever.
  while (left > 0) {
    ssize_t w = write(client->cacheFile, p, static_cast<size_t>(left));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      client->cacheError = w < 0 ? errno : EIO;
      Announce(client, kClientCacheWriteFailed);
      return false;
    }
    p += w;
    left -= static_cast<int>(w);
  }
  return true;
}

void CacheHttpClientContent(HTTPClientPacket* client) {
  // cacheFile also tells how far the cache got: -1 from ClientOpen, -2 while the file is being
  // made, a descriptor while it is open, -3 once it has been closed. Only -3 lets
  // VxlRuvoParseHttpClient delete the file.
  client->cacheFile = -2;
  // A callback that answers 0 here skips the body: no file is made, and the socket is closed at
  // the end.
  bool read = Announce(client, kClientCacheCreating) != 0;
  if (read && (client->cacheFileName == nullptr || client->cacheFileName[0] == '\0' || client->cacheError != 0))
    read = false;
  if (read) {
    // The name was chosen free; refusing an existing file keeps a link
    // planted there from being written through.
    int fd = open(client->cacheFileName, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    client->cacheError = fd < 0 ? errno : 0;
    if (fd < 0) {
      Announce(client, kClientCacheFailed);
      read = false;
    } else {
      client->cacheFile = fd;
      read = Announce(client, kClientCacheCreated) != 0;
    }
  }
  // The buffer may exist already, from sending a body file in VxlRuvoClientSendRequest.
  if (read && client->copyBuffer == nullptr) {
    client->copyBufferSize = kClientCopyBufferSize;
    client->copyBuffer = static_cast<char*>(
        VxlRuvoCallocMemory(RootOf(client), &client->poolGroup, 1, kClientCopyBufferSize, VXL_HERE));
  }
  uint64_t want = static_cast<uint64_t>(client->contentLength);
  // The dumps below show the body, from its start.
  client->receiveMask = DebugSecretMask{};
  client->receiveMask.body = 1;
  // Without a length this stays false, and only the peer's close, an error, the size limit or the
  // callback ends the reading.
  auto reached = [&]() { return want != 0 && static_cast<uint64_t>(client->cacheLength) >= want; };
  // Bytes that came with the head first.
  while (read && client->position < client->received && !reached()) {
    int n = client->received - client->position;
    if (n > kClientCopyBufferSize) n = kClientCopyBufferSize;
    // Cuts off bytes beyond the announced length: with want 100, 90 cached and 40 waiting, 10 are
    // taken.
    if (want != 0 && static_cast<uint64_t>(client->cacheLength + n) > want)
      n = static_cast<int>(want - static_cast<uint64_t>(client->cacheLength));
    // The callback runs twice in this state for a stored chunk: here, before the write and with
    // its answer ignored, and again after WriteChunk, when its answer decides whether to go on.
    Announce(client, kClientChunk);
    // Not dumped, but what follows continues it.
    DebugMaskSecrets(&client->receiveMask, client->receiveBuffer + client->position, static_cast<size_t>(n), nullptr);
    if (!WriteChunk(client, client->receiveBuffer + client->position, n)) {
      read = false;
      break;
    }
    client->position += n;
    read = client->progress == nullptr || client->progress(client) != 0;
  }
  while (read && !reached()) {
    Announce(client, kClientChunk);
    // With a known length no more than the missing part is asked for, so bytes behind the body are
    // not received into the cache.
    size_t room = kClientCopyBufferSize;
    if (want != 0 && want - static_cast<uint64_t>(client->cacheLength) < room)
      room = static_cast<size_t>(want - static_cast<uint64_t>(client->cacheLength));
    ssize_t n = TimedReceive(client, client->copyBuffer, room);
    if (n <= 0) {
      // The error is fetched before the socket is closed, because closing may change errno. An
      // orderly close by the peer leaves 0.
      client->cacheError = n < 0 ? OSGetLastSocketError("recv") : 0;
      CloseClientSocket(client, "CacheHttpClientContent");
      // The body ends with the connection, whatever the callback says.
      Announce(client, kClientConnectionEnded);
      break;
    }
    if (DebugCategory(kDebugHttp)) {
      char title[64];
      snprintf(title, sizeof title, "CacheHttpClientContent[%d]", client->socket);
      DebugHexDumpHidingSecrets(title, client->copyBuffer, static_cast<size_t>(n), &client->receiveMask);
    }
    if (!WriteChunk(client, client->copyBuffer, static_cast<int>(n))) break;
    read = client->progress == nullptr || client->progress(client) != 0;
  }
  // Each way out of the loops comes through here, so an opened file is closed also after a failed
  // write or a refusal by the callback.
  if (client->cacheFile >= 0) {
    close(client->cacheFile);
    client->cacheFile = -3;
    Announce(client, kClientCacheClosed);
  }
  CloseClientSocket(client, "CacheHttpClientContent");
}

// The completion of GET and POST: the callback sees everything already.
void GetUrlProcess(HTTPClientPacket*) {}

int ClientProcessUrl(RUVOWorkingSet* ws, const char* method, const char* url, const char* contentType,
                     const char* bodyFile, const void* body, int bodyLength, VxlClientProgress progress, void* user);

// Callback of the second fetch of an automatic login, started by LoginProgress.
// VxlRuvoClientSendRequest announces a header before writing it, so the cookie value can still be
// replaced here. It announces kClientHeadersSent before the blank line, which is the last place
// for one more header line.
int LoginResponseProgress(HTTPClientPacket* client) {
  switch (client->state) {
    case kClientSendingHeader: {
      const char *name = nullptr, *value = nullptr;
      RUVOClientWhichHeader(client, &name, &value);
      if (name != nullptr && value != nullptr && strncasecmp(name, "cookie", 6) == 0) {
        char login[256];
        // Zero means that LOGIN has been filled; with any other result the cookie value is left as
        // it is.
        if (VxlRuvoFixupSecurityToken(client->workingSet, value, login, sizeof login) == 0)
          RUVOClientUpdateHeader(client, login);
      }
      break;
    }
    case kClientHeadersSent:
      RUVOClientSendBytes(client, kAdministratorLine, static_cast<int>(sizeof kAdministratorLine - 1), nullptr);
      break;
    case kClientComplete:
      DebugOutput(client->status == 200 ? "LoginResponseProgress: login accepted\n"
                                        : "LoginResponseProgress: login rejected\n");
      break;
    default:
      break;
  }
  return 1;
}

// Callback of the first fetch of an automatic login. Once the login page has come back with 200,
// the second fetch runs to its end inside this call, so the client of the login page is still
// alive meanwhile.
int LoginProgress(HTTPClientPacket* client) {
  if (client->state == kClientComplete && client->status == 200) {
    RUVOWorkingSet* ws = client->workingSet;
    char url[300];
    // The address of the startup record is used only when its flag asks for it and the text is not
    // empty; otherwise the loopback address serves.
    if (ws->startup != nullptr && (ws->startup->flags & kStartupHostFromRecord) && ws->startup->address[0] != '\0')
      snprintf(url, sizeof url, "http://%s:2301/Proxy/LoginResponse", ws->startup->address);
    else
      snprintf(url, sizeof url, "http://127.0.0.1:2301/Proxy/LoginResponse");
    RUVOClientGetUrl(ws, url, LoginResponseProgress, client);
  }
  return 1;
}

int ClientProcessUrl(RUVOWorkingSet* ws, const char* method, const char* url, const char* contentType,
                     const char* bodyFile, const void* body, int bodyLength, VxlClientProgress progress,
                     void* user) {
  // Carries one request from URL to answer on the calling thread: parse, open the client, choose
  // proxy or direct, connect, build the headers, then send and read within
  // VxlRuvoClientSendRequest. The client is gone when this function returns, so results reach the
  // caller through the callback. The return value is kClientLoginRedirect after a redirect to the
  // login page and 0 in all other cases, failures included.
  uint32_t address = 0;
  // Serves a URL without a port, because VxlRuvoParseUrl writes PORT only when it finds a colon.
  uint16_t port = static_cast<uint16_t>(ws->defaultPorts[kDefaultPrimary]);
  const char* path = nullptr;
  if (!VxlRuvoParseUrl(url, &address, &port, &path)) {
    // No connect will use up the permission given for this request, so it is taken back here;
    // otherwise it would serve a later, unrelated connection.
    TakeOwnPortAllowed(ws);
    return 0;
  }
  HTTPClientPacket* client = ClientOpen(ws);
  if (client == nullptr) return 0;
  ClientSetUrl(client, url);
  ClientSetProgress(client, progress);
  ClientSetUserObject(client, user);
  Announce(client, kClientOpened);
  // A URL without a path asks for the root.
  char* target = nullptr;
  Copy(client, &target, path != nullptr ? path : "/");
  // Local targets bypass the proxy. A proxy needs the full URL in the request line instead of the
  // path. If the proxy's own text does not parse, the request goes straight to the target.
  if (client->proxy != nullptr && !IsLocal(ws, address)) {
    uint32_t proxyAddress = 0;
    uint16_t proxyPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultPrimary]);
    const char* proxyPath = nullptr;
    if (VxlRuvoParseUrl(client->proxy, &proxyAddress, &proxyPort, &proxyPath)) {
      address = proxyAddress;
      port = proxyPort;
      Copy(client, &target, url);
    }
  }
  // A failed connect has already freed the client, so it must not be touched or freed here.
  if (VxlRuvoClientConnect(ws, client, address, port) == nullptr) return 0;
  Announce(client, kClientConnected);
  VxlRuvoClientOpenRequest(client, method, target, kDefaultVersion, GetUrlProcess);
  // Tested after kClientOpened and kClientConnected, so a callback can still call
  // RUVOClientDisableCookie in either state.
  if (client->flags & kClientNoCookies)
    VxlRuvoClientAddHeader(client, "Vexlan-WBEM-Flags", "NoCookie", nullptr);
  else
    VxlRuvoClientManageCookie(client, nullptr);
  if (contentType != nullptr) VxlRuvoClientAddHeader(client, "Content-Type", contentType, nullptr);
  struct stat status{};
  char number[32];
  // Only an existing regular file counts as a file body, and it then takes precedence over the
  // body in memory. Otherwise the memory body is used, if there is one.
  bool fileBody = bodyFile != nullptr && stat(bodyFile, &status) == 0 && S_ISREG(status.st_mode);
  if (fileBody) {
    snprintf(number, sizeof number, "%lld", static_cast<long long>(status.st_size));
    VxlRuvoClientAddHeader(client, "Content-Length", number, nullptr);
  } else if (body != nullptr && bodyLength > 0) {
    snprintf(number, sizeof number, "%d", bodyLength);
    VxlRuvoClientAddHeader(client, "Content-Length", number, nullptr);
  }
  VxlRuvoClientSendRequest(client, fileBody ? nullptr : body, fileBody ? 0 : bodyLength,
                           fileBody ? bodyFile : nullptr);
  int result = 0;
  // The fetches of an automatic login never start another one: a peer
  // that redirects its own login page would otherwise recurse forever.
  bool inLogin = progress == LoginProgress || progress == LoginResponseProgress;
  // Status and location are known here because the send call has also read the answer.
  if (!inLogin && client->status == 302 && client->location != nullptr &&
      strncasecmp(client->location, kLoginPage, sizeof kLoginPage - 1) == 0) {
    result = kClientLoginRedirect;
    // The login page lives on the same server: the URL up to its path.
    const char* host = nullptr;
    const char* urlPath = nullptr;
    int hostLength = 0, pathLength = 0;
    if (ParseUrlString(url, &host, &hostLength, &urlPath, &pathLength)) {
      char* login = nullptr;
      CopyN(client, &login, url, static_cast<size_t>(host - url + hostLength));
      VxlRuvoConcatenateString(RootOf(client), &client->poolGroup, &login, client->location, VXL_HERE);
      RUVOClientGetUrl(ws, login, LoginProgress, client);
    }
  }
  // Has to come last: the target, the login URL and the location all live in the pool group
  // released here.
  VxlRuvoClientFreeResources(client);
  return result;
}

// The user object must be the working set. Failed connections and broken heads do not reach
// kClientComplete, which is why VxlRuvoCheckActive sets the result to 0 beforehand.
int CheckActiveProgress(HTTPClientPacket* client) {
  if (client->state == kClientComplete) {
    auto* ws = static_cast<RUVOWorkingSet*>(client->userObject);
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->checkResult = client->status == 200 ? 5 : 0;
  }
  return 1;
}

// The user object must point to an int that outlives the request. It becomes 0 when the client
// opens and 1 only for a complete answer with status 200.
int CommandProgress(HTTPClientPacket* client) {
  auto* word = static_cast<int*>(client->userObject);
  if (client->state == kClientOpened || (client->state == kClientComplete && client->status == 200)) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    *word = client->state == kClientOpened ? 0 : 1;
  }
  return 1;
}

}  // namespace

HTTPClientPacket* ClientOpen(RUVOWorkingSet* ws) {
  if (ws == nullptr) return nullptr;
  // Asks for a new pool group, which takes the client record and what is later allocated for it.
  VxlPoolGroup group = kPoolNewGroup;
  auto* client = VxlRuvoNew<HTTPClientPacket>(&ws->poolRoot, &group, 1, VXL_HERE);
  if (client == nullptr) return nullptr;
  client->size = kClientRecordSize;
  client->poolGroup = group;
  client->socket = client->connectedSocket = -1;
  client->cacheFile = -1;
  client->workingSet = ws;
  client->connectTimeoutMs = kClientConnectTimeoutMs;
  client->readTimeoutMs = kClientReadTimeoutMs;
  char proxy[sizeof ws->clientProxy];
  {
    // VxlRuvoConfigureUserOptions changes the proxy under this section, so the text is copied
    // whole under it; the pool copy follows outside.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    memcpy(proxy, ws->clientProxy, sizeof proxy);
  }
  proxy[sizeof proxy - 1] = '\0';
  // With an empty setting client->proxy stays null, which means a direct connection.
  if (proxy[0] != '\0') Copy(client, &client->proxy, proxy);
  return client;
}

// Takes over the client on failure: a null return means that a client passed in has been freed and
// must not be used again. A null client is allowed and is then opened here. Address 0 stands for
// this machine, port 0 for the server's current port.
HTTPClientPacket* VxlRuvoClientConnect(RUVOWorkingSet* ws, HTTPClientPacket* client, uint32_t address,
                                       unsigned port) {
  if (ws == nullptr) {
    if (client != nullptr) VxlRuvoClientFreeResources(client);
    return nullptr;
  }
  if (address == 0) address = MachineAddress(ws);
  unsigned current = CurrentPort(ws);
  if (port == 0) port = current;
  // Used up by any connect, also one to a foreign address. Without the permission a connection to
  // the server's own address and port is refused.
  bool allowed = TakeOwnPortAllowed(ws);
  if (IsLocal(ws, address) && port == current && !allowed) {
    if (client != nullptr) VxlRuvoClientFreeResources(client);
    return nullptr;
  }
  if (client == nullptr) client = ClientOpen(ws);
  if (client == nullptr) return nullptr;
  client->address = address;
  client->port = static_cast<uint16_t>(port);
  const char* directory = ws->clientCacheDirectory;
  size_t length = strlen(directory);
  const char* slash = length > 0 && directory[length - 1] == '/' ? "" : "/";
  // Tries up to 64 names until one is not in use; lstat makes a dangling link count as in use too.
  // If none is found, cacheFileName stays null and CacheHttpClientContent reads no body.
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[16];
    char path[sizeof ws->clientCacheDirectory + 32];
    VxlRuvoCreateCacheName(name);  // takes the shared-files section itself
    snprintf(path, sizeof path, "%s%s%s.tmp", directory, slash, name);
    struct stat status{};
    if (lstat(path, &status) != 0) {
      Copy(client, &client->cacheFileName, path);
      break;
    }
  }
  char text[32];
  AddressText(address, text, sizeof text);
  int fd = OSSocket(AF_INET, SOCK_STREAM, 0);
  int error = 0;
  if (fd < 0) {
    error = OSGetLastSocketError("socket");
  } else {
    int failure = TimedConnect(fd, address, port, client->connectTimeoutMs);
    if (failure != 0) {
      // TimedConnect returns its error, so it is put into errno for the helper called next.
      errno = failure;
      error = OSGetLastSocketError("connect");
      // Keeps the code from being zero, which would be taken for a connection below.
      if (error == 0) error = failure;
      // client->socket is not set yet, so VxlRuvoClientFreeResources would not close this
      // descriptor.
      OSCloseSocket(fd);
    } else {
      SetSendTimeout(fd, client->readTimeoutMs);
      client->socket = client->connectedSocket = fd;
    }
  }
  client->error = static_cast<uint32_t>(error);
  char stamp[64];
  if (error == 0) {
    if (DebugCategory(kDebugTiming | kDebugPort | kDebugBasic | kDebugClient | kDebugSocket))
      DebugOutput("VxlRuvoClientConnect[%d]: connected %s:%u %s", fd, text, port, Stamp(stamp, sizeof stamp));
    return client;
  }
  if (DebugCategory(kDebugTiming | kDebugPort | kDebugClient | kDebugSocket))
    DebugOutput("VxlRuvoClientConnect[%d]: %s:%u not connected error %08X %s", fd, text, port,
                static_cast<unsigned>(error), Stamp(stamp, sizeof stamp));
  VxlRuvoClientFreeResources(client);
  return nullptr;
}

// Prepares the request without sending anything. With a null method and path no standard headers
// are added, and VERSION serves as the whole first line.
HTTPClientPacket* VxlRuvoClientOpenRequest(HTTPClientPacket* client, const char* method, const char* path,
                                           const char* version, VxlClientCompletion completion) {
  if (client == nullptr) return nullptr;
  client->completion = completion;
  if (method != nullptr && path != nullptr)
    for (const HttpSymbol* s = HttpSymbols; s->name != nullptr; ++s)
      VxlRuvoClientAddHeader(client, s->name, s->value, nullptr);
  if (method != nullptr) {
    Copy(client, &client->method, method);
    VxlRuvoNamePool(client->workingSet->poolRoot, client->poolGroup, method, VXL_HERE);
  }
  if (path != nullptr) {
    Copy(client, &client->path, path);
    VxlRuvoNamePool(client->workingSet->poolRoot, client->poolGroup, path, VXL_HERE);
  }
  Copy(client, &client->version, version != nullptr ? version : kDefaultVersion);
  return client;
}

void VxlRuvoClientAddHeader(HTTPClientPacket* client, const char* name, const char* value, const char* separator) {
  if (client == nullptr || value == nullptr) return;
  if (DebugCategory(kDebugClient)) {
    if (name != nullptr)
      DebugOutput("VxlRuvoClientAddHeader[%d]: %s = %s\n", client->socket, name, DebugShownValue(name, value).c_str());
    else
      DebugOutput("VxlRuvoClientAddHeader[%d]: %s\n", client->socket, DebugShownLine(value).c_str());
  }
  char* ownName = nullptr;
  // With a null name VALUE is a whole header line and is split at its first colon; a line without
  // a colon is ignored.
  if (name == nullptr) {
    const char* colon = strchr(value, ':');
    if (colon == nullptr) return;
    CopyN(client, &ownName, value, static_cast<size_t>(colon - value));
    name = ownName;
    value = colon + 1;
  }
  // The whole name must match: "Accept" is not "Accept-Language".
  VxlHeaderEntry** link = &client->requestHeaders;
  for (; *link != nullptr; link = &(*link)->next) {
    VxlHeaderEntry* entry = *link;
    if (entry->name != nullptr && strcasecmp(entry->name, name) == 0) {
      VxlRuvoConcatenateString(RootOf(client), &client->poolGroup, &entry->value,
                               separator != nullptr ? separator : ", ", VXL_HERE);
      VxlRuvoConcatenateString(RootOf(client), &client->poolGroup, &entry->value, value, VXL_HERE);
      return;
    }
  }
  auto* entry = VxlRuvoNew<VxlHeaderEntry>(RootOf(client), &client->poolGroup, 1, VXL_HERE);
  Copy(client, &entry->name, name);
  Copy(client, &entry->value, value);
  *link = entry;
}

// Unlike VxlRuvoClientAddHeader this does not merge equal names: each Set-Cookie line of an answer
// stays an entry of its own, in the order of arrival.
void VxlRuvoAddHeaderToTable(int socket, unsigned* root, VxlPoolGroup* group, VxlHeaderEntry** list,
                             const char* name, const char* text) {
  if (list == nullptr || text == nullptr) return;
  if (DebugCategory(kDebugHttp)) {
    if (name != nullptr)
      DebugOutput("VxlRuvoAddHeaderToTable[%d]: %s = %s\n", socket, name, DebugShownValue(name, text).c_str());
    else
      DebugOutput("VxlRuvoAddHeaderToTable[%d]: %s\n", socket, DebugShownLine(text).c_str());
  }
  auto* entry = VxlRuvoNew<VxlHeaderEntry>(root, group, 1, VXL_HERE);
  if (name == nullptr) {
    const char* colon = strchr(text, ':');
    if (colon == nullptr) return;
    CopyStringEx(root, group, &entry->name, text, static_cast<size_t>(colon - text), VXL_HERE);
    // The value starts right after the colon; a blank there is not skipped.
    VxlRuvoCopyString(root, group, &entry->value, colon + 1, VXL_HERE);
  } else {
    VxlRuvoCopyString(root, group, &entry->name, name, VXL_HERE);
    VxlRuvoCopyString(root, group, &entry->value, text, VXL_HERE);
  }
  VxlHeaderEntry** link = list;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
}

// Sends the request and reads the answer before it returns. The senders get the address of the
// socket field, so the field is tested again before the announcements. A lost connection skips
// those that remain but still leads into the parser.
HTTPClientPacket* VxlRuvoClientSendRequest(HTTPClientPacket* client, const void* body, int bodyLength,
                                           const char* bodyFile) {
  if (client == nullptr) return nullptr;
  bool wasOpen = client->socket != -1;
  VxlRuvoRestartSendTrace(&client->socket);
  if (client->method != nullptr || client->path != nullptr || client->version == nullptr) {
    const char* m = client->method != nullptr ? client->method : "";
    const char* p = client->path != nullptr ? client->path : "";
    const char* v = client->version != nullptr ? client->version : "";
    if (DebugCategory(kDebugBasic)) DebugOutput("VxlRuvoClientSendRequest[%d]: '%s %s %s'\n", client->socket, m, p, v);
    VxlRuvoSendHttpString(&client->socket, "%s %s %s", m, p, v);
  } else {
    if (DebugCategory(kDebugBasic)) DebugOutput("VxlRuvoClientSendRequest[%d]: '%s'\n", client->socket, client->version);
    VxlRuvoSendHttpString(&client->socket, "%s", client->version);
  }
  if (wasOpen && client->socket != -1) Announce(client, kClientLineSent);
  for (VxlHeaderEntry* h = client->requestHeaders; h != nullptr; h = h->next) {
    if (h->name == nullptr || h->value == nullptr) continue;
    // Set before the announcement so that RUVOClientWhichHeader and RUVOClientUpdateHeader find
    // the entry. The value is read only afterwards, so a replacement made by the callback is what
    // gets sent.
    client->currentHeader = h;
    if (client->socket != -1) Announce(client, kClientSendingHeader);
    // The line writer's trace hides the values of cookie and authorization lines.
    VxlRuvoSendHttpString(&client->socket, "%s: %s", h->name, h->value);
  }
  client->currentHeader = nullptr;
  if (client->socket != -1) Announce(client, kClientHeadersSent);
  // The empty line ends the head; header lines sent by a callback must come before it.
  VxlRuvoSendHttpString(&client->socket, "");
  if (bodyFile != nullptr || (body != nullptr && bodyLength > 0)) {
    if (client->socket != -1) Announce(client, kClientBodyStarting);
    if (bodyFile != nullptr) {
      int fd = open(bodyFile, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        // The same buffer later receives the answer, which is read only after the body has been
        // sent.
        if (client->copyBuffer == nullptr) {
          client->copyBufferSize = kClientCopyBufferSize;
          client->copyBuffer = static_cast<char*>(
              VxlRuvoCallocMemory(RootOf(client), &client->poolGroup, 1, kClientCopyBufferSize, VXL_HERE));
        }
        long long total = 0;
        for (;;) {
          ssize_t n = read(fd, client->copyBuffer, kClientCopyBufferSize);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          if (DebugCategory(kDebugHttp))
            DebugOutput("VxlRuvoClientSendRequest[%d]: %d bytes, file\n", client->socket, static_cast<int>(n));
          // The first failed send ends the copying; the answer is still looked for below.
          if (VxlRuvoSendHttp(&client->socket, client->copyBuffer, static_cast<int>(n), nullptr) != 0) break;
          total += n;
        }
        close(fd);
        if (DebugCategory(kDebugHttp | kDebugHttpSummary))
          DebugOutput("VxlRuvoClientSendRequest[%d]: %d total bytes, file\n", client->socket, static_cast<int>(total));
      }
    } else {
      VxlRuvoSendHttp(&client->socket, body, bodyLength, nullptr);
    }
    if (client->socket != -1) Announce(client, kClientBodySent);
  }
  if (client->socket != -1) Announce(client, kClientRequestDone);
  VxlRuvoParseHttpClient(client, &client->receiveBuffer, &client->receiveSize, &client->received, &client->position);
  CloseClientSocket(client, "HTTPClientThread");
  return client;
}

// Runs from the status line to the last callback. kClientComplete is announced only for a head
// that ended with its blank line. After a broken head, an overlong line or too many headers the
// connection is closed, and the callback hears nothing more.
void VxlRuvoParseHttpClient(HTTPClientPacket* client, char**, int*, int*, int*) {
  if (client == nullptr) return;
  char stamp[64];
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("VxlRuvoParseHttpClient[%d]: begin %s", client->socket, Stamp(stamp, sizeof stamp));
  bool haveStatus = false;
  int headers = 0;
  bool complete = false;
  for (;;) {
    char* line = nullptr;
    if (ReadLine(client, &line) != kLineOk) break;
    if (!haveStatus) {
      // Blank lines before the status line are skipped; after it a blank line ends the head.
      if (line[0] == '\0') continue;
      ParseHttpStatus(client, line);
      haveStatus = true;
      continue;
    }
    if (line[0] == '\0') {
      complete = true;
      break;
    }
    if (++headers > kClientHeaderLimit) break;
    ParseHttpResponseHeader(client, line);
  }
  if (!complete) {
    CloseClientSocket(client, "VxlRuvoParseHttpClient");
  } else {
    CacheHttpClientContent(client);
    // The cache file is closed by now, so a callback can open it under the name from
    // RUVOClientCacheFileName.
    Announce(client, kClientComplete);
    if (client->completion != nullptr) client->completion(client);
    // The answer to this last announcement decides about the cache file: 0 keeps it, any other
    // value deletes it, and so does a missing callback. The test for -3 makes sure that this
    // client created the file.
    int keep = Announce(client, kClientLastCall);
    if (keep != 0 && client->cacheFileName != nullptr && client->cacheFileName[0] != '\0' && client->cacheFile == -3)
      unlink(client->cacheFileName);
  }
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("VxlRuvoParseHttpClient[%d]: done %s", client->connectedSocket, Stamp(stamp, sizeof stamp));
}

void VxlRuvoClientFreeResources(HTTPClientPacket* client) {
  if (client == nullptr) return;
  if (client->socket != -1) {
    OSCloseSocket(client->socket);
    if (DebugCategory(kDebugTiming)) {
      char stamp[64];
      DebugOutput("VxlRuvoClientFreeResources[%d]: socket closed %s", client->socket, Stamp(stamp, sizeof stamp));
    }
    client->socket = -1;
  }
  if (client->cacheFile >= 0) close(client->cacheFile);
  // The client itself lies in the group being cleared, so the working set is fetched first and no
  // field may be read afterwards.
  RUVOWorkingSet* ws = client->workingSet;
  VxlRuvoClearPool(ws->poolRoot, client->poolGroup, VXL_HERE);
}

int ParseUrlString(const char* url, const char** host, int* hostLength, const char** path, int* pathLength) {
  if (url == nullptr || strncasecmp(url, kScheme, kSchemeLength) != 0) return 0;
  const char* start = url + kSchemeLength;
  const char* slash = strchr(start, '/');
  *host = start;
  *hostLength = static_cast<int>(slash != nullptr ? slash - start : static_cast<ptrdiff_t>(strlen(start)));
  *path = slash != nullptr ? slash : start + *hostLength;
  *pathLength = static_cast<int>(strlen(*path));
  return 1;
}

// PORT and PATH are written only when the text has a colon or a slash, so callers must preset
// them. The address is given in network order.
int ParseUrlForAddress(const char* text, uint32_t* address, uint16_t* port, const char** path) {
  if (text == nullptr) return 0;
  const char* slash = strchr(text, '/');
  size_t hostPart = slash != nullptr ? static_cast<size_t>(slash - text) : strlen(text);
  if (hostPart > static_cast<size_t>(kHostLimit)) return 0;
  char host[kHostLimit + 1];
  memcpy(host, text, hostPart);
  host[hostPart] = '\0';
  char* colon = strchr(host, ':');
  if (colon != nullptr) {
    *colon = '\0';
    const char* digits = colon + 1;
    unsigned long value = 0;
    // Stops at the first character that is not a digit. The mask keeps the running value from
    // overflowing, and the cast then keeps its low 16 bits.
    for (; *digits >= '0' && *digits <= '9'; ++digits) value = (value * 10 + static_cast<unsigned>(*digits - '0')) & 0xFFFFFF;
    *port = static_cast<uint16_t>(value);
  }
  if (path != nullptr && slash != nullptr) *path = slash;
  // Four decimal numbers: the address from the low byte of each.
  unsigned parts[4];
  int used = 0;
  char tail = 0;
  if (sscanf(host, "%u.%u.%u.%u%n%c", &parts[0], &parts[1], &parts[2], &parts[3], &used, &tail) == 4 &&
      host[used] == '\0' && host[0] >= '0' && host[0] <= '9') {
    uint8_t bytes[4] = {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
                        static_cast<uint8_t>(parts[2]), static_cast<uint8_t>(parts[3])};
    memcpy(address, bytes, 4);
    return 1;
  }
  if (host[0] == '\0') return 0;
  // A thread-safe look-up: clients run on many threads at once.
  addrinfo hints{};
  // Only IPv4 results are asked for, which the cast to sockaddr_in below relies on.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    // getaddrinfo reports through its return value, so errno is set by hand for the helper.
    errno = EHOSTUNREACH;
    OSGetLastSocketError("gethostbyname");
    if (DebugCategory(kDebugClient)) DebugOutput("ParseUrlForAddress[-]: '%s' does not resolve\n", host);
    return 0;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 1;
}

int VxlRuvoParseUrl(const char* url, uint32_t* address, uint16_t* port, const char** path) {
  if (url == nullptr || strncasecmp(url, kScheme, kSchemeLength) != 0) return 0;
  return ParseUrlForAddress(url + kSchemeLength, address, port, path);
}

int RUVOClientGetUrl(RUVOWorkingSet* ws, const char* url, VxlClientProgress progress, void* user) {
  if (ws == nullptr) return 0;
  int result = 0;
  // The second round follows a redirect to the login page: ClientProcessUrl has then run the login
  // fetches, and the same URL is asked again. The permission is renewed each time because a
  // connect uses it up. A second redirect is returned to the caller.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SetOwnPortAllowed(ws, true);
    result = ClientProcessUrl(ws, "GET", url, nullptr, nullptr, nullptr, 0, progress, user);
    if (result != kClientLoginRedirect) break;
  }
  return result;
}

// Unlike RUVOClientGetUrl this does not repeat the request after a login; kClientLoginRedirect
// tells the caller that the post was answered with the login page.
int RUVOClientPostUrlEx(RUVOWorkingSet* ws, const char* url, const char* contentType, const char* bodyFile,
                        const void* body, int bodyLength, VxlClientProgress progress, void* user) {
  if (ws == nullptr) return 0;
  SetOwnPortAllowed(ws, true);
  return ClientProcessUrl(ws, "POST", url, contentType, bodyFile, body, bodyLength, progress, user);
}

void ClientSetUrl(HTTPClientPacket* client, const char* url) {
  if (client != nullptr) Copy(client, &client->fullUrl, url);
}
void ClientSetProgress(HTTPClientPacket* client, VxlClientProgress progress) {
  if (client != nullptr) client->progress = progress;
}
void ClientSetUserObject(HTTPClientPacket* client, void* user) {
  if (client != nullptr) client->userObject = user;
}
int RUVOClientState(const HTTPClientPacket* client) { return client->state; }
int RUVOClientStatus(const HTTPClientPacket* client) { return client->status; }
uint32_t RUVOClientError(const HTTPClientPacket* client) { return client->error; }
const char* RUVOClientHeader(const HTTPClientPacket* client) { return client->lastHeader; }
const char* RUVOClientCacheFileName(const HTTPClientPacket* client) { return client->cacheFileName; }
int RUVOClientContentLength(const HTTPClientPacket* client) { return client->contentLength; }
int RUVOClientCacheLength(const HTTPClientPacket* client) { return client->cacheLength; }
const char* RUVOClientCacheBuffer(const HTTPClientPacket* client, int* length) {
  if (length != nullptr) *length = client->chunkLength;
  return client->copyBuffer;
}
void* RUVOClientGetUserObject(const HTTPClientPacket* client) { return client->userObject; }
RUVOWorkingSet* RUVOClientGetHandle(const HTTPClientPacket* client) { return client->workingSet; }

// Gives null for both outside the sending of the header table.
void RUVOClientWhichHeader(const HTTPClientPacket* client, const char** name, const char** value) {
  const VxlHeaderEntry* h = client->currentHeader;
  if (name != nullptr) *name = h != nullptr ? h->name : nullptr;
  if (value != nullptr) *value = h != nullptr ? h->value : nullptr;
}

// Works only while a header is being announced. Otherwise, and for a null value, it returns 0 and
// changes nothing.
int RUVOClientUpdateHeader(HTTPClientPacket* client, const char* value) {
  if (value == nullptr || client->currentHeader == nullptr) return 0;
  Copy(client, &client->currentHeader->value, value);
  return 1;
}

// Writes at the point the request has reached, bypassing the header table, so a caller adding to
// the head must supply complete lines with their CR LF.
int RUVOClientSendBytes(HTTPClientPacket* client, const void* bytes, int length, int* sent) {
  return VxlRuvoSendHttpBytes(&client->socket, bytes, length, sent);
}

// For a GET or POST this has to happen while kClientOpened is announced, since ClientProcessUrl
// decides about the proxy right after it.
void RUVOClientDisableProxy(HTTPClientPacket* client) {
  if (client == nullptr || client->proxy == nullptr) return;
  VxlRuvoFreeMemory(client->proxy, VXL_HERE);
  client->proxy = nullptr;
}

void RUVOClientDisableCookie(HTTPClientPacket* client) {
  if (client != nullptr) client->flags |= kClientNoCookies;
}

const char* VxlRuvoClientFindHeader(const HTTPClientPacket* client, const char* name) {
  if (client == nullptr || name == nullptr) return nullptr;
  // The first entry with the name wins. The value belongs to the client's pool group and is gone
  // once the client is freed.
  for (const VxlHeaderEntry* h = client->responseHeaders; h != nullptr; h = h->next)
    if (h->name != nullptr && strcasecmp(h->name, name) == 0) return h->value;
  return nullptr;
}

// Asks the instance at PORT on this machine to verify a name and gives 5 for a complete answer
// with status 200, otherwise 0. If VxlRuvoIsPortBound denies the port, no request is made.
int VxlRuvoCheckActive(RUVOWorkingSet* ws, unsigned port, const char* name) {
  if (ws == nullptr) return 0;
  if (port == 0) port = CurrentPort(ws);
  if (name == nullptr) name = ws->startup != nullptr ? ws->startup->name : "";
  if (!VxlRuvoIsPortBound(port, ws)) return 0;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->checkResult = 0;
  }
  char address[32];
  AddressText(MachineAddress(ws), address, sizeof address);
  char head[96];
  snprintf(head, sizeof head, "http://%s:%u/Proxy/Verify?Name=", address, port);
  // The name may be of any length, so the URL is built in a pool group of its own, which is
  // released after the request.
  VxlPoolGroup group = kPoolNewGroup;
  char* url = nullptr;
  VxlRuvoCopyString(&ws->poolRoot, &group, &url, head, VXL_HERE);
  VxlRuvoTranslateString(&ws->poolRoot, &group, &url, name, VXL_HERE);
  RUVOClientGetUrl(ws, url, CheckActiveProgress, ws);
  VxlRuvoClearPool(ws->poolRoot, group, VXL_HERE);
  // The request has run to its end, so the callback has stored its result. The section is taken
  // only now and not during the network wait.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->checkResult;
}

int VxlRuvoNotifyProxy(RUVOWorkingSet* ws) {
  if (ws == nullptr) return 0;
  if (ws->startup != nullptr && (ws->startup->flags & kStartupSecondary)) return 0;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Test and clearing share one section, so of several threads only one sends the request. The
    // flag is not set again here when the request fails.
    if (!(ws->flags & kWsNotifyPrimary)) return 0;
    ws->flags &= ~kWsNotifyPrimary;
  }
  char address[32];
  AddressText(MachineAddress(ws), address, sizeof address);
  char url[96];
  snprintf(url, sizeof url, "http://%s:%d/Proxy/Registration", address, ws->defaultPorts[kDefaultPrimary]);
  // CommandProgress writes to proxyNotification, which lies in the working set and so outlives the
  // client.
  RUVOClientGetUrl(ws, url, CommandProgress, &ws->proxyNotification);
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->proxyNotification == 1 ? 1 : 0;
}
