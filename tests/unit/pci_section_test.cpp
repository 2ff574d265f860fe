// The PCI section: base address register texts, command and status flags,
// bridge windows, inherited slots, name fallbacks and level guards.
#include <gtest/gtest.h>

#include "pci_test_support.h"

namespace {

using pcitest::Config;
using pcitest::Record;

// Runs the section over RECORDS at LEVEL with NAMES as the names file.
class PciSection : public ::testing::Test {
 protected:
  // Takes the records by value because Link writes next pointers into the vector's own elements;
  // the copy stays alive until PrintPCIInfo returns. An empty vector becomes a null list. STATUS
  // goes straight to the section, so a test can pair a failure status with a non-empty list.
  std::string Print(std::vector<PCIFunctionRecord> records, int level, int status = 0) {
    // filterLevel is a global shared by the whole test binary, so the old value is put back to
    // keep one test's level from reaching the next.
    int saved = filterLevel;
    filterLevel = level;
    PCIFunctionRecord* list = pcitest::Link(records);
    std::string text = pcitest::Capture([&](FILE* out) { PrintPCIInfo(list, status, out); });
    filterLevel = saved;
    return text;
  }
  // A plain substring search, so position matters only if the expected text carries it: a leading
  // "\n" ties the text to the start of a line, and a trailing "\n" proves that nothing follows on
  // that line.
  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
  }
  // Must run before Print, since it fills the file that configFileName already points to. In a
  // test that never calls it, that path names a file the fixture has not created.
  void Names(const std::string& contents) { pcitest::WriteFile(names, contents); }
  // The order of these three members matters: names is built from dir, and use from names.
  // Destruction runs backwards, so configFileName is restored before dir goes away.
  pcitest::TempDir dir;
  std::string names = dir.path() + "/survey.ids";
  pcitest::UseNames use{names};
};

// The heading starts with an empty line and is written once per section, before the first block.
// StatusAndEmptyList shows that it appears even when there are no records.
const char kHeading[] = "\n----------------------------------------\nPCI Information\n----------------------------------------\n";

// The low four bits choose the text and are cleared from the address. Bit 0 set means I/O;
// otherwise bits 1-2 give the width and bit 3 means prefetchable. 0xE000000C ends in binary 1100,
// so it is 64bit and prefetchable at E0000000h. 0x1006 has width 3, which prints Unknown. Memory
// addresses are padded with spaces to eight columns, I/O addresses are not.
TEST(PrintMemory, RegisterTexts) {
  struct Case {
    uint32_t value;
    uint8_t index;
    const char* text;
  } cases[] = {
      {0xFEBF0008, 0, "Memory at(BAR0): FEBF0000h (32bit - prefetchable)\n"},
      {0x000F0000, 1, "Memory at(BAR1):    F0000h (32bit - non-prefetchable)\n"},
      {0x0000D001, 2, "I/O at(BAR2): D000h\n"},
      {0x0000D00D, 3, "I/O at(BAR3): D000h\n"},  // four low bits cleared for I/O too
      {0xFBB3C004, 1, "Memory at(BAR1): FBB3C000h (64bit - non-prefetchable)\n"},
      {0xE000000C, 1, "Memory at(BAR1): E0000000h (64bit - prefetchable)\n"},
      {0x000C0002, 4, "Memory at(BAR4):    C0000h (1M - non-prefetchable)\n"},
      {0x00001006, 5, "Memory at(BAR5):     1000h (Unknown - non-prefetchable)\n"},
      {0x00000010, 1, "Memory at(BAR1):       10h (32bit - non-prefetchable)\n"},  // an upper half
      {0x00000000, 0, ""},
  };
  for (const Case& c : cases) {
    // Starts at a value that is neither expected result. PrintMemory returns 1 when it wrote a
    // line and 0 for a zero register, which writes nothing.
    int rc = -1;
    std::string text = pcitest::Capture([&](FILE* out) { rc = PrintMemory(c.value, c.index, out); });
    EXPECT_EQ(text, c.text) << std::hex << c.value;
    EXPECT_EQ(rc, c.value ? 1 : 0);
  }
}

// Bits 9-10 hold the DEVSEL speed: 0x0200 is 1 (Medium) and 0x0400 is 2 (Slow). The other texts
// follow bit order around it, so 0x02B0 prints bits 5 and 7 before Medium DEVSEL, and 0xF800
// prints bits 11-15 after Fast. Bit 4, also set in 0x02B0, has no text.
TEST_F(PciSection, StatusAndDevselTexts) {
  struct Case {
    uint16_t status;
    const char* line;
  } cases[] = {
      {0x0000, "Status: Fast DEVSEL\n"},
      {0x0200, "Status: Medium DEVSEL\n"},
      {0x0400, "Status: Slow DEVSEL\n"},
      {0x0600, "Status: \n"},  // DEVSEL 3 has no text
      {0x02B0, "Status: 66 Mhz capable, Fast back-to-back capable, Medium DEVSEL\n"},
      {0x0140, "Status: User Definable Features, Data parity reported, Fast DEVSEL\n"},
      {0xF800,
       "Status: Fast DEVSEL, Signaled target-abort, Received target-abort, Received Master abort, "
       "Signaled system error, Detected Parity Error\n"},
  };
  for (const Case& c : cases) {
    // Level 4 is the lowest level that writes the Flags and Status lines; the level 3 block in
    // WholeBlockAtEachLevel has neither.
    std::string text = Print({Record(Config().u16(0x06, c.status))}, 4);
    EXPECT_TRUE(Has(text, std::string("\n") + c.line)) << std::hex << c.status << "\n" << text;
  }
}

// 0x0007 covers bits 0-2 and 0x03F8 bits 3-9, so the two cases together check each of the ten
// texts and their order. With no bit set the label is still written, followed directly by the line
// end.
TEST_F(PciSection, CommandFlags) {
  struct Case {
    uint16_t command;
    const char* line;
  } cases[] = {
      {0x0000, "Flags: \n"},
      {0x0007, "Flags: I/O Space, Memory Space, Bus Master\n"},
      {0x03F8,
       "Flags: Special Cycles, Memory write and invalidate, VGA palette snoop, Parity error response, "
       "Wait cycle control, SERR# enable, Fast back-to-back\n"},
      {0xFC00, "Flags: \n"},  // bits above 9 have no text
  };
  for (const Case& c : cases) {
    std::string text = Print({Record(Config().u16(0x04, c.command))}, 4);
    EXPECT_TRUE(Has(text, std::string("\n") + c.line)) << std::hex << c.command << "\n" << text;
  }
}

// A header type 1 device with primary bus 0 and a range of buses 2 to 4. Its window registers are
// all zero, so a case sets just the ones it is about. Returning by value copies the temporary that
// the setters refer to.
Config Bridge() { return Config().id(0x8086, 0x244E).header(0x01).u8(0x18, 0).u8(0x19, 2).u8(0x1A, 4); }

// A base register supplies the top bits of an address, and the matching limit is filled up with
// ones. I/O works in 4 KB steps: base 40h and limit 50h give 4000h-5FFFh. Memory works in 1 MB
// steps: limit FE90h gives FE9FFFFFh. The low four bits of the I/O and prefetchable registers give
// the kind: 0 is the narrow form, 1 the wide form that adds the upper-half registers, and other
// values write no line.
TEST_F(PciSection, BridgeWindows) {
  struct Case {
    const char* what;
    Config config;
    const char* expected;  // a line, or "!" + a text that must not appear
  } cases[] = {
      {"16-bit I/O", Bridge().u8(0x1C, 0x40).u8(0x1D, 0x50), "I/O at: 4000h - 5FFFh (16bit)\n"},
      {"32-bit I/O", Bridge().u8(0x1C, 0x21).u8(0x1D, 0x31), "IO at: 00002000h-00003FFFh (32bit)\n"},
      {"32-bit I/O, upper halves", Bridge().u8(0x1C, 0x21).u8(0x1D, 0x31).u16(0x30, 0x0001).u16(0x32, 0x0002),
       "IO at: 00012000h-00023FFFh (32bit)\n"},
      {"I/O base 0: no window", Bridge().u8(0x1D, 0x31), "!at: "},
      {"I/O of another kind", Bridge().u8(0x1C, 0x22).u8(0x1D, 0x32), "!IO at"},
      {"memory", Bridge().u16(0x20, 0xFE00).u16(0x22, 0xFE90), "Memory at: FE000000h-FE9FFFFFh\n"},
      {"prefetchable 32-bit", Bridge().u16(0x24, 0xF000).u16(0x26, 0xF3F0),
       "Memory at: F0000000h-F3FFFFFFh (32bit -  prefetchable)\n"},
      {"prefetchable 64-bit", Bridge().u16(0x24, 0x0001).u16(0x26, 0x7FF1).u32(0x28, 1).u32(0x2C, 1),
       "Memory at: 0000000100000000h-000000017FFFFFFFh (64bit - prefetchable)\n"},
      {"prefetchable of another kind", Bridge().u16(0x24, 0xF002).u16(0x26, 0xF3F2), "!prefetchable"},
      // A window the firmware disabled (base above limit) is written like any other.
      {"disabled 16-bit I/O", Bridge().u8(0x1C, 0xF0).u8(0x1D, 0x00), "I/O at: F000h - 0FFFh (16bit)\n"},
      {"disabled memory", Bridge().u16(0x20, 0xFFF0).u16(0x22, 0x0000), "Memory at: FFF00000h-0FFFFFh\n"},
      {"disabled 64-bit prefetchable", Bridge().u16(0x24, 0xFFF1).u16(0x26, 0x0001),
       "Memory at: 00000000FFF00000h-00000000000FFFFFh (64bit - prefetchable)\n"},
      {"bus numbers", Bridge().u8(0x18, 0x10).u8(0x19, 0x1A).u8(0x1A, 0xFF),
       "Primary Bus: 10h Secondary Bus: 1Ah Subordinate Bus: FFh\n"},
      {"ROM, secondary latency and status", Bridge().u32(0x38, 0xFEB00000).u8(0x1B, 0x20).u16(0x1E, 0x2280),
       "Expansion ROM Address: FEB00000h Secondary Latency Timer: 20h Secondary Status: 2280h \n"},
      {"bridge control", Bridge().u16(0x3E, 0x00EF),
       "Bridge Control Register: Parity Error Response, SERR# Enable, ISA Enable, VGA Enable, Master Abort Mode, "
       "Secondary Bus Reset, Fast Back to Back Enable\n"},
      {"bridge control bit 4 has no text", Bridge().u16(0x3E, 0x0010), "Bridge Control Register: \n"},
      {"bridge BARs", Bridge().u32(0x10, 0xFEBF0000).u32(0x14, 0xD001),
       "Memory at(BAR0): FEBF0000h (32bit - non-prefetchable)\nI/O at(BAR1): D000h\nPrimary Bus"},
  };
  for (const Case& c : cases) {
    // Level 3 is enough here: the windows, bus numbers, ROM line and bridge control of a bridge
    // are written from that level, unlike the ROM line of a header type 0 device.
    std::string text = Print({Record(c.config)}, 3);
    // The marker is skipped with expected + 1 before the search. "IO at" and "I/O at" are
    // different texts, so a negative case excludes just the spelling it names.
    if (c.expected[0] == '!')
      EXPECT_FALSE(Has(text, c.expected + 1)) << c.what << "\n" << text;
    else
      EXPECT_TRUE(Has(text, c.expected)) << c.what << "\n" << text;
  }
}

// These offsets are read as header type 0 fields. On a bridge the same bytes mean something else:
// 0x28 is the upper half of the prefetchable base, and 0x3E starts the bridge control register.
TEST_F(PciSection, TimersAndDeviceDetails) {
  Config c = Config().u8(0x0C, 0x10).u8(0x0D, 0x40).u8(0x0F, 0x80).u32(0x28, 0x1234).u32(0x30, 0xFEA00000)
                 .u8(0x3F, 0x20).u8(0x3E, 0x10).u8(0x3C, 0x0B).u8(0x3D, 0x01);
  std::string five = Print({Record(c)}, 5);
  EXPECT_TRUE(Has(five, "\nCache Line Size: 10h Latency Timer: 40h BIST: 80h\n"));
  EXPECT_TRUE(Has(five, "\nCIS Pointer: 1234h\n"));
  EXPECT_TRUE(Has(five, "\nExpansion ROM Address: FEA00000h Max Latency: 20h Min GNT: 10h \n"));
  EXPECT_TRUE(Has(five, "\nInterrupt: Bh  Interrupt Pin: 1h\n"));
  std::string four = Print({Record(c)}, 4);
  // The same record one level lower loses the CIS and ROM lines, which shows that the level hides
  // them and not a zero value.
  EXPECT_FALSE(Has(four, "CIS Pointer"));
  EXPECT_FALSE(Has(four, "Expansion ROM"));
  // Only the interrupt pin is non-zero, so each neighbouring text must vanish on its own. The
  // search for "Interrupt: " with its colon cannot match "Interrupt Pin: ".
  std::string zero = Print({Record(Config().u8(0x3D, 0x02))}, 5);
  EXPECT_FALSE(Has(zero, "Cache Line"));
  EXPECT_TRUE(Has(zero, "\nInterrupt Pin: 2h\n"));
  EXPECT_FALSE(Has(zero, "Interrupt: "));
}

TEST_F(PciSection, InheritedSlots) {
  // Bridge in slot 3 covering buses 2..4, then functions on buses 1..5.
  std::vector<PCIFunctionRecord> records = {Record(Bridge(), 0, 0x1E, 0, 3)};
  // Buses 1 and 5 lie just outside the bridge's range and 2 and 4 on its ends, so the loop checks
  // that both ends are included. Slot 0 means the function has no slot of its own and prints as
  // EMBEDDED unless a bridge supplies one.
  for (uint8_t bus = 1; bus <= 5; ++bus) records.push_back(Record(Config(), bus, 0, 0, 0));
  records.push_back(Record(Config(), 3, 1, 0, 7));  // its own slot wins
  struct Case {
    int level;
    const char* lines[6];
  } cases[] = {
      {3,
       {"Slot: EMBEDDED Bus: 01h", "Slot: 03h Bus: 02h", "Slot: 03h Bus: 03h", "Slot: 03h Bus: 04h",
        "Slot: EMBEDDED Bus: 05h", "Slot: 07h Bus: 03h Device: 01h"}},
      {2,
       {"Slot: EMBEDDED Bus: 01h", "Slot: EMBEDDED Bus: 02h", "Slot: EMBEDDED Bus: 03h", "Slot: EMBEDDED Bus: 04h",
        "Slot: EMBEDDED Bus: 05h", "Slot: 07h Bus: 03h Device: 01h"}},
  };
  // The same records run at both levels: a slot is inherited at level 3 but not at level 2, while
  // a function's own slot is shown at both.
  for (const Case& c : cases) {
    std::string text = Print(records, c.level);
    EXPECT_TRUE(Has(text, "Slot: 03h Bus: 00h Device: 1Eh Function: 00h BRIDGE\n")) << text;
    for (const char* line : c.lines) EXPECT_TRUE(Has(text, line)) << c.level << ": " << line << "\n" << text;
  }
}

// Both bridges cover bus 90h, and the second has the narrower range, yet the first one in the list
// supplies slot 80h. Bus 9Fh lies in the first range only. The slot and bus values are above 127,
// so treating them as signed bytes would break the comparison or the printed text.
TEST_F(PciSection, FirstWrittenBridgeGivesTheSlot) {
  std::vector<PCIFunctionRecord> records = {
      Record(Bridge().u8(0x19, 0x90).u8(0x1A, 0x9F), 0x00, 1, 0, 0x80),
      Record(Bridge().u8(0x19, 0x90).u8(0x1A, 0x95), 0x00, 2, 0, 0x05),
      Record(Config(), 0x90, 0, 0, 0),
      Record(Config(), 0x9F, 0, 0, 0),
  };
  std::string text = Print(records, 3);
  EXPECT_TRUE(Has(text, "Slot: 80h Bus: 00h Device: 01h Function: 00h BRIDGE\n"));
  EXPECT_TRUE(Has(text, "Slot: 80h Bus: 90h Device: 00h"));
  EXPECT_TRUE(Has(text, "Slot: 80h Bus: 9Fh Device: 00h"));
}

TEST_F(PciSection, LoopingBridgesAndOddHeaderTypes) {
  // A bridge whose secondary bus is its own and whose range runs backwards,
  // and header types 2 and 0x7F: the block's fixed steps, no window lines.
  std::vector<PCIFunctionRecord> records = {
      Record(Bridge().u8(0x18, 1).u8(0x19, 1).u8(0x1A, 0), 1, 0, 0, 6),
      Record(Bridge().u8(0x18, 1).u8(0x19, 1).u8(0x1A, 1), 1, 1, 0, 4),
      Record(Config().header(0x82).u32(0x10, 0xFEBF0000).u8(0x3C, 5), 1, 2, 0, 0),
      Record(Config().header(0x7F).u32(0x10, 0xFEBF0000), 1, 3, 0, 0),
  };
  // Level 5 is the highest level these tests use, so the missing BAR lines come from the header
  // type and not from the level.
  std::string text = Print(records, 5);
  EXPECT_TRUE(Has(text, "Slot: 06h Bus: 01h Device: 00h Function: 00h BRIDGE\n"));
  EXPECT_TRUE(Has(text, "Slot: 04h Bus: 01h Device: 01h Function: 00h BRIDGE\n"));
  // The backward range holds no bus; the bridge onto its own bus gives its slot.
  EXPECT_TRUE(Has(text, "Slot: 04h Bus: 01h Device: 02h Function: 00h MULTIFUNCTION\n"));
  EXPECT_FALSE(Has(text, "FEBF0000"));  // no BARs for header types 2 and 7F
  // The two spaces after the interrupt line belong to that text and remain when the pin is 0 and
  // nothing follows.
  EXPECT_TRUE(Has(text, "\nInterrupt: 5h  \n"));
}

TEST_F(PciSection, NamesAndFallbacks) {
  // A PCIBOARD key is four hex digits of vendor and four of device. The subsystem pair is tried
  // first, then the device's own pair, then the class, and last the bare numbers. For raid,
  // 1000:9261 matches the first line; raidOther has 1000:9999, which matches nothing, so 1000:0079
  // gives MegaRAID SAS 2108.
  Names("PCIBOARD 10009261 MegaRAID SAS 9260-8i\n"
        "PCIBOARD 10000079 MegaRAID SAS 2108\n"
        "PCICLASS 02 00 00 Ethernet controller\n");
  Config raid = Config().id(0x1000, 0x0079).u8(0x08, 0x05).u16(0x2C, 0x1000).u16(0x2E, 0x9261).klass(1, 4, 0);
  // Config(raid) makes a copy first; calling the setter on raid itself would change the record the
  // other cases use.
  Config raidOther = Config(raid).u16(0x2E, 0x9999);
  Config nic = Config().id(0x8086, 0x10C9).u8(0x08, 0x01).klass(2, 0, 0);
  Config unknown = Config().id(0x1234, 0xABCD).u8(0x08, 0x02).klass(0x11, 0x80, 0x00).u16(0x2C, 0x1234).u16(0x2E, 0x0001);
  struct Case {
    int level;
    Config config;
    const char* block;  // from the slot line's newline up to the first Flags/empty line
  } cases[] = {
      {3, raid, "MegaRAID SAS 9260-8i Revision: 0005h\n\n"},
      {3, raidOther, "MegaRAID SAS 2108 Revision: 0005h\n\n"},
      {3, nic, "Class: Ethernet controller\nVendor: 8086h Device: 10C9h Revision: 0001h\n\n"},
      {3, unknown, "Vendor: 1234h Device: ABCDh Revision: 0002h Class: 11h:80h:00h\nSubVendor: 1234h SubDevice: 0001h\n\n"},
      {4, unknown,
       "Vendor: 1234h Device: ABCDh Revision: 0002h Class: 11h:80h:00h\nSubVendor: 1234h SubDevice: 0001h\n"
       "Vendor: 1234h Device: ABCDh Revision: 0002h Class: 11h:80h:00h\nSubVendor: 1234h SubDevice: 0001h\nFlags: "},
      {4, raid,
       "MegaRAID SAS 9260-8i Revision: 0005h\n"
       "Vendor: 1000h Device: 0079h Revision: 0005h Class: 01h:04h:00h\nSubVendor: 1000h SubDevice: 9261h\nFlags: "},
      // The long form only for header type 0.
      {4, Config(unknown).header(0x01).klass(6, 4, 0),
       "Vendor: 1234h Device: ABCDh Revision: 0002h Class: 06h:04h:00h\n"
       "Vendor: 1234h Device: ABCDh Revision: 0002h Class: 06h:04h:00h\nFlags: "},
  };
  // From level 4 the numbers are written after the name as well. A device without a name therefore
  // shows them twice, once as the fallback and once as the detail line.
  for (const Case& c : cases) {
    std::string text = Print({Record(c.config)}, c.level);
    std::size_t start = text.find("Function: 00h");
    // Stops here if the slot line is missing: find would return npos again, and adding 1 would
    // wrap start to 0, comparing the wrong part of the text.
    ASSERT_NE(start, std::string::npos);
    start = text.find('\n', start) + 1;
    EXPECT_EQ(text.substr(start, std::strlen(c.block)), c.block) << text;
  }
}

// Compares the complete output, so an extra line, a missing line or a changed order fails even
// where the substring tests would pass.
TEST_F(PciSection, WholeBlockAtEachLevel) {
  Names("");
  // Command 0x0147 has bits 0, 1, 2, 6 and 8 set, which gives the five flags below. Status 0x0010
  // sets only a bit without text, leaving Fast DEVSEL. The register at 0x18 is BAR2, and its
  // 0x5021 loses the low four bits to print 5020h.
  Config c = Config().id(0x8086, 0x10C9).u16(0x04, 0x0147).u16(0x06, 0x0010).u8(0x08, 0x01).klass(2, 0, 0)
                 .u8(0x0C, 0x10).header(0x80).u32(0x10, 0xFB9E0000).u32(0x18, 0x5021).u32(0x30, 0xFB980000)
                 .u8(0x3C, 0x0A).u8(0x3D, 0x01);
  const char* id = "Vendor: 8086h Device: 10C9h Revision: 0001h Class: 02h:00h:00h\n";
  std::string slot = "Slot: 02h Bus: 02h Device: 00h Function: 01h MULTIFUNCTION\n";
  std::string three = slot + id +
                      "Memory at(BAR0): FB9E0000h (32bit - non-prefetchable)\nI/O at(BAR2): 5020h\n"
                      "Interrupt: Ah  Interrupt Pin: 1h\n\n";
  std::string four = slot + id + id +
                     "Flags: I/O Space, Memory Space, Bus Master, Parity error response, SERR# enable\n"
                     "Status: Fast DEVSEL\nCache Line Size: 10h \n"
                     "Memory at(BAR0): FB9E0000h (32bit - non-prefetchable)\nI/O at(BAR2): 5020h\n"
                     "Interrupt: Ah  Interrupt Pin: 1h\n\n";
  // Differs from level 4 only by the expansion ROM line, which comes after the BARs and before the
  // interrupt line.
  std::string five = slot + id + id +
                     "Flags: I/O Space, Memory Space, Bus Master, Parity error response, SERR# enable\n"
                     "Status: Fast DEVSEL\nCache Line Size: 10h \n"
                     "Memory at(BAR0): FB9E0000h (32bit - non-prefetchable)\nI/O at(BAR2): 5020h\n"
                     "Expansion ROM Address: FB980000h \nInterrupt: Ah  Interrupt Pin: 1h\n\n";
  std::string one = slot + id + "\n";
  struct Case {
    int level;
    std::string block;
  } cases[] = {{1, one}, {2, one}, {3, three}, {4, four}, {5, five}};
  for (const Case& k : cases)
    EXPECT_EQ(Print({Record(c, 2, 0, 1, 2)}, k.level), kHeading + k.block) << "level " << k.level;
}

// A non-zero status, positive or negative, suppresses the whole section, heading included, even
// though a record is present. A zero status with no records still writes the heading.
TEST_F(PciSection, StatusAndEmptyList) {
  EXPECT_EQ(Print({Record(Config())}, 5, 34004), "");
  EXPECT_EQ(Print({Record(Config())}, 5, -1), "");
  EXPECT_EQ(Print({}, 5, 0), kHeading);
}

// The arguments after the list are slot, first bus and last bus when adding, and slot and bus when
// asking. With no bridges the slot comes back unchanged.
TEST(BridgeList, InheritanceRules) {
  BridgeListNode* list = nullptr;
  EXPECT_EQ(checkInheritedSlotNum(list, 0, 2), 0);
  EXPECT_EQ(checkInheritedSlotNum(list, 9, 2), 9);
  AddBridgeToList(&list, 3, 2, 4);
  // A bridge that has no slot itself still ends the search. Bus 5 lies in this range and in the
  // next one, and the answer is 0, not 6.
  AddBridgeToList(&list, 0, 5, 5);
  AddBridgeToList(&list, 6, 1, 200);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->slot, 3);  // appended in order
  EXPECT_EQ(list->next->next->slot, 6);
  struct Case {
    uint8_t slot, bus, shown;
  } cases[] = {{0, 2, 3}, {0, 4, 3}, {0, 5, 0}, {0, 1, 6}, {0, 200, 6}, {0, 201, 0}, {0, 0, 0}, {9, 3, 9}};
  for (const Case& c : cases) EXPECT_EQ(checkInheritedSlotNum(list, c.slot, c.bus), c.shown) << int(c.bus);
  CleanupBridgell(list);
  // Cleaning up a null list must be harmless, as a run without bridges has nothing to free.
  CleanupBridgell(nullptr);
}

}  // namespace
