// The numbered critical sections: misuse on one thread is reported and
// neither hangs nor frees a section another thread holds.
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "tests/server/server_test_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using servertest::ReadBytes;

// Debug output into a file of the test's own directory.
class SectionMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    file_ = temp_ / "locks.bug";
    DebugSupportClose();
    DebugSupportOpen(nullptr, file_.c_str(), -1);
  }
  void TearDown() override { DebugSupportClose(); }
  std::string Output() { return ReadBytes(file_); }

  servertest::TempDir temp_;
  std::string file_;
};

// Takes the section on a thread of its own; true once it has it.
class Taker {
 public:
  explicit Taker(int section)
      : thread_([this, section] {
          OSCriticalSection(section, "taker", 1);
          got_ = true;
          OSEndCriticalSection(section, "taker", 2);
        }) {}
  ~Taker() {
    if (thread_.joinable()) thread_.join();
  }
  bool Got() const { return got_; }
  void Join() { thread_.join(); }

 private:
  std::atomic<bool> got_{false};
  std::thread thread_;
};

TEST_F(SectionMisuse, TakingAHeldSectionAgainIsReportedAndOneReleaseFreesIt) {
  OSCriticalSection(kSectionForms, "first", 10);
  OSCriticalSection(kSectionForms, "again", 11);  // must not hang
  EXPECT_NE(Output().find("OSCriticalSection 8 again#11 mutex lock errno 35\n"), std::string::npos) << Output();
  OSEndCriticalSection(kSectionForms, "end", 12);
  Taker other(kSectionForms);
  other.Join();
  EXPECT_TRUE(other.Got());
  EXPECT_EQ(Output().find("OSEndCriticalSection 8 end#12 mutex unlock"), std::string::npos) << Output();
}

TEST_F(SectionMisuse, ReleasingASectionNotHeldIsReported) {
  OSEndCriticalSection(kSectionTemplates, "stray", 20);
  EXPECT_NE(Output().find("OSEndCriticalSection 7 stray#20 mutex unlock errno 1\n"), std::string::npos) << Output();
  // The section still works normally afterwards.
  OSCriticalSection(kSectionTemplates, "take", 21);
  OSEndCriticalSection(kSectionTemplates, "give", 22);
  EXPECT_EQ(Output().find("give#22"), std::string::npos) << Output();
}

TEST_F(SectionMisuse, ReleasingAnotherThreadsSectionLeavesItHeld) {
  std::atomic<bool> holding{false}, done{false};
  std::thread owner([&] {
    OSCriticalSection(kSectionConfigFile, "owner", 30);
    holding = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OSEndCriticalSection(kSectionConfigFile, "owner", 31);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  OSEndCriticalSection(kSectionConfigFile, "thief", 32);
  EXPECT_NE(Output().find("OSEndCriticalSection 4 thief#32 mutex unlock errno 1\n"), std::string::npos) << Output();
  {
    // Had the release freed the section, the taker would get it now.
    Taker other(kSectionConfigFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other.Got());
    done = true;
    owner.join();
    other.Join();
    EXPECT_TRUE(other.Got());
  }
  EXPECT_EQ(Output().find("owner#31 mutex"), std::string::npos) << Output();
}

TEST_F(SectionMisuse, NumbersOutsideTheNineAreRefused) {
  for (int number : {-1, static_cast<int>(kSectionCount)}) {
    SCOPED_TRACE(number);
    OSCriticalSection(number, "bad", 40);
    OSEndCriticalSection(number, "bad", 41);
    std::string text = Output();
    EXPECT_NE(text.find("OSCriticalSection " + std::to_string(number) + " bad#40 invalid\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OSEndCriticalSection " + std::to_string(number) + " bad#41 invalid\n"), std::string::npos) << text;
  }
}

}  // namespace
