// Many request-like threads on one root: each takes a new group, allocates
// and frees random blocks, checks that nobody wrote into its blocks and
// clears its group, while another thread releases free pools at once and a
// third checks the pools' invariants. Afterwards every invariant holds.
#include "server/base/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/base/pool_testing.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 150;

struct Held {
  unsigned char* data;
  size_t size;
  unsigned char mark;
};

// One thread's requests; returns the first fault it saw, empty if none.
std::string Requests(unsigned root, int seed) {
  std::mt19937 random(seed);
  std::vector<Held> held;
  std::string fault;
  for (int round = 0; round < kRounds && fault.empty(); ++round) {
    unsigned r = root;
    VxlPoolGroup group = kPoolNewGroup;
    int blocks = 20 + static_cast<int>(random() % 60);
    for (int i = 0; i < blocks; ++i) {
      size_t size = 1 + random() % 600;
      if (random() % 200 == 0) size = 70000 + random() % 10000;  // now and then a pool of its own
      auto* p = static_cast<unsigned char*>(VxlRuvoCallocMemory(&r, &group, 1, size, VXL_HERE));
      for (size_t k = 0; k < size; ++k)
        if (p[k] != 0) fault = "block not zero-filled";
      auto mark = static_cast<unsigned char>(1 + random() % 255);
      memset(p, mark, size);
      held.push_back({p, size, mark});
      if (random() % 3 == 0) {  // free one at random
        size_t victim = random() % held.size();
        VxlRuvoFreeMemory(held[victim].data, VXL_HERE);
        held[victim] = held.back();
        held.pop_back();
      }
    }
    for (const Held& h : held)
      for (size_t k = 0; k < h.size; ++k)
        if (h.data[k] != h.mark) fault = "a block was written by someone else";
    held.clear();
    VxlRuvoClearPool(root, group, VXL_HERE);
  }
  return fault;
}

TEST(PoolStress, ConcurrentRequestsKeepThePoolsSound) {
  unsigned root = 0;
  VxlPoolGroup own = kPoolNewGroup;
  VxlRuvoCallocMemory(&root, &own, 1, 100, VXL_HERE);  // the long-lived group of the instance
  ASSERT_NE(root, 0u);

  std::atomic<bool> running{true};
  std::string checkerFault;
  std::thread releaser([&] {
    while (running) {
      VxlPoolTestAgePools(root, 2);  // so that free pools really go
      VxlRuvoReleaseMemoryPool(0, VXL_HERE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread checker([&] {
    while (running && checkerFault.empty()) {
      checkerFault = VxlPoolCheckInvariants(root);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) workers.emplace_back([&, t] { faults[t] = Requests(root, 1000 + t); });
  for (auto& w : workers) w.join();
  running = false;
  releaser.join();
  checker.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
  EXPECT_EQ(checkerFault, "");
  EXPECT_EQ(VxlPoolCheckInvariants(root), "");
  // Only the instance's pool is in use; every other one is free and goes.
  VxlPoolTestAgePools(root, 10);
  VxlRuvoReleaseMemoryPool(0, VXL_HERE);
  EXPECT_EQ(VxlRuvoPoolCount(root), 1u);
  VxlRuvoFreePools(root, VXL_HERE);
}

}  // namespace
