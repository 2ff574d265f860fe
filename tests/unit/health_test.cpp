// Health driver requests: record layouts byte by byte, low buffers, and the
// image simulator of the crom and cdt nodes.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/le_bytes.h"
#include "platform/image/simulators.h"
#include "smbios_fixture.h"
#include "survey/health.h"

using le::Load32;

// Each field gets its own byte values, so a swapped field or a reversed byte order shows up in the
// comparison.
TEST(HealthRecord, RomServiceFieldsSitAtTheirOffsets) {
  RomServiceRecord r;
  r.service = 0xD8A4;
  r.index = 0x0102;
  r.size = 0x03040506;
  r.dataAddress = 0x11223344;
  r.dataGiven = 1;
  r.dataLength = 0x0A0B0C0D;
  r.nameAddress = 0x55667788;
  r.nameGiven = 1;
  r.nameLength = 15;
  r.flags = 0x80;
  uint8_t b[kRomServiceRecordSize];
  // The buffer starts as 0xEE while the expected record starts as zero, so the comparison also
  // proves that the encoder clears the gaps between fields, such as bytes 2 to 8 and 22 to 35.
  std::memset(b, 0xEE, sizeof b);
  EncodeRomServiceRecord(r, b);
  std::vector<uint8_t> expected(kRomServiceRecordSize, 0);
  auto put = [&](std::size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) expected[at++] = x;
  };
  put(0, {0xA4, 0xD8});
  put(9, {0x02, 0x01});
  put(18, {0x06, 0x05, 0x04, 0x03});
  put(36, {0x44, 0x33, 0x22, 0x11});
  put(40, {1});
  put(41, {0x0D, 0x0C, 0x0B, 0x0A});
  put(45, {0x88, 0x77, 0x66, 0x55});
  put(49, {1});
  put(50, {15, 0, 0, 0});
  put(54, {0x80});
  EXPECT_EQ(std::vector<uint8_t>(b, b + sizeof b), expected);

  RomServiceRecord back;
  // In the request, byte 1 is the high half of the service (0xD8). The decoder takes the return
  // code from that same byte, so the reply overwrites part of the request while the other fields
  // keep their places.
  b[1] = 136;
  DecodeRomServiceRecord(b, &back);
  EXPECT_EQ(back.returnCode, 136);
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.dataAddress, r.dataAddress);
  EXPECT_EQ(back.nameLength, 15u);
  EXPECT_EQ(back.flags, 0x80);
}

TEST(HealthRecord, MemoryProtectionCommand) {
  uint8_t b[kHealthCommandRecordSize];
  std::memset(b, 0xEE, sizeof b);
  EncodeHealthCommand(100, 0x06A4, 0x12345678, b);
  // The command sits at byte 4 and the reply address at byte 12, both low byte first: 0x06A4
  // becomes A4 06. Only these 16 bytes are compared, not the rest of the record.
  const uint8_t expected[16] = {100, 0, 0, 0, 0xA4, 0x06, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(std::memcmp(b, expected, 16), 0);
}

TEST(HealthBuffer, AddressFitsThirtyTwoBitsAndMemoryIsZero) {
  HealthBuffer b(600);
  ASSERT_TRUE(b.ok());
  // The records carry addresses in 32-bit fields, so a buffer's pointer must survive the narrowing
  // unchanged.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()), static_cast<uintptr_t>(b.address()));
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b.data()[i], 0);
}

namespace {

struct RomCall {
  int result;
  RomServiceRecord out;
  std::string name;   // the name buffer after the call
  std::vector<uint8_t> data;
};

// Runs one ROM request from start to end: encodes the record, lets the simulator answer in place,
// then copies the record and both buffers out before the buffers go out of scope.
RomCall Rom(const std::string& text, uint16_t service, uint16_t index, const std::string& name,
            uint32_t dataSize) {
  HealthBuffer nameBuf(17), dataBuf(dataSize);
  // At most 15 bytes are copied into the 17, so a longer name is cut and zero bytes still follow
  // it.
  std::memcpy(nameBuf.data(), name.data(), name.size() < 15 ? name.size() : 15);
  RomServiceRecord r;
  r.service = service;
  r.index = index;
  r.size = dataSize;
  // A size of 0 sends a request without a data buffer: address, given flag and length are all
  // zero.
  r.dataAddress = dataSize ? dataBuf.address() : 0;
  r.dataGiven = dataSize ? 1 : 0;
  r.dataLength = dataSize;
  r.nameAddress = nameBuf.address();
  r.nameGiven = 1;
  // The serial number request offers all 17 bytes of the name buffer, the other services 15.
  r.nameLength = service == kRomServiceSerialNumber ? 17 : 15;
  uint8_t rec[kRomServiceRecordSize];
  EncodeRomServiceRecord(r, rec);
  platform::SimulatedNode node{"/dev/vxlhealth/crom", text};
  RomCall c;
  c.result = platform::SimulateRomService(node, kHealthRomRequest, rec);
  DecodeRomServiceRecord(rec, &c.out);
  // Copying by count keeps the zero bytes, which lets the tests check the terminator as well as
  // the text.
  c.name.assign(reinterpret_cast<char*>(nameBuf.data()), 17);
  c.data.assign(dataBuf.data(), dataBuf.data() + dataSize);
  return c;
}

// Variables are numbered from 0 in the order of their lines, and the serial line does not count:
// VXHSTS is 0, VXHRN4 is 1, BIG is 2.
const char kRom[] =
    "# two variables and a serial number\n"
    "serial \"USE2214ABC\"\n"
    "variable VXHSTS text \"1\"\n"
    "variable VXHRN4 bytes 01 02 03 04 01\n"
    "variable BIG fill 600 0x41\n";

}  // namespace

TEST(HealthSimulator, NameByIndexAndEndOfEnumeration) {
  RomCall c = Rom(kRom, kRomServiceVariableName, 1, "", 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.out.flags & 1, 0);
  EXPECT_EQ(c.name.substr(0, 7), std::string("VXHRN4\0", 7));
  // Index 3 is one past BIG. The call itself still returns 0; the end shows only in bit 0 of the
  // flags and in return code 136.
  RomCall end = Rom(kRom, kRomServiceVariableName, 3, "", 0);
  EXPECT_EQ(end.result, 0);
  EXPECT_EQ(end.out.flags & 1, 1);
  EXPECT_EQ(end.out.returnCode, 136);
}

TEST(HealthSimulator, ReadByNameReportsTheTrueSize) {
  RomCall c = Rom(kRom, kRomServiceReadVariable, 0, "VXHRN4", 500);
  EXPECT_EQ(c.out.flags & 1, 0);
  EXPECT_EQ(c.out.size, 5u);
  // The sixth byte is still zero: the variable has five bytes and nothing is written after them,
  // although the buffer has room for 500.
  EXPECT_EQ(std::vector<uint8_t>(c.data.begin(), c.data.begin() + 6), (std::vector<uint8_t>{1, 2, 3, 4, 1, 0}));
  // Too small a buffer: the size comes back, only what fits is written.
  RomCall big = Rom(kRom, kRomServiceReadVariable, 0, "BIG", 500);
  EXPECT_EQ(big.out.size, 600u);
  EXPECT_EQ(big.out.flags & 1, 1);
  RomCall whole = Rom(kRom, kRomServiceReadVariable, 0, "BIG", 600);
  EXPECT_EQ(whole.out.flags & 1, 0);
  EXPECT_EQ(whole.data, std::vector<uint8_t>(600, 0x41));
  // VXHRN is only the beginning of VXHRN4, so this shows that a name must match in full.
  RomCall missing = Rom(kRom, kRomServiceReadVariable, 0, "VXHRN", 500);
  EXPECT_EQ(missing.out.flags & 1, 1);
}

TEST(HealthSimulator, SerialNumberFailuresAndRefusals) {
  RomCall c = Rom(kRom, kRomServiceSerialNumber, 0, "", 0);
  EXPECT_EQ(c.out.flags & 1, 0);
  EXPECT_EQ(c.name.substr(0, 11), std::string("USE2214ABC\0", 11));
  // A "fail" line is answered inside the record, with the failure bit and the given return code,
  // whereas the "refuse" line below makes the call itself return -1 with errno set.
  RomCall failed = Rom(std::string(kRom) + "fail 0xD8A0 0x8C\n", kRomServiceSerialNumber, 0, "", 0);
  EXPECT_EQ(failed.out.flags & 1, 1);
  EXPECT_EQ(failed.out.returnCode, 0x8C);
  // Cleared first, so that the EIO checked below can only come from this call.
  errno = 0;
  RomCall refused = Rom(std::string(kRom) + "refuse 0xD8A6\n", kRomServiceVariableName, 0, "", 0);
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(errno, EIO);
  RomCall bad = Rom("variable NAME-LONGER-THAN-15 text \"x\"\n", kRomServiceVariableName, 0, "", 0);
  EXPECT_EQ(bad.result, -1);
  RomCall badQuote = Rom("serial \"open\n", kRomServiceSerialNumber, 0, "", 0);
  EXPECT_EQ(badQuote.result, -1);
  // Answers follow the text of each request, a bad one before it or not.
  EXPECT_EQ(Rom(kRom, kRomServiceSerialNumber, 0, "", 0).out.flags & 1, 0);
  // With no variables at all, index 0 is already past the end.
  EXPECT_EQ(Rom("serial \"X\"\n", kRomServiceVariableName, 0, "", 0).out.returnCode, 136);
}

TEST(HealthSimulator, MemoryProtectionReply) {
  HealthBuffer reply(kMemoryProtectionReplySize);
  uint8_t rec[kHealthCommandRecordSize];
  EncodeHealthCommand(100, kHealthCommandMemoryProtection, reply.address(), rec);
  platform::SimulatedNode node{"/dev/vxlhealth/cdt",
                               "max-modules-per-cartridge 4\nmax-cartridges 5\nmirroring-configured 1\n"};
  ASSERT_EQ(platform::SimulateHealthCommand(node, kHealthCommandRequest, rec), 0);
  EXPECT_EQ(Load32(reply.data()), 4u);
  EXPECT_EQ(Load32(reply.data() + 4), 5u);
  EXPECT_EQ(Load32(reply.data() + 32), 1u);
  // No line of the node's text sets this word, so it reads as zero.
  EXPECT_EQ(Load32(reply.data() + 8), 0u);

  EncodeHealthCommand(100, 0x0001, reply.address(), rec);
  EXPECT_EQ(platform::SimulateHealthCommand(node, kHealthCommandRequest, rec), -1);
  // The record is encoded again with the valid command, so the two failures below come from the
  // node's text and not from the command 0x0001.
  EncodeHealthCommand(100, kHealthCommandMemoryProtection, reply.address(), rec);
  platform::SimulatedNode refused{"/dev/vxlhealth/cdt", "refuse\n"};
  EXPECT_EQ(platform::SimulateHealthCommand(refused, kHealthCommandRequest, rec), -1);
  platform::SimulatedNode unknown{"/dev/vxlhealth/cdt", "max-elephants 3\n"};
  EXPECT_EQ(platform::SimulateHealthCommand(unknown, kHealthCommandRequest, rec), -1);
}

TEST(HealthNode, OpenFailureAndRequestThroughAnImage) {
  smbtest::TempDir dir;
  smbtest::MachineScope scope(dir.path());
  int openStatus = 0;
  uint8_t rec[kRomServiceRecordSize] = {};
  // Nothing has been written to the directory yet, so the open fails and its error comes back
  // through openStatus, apart from the result of the request.
  EXPECT_EQ(HealthRequest(kHealthRomNode, kHealthRomRequest, rec, &openStatus), -1);
  EXPECT_EQ(openStatus, ENOENT);

  // The node is created while the scope is already active, so the next request has to find it at
  // the time of the call.
  dir.Write("dev/vxlhealth/crom", "variable A text \"x\"\n");
  HealthBuffer name(15);
  RomServiceRecord r;
  r.service = kRomServiceVariableName;
  r.nameAddress = name.address();
  r.nameGiven = 1;
  r.nameLength = 15;
  EncodeRomServiceRecord(r, rec);
  EXPECT_EQ(HealthRequest(kHealthRomNode, kHealthRomRequest, rec, &openStatus), 0);
  // The ENOENT left by the first call must be replaced by 0 once the open succeeds.
  EXPECT_EQ(openStatus, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(name.data()), "A");
}
