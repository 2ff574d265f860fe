// PCI section speed: the section of a 64-function machine at level 5 with the
// generated names file (goal: under 20 ms), the cost of one name lookup that
// misses once the names file is loaded (it must not grow with the file), and
// the cost of loading the file, which the first lookup of a run pays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "survey/pci.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"

namespace {

const std::string kNames = std::string(SURVEY_BINARY_DIR) + "/survey.ids";
const std::string kImage = std::string(SURVEY_BINARY_DIR) + "/machines/sample-server";

// 64 functions: the main sample's functions repeated over further buses.
std::vector<PCIFunctionRecord> SixtyFourFunctions() {
  auto image = platform::Machine::Image(kImage);
  platform::CurrentMachineScope current(*image);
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

// N copies of the generated file with the identifiers changed so none
// matches; its path, removed by the destructor.
class MissingNames {
 public:
  explicit MissingNames(int copies) {
    std::ifstream in(kNames);
    std::stringstream s;
    s << in.rdbuf();
    std::string one = s.str();
    for (int i = 0; i < copies; ++i) text_ += one;
    for (std::size_t at = text_.find("PCIBOARD "); at != std::string::npos; at = text_.find("PCIBOARD ", at + 1))
      text_[at + 9] = 'Z';
    std::ofstream(path_, std::ios::binary) << text_;
    configFileName = path_.c_str();
    ForgetPciNames();
  }
  ~MissingNames() {
    ForgetPciNames();
    std::remove(path_.c_str());
  }
  std::size_t size() const { return text_.size(); }

 private:
  std::string path_ = std::string(SURVEY_BINARY_DIR) + "/pci_bench_names.ids";
  std::string text_;
};

// A lookup that misses, the file loaded by an earlier lookup.
void BM_BoardLookupMiss(benchmark::State& state) {
  MissingNames names(static_cast<int>(state.range(0)));
  char name[100];
  getPciBoardname("80863406", name, sizeof name);
  for (auto _ : state) benchmark::DoNotOptimize(getPciBoardname("80863406", name, sizeof name));
  state.counters["file_bytes"] = static_cast<double>(names.size());
}
BENCHMARK(BM_BoardLookupMiss)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The first lookup of a run: the file read and indexed, then the miss.
void BM_NamesLoadAndMiss(benchmark::State& state) {
  MissingNames names(static_cast<int>(state.range(0)));
  char name[100];
  for (auto _ : state) {
    ForgetPciNames();
    benchmark::DoNotOptimize(getPciBoardname("80863406", name, sizeof name));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()));
  state.counters["file_bytes"] = static_cast<double>(names.size());
}
BENCHMARK(BM_NamesLoadAndMiss)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// The whole walk of 255 buses through the emulator over the main sample.
void BM_GetPCIData(benchmark::State& state) {
  auto image = platform::Machine::Image(kImage);
  platform::CurrentMachineScope current(*image);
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
