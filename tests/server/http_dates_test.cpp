// HTTP date texts: the header form in UTC, its bound, the local display
// form with its 12-hour clock, and the current date read back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "server/http/response.h"

namespace {

// Checks the two date formatters against fixed texts. Utc turns a count of seconds since 1970 into
// broken-down fields, which the tests pass on directly or after overwriting single fields, so the
// expected texts do not depend on the machine's time zone. The last test goes the other way: it
// parses the text for the current moment and compares it with clock readings taken on either side.
struct tm Utc(time_t seconds) {
  struct tm out {};
  gmtime_r(&seconds, &out);
  return out;
}

TEST(HttpDates, HeaderFormInUtc) {
  const struct {
    time_t seconds;
    const char* text;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1009843199, "Mon, 31 Dec 2001 23:59:59 GMT"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    struct tm t = Utc(c.seconds);
    char buffer[80];
    EXPECT_STREQ(VxlRuvoHttpFormatDate(&t, buffer, sizeof buffer), c.text);
  }
}

TEST(HttpDates, BoundedBySize) {
  struct tm t = Utc(784111777);
  char buffer[12];
  memset(buffer, 'x', sizeof buffer);
  // A size of 10 leaves room for nine characters and the terminator, so the text stops after the
  // "N" and the 'x' at index 10 must survive.
  EXPECT_STREQ(VxlRuvoHttpFormatDate(&t, buffer, 10), "Sun, 06 N");
  EXPECT_EQ(buffer[10], 'x');
  EXPECT_STREQ(VxlRuvoHttpFormatDate(&t, buffer, 1), "");
  EXPECT_STREQ(VxlRuvoHttpFormatLocalDate(&t, buffer, 6), "Novem");
  // Fields out of their ranges never index past the name tables.
  t.tm_wday = 9;
  t.tm_mon = -1;
  char wide[80];
  EXPECT_STREQ(VxlRuvoHttpFormatDate(&t, wide, sizeof wide), "???, 06 ??? 1994 08:49:37 GMT");
}

TEST(HttpDates, LocalFormTwelveHourClock) {
  const struct {
    int hour, minute, second;
    const char* text;
  } cases[] = {
      {0, 0, 0, "November 06, 1994 12:00:00 AM"},
      {8, 49, 37, "November 06, 1994 08:49:37 AM"},
      {11, 59, 59, "November 06, 1994 11:59:59 AM"},
      {12, 0, 0, "November 06, 1994 12:00:00 PM"},
      {13, 5, 9, "November 06, 1994 01:05:09 PM"},
      {23, 59, 59, "November 06, 1994 11:59:59 PM"},
  };
  for (const auto& c : cases) {
    // Only the clock fields change, so the date part is the same in each row; hour 0 and hour 12
    // both print as 12 and differ only in AM and PM.
    struct tm t = Utc(784111777);
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    char buffer[80];
    EXPECT_STREQ(VxlRuvoHttpFormatLocalDate(&t, buffer, sizeof buffer), c.text);
  }
  struct tm january = Utc(0);
  char buffer[80];
  EXPECT_STREQ(VxlRuvoHttpFormatLocalDate(&january, buffer, sizeof buffer), "January 01, 1970 12:00:00 AM");
}

TEST(HttpDates, CurrentDateReadsBackAsNow) {
  time_t before = time(nullptr);
  char buffer[80];
  std::string text = HttpRequestDate(buffer, sizeof buffer);
  time_t after = time(nullptr);
  struct tm parsed {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
  ASSERT_NE(end, nullptr) << text;
  EXPECT_EQ(*end, '\0');
  time_t back = timegm(&parsed);
  // Both bounds are inclusive because the text carries whole seconds and all three readings may
  // fall within the same one.
  EXPECT_GE(back, before);
  EXPECT_LE(back, after);
}

}  // namespace
