// Machine identity: the maker's signature check, the ROM identification
// bytes, the BIOS data area's port words and the board identifier port.
#include <cerrno>
#include <climits>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "survey/identity.h"
#include "survey/status.h"

using testimage::MachineScope;
using testimage::TempImage;

// Only the last six of the 12 bytes decide: zeros or 0xFF in front of them make no difference, but
// a change of case, one wrong letter or a shift by one byte does.
TEST(IsMachineVexlan, SignatureMustMatchExactly) {
  struct Case {
    const char* bytes;  // the 12 identification bytes
    int expected;
  } cases[] = {
      {"P29\0\0\0VEXLAN", 1},
      {"\xFF\xFF\xFF\xFF\xFF\xFFVEXLAN", 1},
      {"P29\0\0\0vexlan", 0},
      {"P29\0\0\0VEXLAX", 0},
      {"P29\0\0VEXLAN\0", 0},  // one byte early
      {"\0\0\0\0\0\0\0\0\0\0\0\0", 0},
  };
  for (const Case& c : cases) {
    TempImage image;
    // The explicit length of 12 is needed because the bytes contain zeros, at which a plain
    // conversion to a string would stop.
    image.Put(0xFFFE4, std::string(c.bytes, 12));
    image.WriteMemory();
    EXPECT_EQ(IsMachineVexlan(), c.expected) << std::string(c.bytes + 6, 6);
  }
}

TEST(IsMachineVexlan, UnreadableIdentificationIsNotTheMaker) {
  TempImage image;
  EXPECT_EQ(IsMachineVexlan(), 0) << "no memory file";
  image.Put(0xFFFE4, std::string("P29\0\0\0VEXLAN", 12));
  // Memory now ends after 11 of the 12 bytes. A partial read must count as a failed source, which
  // differs from the ENOENT reported when there is no memory file.
  image.Truncate(0xFFFEF);  // the last byte is missing
  image.WriteMemory();
  EXPECT_EQ(IsMachineVexlan(), 0);
  uint8_t info[kMachineInfoSize];
  EXPECT_EQ(GetMachineInfo(info), kStatusSourceFailed);
}

TEST(IsMachineVexlan, SampleMachines) {
  {
    MachineScope scope(testimage::SampleImage("sample-server"));
    EXPECT_EQ(IsMachineVexlan(), 1);
  }
  {
    MachineScope scope(testimage::SampleImage("sample-nosig"));
    EXPECT_EQ(IsMachineVexlan(), 0);
    // Its port table is the main sample's, shared through a link in files/.
    EXPECT_EQ(GetSIDNumber(), 0x21800C5Bu);
  }
}

TEST(GetMachineInfo, ReadsTheTwelveBytes) {
  TempImage image;
  uint8_t info[kMachineInfoSize] = {};
  EXPECT_EQ(GetMachineInfo(nullptr), kStatusBadArgument);
  EXPECT_EQ(GetMachineInfo(info), ENOENT);
  // The text starts four bytes before the identification at 0xFFFE4 and runs two past its end, so
  // a read at the wrong place or of the wrong length would pick up "0123" or "XY".
  image.Put(0xFFFE0, std::string("0123456789abcdefXY"));
  image.WriteMemory();
  ASSERT_EQ(GetMachineInfo(info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 12), "456789abcdef");
}

TEST(GetComPortInfo, ReadsTheBiosDataAreaTable) {
  TempImage image;
  // Port n is the word at 0x3FE + 2 * n, so port 1 is at 0x400 and port 7 at 0x40C. The 0x1111 in
  // front is what port 0 would read if it were not refused.
  image.Put(0x3FE, std::vector<uint8_t>{0x11, 0x11, 0xF8, 0x03, 0xF8, 0x02, 0xE8, 0x03, 0xE8, 0x02, 0x78, 0x03,
                                        0x78, 0x02, 0xBC, 0x03});
  image.WriteMemory();
  struct Case {
    int port;
    uint16_t address;
  } cases[] = {{1, 0x3F8}, {2, 0x2F8}, {3, 0x3E8}, {4, 0x2E8}, {5, 0x378}, {6, 0x278}, {7, 0x3BC}};
  for (const Case& c : cases) {
    uint16_t address = 0;
    EXPECT_EQ(GetComPortInfo(c.port, &address), 0) << c.port;
    EXPECT_EQ(address, c.address) << c.port;
  }
  // This value must survive the refused calls, which shows that they leave the output alone.
  uint16_t address = 0xBEEF;
  EXPECT_EQ(GetComPortInfo(0, &address), kStatusBadArgument);
  EXPECT_EQ(GetComPortInfo(-1, &address), kStatusBadArgument);
  EXPECT_EQ(GetComPortInfo(1, nullptr), kStatusBadArgument);
  EXPECT_EQ(address, 0xBEEF);
  EXPECT_EQ(GetComPortInfo(0x7FFFFFFF, &address), kStatusSourceFailed) << "read past 4 GiB, not wrapped";
  // The full address is 0x1000003FC, which cut to 32 bits is 0x3FC. With a readable word there, a
  // wrapped address would succeed and give 0x1234.
  image.Put(0x3FC, std::vector<uint8_t>{0x34, 0x12});  // 0x3FE + 2 * 0x7FFFFFFF cut to 32 bits
  image.WriteMemory();
  EXPECT_EQ(GetComPortInfo(0x7FFFFFFF, &address), kStatusSourceFailed) << "the wrapped address is not read";
  EXPECT_EQ(GetComPortInfo(0x100000, &address), kStatusSourceFailed) << "beyond the image";
}

TEST(GetComPortInfo, SampleServerPorts) {
  MachineScope scope(testimage::SampleImage("sample-server"));
  // com3 starts at 1 so that the 0 checked below must have been stored by the call: an empty table
  // entry is a success with address 0.
  uint16_t com1 = 0, com2 = 0, com3 = 1, lpt1 = 0;
  EXPECT_EQ(GetComPortInfo(1, &com1), 0);
  EXPECT_EQ(GetComPortInfo(2, &com2), 0);
  EXPECT_EQ(GetComPortInfo(3, &com3), 0);
  EXPECT_EQ(GetComPortInfo(5, &lpt1), 0);
  EXPECT_EQ(com1, 0x3F8);
  EXPECT_EQ(com2, 0x2F8);
  EXPECT_EQ(com3, 0);
  EXPECT_EQ(lpt1, 0x378);
}

TEST(GetSIDNumber, ReadsTheEisaIdentificationPort) {
  TempImage image;
  EXPECT_EQ(GetSIDNumber(), 0xFFFFFFFFu) << "no port table";
  // The wanted port is on the second line, so the value must be found by port number and not by
  // position.
  image.Write("ports", "0xC84 0x1\n0xC80 0x21800C5B\n");
  EXPECT_EQ(GetSIDNumber(), 0x21800C5Bu);
}

// An exponent of zero or below gives 1, even for base 0. The last two rows expect overflow to wrap
// in 64 bits: 2^63 becomes LONG_MIN, and 3^41 less twice 2^64 is the negative number listed.
TEST(MyPower, IntegerPowers) {
  struct Case {
    long base;
    int exponent;
    long result;
  } cases[] = {{2, 0, 1}, {0, 0, 1}, {2, 10, 1024}, {10, 3, 1000}, {-3, 3, -27}, {7, 1, 7}, {5, -1, 1},
               {2, 63, LONG_MIN}, {3, 41, -420491770248316829L}};
  for (const Case& c : cases) EXPECT_EQ(MyPower(c.base, c.exponent), c.result) << c.base << "^" << c.exponent;
}
