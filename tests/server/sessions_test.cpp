// Sessions and sequence slots: the session limit and least-recently-used
// recycling with its cache directory, idle expiry, user numbers that skip
// the ones in use, slot rotation and binding, the slot bound, logout.
#include <gtest/gtest.h>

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
