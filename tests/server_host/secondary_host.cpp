// Test host of a second server instance on the same host: the whole server
// with its networking, and two extensions, so the relay, the client and
// its cookie jar can be checked between two real servers. "/Second" (the
// last instance to register it serves it for all):
//   /Second/page/...     a fixed HTML page with a style sheet and an image
//                        by relative URL, the same on every road
//   /Second/cookie/...?C&D   sets each decoded query piece as a cookie
//   /Second/...          the request line parts and every header it got
// and "/Instance-NAME", one per instance:
//   /Instance-NAME/fetch?URL   this instance's client fetches URL (this
//                        host only) and answers with the status and body
//   OPTIONS *            a name space declaration and one header in it
//                        naming the instance
//
//   server_secondary_host DATA_DIR PRIMARY_PORT LOW_PORT HIGH_PORT [--secondary]
//
// Prints "port N" once the server listens; SIGTERM and SIGINT shut it down.
// HOST_NAME names the instance (default "SecondHost").
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/control_block.h"
#include "server/http/extension_registry.h"
#include "server/http/request.h"
#include "server/http/startup.h"
#include "server/net/client.h"
#include "server/pages/server_setup.h"
#include "tests/server_host/host_common.h"

namespace {

std::string Text(const char* value) { return value ? value : ""; }

// This instance's name, for the answers that say who answered.
char instanceName[260] = "SecondHost";

bool Starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "%XX" and "+" decoded.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

DWORD Answer(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const std::string& type, const std::string& extra,
             const std::string& body) {
  std::string headers = extra + "Content-type: " + type + "\r\nContent-length: " + std::to_string(body.size()) +
                        "\r\n\r\n";
  DWORD headerSize = static_cast<DWORD>(headers.size());
  std::string line = status;
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, line.data(), &headerSize,
                                  reinterpret_cast<DWORD*>(headers.data())))
    return HSE_STATUS_SUCCESS;
  DWORD count = static_cast<DWORD>(body.size());
  if (count != 0) ecb->WriteClient(ecb->ConnID, const_cast<char*>(body.data()), &count, 0);
  return HSE_STATUS_SUCCESS;
}

// The page a browser renders the same whether it came straight or through
// a relay: its style sheet and image are relative URLs, so the relay must
// carry those requests too.
constexpr char kPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Second instance page</title>\n"
    "<link rel=\"stylesheet\" href=\"page.css\"><link rel=\"icon\" href=\"data:,\"></head>\n"
    "<body><h1 id=\"title\">Second instance</h1>\n"
    "<table id=\"facts\"><tr><th>Item</th><th>Value</th></tr>\n"
    "<tr><td>Colour</td><td class=\"swatch\">teal</td></tr>\n"
    "<tr><td>Image</td><td><img id=\"dot\" src=\"dot.svg\" width=\"40\" height=\"40\" alt=\"dot\"></td></tr></table>\n"
    "<p id=\"script\"></p>\n"
    "<script>document.getElementById('script').textContent = 'script ran: ' + (6 * 7);</script>\n"
    "</body></html>\n";
constexpr char kStyle[] =
    "body { font-family: sans-serif; background: #f4f4f4; }\n"
    "h1 { color: rgb(0, 128, 128); }\n"
    ".swatch { background: rgb(0, 128, 128); color: white; padding: 4px; }\n";
constexpr char kImage[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
    "<circle cx=\"20\" cy=\"20\" r=\"18\" fill=\"rgb(200,60,0)\"/></svg>\n";

DWORD Page(EXTENSION_CONTROL_BLOCK* ecb, const std::string& file) {
  if (file == "page.htm") return Answer(ecb, "200 OK", "text/html", "", kPage);
  if (file == "page.css") return Answer(ecb, "200 OK", "text/css", "", kStyle);
  if (file == "dot.svg") return Answer(ecb, "200 OK", "image/svg+xml", "", kImage);
  return Answer(ecb, "404 Not Found", "text/plain", "", "no such page\n");
}

// What the fetch's client saw.
struct Fetched {
  int status = -1;
  std::string body;
};

int FetchProgress(HTTPClientPacket* client) {
  auto* fetched = static_cast<Fetched*>(RUVOClientGetUserObject(client));
  if (RUVOClientState(client) == kClientComplete) {
    fetched->status = RUVOClientStatus(client);
    const char* file = RUVOClientCacheFileName(client);
    if (file != nullptr && RUVOClientCacheLength(client) > 0) {
      std::ifstream in(file, std::ios::binary);
      fetched->body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return 1;
}

DWORD Fetch(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url) {
  // Only this host's instances: the test's own client, not an open door.
  if (!Starts(url, "http://127.0.0.1:"))
    return Answer(ecb, "403 Forbidden", "text/plain", "", "fetch: this host only\n");
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  Fetched fetched;
  RUVOClientGetUrl(request->workingSet, url.c_str(), FetchProgress, &fetched);
  return Answer(ecb, "200 OK", "text/plain", "",
                "fetched by: " + std::string(instanceName) + "\nfetch status: " + std::to_string(fetched.status) +
                    "\n" + fetched.body);
}

// The answer to "OPTIONS *": a declaration in a name space of this
// request's, and a header of that name space that names the instance. The
// core sends the answer itself.
DWORD OptionsStar(EXTENSION_CONTROL_BLOCK* ecb) {
  DWORD number = 0;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &number);
  std::string declaration = "Opt: \"http://instance.test/extension\"; ns=" + std::to_string(number);
  std::string member = std::to_string(number) + "-Instance: " + instanceName;
  for (std::string* header : {&declaration, &member}) {
    DWORD length = static_cast<DWORD>(header->size());
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ADD_HTTP_HEADER, header->data(), &length, nullptr);
  }
  return HSE_STATUS_SUCCESS;
}

DWORD InstanceExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  if (request->method == kMethodOptions && Text(request->url) == "*") return OptionsStar(ecb);
  const std::string path = Text(ecb->lpszPathInfo);
  if (path.size() >= 6 && path.compare(path.size() - 6, 6, "/fetch") == 0)
    return Fetch(ecb, Decode(Text(ecb->lpszQueryString)));
  return Answer(ecb, "404 Not Found", "text/plain", "", "no such page\n");
}

DWORD SecondExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  const std::string path = Text(ecb->lpszPathInfo);
  const std::string query = Text(ecb->lpszQueryString);
  // The path as this instance's extension sees it, with or without the
  // relay's prefix.
  const size_t at = path.find("/Second/");
  const std::string own = at == std::string::npos ? "" : path.substr(at + 8);
  if (Starts(own, "page/")) return Page(ecb, own.substr(5));
  std::string cookies;
  if (Starts(own, "cookie/"))
    for (const std::string& piece : Split(query, '&')) cookies += "Set-Cookie: " + Decode(piece) + "\r\n";
  std::string body = "second: " + path + "\n";
  body += "instance: " + std::string(instanceName) + "\n";
  body += "method: " + Text(ecb->lpszMethod) + "\n";
  body += "query: " + query + "\n";
  for (const VxlHeaderEntry* h = request->headers; h; h = h->next)
    body += "header: " + Text(h->name) + ":" + Text(h->value) + "\n";
  return Answer(ecb, "200 OK", "text/plain", cookies, body);
}

}  // namespace

int main(int argc, char** argv) {
  bool secondary = false;
  const char* args[4] = {};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--secondary") == 0)
      secondary = true;
    else if (n < 4)
      args[n++] = argv[i];
  }
  if (n < 4) {
    fprintf(stderr, "usage: server_secondary_host DATA_DIR PRIMARY_PORT LOW_PORT HIGH_PORT [--secondary]\n");
    return 2;
  }
  static testhost::Termination termination;
  static RUVOStartupRecord record = testhost::Record("SecondHost", args[0], args[0], secondary, atoi(args[1]),
                                                     atoi(args[2]), atoi(args[3]));
  RUVOBlockUnload();
  RUVOWorkingSet* ws = nullptr;
  int result = VxlRuvoStartupServer(&record, nullptr, &ws);
  if (result != 0 || ws == nullptr) return testhost::StartFailed("server_secondary_host", result);
  snprintf(instanceName, sizeof instanceName, "%s", record.name);
  if (testhost::Register(ws, "/Second", args[0], SecondExtensionProc) != 0)
    fprintf(stderr, "server_secondary_host: /Second not registered\n");
  RUVOIsapiExtension e{};
  e.Size = kRuvoIsapiExtensionSize;
  snprintf(e.Name, sizeof e.Name, "/Instance-%.200s", instanceName);
  testhost::Copy(e.UrlBase, sizeof e.UrlBase, args[0]);
  e.Flags = kIsapiOptionsStar;
  e.HttpExtensionProc = InstanceExtensionProc;
  if (RUVORegisterIsapiExtension(ws, &e) != 0) fprintf(stderr, "server_secondary_host: %s not registered\n", e.Name);
  return termination.Serve(ws);
}
