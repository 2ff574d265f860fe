// Whether a request comes from this server's own pages or this host.
#include "server/http/same_site.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/listener.h"

namespace {

// Walks a request's header list and refuses at the first header that points elsewhere, so a list
// without such headers passes. An Origin or Referer value is split into host and port; the port
// must equal the listening one before the host is compared with this machine's names and
// addresses. The names, address and port of the working set are read inside its section. The
// host-address check uses no header: it compares the client's address as a number.
bool SameText(std::string_view a, const char* b) {
  return b != nullptr && a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

std::string Dotted(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Host and port of "scheme://[user@]host[:port][/...]"; false when the
// value has no such form.
bool SplitOrigin(std::string_view value, std::string_view* host, long* port) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  size_t scheme = value.find("://");
  // A value such as "null" has no "://" and ends here; so does "://host", whose scheme is empty.
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string_view name = value.substr(0, scheme);
  long defaultPort;
  if (SameText(name, "http"))
    defaultPort = 80;
  else if (SameText(name, "https"))
    defaultPort = 443;
  else
    return false;
  std::string_view authority = value.substr(scheme + 3);
  size_t end = authority.find_first_of("/?#");
  if (end != std::string_view::npos) authority = authority.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty() || authority.front() == '[') return false;  // the server speaks IPv4 only
  size_t colon = authority.find(':');
  *port = defaultPort;
  if (colon != std::string_view::npos) {
    std::string digits(authority.substr(colon + 1));
    // At most five digits reach strtol, so it cannot overflow. "host:" with nothing after the
    // colon is refused rather than given the default port.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *port = strtol(digits.c_str(), nullptr, 10);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  *host = authority;
  return true;
}

bool IsOwnHost(RUVOWorkingSet* ws, std::string_view host) {
  if (SameText(host, "localhost") || SameText(host, "127.0.0.1")) return true;
  uint32_t address;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (SameText(host, ws->hostName) || SameText(host, ws->systemName) || SameText(host, ws->machineName)) return true;
    // Copied out so that the formatting and the walk over the interface addresses run without the
    // section.
    address = ws->address;
  }
  if (address != 0 && SameText(host, Dotted(address).c_str())) return true;
  // The address list ends with a zero entry, and a null list counts as empty.
  for (const uint32_t* a = OSMachineAddresses(); a != nullptr && *a != 0; ++a)
    if (SameText(host, Dotted(*a).c_str())) return true;
  return false;
}

bool NamesThisServer(HTTPRequestPacket* request, const char* value) {
  std::string_view host;
  long port = 0;
  if (!SplitOrigin(value, &host, &port)) return false;
  RUVOWorkingSet* ws = request->workingSet;
  long listening;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    listening = static_cast<long>(ws->portWord & kPortMask);
  }
  return port == listening && IsOwnHost(ws, host);
}

}  // namespace

int VxlRuvoIsSameSiteRequest(HTTPRequestPacket* request) {
  if (request == nullptr || request->workingSet == nullptr) return 0;
  for (const VxlHeaderEntry* h = request->headers; h != nullptr; h = h->next) {
    if (h->name == nullptr) continue;
    // A browser says itself where a request comes from, also where it sends
    // no Referer (a link from a page that asks for none): only its own
    // origin and a request the user typed or bookmarked may change things.
    if (strcasecmp(h->name, "Sec-Fetch-Site") == 0) {
      std::string_view from = h->value != nullptr ? h->value : "";
      while (!from.empty() && (from.front() == ' ' || from.front() == '\t')) from.remove_prefix(1);
      while (!from.empty() && (from.back() == ' ' || from.back() == '\t')) from.remove_suffix(1);
      if (!SameText(from, "same-origin") && !SameText(from, "none")) return 0;
      // A good value does not settle the answer: an Origin or Referer in the same request must
      // still name this server.
      continue;
    }
    if (strcasecmp(h->name, "Origin") != 0 && strcasecmp(h->name, "Referer") != 0) continue;
    // A header without a value is passed on as empty text, which SplitOrigin refuses, so it is not
    // treated like a missing header.
    if (!NamesThisServer(request, h->value != nullptr ? h->value : "")) return 0;
  }
  return 1;
}

int VxlRuvoIsHostAddress(const HTTPRequestPacket* request) {
  if (request == nullptr) return 0;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  uint32_t local;
  // Copying the bytes in their written order gives network order on any processor, which a plain
  // integer constant would not.
  memcpy(&local, loopback, sizeof local);
  if (request->clientAddress == local) return 1;
  for (const uint32_t* a = OSMachineAddresses(); a != nullptr && *a != 0; ++a)
    if (*a == request->clientAddress) return 1;
  return 0;
}

