// Test host of the HTTP core. Starts one server instance and answers every
// request with what the reader parsed, as plain text, so the core can be
// checked end to end with curl before any extension exists.
//
//   server_echo_host DATA_DIR [PRIMARY_PORT [LOW_PORT HIGH_PORT]] [--secondary]
//                    [--full [EXTENSION_BASE]]
//
// With --full the whole server is installed instead of the echo (access
// control, templates, uploads, the root extension and the request road),
// its pages below EXTENSION_BASE (default DATA_DIR).
// Prints "port N" once the server listens. SIGTERM and SIGINT shut it down
// (status 0). With HOST_STATIC_PAGE set, "/static" answers that text (the
// benchmark's page); HOST_NAME names the instance (default "EchoHost").
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/request.h"
#include "server/http/startup.h"
#include "server/pages/server_setup.h"
#include "tests/server_host/host_common.h"

namespace {

const char* MethodName(int method) {
  static const char* const names[] = {"none", "GET", "POST", "HEAD", "PUT", "OPTIONS", "M-GET", "M-POST"};
  return method >= 0 && method <= 7 ? names[method] : "?";
}

void SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = OSSend(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string Text(const char* value) { return value ? value : ""; }

std::string Echo(const HTTPRequestPacket* r) {
  std::string out;
  out += "method: " + std::to_string(r->method) + " " + MethodName(r->method) + "\n";
  out += "version: " + std::to_string(r->versionMajor) + "." + std::to_string(r->versionMinor) + "\n";
  out += "url: " + Text(r->url) + "\n";
  out += "script: " + Text(r->scriptName) + "\n";
  out += "query: " + Text(r->serverVariables ? r->serverVariables[kCgiQueryString].value : nullptr) + "\n";
  out += "content-length: " + std::to_string(r->contentLength) + "\n";
  out += "content-type: " + Text(r->contentType) + "\n";
  out += "cookie: " + Text(r->cookie) + "\n";
  out += "keep-alive: " + std::to_string(r->keepAlive) + "\n";
  out += "client: " + Text(r->clientAddressText) + "\n";
  for (const VxlHeaderEntry* h = r->headers; h; h = h->next)
    out += "header: " + Text(h->name) + ":" + Text(h->value) + "\n";
  if (r->method == kMethodPost || r->method == kMethodMPost)
    out += "body-in-memory: " + std::to_string(r->bodyInBuffer) + "\n";
  return out;
}

int Answer(HTTPRequestPacket* request) {
  const char* page = getenv("HOST_STATIC_PAGE");
  std::string body = (page && request->url && strcmp(request->url, "/static") == 0) ? page : Echo(request);
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  SendAll(request->socket, request->method == kMethodHead ? head : head + body);
  return 200;
}

}  // namespace

int main(int argc, char** argv) {
  bool secondary = false;
  bool full = false;
  const char* base = nullptr;
  const char* args[4] = {};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--secondary") == 0) {
      secondary = true;
    } else if (strcmp(argv[i], "--full") == 0) {
      full = true;
      if (i + 1 < argc && argv[i + 1][0] == '/') base = argv[++i];
    } else if (n < 4) {
      args[n++] = argv[i];
    }
  }
  if (n < 1) {
    fprintf(stderr, "usage: server_echo_host DATA_DIR [PRIMARY_PORT [LOW_PORT HIGH_PORT]] [--secondary]\n");
    return 2;
  }
  static testhost::Termination termination;
  static RUVOStartupRecord record =
      testhost::Record("EchoHost", args[0], base != nullptr ? base : args[0], secondary, n >= 2 ? atoi(args[1]) : 0,
                       n >= 4 ? atoi(args[2]) : 0, n >= 4 ? atoi(args[3]) : 0);
  RUVOBlockUnload();
  RUVOWorkingSet* ws = nullptr;
  int result = full ? VxlRuvoStartupServer(&record, nullptr, &ws) : RUVOStartupHTTPServer(&record, &ws);
  if (result != 0 || !ws) return testhost::StartFailed("server_echo_host", result);
  if (!full) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->hooks.processRequest = Answer;
  }
  return termination.Serve(ws);
}
