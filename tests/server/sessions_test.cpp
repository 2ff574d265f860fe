// Sessions and sequence slots: the session limit and least-recently-used
// recycling with its cache directory, idle expiry, user numbers that skip
// the ones in use, slot rotation and binding, the slot bound, logout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/server/access_test_fixture.h"

namespace {

using Fixture = accesstest::AccessFixture;
class SessionsTest : public Fixture {};

TEST_F(SessionsTest, The101stClientRecyclesTheLeastRecentlyUsedSession) {
  std::vector<Answer> clients;
  for (int i = 0; i < kSessionLimit; ++i) clients.push_back(Send({}));
  ASSERT_EQ(VxlRuvoCountSessions(ws_.get()), kSessionLimit);
  // Client 5 is the least recently used one; the others were used since.
  for (RUVOHttpSession* s = ws_->sessions; s; s = s->next) s->lastUsed -= 10;
  clients[5].request->session->lastUsed -= 100;
  const uint32_t oldest = clients[5].request->userNumber;
  char cache[300];
  snprintf(cache, sizeof cache, "%s/cache/USER%04X", ws_->dataDirectory, oldest);
  std::filesystem::create_directories(std::string(cache) + "/sub");
  servertest::WriteBytes(std::string(cache) + "/sub/page.htm", "x");

  Answer late = Send({.address = "10.4.4.4"});
  EXPECT_EQ(VxlRuvoCountSessions(ws_.get()), kSessionLimit);
  EXPECT_EQ(late.request->userNumber, oldest);
  EXPECT_STREQ(late.request->session->accountName, "anonymous");
  EXPECT_FALSE(std::filesystem::exists(cache));
  // The recycled session's old cookie no longer verifies.
  EXPECT_EQ(Send({.cookie = clients[5].cookie}).accepted, 0);
  EXPECT_EQ(Send({.cookie = clients[6].cookie}).accepted, 1);
}

// Every session used within the same second: the one used longest ago in
// that second goes, never one that was just used.
TEST_F(SessionsTest, RecyclingWithinOneSecondTakesTheLeastRecentlyUsed) {
  std::vector<Answer> clients;
  for (int i = 0; i < kSessionLimit; ++i) clients.push_back(Send({}));
  // Use them again in another order, all in one second: 0 first, then
  // 99 down to 1, so 0 is the least recently used and 1 the most.
  std::vector<int> order = {0};
  for (int i = kSessionLimit - 1; i >= 1; --i) order.push_back(i);
  for (int i : order) clients[i] = Send({.cookie = clients[i].cookie});
  const time_t second = time(nullptr);
  for (RUVOHttpSession* s = ws_->sessions; s; s = s->next) s->lastUsed = second;
  const uint32_t first = clients[0].request->userNumber;
  const uint32_t newest = clients[1].request->userNumber;

  // Fifty more clients in the same second take, in turn, the sessions of
  // clients 0, 99, 98, ...: each recycled one counts as just used.
  std::vector<uint32_t> taken;
  for (int n = 0; n < 50; ++n) {
    Answer late = Send({.address = "10.4.4.4"});
    for (RUVOHttpSession* s = ws_->sessions; s; s = s->next) s->lastUsed = second;
    taken.push_back(late.request->userNumber);
  }
  EXPECT_EQ(taken[0], first);
  for (int n = 1; n < 50; ++n) EXPECT_EQ(taken[n], clients[kSessionLimit - n].request->userNumber) << n;
  EXPECT_EQ(std::count(taken.begin(), taken.end(), newest), 0);
  EXPECT_EQ(VxlRuvoCountSessions(ws_.get()), kSessionLimit);
  EXPECT_EQ(Send({.cookie = clients[1].cookie}).accepted, 1);  // the newest kept its login
}

// Each session has a token of its own, renewed when the session becomes
// anonymous again (logout, expiry, recycling) and kept otherwise.
TEST_F(SessionsTest, FormTokensAreRenewedWhenTheAccountChanges) {
  auto token = [](HTTPRequestPacket* r) {
    char text[kSessionFormTokenSize];
    EXPECT_EQ(VxlRuvoSessionFormToken(r, text), 1);
    return std::string(text);
  };
  Answer a = Send({});
  Answer b = Send({});
  const std::string anonymous = token(a.request);
  EXPECT_EQ(anonymous.size(), 32u);
  EXPECT_NE(anonymous, token(b.request));
  Answer page = Send({.cookie = a.cookie});
  EXPECT_EQ(token(page.request), anonymous);  // the same session, the same account
  EXPECT_EQ(VxlRuvoMatchFormToken(page.request, anonymous.c_str()), 1);
  EXPECT_EQ(VxlRuvoMatchFormToken(b.request, anonymous.c_str()), 0);

  Answer login = Send({.cookie = LoginCookie(page.cookie, "operator", PasswordHash("operator", "op:pass")),
                       .user = "operator"});
  ASSERT_STREQ(login.request->session->accountName, "operator");
  EXPECT_EQ(VxlRuvoMatchFormToken(login.request, anonymous.c_str()), 0);
  const std::string operatorToken = token(login.request);
  EXPECT_NE(operatorToken, anonymous);
  VxlRuvoLogoutUser(login.request);
  EXPECT_EQ(VxlRuvoMatchFormToken(login.request, operatorToken.c_str()), 0);
  const std::string after = token(login.request);
  EXPECT_NE(after, operatorToken);
  EXPECT_NE(after, anonymous);

  // An idle session falls back to anonymous with a new token.
  login.request->session->lastUsed -= CookieExpiration + 1;
  Answer idle = Send({.cookie = login.cookie});
  EXPECT_EQ(VxlRuvoMatchFormToken(idle.request, after.c_str()), 0);
  EXPECT_EQ(VxlRuvoSessionFormToken(nullptr, nullptr), 0);
}

TEST_F(SessionsTest, IdleSessionFallsBackToAnonymous) {
  Answer login = Send({});
  login = Send({.cookie = LoginCookie(login.cookie, "administrator", PasswordHash("administrator", "Adm1n-pass")),
                .user = "administrator"});
  ASSERT_STREQ(login.request->userGroup, "administrator");
  login.request->session->lastUsed -= CookieExpiration + 1;
  Answer later = Send({.cookie = login.cookie});
  EXPECT_EQ(later.accepted, 0);
  EXPECT_STREQ(later.request->userGroup, "anonymous");
  EXPECT_EQ(later.request->userNumber, login.request->userNumber);  // keeps its number
}

TEST_F(SessionsTest, NewUserNumbersSkipNumbersInUseAndFitFourDigits) {
  ws_->sessionCounter = 0xFFFE;
  Answer a = Send({});
  Answer b = Send({});
  Answer c = Send({});
  EXPECT_EQ(a.request->userNumber, 0xFFFEu);
  EXPECT_EQ(b.request->userNumber, 0xFFFFu);
  EXPECT_EQ(c.request->userNumber, 1u);  // 0x10000 wraps to 0, which is never used
  ws_->sessionCounter = 0xFFFE;  // the counter comes round again
  Answer d = Send({});
  EXPECT_EQ(d.request->userNumber, 2u);
}

TEST_F(SessionsTest, SlotsRotateAndAnswerOnlyTheirOwnSession) {
  Answer a = Send({});
  Answer b = Send({});
  HTTPRequestPacket* r = NewRequest({});
  r->session = a.request->session;
  char name[kSessionNameSize];
  EXPECT_EQ(IsValidSequence(r, a.request->userSequence, name), 1);
  EXPECT_STREQ(name, "anonymous");
  EXPECT_EQ(IsValidSequence(r, b.request->userSequence, name), 0);  // another session's number
  EXPECT_EQ(IsValidSequence(r, 0, name), 0);
  const uint32_t next = GetSequenceNumber(r, a.request->userSequence);
  EXPECT_NE(next, a.request->userSequence);
  EXPECT_EQ(IsValidSequence(r, a.request->userSequence, nullptr), 1);  // last valid
  EXPECT_EQ(GetSequenceNumber(r, a.request->userSequence), next);     // no rotation
  EXPECT_EQ(SetSequenceNumber(r, next, 0xABCDEF01), 0xABCDEF01u);
  EXPECT_EQ(IsValidSequence(r, next, nullptr), 1);
  // Older numbers stay valid for a few more rotations (a page's parallel
  // loads), then drop out.
  EXPECT_EQ(IsValidSequence(r, a.request->userSequence, nullptr), 1);
  uint32_t newest = 0xABCDEF01;
  for (int i = 0; i < kOlderSequences; ++i) newest = GetSequenceNumber(r, newest);
  EXPECT_EQ(IsValidSequence(r, a.request->userSequence, nullptr), 0);
  EXPECT_EQ(IsValidSequence(r, next, nullptr), 1);  // one place younger
  newest = GetSequenceNumber(r, newest);
  EXPECT_EQ(IsValidSequence(r, next, nullptr), 0);
  EXPECT_EQ(IsValidSequence(r, newest, nullptr), 1);
}

TEST_F(SessionsTest, ExpiredSlotsAreFreedAndReused) {
  Answer a = Send({});
  const int slots = VxlRuvoCountSequenceSlots(ws_.get());
  for (OutstandingSequences* s = ws_->sequences; s; s = s->next) s->when -= CookieExpiration + 1;
  EXPECT_EQ(Send({.cookie = a.cookie}).accepted, 0);
  EXPECT_EQ(VxlRuvoCountSequenceSlots(ws_.get()), slots);  // the freed slot was taken again
}

TEST_F(SessionsTest, TheNumberOfSlotsIsBounded) {
  HTTPRequestPacket* r = Send({}).request;
  for (int i = 0; i < kSequenceSlotLimit + 50; ++i) GetSequenceNumber(r, 0);
  EXPECT_EQ(VxlRuvoCountSequenceSlots(ws_.get()), kSequenceSlotLimit);
}

TEST_F(SessionsTest, LogoutClearsTheSessionAndBothSlotNames) {
  Answer a = Send({});
  Answer login = Send({.cookie = LoginCookie(a.cookie, "operator", PasswordHash("operator", "op:pass")), .user = "operator"});
  Answer page = Send({.cookie = login.cookie});  // slot: current and last both "operator"
  VxlRuvoLogoutUser(page.request);
  EXPECT_STREQ(page.request->session->accountName, "anonymous");
  EXPECT_STREQ(page.request->session->group, "anonymous");
  EXPECT_STREQ(page.request->userGroup, "anonymous");
  for (OutstandingSequences* s = ws_->sequences; s; s = s->next)
    if (s->userNumber == page.request->userNumber) {
      EXPECT_STREQ(s->currentName, "anonymous");
      EXPECT_STREQ(s->lastName, "anonymous");
    }
  VxlRuvoLogoutUser(nullptr);  // no request, no session: nothing happens
}

}  // namespace
