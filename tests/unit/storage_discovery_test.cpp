// Controller discovery of the three families over machine images built in
// temporary directories: failure rules, diagnostics, numbering, the Fibre
// Channel key and the quoting of image paths in shell commands.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "survey/report_writer.h"
#include "survey/status.h"
#include "survey/storage.h"

// Record allocations use the nothrow form; a test can make them fail from
// the Nth one on. Every other allocation is the library's own.
namespace {
std::atomic<long> g_nothrowLeft{-1};  // -1: never fail
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  long left = g_nothrowLeft.load();
  if (left == 0) return nullptr;
  if (left > 0) g_nothrowLeft = left - 1;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using testimage::MachineScope;
using testimage::TempDir;

// Commands that answer all zeros unless the script lists them.
constexpr char kQuiet[] =
    "blank 0x10\nblank 0x12\nblank 0x50\nblank 0x64\nblank 0x66\nblank 0x82\nblank 0xC1\n"
    "blank 0x65\nblank 0x67\n";

std::string IdController(int logicalDrives) {
  return "reply 0x11\n  0 u8 " + std::to_string(logicalDrives) + "\n  5 text \"1.00\"\n";
}

// Standard output of fn (the discovery diagnostics).
template <typename Fn>
std::string Stdout(Fn fn) {
  std::fflush(stdout);
  return testimage::CaptureFile([&](FILE* tmp) {
    int saved = dup(1);
    dup2(fileno(tmp), 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  });
}

std::vector<int> ControllerNumbers(const StorageRoot& root) {
  std::vector<int> v;
  for (const ControllerRecord* c = root.controllers; c; c = c->next) v.push_back(c->controllerNumber);
  return v;
}

template <typename T>
int Count(const T* list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

TEST(CissDiscovery, SkipsControllerFailingIdControllerAndGoesOn) {
  TempDir img;
  img.Write("dev/cciss/c0d0", IdController(0) + kQuiet);
  img.Write("dev/cciss/c1d0", std::string("fail 0x11\n") + kQuiet);
  img.Write("dev/cciss/c2d0", IdController(0) + kQuiet);
  img.Write("dev/cciss/c4d0", IdController(0) + kQuiet);  // after the gap: not reached
  MachineScope scope(img.path());
  StorageRoot root{};
  const std::string out = Stdout([&] { GetCcissInfo(&root); });
  EXPECT_EQ(root.family, kFamilyCiss);
  EXPECT_EQ(ControllerNumbers(root), (std::vector<int>{0, 2}));
  EXPECT_EQ(out, "ID Controller rc = ffffffff\n");
  CleanUpStorageData(&root);
  EXPECT_EQ(root.controllers, nullptr);
}

TEST(CissDiscovery, NodeRefusingEveryCommandGivesNoRecords) {
  TempDir img;
  img.Write("dev/cciss/c0d0", "fail all\n");
  MachineScope scope(img.path());
  StorageRoot root{};
  const std::string out = Stdout([&] { GetCcissInfo(&root); });
  EXPECT_EQ(out, "ID Controller rc = ffffffff\n");
  EXPECT_EQ(root.controllers, nullptr);
  EXPECT_EQ(root.logicalDrives, nullptr);
  EXPECT_EQ(root.physicalDrives, nullptr);
  EXPECT_EQ(root.storageBoxes, nullptr);
}

TEST(CissDiscovery, FailuresReportedCountedAndRecordsKept) {
  TempDir img;
  img.Write("dev/cciss/c0d0", IdController(1) +
                                  "fail 0x64\nfail 0xC1\nfail 0x10 unit 0\nfail 0x65 bus 3\n"
                                  "reply 0x65 bus 1\n  36 u8 1\nfail 0x67 bus 1\n" + kQuiet);
  MachineScope scope(img.path());
  StorageRoot root{};
  const std::string out = Stdout([&] { GetCcissInfo(&root); });
  EXPECT_EQ(out,
            "Sense Controller Params rc = ffffffff\n"
            "Sense Cache Config rc = ffffffff\n"
            "ID Logical Drive rc = ffffffff\n"
            "Sense external Box rc = ffffffff\n"
            "Sense Bus Parameters rc = ffffffff\n");
  // Params, the logical drive and the external box count; the cache and the
  // bus do not.
  EXPECT_EQ(root.failedCommands, 3);
  ASSERT_EQ(Count(root.logicalDrives), 1);  // appended although its ID failed
  EXPECT_EQ(root.logicalDrives->blockCount, 0u);
  ASSERT_EQ(Count(root.storageBoxes), 1);
  EXPECT_EQ(root.storageBoxes->bus, 1);
  EXPECT_EQ(root.storageBoxes->boxNumber, 0);
  CleanUpStorageData(&root);
}

TEST(CissDiscovery, LogicalDriveCount255IsScannedWhole) {
  TempDir img;
  img.Write("dev/cciss/c0d0", IdController(255) + kQuiet);
  MachineScope scope(img.path());
  StorageRoot root{};
  Stdout([&] { GetCcissInfo(&root); });
  ASSERT_EQ(Count(root.logicalDrives), 255);
  int last = -1;
  for (const LogicalDriveRecord* l = root.logicalDrives; l; l = l->next) last = l->logicalDriveNumber;
  EXPECT_EQ(last, 254);
  CleanUpStorageData(&root);
}

TEST(CissDiscovery, BoxNumbersCountBoxesFoundAndDrivesNeedPresentBit) {
  TempDir img;
  img.Write("dev/cciss/c0d0", IdController(0) +
                                  "reply 0x65 bus 2\n  36 u8 1\nreply 0x65 bus 5\n  36 u8 1\n"
                                  "reply 0x15 drive 3\n  0 u8 0 3\n  103 u8 0x01\n"
                                  "reply 0x15 drive 4\n  0 u8 0 4\n  103 u8 0x02\n" + kQuiet);
  MachineScope scope(img.path());
  StorageRoot root{};
  Stdout([&] { GetCcissInfo(&root); });
  ASSERT_EQ(Count(root.storageBoxes), 2);
  EXPECT_EQ(root.storageBoxes->boxNumber, 0);
  EXPECT_EQ(root.storageBoxes->bus, 2);
  EXPECT_EQ(root.storageBoxes->next->boxNumber, 1);
  EXPECT_EQ(root.storageBoxes->next->bus, 5);
  ASSERT_EQ(Count(root.physicalDrives), 1);
  EXPECT_EQ(root.physicalDrives->driveIndex, 3);
  CleanUpStorageData(&root);
}

// The simulator keeps parsed scripts; an image edited between two scans,
// even to a file of the same size, must answer from its new text.
TEST(CissDiscovery, EditedImageAnswersFromItsNewText) {
  TempDir img;
  MachineScope scope(img.path());
  const struct {
    int logicalDrives;
    const char* revision;
  } states[] = {{1, "1.00"}, {2, "2.50"}, {1, "1.00"}};
  for (const auto& state : states) {
    img.Write("dev/cciss/c0d0", "reply 0x11\n  0 u8 " + std::to_string(state.logicalDrives) +
                                    "\n  5 text \"" + state.revision + "\"\n" + kQuiet);
    StorageRoot root{};
    Stdout([&] { GetCcissInfo(&root); });
    ASSERT_EQ(Count(root.controllers), 1);
    EXPECT_EQ(std::string(root.controllers->firmwareRevision, 4), state.revision);
    EXPECT_EQ(Count(root.logicalDrives), state.logicalDrives);
    CleanUpStorageData(&root);
  }
}

TEST(IdaDiscovery, NoNodeMeansNotPresent) {
  TempDir img;
  MachineScope scope(img.path());
  StorageRoot root{};
  GetIDAInfo(&root);
  EXPECT_EQ(root.family, kFamilyIda);
  EXPECT_EQ(root.present, 0);
  EXPECT_EQ(root.controllers, nullptr);
}

TEST(IdaDiscovery, FailingIdControllerEndsTheScan) {
  TempDir img;
  img.Write("dev/ida/c0d0", IdController(0) + kQuiet);
  img.Write("dev/ida/c1d0", "fail 0x11\n");
  img.Write("dev/ida/c2d0", IdController(0) + kQuiet);
  MachineScope scope(img.path());
  StorageRoot root{};
  GetIDAInfo(&root);
  EXPECT_EQ(root.present, 1);
  EXPECT_EQ(root.error, 0);
  EXPECT_EQ(ControllerNumbers(root), (std::vector<int>{0}));
  CleanUpStorageData(&root);
}

TEST(IdaDiscovery, FailedCommandsCountedAndMissingNodeEndsWithErrno) {
  TempDir img;
  // Only ID Controller and ID Logical Drive 1 answer: four controller senses
  // and the drive's status and configuration fail and count; the drive and
  // bus scans do not count.
  img.Write("dev/ida/c0d0", IdController(1) + "reply 0x18 unit 1\n  0 u16 512\n  2 u32 1000\n");
  MachineScope scope(img.path());
  StorageRoot root{};
  GetIDAInfo(&root);
  EXPECT_EQ(root.failedCommands, 6);
  EXPECT_EQ(root.error, ENOENT);  // c1d0 does not open
  ASSERT_EQ(Count(root.logicalDrives), 1);
  EXPECT_EQ(root.logicalDrives->logicalDriveNumber, 1);
  EXPECT_EQ(root.logicalDrives->blockCount, 1000u);
  EXPECT_EQ(root.physicalDrives, nullptr);
  CleanUpStorageData(&root);
}

// Units count from 1 and a unit whose ID fails is skipped; a box is numbered
// by its bus; drives are addressed by the (0x80 + index) << 24 block.
TEST(IdaDiscovery, UnitsBoxesAndDrives) {
  TempDir img;
  img.Write("dev/ida/c0d0", IdController(2) +
                                "fail 0x18 unit 1\nreply 0x18 unit 2\n  0 u16 512\n"
                                "reply 0x65 bus 3\n  36 u8 1\nfail 0x66 bus 3\nfail 0x67 bus 3\n"
                                "reply 0x15 drive 9\n  0 u8 3 2\n  103 u8 1\n" + kQuiet);
  MachineScope scope(img.path());
  StorageRoot root{};
  GetIDAInfo(&root);
  ASSERT_EQ(Count(root.logicalDrives), 1);
  EXPECT_EQ(root.logicalDrives->logicalDriveNumber, 2);
  ASSERT_EQ(Count(root.storageBoxes), 1);
  EXPECT_EQ(root.storageBoxes->boxNumber, 3);
  EXPECT_EQ(root.storageBoxes->bus, 3);
  EXPECT_EQ(root.failedCommands, 2);  // the box's two senses
  ASSERT_EQ(Count(root.physicalDrives), 1);
  EXPECT_EQ(root.physicalDrives->driveIndex, 9);
  EXPECT_EQ(root.physicalDrives->bus, 3);
  EXPECT_EQ(root.physicalDrives->scsiId, 2);
  CleanUpStorageData(&root);
}

TEST(FibreDiscovery, TwoDisksOfOneKeyGiveOneController) {
  MachineScope scope(testimage::SampleImage("sample-storage2"));
  StorageRoot root{};
  const std::string out = Stdout([&] { GetFibreChannelInfo(&root); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(root.family, kFamilyFibre);
  ASSERT_EQ(ControllerNumbers(root), (std::vector<int>{0}));
  EXPECT_EQ(root.controllers->hostAdapter, 2);
  ASSERT_EQ(Count(root.storageBoxes), 1);
  EXPECT_EQ(root.storageBoxes->kind, 2);
  CleanUpStorageData(&root);
}

// Controller numbers grow only after a scan that gets past its bus; failed
// commands are not counted but for the box's Sense SubSystem; "scsi" with no
// number gives no host adapter. The order find lists the nodes in is the
// directory's, so the checks hold for either order.
TEST(FibreDiscovery, NumberingHostsAndCountedFailures) {
  const std::string keyA = "identifier 00 00 00 00 01 02 03 04 05 06 07 08\n";
  const std::string keyB = "identifier 00 00 00 00 11 12 13 14 15 16 17 18\n";
  const std::string first = keyA + IdController(1) +
                            "fail 0x64\nfail 0x82\nfail 0x10 unit 0\nfail 0x65 bus 0\n" + kQuiet;
  TempDir img;
  img.Write("dev/sda", first);
  img.Write("dev/sdc", first);  // the same key: one controller
  img.Write("dev/sdb", keyB + IdController(0) + "fail 0x65 bus 0\n" + kQuiet);
  img.Write("dev/sdd", "reply 0x11\n");  // no identifier: not behind an array
  img.Write("proc/scsi/vxlfcTS/1", "0102030405060708 scsi\n1112131415161718 scsi7 port\n");
  MachineScope scope(img.path());
  StorageRoot root{};
  const std::string out = Stdout([&] { GetFibreChannelInfo(&root); });
  EXPECT_EQ(ControllerNumbers(root), (std::vector<int>{0, 0}));
  std::vector<int> hosts;
  for (const ControllerRecord* c = root.controllers; c; c = c->next) hosts.push_back(c->hostAdapter);
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, (std::vector<int>{-1, 7}));
  EXPECT_EQ(root.failedCommands, 0);
  EXPECT_EQ(Count(root.logicalDrives), 1);
  EXPECT_EQ(root.storageBoxes, nullptr);
  for (const char* message : {"Sense Controller Params rc = ffffffff\n",
                              "Sense Redundant rc = ffffffff\n", "ID Logical Drive rc = ffffffff\n"})
    EXPECT_NE(out.find(message), std::string::npos) << message;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
  CleanUpStorageData(&root);

  TempDir box;
  box.Write("dev/sda", keyA + IdController(0) + "reply 0x65 bus 0\n  36 u8 1\nfail 0x66\n" + kQuiet);
  MachineScope boxScope(box.path());
  const std::string boxOut = Stdout([&] { GetFibreChannelInfo(&root); });
  // One Sense SubSystem serves the controller and the box; only the box's counts.
  EXPECT_EQ(boxOut, "Sense SubSystem rc = ffffffff\nSense SubSystem rc = ffffffff\n");
  EXPECT_EQ(root.failedCommands, 1);
  ASSERT_EQ(Count(root.storageBoxes), 1);
  EXPECT_EQ(root.storageBoxes->kind, 2);
  CleanUpStorageData(&root);
}

// Copies the second storage sample to a directory whose name the shell would
// split or unquote, and adds nodes of its own.
class OddImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(tmp_.path()) + "/image dir 'q' $x";
    std::filesystem::copy(testimage::SampleImage("sample-storage2"), dir_,
                          std::filesystem::copy_options::recursive);
  }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::path p = dir_ + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  TempDir tmp_;
  std::string dir_;
};

TEST_F(OddImage, FibreScanQuotesTheImagePath) {
  MachineScope scope(dir_);
  StorageRoot root{};
  Stdout([&] { GetFibreChannelInfo(&root); });
  ASSERT_EQ(ControllerNumbers(root), (std::vector<int>{0}));
  EXPECT_EQ(root.controllers->hostAdapter, 2);
  CleanUpStorageData(&root);
}

TEST_F(OddImage, FibreKeyWithoutProcEntryAndFailingBusParams) {
  std::filesystem::remove_all(dir_ + "/proc/scsi/vxlfcTS");
  Write("dev/sdb", "identifier 00 00 00 00 01 02 03 04 05 06 07 08\n" + IdController(0) +
                       "fail 0x65 bus 0\n" + kQuiet);
  std::filesystem::remove(dir_ + "/dev/sda");
  MachineScope scope(dir_);
  StorageRoot root{};
  const std::string out = Stdout([&] { GetFibreChannelInfo(&root); });
  EXPECT_EQ(out, "Sense Bus Parameters rc = ffffffff\n");
  ASSERT_EQ(Count(root.controllers), 1);
  EXPECT_EQ(root.controllers->hostAdapter, -1);
  EXPECT_EQ(root.storageBoxes, nullptr);
  CleanUpStorageData(&root);
}

TEST_F(OddImage, ScsiTablesQuoteNamesFromProc) {
  const std::string marker = dir_ + "/INJECTED";
  Write("proc/scsi/a;touch INJECTED;b/0", "adapter text\n");
  MachineScope scope(dir_);
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const std::string text = testimage::Capture([](FILE* f) { PrintSCSIData(nullptr, f); });
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(text.find("\na;touch INJECTED;b SCSI 0:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("adapter text\n"), std::string::npos);
  EXPECT_NE(text.find("SCSI Device Information"), std::string::npos);
}

TEST(ScsiTables, MissingProcEntriesGiveNoHeadings) {
  TempDir img;
  MachineScope scope(img.path());
  EXPECT_EQ(testimage::Capture([](FILE* f) { PrintSCSIData(nullptr, f); }), "");
}

TEST(StorageMemory, IdaRecordsErrorWhenAllocationFails) {
  MachineScope scope(testimage::SampleImage("sample-storage2"));
  StorageRoot root{};
  g_nothrowLeft = 1;  // the command buffer, then no record
  GetIDAInfo(&root);
  g_nothrowLeft = -1;
  EXPECT_EQ(root.error, kStatusNoMemory);
  EXPECT_EQ(root.controllers, nullptr);
}

TEST(StorageMemoryDeathTest, CissAndFibreExitWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MachineScope scope(testimage::SampleImage("sample-server"));
  EXPECT_EXIT(
      {
        StorageRoot root{};
        g_nothrowLeft = 3;  // command buffer and two records, then none
        GetCcissInfo(&root);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  MachineScope storage2(testimage::SampleImage("sample-storage2"));
  EXPECT_EXIT(
      {
        StorageRoot root{};
        g_nothrowLeft = 2;
        GetFibreChannelInfo(&root);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
