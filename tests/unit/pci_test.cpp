// PCI enumeration: the walk over buses, devices and functions, the slots of
// the routing table, and GetPCIData's sequence and failures over images.
#include <gtest/gtest.h>

#include "pci_test_support.h"
#include "platform/pci_bios_memory.h"
#include "survey/physmem.h"
#include "survey/status.h"

namespace {

using pcitest::Config;
using pcitest::Function;

// HEADER is the whole byte at 0x0E: bit 7 marks a multi-function device and the low seven bits are
// the type, so 0x82 is type 2 with the mark.
Config Device(uint16_t vendor, uint16_t device, uint8_t header = 0) { return Config().id(vendor, device).header(header); }

// Turns a list into one comparable line of bus:device.function/slot entries, such as "02:00.1/3m".
// The addresses are hex but the slot is decimal, so slot 0x80 reads 128. An "m" follows for the
// multi-function bit and a "b" for header type 1. A null list gives an empty text.
std::string Walk(PCIFunctionRecord* list) {
  std::string s;
  char b[32];
  for (PCIFunctionRecord* r = list; r; r = r->next) {
    std::snprintf(b, sizeof b, "%02x:%02x.%x/%d%s%s ", r->bus, r->device, r->function, r->slot,
                  r->multiFunction ? "m" : "", r->headerType == 1 ? "b" : "");
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

struct WalkCase {
  const char* what;
  std::vector<Function> functions;
  const char* found;
};

class PciWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PciWalk, FindsTheFunctionsTheRulesAllow) {
  const WalkCase& c = GetParam();
  pcitest::TempDir dir;
  // The BIOS32 directory has to be present for GetPCIData to succeed. Without a routing table each
  // slot stays 0, which is why the expected texts in this table end in /0.
  pcitest::WriteMemory(dir.path(), nullptr);
  pcitest::WriteFunctions(dir.path(), c.functions);
  pcitest::MachineScope machine(dir.path());
  // Neither success nor a value GetPCIData is expected to give, so the check below proves that
  // status was written.
  int status = -2;
  PCIFunctionRecord* list = GetPCIData(&status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Walk(list), c.found);
  CleanUpPCIData(list);
}

// Functions after 0 are looked for only while the one just found has the multi-function bit, and
// the search of a device ends at the first gap. A function that lacks the bit is still kept before
// it ends its device. The vendor 0 case shows that a zero vendor does not count as absent.
INSTANTIATE_TEST_SUITE_P(
    Table, PciWalk,
    ::testing::Values(
        WalkCase{"single function", {{0, 0, 0, Device(0x8086, 0x1237)}}, "00:00.0/0"},
        WalkCase{"other functions of a single-function device are ignored",
                 {{0, 3, 0, Device(0x8086, 0x1000)}, {0, 3, 1, Device(0x8086, 0x1001)}}, "00:03.0/0"},
        WalkCase{"multi-function device",
                 {{0, 3, 0, Device(0x8086, 0x1000, 0x80)}, {0, 3, 1, Device(0x8086, 0x1001, 0x80)},
                  {0, 3, 2, Device(0x8086, 0x1002, 0x80)}},
                 "00:03.0/0m 00:03.1/0m 00:03.2/0m"},
        WalkCase{"missing function 1 hides the rest",
                 {{0, 3, 0, Device(0x8086, 0x1000, 0x80)}, {0, 3, 2, Device(0x8086, 0x1002, 0x80)}}, "00:03.0/0m"},
        WalkCase{"a function without the multi-function bit ends its device",
                 {{0, 3, 0, Device(0x8086, 0x1000, 0x80)}, {0, 3, 1, Device(0x8086, 0x1001)},
                  {0, 3, 2, Device(0x8086, 0x1002)}},
                 "00:03.0/0m 00:03.1/0"},
        WalkCase{"function 0 absent hides the device", {{0, 4, 1, Device(0x8086, 0x1001, 0x80)}}, ""},
        WalkCase{"bridges, devices on every bus up to 254, not 255",
                 {{0, 1, 0, Device(0x8086, 0x244E, 0x01)}, {1, 31, 0, Device(0x10DE, 0x0001)},
                  {254, 0, 0, Device(0x1AF4, 0x1000)}, {255, 0, 0, Device(0x1AF4, 0x1001)}},
                 "00:01.0/0b 01:1f.0/0 fe:00.0/0"},
        WalkCase{"header type 2 is kept with bit 7 removed",
                 {{0, 2, 0, Device(0x1180, 0x0476, 0x82)}}, "00:02.0/0m"},
        WalkCase{"vendor 0 is a function", {{0, 0, 0, Device(0x0000, 0x0000)}}, "00:00.0/0"}));

// The byte at 0x40 is the first one beyond the sixteen 32-bit values a record holds, so it must
// not affect the comparison.
TEST(PciWalk, KeepsTheFirst64BytesAndHeaderType) {
  pcitest::TempDir dir;
  Config c = Device(0x14E4, 0x1639, 0x80).u32(0x10, 0xF8000004).u32(0x3C, 0x0000011C).u8(0x40, 0xAA);
  pcitest::WriteMemory(dir.path(), nullptr);
  pcitest::WriteFunctions(dir.path(), {{5, 0, 0, c}});
  pcitest::MachineScope machine(dir.path());
  int status;
  PCIFunctionRecord* list = GetPCIData(&status);
  ASSERT_NE(list, nullptr);
  PCIFunctionRecord expected = pcitest::Record(c, 5);
  EXPECT_EQ(std::memcmp(list->config, expected.config, sizeof expected.config), 0);
  EXPECT_EQ(list->headerType, 0);
  // The bit is kept in place, so the field is 0x80 and not 1; code that uses it should test for
  // non-zero.
  EXPECT_EQ(list->multiFunction, 0x80u);
  CleanUpPCIData(list);
}

TEST(PciSlots, FromTheRoutingTable) {
  pcitest::TempDir dir;
  platform::PirTable routing;
  // Slot takes the slot number first, then bus and device. Device 02:00 is listed with slot 3 and
  // again with slot 9, and the result must be 3.
  routing.entries = {pcitest::Slot(0, 0, 0x1F), pcitest::Slot(3, 2, 0), pcitest::Slot(0x80, 0, 4),
                     pcitest::Slot(9, 2, 0)};  // a later entry for the same device does not count
  pcitest::WriteMemory(dir.path(), &routing);
  // Device 1Fh is written before 1Eh, but the expected list has them in ascending order: the order
  // comes from the walk, not from how the image was made.
  pcitest::WriteFunctions(dir.path(), {{0, 4, 0, Device(0x8086, 0x1)},
                                       {0, 0x1F, 0, Device(0x8086, 0x2)},
                                       {0, 0x1E, 0, Device(0x8086, 0x3, 1)},
                                       {2, 0, 0, Device(0x8086, 0x4, 0x80)},
                                       {2, 0, 1, Device(0x8086, 0x5, 0x80)},
                                       {3, 0, 0, Device(0x8086, 0x6)}});
  pcitest::MachineScope machine(dir.path());
  int status;
  PCIFunctionRecord* list = GetPCIData(&status);
  EXPECT_EQ(status, 0);
  // Both functions of 02:00 get its slot; devices not in the table keep 0.
  EXPECT_EQ(Walk(list), "00:04.0/128 00:1e.0/0b 00:1f.0/0 02:00.0/3m 02:00.1/3m 03:00.0/0");
  CleanUpPCIData(list);
}

// An image with one function and ROUTING (or no table), after the
// installation check: what GetSlotInfoFromIRQRouting is called with.
struct InstalledImage {
  // The members are initialised before this body runs, so machine already points at dir when the
  // files are written. The files must exist before IsPCIBIOSPresent, which fills entry and inst
  // from them.
  explicit InstalledImage(const platform::PirTable* routing) {
    pcitest::WriteMemory(dir.path(), routing);
    pcitest::WriteFunctions(dir.path(), {{0, 0, 0, Device(0x8086, 0x1)}});
    present = IsPCIBIOSPresent(entry, &inst);
  }
  pcitest::TempDir dir;
  pcitest::MachineScope machine{dir.path()};
  uint8_t entry[1] = {};
  PCIBiosInstallation inst{};
  int present = -2;
};

TEST(PciSlots, NoTableLeavesSlotsAlone) {
  // Without a routing table the first call succeeds: no slots, status 0.
  InstalledImage image(nullptr);
  ASSERT_EQ(image.present, 0);
  PCIFunctionRecord r = pcitest::Record(Device(0x8086, 1));
  // A non-zero slot is planted so that a call which cleared it would be noticed.
  r.slot = 7;
  EXPECT_EQ(GetSlotInfoFromIRQRouting(&r, image.entry, &image.inst), 0);
  EXPECT_EQ(r.slot, 7);  // untouched
  EXPECT_EQ(GetSlotInfoFromIRQRouting(&r, nullptr, &image.inst), kStatusBadArgument);
  EXPECT_EQ(GetSlotInfoFromIRQRouting(&r, image.entry, nullptr), kStatusBadArgument);
  EXPECT_EQ(IsPCIBIOSPresent(nullptr, &image.inst), kStatusBadArgument);
}

TEST(PciSlots, WrongSegmentGivesMinusOne) {
  platform::PirTable routing;
  routing.entries = {pcitest::Slot(1, 0, 0)};
  InstalledImage image(&routing);
  ASSERT_EQ(image.present, 0);
  PCIFunctionRecord r = pcitest::Record(Device(0x8086, 1));
  PCIBiosInstallation wrong = image.inst;
  // Only this copy gets another segment; image.inst stays as the installation check left it. The
  // second call, with the same record and the right segment, then succeeds and shows that the
  // segment alone caused the -1.
  wrong.es = static_cast<uint16_t>(image.inst.es + 8);
  EXPECT_EQ(GetSlotInfoFromIRQRouting(&r, image.entry, &wrong), -1);
  EXPECT_EQ(r.slot, 0);
  EXPECT_EQ(GetSlotInfoFromIRQRouting(&r, image.entry, &image.inst), 0);
  EXPECT_EQ(r.slot, 1);
}

// The bytes at 0x10 are DD CC BB AA in memory order, so two bytes from 0x10 read CCDD and one byte
// from 0x13 reads AA. Device 31 function 7 is the highest address that fits: 31 * 8 + 7 = 255. A
// two-byte read at an odd offset gives 0x87, while an unsupported size gives kStatusBadArgument.
TEST(PciConfigRead, ArgumentsAndWidths) {
  pcitest::TempDir dir;
  pcitest::WriteMemory(dir.path(), nullptr);
  pcitest::WriteFunctions(dir.path(), {{0, 31, 7, Device(0x8086, 0x3A30).u32(0x10, 0xAABBCCDD)}});
  pcitest::MachineScope machine(dir.path());
  uint8_t entry[1] = {};
  struct Case {
    uint8_t device, function;
    uint16_t offset;
    int size, rc;
    uint32_t value;
  } cases[] = {
      {31, 7, 0x10, 4, 0, 0xAABBCCDD}, {31, 7, 0x10, 2, 0, 0xCCDD}, {31, 7, 0x13, 1, 0, 0xAA},
      {31, 7, 0x11, 2, 0x87, 0},       {31, 7, 0x10, 3, kStatusBadArgument, 0},
      {32, 0, 0x00, 2, kStatusBadArgument, 0},  // would not fit the devfn byte
      {0, 8, 0x00, 2, kStatusBadArgument, 0},
  };
  for (const Case& c : cases) {
    // The preset pattern shows whether a narrow read clears the upper bytes: a two-byte read must
    // give 0000CCDD, not 5A5ACCDD. After a failure the value is not checked.
    uint32_t value = 0x5A5A5A5A;
    EXPECT_EQ(ReadPCIConfig(&value, 0, c.device, c.function, c.offset, entry, c.size), c.rc)
        << int(c.device) << "." << int(c.function) << "@" << c.offset << "/" << c.size;
    if (c.rc == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Each flag says which part of the image is built. Without memory, the directory and badChecksum
// flags have no effect.
struct FailureCase {
  const char* what;
  bool memory, directory, badChecksum, devices;
};

class PciDataFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PciDataFailure, GivesNoListAndSourceFailed) {
  const FailureCase& c = GetParam();
  pcitest::TempDir dir;
  if (c.memory) pcitest::WriteMemory(dir.path(), nullptr, c.directory, c.badChecksum);
  if (c.devices) pcitest::WriteFunctions(dir.path(), {{0, 0, 0, Device(0x8086, 0x1)}});
  pcitest::MachineScope machine(dir.path());
  // Starts as success, so a failure that forgot to set the status would be caught.
  int status = 0;
  EXPECT_EQ(GetPCIData(&status), nullptr);
  EXPECT_EQ(status, kStatusSourceFailed);
}

INSTANTIATE_TEST_SUITE_P(Table, PciDataFailure,
                         ::testing::Values(FailureCase{"no physical memory", false, false, false, true},
                                           FailureCase{"no BIOS32 directory", true, false, false, true},
                                           FailureCase{"directory checksum wrong", true, true, true, true},
                                           FailureCase{"no PCI configuration space at all", true, true, false, false}));

TEST(PciData, TruncatedServiceAreaFails) {
  pcitest::TempDir dir;
  pcitest::WriteMemory(dir.path(), nullptr);
  pcitest::WriteFunctions(dir.path(), {{0, 0, 0, Device(0x8086, 0x1)}});
  // The directory header at 0xE0000 and its entry at 0xE0010 survive the cut; only the last 32 KB
  // below 1 MB are gone. The assertion stops the test if the file could not be shortened, since
  // the checks below would then run on a complete image.
  ASSERT_EQ(truncate((dir.path() + "/dev/mem").c_str(), 0xF8000), 0);
  pcitest::MachineScope machine(dir.path());
  int status = 0;
  EXPECT_EQ(GetPCIData(&status), nullptr);
  EXPECT_EQ(status, kStatusSourceFailed);
}

}  // namespace
