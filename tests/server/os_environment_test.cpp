// Environment and console of the operating-system layer: default language,
// directories, the console file, local time and the end on exhausted
// memory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"

namespace {

// Sets or clears LANG for a scope.
class LangScope {
 public:
  explicit LangScope(const char* value) {
    const char* old = getenv("LANG");
    // The old value is copied into old_ before LANG changes, because the pointer from getenv may
    // not stay valid after setenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      setenv("LANG", value, 1);
    else
      unsetenv("LANG");
  }
  // had_ keeps an unset LANG apart from an empty one, so the scope puts back exactly the state it
  // found.
  ~LangScope() {
    if (had_)
      setenv("LANG", old_.c_str(), 1);
    else
      unsetenv("LANG");
  }

 private:
  bool had_;
  std::string old_;
};

TEST(Environment, DefaultLanguageFromLang) {
  struct Case {
    const char* lang;
    const char* language;
  };
  // The expected results depend on the first two letters in either case: "JPx" gives "jpn", while
  // "ja_JP" has 'a' in second place and gives "ENG".
  const Case cases[] = {
      {"jp_JP", "jpn"}, {"JPx", "jpn"}, {"jP", "jpn"},   {"ja_JP", "ENG"}, {"j", "ENG"},
      {"", "ENG"},      {nullptr, "ENG"}, {"en_US.UTF-8", "ENG"}, {"C", "ENG"},
  };
  for (const Case& c : cases) {
    // The scope ends with each pass, so LANG is restored before the next case saves it again.
    LangScope scope(c.lang);
    EXPECT_STREQ(OSGetDefaultLanguage(), c.language) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(Environment, FixedDirectoriesAndFacts) {
  char buffer[64];
  EXPECT_STREQ(OSGetDefaultWBEMDirectory(buffer, sizeof buffer), "/var/spool/vexlan/wbem");
  EXPECT_STREQ(OSGetDefaultWBEMDirectoryEx("ignored", buffer, sizeof buffer), "/var/spool/vexlan/wbem");
  // Five bytes hold four characters and the NUL, hence "/var" from the longer path.
  char small[5];
  EXPECT_STREQ(OSGetDefaultWBEMDirectory(small, sizeof small), "/var");  // cut, terminated
  EXPECT_STREQ(OSGetBaseDirectory(buffer, sizeof buffer), "/");
  EXPECT_EQ(OSOpenConsole(), 0);
  OSCloseConsole();
  EXPECT_EQ(OSConsoleSupported(), 1);
  EXPECT_EQ(OSFileCaseSensitivity(), 1);
  EXPECT_EQ(OSUseDefaultPasswords(), 1);
}

TEST(Environment, ConsoleTextIsAppended) {
  servertest::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  OSOutputConsoleIn(dir.c_str(), "first line\n");
  OSOutputConsoleIn(dir.c_str(), "second\n");
  OSOutputConsoleIn((dir + "/missing").c_str(), "dropped\n");  // errors are ignored
  EXPECT_EQ(servertest::ReadBytes(temp / "console.bug"), "first line\nsecond\n");
}

TEST(Environment, LocalTimeIsReentrant) {
  // This is 31536000 seconds, the start of 1971 in UTC. The local zone may move the hour or even
  // the day, so the expected fields come from localtime_r and not from constants.
  time_t seconds = 86400 * 365;
  struct tm mine, expected;
  ASSERT_EQ(OSLocalTime(&seconds, &mine), &mine);
  localtime_r(&seconds, &expected);
  EXPECT_EQ(mine.tm_year, expected.tm_year);
  EXPECT_EQ(mine.tm_yday, expected.tm_yday);
  EXPECT_EQ(mine.tm_hour, expected.tm_hour);
  EXPECT_EQ(OSLocalTime(nullptr, &mine), nullptr);
}

TEST(Environment, SleepWaitsAtLeastTheTime) {
  struct timespec before, after;
  // The monotonic clock does not jump when the system time is set, which could otherwise falsify
  // the interval.
  clock_gettime(CLOCK_MONOTONIC, &before);
  OSSleep(30);
  clock_gettime(CLOCK_MONOTONIC, &after);
  // The nanosecond part may be negative and is balanced by the seconds: from 1.990 s to 2.020 s
  // gives 1000 - 970 = 30.
  long elapsed = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
  EXPECT_GE(elapsed, 30);
}

TEST(Environment, CurrentDirectoryRoundTrip) {
  char saved[4096], now[4096];
  ASSERT_NE(OSGetCurrentDirectory(saved, sizeof saved), nullptr);
  // The working directory belongs to the whole process, so the saved one has to be set again
  // before other tests run.
  ASSERT_EQ(OSSetCurrentDirectory("/"), 0);
  ASSERT_NE(OSGetCurrentDirectory(now, sizeof now), nullptr);
  EXPECT_STREQ(now, "/");
  EXPECT_EQ(OSSetCurrentDirectory("/no/such/directory/here"), -1);
  EXPECT_EQ(OSSetCurrentDirectory(saved), 0);
  // One byte has room for the NUL alone, so not even "/" fits and the call returns null.
  char tiny[1];
  EXPECT_EQ(OSGetCurrentDirectory(tiny, sizeof tiny), nullptr);
}

TEST(Environment, InitializeOpensTheRecordsDebugFile) {
  servertest::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  // Zeroing the record first gives the fields not set below a defined value.
  RUVOStartupRecord record = {};
  record.size = 1579;
  snprintf(record.name, sizeof record.name, "test");
  snprintf(record.dataDirectory, sizeof record.dataDirectory, "%s", dir.c_str());
  snprintf(record.debugOptions, sizeof record.debugOptions, "<i>");
  OSInitializeEnvironment(&record, VXL_HERE);
  // The sections are usable and the debug file exists under the record's
  // data directory.
  { OSSectionGuard guard(kSectionWorkingSet, VXL_HERE); }
  OSFindRecord found;
  intptr_t handle = OSFindFirstFile((dir + "/cache/*.bug").c_str(), &found);
  ASSERT_NE(handle, -1);
  // Twelve characters less the four of ".bug" leave eight for the cache name.
  EXPECT_EQ(strlen(found.name), 12u);  // a cache name and ".bug"
  std::string file = dir + "/cache/" + found.name;
  OSFindClose(handle);
}

TEST(EnvironmentDeathTest, OutOfMemoryEndsWithStatusOne) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OSHandleOutOfMemory(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
