// Template engine benchmarks: a page of 1,000 simple tags and a 1 MB page
// of ordinary text with a few markers, each expanded into a finished page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/http/extension_registry.h"
#include "server/pages/template_engine.h"
#include "server/pages/template_files.h"

namespace {

int Simple(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer != nullptr) writer(ecb, "value");
  return 0;
}
// The name matches the <!.Simple> marker in the generated pages, and the pair of nulls ends the
// table.
const RUVOHtmlTag kTags[] = {{"Simple", Simple}, {nullptr, nullptr}};

// Holds what outlasts a single request: the temporary directory, the working set with its pool
// root, and the extension record. Requests made by Run share them, so only per-request work is
// repeated in the timed loops.
class Bench {
 public:
  explicit Bench(const std::string& page) {
    char pattern[] = "/tmp/vxltemplatebenchXXXXXX";
    directory_ = mkdtemp(pattern);
    snprintf(ws_.dataDirectory, sizeof ws_.dataDirectory, "%s/data", directory_.c_str());
    snprintf(extension_.Name, sizeof extension_.Name, "/B");
    snprintf(extension_.UrlBase, sizeof extension_.UrlBase, "%s/ext", directory_.c_str());
    std::filesystem::create_directories(directory_ + "/ext");
    // The page is stored as p.frm, while Run passes the path of p.htm in the same directory; no
    // file of that name is created here.
    FILE* out = fopen((directory_ + "/ext/p.frm").c_str(), "wb");
    fwrite(page.data(), 1, page.size(), out);
    fclose(out);
  }
  ~Bench() {
    VxlRuvoFreePools(ws_.poolRoot, VXL_HERE);
    std::filesystem::remove_all(directory_);
  }
  // One request: expand, then end it as the road does.
  void Run() {
    // The first allocation turns kPoolNewGroup into a real group. The request therefore lives in
    // the very group it records, and that group is stored only after the request has been
    // initialized.
    VxlPoolGroup group = kPoolNewGroup;
    auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws_.poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request);
    request->poolGroup = group;
    request->workingSet = &ws_;
    request->method = kMethodGet;
    request->currentExtension = &extension_;
    request->socket = -1;
    auto* ecb = VxlRuvoNew<EXTENSION_CONTROL_BLOCK>(&ws_.poolRoot, &request->poolGroup, 1, VXL_HERE);
    ecb->ConnID = request;
    request->controlBlock = ecb;
    char path[kFormPathSize];
    snprintf(path, sizeof path, "%s/ext/p.htm", directory_.c_str());
    uint32_t changes = 0;
    VxlRuvoProcessHtmlForm(ecb, kFormSendForm, 1, path, kTags, nullptr, &changes, 0);
    // The entries are reached through the request, so the files must be removed before the pool is
    // cleared. The clear releases the request and its control block together, and neither may be
    // used afterwards.
    for (VxlFileNameEntry* entry = request->filesToDelete; entry != nullptr; entry = entry->next) remove(entry->name);
    VxlRuvoClearPool(ws_.poolRoot, request->poolGroup, VXL_HERE);
  }

 private:
  std::string directory_;
  RUVOWorkingSet ws_{};
  RUVOIsapiExtensionRecord extension_{};
};

void BM_ThousandTags(benchmark::State& state) {
  std::string page;
  for (int i = 0; i < 1000; ++i) page += "<td><!.Simple></td>\n";
  Bench bench(page);
  for (auto _ : state) bench.Run();
  state.counters["tags"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Inverting the rate gives elapsed time per tag: 1,000 tags expanded in 2 ms come to 2
  // microseconds each.
  state.counters["us_per_tag"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThousandTags)->Unit(benchmark::kMicrosecond);

void BM_OneMegabytePage(benchmark::State& state) {
  std::string page;
  const std::string line = "<tr><td class=\"name\">Processor</td><td>Family 6 model 85 stepping 7 &amp; more</td></tr>\n";
  while (page.size() < (1u << 20)) {
    page += line;
    // A line is 89 bytes, so the size first reaches a multiple of 64 after 64 lines, at 5,696
    // bytes. The 10-byte marker shifts the remainder, and later markers follow every 38 lines.
    if (page.size() % 64 == 0) page += "<!.Simple>";
  }
  Bench bench(page);
  for (auto _ : state) bench.Run();
  // Throughput counts the bytes of the source page, not those of the expanded result.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_OneMegabytePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
