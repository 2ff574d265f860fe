// The cross-site rule for requests that change the server's state: a
// request that names another site in its Origin or Referer header is
// refused, one that names none (other instances, tools) passes.
#pragma once
#include "server/http/control_block.h"

// 1 when the request carries no Origin and no Referer, or every one it
// carries names this server: one of its own names or addresses and its
// listening port. 0 otherwise ("null" and unreadable values included).
int VxlRuvoIsSameSiteRequest(HTTPRequestPacket* request);
// The check every state-changing handler makes first: 0 when the request
// may go on; otherwise a 403 answer has been sent and the result is 1.
int VxlRuvoRefuseCrossSite(EXTENSION_CONTROL_BLOCK* ecb);
// 1 when the request came from one of this host's own addresses
// (127.0.0.1 or an address of the machine's interfaces).
int VxlRuvoIsHostAddress(const HTTPRequestPacket* request);
