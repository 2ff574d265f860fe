// The System Information Table reader: records of the sample machine byte
// for byte, and every failure path over hand-built memory.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "survey/sit.h"
#include "survey/status.h"

using testimage::TempImage;

namespace {

using Bytes = std::vector<uint8_t>;

// Physical memory with the pointer at 0xF8026 and a table at `at`.
struct SitMemory {
  // Indexes equal physical addresses, and the zero fill leaves no signature or pointer until a
  // test writes one.
  Bytes memory = Bytes(0x100000, 0);
  // The pointer is a real-mode pair, offset first, low byte first; the address is segment * 16 +
  // offset, so 0xF000:0x9000 gives 0xF9000.
  void Pointer(uint16_t segment, uint16_t offset) {
    memory[0xF8026] = offset & 0xFF;
    memory[0xF8027] = offset >> 8;
    memory[0xF8028] = segment & 0xFF;
    memory[0xF8029] = segment >> 8;
  }
  // Writes "!SIT" and the records (type, length, data...) at 0xF9000.
  void Table(const Bytes& records, const char* signature = "!SIT") {
    Pointer(0xF000, 0x9000);
    // Copies four characters and no NUL, so the first record's type byte sits directly at 0xF9004.
    std::memcpy(&memory[0xF9000], signature, 4);
    std::copy(records.begin(), records.end(), memory.begin() + 0xF9004);
  }
  int Parse(SITData* table) const { return ParseSITData({memory.data(), memory.size(), 0}, table); }
};

// A fill of 0xAA lets a test tell a slot the reader cleared (length 0) from one it never touched
// (length 0xAA).
std::unique_ptr<SITData> Table(uint8_t fill) {
  auto t = std::make_unique<SITData>();
  std::memset(t.get(), fill, sizeof(SITData));
  return t;
}

// Copies exactly `length` bytes, so comparing the result checks the recorded length as well as the
// contents.
Bytes Data(const SITSlot& s) { return Bytes(s.data, s.data + s.length); }

}  // namespace

TEST(GetSITData, SampleServerRecordsComeBackByteForByte) {
  testimage::MachineScope scope(testimage::SampleImage("sample-server"));
  auto table = Table(0xAA);
  ASSERT_EQ(GetSITData(table.get()), 0);

  const Bytes processors = {0x78, 0x05, 0x01, 0x00, 0x00, 0x08, 0x05, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01,
                            0x78, 0x05, 0x01, 0x00, 0x00, 0x08, 0x05, 0x08, 0x00, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(Data(table->slot[13]), processors);
  EXPECT_EQ(table->slot[13].type, 13);

  // Type 15: the ROM name's NUL at byte 16 became a space.
  Bytes rom = {'0', '3', '1', '5', '0', '2', 0, 0, 0, 0, 0x01, 0, 0, 'P', '2', '9', ' ', '2', '0', 0, 0, 0x01, 0, 0};
  EXPECT_EQ(Data(table->slot[15]), rom);

  std::string name(reinterpret_cast<const char*>(table->slot[16].data), table->slot[16].length);
  // The explicit count of 21 keeps the closing NUL in the comparison; a plain literal would stop
  // at 20 characters.
  EXPECT_EQ(name, std::string("Vexlan VS5800 Server\0", 21));

  const Bytes microcode = {0x11, 0, 0, 0, 0x14, 0x06, 0x01, 0x20, 0xB1, 0x06, 0, 0,
                           0x11, 0, 0, 0, 0x14, 0x06, 0x01, 0x20, 0xB1, 0x06, 0, 0};
  EXPECT_EQ(Data(table->slot[18]), microcode);
  EXPECT_EQ(Data(table->slot[128]), (Bytes{5, 6, 0xD2, 0x07}));

  const SITSlot& memory = table->slot[129];
  // 37 is one leading byte plus four entries of 9 bytes. This must hold before the reads below,
  // which run to the end of the record.
  ASSERT_EQ(memory.length, 37);
  EXPECT_EQ(memory.data[0], 4);
  const Bytes socket4 = {4, 0, 0, 0, 0, 3, 3, 0, 0};
  // Skips the leading byte and three entries (3 * 9 = 27), leaving bytes 28 to 36.
  EXPECT_EQ(Bytes(memory.data + 1 + 27, memory.data + 37), socket4);
  // The shift binds tighter than the OR, so this is a little-endian word from bytes 2 and 3 of the
  // first entry.
  EXPECT_EQ(memory.data[1 + 2] | memory.data[1 + 3] << 8, 512);

  int present = 0;
  for (const SITSlot& s : table->slot) present += s.length != 0;
  // The six are 13, 15, 16, 18, 128 and 129. The count also shows that the other slots lost their
  // 0xAA fill.
  EXPECT_EQ(present, 6);
}

TEST(GetSITData, OpenFailureIsReportedOnStandardOutput) {
  TempImage image;  // no dev/mem written
  auto table = Table(0xAA);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetSITData(table.get()), ENOENT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: (SIT) Unable to opem memory file, error: 2\n");
  EXPECT_EQ(table->slot[0].length, 0xAA) << "table untouched";
}

TEST(GetSITData, TruncatedImageFileGivesOpenStatus) {
  SitMemory m;
  m.Table({16, 3, 'a', 'b', 'c', 0});
  TempImage image;
  image.Put(0, m.memory);
  // Type and length at 0xF9004 and 0xF9005 survive, but none of the three data bytes they
  // announce.
  image.Truncate(0xF9006);  // ends inside the first record
  image.WriteMemory();
  auto table = Table(0);
  EXPECT_EQ(GetSITData(table.get()), kStatusOpenFailed);
  // Keeps the offset half at 0xF8026 and drops the segment half at 0xF8028.
  image.Truncate(0xF8028);  // ends inside the pointer
  image.WriteMemory();
  EXPECT_EQ(GetSITData(table.get()), kStatusOpenFailed);
}

TEST(ParseSITData, BadTablesGiveTheOpenStatus) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*build)(SitMemory&);
    std::size_t size;  // bytes of memory handed over
    // False when the failure comes before the slots are cleared, which happens only once the first
    // type byte has been found within the memory.
    bool tableTouched;
  } cases[] = {
      {"truncated before the pointer", [](SitMemory& m) { m.Table({0}); }, 0xF8000, false},
      {"pointer outside the image", [](SitMemory& m) { m.Table({0}); m.Pointer(0xFFFF, 0xFFFF); }, 0x100000, false},
      {"pointer to the last bytes", [](SitMemory& m) { m.Table({0}); m.Pointer(0xFFFF, 0x000E); }, 0x100000, false},
      {"wrong signature", [](SitMemory& m) { m.Table({0}, "!SIS"); }, 0x100000, false},
      {"lower-case signature", [](SitMemory& m) { m.Table({0}, "!sit"); }, 0x100000, false},
      {"no first type byte", [](SitMemory& m) { m.Table({}); }, 0xF9004, false},
      {"no length byte", [](SitMemory& m) { m.Table({16}); }, 0xF9005, true},
      {"record past the end", [](SitMemory& m) { m.Table({16, 200, 'x'}); }, 0xF9010, true},
      {"no end of table", [](SitMemory& m) { m.Table({16, 1, 'x'}); }, 0xF9007, true},
  };
  // The two bad pointers differ: 0xFFFF:0xFFFF is 0x10FFEF, past the end, while 0xFFFF:0x000E is
  // 0xFFFFE, inside but with two bytes left for a four-byte signature.
  for (const Case& c : cases) {
    SitMemory m;
    c.build(m);
    auto table = Table(0xAA);
    int status = ParseSITData({m.memory.data(), c.size, 0}, table.get());
    EXPECT_EQ(status, kStatusOpenFailed) << c.name;
    // No case holds a record of type 134, so that slot's length is either the 0xAA fill or a
    // cleared 0.
    EXPECT_EQ(table->slot[134].length == 0xAA, !c.tableTouched) << c.name;
  }
}

TEST(ParseSITData, ViewWithABaseAddress) {
  SitMemory m;
  m.Table({16, 2, 'o', 'k', 0});
  auto table = Table(0);
  // Only 0xF8000.. is held; the reader addresses it physically.
  PhysicalMemoryView view{m.memory.data() + 0xF8000, 0x8000, 0xF8000};
  // Addresses have the base subtracted: the pointer at 0xF8026 is byte 0x26 of the view and the
  // table at 0xF9000 is byte 0x1000.
  ASSERT_EQ(ParseSITData(view, table.get()), 0);
  EXPECT_EQ(Data(table->slot[16]), (Bytes{'o', 'k'}));
  EXPECT_EQ(ParseSITData(view, nullptr), kStatusBadArgument);
}

TEST(ParseSITData, LaterRecordOfATypeReplacesTheEarlierOne) {
  SitMemory m;
  m.Table({16, 5, 'f', 'i', 'r', 's', 't', 13, 1, 9, 16, 3, 'n', 'e', 'w', 0});
  auto table = Table(0xAA);
  ASSERT_EQ(m.Parse(table.get()), 0);
  EXPECT_EQ(Data(table->slot[16]), (Bytes{'n', 'e', 'w'}));
  // Index 3 held the 's' of "first", so copying three new bytes over the old ones would not be
  // enough.
  EXPECT_EQ(table->slot[16].data[3], 0) << "nothing of the longer earlier record is left";
  EXPECT_EQ(Data(table->slot[13]), Bytes{9});
  EXPECT_EQ(table->slot[1].length, 0) << "slots without a record are cleared";
}

TEST(ParseSITData, TypesWithoutASlotAreSkipped) {
  struct Guarded {
    SITData table;
    // Lies behind the table, so a write just past the last slot changes the 0x5A pattern.
    uint8_t guard[512];
  };
  auto g = std::make_unique<Guarded>();
  std::memset(g.get(), 0x5A, sizeof(Guarded));
  SitMemory m;
  Bytes records = {135, 4, 1, 2, 3, 4, 255, 255};
  records.insert(records.end(), 255, 0xEE);
  // Type 134 is found only if both skipped records were stepped over by their full lengths, 4 and
  // 255; a wrong step would land among the data bytes.
  records.insert(records.end(), {134, 2, 7, 8, 0});
  m.Table(records);
  ASSERT_EQ(m.Parse(&g->table), 0);
  EXPECT_EQ(Data(g->table.slot[134]), (Bytes{7, 8}));
  for (uint8_t b : g->guard) ASSERT_EQ(b, 0x5A);
  int present = 0;
  for (const SITSlot& s : g->table.slot) present += s.length != 0;
  EXPECT_EQ(present, 1);
}

TEST(ParseSITData, RomNameCharactersAreCleanedUp) {
  // Type 15, 22 data bytes of 0x01 with the six name characters at 13.
  Bytes records(2 + 22 + 1, 0x01);
  records[0] = 15;
  records[1] = 22;
  const uint8_t name[6] = {'A', 0x00, 0x7F, 'z', 0x1F, 0xC3};
  // The 2 steps over the type and length bytes, putting the name at data bytes 13 to 18.
  std::copy(name, name + 6, records.begin() + 2 + 13);
  // Without this the 0x01 filler would be read as another record's type.
  records.back() = 0;  // end of table
  SitMemory m;
  m.Table(records);
  auto table = Table(0);
  ASSERT_EQ(m.Parse(table.get()), 0);
  const SITSlot& s = table->slot[15];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data + 13), 6), "A  z  ");
  // 0x01 is a control character like the replaced 0x1F, so its survival shows that the clean-up is
  // limited by position.
  EXPECT_EQ(s.data[12], 0x01) << "bytes outside 13..18 are kept";
  EXPECT_EQ(s.data[19], 0x01);
}

TEST(ParseSITData, EmptyTableClearsEverySlot) {
  SitMemory m;
  m.Table({0});
  auto table = Table(0xAA);
  // A table with no records is a success, not a failure, and still wipes what the caller's buffer
  // held.
  ASSERT_EQ(m.Parse(table.get()), 0);
  for (const SITSlot& s : table->slot) EXPECT_EQ(s.length, 0);
}
