// The cross-site rules of state-changing requests (Origin and Referer,
// the form token of the request's session), their refusal page, and the
// check that a request came from this host.
#include "server/pages/csrf.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/access/sessions.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/canned_answers.h"

// Decides whether a request that changes the server may go on, and sends one shared 403 page when
// it may not. One gate looks at where the request came from, the other at its form token. Both
// return 0 to continue and 1 to stop, and a caller must write nothing more after a 1, because the
// refusal may already be out. The last function takes the token's value out of a parameter text,
// in the form the token gate accepts.
const char kFormTokenField[] = "FormToken";
const char kCrossSiteMessage[] =
    "<p><center><b><!=CrossSiteTitle>Request refused<!/CrossSiteTitle></b></center><p><!=CrossSiteExplanation>"
    "This request would have changed the server, but it came from another site or from a form that is no longer "
    "valid for this session, so it was refused and nothing was changed. Open the page on this server again and "
    "repeat the change there.<!/CrossSiteExplanation>";

namespace {

// Calls FN for every name=value field of TEXT, split at '&', CR and LF.
template <typename Fn>
void EachField(const char* text, Fn fn) {
  if (text == nullptr) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    // For "a=1&&b" the fields are "a" with value "1", an empty one that is skipped, and "b" with
    // no value.
    size_t n = rest.find_first_of("&\r\n");
    std::string_view field = rest.substr(0, n);
    // The npos case needs its own branch: npos + 1 wraps to 0, so the last field would be handed
    // back forever.
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    if (field.empty()) continue;
    size_t eq = field.find('=');
    // Only the first '=' splits, so "x=a=b" gives the value "a=b". The flag tells "x=" from a bare
    // "x".
    fn(field.substr(0, eq), eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1),
       eq != std::string_view::npos);
  }
}

bool SameText(std::string_view a, const char* b) {
  // The lengths are compared first because a view has no terminator to stop at.
  return b != nullptr && a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

int VxlRuvoRefuseCrossSite(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  // Without a request there is nobody to answer, but the result is still 1, so the caller stops.
  if (request == nullptr) return 1;
  if (VxlRuvoIsSameSiteRequest(request)) return 0;
  if (DebugCategory(kDebugSecurity | kDebugBasic))
    DebugOutput("VxlRuvoRefuseCrossSite[%d]: cross-site request refused\n", request->acceptedSocket);
  return VxlRuvoSendCrossSiteResponse(ecb);
}

int VxlRuvoSendCrossSiteResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  if (request == nullptr) return 1;
  ecb->dwHttpStatusCode = 403;
  request->httpStatus = 403;
  SendSimpleResponse(ecb, nullptr, kCrossSiteMessage);
  return 1;
}

int VxlRuvoCheckFormToken(EXTENSION_CONTROL_BLOCK* ecb, const char* value) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  return VxlRuvoMatchFormToken(request, value);
}

int VxlRuvoRefuseWithoutFormToken(EXTENSION_CONTROL_BLOCK* ecb, const char* value) {
  if (VxlRuvoCheckFormToken(ecb, value)) return 0;
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  // The token itself is never traced, not even a wrong one.
  if (request != nullptr && DebugCategory(kDebugSecurity | kDebugBasic))
    DebugOutput("VxlRuvoRefuseWithoutFormToken[%d]: change without its form token refused\n",
                request->acceptedSocket);
  return VxlRuvoSendCrossSiteResponse(ecb);
}

std::string VxlRuvoFormTokenParameter(const char* text) {
  std::string value;
  bool seen = false;
  EachField(text, [&](std::string_view name, std::string_view v, bool hasValue) {
    // The first field with a '=' wins, even an empty one; hence the separate flag.
    // "FormToken=&FormToken=x" gives "".
    if (seen || !hasValue || !SameText(name, kFormTokenField)) return;
    value.assign(v);
    seen = true;
  });
  return value;
}
