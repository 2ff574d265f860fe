// SMBIOS table open over in-memory tables of growing size (up to the pool's
// 200 structures) and through the sample server's image, and the NVRAM
// enumeration over the sample server's simulated ROM services.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "survey/nvram.h"
#include "survey/smbios.h"

namespace {

// N structures of 40 bytes with two strings each, then the end structure.
std::vector<uint8_t> Memory(int n) {
  std::vector<uint8_t> table;
  for (int i = 0; i < n; ++i) {
    // Header bytes are type, length and a little-endian handle. The modulus keeps types within 0
    // to 125, so no structure gets type 127, the SMBIOS end-of-table marker; index 126 starts
    // again at type 0.
    uint8_t head[4] = {static_cast<uint8_t>(i % 126), 24, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    table.insert(table.end(), head, head + 4);
    table.insert(table.end(), 20, 0x11);
    const char strings[] = "String one\0Two\0";
    // sizeof counts the literal's implicit NUL, which supplies the second zero that closes the
    // string set: 11 + 4 + 1 = 16 bytes, and 24 + 16 = 40 per structure.
    table.insert(table.end(), strings, strings + sizeof strings);
  }
  std::vector<uint8_t> mem(0x100000 + table.size(), 0);
  // The entry point goes in the BIOS area that starts at 0xF0000, where SMBIOS anchors are looked
  // for.
  uint8_t* e = &mem[0xF0000];
  std::memcpy(e, "_SM_", 4);
  e[5] = 0x1F;
  e[6] = 2;
  e[7] = 3;
  // The table length is a 16-bit little-endian field: 200 structures make 8,000 bytes, 0x1F40,
  // stored as 0x40 then 0x1F.
  e[0x16] = static_cast<uint8_t>(table.size());
  e[0x17] = static_cast<uint8_t>(table.size() >> 8);
  e[0x1A] = 0x10;  // table at 0x100000
  // Only the low byte of the structure count is written, which is enough for counts up to 255.
  e[0x1C] = static_cast<uint8_t>(n);
  std::memcpy(&mem[0x100000], table.data(), table.size());
  return mem;
}

void BM_OpenTable(benchmark::State& state) {
  std::vector<uint8_t> mem = Memory(static_cast<int>(state.range(0)));
  // The view points into mem, so mem has to outlive it and keep its size.
  SmbiosMemoryView view{mem.data(), mem.size()};
  for (auto _ : state) {
    SmbiosTableInfo info;
    int rc = _smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &view);
    benchmark::DoNotOptimize(rc);
    _smblist_SmbiosTableInfoClose(&info);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenTable)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Complexity();

void BM_OpenSampleImage(benchmark::State& state) {
  auto machine = platform::Machine::Image(std::string(SURVEY_BINARY_DIR) + "/machines/sample-server");
  // Declared after the machine, the scope is destroyed before it. Both are set up outside the
  // loop, so loading the image is not timed.
  platform::CurrentMachineScope current(*machine);
  for (auto _ : state) {
    SmbiosTableInfo info;
    int rc = _smblist_SmbiosTableInfoOpen(&info, kSmbCaptureFlags);
    if (rc != 0) state.SkipWithError("sample image not readable");
    _smblist_SmbiosTableInfoClose(&info);
  }
}
BENCHMARK(BM_OpenSampleImage);

void BM_NvramSampleImage(benchmark::State& state) {
  auto machine = platform::Machine::Image(std::string(SURVEY_BINARY_DIR) + "/machines/sample-server");
  platform::CurrentMachineScope current(*machine);
  for (auto _ : state) {
    int status = 0;
    EVRecord* list = GetEVData(&status);
    if (status != 0) state.SkipWithError("no variables");
    // The list is released in the same pass that built it, also when the status is nonzero.
    CleanUpEVData(list);
  }
}
BENCHMARK(BM_NvramSampleImage);

}  // namespace

BENCHMARK_MAIN();
