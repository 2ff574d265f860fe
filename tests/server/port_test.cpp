// The port search as pure logic over a working set's port word and
// start-up record, and start-up's binding with ports held by other
// listeners (ports the test chose from the free ones).
#include "server/http/listener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "server/base/os_layer.h"
#include "server/http/startup.h"
#include "tests/server/server_test_host.h"

namespace {

using namespace servertest;

// The working set holds a pointer to the record beside it, so the two belong to one object: a
// copied Search would still search with the ports and flags of the first.
struct Search {
  RUVOStartupRecord record{};
  RUVOWorkingSet ws{};
  Search(uint32_t flags = kStartupListenPrimary) {
    record.flags = flags;
    ws.startup = &record;
    // Index 0 is the primary port, 1 and 2 bound the normal range, 3 and 4 the range of a
    // secondary instance.
    int defaults[5] = {2301, 49400, 49500, 49501, 49600};
    for (int i = 0; i < 5; ++i) ws.defaultPorts[i] = defaults[i];
  }
  // The ports offered until the search gives up (at most LIMIT).
  std::vector<unsigned> Offers(size_t limit) {
    // A successful SelectPort leaves its offer in the port word, which is also where the next call
    // continues. The limit ends the loop if the search does not give up by itself.
    std::vector<unsigned> out;
    while (out.size() < limit && SelectPort(&ws)) out.push_back(ws.portWord & kPortMask);
    return out;
  }
};

TEST(SelectPort, FreshServerTriesThePrimaryPortThenTheWholeRangeThenGivesUp) {
  Search s;
  std::vector<unsigned> offers = s.Offers(1000);
  // 2301 plus 49400 to 49500 inclusive: 1 + 101 = 102.
  ASSERT_EQ(offers.size(), 102u);
  EXPECT_EQ(offers[0], 2301u);
  EXPECT_EQ(offers[1], 49400u);
  EXPECT_EQ(offers[2], 49401u);
  EXPECT_EQ(offers.back(), 49500u);
  EXPECT_EQ(s.record.primaryPort, 2301);
}

TEST(SelectPort, SecondaryInstanceStartsAt49501AndNeverOffersThePrimary) {
  // Both flags are set on purpose: the secondary flag has to win over the primary one.
  Search s(kStartupListenPrimary | kStartupSecondary);
  std::vector<unsigned> offers = s.Offers(1000);
  ASSERT_EQ(offers.size(), 100u);
  EXPECT_EQ(offers.front(), 49501u);
  EXPECT_EQ(offers.back(), 49600u);
  for (unsigned p : offers) EXPECT_NE(p, 2301u);
  EXPECT_EQ(s.record.primaryPort, 0);
}

TEST(SelectPort, KeepBitOffersTheSamePortWhileItIsAllowed) {
  // The expected words carry no flag bits: one call uses up the keep and retry bits and leaves the
  // bare port.
  struct Case {
    uint32_t word;
    uint32_t expected;  // port word after the call
    int result;
  } cases[] = {
      {kPortKeep | 49410, 49410, 1},  // inside the range: kept
      {kPortKeep | 2301, 2301, 1},    // the primary port: kept
      {kPortKeep | 5000, 2301, 1},    // not allowed: the search starts again
      {kPortKeep | kPortRetry | 49500, 49500, 1},
  };
  for (const Case& c : cases) {
    Search s;
    s.ws.portWord = c.word;
    EXPECT_EQ(SelectPort(&s.ws), c.result) << std::hex << c.word;
    EXPECT_EQ(s.ws.portWord, c.expected) << std::hex << c.word;
  }
}

TEST(SelectPort, ResetBitStartsAgainAndStopsAtThePortItAvoids) {
  Search s;
  // With the reset bit, the port in the word is the one to avoid, not the one to keep.
  s.ws.portWord = kPortReset | 49400;
  EXPECT_EQ(SelectPort(&s.ws), 1);
  EXPECT_EQ(s.ws.portWord, 2301u);
  // The next candidate is the avoided port itself: placed, but not offered.
  EXPECT_EQ(SelectPort(&s.ws), 0);
  EXPECT_EQ(s.ws.portWord, 49400u);
}

TEST(SelectPort, RecordPortsAndNoRangeGiveOnePortOnly) {
  // With no flags the default ports stay out of play, so the record's own primary port is the
  // single candidate.
  Search s(0);
  s.record.primaryPort = 8080;
  std::vector<unsigned> offers = s.Offers(10);
  EXPECT_EQ(offers, std::vector<unsigned>{8080});
}

class PortBinding : public ::testing::Test {
 protected:
  void TearDown() override {
    // The pointer is still null when start-up failed or the test was skipped before it.
    if (ws_ != nullptr) RUVOShutdownHTTPServer(ws_);
  }
  TempDir dir_;
  RUVOWorkingSet* ws_ = nullptr;
};

TEST_F(PortBinding, HeldPrimaryAndFirstRangePortGiveTheNextOne) {
  uint16_t primary = FreePort();
  uint16_t low = FreePort();
  PortHolder holdPrimary(primary), holdLow(low);
  ASSERT_TRUE(holdPrimary.ok() && holdLow.ok());
  // The range ends at low + 2, which must fit in 16 bits: 65533 gives 65535, but 65534 would wrap
  // to 0.
  if (low >= 65534) GTEST_SKIP() << "no room above the chosen port";
  {
    // The inner scope ends the probe before start-up tries to bind the same port.
    PortHolder probe(static_cast<uint16_t>(low + 1));
    if (!probe.ok()) GTEST_SKIP() << "the port above the chosen one is taken";
  }
  RUVOStartupRecord record = TestRecord(dir_.path(), primary, low, static_cast<uint16_t>(low + 2));
  ASSERT_EQ(RUVOStartupHTTPServer(&record, &ws_), 0);
  // The server is running by now, so its port word is read under the working set's section.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  EXPECT_EQ(ws_->portWord & kPortMask, static_cast<uint32_t>(low + 1));
}

TEST_F(PortBinding, EveryPortHeldMakesStartUpFailWithTheInUseError) {
  uint16_t primary = FreePort();
  uint16_t low = FreePort();
  PortHolder holdPrimary(primary), holdLow(low);
  ASSERT_TRUE(holdPrimary.ok() && holdLow.ok());
  // Low serves as both ends of the range, so the two held ports are the only candidates.
  RUVOStartupRecord record = TestRecord(dir_.path(), primary, low, low);
  EXPECT_EQ(RUVOStartupHTTPServer(&record, &ws_), EADDRINUSE);
  EXPECT_EQ(ws_, nullptr);
}

TEST(PortProbes, BoundAndListeningTellAHeldPortFromAFreeOne) {
  uint16_t held = FreePort();
  PortHolder holder(held);
  ASSERT_TRUE(holder.ok());
  uint16_t free = FreePort();
  RUVOStartupRecord record = TestRecord("/nonexistent", 0, 0, 0);
  RUVOWorkingSet ws{};
  ws.startup = &record;
  EXPECT_NE(VxlRuvoIsPortBound(held, &ws), 0);
  EXPECT_EQ(VxlRuvoIsPortBound(free, &ws), 0);
  EXPECT_EQ(AreWeListening(held, &ws), 1);
  EXPECT_EQ(AreWeListening(free, &ws), 0);
}

}  // namespace
