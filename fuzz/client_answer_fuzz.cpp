// Fuzz target: the client's answer reader over any bytes a peer may send,
// delivered through a socket pair that the peer side closes, with the body
// cached into a private directory; inputs whose first byte is odd carry a
// URL, so their "Set-Cookie" lines reach the cookie jar there too.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_directory.h"
#include "server/http/pool_strings.h"
#include "server/net/client.h"

using fuzzing::Directory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Everything must fit in the pair's buffer before the reader starts.
  if (size == 0 || size > 60000) return 0;
  RUVOWorkingSet ws{};
  ws.poolGroup = kPoolNewGroup;
  snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", Directory().c_str());
  snprintf(ws.clientCacheDirectory, sizeof ws.clientCacheDirectory, "%s/", Directory().c_str());
  ws.bodyLimit = 32768;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = write(pair[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(pair[1]);
  HTTPClientPacket* client = ClientOpen(&ws);
  client->socket = client->connectedSocket = pair[0];
  client->readTimeoutMs = 100;
  if (data[0] & 1) ClientSetUrl(client, "http://fuzz:1/p");
  std::string cache = Directory() + "/answer.tmp";
  unlink(cache.c_str());
  client->cacheFileName = nullptr;
  VxlRuvoCopyString(&ws.poolRoot, &client->poolGroup, &client->cacheFileName, cache.c_str(), VXL_HERE);
  VxlRuvoParseHttpClient(client, &client->receiveBuffer, &client->receiveSize, &client->received, &client->position);
  (void)VxlRuvoClientFindHeader(client, "Content-length");
  VxlRuvoClientFreeResources(client);
  unlink(cache.c_str());
  VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  return 0;
}
