// NVRAM variables and the serial number through simulated ROM services.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "smbios_fixture.h"
#include "survey/health.h"
#include "survey/nvram.h"
#include "survey/status.h"

using smbtest::MachineScope;
using smbtest::TempDir;

namespace {

// An image holding only a crom node with the given text (none: no node).
class RomImage : public testimage::FileImage {
 public:
  // Null text leaves the node out entirely, so opening it fails; any other text, even an empty
  // one, creates the file.
  explicit RomImage(const char* text) : FileImage("dev/vxlhealth/crom", text) {}
};

// Collects the names from head to tail, so a comparison checks order and count as well as content.
std::vector<std::string> Names(const EVRecord* list) {
  std::vector<std::string> n;
  for (; list; list = list->next) n.push_back(list->name);
  return n;
}

}  // namespace

TEST(NvramList, VariablesComeInIndexOrderWithTheirValues) {
  RomImage image(
      "variable VXHSTS text \"1\"\n"
      "variable VXHRN4 bytes 01 02 03 04 01\n"
      "variable VXHRN2 chars \"Rack\"\n");
  // No expected result equals -5, so a matching status shows that the call really stored one.
  int status = -5;
  EVRecord* list = GetEVData(&status);
  ASSERT_EQ(status, 0);
  // VXHRN4 stands before VXHRN2 in the node, so a list sorted by name would fail here.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"VXHSTS", "VXHRN4", "VXHRN2"}));
  const EVRecord* v = FindEVariable(list, "VXHRN4");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(v->data, v->data + v->size), (std::vector<uint8_t>{1, 2, 3, 4, 1}));
  EXPECT_EQ(FindEVariable(list, "VXHSTS")->size, 2u);  // text keeps its terminator
  EXPECT_EQ(EVariableText(FindEVariable(list, "VXHRN2")), "Rack");  // no terminator: cut at the size
  CleanUpEVData(list);
}

TEST(NvramList, EmptyNvramIsStatusZeroWithoutAList) {
  // The node exists and answers, but holds no variable. A null list alone is therefore not an
  // error; callers have to look at the status to tell an empty NVRAM from a failure.
  RomImage image("serial \"X\"\n");
  int status = -5;
  EXPECT_EQ(GetEVData(&status), nullptr);
  EXPECT_EQ(status, 0);
}

TEST(NvramList, MissingNodeGivesTheOpenError) {
  RomImage image(nullptr);
  int status = 0;
  EXPECT_EQ(GetEVData(&status), nullptr);
  // A failed open is reported as the plain errno value, not as one of the kStatus codes.
  EXPECT_EQ(status, ENOENT);
}

TEST(NvramList, FailuresInsideTheEnumeration) {
  struct Case {
    const char* extra;
    int listStatus;
  } cases[] = {
      {"fail 0xD8A4 0x8C\n", kStatusSourceFailed},  // the ROM refuses the value
      {"refuse 0xD8A6\n", kStatusSourceFailed},     // the request itself fails
      {"fail 0xD8A6 0x01\n", kStatusSourceFailed},  // any code but 136
      {"fail 0xD8A6 136\n", kStatusOk},             // 136 at once: empty
  };
  for (const Case& c : cases) {
    // Variable A is present in every case. The null list thus shows that a failure never hands out
    // a partial list, and that code 136 ends the enumeration even though a variable exists.
    std::string text = std::string("variable A text \"x\"\n") + c.extra;
    RomImage image(text.c_str());
    int status = -5;
    EVRecord* list = GetEVData(&status);
    EXPECT_EQ(status, c.listStatus) << c.extra;
    EXPECT_EQ(list, nullptr) << c.extra;
    CleanUpEVData(list);
  }
}

TEST(NvramVariable, ValuesAbove500BytesComeBackWhole) {
  // The one-byte variable comes first, so the list has to cope with a large value following a
  // small one.
  RomImage image("variable SMALL bytes 07\nvariable BIG fill 1500 0x5A\n");
  int status = -5;
  EVRecord* list = GetEVData(&status);
  ASSERT_EQ(status, 0);
  const EVRecord* big = FindEVariable(list, "BIG");
  ASSERT_NE(big, nullptr);
  // This has to stop the test on a mismatch, because the next line reads size bytes from data.
  ASSERT_EQ(big->size, 1500u);
  EXPECT_EQ(std::vector<uint8_t>(big->data, big->data + big->size), std::vector<uint8_t>(1500, 0x5A));
  CleanUpEVData(list);
}

TEST(NvramVariable, ResultCodesOfOneRead) {
  RomImage image("variable A text \"x\"\nfail 0xD8A4 0x8C\n");
  HealthNode node;
  ASSERT_EQ(node.Open(kHealthRomNode), 0);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // A single read passes the ROM's own code through, 0x8C here, whereas GetEVData turns the same
  // failure into kStatusSourceFailed.
  EXPECT_EQ(GetEVariable("A", &data, &size, node.fd()), 0x8C);
  // The caller owns the value buffer and releases it with delete[]. The pointer started as null,
  // so this also holds if the failed read stored nothing.
  delete[] data;
  EXPECT_EQ(GetEVariable(nullptr, &data, &size, node.fd()), kStatusBadArgument);
  char name[16];
  EXPECT_EQ(GetEVNumber(0, name, nullptr, &size, node.fd()), kStatusBadArgument);
  // The node has one variable, so index 5 is past the end and gives 136, the code that GetEVData
  // takes as the end of the list.
  EXPECT_EQ(GetEVNumber(5, name, &data, &size, node.fd()), 136);
  EXPECT_EQ(GetEVariable("A", &data, &size, -1), kStatusDriverFailed);
}

TEST(NvramLookup, ExactNameAndFirstMatch) {
  // The records are built from the tail forward because each one points to its successor. The
  // search order is VXHRN, VXHRN12, VXHRN1, so a comparison by prefix would stop at one of the
  // first two before it reached the exact name.
  EVRecord third{nullptr, "VXHRN1", nullptr, 0};
  EVRecord second{&third, "VXHRN12", nullptr, 0};
  EVRecord first{&second, "VXHRN", nullptr, 0};
  EXPECT_EQ(FindEVariable(&first, "VXHRN1"), &third);
  EXPECT_EQ(FindEVariable(&first, "VXHRN"), &first);
  EXPECT_EQ(FindEVariable(&first, "vxhrn1"), nullptr);
  EXPECT_EQ(FindEVariable(&first, "VXHRN123456789012"), nullptr);
  // A duplicate name after the third record: the earlier one must still win.
  third.next = new EVRecord{nullptr, "VXHRN1", nullptr, 0};
  EXPECT_EQ(FindEVariable(&first, "VXHRN1"), &third);
  // Only the duplicate is on the heap. The other records are locals, so this list must not go to
  // CleanUpEVData.
  delete third.next;
}

TEST(SerialNumber, ReadFailedAndMissing) {
  {
    // The serial has 21 letters and the buffer 18 bytes, which leaves room for 17 letters and the
    // terminator.
    RomImage image("serial \"ABCDEFGHIJKLMNOPQRSTU\"\n");
    char buf[18] = {};
    EXPECT_EQ(GetSerialNumber(buf), 0);
    EXPECT_STREQ(buf, "ABCDEFGHIJKLMNOPQ");  // 17 bytes, still terminated
  }
  {
    // The node does hold a serial here, so the failure comes from the ROM's result code and not
    // from a missing value.
    RomImage image("serial \"X\"\nfail 0xD8A0 0x87\n");
    char buf[18] = {};
    EXPECT_EQ(GetSerialNumber(buf), kStatusSourceFailed);
  }
  {
    RomImage image("variable A text \"x\"\n");  // the ROM has no serial number
    char buf[18] = {};
    EXPECT_EQ(GetSerialNumber(buf), kStatusSourceFailed);
  }
  {
    RomImage image(nullptr);
    char buf[18] = {};
    EXPECT_EQ(GetSerialNumber(buf), ENOENT);
  }
}

// The node's file is the device's state: a rewritten file answers anew,
// however soon after the last request.
TEST(SerialNumber, RewrittenNodeAnswersFromItsNewText) {
  TempDir dir;
  MachineScope scope(dir.path());
  char buf[18] = {};
  // FIRST and FIFTH give files of equal size written right after each other, so a cache that
  // judged by size and a coarse modification time would return the old serial.
  for (const char* serial : {"FIRST", "FIFTH", "SEVENTH"}) {  // the first two of one size
    dir.Write("dev/vxlhealth/crom", std::string("serial \"") + serial + "\"\n");
    // Clearing the buffer keeps the previous round's serial from satisfying the comparison.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(GetSerialNumber(buf), 0);
    EXPECT_STREQ(buf, serial);
  }
  dir.Write("dev/vxlhealth/crom", "serial \"X\"\nfail 0xD8A0 0x87\n");
  EXPECT_EQ(GetSerialNumber(buf), kStatusSourceFailed);
}

TEST(SampleServer, EveryVariableNameTheSectionsUse) {
  MachineScope scope(std::string(SURVEY_MACHINES_DIR) + "/sample-server");
  int status = -5;
  EVRecord* list = GetEVData(&status);
  ASSERT_EQ(status, 0);
  // Only the presence of each name is checked, not its value. EXPECT lets one run report every
  // missing name.
  for (const char* n : {"VXHSTS", "VXHBSS", "VXHDIS", "VXHDOS", "VXHDON", "VXHPGN", "VXHPNM", "VXHRST",
                        "VXHRCN", "VXHRLM", "VXSBKT", "VXHBKT", "VXHRN1", "VXHRN2", "VXHRN3", "VXHRN4",
                        "VXHRN5", "VXHRN6", "VXHRN7", "VXHRN8"}) {
    EXPECT_NE(FindEVariable(list, n), nullptr) << n;
  }
  CleanUpEVData(list);
  char serial[18] = {};
  EXPECT_EQ(GetSerialNumber(serial), 0);
  EXPECT_STREQ(serial, "USE2214ABC");
}
