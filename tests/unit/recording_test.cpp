// Recordings of the management log and of the array controllers: what a
// recording writes must make the image simulators give back the very bytes,
// results and errors the capture saw, on both the image path and the
// records a 64-bit process hands the drivers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "machine_image.h"
#include "platform/descriptor.h"
#include "platform/image/sim_storage.h"
#include "platform/image/simulators.h"
#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/recording.h"
#include "platform/storage_request.h"
#include "survey/iml.h"

namespace {

using testimage::TempDir;

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// file to exist has to check for text itself.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr unsigned long kLogRequest = 0x51;
// Case offsets count from here, so detail offset 263 is request byte 48 + 263 = 311. A case must
// keep offset plus length within 264 bytes, or the memcpy that fills the request runs past the
// detail.
constexpr std::size_t kDetail = 16 + 32;  // detail bytes within the request

// cls, code, date and detail are used only when result is 0; for other results the request stays
// as it was encoded. The dates read month, day, century, year: {12, 31, 19, 99} is 12/31/1999.
struct LogCase {
  const char* what;
  int result;
  int error;  // errno of a failed request
  uint16_t cls, code;
  uint8_t date[4];
  std::vector<std::pair<std::size_t, std::string>> detail;  // bytes at detail offsets
};

TEST(LogRecording, EveryEntryReadsBackAsTheCaptureSawIt) {
  // A case's position is its entry number in the log, both when recording and when reading back.
  // Inserting a case renumbers the ones after it, which is harmless because both loops count the
  // same way.
  const LogCase cases[] = {
      {"calendar date, hex detail", 0, 0, 2, 1, {3, 4, 20, 2}, {{0, std::string("\x01\x00\x00\x02\x03\x28", 6)}}},
      {"text with quote and backslash after a zero gap", 0, 0, 0x22, 7, {12, 31, 19, 99},
       {{0, "\x05"}, {40, "PE \"1\" \\ end"}, {263, "\xFF"}}},
      {"text run starting with punctuation", 0, 0, 2, 1, {1, 4, 20, 3}, {{5, ":Rack 7"}}},
      {"date bytes that are no calendar date", 0, 0, 0xFFFF, 0xFFFF, {0xFF, 0, 0xC8, 0x99}, {{1, "\x7F\x80"}}},
      {"whole detail of text", 0, 0, 1, 1, {1, 1, 20, 0}, {{0, std::string(264, 'A')}}},
      {"result 3", 3, 0, 0, 0, {}, {}},
      {"failed request", -1, EINVAL, 0, 0, {}, {}},
      {"failed request with an errno a line cannot hold", -1, 0, 0, 0, {}, {}},
      {"another result", 7, 0, 0, 0, {}, {}},
  };
  TempDir dir;
  auto machine = platform::Machine::Real();
  const std::string rec = dir.path() + "/rec";
  // Holds each request as it stood after its reply was filled in, indexed by entry. The read-back
  // compares whole requests with these, so the header bytes must come back too, not just the
  // detail.
  std::vector<std::vector<uint8_t>> sent;
  {
    platform::Recording recording(*machine, rec);
    uint32_t entry = 0;
    for (const LogCase& c : cases) {
      // Each entry starts from a zeroed request, so bytes that a case does not set are zero in the
      // expected request. That is how the gaps between detail pieces get tested.
      std::vector<uint8_t> req(kLogRequestSize);
      EncodeLogRequest(entry, req.data());
      // BeforeControl has to see the request as it was sent, before the reply is written into the
      // same buffer. The descriptor is -1 because no device is opened; the log is still recorded
      // under its own device path.
      recording.BeforeControl(-1, kLogRequest, req.data());
      if (c.result == 0) {
        le::Store16(&req[16 + 10], c.cls);
        le::Store16(&req[16 + 12], c.code);
        std::memcpy(&req[16 + 14], c.date, 4);
        for (const auto& [at, bytes] : c.detail) std::memcpy(&req[kDetail + at], bytes.data(), bytes.size());
      }
      // No argument carries the error of a failed request, so errno has to be set directly before
      // Control. A library call placed between the two lines could change the value that gets
      // recorded.
      errno = c.error;
      recording.Control(-1, kLogRequest, req.data(), c.result);
      sent.push_back(req);
      ++entry;
    }
    // One request past the last case is answered with result 1, the way a reader finds the end of
    // the log. With nine cases this is entry 9.
    std::vector<uint8_t> end(kLogRequestSize);
    EncodeLogRequest(entry, end.data());
    recording.BeforeControl(-1, kLogRequest, end.data());
    recording.Control(-1, kLogRequest, end.data(), 1);
    std::string error;
    ASSERT_EQ(recording.Finish(&error), 0) << error;
  }
  const std::string source = ReadWhole(rec + "/files/dev/vxlhealth/cevt");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(source.find("result 1"), std::string::npos) << "the end of the log needs no line:\n" << source;
  EXPECT_NE(source.find("\"Rack 7\""), std::string::npos) << "texts stay readable:\n" << source;

  platform::SimulatedNode node{"/dev/vxlhealth/cevt", source};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const LogCase& c = cases[i];
    std::vector<uint8_t> req(kLogRequestSize);
    EncodeLogRequest(static_cast<uint32_t>(i), req.data());
    // Cleared so that an error left over from an earlier call cannot satisfy the check of a failed
    // entry.
    errno = 0;
    const int result = platform::SimulateEventLog(node, kLogRequest, req.data());
    EXPECT_EQ(result, c.result) << c.what;
    if (c.result == -1) {
      // A failed entry recorded with errno 0 reads back as EIO, so the caller still sees a real
      // error number. EINVAL comes back unchanged.
      EXPECT_EQ(errno, c.error ? c.error : EIO) << c.what;
    } else if (c.result == 0) {
      EXPECT_EQ(req, sent[i]) << c.what << "\n" << source;
    }
  }
  std::vector<uint8_t> past(kLogRequestSize);
  EncodeLogRequest(static_cast<uint32_t>(std::size(cases)), past.data());
  EXPECT_EQ(platform::SimulateEventLog(node, kLogRequest, past.data()), 1) << "the log ends where it ended";
}

TEST(LogRecording, EmptyLogIsRecordedAsEmpty) {
  TempDir dir;
  auto machine = platform::Machine::Real();
  const std::string rec = dir.path() + "/rec";
  {
    platform::Recording recording(*machine, rec);
    std::vector<uint8_t> req(kLogRequestSize);
    EncodeLogRequest(0, req.data());
    recording.BeforeControl(-1, kLogRequest, req.data());
    // The very first request already gets the end-of-log result, so no entry is ever recorded.
    // Reading entry 0 back must give that same result 1.
    recording.Control(-1, kLogRequest, req.data(), 1);
    std::string error;
    ASSERT_EQ(recording.Finish(&error), 0) << error;
  }
  platform::SimulatedNode node{"/dev/vxlhealth/cevt", ReadWhole(rec + "/files/dev/vxlhealth/cevt")};
  std::vector<uint8_t> req(kLogRequestSize);
  EncodeLogRequest(0, req.data());
  EXPECT_EQ(platform::SimulateEventLog(node, kLogRequest, req.data()), 1);
}

// One controller command as a script addresses it, with the reply the
// driver gave (empty: the command failed with error).
struct Command {
  platform::ScriptAddress address;
  std::vector<uint8_t> reply;
  int error;
};

// Sets every seventh byte and leaves the others zero, so a reply mixes values with runs of zeros.
// Seed 0x11 gives 0x11 at byte 0, 0x18 at byte 7 and 0x1F at byte 14, wrapping at 256. Different
// seeds make replies that were swapped between commands show up.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size, 0);
  for (std::size_t i = 0; i < size; i += 7) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

// Parses the recorded text and asks it each command again. The ASSERT checks return from this
// helper only, so the calling test carries on after a failure here.
void ExpectScriptAnswers(const std::string& text, const std::vector<Command>& commands) {
  platform::ControllerScript script;
  std::string why;
  ASSERT_EQ(platform::ParseControllerScript(text, &script, &why), 0) << why << "\n" << text;
  for (const Command& c : commands) {
    // The 0xEE filling makes a byte that the answer leaves unwritten differ from the zeros in the
    // expected pattern. The buffer has the largest reply size and is cut to the expected length
    // before the comparison.
    std::vector<uint8_t> reply(platform::kScriptReplyMax, 0xEE);
    errno = 0;
    const int rc = platform::AnswerControllerCommand(script, c.address, reply.data(), reply.size());
    if (c.error) {
      EXPECT_EQ(rc, -1) << "opcode " << c.address.opcode;
      EXPECT_EQ(errno, c.error) << "opcode " << c.address.opcode;
      continue;
    }
    ASSERT_EQ(rc, 0) << "opcode " << c.address.opcode << "\n" << text;
    reply.resize(c.reply.size());
    EXPECT_EQ(reply, c.reply) << "opcode " << c.address.opcode;
  }
}

// The records a 64-bit process hands the drivers carry their buffers by
// address; the recording follows them to the replies.
TEST(ControllerRecording, DriverRecordsOfA64BitProcess) {
  if constexpr (sizeof(void*) != 8) GTEST_SKIP() << "64-bit records only";
  TempDir dir;
  auto machine = platform::Machine::Real();
  const std::string rec = dir.path() + "/rec";
  // The recording files its output under the path of the open node, here files/dev/null. All three
  // drivers' requests go through this one descriptor, so their answers end up in one script and
  // their addresses must not clash.
  platform::UniqueFd node(open("/dev/null", O_RDONLY | O_CLOEXEC));  // a device node, as a driver's
  ASSERT_TRUE(node.valid());
  std::vector<Command> commands;
  {
    platform::Recording recording(*machine, rec);
    // CISS: CDB at 12 (opcode @6, unit @1, drive @2, bus @5), length @76.
    struct Ciss {
      uint8_t opcode, unit, drive, bus;
      uint16_t length;
      int error;
    } ciss[] = {{0x11, 0, 0, 0, 512, 0}, {0x10, 1, 0, 0, 512, 0}, {0x15, 0, 3, 0, 512, 0},
                {0x65, 0, 0, 2, 64, 0},  {0x12, 2, 0, 0, 512, ENXIO}};
    for (const Ciss& c : ciss) {
      uint8_t record[84] = {};
      record[12 + 6] = c.opcode;
      record[12 + 1] = c.unit;
      record[12 + 2] = c.drive;
      record[12 + 5] = c.bus;
      le::Store16(record + 76, c.length);
      // The native record holds only the address of this buffer. It must stay alive and unmoved
      // until Control has followed that address and taken the reply.
      std::vector<uint8_t> reply = Pattern(c.length, c.opcode);
      alignas(8) uint8_t native[platform::kCissRecord64Size];
      platform::EncodeCissRecord64(record, reply.data(), native);
      recording.BeforeControl(node.get(), platform::kCissPassthru64, native);
      errno = c.error;
      recording.Control(node.get(), platform::kCissPassthru64, native, c.error ? -1 : 0);
      commands.push_back({{c.opcode, c.unit, c.drive, c.bus}, c.error ? std::vector<uint8_t>{} : reply, c.error});
    }
    // The same address again: the first answer stands.
    {
      uint8_t record[84] = {};
      record[12 + 6] = 0x11;
      le::Store16(record + 76, 512);
      // This reply is not added to commands. The check for opcode 0x11 still expects the pattern
      // recorded first, so a recording that let these 0x55 bytes replace it would fail there.
      std::vector<uint8_t> other(512, 0x55);
      alignas(8) uint8_t native[platform::kCissRecord64Size];
      platform::EncodeCissRecord64(record, other.data(), native);
      recording.BeforeControl(node.get(), platform::kCissPassthru64, native);
      recording.Control(node.get(), platform::kCissPassthru64, native, 0);
    }
    // Fibre Channel: command record opcode @6, unit @1, index @5 (a drive
    // for 0x15, else a bus), length @20.
    struct Fc {
      uint8_t opcode, unit, index;
      uint32_t length;
    } fc[] = {{0x15, 0, 9, 512}, {0x66, 0, 1, 1024}, {0x18, 4, 0, 100}};
    for (const Fc& c : fc) {
      uint8_t argument[20] = {}, command[76] = {};
      command[6] = c.opcode;
      command[1] = c.unit;
      command[5] = c.index;
      le::Store32(command + 20, c.length);
      std::vector<uint8_t> reply = Pattern(c.length, static_cast<uint8_t>(c.opcode + 1));
      alignas(8) uint8_t argument64[platform::kFcArgument64Size], command64[platform::kFcCommand64Size];
      // Only argument64 is passed on; the recording reaches the command record and the reply
      // through the addresses in it. All three buffers must therefore outlive the Control call.
      platform::EncodeFcRecords64(argument, command, reply.data(), argument64, command64);
      recording.BeforeControl(node.get(), platform::kFcCommand64, argument64);
      recording.Control(node.get(), platform::kFcCommand64, argument64, 0);
      // The index goes to drive for 0x15 and to bus otherwise: {0x15, 0, 9} becomes drive 9,
      // {0x66, 0, 1} becomes bus 1. Drives 3, 9 and 5 keep the 0x15 commands of the three drivers
      // apart.
      platform::ScriptAddress a{c.opcode, c.unit, 0, 0};
      (c.opcode == 0x15 ? a.drive : a.bus) = c.index;
      commands.push_back({a, reply, 0});
    }
    // IDA: the reply is inline from byte 272; a drive index rides in the block.
    uint8_t ida[1296] = {};
    ida[0] = 0x15;
    // Stored little-endian, 0x85000000 puts 0x85 in byte 7, which must be recorded as drive 5. The
    // unsigned constant keeps the shift from overflowing a signed int.
    le::Store32(ida + 4, (0x80u + 5) << 24);
    std::vector<uint8_t> idaReply = Pattern(1024, 0x40);
    // The pattern fills the block exactly to its end: 272 + 1024 = 1296.
    std::memcpy(ida + 272, idaReply.data(), idaReply.size());
    recording.BeforeControl(node.get(), platform::kIdaPassthru, ida);
    recording.Control(node.get(), platform::kIdaPassthru, ida, 0);
    commands.push_back({{0x15, 0, 5, 0}, idaReply, 0});

    uint8_t identifier[12] = {0, 0, 0, 1, 0x50, 8, 5, 0xF3, 0, 0x0C, 0x1A, 0x2B};
    recording.BeforeControl(node.get(), platform::kScsiIdentifier, identifier);
    recording.Control(node.get(), platform::kScsiIdentifier, identifier, 0);
    std::string error;
    ASSERT_EQ(recording.Finish(&error), 0) << error;

    const std::string text = ReadWhole(rec + "/files/dev/null");
    ExpectScriptAnswers(text, commands);
    platform::ControllerScript script;
    ASSERT_EQ(platform::ParseControllerScript(text, &script, nullptr), 0);
    ASSERT_TRUE(script.hasIdentifier);
    EXPECT_EQ(std::memcmp(script.identifier, identifier, sizeof identifier), 0);
  }
}

// Through the layer on an image reached by a symbolic link: the node's path
// inside the image names the recorded file.
TEST(ControllerRecording, SimulatedNodeOfAnImageRecordsItsAnswers) {
  TempDir dir;
  dir.Write("image/dev/cciss/c0d0",
            "reply 0x11\n    0 bytes 02 00 00 00 00 32 2E 33\n    1000 u32 0xDEADBEEF\n"
            "fail 0x12 unit 1 errno 6\n");
  dir.Write("image/dev/sdc", "# a plain disk\n");
  // The image is opened under the name link while its files really lie under image. A recorded
  // name made by cutting the machine's root off the resolved path has to cope with the two
  // spellings.
  ASSERT_EQ(symlink((dir.path() + "/image").c_str(), (dir.path() + "/link").c_str()), 0);
  auto machine = platform::Machine::Image(dir.path() + "/link");
  platform::CurrentMachineScope scope(*machine);
  const std::string rec = dir.path() + "/rec";
  std::vector<Command> commands;
  {
    // Nothing below hands this object a request. Unlike the tests above, the calls go through the
    // platform layer, and the recording must pick up their answers from there.
    platform::Recording recording(*machine, rec);
    platform::UniqueFd node(open(platform::HardwarePath("/dev/cciss/c0d0").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(node.valid());
    for (uint8_t opcode : {0x11, 0x12}) {
      uint8_t record[84] = {};
      record[12 + 6] = opcode;
      // Opcode 0x12 goes to unit 1 because the image's fail line names that unit; 0x11 stays at
      // unit 0, which its reply line leaves unstated.
      record[12 + 1] = opcode == 0x12 ? 1 : 0;
      le::Store16(record + 76, 1024);
      std::vector<uint8_t> reply(1024, 0xAA);
      platform::ControllerRequest req{record, sizeof record, nullptr, 0, reply.data(), reply.size()};
      const int rc = platform::ControllerRequestControl(node.get(), platform::kCissPassthru, &req);
      // errno counts only after a failed call and must be read before anything else can change it.
      const int error = rc ? errno : 0;
      commands.push_back({{opcode, record[13], 0, 0}, rc ? std::vector<uint8_t>{} : reply, error});
    }
    // Makes sure the image itself answered as its script says, one success and one errno 6.
    // Otherwise the later comparison could agree on two wrong answers.
    ASSERT_EQ(commands[0].error, 0);
    ASSERT_EQ(commands[1].error, 6);
    platform::UniqueFd disk(open(platform::HardwarePath("/dev/sdc").c_str(), O_RDONLY | O_CLOEXEC));
    uint8_t identifier[12] = {};
    EXPECT_EQ(platform::DeviceControl(disk.get(), platform::kScsiIdentifier, identifier), -1);
    std::string error;
    ASSERT_EQ(recording.Finish(&error), 0) << error;
  }
  ExpectScriptAnswers(ReadWhole(rec + "/files/dev/cciss/c0d0"), commands);
  // The disk that refused the identifier request is still there to refuse it.
  platform::ControllerScript disk;
  ASSERT_EQ(platform::ParseControllerScript(ReadWhole(rec + "/files/dev/sdc"), &disk, nullptr), 0);
  EXPECT_FALSE(disk.hasIdentifier);
  EXPECT_TRUE(disk.replies.empty());
}

}  // namespace
