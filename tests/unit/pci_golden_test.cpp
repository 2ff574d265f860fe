// Golden PCI sections of the sample machines at levels 2 to 5, built from
// their images with the generated names file, against the PCI section of
// the sample's whole-report golden at that level.
#include <gtest/gtest.h>

#include "golden_report.h"
#include "pci_test_support.h"

namespace {

// One case: machine is both the image directory's name under SURVEY_MACHINES_DIR and the key to
// its goldens, and level picks the report.
struct Golden {
  const char* machine;
  int level;
};

class PciGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(PciGolden, SectionMatches) {
  const Golden& g = GetParam();
  std::string image = std::string(SURVEY_MACHINES_DIR) + "/" + g.machine;
  ASSERT_TRUE(std::filesystem::exists(image + "/sys/bus/pci/devices")) << image;
  // The machine and names scopes are held by name so that both last until the section has been
  // built.
  pcitest::MachineScope machine(image);
  pcitest::UseNames names(pcitest::GeneratedNames());
  int status = -2;
  std::string section = pcitest::Section(g.level, &status);
  ASSERT_EQ(status, 0);
  const std::string golden = goldenreport::Path(g.machine, g.level);
  const std::string expected = goldenreport::Section(g.machine, g.level, "PCI Information", 2);
  // Without this, a golden lacking the section would match a section that came out empty.
  ASSERT_FALSE(expected.empty()) << golden << " has no PCI section";
  EXPECT_EQ(section, expected) << golden;
}

INSTANTIATE_TEST_SUITE_P(Samples, PciGolden,
                         ::testing::Values(Golden{"sample-server", 2}, Golden{"sample-server", 3},
                                           Golden{"sample-server", 4}, Golden{"sample-server", 5},
                                           Golden{"sample-vm", 2}, Golden{"sample-vm", 3}, Golden{"sample-vm", 4},
                                           Golden{"sample-vm", 5}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so dashes are replaced: "sample-server" at level 2 becomes
                           // "sample_server_level2". Two cases must not end up with the same name.
                           std::string n = std::string(info.param.machine) + "_level" + std::to_string(info.param.level);
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
