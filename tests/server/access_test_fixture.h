// Shared by the session and token tests: a working set with the default
// accounts and known passwords in a private data directory, request
// records filled as the reader leaves them, and digests computed by the
// system's Python (a second MD5, not the code under test).
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "server/access/accounts.h"
#include "server/access/sessions.h"
#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/request.h"
#include "tests/server/server_test_dir.h"

namespace accesstest {

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// MD5 of TEXT in upper-case hex, by Python's hashlib.
inline std::string PyMd5(const std::string& text) {
  char pattern[] = "/tmp/vxlmd5XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return "";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) return "";
  const std::string command = std::string("/usr/bin/python3 -c \"import hashlib,sys;"
                                          "print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())\" ") +
                              pattern;
  FILE* p = popen(command.c_str(), "r");
  char line[64] = {};
  if (p != nullptr) {
    if (fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    pclose(p);
  }
  unlink(pattern);
  return Upper(std::string(line, strnlen(line, 32)));
}

inline std::string Hex(uint32_t value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The address word of a dotted IPv4 address as tokens print it.
inline std::string AddressHex(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  const auto* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
  return Hex(static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24, 8);
}

inline uint32_t Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

constexpr uint32_t kInstance = 0x5EED1234;

class AccessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    OSInitializeCriticalSections(VXL_HERE);
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->extensionBase, sizeof ws_->extensionBase, "%s", dir_.path().c_str());
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s", dir_.path().c_str());
    ws_->poolGroup = kPoolNewGroup;
    ws_->instanceId = kInstance;
    ws_->sessionCounter = 1;
    // anonymous, login in progress, administrator, operator, user
    static const char* const passwords[kUserGroupCount] = {nullptr, nullptr, "Adm1n-pass", "op:pass", ""};
    VxlRuvoInstallDefaultList(ws_.get(), passwords);
  }
  void TearDown() override {
    VxlRuvoReleaseSessions(ws_.get());
    for (HTTPRequestPacket* r : requests_) VxlRuvoClearPool(ws_->poolRoot, r->poolGroup, VXL_HERE);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  struct Call {
    std::string cookie = "";   // the Cookie header, "" for none
    std::string user = "";     // Vexlan-WBEM-UserName
    std::string account = "";  // Vexlan-WBEM-AccountName
    std::string url = "/index.htm";
    const char* address = "10.1.2.3";
    std::string allHttp = "";
    std::vector<std::pair<std::string, std::string>> headers = {};  // other lines: name (no ":"), value
  };

  // A request as the reader leaves it.
  HTTPRequestPacket* NewRequest(const Call& call) {
    VxlPoolGroup group = kPoolNewGroup;
    auto* r = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(r);
    r->poolGroup = group;
    r->workingSet = ws_.get();
    r->acceptedSocket = 7;
    r->clientAddress = Address(call.address);
    r->serverVariables = VxlRuvoNew<HttpCGIVariable>(&ws_->poolRoot, &r->poolGroup, kHttpCGIVariableCount, VXL_HERE);
    for (int i = 0; i < kHttpCGIVariableCount; ++i) r->serverVariables[i].name = HttpCGIVariables[i].name;
    auto copy = [&](const std::string& text) {
      char* out = static_cast<char*>(VxlRuvoCallocMemory(&ws_->poolRoot, &r->poolGroup, text.size() + 1, 1, VXL_HERE));
      memcpy(out, text.c_str(), text.size() + 1);
      return out;
    };
    r->url = copy(call.url);
    if (!call.cookie.empty()) {
      r->cookie = copy(call.cookie);
      r->serverVariables[kCgiHttpCookie].value = copy(call.cookie);
    }
    if (!call.allHttp.empty()) r->serverVariables[kCgiAllHttp].value = copy(call.allHttp);
    VxlHeaderEntry** tail = &r->headers;
    for (const auto& [name, value] : call.headers) {
      auto* entry = VxlRuvoNew<VxlHeaderEntry>(&ws_->poolRoot, &r->poolGroup, 1, VXL_HERE);
      entry->name = copy(name);
      entry->value = copy(value);
      *tail = entry;
      tail = &entry->next;
    }
    snprintf(r->userNameHeader, sizeof r->userNameHeader, "%.32s", call.user.c_str());
    snprintf(r->accountNameHeader, sizeof r->accountNameHeader, "%.32s", call.account.c_str());
    requests_.push_back(r);
    return r;
  }

  // "Vexlan-RUVD=..." of the request's response cookie.
  static std::string CookieOf(const HTTPRequestPacket* r) {
    if (r->responseCookie == nullptr) return "";
    const std::string text = r->responseCookie;
    return text.substr(0, text.find(';'));
  }

  // One request; the result, the request and the cookie it sets.
  struct Answer {
    int accepted;
    HTTPRequestPacket* request;
    std::string cookie;
  };
  Answer Send(const Call& call) {
    HTTPRequestPacket* r = NewRequest(call);
    const int accepted = VxlRuvoUpdateUserToken(r);
    return {accepted, r, CookieOf(r)};
  }

  static std::string PasswordHash(const std::string& name, const std::string& password) {
    return PyMd5(name + ":" + password);
  }
  // The login cookie a page script builds from a session cookie.
  static std::string LoginCookie(const std::string& cookie, const std::string& user, const std::string& hash) {
    std::string head = cookie.substr(0, 68);
    head.replace(32, 4, "0002");
    return head + PyMd5(head + user + hash);
  }

  servertest::TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  std::vector<HTTPRequestPacket*> requests_;
};

}  // namespace accesstest
