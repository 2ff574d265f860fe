// Comparison of two generated reports of 20 MB with 20,000 sections each,
// and of the doubled pair, to show linear growth. With
//   compare_bench --compare FIRST SECOND OUT
// it runs one comparison and exits, for the time and memory measurement of
// bench/compare_bench.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "survey/compare.h"

namespace {

std::string g_dir;

std::string Pair(int factor, int side) {
  return g_dir + "/r" + std::to_string(factor) + "_" + std::to_string(side) + ".txt";
}

bool Generate() {
  char templ[] = "/tmp/compare_bench.XXXXXX";
  if (!mkdtemp(templ)) return false;
  g_dir = templ;
  const std::string gen = std::string(SURVEY_BINARY_DIR) + "/tools-bin/reportgen";
  for (int factor : {1, 2}) {
    const std::string bytes = std::to_string(20971520L * factor);
    const std::string sections = std::to_string(20000 * factor);
    if (std::system((gen + " " + Pair(factor, 1) + " " + bytes + " " + sections + " 1").c_str()) != 0 ||
        std::system((gen + " " + Pair(factor, 2) + " " + bytes + " " + sections + " 1 2").c_str()) != 0)
      return false;
  }
  return true;
}

void BM_CompareFiles(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  FILE* out = fopen("/dev/null", "w");
  for (auto _ : state) CompareFiles(Pair(factor, 1).c_str(), Pair(factor, 2).c_str(), out);
  fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(2) * 20971520 * factor * state.iterations());
  state.counters["sections"] = 20000.0 * factor;
}

BENCHMARK(BM_CompareFiles)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--compare") == 0) {
    FILE* out = fopen(argv[4], "w");
    if (!out) return 1;
    CompareFiles(argv[2], argv[3], out);
    return fclose(out) == 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (!Generate()) {
    fprintf(stderr, "compare_bench: cannot generate the benchmark inputs\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
