// Fuzz target of the server variables an extension reads: a request of
// arbitrary bytes goes through the reader, the control block is built, and
// names and capacities taken from the input are asked for through
// GetServerVariable, the look-up and the copy protocols of the support
// functions. Buffers have exactly the capacity given, so any write past it
// is an AddressSanitizer report; a copied value must match its size.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/http/control_block.h"
#include "server/http/reader.h"
#include "fuzz/request_feed.h"

namespace {

using fuzzfeed::Feed;
using fuzzfeed::FeedReceive;

int Processed(HTTPRequestPacket*) { return 1; }

struct Host {
  Host() {
    char pattern[] = "/tmp/vxlvariablefuzzXXXXXX";
    if (!mkdtemp(pattern)) abort();
    snprintf(ws.clientCacheDirectory, sizeof ws.clientCacheDirectory, "%s", pattern);
    snprintf(ws.defaultLanguage, sizeof ws.defaultLanguage, "%s", "ENG");
    ws.hooks.processRequest = Processed;
    ws.bodyLimit = 1 << 16;
  }
  ~Host() { rmdir(ws.clientCacheDirectory); }
  RUVOWorkingSet ws{};
};

Host& TheHost() {
  static Host* host = new Host();
  return *host;
}

// One name and capacity per query: a byte of capacity, then the name up to
// the next NUL.
void Ask(HTTPRequestPacket* request, const std::string& queries) {
  size_t at = 0;
  while (at < queries.size()) {
    DWORD capacity = static_cast<uint8_t>(queries[at++]);
    size_t end = queries.find('\0', at);
    if (end == std::string::npos) end = queries.size();
    std::string name = queries.substr(at, end - at);
    at = end + 1;

    char* buffer = capacity ? new char[capacity] : nullptr;
    DWORD size = capacity;
    BOOL found = GetServerVariable(request, name.c_str(), buffer, &size);
    if (found) {
      if (buffer == nullptr || size > capacity || strlen(buffer) + 1 != size) abort();
    } else if (size < capacity) {
      abort();  // a size that fits was reported as not fitting
    }
    size = capacity;
    ServerSupportFunction(request, HSE_REQ_LANGUAGE, nullptr, &size, reinterpret_cast<DWORD*>(buffer));
    size = capacity;
    uint32_t word = 0;
    ServerSupportFunction(request, HSE_REQ_CACHE_FILE, &word, &size, reinterpret_cast<DWORD*>(buffer));
    delete[] buffer;
    VxlRuvoPutServerVariable(request, "ALL_HTTP", "HTTP_", name.c_str(), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  // The request up to the first "\r\n\r\n" and its body; queries after a
  // line "--queries--".
  std::string all(reinterpret_cast<const char*>(data), size);
  std::string queries;
  size_t split = all.find("--queries--");
  if (split != std::string::npos) {
    queries = all.substr(split + 11);
    all.resize(split);
  }

  RUVOWorkingSet& ws = TheHost().ws;
  VxlPoolGroup group = kPoolNewGroup;
  HTTPRequestPacket* request = VxlRuvoNew<HTTPRequestPacket>(&ws.poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = &ws;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  request->socket = pair[0];
  Feed feed{reinterpret_cast<const uint8_t*>(all.data()), all.size(), 0};
  request->receive = FeedReceive;
  request->receiveContext = &feed;
  VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                   &request->parsePosition);
  EXTENSION_CONTROL_BLOCK* ecb = VxlRuvoInitControlBlock(request);
  if (ecb != nullptr) {
    if (ecb->cbAvailable > ecb->cbTotalBytes && request->method != kMethodNone) abort();
    if (request->serverVariables != nullptr) Ask(request, queries);
  }
  if (request->bodyFileName) unlink(request->bodyFileName);
  if (request->socket >= 0) close(request->socket);
  close(pair[1]);
  VxlRuvoClearPool(ws.poolRoot, group, VXL_HERE);
  return 0;
}
