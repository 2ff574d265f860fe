// Semaphore events: counting from 0, records in the caller's pool group,
// null handles, and waits released by signals from other threads.
#include "server/base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "server/base/pool_view.h"

namespace {

using namespace std::chrono_literals;

class SemaphoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (root != 0) VxlRuvoFreePools(root, VXL_HERE);
  }
  unsigned root = 0;
  VxlPoolGroup group = kPoolNewGroup;
};

// Runs a step on another thread; true when it finished within the bound
// (a wait that never returns shows as false instead of hanging the test).
template <typename F>
bool FinishesOnItsOwn(F step, std::chrono::seconds bound = 10s) {
  auto done = std::async(std::launch::async, step);
  bool finished = done.wait_for(bound) == std::future_status::ready;
  if (!finished) std::terminate();  // a stuck waiter cannot be joined
  return finished;
}

TEST_F(SemaphoreTest, TwoSignalsLetTwoWaitsPass) {
  unsigned long s = OSCreateSemaphoreEvent(&root, &group, VXL_HERE);
  ASSERT_NE(s, 0u);
  OSSignalSemaphoreEvent(s, VXL_HERE);
  OSSignalSemaphoreEvent(s, VXL_HERE);
  EXPECT_TRUE(FinishesOnItsOwn([s] {
    OSWaitForSemaphoreEvent(s, VXL_HERE);
    OSWaitForSemaphoreEvent(s, VXL_HERE);
  }));
  // The count is spent: a third wait blocks until the next signal.
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    OSWaitForSemaphoreEvent(s, VXL_HERE);
    passed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(passed.load());
  OSSignalSemaphoreEvent(s, VXL_HERE);
  waiter.join();
  EXPECT_TRUE(passed.load());
  OSCloseSemaphoreEvent(&s, VXL_HERE);
  EXPECT_EQ(s, 0u);
}

TEST_F(SemaphoreTest, RecordLivesInTheCallersGroup) {
  unsigned long s = OSCreateSemaphoreEvent(&root, &group, VXL_HERE);
  ASSERT_NE(root, 0u);
  ASSERT_NE(group, kPoolNewGroup);
  auto* record = reinterpret_cast<void*>(s);
  EXPECT_EQ(VxlRuvoCheckMemory(record, VXL_HERE), 1);
  std::vector<VxlPoolView> pools = VxlPoolSnapshot(root, false);
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].group, group);
  OSCloseSemaphoreEvent(&s, VXL_HERE);
  EXPECT_EQ(VxlRuvoCheckMemory(record, VXL_HERE), 0);
}

TEST_F(SemaphoreTest, NullHandlesDoNothing) {
  EXPECT_TRUE(FinishesOnItsOwn([] {
    OSWaitForSemaphoreEvent(0, VXL_HERE);
    OSSignalSemaphoreEvent(0, VXL_HERE);
    unsigned long none = 0;
    OSCloseSemaphoreEvent(&none, VXL_HERE);
    OSCloseSemaphoreEvent(nullptr, VXL_HERE);
  }));
}

TEST_F(SemaphoreTest, EverySignalReleasesOneWaiter) {
  unsigned long s = OSCreateSemaphoreEvent(&root, &group, VXL_HERE);
  constexpr int kWaiters = 8, kRounds = 200;
  std::atomic<int> passes{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        OSWaitForSemaphoreEvent(s, VXL_HERE);
        ++passes;
      }
    });
  std::vector<std::thread> signallers;
  for (int i = 0; i < 4; ++i)
    signallers.emplace_back([&] {
      for (int r = 0; r < kWaiters * kRounds / 4; ++r) OSSignalSemaphoreEvent(s, VXL_HERE);
    });
  for (auto& t : signallers) t.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passes.load(), kWaiters * kRounds);
  OSCloseSemaphoreEvent(&s, VXL_HERE);
}

}  // namespace
