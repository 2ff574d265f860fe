// Storage discovery speed over the sample images: the CISS scan of the main
// sample (about 150 controller commands, no shell), the IDA and Fibre Channel
// scans of the second storage sample (the Fibre Channel one also runs its
// find and cat commands), and the whole storage part of a capture.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/machine.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"
#include "survey/storage.h"

namespace {

const std::string kMachines = std::string(SURVEY_BINARY_DIR) + "/machines/";
const std::string kNames = std::string(SURVEY_BINARY_DIR) + "/survey.ids";

using Discovery = void (*)(StorageRoot*);

void Discover(benchmark::State& state, const char* machine, Discovery discover) {
  auto image = platform::Machine::Image(kMachines + machine);
  platform::CurrentMachineScope current(*image);
  std::size_t records = 0;
  for (auto _ : state) {
    StorageRoot root{};
    discover(&root);
    records = 0;
    for (const ControllerRecord* c = root.controllers; c; c = c->next) ++records;
    for (const PhysicalDriveRecord* p = root.physicalDrives; p; p = p->next) ++records;
    CleanUpStorageData(&root);
  }
  if (records == 0) state.SkipWithError("the sample image is missing or gave no records");
  state.counters["records"] = static_cast<double>(records);
}

void BM_CissDiscoveryServer(benchmark::State& state) {
  Discover(state, "sample-server", GetCcissInfo);
}
void BM_IdaDiscoveryStorage2(benchmark::State& state) {
  Discover(state, "sample-storage2", GetIDAInfo);
}
void BM_FibreDiscoveryStorage2(benchmark::State& state) {
  Discover(state, "sample-storage2", GetFibreChannelInfo);
}

// Discovery of the three families, the drive states and the section at
// level 5, as a capture runs them.
void BM_StoragePartLevel5(benchmark::State& state, const char* machine) {
  auto image = platform::Machine::Image(kMachines + machine);
  platform::CurrentMachineScope current(*image);
  configFileName = kNames.c_str();
  filterLevel = 5;
  FILE* out = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    StorageRoot roots[3] = {};
    GetIDAInfo(&roots[0]);
    GetFibreChannelInfo(&roots[1]);
    GetCcissInfo(&roots[2]);
    for (StorageRoot& r : roots) CheckDriveStatus(&r);
    for (StorageRoot& r : roots) PrintIDAStorageData(&r, out);
    PrintSCSIData(nullptr, out);
    for (StorageRoot& r : roots) CleanUpStorageData(&r);
  }
  std::fclose(out);
  filterLevel = 3;
}

}  // namespace

BENCHMARK(BM_CissDiscoveryServer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdaDiscoveryStorage2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FibreDiscoveryStorage2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoragePartLevel5, server, "sample-server")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoragePartLevel5, storage2, "sample-storage2")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
