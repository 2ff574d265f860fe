// Fuzz target of the request road behind the reader: arbitrary request
// bytes arrive through the reader's receive seam and travel the whole road
// to a test extension under "/Fuzz" or to the core's file answer below the
// root. A URL with a parent reference never reaches the extension, and
// every answer begins with a status line or is empty.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/http/reader.h"
#include "server/http/request_road.h"
#include "fuzz/request_feed.h"

namespace {

using fuzzfeed::Feed;
using fuzzfeed::FeedReceive;

int extensionCalls;
DWORD FuzzExtension(EXTENSION_CONTROL_BLOCK* ecb) {
  ++extensionCalls;
  // Touch what an extension reads, so bad pointers show under ASan.
  if (ecb->lpszQueryString) (void)strlen(ecb->lpszQueryString);
  if (ecb->lpszPathTranslated) (void)strlen(ecb->lpszPathTranslated);
  if (ecb->lpbData && ecb->cbAvailable) (void)ecb->lpbData[ecb->cbAvailable - 1];
  return HSE_STATUS_SUCCESS;
}

struct World {
  std::string directory;
  RUVOWorkingSet ws{};
  World() {
    char pattern[] = "/tmp/roadfuzzXXXXXX";
    directory = mkdtemp(pattern);
    std::string root = directory + "/root";
    mkdir(root.c_str(), 0700);
    FILE* f = fopen((root + "/index.htm").c_str(), "w");
    if (f) {
      fputs("<html>index</html>", f);
      fclose(f);
    }
    snprintf(ws.clientCacheDirectory, sizeof ws.clientCacheDirectory, "%s", directory.c_str());
    snprintf(ws.extensionBase, sizeof ws.extensionBase, "%s", directory.c_str());
    snprintf(ws.defaultLanguage, sizeof ws.defaultLanguage, "%s", "ENG");
    ws.address = htonl(0x7F000001);
    ws.portWord = 2301;
    ws.listenSocket = -1;
    ws.flags = 0x80;
    ws.hooks.processRequest = ProcessHttpRequest;
    ws.hooks.extensionFlags = VxlRuvoExtensionFlags;
    Register("/", root.c_str(), 0, nullptr);
    Register("/Fuzz", directory.c_str(), kIsapiExtendedMethods | kIsapiOptionsStar | kIsapiRawData, FuzzExtension);
  }
  ~World() {
    VxlRuvoRemoveIsapiExtensions(&ws);
    VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
    std::string command = "rm -rf '" + directory + "'";
    if (system(command.c_str()) != 0) {
    }
  }
  void Register(const char* name, const char* base, uint32_t flags, VxlHttpExtensionProcFunction proc) {
    RUVOIsapiExtension e{};
    e.Size = kRuvoIsapiExtensionSize;
    snprintf(e.Name, sizeof e.Name, "%s", name);
    snprintf(e.UrlBase, sizeof e.UrlBase, "%s", base);
    e.Flags = flags;
    e.HttpExtensionProc = proc;
    RUVORegisterIsapiExtension(&ws, &e);
  }
};

World* world;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (world == nullptr) {
    static std::unique_ptr<World> holder = std::make_unique<World>();
    world = holder.get();
  }
  if (size > 16384) return 0;
  RUVOWorkingSet* ws = &world->ws;
  extensionCalls = 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int big = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  timeval limit{1, 0};
  setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  VxlPoolGroup group = kPoolNewGroup;
  auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws->poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = ws;
  request->socket = pair[0];
  request->acceptedSocket = pair[0];
  Feed feed{data, size, 0};
  request->receive = FeedReceive;
  request->receiveContext = &feed;
  VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                   &request->parsePosition);

  std::string url = request->url ? request->url : "";
  std::string answer;
  char chunk[8192];
  for (;;) {
    ssize_t n = recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  if (url.find("..") != std::string::npos && extensionCalls != 0) abort();
  // HTTP/0.9 and raw requests get no head; everything else a status line.
  if (!answer.empty() && request->versionMajor >= 1 && answer.rfind("HTTP/1.", 0) != 0) abort();
  CloseHttp(&request->socket);
  close(pair[1]);
  VxlRuvoClearPool(ws->poolRoot, request->poolGroup, VXL_HERE);
  return 0;
}
