// The per-request session step driven with request records: the first
// cookie and its exact text, login with right and wrong passwords, replay,
// logout, forged cookies, forwarded sessions, password changes, the
// failed-login slowdown, login URLs and local access.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "server/access/acl_file.h"
#include "server/access/tokens.h"
#include "server/http/pool_strings.h"
#include "tests/server/access_test_fixture.h"

namespace {

using accesstest::AddressHex;
using accesstest::Hex;
using accesstest::PyMd5;

class UserTokenTest : public accesstest::AccessFixture {
 protected:
  // Logs in as USER with PASSWORD from a fresh session; the answer of the
  // login request.
  Answer Login(const std::string& user, const std::string& password, Answer* first = nullptr) {
    Answer a = Send({});
    if (first) *first = a;
    return Send({.cookie = LoginCookie(a.cookie, user, PasswordHash(user, password)), .user = user});
  }
};

TEST_F(UserTokenTest, FirstRequestGetsAnonymousSessionAndExactCookie) {
  Answer a = Send({});
  EXPECT_EQ(a.accepted, 0);
  ASSERT_NE(a.request->session, nullptr);
  EXPECT_STREQ(a.request->userGroup, "anonymous");
  EXPECT_STREQ(a.request->session->accountName, "anonymous");
  EXPECT_NE(a.request->userNumber, 0u);
  EXPECT_NE(a.request->userSequence, 0u);
  // Name, fields, mode 0001 and T over the empty hash of "anonymous".
  const std::string fields = Hex(accesstest::kInstance, 8) + Hex(a.request->userNumber, 4) + Hex(a.request->userSequence, 8);
  const std::string t = PyMd5("Vexlan-RUVD=" + fields + AddressHex("10.1.2.3"));
  EXPECT_EQ(a.cookie, "Vexlan-RUVD=" + fields + "0001" + t);
  const std::string whole = a.request->responseCookie;
  EXPECT_NE(whole.find("; expires="), std::string::npos);
  EXPECT_NE(whole.find(" GMT; path=/; SameSite=Lax"), std::string::npos) << whole;
  // The cookie is also handed to the extension as if the browser had sent it.
  EXPECT_EQ(std::string(a.request->serverVariables[kCgiHttpCookie].value), a.cookie);
}

TEST_F(UserTokenTest, ClientThatKeepsNoCookiesGetsNoCookieVariable) {
  Answer a = Send({.allHttp = "HTTP_HOST: x\nHTTP_VEXLAN_WBEM_FLAGS:   NoCookie"});
  EXPECT_EQ(a.request->serverVariables[kCgiHttpCookie].value, nullptr);
  EXPECT_FALSE(a.cookie.empty());
}

TEST_F(UserTokenTest, PlainCookieIsAcceptedAndRotates) {
  Answer a = Send({});
  Answer b = Send({.cookie = "other=1; " + a.cookie});
  EXPECT_EQ(b.accepted, 1);
  EXPECT_EQ(b.request->userNumber, a.request->userNumber);
  EXPECT_NE(b.request->userSequence, a.request->userSequence);
  // The old cookie is now the slot's last number: accepted, no rotation.
  Answer c = Send({.cookie = a.cookie});
  EXPECT_EQ(c.accepted, 1);
  EXPECT_EQ(c.request->userSequence, b.request->userSequence);
  // The newer cookie rotates again; the first one still works while it is
  // among the few numbers before the last (a page loads its parts over
  // several connections at once), and stops working after that.
  Answer d = Send({.cookie = b.cookie});
  EXPECT_EQ(d.accepted, 1);
  Answer within = Send({.cookie = a.cookie});
  EXPECT_EQ(within.accepted, 1);
  EXPECT_EQ(within.request->userNumber, a.request->userNumber);
  std::string newest = d.cookie;
  for (int i = 0; i < kOlderSequences; ++i) newest = Send({.cookie = newest}).cookie;
  Answer e = Send({.cookie = a.cookie});
  EXPECT_EQ(e.accepted, 0);
}

TEST_F(UserTokenTest, LoginWithTheRightPasswordGetsTheAccountsGroup) {
  Answer first;
  Answer login = Login("administrator", "Adm1n-pass", &first);
  EXPECT_EQ(login.accepted, 1);
  EXPECT_STREQ(login.request->userGroup, "administrator");
  EXPECT_STREQ(login.request->session->accountName, "administrator");
  EXPECT_EQ(login.request->userNumber, first.request->userNumber);
  // The new cookie's token is made with the administrator's hash.
  const std::string fields = Hex(accesstest::kInstance, 8) + Hex(login.request->userNumber, 4) +
                             Hex(login.request->userSequence, 8);
  const std::string hash = PasswordHash("administrator", "Adm1n-pass");
  EXPECT_EQ(login.cookie, "Vexlan-RUVD=" + fields + "0001" + PyMd5("Vexlan-RUVD=" + fields + AddressHex("10.1.2.3") + hash));
  Answer next = Send({.cookie = login.cookie});
  EXPECT_EQ(next.accepted, 1);
  EXPECT_STREQ(next.request->userGroup, "administrator");
  // Another account's name in the header never changes a plain session.
  Answer other = Send({.cookie = next.cookie, .user = "operator"});
  EXPECT_STREQ(other.request->session->accountName, "administrator");
}

TEST_F(UserTokenTest, WrongPasswordOrUnknownAccountStaysAnonymous) {
  struct Case {
    const char* user;
    const char* password;
  };
  for (const Case& c : {Case{"administrator", "wrong"}, Case{"nobody", "x"}, Case{"operator", "op"}}) {
    Answer login = Login(c.user, c.password);
    EXPECT_EQ(login.accepted, 0) << c.user;
    EXPECT_STREQ(login.request->userGroup, "anonymous") << c.user;
    EXPECT_STREQ(login.request->session->accountName, "anonymous") << c.user;
  }
}

TEST_F(UserTokenTest, AccountWithoutPasswordCannotLogInByToken) {
  // "user" has no password: its proof is computable by anyone.
  Answer login = Login("user", "");
  EXPECT_EQ(login.accepted, 0);
  EXPECT_STREQ(login.request->userGroup, "anonymous");
}

TEST_F(UserTokenTest, LoginProofFromAnotherAddressIsRejected) {
  Answer a = Send({});
  Answer b = Send({.cookie = LoginCookie(a.cookie, "administrator", PasswordHash("administrator", "Adm1n-pass")),
                   .user = "administrator",
                   .address = "10.9.9.9"});
  EXPECT_EQ(b.accepted, 0);
  EXPECT_STREQ(b.request->userGroup, "anonymous");
}

TEST_F(UserTokenTest, WithIpSecurityOffTheCookieSurvivesAnAddressChange) {
  ws_->flags |= 0x20;
  Answer a = Send({});
  Answer b = Send({.cookie = a.cookie, .address = "192.168.7.7"});
  EXPECT_EQ(b.accepted, 1);
}

TEST_F(UserTokenTest, LogoutThenReplayIsAnonymous) {
  Answer login = Login("administrator", "Adm1n-pass");
  ASSERT_EQ(login.accepted, 1);
  Answer page = Send({.cookie = login.cookie});
  VxlRuvoLogoutUser(page.request);
  EXPECT_STREQ(page.request->session->accountName, "anonymous");
  for (const std::string& cookie : {login.cookie, page.cookie}) {
    Answer replay = Send({.cookie = cookie});
    EXPECT_EQ(replay.accepted, 0);
    EXPECT_STREQ(replay.request->userGroup, "anonymous");
    EXPECT_STREQ(replay.request->session->accountName, "anonymous");
  }
}

TEST_F(UserTokenTest, ForgedCookieNeverTakesOverTheNamedSession) {
  Answer login = Login("administrator", "Adm1n-pass");
  ASSERT_EQ(login.accepted, 1);
  const uint32_t victim = login.request->userNumber;
  // The attacker's own anonymous session, then its cookie with the victim's
  // user number and a token computed as for an anonymous account.
  Answer own = Send({.address = "10.6.6.6"});
  const std::string fields = Hex(accesstest::kInstance, 8) + Hex(victim, 4) + Hex(own.request->userSequence, 8);
  const std::string forged = "Vexlan-RUVD=" + fields + "0001" + PyMd5("Vexlan-RUVD=" + fields + AddressHex("10.6.6.6"));
  // The victim's pre-login cookie is an anonymous token of the same session.
  const std::string stale = Send({.cookie = login.cookie}).cookie;
  for (const std::string& cookie : {forged, std::string("Vexlan-RUVD=") + fields + "0001" + std::string(32, 'A')}) {
    Answer attack = Send({.cookie = cookie, .address = "10.6.6.6"});
    EXPECT_EQ(attack.accepted, 0);
    EXPECT_STREQ(attack.request->userGroup, "anonymous");
    EXPECT_NE(attack.request->userNumber, victim);
    EXPECT_STREQ(attack.request->session->accountName, "anonymous");
  }
  // The victim keeps the session.
  Answer again = Send({.cookie = stale});
  EXPECT_EQ(again.accepted, 1);
  EXPECT_STREQ(again.request->userGroup, "administrator");
  EXPECT_EQ(again.request->userNumber, victim);
}

TEST_F(UserTokenTest, CookieOfAnotherInstanceGetsANewSession) {
  Answer a = Send({});
  std::string foreign = a.cookie;
  foreign.replace(12, 8, "0BADF00D");
  Answer b = Send({.cookie = foreign});
  EXPECT_EQ(b.accepted, 0);
  EXPECT_NE(b.request->userNumber, a.request->userNumber);
}

TEST_F(UserTokenTest, MalformedCookiesRunAnonymous) {
  const std::string good = Send({}).cookie;
  const std::string cases[] = {
      "Vexlan-RUVD=",
      "Vexlan-RUVD=5EED1234",
      good.substr(0, 35),
      good.substr(0, 20) + "ZZZZZZZZ" + good.substr(28),
      good.substr(0, 40) + ";" + good.substr(40),
      good + "EXTRA",
      "Vexlan-RUVD=" + std::string(600, 'F'),
  };
  for (const std::string& cookie : cases) {
    Answer b = Send({.cookie = cookie});
    EXPECT_EQ(b.accepted, 0) << cookie;
    EXPECT_STREQ(b.request->userGroup, "anonymous") << cookie;
    EXPECT_FALSE(b.cookie.empty()) << cookie;
  }
  // The token ends at a comma or a blank as at a semicolon.
  for (const char* end : {",x=1", " x", ";x"}) EXPECT_EQ(Send({.cookie = Send({}).cookie + end}).accepted, 1) << end;
}

TEST_F(UserTokenTest, RepeatedFailedLoginsAreSlowedPerAccount) {
  for (int i = 0; i < kLoginFreeFailures; ++i) EXPECT_EQ(Login("administrator", "guess").accepted, 0);
  // Now even the right password waits for the delay (the last failure
  // counts as just now, however slowly the test runs).
  for (VxlLoginFailure* f = ws_->loginFailures; f; f = f->next) f->last = time(nullptr);
  EXPECT_EQ(Login("administrator", "Adm1n-pass").accepted, 0);
  EXPECT_EQ(Login("operator", "op:pass").accepted, 1);  // another account is not slowed
  // Once the delay has passed the account is usable again.
  for (VxlLoginFailure* f = ws_->loginFailures; f; f = f->next) f->last -= kLoginDelayLimit + 1;
  EXPECT_EQ(Login("administrator", "Adm1n-pass").accepted, 1);
}

TEST_F(UserTokenTest, LoginUrlKeepsTheSequenceOfAnAnonymousClient) {
  Answer a = Send({});
  Answer b = Send({.cookie = a.cookie, .url = "/VXLLOGIN.htm?x"});
  EXPECT_EQ(b.accepted, 1);
  EXPECT_EQ(b.request->userSequence, a.request->userSequence);
  Answer c = Send({.cookie = a.cookie, .url = "/other.htm"});
  EXPECT_NE(c.request->userSequence, a.request->userSequence);
}

// Mode 4: T, the new hash combined with the changer's hash, a check value.
std::string ChangeCookie(const std::string& cookie, const std::string& changerHash, const std::string& newHash) {
  std::string head = cookie.substr(0, 68);
  head.replace(32, 4, "0004");
  char combined[33];
  snprintf(combined, sizeof combined, "%s", newHash.c_str());
  XorAsciiHexString(combined, changerHash.c_str());
  return head + combined + Hex(VxlRuvoPasswordChecksum(changerHash.c_str(), combined), 8);
}

TEST_F(UserTokenTest, AdministratorChangesAnotherAccountsPassword) {
  Answer login = Login("administrator", "Adm1n-pass");
  const std::string newHash = PasswordHash("operator", "n3w");
  Answer change = Send({.cookie = ChangeCookie(login.cookie, PasswordHash("administrator", "Adm1n-pass"), newHash),
                        .user = "operator",
                        .account = "operator"});
  EXPECT_EQ(change.accepted, 1);
  EXPECT_EQ(change.request->userFlags & kUserPasswordChange, 0u);
  EXPECT_STREQ(change.request->session->accountName, "administrator");  // never switches
  EXPECT_EQ(std::string(VxlRuvoFindPasswordHash(ws_.get(), "operator")), newHash);
  EXPECT_EQ(Login("operator", "n3w").accepted, 1);
  // The access list file was rewritten with the new hash.
  EXPECT_NE(servertest::ReadBytes(dir_ / "VXLRUVD.ACL").find(newHash), std::string::npos);
}

TEST_F(UserTokenTest, OperatorMayChangeOnlyItsOwnPassword) {
  const std::string opHash = PasswordHash("operator", "op:pass");
  Answer login = Login("operator", "op:pass");
  ASSERT_EQ(login.accepted, 1);
  const std::string before = VxlRuvoFindPasswordHash(ws_.get(), "administrator");
  Answer other = Send({.cookie = ChangeCookie(login.cookie, opHash, PasswordHash("administrator", "x")),
                       .account = "administrator"});
  EXPECT_NE(other.request->userFlags & kUserPasswordChange, 0u);
  EXPECT_EQ(std::string(VxlRuvoFindPasswordHash(ws_.get(), "administrator")), before);
  Answer own = Send({.cookie = ChangeCookie(other.cookie, opHash, PasswordHash("operator", "mine")), .account = "operator"});
  EXPECT_EQ(own.request->userFlags & kUserPasswordChange, 0u);
  EXPECT_EQ(std::string(VxlRuvoFindPasswordHash(ws_.get(), "operator")), PasswordHash("operator", "mine"));
}

TEST_F(UserTokenTest, PasswordChangeRefusals) {
  const std::string adminHash = PasswordHash("administrator", "Adm1n-pass");
  // An anonymous session cannot change anything, even with the right values.
  Answer anon = Send({});
  Answer a = Send({.cookie = ChangeCookie(anon.cookie, "", PasswordHash("operator", "x")), .account = "operator"});
  EXPECT_EQ(a.accepted, 0);
  // A wrong check value leaves the flag set and the list unchanged.
  Answer login = Login("administrator", "Adm1n-pass");
  std::string bad = ChangeCookie(login.cookie, adminHash, PasswordHash("operator", "x"));
  bad.back() = bad.back() == '0' ? '1' : '0';
  const std::string before = VxlRuvoFindPasswordHash(ws_.get(), "operator");
  Answer b = Send({.cookie = bad, .account = "operator"});
  EXPECT_EQ(b.accepted, 1);
  EXPECT_NE(b.request->userFlags & kUserPasswordChange, 0u);
  EXPECT_EQ(std::string(VxlRuvoFindPasswordHash(ws_.get(), "operator")), before);
}

// A change the browser sends from a page of another site (another host, or
// this host on another port) is refused with the flag left set; one from
// the server's own page, or from a client that names no page, goes through.
TEST_F(UserTokenTest, PasswordChangeOnlyFromThisSitesPages) {
  const std::string adminHash = PasswordHash("administrator", "Adm1n-pass");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    Headers headers;
    bool changes;
  } cases[] = {
      {{{"Host", "10.0.0.5:2301"}, {"Origin", "http://elsewhere.example"}}, false},
      {{{"Host", "10.0.0.5:2301"}, {"Referer", "http://10.0.0.5:49400/vxlopts.htm"}}, false},
      {{{"Host", "10.0.0.5:2301"}, {"Origin", "null"}}, false},
      {{{"Origin", "http://10.0.0.5:2301"}}, true},  // names this server; the Host line is not needed
      {{{"Host", "10.0.0.5:2301"}, {"Referer", "http://10.0.0.5:2301/vxllogin.htm"}, {"Origin", "http://evil.example"}},
       false},
      {{{"Host", "10.0.0.5:2301"}, {"Referer", "http://10.0.0.5:2301/vxllogin.htm?x=1"}}, true},
      {{{"Host", "Server.Example:2301"}, {"Origin", " http://server.example:2301 "}}, true},
      {{{"Host", "10.0.0.5:2301"}}, true},
      {{{"Host", "evil.example:2301"}, {"Origin", "http://evil.example:2301"}}, false},  // Host is the sender's word
  };
  // This server: its name, its address and the port it listens on.
  snprintf(ws_->hostName, sizeof ws_->hostName, "server.example");
  ws_->address = accesstest::Address("10.0.0.5");
  ws_->portWord = 2301;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string password = "n3w-" + std::to_string(n++);
    const std::string before = VxlRuvoFindPasswordHash(ws_.get(), "operator");
    Answer login = Login("administrator", "Adm1n-pass");
    ASSERT_EQ(login.accepted, 1);
    Answer change = Send({.cookie = ChangeCookie(login.cookie, adminHash, PasswordHash("operator", password)),
                          .user = "administrator",
                          .account = "operator",
                          .headers = c.headers});
    EXPECT_EQ(change.accepted, 1);  // the session stays logged in either way
    EXPECT_STREQ(change.request->session->accountName, "administrator");
    EXPECT_EQ((change.request->userFlags & kUserPasswordChange) == 0, c.changes);
    EXPECT_EQ(std::string(VxlRuvoFindPasswordHash(ws_.get(), "operator")),
              c.changes ? PasswordHash("operator", password) : before);
  }
}

TEST_F(UserTokenTest, ForwardedSessionLogsInTheHeaderUser) {
  Answer a = Send({});
  const std::string opHash = PasswordHash("operator", "op:pass");
  unsigned root = ws_->poolRoot;
  VxlPoolGroup group = a.request->poolGroup;
  const char* forwarded = VxlRuvoCreateProxyToken(a.cookie.c_str(), opHash.c_str(), 0x12345678, 0x9, &root, &group);
  Answer b = Send({.cookie = forwarded, .user = "operator"});
  EXPECT_EQ(b.accepted, 1);
  EXPECT_STREQ(b.request->userGroup, "operator");
  EXPECT_EQ(b.request->userSequence, 0x12345678u);
  // Without the account's hash the digest does not verify.
  const char* wrong = VxlRuvoCreateProxyToken(a.cookie.c_str(), PasswordHash("operator", "no").c_str(), 0x1111, 0,
                                              &root, &group);
  Answer c = Send({.cookie = wrong, .user = "operator"});
  EXPECT_EQ(c.accepted, 0);
  EXPECT_STREQ(c.request->userGroup, "anonymous");
}

TEST_F(UserTokenTest, LoginUrlsFromTheConfiguration) {
  VxlRuvoCopyString(&ws_->poolRoot, &ws_->poolGroup, &ws_->loginUrls, "/a;;/custom/", VXL_HERE);
  struct Case {
    const char* url;
    int login;
  } cases[] = {{"/proxy/Verify?x", 1}, {"/custom/page", 1}, {"/a", 1}, {"/b", 0}, {"/vxllogin.jarx", 1}, {"/", 0}};
  for (const Case& c : cases) {
    HTTPRequestPacket* r = NewRequest({.url = c.url});
    EXPECT_EQ(VxlRuvoIsLoginUrl(r), c.login) << c.url;
  }
}

TEST_F(UserTokenTest, LocalAccessIsOffByDefaultAndNeverThroughARelay) {
  ws_->defaultPorts[0] = 2301;
  ws_->portWord = 2301;
  Answer a = Send({.address = "127.0.0.1"});
  EXPECT_EQ(VxlRuvoIsLocalAccess(a.request), 0);
  EXPECT_STREQ(a.request->userGroup, "anonymous");
  ws_->flags |= 0x80000;
  Answer b = Send({.address = "127.0.0.1"});
  EXPECT_EQ(VxlRuvoIsLocalAccess(b.request), 1);
  EXPECT_STREQ(b.request->userGroup, "administrator");
  // Its next cookie speaks for the administrator.
  EXPECT_EQ(Send({.cookie = b.cookie, .address = "127.0.0.1"}).accepted, 1);
  EXPECT_EQ(VxlRuvoIsLocalAccess(NewRequest({.address = "127.0.0.1", .allHttp = "HTTP_VEXLAN_WBEM_FLAGS: x"})), 0);
  EXPECT_EQ(VxlRuvoIsLocalAccess(NewRequest({.user = "administrator", .address = "127.0.0.1"})), 0);
  ws_->portWord = 49400;  // not the primary port
  EXPECT_EQ(VxlRuvoIsLocalAccess(NewRequest({.address = "127.0.0.1"})), 0);
}

// The page script's texts, computed by Node from the server's cookie; empty
// when Node is not installed.
std::string FromPageScript(const std::string& call) {
  if (access("/usr/bin/node", X_OK) != 0) return "";
  const std::string command = "/usr/bin/node -e 'const t = require(\"" SURVEY_SOURCE_DIR
                              "/server/access/login_token.js\"); process.stdout.write(t." + call + ")'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  char line[512] = {};
  const size_t n = fread(line, 1, sizeof line - 1, p);
  pclose(p);
  return std::string(line, n);
}

TEST_F(UserTokenTest, PageScriptLogsInAndChangesPasswords) {
  Answer a = Send({});
  const std::string login = FromPageScript("loginCookie(\"" + a.cookie + "\", \"administrator\", \"Adm1n-pass\")");
  if (login.empty()) GTEST_SKIP() << "no Node";
  Answer b = Send({.cookie = login, .user = "administrator"});
  ASSERT_EQ(b.accepted, 1);
  EXPECT_STREQ(b.request->userGroup, "administrator");
  const std::string change = FromPageScript("changeCookie(\"" + b.cookie +
                                            "\", \"administrator\", \"Adm1n-pass\", \"user\", \"fresh\")");
  Answer c = Send({.cookie = change, .account = "user"});
  EXPECT_EQ(c.request->userFlags & kUserPasswordChange, 0u);
  EXPECT_EQ(Login("user", "fresh").accepted, 1);
}

}  // namespace
