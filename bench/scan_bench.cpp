// Tokenizer throughput on a 50 MB generated report, with and without taking
// every lexeme, and on one 100 MB line (buffer growth).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/scan.h"

namespace {

std::string g_dir;
std::string g_report;
std::string g_longLine;

bool Generate() {
  // mkdtemp replaces the X's in place, so the template has to be a writable array, and g_dir can
  // take its value only after the call.
  char templ[] = "/tmp/scan_bench.XXXXXX";
  if (!mkdtemp(templ)) return false;
  g_dir = templ;
  g_report = g_dir + "/report.txt";
  g_longLine = g_dir + "/line.txt";
  const std::string gen = std::string(SURVEY_BINARY_DIR) + "/tools-bin/reportgen";
  if (std::system((gen + " " + g_report + " 52428800 50000 1").c_str()) != 0) return false;
  FILE* f = fopen(g_longLine.c_str(), "wb");
  if (!f) return false;
  // Writing one 1 MiB block 100 times puts 104,857,600 bytes before the single newline while only
  // 1 MiB is held in memory here.
  std::string block(1 << 20, 'x');
  for (int i = 0; i < 100; ++i) fwrite(block.data(), 1, block.size(), f);
  fputc('\n', f);
  return fclose(f) == 0;
}

long FileSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fclose(f);
  return n;
}

// Opening and closing the input sit inside the timed loop, so a pass measures setup as well as
// tokenizing. The file size is read once, before timing starts.
void ScanFile(benchmark::State& state, const std::string& path, bool lexemes) {
  const long size = FileSize(path);
  long tokens = 0;
  for (auto _ : state) {
    if (!ScanSetupInput(path.c_str())) {
      state.SkipWithError("cannot open the generated report");
      return;
    }
    for (ScanToken t; (t = ScanGetNextToken()) != TOKEN_END;) {
      // The count runs on over all passes and is divided by the iterations at the end, giving
      // tokens per pass; TOKEN_END itself is not counted.
      ++tokens;
      if (lexemes) {
        char* l = ScanGetLexeme();
        benchmark::DoNotOptimize(l);
        ScanFreeLexeme(l);
      }
    }
    ScanRemoveInput();
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens) / state.iterations();
}

// Registration happens during static initialization, when the path strings are still empty, so
// these wrappers read their path only when they run.
void BM_Scan50MB(benchmark::State& s) { ScanFile(s, g_report, false); }
void BM_Scan50MBWithLexemes(benchmark::State& s) { ScanFile(s, g_report, true); }
void BM_Scan100MBLine(benchmark::State& s) { ScanFile(s, g_longLine, true); }

BENCHMARK(BM_Scan50MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Scan50MBWithLexemes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Scan100MBLine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The inputs must exist before the benchmarks run. Flags are parsed first, so --help exits
  // without generating anything.
  if (!Generate()) {
    fprintf(stderr, "scan_bench: cannot generate the benchmark inputs\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
