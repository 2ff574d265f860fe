// The storage section of each sample machine at levels 1, 2, 4 and 5, against
// the storage part of the sample's whole-report golden at that level.
//
// The controllers' "Product Name" lines come from the names file, which the
// build makes from the system's pci.ids. The goldens were made on Debian
// bookworm (package pci.ids 0.0~2023.04.11-1); another release may name the
// boards differently or not at all. The boards are checked first, so such a
// system fails with a hint instead of a diff of whole sections.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_report.h"
#include "machine_image.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"
#include "survey/storage.h"

namespace {

constexpr char kNamesFile[] = SURVEY_BINARY_DIR "/survey.ids";

// What the collector writes from the "Storage Information" heading on.
std::string StorageSection(const std::string& image, int level) {
  testimage::MachineScope scope(image);
  configFileName = kNamesFile;
  filterLevel = level;
  StorageRoot ida{}, fibre{}, ciss{};
  GetIDAInfo(&ida);
  GetFibreChannelInfo(&fibre);
  GetCcissInfo(&ciss);
  CheckDriveStatus(&ida);
  CheckDriveStatus(&fibre);
  CheckDriveStatus(&ciss);
  const std::string text = testimage::Capture([&](FILE* out) {
    PrintHeader1("Storage Information", out);
    PrintIDAStorageData(&ida, out);
    PrintIDAStorageData(&fibre, out);
    PrintIDAStorageData(&ciss, out);
    PrintSCSIData(nullptr, out);
  });
  CleanUpStorageData(&ida);
  CleanUpStorageData(&fibre);
  CleanUpStorageData(&ciss);
  filterLevel = 3;
  return text;
}

struct GoldenCase {
  const char* machine;
  int level;
};

// The board IDs of the samples' controllers as the names file is asked for
// them, and the names the goldens hold.
struct SampleBoard {
  const char* machine;
  const char* identifier;
  const char* name;
};

constexpr SampleBoard kSampleBoards[] = {
    {"sample-server", "10009261", "Broadcom / LSI MegaRAID SAS 9260-8i"},
    {"sample-storage2", "10000060", "Broadcom / LSI MegaRAID SAS 1078"},
    {"sample-storage2", "10772312", "QLogic Corp. ISP2312-based 2Gb Fibre Channel to PCI-X HBA"},
};

class StorageGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(StorageGolden, SectionMatchesGoldenFile) {
  const GoldenCase& c = GetParam();
  const std::string image = std::string(SURVEY_MACHINES_DIR) + "/" + c.machine;
  const std::string golden = goldenreport::Path(c.machine, c.level);
  const std::string expected = goldenreport::Section(c.machine, c.level, "Storage Information", 1);
  ASSERT_FALSE(expected.empty()) << golden << " has no storage section";
  {
    configFileName = kNamesFile;
    for (const SampleBoard& b : kSampleBoards) {
      if (std::string(b.machine) != c.machine) continue;
      // The table must follow the goldens, or this check would prove nothing.
      ASSERT_NE(expected.find(std::string("Product Name:\t\t\t") + b.name + "\n"),
                std::string::npos)
          << golden << " does not name board " << b.identifier << " \"" << b.name << "\"";
      char name[128] = {};
      const bool found = getPciBoardname(b.identifier, name, sizeof name - 1) == 0;
      ASSERT_TRUE(found && std::string(name) == b.name)
          << "the names file " << kNamesFile << " gives board " << b.identifier << " "
          << (found ? "\"" + std::string(name) + "\"" : std::string("no name")) << ", the goldens \""
          << b.name << "\". They were made with Debian bookworm's pci.ids "
          << "(0.0~2023.04.11-1): build with that file (package pci.ids) or regenerate the "
          << "report goldens with SURVEY_UPDATE_GOLDEN=1 (the end-to-end report test) and "
          << "review them.";
    }
  }
  EXPECT_EQ(StorageSection(image, c.level), expected) << golden;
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
