// Fuzz target of the cookie and token parsing: arbitrary bytes as the Cookie
// header (split at the first NUL into cookie and user header), fed to the
// session step, the forwarded-token rewrite and the administrator login
// builder. Every answer must still be anonymous unless a token verified,
// and the response cookie must be the server's own fixed-length text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "server/access/accounts.h"
#include "server/access/sessions.h"
#include "server/access/tokens.h"
#include "server/base/os_layer.h"
#include "server/http/request.h"

namespace {

char fuzzDirectory[64];

void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(fuzzDirectory, ignored);
}

RUVOWorkingSet* Setup() {
  OSInitializeCriticalSections(VXL_HERE);
  auto* ws = new RUVOWorkingSet();
  char pattern[] = "/tmp/vxlcookiefuzzXXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) abort();
  snprintf(fuzzDirectory, sizeof fuzzDirectory, "%s", dir);
  atexit(RemoveDirectory);
  snprintf(ws->dataDirectory, sizeof ws->dataDirectory, "%s", dir);
  snprintf(ws->extensionBase, sizeof ws->extensionBase, "%s", dir);
  ws->poolGroup = kPoolNewGroup;
  ws->instanceId = 0x5EED1234;
  ws->sessionCounter = 1;
  static const char* const passwords[kUserGroupCount] = {nullptr, nullptr, "a", "b", nullptr};
  VxlRuvoInstallDefaultList(ws, passwords);
  return ws;
}

char* Copy(RUVOWorkingSet* ws, HTTPRequestPacket* r, const std::string& text) {
  char* out = static_cast<char*>(VxlRuvoCallocMemory(&ws->poolRoot, &r->poolGroup, text.size() + 1, 1, VXL_HERE));
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RUVOWorkingSet* ws = Setup();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string cookie = input.substr(0, input.find('\0'));
  const std::string user = input.size() > cookie.size() ? input.substr(cookie.size() + 1, 32) : "";

  VxlPoolGroup group = kPoolNewGroup;
  auto* r = VxlRuvoNew<HTTPRequestPacket>(&ws->poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(r);
  r->poolGroup = group;
  r->workingSet = ws;
  r->serverVariables = VxlRuvoNew<HttpCGIVariable>(&ws->poolRoot, &r->poolGroup, kHttpCGIVariableCount, VXL_HERE);
  r->url = Copy(ws, r, "/index.htm");
  r->cookie = Copy(ws, r, cookie);
  r->serverVariables[kCgiHttpCookie].value = Copy(ws, r, cookie);
  snprintf(r->userNameHeader, sizeof r->userNameHeader, "%.32s", user.c_str());
  const int accepted = VxlRuvoUpdateUserToken(r);
  if (!accepted && strcmp(r->userGroup, "anonymous") != 0) abort();
  if (r->responseCookie == nullptr || strncmp(r->responseCookie, "Vexlan-RUVD=", 12) != 0 ||
      strchr(r->responseCookie, ';') - r->responseCookie != 68)
    abort();

  unsigned root = ws->poolRoot;
  const char* proxy = VxlRuvoCreateProxyToken(r->cookie, "0123456789ABCDEF0123456789ABCDEF", 1, 2, &root, &r->poolGroup);
  if (proxy == nullptr) abort();
  char login[128];
  VxlRuvoFixupSecurityToken(ws, r->cookie, login, sizeof login);
  VxlRuvoClearPool(ws->poolRoot, r->poolGroup, VXL_HERE);
  return 0;
}
