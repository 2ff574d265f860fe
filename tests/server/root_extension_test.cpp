// The root extension through a whole server in this process: the server's
// own pages, every control URL with and without the rights it needs, from
// this host and from another address, cross-site requests, tag look-ups
// holding markup, purges inside and outside the cache, and the logins the
// pages rely on.
#include "server/pages/root_extension.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "server/access/md5.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/startup.h"
#include "server/pages/server_setup.h"
#include "server/pages/template_engine.h"
#include "tests/server/server_test_dir.h"
#include "tests/server/server_test_host.h"

namespace {

namespace fs = std::filesystem;
using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// The tests start a real server in a fresh directory, send it hand-written HTTP requests over
// loopback sockets, and check its answers and, where a request could change something, the disk or
// the working set. The fixture writes accounts and page forms before the start. Get sends one
// request and Parse splits the answer; Login calls Get twice to turn a session cookie into a login
// cookie. An answer may set a new cookie, so tests that act as one user over several requests
// carry the newest one along. Working set fields are read under kSectionWorkingSet because server
// threads write them.
constexpr char kPassword[] = "Adm1n-Secret";
constexpr char kOperatorPassword[] = "0per-Secret";

// The default value, with status 0 and empty texts, also stands for a failed connection, so a
// check for 200 or 403 fails on it instead of passing by accident.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  std::string cookie;  // "Vexlan-RUVD=..." of Set-Cookie, or ""
};

Reply Parse(const std::string& raw) {
  Reply r;
  // Without a blank line the whole answer counts as head, since substr with npos takes everything,
  // and the body stays empty.
  size_t end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  // In "HTTP/1.0 200 OK" the code starts at offset 9, after the eight-character version and a
  // space. A shorter answer leaves the status at 0.
  if (raw.size() > 12) r.status = atoi(raw.c_str() + 9);
  size_t at = r.head.find("Set-Cookie: ");
  if (at != std::string::npos) {
    size_t stop = r.head.find_first_of(";\r", at);
    // 12 is the length of "Set-Cookie: ". If this is the last header and has no attributes, stop
    // is npos and the huge length is cut to the rest of the head.
    r.cookie = r.head.substr(at + 12, stop - at - 12);
  }
  return r;
}

class RootExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base());
    fs::create_directories(data());
    // Two accounts in different groups, each as name:password;group, let a test tell a right
    // refused to a logged-in user from one refused to a stranger.
    WriteBytes(base() + "/vxlruvd.ini", std::string("[DefaultUserGroups]\nAccount=administrator:") + kPassword +
                                            ";administrator\nAccount=ops:" + kOperatorPassword + ";operator\n");
    WriteBytes(base() + "/vxllogin.frm", "<html>login page for <!.StringUserAccountName></html>");
    WriteBytes(base() + "/vxlopts.frm",
               "<html>options <!.StringUserAccountName><input name=\"FormToken\" value=\"<!.FormToken>\"></html>");
    WriteBytes(base() + "/vxldev.frm", "<html>device page<input name=\"FormToken\" value=\"<!.FormToken>\"></html>");
    WriteBytes(base() + "/vxllogout.frm", "<html>logged out: <!.StringUserAccountName></html>");
    WriteBytes(base() + "/plain.frm", "<html>a plain page</html>");
    // Two ports of the system's choice: neither is 2301, so the server
    // is not the primary instance.
    // The primary port is held by the test, so the server takes the
    // range's port like a secondary instance.
    // Held from the moment it is chosen: a port that is only free when
    // chosen may be taken meanwhile, and a free primary port makes the
    // scheduler move the instance onto it.
    holder_ = std::make_unique<servertest::PortHolder>(0);
    ASSERT_TRUE(holder_->ok());
    uint16_t primary = holder_->port();
    // Chosen while the holder listens, so it differs from the primary port. It serves as both ends
    // of the range, which leaves just one port in it.
    port_ = servertest::FreePort();
    RUVOStartupRecord record = servertest::TestRecord(data(), primary, port_, port_);
    // TestRecord points extensionBase at the data directory and sets another name. The forms are
    // in base, and the Verify cases ask for RootTest, so both fields are overwritten.
    snprintf(record.extensionBase, sizeof record.extensionBase, "%s", base().c_str());
    snprintf(record.name, sizeof record.name, "RootTest");
    ASSERT_EQ(VxlRuvoStartupServer(&record, nullptr, &ws_), 0);
    ASSERT_NE(ws_, nullptr);
    // From here on port_ is the port the server reports, masked out of portWord, and Get connects
    // to that one.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    port_ = static_cast<uint16_t>(ws_->portWord & kPortMask);
  }
  void TearDown() override {
    // Null when the start failed: gtest runs TearDown even after a fatal failure in SetUp.
    if (ws_ != nullptr) RUVOShutdownHTTPServer(ws_);
  }

  std::string base() const { return dir_ / "base"; }
  std::string data() const { return dir_ / "data"; }

  // One request from FROM (a loopback address) with extra header lines.
  Reply Get(const std::string& target, const std::string& cookie = "", const std::string& headers = "",
            const char* from = "127.0.0.1", const std::string& method = "GET", const std::string& body = "") {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval t{30, 0};
    // A silent server ends ReadAll after 30 seconds without data instead of hanging the test;
    // whatever arrived until then is parsed.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return {};
    }
    // ReadAll stops when the peer closes, so the request uses HTTP/1.0 and asks for no keep-alive.
    // The Host value matches the origin that the cross-site test builds as its own.
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    // Added as it stands: each extra line must bring its own CR LF, or it would run into the next
    // header.
    request += headers;
    if (method == "POST")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    servertest::SendAll(s, request);
    std::string raw = servertest::ReadAll(s);
    close(s);
    return Parse(raw);
  }

  // Logs NAME in: a session cookie first, then the login cookie built on it.
  std::string Login(const std::string& name, const std::string& password) {
    Reply first = Get("/plain.htm");
    EXPECT_GE(first.cookie.size(), 68u) << first.head;
    // EXPECT does not leave the method, so a short cookie is turned away here; replace at offset
    // 32 would throw on a string shorter than that. Callers assert that the result is not empty.
    if (first.cookie.size() < 68) return "";
    char hash[kMD5TextSize], proof[kMD5TextSize];
    // The password itself is not sent. The proof is an MD5 over the cookie's head, the name and
    // the MD5 of "name:password", which ties it to this session.
    VxlRuvoMD5Buffer((name + ":" + password).c_str(), hash);
    std::string head = first.cookie.substr(0, 68);
    // Offsets count from the start of the cookie text, its name included. The change must come
    // before the proof is computed, because the proof covers the same changed head that is sent
    // with it.
    head.replace(32, 4, "0002");
    VxlRuvoMD5Buffer((head + name + hash).c_str(), proof);
    Reply logged = Get("/Proxy/LoginResponse", head + proof, "Vexlan-WBEM-UserName: " + name + "\r\n");
    EXPECT_EQ(logged.status, 200) << logged.head;
    return logged.cookie;
  }

  // Members are destroyed after TearDown, so the directory and the held primary port outlast the
  // server that uses them.
  TempDir dir_;
  std::unique_ptr<servertest::PortHolder> holder_;
  RUVOWorkingSet* ws_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(RootExtensionTest, ServerPagesAreExpandedAsForms) {
  // No cookie is sent, hence "anonymous". The upper-case .HTM address must still lead to
  // vxllogin.frm.
  Reply r = Get("/VXLLOGIN.HTM");
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_NE(r.body.find("login page for anonymous"), std::string::npos) << r.head << "\n" << r.body;
}

// A refused right is the login redirect; an administrator's is carried out.
bool Redirected(const Reply& r) { return r.status >= 300 && r.status < 400 && r.head.find("Location:") != std::string::npos; }

TEST_F(RootExtensionTest, ControlUrlsNeedTheirRights) {
  struct Case {
    const char* target;
  } cases[] = {{"/Proxy/ShutdownProxy"}, {"/Proxy/Purge?User=All"}, {"/Proxy/Upload"}};
  std::string admin = Login("administrator", kPassword);
  ASSERT_FALSE(admin.empty());
  std::string ops = Login("ops", kOperatorPassword);
  ASSERT_FALSE(ops.empty());
  // Each target is tried with rising rights, so the refusals are seen before the administrator's
  // request takes effect. The later cases also need the server to keep answering after
  // ShutdownProxy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply anonymous = Get(c.target);
    EXPECT_TRUE(Redirected(anonymous)) << anonymous.head;
    Reply operatorReply = Get(c.target, ops);
    EXPECT_TRUE(Redirected(operatorReply)) << operatorReply.head;
    ops = operatorReply.cookie.empty() ? ops : operatorReply.cookie;
    Reply allowed = Get(c.target, admin);
    EXPECT_FALSE(Redirected(allowed)) << allowed.head;
    EXPECT_LT(allowed.status, 400) << allowed.head;
    admin = allowed.cookie.empty() ? admin : allowed.cookie;
  }
}

TEST_F(RootExtensionTest, HostOnlyUrlsRefuseOtherAddresses) {
  const char* targets[] = {"/Proxy/Registration", "/Proxy/Reconnect?Version=1.0.0.0", "/Proxy/LookupTag/Nothing?x",
                           "/Proxy/TranslateTag/Nothing?x"};
  int before = VxlRuvoRegistrationCount();
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    Reply refused = Get(target, "", "", "127.0.0.2");
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("may only come from this host"), std::string::npos) << refused.body;
    EXPECT_NE(Get(target, "", "", "127.0.0.1").status, 403);
  }
  // Of the eight requests just one may count: /Proxy/Registration from 127.0.0.1. Counting before
  // the address check would give before + 2.
  EXPECT_EQ(VxlRuvoRegistrationCount(), before + 1);
}

TEST_F(RootExtensionTest, CrossSiteStateChangesAreRefused) {
  std::string admin = Login("administrator", kPassword);
  ASSERT_FALSE(admin.empty());
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string header;
    int status;
  } cases[] = {
      {"Origin: http://evil.example\r\n", 403},
      {"Referer: http://evil.example/page.htm\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Origin: http://127.0.0.1:1\r\n", 403},
      {"Origin: " + own + "\r\n", 200},
      {"Referer: " + own + "/vxlopts.htm\r\n", 200},
      {"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Reply r = Get("/Proxy/Purge?User=Current", admin, c.header);
    EXPECT_EQ(r.status, c.status) << r.head;
    if (!r.cookie.empty()) admin = r.cookie;
  }
  // The shutdown goes nowhere from another site.
  Reply refused = Get("/Proxy/ShutdownHttp", admin, "Origin: http://evil.example\r\n");
  // The 403 alone does not show that the server stayed up; the Version request after it does.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Get("/Proxy/Version").status, 200);
}

// The FormToken field's value in a page, or "".
std::string PageToken(const std::string& body) {
  // Must match the text in front of the token in the vxldev.frm and vxlopts.frm that SetUp writes;
  // change them together.
  const std::string mark = "name=\"FormToken\" value=\"";
  size_t at = body.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return body.substr(at, body.find('"', at) - at);
}

// The settings pages change something only for a post that carries the
// token the session's own page showed; reads need none.
TEST_F(RootExtensionTest, SettingsChangesNeedTheSessionsFormToken) {
  std::string admin = Login("administrator", kPassword);
  ASSERT_FALSE(admin.empty());
  // Takes over a newly set cookie and hands the reply back, so a request can be wrapped where it
  // is made.
  auto keep = [&](const Reply& r) {
    if (!r.cookie.empty()) admin = r.cookie;
    return r;
  };
  Reply page = keep(Get("/vxldev.htm", admin));
  ASSERT_EQ(page.status, 200) << page.head;
  const std::string token = PageToken(page.body);
  ASSERT_EQ(token.size(), 32u) << page.body;
  EXPECT_EQ(PageToken(keep(Get("/vxlopts.htm", admin)).body), token);  // one token per session

  // Another session's token, taken from its own page.
  Reply stranger = Get("/vxldev.htm");
  // Sent without a cookie, that request got a session of its own. Its token has the right length
  // and form, so only the session it belongs to can make it fail.
  const std::string theirs = PageToken(stranger.body);
  ASSERT_EQ(theirs.size(), 32u);
  EXPECT_NE(theirs, token);

  // The server's threads write these under the working set's section.
  auto machineName = [this] {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    return std::string(ws_->machineName);
  };
  auto flagsNow = [this] {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    return ws_->flags;
  };
  // Baselines for the refused posts: besides the 403, the name and the flags must be untouched
  // after each one.
  const std::string original = machineName();
  const uint32_t flags = flagsNow();
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      {"/vxldev.htm", "DeviceId=forged"},
      {"/vxldev.htm", "DeviceId=forged&FormToken=" + theirs},
      {"/vxldev.htm", "DeviceId=forged&FormToken=" + token.substr(0, 31)},
      {"/vxldev.htm", "DeviceId=forged&FormToken="},
      {"/vxlopts.htm", "LoginRequired=yes"},
      {"/vxlopts.htm", "LoginRequired=yes&FormToken=" + theirs},
      {"/vxllogin.htm", "LoginRequired=yes"},
  };
  // The tokens tried are none, another session's, the right one cut from 32 to 31 characters, and
  // an empty one. The login page refuses the post as well, though its form has no token field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    Reply r = keep(Get(c.target, admin, "Content-Type: application/x-www-form-urlencoded\r\n", "127.0.0.1", "POST",
                       c.body));
    EXPECT_EQ(r.status, 403) << r.head;
    EXPECT_NE(r.body.find("came from another site"), std::string::npos) << r.body;
    // Tells this refusal from a 403 given for a different reason.
    EXPECT_EQ(r.body.find("parent director"), std::string::npos);
    EXPECT_EQ(machineName(), original);
    EXPECT_EQ(flagsNow(), flags);
  }
  // The query of a plain read is no change.
  EXPECT_EQ(keep(Get("/vxllogin.htm?RedirectUrl=/vxlopts.htm&RedirectQueryString=a", admin)).status, 200);

  // The same page, field and content type as the forged posts, now with the session's token: this
  // shows that the token alone made those fail.
  Reply saved = keep(Get("/vxldev.htm", admin, "Content-Type: application/x-www-form-urlencoded\r\n", "127.0.0.1",
                         "POST", "DeviceId=rack-7&FormToken=" + token));
  EXPECT_EQ(saved.status, 200) << saved.head;
  EXPECT_EQ(machineName(), "rack-7");

  // After the logout the page's token is stale.
  keep(Get("/vxllogout.htm", admin));
  Reply stale = keep(Get("/vxldev.htm", admin, "Content-Type: application/x-www-form-urlencoded\r\n", "127.0.0.1",
                         "POST", "DeviceId=later&FormToken=" + token));
  EXPECT_EQ(stale.status, 403) << stale.head;
  // Still the value saved before the logout, not "later".
  EXPECT_EQ(machineName(), "rack-7");
}

TEST_F(RootExtensionTest, TagLookupsRefuseMarkupAndLongTexts) {
  // No count is passed along, so the null entry marks the end. Static storage keeps the table
  // valid after the test body returns, while the server is still up.
  static const RUVOHtmlTag tags[] = {{"Answer", nullptr}, {nullptr, nullptr}};
  ASSERT_NE(RUVOExportHtmlTags(ws_, "Probe", tags), 1);
  RUVOIsapiExtension probe{};
  probe.Size = kRuvoIsapiExtensionSize;
  // Registered with a leading slash, while the tag export and the URLs say "Probe" without one;
  // the look-ups depend on the two being matched.
  snprintf(probe.Name, sizeof probe.Name, "/Probe");
  snprintf(probe.UrlBase, sizeof probe.UrlBase, "%s", base().c_str());
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_, &probe), 0);
  const std::string longText(512, 'a');
  // Decoded, the refused texts are <script>, a line break between a and b, a tag in the pages' own
  // <!.Name> form, and 512 letters. A refused text gives 500, an extension without tags or unknown
  // gives 404. TranslateTag accepts Title although the table holds only Answer.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/Proxy/TranslateTag/Probe?%3Cscript%3E", 500},
      {"/Proxy/TranslateTag/Probe?a%0D%0Ab", 500},
      {"/Proxy/TranslateTag/Probe?" + longText, 500},
      {"/Proxy/TranslateTag/Probe?Title", 200},
      {"/Proxy/LookupTag/Probe?%3C!.StringUserCookie%3E", 500},
      {"/Proxy/LookupTag/Probe?" + longText, 500},
      {"/Proxy/LookupTag/Probe?Answer", 200},
      // Registered, but exporting no tags; and not registered at all.
      {"/Proxy/LookupTag/Survey?Answer", 404},
      {"/Proxy/LookupTag/Nothing?Answer", 404},
      {"/Proxy/TranslateTag/Nothing?Title", 404},
  };
  RUVOIsapiExtension silent{};
  silent.Size = kRuvoIsapiExtensionSize;
  snprintf(silent.Name, sizeof silent.Name, "/Survey");
  snprintf(silent.UrlBase, sizeof silent.UrlBase, "%s", base().c_str());
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_, &silent), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_FALSE(r.head.empty()) << "an answer is always sent";
  }
}

TEST_F(RootExtensionTest, PurgeStaysInsideTheCache) {
  std::string admin = Login("administrator", kPassword);
  ASSERT_FALSE(admin.empty());
  // Counted from data/cache, "../../victim" is exactly this directory, so a name joined to the
  // cache path unchecked would reach it.
  const std::string victim = dir_ / "victim";
  fs::create_directories(victim);
  WriteBytes(victim + "/keep.txt", "keep");
  const std::string names[] = {"..%2F..%2Fvictim", "../../victim", "..", "Unregistered", std::string(300, 'x')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Reply r = Get("/Proxy/Purge?Extension=" + name, admin);
    if (!r.cookie.empty()) admin = r.cookie;
    // A name that matches nothing still gets 200, so the surviving file is the real evidence.
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_TRUE(fs::exists(victim + "/keep.txt"));
  }
  // A registered extension's directory goes from every user's cache, and
  // nothing else does.
  const std::string cached = data() + "/cache/USER0777/PORT1234/Probe";
  fs::create_directories(cached);
  WriteBytes(cached + "/page.frm", "x");
  // A neighbour in the same PORT directory, to catch a purge that removes one level too many.
  WriteBytes(data() + "/cache/USER0777/PORT1234/other.frm", "y");
  RUVOIsapiExtension probe{};
  probe.Size = kRuvoIsapiExtensionSize;
  snprintf(probe.Name, sizeof probe.Name, "/Probe");
  snprintf(probe.UrlBase, sizeof probe.UrlBase, "%s", base().c_str());
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_, &probe), 0);
  // Lower case and without the slash, it must still find "/Probe" and remove the directory spelled
  // "Probe".
  Reply purged = Get("/Proxy/Purge?Extension=probe", admin);
  EXPECT_EQ(purged.status, 200);
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(fs::exists(data() + "/cache/USER0777/PORT1234/other.frm"));
  // "probe/.." starts with a registered name but resolves to the PORT directory above it; the
  // result 0 means nothing was deleted.
  EXPECT_EQ(VxlRuvoDeleteExtension(ws_, "probe/.."), 0);
}

TEST_F(RootExtensionTest, AutoDeleteKeepsRecentUsersAndAgeZeroRemovesAll) {
  const std::string cache = data() + "/cache";
  fs::create_directories(cache + "/USER0AAA/PORT0001");
  WriteBytes(cache + "/USER0AAA/PORT0001/old.frm", "old");
  // Set after the write, which would otherwise renew the time. The directories themselves are new,
  // so USER0AAA can only count as old through the age of its file.
  fs::last_write_time(cache + "/USER0AAA/PORT0001/old.frm", fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::create_directories(cache + "/USER0BBB/PORT0001");
  WriteBytes(cache + "/USER0BBB/PORT0001/new.frm", "new");
  fs::create_directories(cache + "/NOTAUSER");
  // The file is 48 hours old, far past a limit of 3600, while new.frm was written a moment ago.
  EXPECT_GE(VxlRuvoAutoDeleteUsers(ws_, 3600), 1);
  EXPECT_FALSE(fs::exists(cache + "/USER0AAA"));
  EXPECT_TRUE(fs::exists(cache + "/USER0BBB/PORT0001/new.frm"));
  EXPECT_GE(VxlRuvoAutoDeleteUsers(ws_, 0), 1);
  EXPECT_FALSE(fs::exists(cache + "/USER0BBB"));
  // Even age zero spares a directory whose name does not start with USER.
  EXPECT_TRUE(fs::exists(cache + "/NOTAUSER"));
}

TEST_F(RootExtensionTest, ReconnectAndVerifyCompareExactly) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/Proxy/Reconnect?Version=3.7.0.1", 400},
      {"/Proxy/Reconnect?Version=3.6.9.9", 400},
      {"/Proxy/Reconnect?Version=3.7.1.0", 200},
      {"/Proxy/Verify?Name=RootTest", 200},
      {"/Proxy/Verify?Name=roottest", 404},
      {"/Proxy/Verify?Nam=RootTest", 404},
      {"/Proxy/LoginResponse", 400},
      {"http://elsewhere/", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = Get(c.target);
    // 0 marks a target whose status is left open; the request is sent all the same.
    if (c.status != 0) {
      EXPECT_EQ(r.status, c.status) << r.head;
    }
  }
}

TEST_F(RootExtensionTest, ShutdownByAnAdministratorStopsASecondaryInstance) {
  // Anonymous: nothing happens.
  EXPECT_TRUE(Redirected(Get("/Proxy/ShutdownHttp")));
  // An answer here proves that the anonymous request left the server running.
  EXPECT_EQ(Get("/Proxy/Version").status, 200);
  std::string admin = Login("administrator", kPassword);
  ASSERT_FALSE(admin.empty());
  // The answer is read to its end before the wait below, so the server must send it before it goes
  // down.
  Reply r = Get("/Proxy/ShutdownHttp", admin);
  EXPECT_EQ(r.status, 200) << r.head;
  // The instance is not on the primary port: it ends.
  RUVOWaitForShutdown(ws_);
}

}  // namespace
