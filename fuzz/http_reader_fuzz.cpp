// Fuzz target of the HTTP request reader: arbitrary bytes arrive in
// arbitrary chunks through the reader's receive seam. The same bytes split
// at different positions must parse to the same fields, and every text the
// reader leaves must be terminated within its block.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/http/reader.h"

namespace {

// Parses the input once in one piece, then again for each choice of cuts, and aborts if any
// summary differs from the first. ParseOnce builds a pooled request whose receive hook,
// FeedReceive, hands out the bytes from a Feed up to the next cut, and Summary flattens the parsed
// fields into one text. The working set in Host is shared by all parses, while the request's pool
// group is cleared after each.
struct Feed {
  const uint8_t* data;
  size_t size;
  size_t offset;
  std::vector<size_t> cuts;  // ascending chunk ends
  size_t nextCut;
};

ssize_t FeedReceive(HTTPRequestPacket* request, void* buffer, size_t length) {
  Feed* feed = static_cast<Feed*>(request->receiveContext);
  // Zero tells the reader that the peer has closed, as recv does.
  if (feed->offset >= feed->size) return 0;
  while (feed->nextCut < feed->cuts.size() && feed->cuts[feed->nextCut] <= feed->offset) ++feed->nextCut;
  // With 10 bytes and a cut at 3, the first call gives at most 3 bytes and a later one the other
  // 7. If the reader asks for less than the chunk, the offset stays short of the cut and the rest
  // follows on the next call.
  size_t end = feed->nextCut < feed->cuts.size() ? feed->cuts[feed->nextCut] : feed->size;
  size_t n = end - feed->offset;
  if (n > length) n = length;
  memcpy(buffer, feed->data + feed->offset, n);
  feed->offset += n;
  return static_cast<ssize_t>(n);
}

int processed;
int MarkProcessed(HTTPRequestPacket*) {
  ++processed;
  return 1;
}

// The prefix keeps an empty text, "=", apart from a null one, "-".
std::string Field(const char* text) { return text ? std::string("=") + text : std::string("-"); }

// Everything the reader parsed, as one comparable text.
std::string Summary(HTTPRequestPacket* r, int result) {
  std::string s;
  char numbers[256];
  // Only whether the socket is open is recorded, since descriptor numbers may differ between
  // parses.
  snprintf(numbers, sizeof numbers, "%d %d %d.%d %d %u %d %d %d %d %d|", result, r->method, r->versionMajor,
           r->versionMinor, r->contentLength, r->requestFlags, r->keepAlive, r->readerAnswer, r->bodyReceived,
           r->bodyInBuffer, r->socket >= 0);
  s += numbers;
  for (const char* text : {r->requestLine, r->url, r->scriptName, r->contentType, r->postQuery,
                           r->ifModifiedSince, r->cookie, r->credentials})
    s += Field(text) + "|";
  if (r->content) s += std::string(r->content, strlen(r->content)) + "|";
  s += std::string(r->userNameHeader) + "|" + r->accountNameHeader + "|";
  if (r->serverVariables)
    for (int i = 0; i < kHttpCGIVariableCount; ++i) s += Field(r->serverVariables[i].value) + "|";
  for (VxlHeaderEntry* e = r->headers; e; e = e->next) s += Field(e->name) + ":" + Field(e->value) + "|";
  return s;
}

struct Host {
  Host() {
    char pattern[] = "/tmp/vxlreaderfuzzXXXXXX";
    if (!mkdtemp(pattern)) abort();
    snprintf(ws.clientCacheDirectory, sizeof ws.clientCacheDirectory, "%s", pattern);
    // This stands in for real request processing and only counts, so ParseOnce can check that a
    // request is processed at most once.
    ws.hooks.processRequest = MarkProcessed;
    ws.bodyLimit = 1 << 20;
  }
  ~Host() { rmdir(ws.clientCacheDirectory); }
  RUVOWorkingSet ws{};
};

Host& TheHost() {
  static Host* host = new Host();
  return *host;
}

std::string ParseOnce(const uint8_t* data, size_t size, std::vector<size_t> cuts) {
  RUVOWorkingSet& ws = TheHost().ws;
  VxlPoolGroup group = kPoolNewGroup;
  HTTPRequestPacket* request = VxlRuvoNew<HTTPRequestPacket>(&ws.poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = &ws;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  request->socket = pair[0];  // short answers land here; bytes come from the feed
  // The feed lives on this stack frame, so the request must not receive after ParseOnce returns.
  Feed feed{data, size, 0, std::move(cuts), 0};
  request->receive = FeedReceive;
  request->receiveContext = &feed;
  processed = 0;

  int result = VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                                &request->parsePosition);
  if (processed > 1) abort();
  if (request->receiveBufferSize > kReaderHeadLimit + kReaderGrowthStep) abort();
  // The length check applies only where content points at the body buffer itself, whose size is
  // known.
  if (request->content && request->bodyBuffer == request->content &&
      strlen(request->content) > static_cast<size_t>(request->bodyBufferSize))
    abort();
  if (request->bodyFd != -1) abort();
  // The summary copies the texts while the request is alive; clearing the pool group below
  // releases the request itself.
  std::string summary = Summary(request, result);
  if (request->bodyFileName) unlink(request->bodyFileName);
  if (request->socket >= 0) close(request->socket);
  close(pair[1]);
  VxlRuvoClearPool(ws.poolRoot, group, VXL_HERE);
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  const std::string whole = ParseOnce(data, size, {});
  // Every single split position for short inputs, a spread of them and a
  // byte-at-a-time feed for longer ones.
  std::vector<size_t> positions;
  if (size <= 256) {
    for (size_t i = 1; i < size; ++i) positions.push_back(i);
  } else {
    // A size of 640 gives cuts at 10, 20 and so on to 630. Sizes here exceed 256, so the 63
    // positions are distinct and inside the input.
    for (size_t i = 1; i < 64; ++i) positions.push_back(size * i / 64);
  }
  for (size_t at : positions) {
    if (ParseOnce(data, size, {at}) != whole) {
      fprintf(stderr, "split at %zu parses differently\n", at);
      abort();
    }
  }
  if (size <= 4096) {
    std::vector<size_t> every;
    // A cut after every byte limits each receive to one byte. The size limit above keeps this slow
    // feed to short inputs.
    for (size_t i = 1; i < size; ++i) every.push_back(i);
    if (ParseOnce(data, size, every) != whole) {
      fprintf(stderr, "byte-at-a-time feed parses differently\n");
      abort();
    }
  }
  return 0;
}
