// The storage section of each sample machine at levels 1, 2, 4 and 5, against
// the golden files in tests/golden/storage/. Set SURVEY_UPDATE_GOLDEN=1 to
// rewrite them from the current output (then review the diff).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"
#include "survey/storage.h"

namespace {

// What the collector writes from the "Storage Information" heading on.
std::string StorageSection(const std::string& image, int level) {
  testimage::MachineScope scope(image);
  configFileName = SURVEY_BINARY_DIR "/survey.ids";
  filterLevel = level;
  StorageRoot ida{}, fibre{}, ciss{};
  GetIDAInfo(&ida);
  GetFibreChannelInfo(&fibre);
  GetCcissInfo(&ciss);
  CheckDriveStatus(&ida);
  CheckDriveStatus(&fibre);
  CheckDriveStatus(&ciss);
  FILE* out = std::tmpfile();
  PrintHeader1("Storage Information", out);
  PrintIDAStorageData(&ida, out);
  PrintIDAStorageData(&fibre, out);
  PrintIDAStorageData(&ciss, out);
  PrintSCSIData(nullptr, out);
  CleanUpStorageData(&ida);
  CleanUpStorageData(&fibre);
  CleanUpStorageData(&ciss);
  std::string text;
  std::rewind(out);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  filterLevel = 3;
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct GoldenCase {
  const char* machine;
  int level;
};

class StorageGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(StorageGolden, SectionMatchesGoldenFile) {
  const GoldenCase& c = GetParam();
  const std::string image = std::string(SURVEY_MACHINES_DIR) + "/" + c.machine;
  const std::string golden = std::string(SURVEY_SOURCE_DIR) + "/tests/golden/storage/" + c.machine +
                             "-level" + std::to_string(c.level) + ".txt";
  const std::string actual = StorageSection(image, c.level);
  if (std::getenv("SURVEY_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << golden;
  }
  EXPECT_EQ(actual, ReadFile(golden)) << golden;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, StorageGolden,
    ::testing::Values(GoldenCase{"sample-server", 1}, GoldenCase{"sample-server", 2},
                      GoldenCase{"sample-server", 4}, GoldenCase{"sample-server", 5},
                      GoldenCase{"sample-storage2", 1}, GoldenCase{"sample-storage2", 2},
                      GoldenCase{"sample-storage2", 4}, GoldenCase{"sample-storage2", 5}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
      std::string name = std::string(info.param.machine) + "_level" + std::to_string(info.param.level);
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
