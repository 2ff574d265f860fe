// Fuzz target of the form token check: an arbitrary parameter text, its
// FormToken field read out and checked against a session whose token is
// known. Only the session's own token passes, and the field read out is
// always a part of the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/access/sessions.h"
#include "server/http/request.h"
#include "server/pages/csrf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kToken[] = "00112233445566778899aabbccddeeff";
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string value = VxlRuvoFormTokenParameter(text.c_str());
  if (value.size() > strlen(text.c_str())) abort();

  auto ws = std::make_unique<RUVOWorkingSet>();
  RUVOHttpSession session{};
  snprintf(session.accountName, sizeof session.accountName, "administrator");
  snprintf(session.formTokenAccount, sizeof session.formTokenAccount, "administrator");
  snprintf(session.formToken, sizeof session.formToken, "%s", kToken);
  HTTPRequestPacket request{};
  request.workingSet = ws.get();
  request.session = &session;
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.ConnID = &request;
  if (VxlRuvoCheckFormToken(&ecb, value.c_str()) == 1 && value != kToken) abort();
  if (VxlRuvoCheckFormToken(&ecb, text.c_str()) == 1 && text != kToken) abort();
  return 0;
}
