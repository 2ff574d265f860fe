// Whether a request comes from this server's own pages: the Origin and
// Referer it carries name this server (one of its names or addresses and
// its listening port), and whether it came from one of this host's own
// addresses. Both the page layer's cross-site rule and the password change
// of the session step ask it.
#pragma once
#include "server/http/request.h"

// 1 when the request carries no Origin and no Referer, or every one it
// carries names this server: one of its own names or addresses and its
// listening port; and a browser's Sec-Fetch-Site, when there is one, says
// "same-origin" or "none". 0 otherwise ("null" and unreadable values
// included).
int VxlRuvoIsSameSiteRequest(HTTPRequestPacket* request);
// 1 when the request came from one of this host's own addresses
// (127.0.0.1 or an address of the machine's interfaces).
int VxlRuvoIsHostAddress(const HTTPRequestPacket* request);
