// Feeds a fuzz input to the request reader as if it came from a socket:
// every receive hands out the next bytes, and the end reads as a closed peer.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/http/request.h"

namespace fuzzfeed {

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

inline ssize_t FeedReceive(HTTPRequestPacket* request, void* buffer, size_t length) {
  Feed* feed = static_cast<Feed*>(request->receiveContext);
  size_t n = feed->size - feed->offset;
  if (n > length) n = length;
  memcpy(buffer, feed->data + feed->offset, n);
  feed->offset += n;
  return static_cast<ssize_t>(n);
}

}  // namespace fuzzfeed
