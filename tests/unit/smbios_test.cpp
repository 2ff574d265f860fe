// SMBIOS table reader: end conditions, fill patterns, strings, the three
// orderings, every refusal, and real tables cross-checked with dmidecode.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sstream>

#include "smbios_fixture.h"
#include "survey/smbios.h"

using namespace smbtest;

namespace {

// Ties the table to the status of its open and closes it when the test ends. An ASSERT that
// returns early still reaches the destructor, so tests using this type need no close of their own.
struct Opened {
  SmbiosTableInfo info;
  int status = 0;
  ~Opened() { _smblist_SmbiosTableInfoClose(&info); }
};

// The memory and its view are locals and end with this call, so a test can later read only what
// the open left in info.
void OpenTable(Opened* o, const std::vector<Structure>& list, EntryPoint ep,
               unsigned flags = kSmbCaptureFlags) {
  // A count of zero means the test did not set one, and the list size is announced instead: three
  // structures give 3. A table announcing zero structures therefore cannot be made through this
  // helper.
  if (ep.count == 0) ep.count = static_cast<uint16_t>(list.size());
  Memory m = Place(Table(list), ep);
  SmbiosMemoryView v = m.view();
  o->status = _smblist_SmbiosTableInfoOpenView(&o->info, flags, &v);
}

// The formatted length includes the 4 header bytes and must not be below 4, since the subtraction
// is unsigned and would wrap. The default makes 4 header bytes, "a" with its zero and the closing
// zero: 7 bytes.
Structure S(uint8_t type, uint16_t handle, std::vector<std::string> strings = {"a"},
            std::size_t formatted = 4) {
  return {type, handle, std::vector<uint8_t>(formatted - 4, 0x11), std::move(strings)};
}

// Lists the types in address order, which is the order in the table, so one comparison checks both
// which structures were kept and their sequence.
std::vector<int> Types(const SmbiosTableInfo& info) {
  std::vector<int> t;
  for (const SmbiosStructure* s : ByAddress(info)) t.push_back(s->type);
  return t;
}

}  // namespace

TEST(SmbiosEnd, Type127EndsTheTableEvenWithBytesBehind) {
  Opened o;
  EntryPoint ep;
  // The count is larger than the four structures present, so only type 127 can explain a stop
  // after two.
  ep.count = 10;
  OpenTable(&o, {S(0, 1), S(127, 2), S(4, 3), S(4, 4)}, ep);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(Types(o.info), (std::vector<int>{0, 127}));
  // The end structure is itself read, counted and kept in the lists.
  EXPECT_EQ(o.info.cursor.read, 2);
}

TEST(SmbiosEnd, AnnouncedCountEndsATableWithoutType127) {
  Opened o;
  EntryPoint ep;
  // The third structure is well formed and inside the table, so nothing but the count keeps it
  // out.
  ep.count = 2;
  OpenTable(&o, {S(0, 1), S(1, 2), S(4, 3)}, ep);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(Types(o.info), (std::vector<int>{0, 1}));
}

TEST(SmbiosEnd, TableLengthEndsATableWithoutType127) {
  Opened o;
  EntryPoint ep;
  // With 50 announced and three present, the reader runs out of bytes first. That is a normal end
  // with status 0, as long as the last structure closes exactly at the table length.
  ep.count = 50;
  OpenTable(&o, {S(0, 1), S(1, 2), S(4, 3)}, ep);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(Types(o.info), (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(o.info.cursor.consumed, o.info.cursor.tableLength);
}

TEST(SmbiosRead, EmptyStringsAreaGivesFormattedLengthPlusTwo) {
  Opened o;
  OpenTable(&o, {S(1, 1, {}, 8), S(127, 2, {})}, EntryPoint{});
  ASSERT_EQ(o.status, 0);
  auto list = ByAddress(o.info);
  ASSERT_EQ(list.size(), 2u);
  // Without strings two zero bytes still follow the formatted part: 8 + 2 = 10. The next structure
  // must then start 10 bytes after the table's address, 0x100000.
  EXPECT_EQ(list[0]->length, 10u);
  EXPECT_EQ(list[1]->physicalAddress, 0x100000u + 10);
}

TEST(SmbiosRead, SingleZeroBetweenStringsIsSkipped) {
  Opened o;
  OpenTable(&o, {S(1, 1, {"ab", "cde"}, 6)}, EntryPoint{});
  ASSERT_EQ(o.status, 0);
  // Six formatted bytes, "ab" with its zero (3), "cde" with its zero (4) and the closing zero (1)
  // make 14. Stopping at the first single zero would give a shorter length.
  EXPECT_EQ(ByAddress(o.info)[0]->length, 6u + 3 + 4 + 1);
}

// The part of the copy behind a structure is filled with a byte chosen by the open flags. The
// structure here has 8 + 2 + 1 = 11 bytes, so the check runs from byte 11 to the end of the copy.
TEST(SmbiosRead, FillPatternFollowsTheOpenFlags) {
  struct Case {
    unsigned flags;
    uint8_t expected;
  } cases[] = {{0xB02, 0xFF}, {0x900, 0x5A}, {0xD00, 0xA5}, {0xF00, 0x00}, {0x800, 0x00}};
  for (const Case& c : cases) {
    Opened o;
    EntryPoint ep;
    OpenTable(&o, {S(1, 1, {"x"}, 8)}, ep, c.flags);
    ASSERT_EQ(o.status, 0);
    const SmbiosStructure* s = ByAddress(o.info)[0];
    for (std::size_t i = s->length; i < kSmbCopySize; ++i) {
      ASSERT_EQ(s->copy[i], c.expected) << std::hex << c.flags << " at " << i;
    }
  }
}

// The two flag values differ only in bit 0x02. With it the table copy stays and positions point
// into it, the first one at its base; without it both pointers must be null, so that no position
// points to a dropped copy.
TEST(SmbiosRead, KeepFlagDecidesWhetherTheTableCopyStays) {
  Opened kept, dropped;
  OpenTable(&kept, {S(1, 1)}, EntryPoint{}, 0xB02);
  OpenTable(&dropped, {S(1, 1)}, EntryPoint{}, 0xB00);
  ASSERT_EQ(kept.status, 0);
  ASSERT_EQ(dropped.status, 0);
  EXPECT_NE(kept.info.cursor.base, nullptr);
  EXPECT_EQ(ByAddress(kept.info)[0]->position, kept.info.cursor.base);
  EXPECT_EQ(dropped.info.cursor.base, nullptr);
  EXPECT_EQ(ByAddress(dropped.info)[0]->position, nullptr);
}

// Strings are numbered from 1. Number 0 and numbers past the last string are no error: they give
// status 0 and an empty text, also for a structure without strings.
TEST(SmbiosStrings, NumbersZeroOneAndPastTheEnd) {
  Opened o;
  OpenTable(&o, {S(1, 1, {"first", "second"}, 27), S(2, 2, {})}, EntryPoint{});
  ASSERT_EQ(o.status, 0);
  auto list = ByAddress(o.info);
  char buf[500];
  struct Case {
    const SmbiosStructure* s;
    int number;
    const char* text;
  } cases[] = {
      {list[0], 0, ""}, {list[0], 1, "first"}, {list[0], 2, "second"}, {list[0], 3, ""},
      {list[0], 200, ""}, {list[1], 1, ""}, {list[1], 2, ""},
  };
  for (const Case& c : cases) {
    // Overwrites the previous answer, so an empty result must come from a terminator written by
    // this call.
    std::memset(buf, 'z', sizeof buf);
    ASSERT_EQ(GetSMBIOSString(c.s, c.number, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.text) << c.number;
  }
  // The strings start right behind the 27 formatted bytes; comparing 6 bytes includes the zero
  // after "first".
  EXPECT_EQ(std::memcmp(list[0]->copy + 27, "first", 6), 0);
  // A missing structure, unlike a number out of range, is refused with a status of its own.
  EXPECT_EQ(GetSMBIOSString(nullptr, 1, buf, sizeof buf), kSmbMissingArgument);
}

TEST(SmbiosStrings, CopyIsCutToTheBuffer) {
  Opened o;
  OpenTable(&o, {S(1, 1, {"abcdefgh"})}, EntryPoint{});
  char buf[4];
  // Four bytes hold three characters and the terminator. The cut is not reported: the status stays
  // 0.
  ASSERT_EQ(GetSMBIOSString(ByAddress(o.info)[0], 1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "abc");
}

TEST(SmbiosLists, TypeHandleAndAddressOrderings) {
  Opened o;
  OpenTable(&o, {S(17, 0x30), S(4, 0x10), S(17, 0x20), S(4, 0x05), S(127, 0x40)}, EntryPoint{});
  ASSERT_EQ(o.status, 0);
  std::vector<uint16_t> memory, handles;
  // The chain of one type keeps table order, so 0x30 comes before 0x20 although its handle is
  // higher.
  for (const SmbiosStructure* s = smb_FirstOfType(&o.info, 17); s; s = s->typeNext)
    memory.push_back(smb_Handle(s));
  EXPECT_EQ(memory, (std::vector<uint16_t>{0x30, 0x20}));
  // This chain is sorted by rising handle, whatever the order in the table.
  for (const SmbiosStructure* s = o.info.handleList; s; s = s->hndlNext) handles.push_back(smb_Handle(s));
  EXPECT_EQ(handles, (std::vector<uint16_t>{0x05, 0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(Types(o.info), (std::vector<int>{17, 4, 17, 4, 127}));
  // The back links mirror the forward ones.
  const SmbiosStructure* second = smb_FirstOfType(&o.info, 4)->typeNext;
  EXPECT_EQ(second->typePrev, smb_FirstOfType(&o.info, 4));
  EXPECT_EQ(smb_FirstOfType(&o.info, 9), nullptr);
}

TEST(SmbiosRefusal, NoDoubleZeroBeforeTheEnd) {
  std::vector<uint8_t> t = Table({S(0, 1), S(1, 2)});
  // A type 4 structure with 4 formatted bytes and handle 3, whose strings area runs into the end
  // of the table after "c".
  std::vector<uint8_t> broken = {4, 4, 3, 0, 'a', 'b', 0, 'c'};  // no closing double zero
  t.insert(t.end(), broken.begin(), broken.end());
  EntryPoint ep;
  // Announces more than the two good structures, so the count does not end the reading before the
  // broken one.
  ep.count = 5;
  Memory m = Place(t, ep);
  SmbiosMemoryView v = m.view();
  SmbiosTableInfo info;
  EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v), kSmbNoDoubleZero);
  // A refusal keeps what was read before it, so the lists stay usable and the table still has to
  // be closed.
  EXPECT_EQ(Types(info), (std::vector<int>{0, 1}));
  _smblist_SmbiosTableInfoClose(&info);
}

TEST(SmbiosRefusal, StructureLongerThan256Bytes) {
  Opened o;
  EntryPoint ep;
  ep.count = 3;
  // The middle structure takes 4 + 260 + 2 = 266 bytes. The reader stops there and does not skip
  // to the valid type 4 behind it.
  OpenTable(&o, {S(0, 1), S(1, 2, {std::string(260, 'x')}), S(4, 3)}, ep);
  EXPECT_EQ(o.status, kSmbTooLong);
  EXPECT_TRUE(o.info.cursor.state & kSmbStateTooLong);
  EXPECT_EQ(Types(o.info), (std::vector<int>{0}));
}

TEST(SmbiosRefusal, Exactly256BytesIsAccepted) {
  Opened o;
  // Four header bytes, 250 characters, the string's zero and the closing zero make exactly 256,
  // the largest size accepted.
  OpenTable(&o, {S(1, 1, {std::string(256 - 4 - 2, 'x')})}, EntryPoint{});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ByAddress(o.info)[0]->length, 256u);
}

TEST(SmbiosRefusal, MoreThan200StructuresKeepsTheFirst200) {
  std::vector<Structure> list;
  // Each handle is different, because a repeated one would stop the open before the pool runs out.
  for (int i = 0; i < 205; ++i) list.push_back(S(10, static_cast<uint16_t>(i), {}));
  Opened o;
  testing::internal::CaptureStdout();
  OpenTable(&o, list, EntryPoint{});
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.status, kSmbNoMemory);
  EXPECT_EQ(ByAddress(o.info).size(), 200u);
  // The message is compared to the byte, including the carriage returns and the two leading
  // spaces.
  EXPECT_EQ(printed,
            "ERROR:  -2001: SMB_LIST::smblist_smbiostableinfo_new()@0x0002:\r\n"
            "  Insufficient Memory.\r\n");
}

TEST(SmbiosRefusal, DuplicateHandleStopsTheOpen) {
  Opened o;
  // The third structure repeats handle 7 of the first. The open ends there, so type 17 is not
  // reached although its handle is free.
  OpenTable(&o, {S(0, 7), S(1, 8), S(4, 7), S(17, 9)}, EntryPoint{});
  EXPECT_EQ(o.status, kSmbMemoryOrDuplicate);
  EXPECT_EQ(Types(o.info), (std::vector<int>{0, 1}));
  int used = 0;
  // A type of -1 marks a free pool slot.
  for (int i = 0; i < kSmbPoolSize; ++i) used += o.info.pool[i].type != -1;
  EXPECT_EQ(used, 2);  // the refused slot went back to the pool
}

TEST(SmbiosEntryPoint, TableOutsideMemory) {
  std::vector<uint8_t> t = Table({S(0, 1)});
  EntryPoint ep;
  ep.count = 1;
  // The entry point itself is found, but the table address in it lies outside the view.
  ep.tableAddress = 0x7FFFFF00;
  Memory m = Place(t, ep);
  SmbiosMemoryView v = m.view();
  SmbiosTableInfo info;
  EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v), kSmbMemoryOrDuplicate);
  // The same status also stands for a duplicate handle, so the empty list shows that no structure
  // was read.
  EXPECT_EQ(info.addressList, nullptr);
  _smblist_SmbiosTableInfoClose(&info);
}

TEST(SmbiosEntryPoint, NotFoundAndMisaligned) {
  std::vector<uint8_t> mem(0x100000, 0);
  std::memcpy(&mem[0xF0008], "_SM_", 4);  // not on a 16-byte boundary
  // This anchor is aligned but is the five-character one, which the reader does not accept as an
  // entry point.
  std::memcpy(&mem[0xF0100], "_SM3_", 5);
  SmbiosMemoryView v{mem.data(), mem.size()};
  SmbiosTableInfo info;
  EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v), kSmbNoEntryPoint);
  // The view ends inside the scan area, which gives a different status from a complete area
  // without an anchor.
  SmbiosMemoryView tooSmall{mem.data(), 0xF8000};
  EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &tooSmall), kSmbMemoryOrDuplicate);
}

TEST(SmbiosEntryPoint, LengthQuirksStayInsideTheBlock) {
  // Minor version 1 with length 30 is still copied as 31 bytes, while minor version 3 with 30 is
  // taken at its word. A length of 0xFF is cut to 31.
  struct Case {
    uint8_t minor, length;
    std::size_t copied;
  } cases[] = {{1, 30, 31}, {3, 30, 30}, {3, 0xFF, 31}, {3, 0x1F, 31}};
  for (const Case& c : cases) {
    EntryPoint ep;
    ep.minor = c.minor;
    ep.length = c.length;
    ep.count = 1;
    Memory m = Place(Table({S(0, 1)}), ep);
    m.bytes[0xF0000 + 30] = 0x21;  // the revision byte
    m.bytes[0xF0000 + 31] = 0x99;  // never part of the block
    SmbiosMemoryView v = m.view();
    SmbiosTableInfo info;
    EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v), 0);
    // Byte 30 is the last of a 31-byte block, so it shows 0x21 only when 31 bytes were copied and
    // stays 0 after 30.
    EXPECT_EQ(info.entry.bytes[30], c.copied == 31 ? 0x21 : 0) << int(c.length);
    EXPECT_EQ(info.entry.physicalAddress, 0xF0000u);
    EXPECT_EQ(smb_MinorVersion(&info), c.minor);
    _smblist_SmbiosTableInfoClose(&info);
  }
}

TEST(SmbiosEntryPoint, AnchorAtTheVeryEndOfTheScanArea) {
  std::vector<uint8_t> mem(0x100000, 0);
  // The last 16-byte boundary below 1 MB.
  std::memcpy(&mem[0xFFFF0], "_SM_", 4);
  // The length byte claims 255 while 16 bytes remain, so the copy must be limited by the memory
  // and not by this value.
  mem[0xFFFF5] = 0xFF;
  SmbiosMemoryView v{mem.data(), mem.size()};
  SmbiosTableInfo info;
  // Only 16 bytes of it exist: no table fields, an empty table.
  EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v), kSmbNoDoubleZero);
  _smblist_SmbiosTableInfoClose(&info);
}

TEST(SmbiosImage, SampleServerThroughDevMem) {
  MachineScope scope(std::string(SURVEY_MACHINES_DIR) + "/sample-server");
  SmbiosTableInfo info;
  ASSERT_EQ(_smblist_SmbiosTableInfoOpen(&info, kSmbCaptureFlags), 0);
  EXPECT_EQ(smb_MajorVersion(&info), 2);
  EXPECT_EQ(smb_MinorVersion(&info), 3);
  std::vector<int> types = Types(info);
  EXPECT_EQ(types.back(), 127);
  // Types from 128 up are left to vendors by the SMBIOS standard; the reader must keep them like
  // the others.
  for (int t : {0, 1, 4, 7, 16, 17, 193, 195, 199, 204}) EXPECT_NE(smb_FirstOfType(&info, t), nullptr) << t;
  _smblist_SmbiosTableInfoClose(&info);
}

TEST(SmbiosImage, TablePastTheEndOfDevMem) {
  TempDir dir;
  EntryPoint ep;
  ep.count = 1;
  ep.tableAddress = 0x2000000;  // the image's memory ends at 1 MB
  Memory m = Place(Table({S(0, 1)}), ep);
  dir.Write("dev/mem", std::string(m.bytes.begin(), m.bytes.end()));
  MachineScope scope(dir.path());
  SmbiosTableInfo info;
  EXPECT_EQ(_smblist_SmbiosTableInfoOpen(&info, kSmbCaptureFlags), kSmbMemoryOrDuplicate);
  // The entry point stays filled in, which shows that the failure came later, at the table.
  EXPECT_EQ(info.entry.physicalAddress, 0xF0000u);
  _smblist_SmbiosTableInfoClose(&info);
}

TEST(SmbiosImage, NoMemoryFileGivesMemoryError) {
  TempDir dir;
  MachineScope scope(dir.path());
  SmbiosTableInfo info;
  // A missing memory file is told apart from a readable one that holds no entry point.
  EXPECT_EQ(_smblist_SmbiosTableInfoOpen(&info, kSmbCaptureFlags), kSmbMemoryOrDuplicate);
}

// ----- real tables, read as dmidecode reads them -----

TEST(SmbiosRealTables, EveryStructureDmidecodeListsIsRead) {
  if (RunCommand("command -v dmidecode").empty()) GTEST_SKIP() << "dmidecode is not installed";
  std::vector<std::string> dumps = RealDumps();
  // The totals at the end add up to these ten dumps: 5 + 3 + 2.
  ASSERT_EQ(dumps.size(), 10u);
  int readable = 0, refused = 0, v3 = 0;
  for (const std::string& dump : dumps) {
    SCOPED_TRACE(dump);
    TempDir dir;
    ASSERT_TRUE(BuildImage(dump, dir));
    MachineScope scope(dir.path() + "/img");
    SmbiosTableInfo info;
    int status = OpenQuietly(&info);
    std::vector<DmiStructure> dmi = DmidecodeStructures(dump);
    ASSERT_FALSE(dmi.empty());

    FILE* f = std::fopen(dump.c_str(), "rb");
    // The fifth byte stays zero and ends the four characters read from the start of the dump.
    char anchor[5] = {};
    ASSERT_EQ(std::fread(anchor, 1, 4, f), 4u);
    std::fclose(f);
    if (std::string(anchor) != "_SM_") {
      EXPECT_EQ(status, kSmbNoEntryPoint);
      ++v3;
      continue;
    }
    // Where the reader must stop, by the rules: the first structure over
    // 256 bytes, or the 201st.
    std::size_t fits = 0;
    int expected = 0;
    for (const DmiStructure& s : dmi) {
      // Size is tested before the pool limit, so a 201st structure that is also too long is
      // expected to give the too-long status.
      if (s.bytes.size() > kSmbCopySize) {
        expected = kSmbTooLong;
        break;
      }
      if (fits == static_cast<std::size_t>(kSmbPoolSize)) {
        expected = kSmbNoMemory;
        break;
      }
      ++fits;
    }
    EXPECT_EQ(status, expected);
    std::vector<const SmbiosStructure*> ours = ByAddress(info);
    // Also holds for refused tables: everything before the stopping point must be there, and the
    // loop below relies on equal counts.
    ASSERT_EQ(ours.size(), fits);
    for (std::size_t i = 0; i < fits; ++i) {
      EXPECT_EQ(ours[i]->type, dmi[i].type) << i;
      EXPECT_EQ(smb_Handle(ours[i]), dmi[i].handle) << i;
      ASSERT_EQ(ours[i]->length, dmi[i].bytes.size()) << i;
      EXPECT_EQ(std::memcmp(ours[i]->copy, dmi[i].bytes.data(), ours[i]->length), 0) << i;
    }
    if (expected == 0) ++readable; else ++refused;
    _smblist_SmbiosTableInfoClose(&info);
  }
  // Fixed totals reveal a dump that moves from one group to another even when its own checks still
  // pass.
  EXPECT_EQ(readable, 5);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(v3, 2);
}

// ----- the image tool -----

TEST(SmbiosImageTool, RealDumpsPlacedAsDmidecodeFindsThem) {
  if (RunCommand("command -v dmidecode").empty()) GTEST_SKIP() << "dmidecode is not installed";
  for (const std::string& dump : RealDumps()) {
    SCOPED_TRACE(dump);
    TempDir dir;
    ASSERT_TRUE(BuildImage(dump, dir));
    // dmidecode scans the image like firmware memory: anchor, checksums and
    // the rewritten table address must all hold for it to list anything.
    std::string placed = RunCommand("dmidecode -d '" + dir.path() + "/img/dev/mem' -u 2>/dev/null | grep -c '^Handle'");
    std::string original = RunCommand("dmidecode --from-dump '" + dump + "' -u 2>/dev/null | grep -c '^Handle'");
    EXPECT_EQ(placed, original);
    // grep -c prints a count and a newline even without a match, so two empty listings would
    // compare equal without this check.
    EXPECT_NE(original, "0\n");
  }
}

TEST(SmbiosImageTool, RefusesBadSourcesAndTakenBytes) {
  std::string tool = std::string(SURVEY_BINARY_DIR) + "/tools-bin/smbiosimage";
  struct Case {
    const char* what;
    const char* listing;
    bool ok;
  } cases[] = {
      {"no version", "structure 1 1\n", false},
      {"unknown directive", "version 2 3\nstructur 1 1\n", false},
      {"value outside a structure", "version 2 3\nu8 1\n", false},
      {"unterminated text", "version 2 3\nstructure 1 1\nstring \"abc\n", false},
      {"entry on taken bytes", "version 2 3\nentry 0xF0000\nstructure 1 1\n", false},
      {"good listing", "version 2 3\nstructure 1 1\nu8 1\nstring \"x\"\nstructure 127 2\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string src = dir.path() + "/src", img = dir.path() + "/img";
    dir.Write("src/smbios.txt", c.listing);
    // Something memimage placed at 0xF0000, in a megabyte of memory.
    std::string memory(0x100000, '\0');
    // Three taken bytes at 0xF0000 make the listing that asks for its entry there collide, and the
    // good listing find another place.
    memory.replace(0xF0000, 3, "ROM");
    dir.Write("img/dev/mem", memory);
    int rc = std::system(("'" + tool + "' '" + src + "' '" + img + "' 2>/dev/null").c_str());
    EXPECT_EQ(rc == 0, c.ok) << c.what;
    if (!c.ok) continue;
    MachineScope scope(img);
    SmbiosTableInfo info;
    EXPECT_EQ(_smblist_SmbiosTableInfoOpen(&info, kSmbCaptureFlags), 0);
    EXPECT_EQ(Types(info), (std::vector<int>{1, 127}));
    // The reader looks for the anchor only on 16-byte boundaries.
    EXPECT_EQ(info.entry.physicalAddress % 16, 0u);
    EXPECT_GE(info.entry.physicalAddress, 0xF0020u);  // clear of the bytes already there
    _smblist_SmbiosTableInfoClose(&info);
  }
}

TEST(SmbiosSamples, EveryStructureDmidecodeFindsInTheSampleImagesIsRead) {
  if (RunCommand("command -v dmidecode").empty()) GTEST_SKIP() << "dmidecode is not installed";
  for (const char* name : {"sample-server", "sample-blade", "sample-smbios21", "sample-smbios20"}) {
    SCOPED_TRACE(name);
    std::string image = std::string(SURVEY_MACHINES_DIR) + "/" + name;
    std::vector<DmiStructure> dmi = DmidecodeStructures(image + "/dev/mem", true);
    ASSERT_FALSE(dmi.empty());
    MachineScope scope(image);
    SmbiosTableInfo info;
    // Unlike the real dumps, these images must all open without a refusal, so the counts are
    // compared in full.
    ASSERT_EQ(_smblist_SmbiosTableInfoOpen(&info, kSmbCaptureFlags), 0);
    std::vector<const SmbiosStructure*> ours = ByAddress(info);
    ASSERT_EQ(ours.size(), dmi.size());
    for (std::size_t i = 0; i < dmi.size(); ++i) {
      EXPECT_EQ(smb_Handle(ours[i]), dmi[i].handle) << i;
      ASSERT_EQ(ours[i]->length, dmi[i].bytes.size()) << i;
      EXPECT_EQ(std::memcmp(ours[i]->copy, dmi[i].bytes.data(), ours[i]->length), 0) << i;
    }
    _smblist_SmbiosTableInfoClose(&info);
  }
}
