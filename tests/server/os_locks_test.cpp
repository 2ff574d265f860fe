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
#include <vector>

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

// Under contention a section still admits one thread at a time, whether a
// waiter gets it while watching it or after sleeping on it: a plain
// read-modify-write inside it never loses an update, and no thread ever
// sees another inside.
TEST(SectionExclusion, ContendedSectionAdmitsOneThreadAtATime) {
  struct Case {
    int threads;
    int holdIterations;  // work inside the section: short ones are won by watching, long ones by sleeping
  };
  for (const Case& c : {Case{8, 0}, Case{16, 50}, Case{4, 20000}}) {
    SCOPED_TRACE(c.threads);
    constexpr int kRounds = 2000;
    long counter = 0;  // plain on purpose: only the section guards it
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds / (c.holdIterations > 1000 ? 10 : 1); ++i) {
          OSCriticalSection(kSectionWorkingSet, "exclusion", 1);
          if (inside.fetch_add(1) != 0) overlap = true;
          long seen = counter;
          for (int k = 0; k < c.holdIterations; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
          counter = seen + 1;
          inside.fetch_sub(1);
          OSEndCriticalSection(kSectionWorkingSet, "exclusion", 2);
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, static_cast<long>(c.threads) * (kRounds / (c.holdIterations > 1000 ? 10 : 1)));
  }
}

}  // namespace
