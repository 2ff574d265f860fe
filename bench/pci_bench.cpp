// PCI section speed: the section of a 64-function machine at level 5 with the
// generated names file (goal: under 20 ms), and the cost of one name lookup
// as the names file grows (it must grow with the file's size only).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "survey/pci.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"

namespace {

const std::string kNames = std::string(SURVEY_BINARY_DIR) + "/survey.ids";
const std::string kImage = std::string(SURVEY_BINARY_DIR) + "/machines/sample-server";

// 64 functions: the main sample's functions repeated over further buses.
std::vector<PCIFunctionRecord> SixtyFourFunctions() {
  setenv("SURVEY_MACHINE", kImage.c_str(), 1);
  int status = 0;
  PCIFunctionRecord* list = GetPCIData(&status);
  std::vector<PCIFunctionRecord> base;
  for (PCIFunctionRecord* r = list; r; r = r->next) base.push_back(*r);
  CleanUpPCIData(list);
  std::vector<PCIFunctionRecord> records;
  for (std::size_t i = 0; !base.empty() && records.size() < 64; ++i) {
    PCIFunctionRecord r = base[i % base.size()];
    r.bus = static_cast<uint8_t>(r.bus + 16 * (i / base.size()));
    records.push_back(r);
  }
  for (std::size_t i = 0; i < records.size(); ++i) records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
  return records;
}

void BM_PciSection64Level5(benchmark::State& state) {
  std::vector<PCIFunctionRecord> records = SixtyFourFunctions();
  if (records.size() != 64) {
    state.SkipWithError("the sample-server image is missing");
    return;
  }
  configFileName = kNames.c_str();
  filterLevel = 5;
  FILE* out = std::fopen("/dev/null", "w");
  for (auto _ : state) PrintPCIInfo(&records[0], 0, out);
  std::fclose(out);
  state.counters["functions"] = static_cast<double>(records.size());
}
BENCHMARK(BM_PciSection64Level5)->Unit(benchmark::kMillisecond);

// A lookup that misses scans the whole file: N copies of the generated
// file with the identifiers changed so none matches.
void BM_BoardLookupMiss(benchmark::State& state) {
  std::ifstream in(kNames);
  std::stringstream s;
  s << in.rdbuf();
  std::string one = s.str(), text;
  for (int i = 0; i < state.range(0); ++i) text += one;
  for (std::size_t at = text.find("PCIBOARD "); at != std::string::npos; at = text.find("PCIBOARD ", at + 1))
    text[at + 9] = 'Z';
  std::string path = std::string(SURVEY_BINARY_DIR) + "/pci_bench_names.ids";
  std::ofstream(path, std::ios::binary) << text;
  configFileName = path.c_str();
  char name[100];
  for (auto _ : state) benchmark::DoNotOptimize(getPciBoardname("80863406", name, sizeof name));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
  std::remove(path.c_str());
}
BENCHMARK(BM_BoardLookupMiss)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The whole walk of 255 buses through the emulator over the main sample.
void BM_GetPCIData(benchmark::State& state) {
  setenv("SURVEY_MACHINE", kImage.c_str(), 1);
  for (auto _ : state) {
    int status = 0;
    PCIFunctionRecord* list = GetPCIData(&status);
    if (status != 0) {
      state.SkipWithError("the sample-server image is missing");
      break;
    }
    CleanUpPCIData(list);
  }
}
BENCHMARK(BM_GetPCIData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
