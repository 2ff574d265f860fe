// Request-sized pool work against the system allocator: a new group, 50 to
// 200 blocks of 16 to 512 bytes, then one clear of the group; the same
// blocks through malloc/free (and calloc/free, since pool blocks come
// zero-filled). Under 1, 4 and 16 threads sharing one root, as the request
// threads of one server instance do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "server/base/pool.h"

namespace {

// The instance's root, with its own long-lived group in it.
unsigned SharedRoot() {
  static const unsigned root = [] {
    unsigned r = 0;
    VxlPoolGroup own = kPoolNewGroup;
    VxlRuvoCallocMemory(&r, &own, 1, 2000, VXL_HERE);
    return r;
  }();
  return root;
}

// Block sizes of a few dozen requests; each thread has its own.
std::vector<std::vector<size_t>> Requests(int thread) {
  std::mt19937 random(1234 + thread);
  std::vector<std::vector<size_t>> requests(64);
  for (auto& blocks : requests) {
    blocks.resize(50 + random() % 151);
    for (size_t& size : blocks) size = 16 + random() % 497;
  }
  return requests;
}

size_t Count(const std::vector<std::vector<size_t>>& requests) {
  size_t n = 0;
  for (const auto& r : requests) n += r.size();
  return n;
}

void PoolRequest(benchmark::State& state) {
  unsigned root = SharedRoot();
  auto requests = Requests(state.thread_index());
  size_t i = 0, blocks = 0;
  for (auto _ : state) {
    const auto& request = requests[i++ % requests.size()];
    VxlPoolGroup group = kPoolNewGroup;
    unsigned r = root;
    for (size_t size : request) {
      auto* p = static_cast<char*>(VxlRuvoCallocMemory(&r, &group, 1, size, VXL_HERE));
      p[0] = 1;
      benchmark::DoNotOptimize(p);
    }
    VxlRuvoClearPool(root, group, VXL_HERE);
    blocks += request.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(blocks));
  state.counters["blocks/request"] =
      benchmark::Counter(static_cast<double>(Count(requests)) / requests.size(), benchmark::Counter::kAvgThreads);
}

template <bool Zeroed>
void SystemRequest(benchmark::State& state) {
  auto requests = Requests(state.thread_index());
  std::vector<char*> held;
  held.reserve(256);
  size_t i = 0, blocks = 0;
  for (auto _ : state) {
    const auto& request = requests[i++ % requests.size()];
    for (size_t size : request) {
      auto* p = static_cast<char*>(Zeroed ? calloc(1, size) : malloc(size));
      p[0] = 1;
      benchmark::DoNotOptimize(p);
      held.push_back(p);
    }
    for (char* p : held) free(p);
    held.clear();
    blocks += request.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(blocks));
}

void MallocRequest(benchmark::State& state) { SystemRequest<false>(state); }
void CallocRequest(benchmark::State& state) { SystemRequest<true>(state); }

BENCHMARK(PoolRequest)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(MallocRequest)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(CallocRequest)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
