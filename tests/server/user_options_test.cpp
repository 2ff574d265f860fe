// User options by name: on/off words and their bits, valued options and
// their ranges, texts refused for the INI file, the option text, and the
// defaults.
#include "server/http/startup.h"

#include <gtest/gtest.h>

#include <string>

#include "server/base/os_layer.h"
#include "server/base/pool.h"

namespace {

// Gives each test a working set with defaults applied and an empty option text. Some option values
// are process-wide, so without the resets one test's settings would reach the next.
class UserOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.poolGroup = kPoolNewGroup;
    // Valid address indexes are 0 and 1, which is why DiscoveryGroup1 is accepted below and
    // DiscoveryGroup2 refused.
    ws_.addressCount = 2;
    ws_.discoveryIntervals = intervals_;
    ws_.discoveryGroups = groups_;
    // Comes last because the defaults are also written through the interval pointer set above.
    SetOptionDefaults(&ws_);
  }
  void TearDown() override {
    // Defaults first: they also reset the process-wide option values, and
    // they write into the option text, which lives in the pools.
    SetOptionDefaults(&ws_);
    // The option text goes with the pools, so Text() must not be called after this.
    if (ws_.poolRoot != 0) VxlRuvoFreePools(ws_.poolRoot, VXL_HERE);
  }
  void Apply(const char* name, const char* value) { VxlRuvoConfigureUserOptions(&ws_, name, value); }
  // A text that was never allocated reads the same as an empty one.
  std::string Text() const { return ws_.optionText != nullptr ? ws_.optionText : ""; }

  RUVOWorkingSet ws_{};
  int intervals_[2] = {};
  int groups_[2] = {};
};

TEST_F(UserOptions, DefaultsFollowTheTable) {
  struct Case {
    const char* name;
    int on;
  } cases[] = {
      {"IpSecurity", 0},     {"UrlSynchronization", 0}, {"RequestLogging", 0},      {"ActiveDiscovery", 0},
      {"AutoDeleteUsers", 1}, {"DiscoveryMaster", 0},   {"FullDiscovery", 0},       {"AnonymousAccess", 1},
      {"AutoDisableServer", 1}, {"SleepModeCheck", 1},  {"LocalSecurityAccess", 0}, {"Scheduler", 1},
      {"TargetFileDelete", 1},
  };
  // Asks by name, while the flag checks below read the raw bits. A polarity mistake made both in
  // setting and in asking would cancel out here but show up there.
  for (const Case& c : cases) EXPECT_EQ(VxlRuvoUserOptionOn(&ws_, c.name), c.on) << c.name;
  // Polarity 0 options are on with their bit clear; polarity 1 with it set.
  EXPECT_EQ(ws_.flags & 0x200, 0u);     // AutoDeleteUsers on
  EXPECT_EQ(ws_.flags & 0x4000, 0x4000u);  // AutoDisableServer on
  EXPECT_EQ(VxlRuvoUserExpirationDays.load(), 30);
  EXPECT_EQ(VxlRuvoReleaseFreeMemoryMinutes.load(), 30);
  EXPECT_EQ(intervals_[0], 15);
  EXPECT_EQ(ws_.headDeadline, 20u);
  EXPECT_EQ(ws_.bodyMinimumRate, 1024u);
  EXPECT_EQ(ws_.bodyLimit, 64ull * 1024 * 1024);
  EXPECT_EQ(ws_.relayReadTimeout, 60u);
}

// A value counts when it is a beginning of an on or off word, in either case of letters. The on
// words are tried first, so the empty text, which begins every word, means on. "yess" is longer
// than "yes" and so begins nothing.
TEST_F(UserOptions, OnOffWordsArePrefixesOfTheirWords) {
  struct Case {
    const char* value;
    int on;  // -1: ignored, the option keeps its state
  } cases[] = {
      {"", 1},      {"e", 1},    {"ENABLED", 1}, {"t", 1}, {"On", 1},   {"y", 1},  {"yes", 1},
      {"o", 1},  // a prefix of "on" before "off"
      {"d", 0},     {"False", 0}, {"of", 0},     {"off", 0}, {"N", 0},  {"no", 0},
      {"yess", -1}, {"1", -1},   {"maybe", -1},  {"enabledx", -1},
  };
  // The two options start from opposite states. With a single start state, an ignored value would
  // look the same as one that sets that state again.
  for (const Case& c : cases) {
    Apply("RequestLogging", "off");
    Apply("RequestLogging", c.value);
    EXPECT_EQ(VxlRuvoUserOptionOn(&ws_, "RequestLogging"), c.on < 0 ? 0 : c.on) << "'" << c.value << "'";
    Apply("IpSecurity", "on");
    Apply("ipsecurity", c.value);  // names compare without case
    EXPECT_EQ(VxlRuvoUserOptionOn(&ws_, "IpSecurity"), c.on < 0 ? 1 : c.on) << "'" << c.value << "'";
  }
}

TEST_F(UserOptions, TheOptionTextKeepsOneEntryPerName) {
  Apply("AutoDeleteUsers", "no");
  EXPECT_EQ(Text(), "AutoDeleteUsers=no");
  Apply("AutoDeleteUsers", "yes");
  EXPECT_EQ(Text(), "AutoDeleteUsers=yes");
  Apply("UserExpirationDays", "400");
  EXPECT_EQ(Text(), "AutoDeleteUsers=yes") << "out of range: ignored, not recorded";
  EXPECT_EQ(VxlRuvoUserExpirationDays.load(), 30);
  // An empty value is recorded as the bare name, without an equals sign.
  Apply("Scheduler", "");
  // Names match without case, and the new entry goes to the end in its new spelling:
  // "AutoDeleteUsers=yes;Scheduler" becomes "Scheduler;autodeleteusers=off".
  Apply("autodeleteusers", "off");
  EXPECT_EQ(Text(), "Scheduler;autodeleteusers=off");
  // A name that only begins like a recorded one leaves that one alone.
  Apply("UserExpiration", "5");
  // Both names share their first fourteen letters. The comparison must cover the whole name, or
  // this call would replace UserExpiration=5.
  Apply("UserExpirationDays", "6");
  EXPECT_EQ(Text(), "Scheduler;autodeleteusers=off;UserExpiration=5;UserExpirationDays=6");
  // Clears the text and also restores the values behind it: the days go from 6 back to 30.
  Apply("ResetToDefault", "");
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(VxlRuvoUserExpirationDays.load(), 30);
}

// Signs, blanks, trailing letters and numbers too large for the type are refused, as are values
// just past a bound, such as 366 days or interval 61.
TEST_F(UserOptions, ValuedOptionsTakePlainDigitsInRange) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"UserExpirationDays", "1", true},       {"UserExpirationDays", "365", true},
      {"UserExpirationDays", "0", false},      {"UserExpirationDays", "366", false},
      {"UserExpirationDays", "+5", false},     {"UserExpirationDays", "-5", false},
      {"UserExpirationDays", " 5", false},     {"UserExpirationDays", "5x", false},
      {"UserExpirationDays", "", false},       {"UserExpirationDays", "99999999999999999999999", false},
      {"UserExpirationMinutes", "1440", true}, {"UserExpirationMinutes", "0", false},
      {"ReleaseFreeMemoryMinutes", "0", true}, {"ReleaseFreeMemoryMinutes", "1441", false},
      {"DiscoveryInterval", "60", true},       {"DiscoveryInterval", "61", false},
      {"DiscoveryGroup1", "255", true},        {"DiscoveryGroup1", "256", false},
      {"DiscoveryGroup2", "1", false},  // no such address
      {"HeadTimeoutSeconds", "600", true},     {"HeadTimeoutSeconds", "601", false},
      {"HeadTimeoutSeconds", "0", false},      {"BodyMinimumRate", "1", true},
      {"BodyLimit", "1048576", true},          {"BodyLimit", "0", false},
      {"NoSuchOption", "1", false},
  };
  for (const Case& c : cases) {
    // Acceptance is judged by whether the text is non-empty, so an entry left from the previous
    // case would make a refused value look accepted.
    Apply("ResetToDefault", "");
    Apply(c.name, c.value);
    EXPECT_EQ(!Text().empty(), c.accepted) << c.name << "=" << c.value;
  }
  Apply("UserExpirationMinutes", "90");
  EXPECT_EQ(VxlRuvoUserExpirationMinutes.load(), 90);
  Apply("DiscoveryInterval", "7");
  // One interval setting fills the slot of each address, while a group setting names its slot by
  // the digit at the end of the option name.
  EXPECT_EQ(intervals_[0], 7);
  EXPECT_EQ(intervals_[1], 7);
  Apply("DiscoveryGroup1", "9");
  EXPECT_EQ(groups_[1], 9);
  Apply("HeadTimeoutSeconds", "3");
  EXPECT_EQ(ws_.headDeadline, 3u);
  Apply("BodyLimit", "1048576");
  EXPECT_EQ(ws_.bodyLimit, 1048576u);
}

// Unlike HeadTimeoutSeconds, which refuses 601, this option moves a number outside 1 to 600 to the
// nearer bound. Text that is not plain digits, or is too large to read, is still refused.
TEST_F(UserOptions, RelayReadTimeOutIsClampedIntoItsBounds) {
  struct Case {
    const char* value;
    unsigned seconds;  // 0: refused, the earlier value stays
  } cases[] = {
      {"1", 1},    {"45", 45},  {"600", 600}, {"0", 1},   {"601", 600}, {"4294967295", 600},
      {"", 0},     {"-5", 0},   {"5s", 0},    {" 5", 0},  {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Apply("ResetToDefault", "");
    // 17 differs from the default 60 and from both bounds, so a kept value cannot be mistaken for
    // a reset or a clamp.
    Apply("RelayReadTimeoutSeconds", "17");
    Apply("RelayReadTimeoutSeconds", c.value);
    // Zero can mark a refusal because no accepted value ends up below 1. For "601" both the field
    // and the text must show 600.
    const unsigned want = c.seconds != 0 ? c.seconds : 17;
    EXPECT_EQ(ws_.relayReadTimeout, want);
    // The option text carries the value in effect, once.
    EXPECT_EQ(Text(), "RelayReadTimeoutSeconds=" + std::to_string(want));
    // Held for the read only: it is taken after the Apply calls and released at the end of each
    // pass, before the next ones.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    EXPECT_EQ(VxlRuvoRelayReadTimeoutMs(&ws_), static_cast<int>(want * 1000));
  }
  // Nothing set at all (a working set that never saw the defaults): the
  // default.
  RUVOWorkingSet bare{};
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // A zero field means unset, since the option itself never stores less than 1, and reads as 60
  // seconds. A null working set gives the same answer.
  EXPECT_EQ(VxlRuvoRelayReadTimeoutMs(&bare), 60000);
  EXPECT_EQ(VxlRuvoRelayReadTimeoutMs(nullptr), 60000);
}

TEST_F(UserOptions, TextsThatWouldBreakTheIniFileAreRefused) {
  // A semicolon separates entries in the option text, and a line break would start a new INI line;
  // the first value would even open a section of its own.
  for (const char* value : {"proxy:80\r\n[Other]", "a;b", "line\nbreak", "cr\r"}) {
    Apply("ClientProxy", value);
    EXPECT_STREQ(ws_.clientProxy, "") << value;
    EXPECT_EQ(Text(), "");
  }
  // The name goes into the text as well, so it is checked like the value.
  Apply("Client;Proxy", "x");
  EXPECT_EQ(Text(), "");
  Apply("ClientProxy", "proxy.example:8080");
  EXPECT_STREQ(ws_.clientProxy, "proxy.example:8080");
  // Switching on keeps the stored proxy as it is; switching off empties it.
  Apply("ClientProxySet", "on");
  EXPECT_STREQ(ws_.clientProxy, "proxy.example:8080");
  Apply("ClientProxySet", "off");
  EXPECT_STREQ(ws_.clientProxy, "");
  // Only the first three letters are kept.
  Apply("DefaultLanguage", "German");
  EXPECT_STREQ(ws_.defaultLanguage, "Ger");
}

TEST_F(UserOptions, ActiveDiscoveryStaysOffWithoutAHostEntry) {
  // Added after SetUp, with the default flag bits kept, so that the flag is in place when the
  // option is applied.
  ws_.flags |= kWsNoHostEntry;
  Apply("ActiveDiscovery", "on");
  EXPECT_EQ(VxlRuvoUserOptionOn(&ws_, "ActiveDiscovery"), 0);
}

}  // namespace
