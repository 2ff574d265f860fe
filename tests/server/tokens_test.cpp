// Token values against digests computed by Python's hashlib: the session
// token, login proof and forwarding digest, the forwarded cookie layout, the
// administrator login for the client, the password change values, time
// addition and the login delay steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/access/tokens.h"
#include "tests/server/access_test_fixture.h"

namespace {

using accesstest::AddressHex;
using accesstest::Hex;
using accesstest::PyMd5;

// The fixture supplies what the TEST_F cases share: the working set ws_, the Send call and the
// PasswordHash helper. The plain TEST cases further down call functions that need no working set,
// so they run without it.
class TokensTest : public accesstest::AccessFixture {};

// One fixed set of inputs, so that expected texts can be written out by hand: the server id
// appears as 0A0B0C0D, user 0x2A as 002A and the sequence as DEADBEEF. The braces zero the
// remaining fields, so a test that needs a received token, a cookie or a user name sets them
// itself.
VxlTokenInput Base() {
  VxlTokenInput in{};
  in.clientAddress = accesstest::Address("192.168.1.20");
  in.serverId = 0x0A0B0C0D;
  in.userNumber = 0x2A;
  in.sequence = 0xDEADBEEF;
  in.hash = "0123456789ABCDEF0123456789ABCDEF";
  return in;
}

std::string Token(int mode, const VxlTokenInput& in) {
  char out[kTokenBufferSize];
  // Starting from 99 forces the call to write the length even when the token is empty; a call that
  // left it alone would fail the comparison with strlen.
  size_t length = 99;
  CreateSecurityToken(1, out, &length, mode, in);
  EXPECT_EQ(length, strlen(out));
  return out;
}

TEST_F(TokensTest, SessionTokenTextAndAddressOrder) {
  const VxlTokenInput in = Base();
  EXPECT_EQ(AddressHex("192.168.1.20"), "1401A8C0");
  const std::string t = PyMd5("Vefcid-GRRP=0B3I1B8V358JRBIGWYRQ4198P9H90123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(Token(kTokenSession, in), t);
  EXPECT_EQ(Token(kTokenDisabled, in), "");
  // A hash that would make the text too long gives the empty text's digest.
  VxlTokenInput longHash = in;
  // The parts before the hash take 12 + 8 + 4 + 8 + 8 = 40 characters, so 480 more make a text of
  // 520.
  const std::string big(480, 'A');
  longHash.hash = big.c_str();
  EXPECT_EQ(Token(kTokenSession, longHash), PyMd5(""));
}

TEST_F(TokensTest, LoginProofAndItsRefusals) {
  VxlTokenInput in = Base();
  const std::string t = Token(kTokenSession, in);
  // The cookie is 32 characters of prefix, ids and sequence, four mode digits and the 32 of the
  // session token, 68 in total. That is the length the padding case below fills up to.
  const std::string cookie = "Vexlan-RUVD=0A0B0C0D002ADEADBEEF0002" + t;
  const std::string userHash = PyMd5("operator:pw");
  in.received = t.c_str();
  in.receivedLength = 32;
  in.cookie = cookie.c_str();
  in.cookieLength = cookie.size();
  in.userName = "operator";
  in.userHash = userHash.c_str();
  // A good proof is answered with 64 characters: the session token, then a digest over cookie,
  // user name and password hash.
  EXPECT_EQ(Token(kTokenLogin, in), t + PyMd5(cookie + "operator" + userHash));
  // A short cookie is padded on the left to 68 characters.
  in.cookieLength = 60;
  EXPECT_EQ(Token(kTokenLogin, in), t + PyMd5(std::string(8, ' ') + cookie.substr(0, 60) + "operator" + userHash));
  // A wrong or short session part gives T alone.
  std::string wrong = t;
  // The replacement depends on the character found, so the token really changes whatever digit
  // stands there.
  wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
  in.received = wrong.c_str();
  EXPECT_EQ(Token(kTokenLogin, in), t);
  in.received = t.c_str();
  // These are the right characters but one too few, so the length alone makes the proof fail.
  in.receivedLength = 31;
  EXPECT_EQ(Token(kTokenLogin, in), t);
}

TEST_F(TokensTest, PasswordChangeModeEchoesTheFirst32) {
  VxlTokenInput in = Base();
  const std::string t = Token(kTokenSession, in);
  // Here 72 characters are received, and the 40 after the token must not show up in the answer.
  const std::string received = t + std::string(40, '1');
  in.received = received.c_str();
  in.receivedLength = received.size();
  EXPECT_EQ(Token(kTokenPasswordChange, in), t);
  // With an empty hash the text stops after the address. The received token was made with the old
  // hash and no longer matches, and the answer is the digest of the shorter text.
  in.hash = "";
  EXPECT_EQ(Token(kTokenPasswordChange, in), PyMd5("Vefcid-GRRP=0B3I1B8V358JRBIGWYRQ4198P9H9"));
}

TEST_F(TokensTest, ForwardedCookieLayoutAndDigest) {
  // A complete login cookie has 100 characters: 32 of head, the mode 0002, the session part (the
  // Cs) and the login proof (the Ds).
  const std::string login = "Vexlan-RUVD=0A0B0C0D002ADEADBEEF0002" + std::string(32, 'C') + std::string(32, 'D');
  const std::string hash = PyMd5("operator:pw");
  unsigned root = ws_->poolRoot;
  VxlPoolGroup group = ws_->poolGroup;
  const std::string text = "  other=1; " + login + "; more=2";
  const std::string out = VxlRuvoCreateProxyToken(text.c_str(), hash.c_str(), 0x11223344, 0x55667788, &root, &group);
  // The head and session part stay, the mode becomes 0003, and the two numbers follow as eight hex
  // digits each. The login proof is left out here, but goes into the digest and is appended after
  // it.
  const std::string body = login.substr(0, 32) + "0003" + std::string(32, 'C') + "11223344" + "55667788";
  const std::string digest = PyMd5(body + hash + std::string(32, 'D'));
  // The leading blanks and the cookie after the login are gone, while the one before it is kept.
  EXPECT_EQ(out, "other=1; " + body + digest + std::string(32, 'D'));
  // The server's mode-3 check accepts exactly that digest.
  const std::string cookie = out.substr(9);
  VxlTokenInput in{};
  in.cookie = cookie.c_str();
  in.cookieLength = cookie.size();
  // The received part begins after the 32 characters of head and the four mode digits.
  in.received = cookie.c_str() + 36;
  in.receivedLength = cookie.size() - 36;
  in.userHash = hash.c_str();
  EXPECT_EQ(Token(kTokenForwarded, in), cookie.substr(36));
  // The hash of another password changes the expected digest, and the answer is then empty rather
  // than a token.
  const std::string other = PyMd5("operator:other");
  in.userHash = other.c_str();
  EXPECT_EQ(Token(kTokenForwarded, in), "");
  // Without a cookie the text comes back as it was.
  const char* plain = "a=b";
  EXPECT_EQ(VxlRuvoCreateProxyToken(plain, hash.c_str(), 1, 2, &root, &group), plain);
  const char* shortCookie = "Vexlan-RUVD=0A0B";
  EXPECT_EQ(VxlRuvoCreateProxyToken(shortCookie, hash.c_str(), 1, 2, &root, &group), shortCookie);
}

TEST_F(TokensTest, AdministratorLoginForTheClient) {
  const std::string cookie = "Vexlan-RUVD=0A0B0C0D002ADEADBEEF0001" + std::string(32, 'E');
  char out[128];
  ASSERT_EQ(VxlRuvoFixupSecurityToken(ws_.get(), ("x=1; " + cookie + "; y").c_str(), out, sizeof out), 0);
  // The mode digits go from 0001 to 0002 before the digest is taken, so the digest covers the
  // changed cookie.
  const std::string head = cookie.substr(0, 32) + "0002" + cookie.substr(36);
  EXPECT_EQ(std::string(out), head + PyMd5(head + "administrator" + PasswordHash("administrator", "Adm1n-pass")));
  EXPECT_EQ(VxlRuvoFixupSecurityToken(ws_.get(), "Vexlan-RUVD=12", out, sizeof out), -1);
  // The result needs 68 + 32 characters and a terminator, so 50 bytes are refused instead of
  // filled with a cut token.
  EXPECT_EQ(VxlRuvoFixupSecurityToken(ws_.get(), cookie.c_str(), out, 50), -1);
}

// The lookup has a side effect: it sets the session's group. Each group check must therefore
// follow directly on the lookup it belongs to.
TEST_F(TokensTest, PasswordHashLookupSetsTheSessionGroup) {
  Answer a = Send({});
  EXPECT_EQ(VxlRuvoGetPasswordHash(a.request, "operator"), PasswordHash("operator", "op:pass"));
  EXPECT_STREQ(a.request->session->group, "operator");
  EXPECT_EQ(VxlRuvoGetPasswordHash(a.request, "Operator"), nullptr);  // exact name
  EXPECT_STREQ(VxlRuvoGetPasswordHash(a.request, nullptr), "");      // anonymous: no password
  EXPECT_STREQ(a.request->session->group, "anonymous");
}

// The text is changed in place, digit by digit, for as long as the key lasts. In 12345 with key 11
// the first two digits become 0 and 3 and 345 stays; in 1x2 the x is kept but still uses up a key
// digit. Results come out in upper case.
TEST(PasswordChangeValues, XorOfHexTexts) {
  struct Case {
    const char* text;
    const char* key;
    const char* result;
  } cases[] = {
      {"0F0F", "FFFF", "F0F0"}, {"abcd", "0000", "ABCD"}, {"12345", "11", "03345"}, {"1x2", "111", "0x3"}, {"", "12", ""},
  };
  for (const Case& c : cases) {
    char text[16];
    snprintf(text, sizeof text, "%s", c.text);
    XorAsciiHexString(text, c.key);
    EXPECT_STREQ(text, c.result) << c.text << " ^ " << c.key;
  }
  // Applying the key twice gives the text back.
  char twice[] = "0123456789ABCDEF0123456789ABCDEF";
  XorAsciiHexString(twice, "FEDCBA9876543210FEDCBA9876543210");
  XorAsciiHexString(twice, "FEDCBA9876543210FEDCBA9876543210");
  EXPECT_STREQ(twice, "0123456789ABCDEF0123456789ABCDEF");
}

TEST(PasswordChangeValues, ChecksumCatchesChangedAndSwappedDigits) {
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
  const std::string value = "FFEEDDCCBBAA99887766554433221100";
  char sum[9];
  snprintf(sum, sizeof sum, "%08X", VxlRuvoPasswordChecksum(hash.c_str(), value.c_str()));
  EXPECT_EQ(VerifyPasswordChecksum(hash.c_str(), (value + sum).c_str()), 1);
  // The checksum's digits may arrive in lower case; the value in front of them is passed
  // unchanged.
  std::string lower = value + sum;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(VerifyPasswordChecksum(hash.c_str(), (value + lower.substr(32)).c_str()), 1);
  std::string swapped = value;
  // FFEE becomes FEFE, which has the same digits in another order, so a checksum that merely added
  // them up would miss it.
  std::swap(swapped[1], swapped[2]);
  EXPECT_EQ(VerifyPasswordChecksum(hash.c_str(), (swapped + sum).c_str()), 0);
  EXPECT_EQ(VerifyPasswordChecksum(("1" + hash.substr(1)).c_str(), (value + sum).c_str()), 0);
  EXPECT_EQ(VerifyPasswordChecksum(hash.c_str(), (value + sum + "0").c_str()), 0);  // 41 characters
  EXPECT_EQ(VerifyPasswordChecksum(hash.substr(1).c_str(), (value + sum).c_str()), 0);
  EXPECT_EQ(VerifyPasswordChecksum(hash.c_str(), (value + "0000000G").c_str()), 0);
}

TEST(TimeAddition, FieldsAddAndNormalise) {
  struct tm start{};
  start.tm_year = 2024 - 1900;
  start.tm_mon = 11;  // December
  start.tm_mday = 31;
  start.tm_hour = 23;
  start.tm_min = 50;
  struct tm add{};
  add.tm_min = 15;
  // Adding 15 minutes to 23:50 on 31 December carries through hour, day, month and year.
  struct tm r = AddtmTimes(add, start);
  EXPECT_EQ(r.tm_year, 2025 - 1900);
  EXPECT_EQ(r.tm_mon, 0);
  EXPECT_EQ(r.tm_mday, 1);
  EXPECT_EQ(r.tm_hour, 0);
  EXPECT_EQ(r.tm_min, 5);
  struct tm days{};
  days.tm_mday = 30;
  start.tm_mon = 1;  // 31 February 2024 normalises first: 2 March, then + 30 days
  start.tm_mday = 1;
  r = AddtmTimes(days, start);
  EXPECT_EQ(r.tm_mon, 2);
  EXPECT_EQ(r.tm_mday, 2);  // 2024 is a leap year: 1 Feb + 30 days = 2 March
}

// The index is the count: 0 to 2 cost nothing, 3 costs one second, 7 costs 16, and 8 would cost 32
// but is held at 30.
TEST(LoginDelay, DoublesFromOneSecondUpToTheLimit) {
  const int expected[] = {0, 0, 0, 1, 2, 4, 8, 16, 30, 30, 30};
  for (int count = 0; count < static_cast<int>(std::size(expected)); ++count)
    EXPECT_EQ(VxlRuvoLoginDelay(count), expected[count]) << count;
  // A count this high would overflow an int if the delay were simply doubled each time, so the
  // limit has to apply first.
  EXPECT_EQ(VxlRuvoLoginDelay(1000), kLoginDelayLimit);
}

TEST(SecretComparison, EqualOnlyWhenEveryByteIs) {
  EXPECT_EQ(VxlRuvoSameSecret("abcdef", "abcdef", 6), 1);
  EXPECT_EQ(VxlRuvoSameSecret("abcdef", "abcdeg", 6), 0);
  EXPECT_EQ(VxlRuvoSameSecret("xbcdef", "abcdef", 6), 0);
  // The texts differ in the third byte, outside the length of 2 that is compared.
  EXPECT_EQ(VxlRuvoSameSecret("abc", "abd", 2), 1);
}

}  // namespace
