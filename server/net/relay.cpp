// Relays requests to other instances of the server on this host and copies
// their answers back; also the template engine's look-ups on them and the
// "OPTIONS *" merge of their extension headers.
#include "server/net/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/access/sessions.h"
#include "server/access/tokens.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/pool.h"
#include "server/http/canned_answers.h"
#include "server/http/extension_registry.h"
#include "server/http/listener.h"
#include "server/http/startup.h"
#include "server/pages/template_engine.h"
#include "server/pages/template_files.h"

namespace {

// CopySymbolTable adds this header, the file redirect and the version to a relayed request.
// RelayOwnedHeader must recognise all three, or a browser's own copy would travel along with the
// real one.
constexpr char kUserNameHeader[] = "Vexlan-WBEM-UserName";
constexpr char kFileRedirectHeader[] = "File-Redirect";
constexpr char kFileRedirectValue[] = "Allowed";
constexpr char kServerVersionHeader[] = "Vexlan-HTTPServerVersion";
constexpr char kAnonymous[] = "anonymous";
// The answer sent when the other instance took the request but never
// answered it.
constexpr char kBadGatewayBody[] =
    "<HTML><HEAD><TITLE>502 Bad Gateway</TITLE></HEAD><BODY>"
    "<H1>Bad Gateway</H1>The server that serves this page did not answer.</BODY></HTML>\r\n";

// Headers a browser may not send under the relay's own names; the relay
// adds the real ones. Connection headers belong to the browser's own
// connection, not to the relayed one.
bool RelayOwnedHeader(const char* name) {
  // The 12 characters of the prefix cover the user name header and any other name that starts the
  // same way.
  return strncasecmp(name, "Vexlan-WBEM-", 12) == 0 || strcasecmp(name, kFileRedirectHeader) == 0 ||
         strcasecmp(name, kServerVersionHeader) == 0 || strcasecmp(name, "Connection") == 0 ||
         strcasecmp(name, "Keep-Alive") == 0;
}

// A request that already passed through a relay names the relay's version.
bool AlreadyRelayed(const HTTPRequestPacket* request) {
  // The header's presence is enough; its value is not looked at.
  for (const VxlHeaderEntry* h = request->headers; h != nullptr; h = h->next)
    if (h->name != nullptr && strcasecmp(h->name, kServerVersionHeader) == 0) return true;
  return false;
}

// An answer's "Set-Cookie" of this server's own session cookie would log
// the browser out here.
bool OwnCookieSetting(const VxlHeaderEntry* h) {
  if (h->name == nullptr || strcasecmp(h->name, "Set-Cookie") != 0 || h->value == nullptr) return false;
  // Blanks before the cookie's name are skipped, then the comparison covers VexlanCookieLength
  // characters, with case significant.
  const char* v = h->value;
  while (*v == ' ' || *v == '\t') ++v;
  return strncmp(v, VexlanRUVDCookie, VexlanCookieLength) == 0;
}

void VersionText(RUVOWorkingSet* ws, char* out, size_t size) {
  // Ten digits without separators: version 3, 12, 7, 5 becomes "0030120075". The modulo keeps a
  // large part from widening its field, so 1005 prints as "005".
  snprintf(out, size, "%03d%03d%03d%01d", ws->version[0] % 1000, ws->version[1] % 1000, ws->version[2] % 1000,
           ws->version[3] % 10);
}

unsigned OwnPort(RUVOWorkingSet* ws) {
  // The port shares its word with other bits, so it is masked, and the word is read under the
  // section.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->portWord & kPortMask;
}

void Write(EXTENSION_CONTROL_BLOCK* ecb, const void* data, size_t length) {
  if (ecb == nullptr || ecb->WriteClient == nullptr || length == 0) return;
  // WriteClient takes the length by address and may change it, so it gets a copy.
  DWORD n = static_cast<DWORD>(length);
  // A failing write does not stop the copy; the core finds the broken
  // connection itself.
  ecb->WriteClient(ecb->ConnID, data, &n, 0);
}

void Write(EXTENSION_CONTROL_BLOCK* ecb, const char* text) { Write(ecb, text, strlen(text)); }

void SendBadGateway(EXTENSION_CONTROL_BLOCK* ecb, HTTPRequestPacket* request) {
  char head[160];
  // The length leaves out the literal's closing NUL, matching what Write sends through strlen.
  snprintf(head, sizeof head,
           "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
           sizeof kBadGatewayBody - 1);
  Write(ecb, head);
  Write(ecb, kBadGatewayBody);
  // The status is noted on the request even when there is no control block to write through.
  request->httpStatus = 502;
  if (ecb != nullptr) ecb->dwHttpStatusCode = 502;
}

void SendRefusal(EXTENSION_CONTROL_BLOCK* ecb, HTTPRequestPacket* request) {
  // Set ahead of the null test so that the request shows 403 even when no answer can be sent.
  request->httpStatus = 403;
  if (ecb == nullptr) return;
  ecb->dwHttpStatusCode = 403;
  VxlRuvoSendForbiddenResponse(ecb);
}

// SetupProxy's work; true when the answer was read whole and the
// completion ran.
bool Relay(HTTPRequestPacket* request, HTTPClientPacket* client, const char* requestLine,
           VxlClientCompletion completion) {
  if (DebugCategory(kDebugBasic | kDebugIsapi))
    DebugOutput("VxlRuvoSetupProxy[%d->%d]: redirect '%s'\n", request->acceptedSocket, client->socket,
                requestLine != nullptr ? requestLine : "");
  // No method and no path: the line goes out unchanged, without defaults.
  VxlRuvoClientOpenRequest(client, nullptr, nullptr, requestLine != nullptr ? requestLine : "", completion);
  // Must be set before the request is sent, because the completion finds the browser's connection
  // through it: RedirectProcess writes to it and OptionsStarRedirector reads the request from it.
  client->controlBlock = request->controlBlock;
  // The headers must be in place before VxlRuvoClientSendRequest runs.
  CopySymbolTable(client, request);
  // A GET carries its query in the line already; only a request with a
  // body sends one.
  const char* bodyFile =
      request->bodyFileName != nullptr && request->bodyFileName[0] != '\0' ? request->bodyFileName : nullptr;
  // Other methods send neither content nor file, even if the request holds one.
  const bool hasBody = request->method == kMethodPost || request->method == kMethodPut ||
                       request->method == kMethodMPost;
  const void* body = nullptr;
  int bodyLength = 0;
  // A body file takes precedence; the content in memory is used when there is no file and its
  // length is positive.
  if (bodyFile == nullptr && hasBody && request->content != nullptr && request->contentLength > 0) {
    body = request->content;
    bodyLength = request->contentLength;
  }
  VxlRuvoClientSendRequest(client, body, bodyLength, hasBody ? bodyFile : nullptr);
  // Read before the client is freed on the next line. An answer counts when the client reached its
  // last call and has a status line; otherwise VxlRuvoRelayRequest may still send its own 502.
  bool answered = client->state == kClientLastCall && client->statusLine != nullptr;
  // The client ends here whether or not an answer came, so callers must not touch it after this
  // function.
  VxlRuvoClientFreeResources(client);
  return answered;
}

}  // namespace

int VxlRuvoIsRelayAddress(RUVOWorkingSet* ws, uint32_t address) {
  // Addresses are in network byte order, hence the conversion before the top byte is compared; all
  // of 127.x.x.x counts as this host.
  if ((ntohl(address) >> 24) == 127) return 1;
  if (ws != nullptr) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // An unset own address is 0 and must not match an address of 0. The machine's list ends at 0
    // as well, so 0 is refused throughout.
    if (ws->address != 0 && ws->address == address) return 1;
  }
  for (const uint32_t* a = OSMachineAddresses(); a != nullptr && *a != 0; ++a)
    if (*a == address) return 1;
  return 0;
}

int VxlRuvoClientCheckRedirect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t* address, unsigned* port) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  // On this return, and on the one for a missing extension, the caller's address and port are left
  // untouched.
  if (request == nullptr || request->workingSet == nullptr) return 0;
  RUVOWorkingSet* ws = request->workingSet;
  char text[2 * kRuvoPathLength];
  uint32_t machine;
  unsigned own;
  {
    // The extension record and the own address are copied out under the section; parsing and
    // tracing then work on the copies.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    const RUVOIsapiExtensionRecord* extension = request->currentExtension;
    if (extension == nullptr) return 0;
    snprintf(text, sizeof text, "/Proxy/%.31s/%.7s/", extension->HostInetAddress, extension->HostInetPort);
    machine = ws->address;
    own = ws->portWord & kPortMask;
  }
  for (char* c = text; *c; ++c)
    if (*c == '.') *c = '_';
  if (DebugCategory(kDebugIsapi))
    DebugOutput("VxlRuvoClientCheckRedirect[%d]: redirect? to %s\n", request->acceptedSocket, text);
  uint32_t a = 0;
  unsigned p = 0;
  VxlRuvoSkipRedirect(text, &a, &p);
  if (address != nullptr) *address = a;
  if (port != nullptr) *port = p;
  // 0 means the extension lives on this very instance; a difference in either address or port
  // makes it 1.
  return a == machine && p == own ? 0 : 1;
}

HTTPClientPacket* VxlRuvoRedirectConnect(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  if (request == nullptr || request->workingSet == nullptr) return nullptr;
  // Starts at 0 because VxlRuvoClientCheckRedirect may return without setting it;
  // VxlRuvoIsRelayAddress then refuses the 0 and no connection is made.
  uint32_t address = 0;
  unsigned port = 0;
  // The result is not needed here: whether to connect depends on the address alone.
  VxlRuvoClientCheckRedirect(ecb, &address, &port);
  if (!VxlRuvoIsRelayAddress(request->workingSet, address)) return nullptr;
  return VxlRuvoClientConnect(request->workingSet, nullptr, address, port);
}

void CopySymbolTable(HTTPClientPacket* client, HTTPRequestPacket* request) {
  if (client == nullptr || request == nullptr) return;
  RUVOWorkingSet* ws = request->workingSet;
  // The session's account and sequence (section 6), then its hash
  // (section 2), each copied out under its lock.
  char account[kSessionNameSize] = "";
  uint32_t sequence = 0;
  bool haveSession = false;
  {
    // The two sections are taken one after the other, not nested. Name and sequence are copied
    // because the session may be used only while its section is held.
    OSSectionGuard guard(kSectionSessions, VXL_HERE);
    if (request->session != nullptr) {
      haveSession = true;
      snprintf(account, sizeof account, "%s", request->session->accountName);
      sequence = request->session->sequenceNumber;
    }
  }
  char hash[40] = "";
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Without a session the look-up uses the anonymous account. The result is copied before the
    // section is left, at most 32 characters of it.
    const char* found = VxlRuvoFindPasswordHash(ws, haveSession ? account : kAnonymous);
    if (found != nullptr) snprintf(hash, sizeof hash, "%.32s", found);
  }
  for (const VxlHeaderEntry* h = request->headers; h != nullptr; h = h->next) {
    // Headers without a name are dropped together with those the relay owns; the rest are passed
    // on in their original order.
    if (h->name == nullptr || h->name[0] == '\0' || RelayOwnedHeader(h->name)) continue;
    if (strcasecmp(h->name, "Cookie") == 0) {
      if (h->value == nullptr) continue;
      // The cookie text is rebuilt for the other instance from the browser's value, the account's
      // hash and the session's sequence. Without a hash null is passed, and without a session the
      // sequence is 0.
      const char* forwarded = VxlRuvoCreateProxyToken(h->value, hash[0] ? hash : nullptr, sequence, 0,
                                                      &ws->poolRoot, &client->poolGroup);
      VxlRuvoClientAddHeader(client, h->name, forwarded, nullptr);
      continue;
    }
    VxlRuvoClientAddHeader(client, h->name, h->value, nullptr);
  }
  // A request without a session carries no user name header, and a name the browser sent was
  // already dropped in the loop.
  if (haveSession) VxlRuvoClientAddHeader(client, kUserNameHeader, account, nullptr);
  VxlRuvoClientAddHeader(client, kFileRedirectHeader, kFileRedirectValue, nullptr);
  char version[16];
  VersionText(ws, version, sizeof version);
  // This header also stops loops: an instance that receives it finds the request already relayed
  // and refuses to relay it again.
  VxlRuvoClientAddHeader(client, kServerVersionHeader, version, nullptr);
}

void VxlRuvoSetupProxy(HTTPRequestPacket* request, HTTPClientPacket* client, const char* requestLine,
                       VxlClientCompletion completion) {
  if (client == nullptr) return;
  if (request == nullptr || request->workingSet == nullptr) {
    // This function takes over the client, so it is freed even when there is no request to relay.
    VxlRuvoClientFreeResources(client);
    return;
  }
  Relay(request, client, requestLine, completion);
}

int VxlRuvoProxy(HTTPRequestPacket* request, uint32_t address, unsigned port, const char* requestLine,
                 VxlClientProgress progress, void* user, VxlClientCompletion completion) {
  // The result is 0 on every path; callers learn the outcome through the progress calls and the
  // completion.
  if (request == nullptr || request->workingSet == nullptr) return 0;
  RUVOWorkingSet* ws = request->workingSet;
  // Address 0 skips this check: VxlRuvoRelayFormFetch knows just a port and passes 0. Any other
  // address must belong to this host.
  if (address != 0 && !VxlRuvoIsRelayAddress(ws, address)) return 0;
  HTTPClientPacket* client = ClientOpen(ws);
  if (client == nullptr) return 0;
  ClientSetProgress(client, progress);
  // Set before the first progress call, because a callback such as FetchProgress reads it on every
  // call.
  ClientSetUserObject(client, user);
  client->state = kClientOpened;
  if (progress != nullptr) progress(client);
  client = VxlRuvoClientConnect(ws, client, address, port);
  if (client == nullptr) return 0;
  client->state = kClientConnected;
  if (progress != nullptr) progress(client);
  if (DebugCategory(kDebugForm))
    DebugOutput("VxlRuvoProxy[%d->%d]: '%s'\n", request->acceptedSocket, client->socket,
                requestLine != nullptr ? requestLine : "");
  // The client is gone after this call.
  VxlRuvoSetupProxy(request, client, requestLine, completion);
  return 0;
}

void RedirectProcess(HTTPClientPacket* client) {
  // Without a status line nothing is written, which leaves the connection free for the 502 answer.
  if (client == nullptr || client->statusLine == nullptr) return;
  EXTENSION_CONTROL_BLOCK* ecb = client->controlBlock;
  if (DebugCategory(kDebugBasic | kDebugClient | kDebugIsapi))
    DebugOutput("RedirectProcess[%d]: '%s'\n", client->connectedSocket, client->statusLine);
  Write(ecb, client->statusLine);
  Write(ecb, "\r\n");
  for (const VxlHeaderEntry* h = client->responseHeaders; h != nullptr; h = h->next) {
    // Headers are passed on as received, apart from those without a name or value and a setting of
    // this server's session cookie.
    if (h->name == nullptr || h->value == nullptr || OwnCookieSetting(h)) continue;
    Write(ecb, h->name);
    Write(ecb, ": ");
    Write(ecb, h->value);
    Write(ecb, "\r\n");
  }
  Write(ecb, "\r\n");
  // The head has gone out by now, so a missing cache file or a failed open means an answer without
  // a body.
  if (client->cacheFileName != nullptr && client->cacheFileName[0] != '\0' && client->cacheLength > 0) {
    int fd = open(client->cacheFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      char buffer[kClientCopyBufferSize];
      // The relayed body's trace, from its start.
      DebugSecretMask mask{};
      mask.body = 1;
      int left = client->cacheLength;
      while (left > 0) {
        // Asks for no more than the rest of the stated length, so a cache file longer than
        // cacheLength is not sent beyond it.
        size_t want = left < kClientCopyBufferSize ? static_cast<size_t>(left) : sizeof buffer;
        ssize_t n = read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the copy early; what was read before has already been
        // sent.
        if (n <= 0) break;
        if (DebugCategory(kDebugClient)) {
          char title[48];
          snprintf(title, sizeof title, "RedirectProcess[%d]", client->connectedSocket);
          DebugHexDumpHidingSecrets(title, buffer, static_cast<size_t>(n), &mask);
        }
        Write(ecb, buffer, static_cast<size_t>(n));
        left -= static_cast<int>(n);
      }
      close(fd);
    }
  }
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  if (request != nullptr) {
    request->httpStatus = client->status;
    // The relayed answer to an OPTIONS request has already been written here, and the flag records
    // that on the request.
    if (request->method == kMethodOptions) request->userFlags |= kUserNoOptionsAnswer;
  }
}

void VxlRuvoAddClientExtensionHeaders(HTTPClientPacket* client, HTTPRequestPacket* request) {
  if (client == nullptr || request == nullptr) return;
  EXTENSION_CONTROL_BLOCK* ecb = request->controlBlock;
  if (ecb == nullptr || ecb->ServerSupportFunction == nullptr) return;
  // Renumbers the other instance's extension headers for this answer. If "Opt: x; ns=01" comes
  // with "01-Mode: y" and the server hands out 12, the answer gets "Opt:x; ns=12" and "12-Mode:y".
  for (const VxlHeaderEntry* h = client->responseHeaders; h != nullptr; h = h->next) {
    if (h->name == nullptr || h->value == nullptr) continue;
    const char* ns = strstr(h->value, "ns=");
    if (ns == nullptr) continue;
    std::string mark;
    // The mark ends at the first character that is neither letter nor digit, such as a quote or a
    // blank.
    for (const char* m = ns + 3; isalnum(static_cast<unsigned char>(*m)); ++m) mark += *m;
    DWORD number = 0;
    // The number comes from this server, so that the other instance's mark does not clash with one
    // already used in the answer.
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &number);
    if (DebugCategory(kDebugHttp | kDebugHttpSummary))
      DebugOutput("VxlRuvoAddClientExtensionHeaders:New NameSpace-%d\n", static_cast<int>(number));
    char line[kRelayHeaderBufferSize];
    // Keeps the value up to "ns=" and puts the new number in place of the mark; text behind the
    // mark is not carried over. A line too long for the buffer is cut.
    snprintf(line, sizeof line, "%s:%.*sns=%d", h->name, static_cast<int>(ns - h->value), h->value,
             static_cast<int>(number));
    if (DebugCategory(kDebugHttp | kDebugHttpSummary))
      DebugOutput("VxlRuvoAddClientExtensionHeaders:Header - %s\n", line);
    DWORD length = static_cast<DWORD>(strlen(line));
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ADD_HTTP_HEADER, line, &length, nullptr);
    // An empty mark would match every name.
    if (mark.empty()) continue;
    // Looks just at the headers behind the declaring one, so a numbered header must follow its
    // declaration to be found.
    for (const VxlHeaderEntry* later = h->next; later != nullptr; later = later->next) {
      if (later->name == nullptr || later->value == nullptr || strstr(later->name, mark.c_str()) == nullptr)
        continue;
      // The name is kept from its first dash on, which cuts off the old mark: "01-Mode" leaves
      // "-Mode".
      const char* dash = strchr(later->name, '-');
      if (dash == nullptr) continue;
      snprintf(line, sizeof line, "%d%s:%s", static_cast<int>(number), dash, later->value);
      if (DebugCategory(kDebugHttp | kDebugHttpSummary))
        DebugOutput("VxlRuvoAddClientExtensionHeaders:Header- %s\n", line);
      length = static_cast<DWORD>(strlen(line));
      ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ADD_HTTP_HEADER, line, &length, nullptr);
    }
  }
}

void OptionsStarRedirector(HTTPClientPacket* client) {
  if (client == nullptr || client->controlBlock == nullptr) return;
  // Nothing is written to the browser here; the headers are added to the answer this server gives
  // itself.
  VxlRuvoAddClientExtensionHeaders(client, static_cast<HTTPRequestPacket*>(client->controlBlock->ConnID));
}

// For requests whose answer must not reach the browser, as in VxlRuvoRelayFormFetch, where
// FetchProgress collects the result.
void NullRedirector(HTTPClientPacket*) {}

int VxlRuvoRelayRequest(HTTPRequestPacket* request, uint32_t address, unsigned port) {
  // 1 tells the caller that nothing was sent and the request is still open; 0 means it was dealt
  // with here, by a relayed answer, a refusal or a 502.
  if (request == nullptr || request->workingSet == nullptr) return 1;
  RUVOWorkingSet* ws = request->workingSet;
  EXTENSION_CONTROL_BLOCK* ecb = request->controlBlock;
  if (!VxlRuvoIsRelayAddress(ws, address) || AlreadyRelayed(request)) {
    if (DebugCategory(kDebugSecurity | kDebugBasic)) {
      char text[INET_ADDRSTRLEN] = "";
      in_addr a{};
      a.s_addr = address;
      inet_ntop(AF_INET, &a, text, sizeof text);
      DebugOutput("VxlRuvoRelayRequest[%d]: refused %s:%u%s\n", request->acceptedSocket, text, port,
                  AlreadyRelayed(request) ? " (already relayed)" : "");
    }
    SendRefusal(ecb, request);
    return 0;
  }
  // This server's own port is served here, never relayed to itself.
  if (port == OwnPort(ws) && ((ntohl(address) >> 24) == 127 || address == ws->address)) return 1;
  HTTPClientPacket* client = ClientOpen(ws);
  if (client == nullptr) return 1;
  {
    // A relayed page may take longer than the server's own checks; the
    // user option says how long.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Set before connecting so that it already holds when the answer is read.
    client->readTimeoutMs = VxlRuvoRelayReadTimeoutMs(ws);
  }
  client = VxlRuvoClientConnect(ws, client, address, port);
  if (client == nullptr) return 1;
  const bool optionsStar = request->method == kMethodOptions && request->url != nullptr && strcmp(request->url, "*") == 0;
  bool answered = Relay(request, client, request->requestLine, optionsStar ? OptionsStarRedirector : RedirectProcess);
  // The relayed answer's own framing ended the exchange: the browser's
  // connection ends with it.
  request->keepAlive = 0;
  // "OPTIONS *" gets no 502, since its completion merely contributes headers and the browser's
  // answer does not come from the other instance.
  if (!answered && !optionsStar) SendBadGateway(ecb, request);
  return 0;
}

namespace {

// Lives on the stack of VxlRuvoRelayFormFetch while the request runs. Status 0 means no answer was
// completed, and an empty file name means no file was kept.
struct FetchRun {
  int status = 0;
  char file[kFormPathSize] = "";
};

// Keeps the cache file of a 200 answer for the engine; any other answer's
// file goes.
int FetchProgress(HTTPClientPacket* client) {
  auto* run = static_cast<FetchRun*>(RUVOClientGetUserObject(client));
  if (run == nullptr) return 1;
  int state = RUVOClientState(client);
  // The status is noted at completion and tested at the last call, so the two states must arrive
  // in that order for the file to be kept.
  if (state == kClientComplete) run->status = RUVOClientStatus(client);
  if (state == kClientLastCall && run->status == 200 && client->cacheFileName != nullptr) {
    snprintf(run->file, sizeof run->file, "%s", client->cacheFileName);
    return 0;
  }
  return 1;
}

}  // namespace

int VxlRuvoRelayFormFetch(HTTPRequestPacket* request, int port, const char* requestLine, char* file) {
  // Cleared before any check, so the caller finds an empty name whenever no file was fetched.
  if (file != nullptr) file[0] = '\0';
  if (request == nullptr || port <= 0 || requestLine == nullptr) return 0;
  FetchRun run;
  VxlRuvoProxy(request, 0, static_cast<unsigned>(port), requestLine, FetchProgress, &run, NullRedirector);
  if (run.file[0] != '\0') {
    // The kept cache file is now listed with the request's files to delete, so the caller must not
    // use it beyond the request.
    VxlRuvoPushFileName(request, &request->filesToDelete, run.file, 0);
    // The caller's buffer must hold kFormPathSize bytes.
    if (file != nullptr) snprintf(file, kFormPathSize, "%s", run.file);
  }
  // The status is returned for other answers as well: a 404 gives 404 with an empty file name.
  return run.status;
}

void VxlRuvoInstallRelay(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  {
    // The block ends the section before VxlRuvoSetFormFetch is called, so that call runs without
    // it held.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->hooks.relayRequest = VxlRuvoRelayRequest;
  }
  VxlRuvoSetFormFetch(ws, VxlRuvoRelayFormFetch);
}
