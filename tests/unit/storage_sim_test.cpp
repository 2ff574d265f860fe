// The controller simulator's script format and the answers it gives, and the
// request carriers seen from the simulator's side.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#if __has_include(<linux/cciss_ioctl.h>)
#include <sys/ioctl.h>
#include <linux/cciss_ioctl.h>
// Set only when the kernel header was found; the comparison with the kernel's record at the end of
// the file compiles only then, so other systems still build the rest.
#define HAVE_CCISS_HEADER 1
#endif

#include "platform/le_bytes.h"
#include "platform/image/sim_storage.h"
#include "platform/image/simulators.h"
#include "platform/storage_request.h"

namespace {

using platform::AnswerControllerCommand;
using platform::ControllerScript;
using platform::ParseControllerScript;
using platform::ScriptAddress;

// Arguments left out stay 0, and the order is opcode, unit, drive, bus: At(0x65, 0, 0, 6) asks
// about bus 6, not drive 6.
ScriptAddress At(int opcode, int unit = 0, int drive = 0, int bus = 0) {
  ScriptAddress a;
  a.opcode = opcode;
  a.unit = unit;
  a.drive = drive;
  a.bus = bus;
  return a;
}

// The error is compared as a whole string, so the wording and the line number are both part of
// what the parser has to keep.
struct BadScript {
  const char* text;
  const char* error;
};

class ScriptErrors : public ::testing::TestWithParam<BadScript> {};

// A rejected script returns -1 and reports one message; lines count from 1, and comment lines
// count too, as the second case shows.
TEST_P(ScriptErrors, NameTheLineAndFault) {
  ControllerScript s;
  std::string error;
  EXPECT_EQ(ParseControllerScript(GetParam().text, &s, &error), -1);
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ScriptErrors,
    ::testing::Values(BadScript{"frobnicate 1\n", "line 1: unknown directive"},
                      BadScript{"# c\n  4 u8 1\n", "line 2: data outside a reply block"},
                      BadScript{"reply 0x11\n  1020 u32 1 2\n", "line 2: bad data line"},
                      BadScript{"reply 0x11\n  0 u8 256\n", "line 2: bad data line"},
                      BadScript{"reply 0x11\n  0 text \"abc\n", "line 2: malformed string"},
                      BadScript{"reply 0x11\n  0 bytes 1 2\n", "line 2: bad data line"},
                      BadScript{"reply 0x11\nfail 0x11\n", "line 2: address listed twice"},
                      BadScript{"reply 0x15 drive 256\n", "line 1: bad reply address"},
                      BadScript{"reply 0x15 drive 1 lun 2\n", "line 1: bad reply address"},
                      BadScript{"fail 0x12 errno 0\n", "line 1: bad fail line"},
                      BadScript{"fail 0x12\nreply 0x64\nblank 0x65\n  0 u8 1\n",
                                "line 4: data outside a reply block"},
                      BadScript{"identifier 00 01\n", "line 1: identifier needs 12 bytes"}));

TEST(ScriptAnswers, RepliesFailuresBlanksAndRefusal) {
  ControllerScript s;
  std::string error;
  // The quotes inside the comment must not open a string, and the # inside the quoted text must
  // not start a comment. Fail and blank lines need no data of their own.
  ASSERT_EQ(ParseControllerScript("reply 0x15 drive 3   # comment \"quoted\"\n"
                                  "  0 u8 1 2\n  2 u16 0x1234\n  4 u32 0xDEADBEEF\n"
                                  "  8 text \"a#\\x41\\0b\"\n  1023 fill 1 0x7F\n"
                                  "fail 0x12 unit 2 errno 5\n"
                                  "blank 0x65\n",
                                  &s, &error),
            0)
      << error;
  uint8_t r[1024];
  // Filled with a value the script never writes, so a zero found later was put there by the
  // answer.
  std::memset(r, 0xEE, sizeof r);
  ASSERT_EQ(AnswerControllerCommand(s, At(0x15, 0, 3), r, sizeof r), 0);
  // The u16 and u32 values come out low byte first. The text fills offsets 8 to 12, with \x41 as
  // 'A' and \0 as a NUL byte; offset 13 was not listed and reads as 0.
  const uint8_t want[] = {1, 2, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 'a', '#', 'A', 0, 'b', 0};
  EXPECT_EQ(std::memcmp(r, want, sizeof want), 0);
  EXPECT_EQ(r[1023], 0x7F);
  // A shorter reply buffer gets only its own length.
  uint8_t small[4] = {9, 9, 9, 9};
  // Only two bytes are asked for, so the third must keep its 9.
  ASSERT_EQ(AnswerControllerCommand(s, At(0x15, 0, 3), small, 2), 0);
  EXPECT_EQ(small[2], 9);
  errno = 0;
  // The script's own errno number reaches the caller, with -1 as the result.
  EXPECT_EQ(AnswerControllerCommand(s, At(0x12, 2), r, sizeof r), -1);
  EXPECT_EQ(errno, 5);
  std::memset(r, 0xEE, sizeof r);
  // The blank line names no bus, yet it answers for bus 6. It clears exactly the 512 bytes asked
  // for and leaves byte 512 alone.
  EXPECT_EQ(AnswerControllerCommand(s, At(0x65, 0, 0, 6), r, 512), 0);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[511], 0);
  EXPECT_EQ(r[512], 0xEE);
  // Only drive 3 has a reply, so drive 4 is refused with EIO instead of getting zeros.
  EXPECT_EQ(AnswerControllerCommand(s, At(0x15, 0, 4), r, sizeof r), -1);
  EXPECT_EQ(errno, EIO);

  // "fail all" takes precedence over a reply listed for the same opcode, and having both is not an
  // address listed twice.
  ASSERT_EQ(ParseControllerScript("reply 0x11\nfail all errno 19\n", &s, &error), 0);
  EXPECT_EQ(AnswerControllerCommand(s, At(0x11), r, sizeof r), -1);
  EXPECT_EQ(errno, 19);
}

// The contents are the controller script. The parsed slot is left alone here; a test that needs
// one sets it on the returned node.
platform::SimulatedNode Node(const std::string& text) {
  platform::SimulatedNode n;
  n.path = "/dev/test";
  n.contents = text;
  return n;
}

// Drive 5 and bus 5 have different replies, so a request that puts the number in the wrong role
// would fetch the wrong byte.
TEST(Simulators, IdaBlockCarriesDriveIndexOrBus) {
  const auto node = Node("reply 0x15 drive 5\n  0 u8 0xAA\nreply 0x65 bus 5\n  0 u8 0xBB\n"
                         "reply 0x18 unit 2\n  0 u8 0xCC\n");
  // The reply starts at offset 272, which leaves 1024 of the 1296 bytes for it.
  uint8_t req[1296] = {};
  req[0] = 0x15;
  req[7] = 0x85;  // (0x80 + 5) << 24
  ASSERT_EQ(platform::SimulateIdaCommand(node, platform::kIdaPassthru, req), 0);
  EXPECT_EQ(req[272], 0xAA);
  std::memset(req, 0, sizeof req);
  req[0] = 0x65;
  // For opcode 0x65 the number is a bus and sits in the low byte of the same field whose top byte
  // carried the drive index above.
  req[4] = 5;
  ASSERT_EQ(platform::SimulateIdaCommand(node, platform::kIdaPassthru, req), 0);
  EXPECT_EQ(req[272], 0xBB);
  std::memset(req, 0, sizeof req);
  req[0] = 0x18;
  req[2] = 2;
  ASSERT_EQ(platform::SimulateIdaCommand(node, platform::kIdaPassthru, req), 0);
  EXPECT_EQ(req[272], 0xCC);
  req[4] = 1;
  req[5] = 1;  // bus 257: no such bus
  EXPECT_EQ(platform::SimulateIdaCommand(node, platform::kIdaPassthru, req), -1);
}

TEST(Simulators, CissAndFibreRepliesBoundedByBothLengths) {
  // The one listed address needs unit, drive and bus together, so a field decoded from the wrong
  // byte finds no reply.
  const auto node = Node("reply 0x12 unit 1 drive 2 bus 3\n  0 fill 1024 0x5A\n");
  uint8_t record[84] = {};
  // The command block starts at offset 12 of the record: unit, drive, bus and opcode are its bytes
  // 1, 2, 5 and 6.
  record[12 + 1] = 1;
  record[12 + 2] = 2;
  record[12 + 5] = 3;
  record[12 + 6] = 0x12;
  record[76] = 0x00;
  record[77] = 0x04;  // 1024
  uint8_t reply[1024 + 1] = {};
  // The record asks for 1024 bytes but the request gives a 100-byte buffer, and the smaller length
  // wins. The array is larger than that, so a byte written past 100 shows up in the check below.
  platform::ControllerRequest req{record, sizeof record, nullptr, 0, reply, 100};
  ASSERT_EQ(platform::SimulateCissPassthru(node, platform::kCissPassthru, &req), 0);
  EXPECT_EQ(reply[99], 0x5A);
  EXPECT_EQ(reply[100], 0);

  const auto fc = Node("reply 0x15 drive 9\n  0 u8 1\nreply 0x65 bus 9\n  0 u8 2\n");
  uint8_t arg[20] = {}, cmd[76] = {};
  // The same byte holds the drive index for 0x15 and the bus for 0x65, so changing only the opcode
  // below switches to the other reply.
  cmd[5] = 9;
  cmd[6] = 0x15;
  cmd[20] = 0;
  cmd[21] = 2;  // 512
  platform::ControllerRequest freq{arg, sizeof arg, cmd, sizeof cmd, reply, 512};
  ASSERT_EQ(platform::SimulateFcCommand(fc, platform::kFcCommand, &freq), 0);
  EXPECT_EQ(reply[0], 1);
  cmd[6] = 0x65;
  ASSERT_EQ(platform::SimulateFcCommand(fc, platform::kFcCommand, &freq), 0);
  EXPECT_EQ(reply[0], 2);
  // Without a command block there is no opcode to look up, so the call must fail.
  freq.command = nullptr;
  EXPECT_EQ(platform::SimulateFcCommand(fc, platform::kFcCommand, &freq), -1);
}

// The script goes into the slot the access layer keeps for the node, so a
// scan parses it once; a script that does not parse is not kept.
TEST(Simulators, ScriptKeptInTheNodesSlot) {
  const struct {
    const char* text;
    int answer;  // reply byte 0, or -1
    bool kept;
  } cases[] = {{"reply 0x11\n  0 u8 7\n", 7, true}, {"reply 0x11\n  0 u8 \n", -1, false}};
  for (const auto& c : cases) {
    platform::ParsedSlot slot;
    auto node = Node(c.text);
    node.parsed = &slot;
    // The second round uses the slot as the first one left it: a kept model has to give the same
    // answer, and a bad script has to fail again.
    for (int ask = 0; ask < 2; ++ask) {
      uint8_t req[1296] = {};
      req[0] = 0x11;
      const int rc = platform::SimulateIdaCommand(node, platform::kIdaPassthru, req);
      EXPECT_EQ(rc == 0 ? req[272] : rc, c.answer) << c.text;
      EXPECT_EQ(slot.model != nullptr, c.kept) << c.text;
    }
  }
}

// The identifier is an answer of its own, so a script holding only replies has none to give, and
// "fail all" blocks it even when the identifier line follows.
TEST(Simulators, IdentifierAndBrokenScripts) {
  uint8_t id[12] = {};
  ASSERT_EQ(platform::SimulateScsiIdentifier(
                Node("identifier 00 01 02 03 04 05 06 07 08 09 0a 0B\n"), platform::kScsiIdentifier, id),
            0);
  EXPECT_EQ(id[4], 4);
  EXPECT_EQ(id[11], 0x0B);
  EXPECT_EQ(platform::SimulateScsiIdentifier(Node("reply 0x11\n"), platform::kScsiIdentifier, id), -1);
  EXPECT_EQ(platform::SimulateScsiIdentifier(Node("fail all\nidentifier 00 01 02 03 04 05 06 07 08 09 0a 0b\n"),
                                             platform::kScsiIdentifier, id),
            -1);
  uint8_t req[1296] = {};
  req[0] = 0x11;
  // A script that does not parse gives EINVAL, which sets it apart from the EIO of an address that
  // is merely not listed.
  errno = 0;
  EXPECT_EQ(platform::SimulateIdaCommand(Node("reply 0x11\n  0 u8 999\n"), platform::kIdaPassthru, req), -1);
  EXPECT_EQ(errno, EINVAL);
}

using le::Load64;

// The 32-bit layouts hold 4-byte pointers. Widening must leave everything before a pointer in
// place and move only what follows it.
TEST(DriverRecords, WidenedForA64BitProcess) {
  uint8_t record[84], native[platform::kCissRecord64Size];
  // Each byte gets a distinct nonzero value, so a shifted copy cannot compare equal.
  for (int i = 0; i < 84; ++i) record[i] = static_cast<uint8_t>(i + 1);
  uint8_t reply[512] = {};
  platform::EncodeCissRecord64(record, reply, native);
  EXPECT_EQ(std::memcmp(native, record, 80), 0);
  EXPECT_EQ(Load64(native + 80), reinterpret_cast<uintptr_t>(reply));

  uint8_t argument[20], command[76];
  for (int i = 0; i < 20; ++i) argument[i] = static_cast<uint8_t>(0xA0 + i);
  for (int i = 0; i < 76; ++i) command[i] = static_cast<uint8_t>(i + 1);
  uint8_t argument64[platform::kFcArgument64Size], command64[platform::kFcCommand64Size];
  platform::EncodeFcRecords64(argument, command, reply, argument64, command64);
  EXPECT_EQ(std::memcmp(argument64, argument, 16), 0);
  EXPECT_EQ(Load64(argument64 + 16), reinterpret_cast<uintptr_t>(command64));
  EXPECT_EQ(std::memcmp(command64, command, 68), 0);
  // An 8-byte pointer needs an offset divisible by 8, so it moves from 68 to 72 and the four bytes
  // after it from 72 to 80.
  EXPECT_EQ(Load64(command64 + 72), reinterpret_cast<uintptr_t>(reply));
  EXPECT_EQ(std::memcmp(command64 + 80, command + 72, 4), 0);  // the trailing 0x26 byte and the rest
  // The OR is zero only if all four padding bytes are, so no leftover stack bytes go out with the
  // record.
  EXPECT_EQ(command64[68] | command64[69] | command64[70] | command64[71], 0);
}

#ifdef HAVE_CCISS_HEADER
// The kernel's own description of the CISS pass-through: the request code,
// the record's size and its fields' offsets in the build's word size.
TEST(DriverRecords, CissMatchesTheKernelsRecord) {
  EXPECT_EQ(offsetof(IOCTL_Command_struct, Request), 8u);
  EXPECT_EQ(offsetof(IOCTL_Command_struct, error_info), 28u);
  EXPECT_EQ(offsetof(IOCTL_Command_struct, buf_size), 76u);
  EXPECT_EQ(offsetof(IOCTL_Command_struct, buf), 80u);
  // The pointer sits at 80 in both word sizes, but its width changes the record's size. The
  // request code encodes that size, hence a separate code for each.
  if constexpr (sizeof(void*) == 8) {
    EXPECT_EQ(sizeof(IOCTL_Command_struct), platform::kCissRecord64Size);
    EXPECT_EQ(static_cast<unsigned long>(CCISS_PASSTHRU), platform::kCissPassthru64);
  } else {
    EXPECT_EQ(sizeof(IOCTL_Command_struct), 84u);
    EXPECT_EQ(static_cast<unsigned long>(CCISS_PASSTHRU), platform::kCissPassthru);
  }
}
#endif

}  // namespace
