// The shared configuration file: its byte layout, the decoder's limits on
// damaged files, the drop rules of the update, and the locked open and
// update across processes.
#include "server/base/config_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/os_layer.h"
#include "server/base/shared_file.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// The bytes in the form `xxd FILE` prints them.
std::string Xxd(const std::string& bytes) {
  std::string out;
  char line[96];
  // Each pass builds one row of 16 bytes: offset, hex columns, text column. An empty input gives
  // an empty string, not an empty row.
  for (size_t at = 0; at < bytes.size(); at += 16) {
    int n = snprintf(line, sizeof line, "%08zx: ", at);
    out.append(line, static_cast<size_t>(n));
    std::string ascii;
    // The loop runs over all 16 columns even when fewer bytes are left, and missing bytes become
    // two spaces. That keeps the text column of a short last row in line: the 492-byte dump ends
    // with a row of 12 bytes and four blank columns.
    for (size_t i = 0; i < 16; ++i) {
      if (at + i < bytes.size()) {
        // The cast to unsigned char matters where char is signed: 0xd4 would otherwise be widened
        // to a negative int, and "%02x" would print ffffffd4 instead of d4.
        const auto c = static_cast<unsigned char>(bytes[at + i]);
        n = snprintf(line, sizeof line, "%02x", c);
        out.append(line, 2);
        ascii += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
      } else {
        out += "  ";
      }
      // The space after each odd column makes the four-digit groups. The last group's space and
      // the one added after the loop give the two spaces before the text column.
      if (i % 2 == 1) out += ' ';
    }
    out += ' ';
    out += ascii;
    out += '\n';
  }
  return out;
}

// xxd of a file holding the header {node1, machine1, counter 0x11223344,
// time 0, instance 0xA1B2C3D4} and one record {Survey, id 0x12345, port
// 2301, time 0, version 3.7.0 final, text "abc", byte 0x7F}.
constexpr char kKnownCfgHex[] =
    "00000000: 9000 0000 6e6f 6465 3100 0000 0000 0000  ....node1.......\n"
    "00000010: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000020: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000030: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000040: 0000 0000 6d61 6368 696e 6531 0000 0000  ....machine1....\n"
    "00000050: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000060: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000070: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000080: 0000 0000 4433 2211 0000 0000 d4c3 b2a1  ....D3\".........\n"
    "00000090: 5c01 0000 5375 7276 6579 0000 0000 0000  \\...Survey......\n"
    "000000a0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "000000b0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "000000c0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "000000d0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "000000e0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "000000f0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000100: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000110: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000120: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000130: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000140: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000150: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000160: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000170: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000180: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000190: 0000 0000 0000 0000 4523 0100 fd08 0000  ........E#......\n"
    "000001a0: 0000 0000 5817 0076 0300 0000 0700 0000  ....X..v........\n"
    "000001b0: 0000 0000 0100 0000 6162 6300 0000 0000  ........abc.....\n"
    "000001c0: 0000 0000 0000 0000 7f00 0000 0000 0000  ................\n"
    "000001d0: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "000001e0: 0000 0000 0000 0000 0000 0000            ............\n";

// One server instance's working set over a data directory.
struct Instance {
  RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  // ws.startup points at the startup member of this same object, so an Instance must stay where it
  // was built. A copied or moved one would still point into the old object.
  Instance(const std::string& dataDirectory, const char* name, uint32_t id, uint32_t port) {
    startup.size = 1579;
    snprintf(startup.name, sizeof startup.name, "%s", name);
    ws.startup = &startup;
    ws.poolGroup = kPoolNewGroup;
    // The descriptors start at -1 because the zero from ws{} is a valid descriptor number. Tests
    // also compare configurationFd with -1 to see that an update has closed the file.
    ws.configurationFd = -1;
    ws.listenSocket = -1;
    ws.configurationId = id;
    ws.portWord = port;
    // Version 3.7.0 with a 1 in the last word is what the known dump holds at offset 0x1a8: 0300
    // 0000, 0700 0000, 0000 0000, 0100 0000.
    ws.version[0] = 3;
    ws.version[1] = 7;
    ws.version[2] = 0;
    ws.version[3] = 1;
    snprintf(ws.systemName, sizeof ws.systemName, "node1");
    snprintf(ws.machineName, sizeof ws.machineName, "machine1");
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", dataDirectory.c_str());
  }
  // The configuration may be null here, for example after an update that could not lock the file.
  // It is freed before the pools, since the second call releases everything under poolRoot.
  ~Instance() {
    VxlRuvoFreeConfiguration(ws.configuration);
    if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
  // One whole update. The read fills ws.configuration from the file, and the write applies the
  // drop rules to that copy, puts this instance's own record last and stores the result. The two
  // calls belong together in this order; afterwards configurationFd is -1 again.
  void Update() {
    VxlRuvoReadConfiguration(&ws);
    VxlRuvoWriteConfiguration(&ws);
  }
};

// Gives the name of the extension file that belongs to a configuration id. Tests create an empty
// file of this name for each record that should survive, because an update drops another
// instance's record when its extension file does not exist. The digits buffer has room for the six
// digits and a terminator.
std::string ExName(uint32_t id) {
  char digits[8];
  VxlRuvoBase32Value(id, digits, 6);
  return std::string("EX") + digits + ".CFG";
}

// Returns the encoded header, 144 bytes, with time and instance id left at zero. The string is
// built with an explicit length, since the encoded form is full of zero bytes and would otherwise
// end at the first one.
std::string Header(const char* node, uint32_t counter = 0) {
  VxlConfigHeader h{};
  snprintf(h.nodeName, sizeof h.nodeName, "%s", node);
  snprintf(h.machineName, sizeof h.machineName, "machine1");
  h.sessionCounter = counter;
  uint8_t bytes[kConfigHeaderLength];
  VxlRuvoEncodeConfigHeader(h, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// Returns one encoded record, 348 bytes, with the current format tag and with time, version and
// text left at zero. Tests join Header and Record strings to build whole files by hand.
std::string Record(const char* name, uint32_t id, uint32_t port) {
  VxlConfigRecord r{};
  snprintf(r.name, sizeof r.name, "%s", name);
  r.configurationId = id;
  r.port = port;
  r.formatTag = kConfigFormatTag;
  uint8_t bytes[kConfigRecordLength];
  VxlRuvoEncodeConfigRecord(r, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// A plain copy of what the decoder found, which stays valid after the decoder's pools are gone.
struct Decoded {
  bool hasHeader;
  std::vector<std::string> names;
  std::vector<uint32_t> ports;
};

// Runs the decoder on bytes in memory with a pool root of its own, so no working set is needed.
// Names and ports are copied out while walking the record list, because the list must not be
// touched once the copy and the pools are freed. The copy is used without a null check: even empty
// input is expected to yield one with hasHeader 0.
Decoded Decode(const std::string& bytes) {
  unsigned root = 0;
  VxlPoolGroup group = kPoolNewGroup;
  VxlConfigurationCopy* copy =
      VxlRuvoDecodeConfiguration(&root, &group, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Decoded d{copy->hasHeader != 0, {}, {}};
  for (const VxlConfigRecord* r = copy->records; r; r = r->next) {
    d.names.push_back(r->name);
    d.ports.push_back(r->port);
  }
  VxlRuvoFreeConfiguration(copy);
  VxlRuvoFreePools(root, VXL_HERE);
  return d;
}

Decoded DecodeFile(const std::string& path) { return Decode(ReadBytes(path)); }

// Checks the two encoders alone, without a file. Numbers are stored with the low byte first: id
// 0x12345 appears as 45 23 01 00 and port 2301, which is 0x8FD, as fd 08 00 00.
TEST(ConfigFile, KnownRecordsEncodeToTheirBytes) {
  VxlConfigHeader h{};
  snprintf(h.nodeName, sizeof h.nodeName, "node1");
  snprintf(h.machineName, sizeof h.machineName, "machine1");
  h.sessionCounter = 0x11223344;
  h.instanceId = 0xA1B2C3D4;
  VxlConfigRecord r{};
  snprintf(r.name, sizeof r.name, "Survey");
  r.configurationId = 0x12345;
  r.port = 2301;
  r.formatTag = kConfigFormatTag;
  r.version[0] = 3;
  r.version[1] = 7;
  r.version[3] = 1;
  // Only the three letters are copied. The terminator and the zeros after it come from r{}, and
  // any byte left unset would show up in the dump.
  memcpy(r.recordText, "abc", 3);
  r.recordByte = 0x7F;
  uint8_t bytes[kConfigHeaderLength + kConfigRecordLength];
  VxlRuvoEncodeConfigHeader(h, bytes);
  VxlRuvoEncodeConfigRecord(r, bytes + kConfigHeaderLength);
  EXPECT_EQ(Xxd(std::string(reinterpret_cast<char*>(bytes), sizeof bytes)), kKnownCfgHex);
}

// Sends the same values through the full update in an empty directory, so the file is created from
// nothing and must equal the hand-filled encoding.
TEST(ConfigFile, WrittenFileHasTheKnownBytesApartFromItsTimes) {
  TempDir dir;
  Instance a(dir.path(), "Survey", 0x12345, 2301);
  a.ws.sessionCounter = 0x11223344;
  a.ws.instanceId = 0xA1B2C3D4;
  memcpy(a.startup.recordText, "abc", 3);
  a.startup.recordByte = 0x7F;
  // The clock is read before and after the update, so each stamp can be held to a range and the
  // test does not depend on the second in which it runs.
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  a.Update();
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  std::string bytes = ReadBytes(dir / kConfigFileName);
  // This has to be an ASSERT: the loop below reads and writes at fixed offsets, which a shorter
  // file would not have.
  ASSERT_EQ(bytes.size(), kConfigHeaderLength + kConfigRecordLength);
  // Offset 136 (0x88) is the header's time. 144 + 272 = 416 (0x1a0) is the time of the first
  // record. Both are set to zero after the range check because the known dump holds zero there.
  for (size_t at : {size_t{136}, size_t{kConfigHeaderLength + 272}}) {
    const uint32_t stamp = le::Load32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    memset(bytes.data() + at, 0, 4);
  }
  EXPECT_EQ(Xxd(bytes), kKnownCfgHex);
  struct stat status{};
  ASSERT_EQ(stat((dir / kConfigFileName).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(a.ws.configurationFd, -1);
}

// Each case damages one thing and lists the records that must still come out. The decoder keeps
// what it read before the damage and gives up on the rest, even where a good record follows.
TEST(ConfigFile, DecoderStopsAtDamagedRecords) {
  const std::string header = Header("node1");
  const std::string a = Record("A", 1, 10);
  const std::string b = Record("B", 2, 20);
  std::string noTerminator = Record("C", 3, 30);
  // Fills the whole name field, which runs from offset 4 to 264, so it holds no zero byte.
  // Accepting this record would let a later string read run past the field.
  memset(noTerminator.data() + 4, 'x', 260);
  std::string tooLong = b;
  // Only 348 bytes remain where this record claims 100000, so following its length would leave the
  // buffer.
  le::Store32(reinterpret_cast<uint8_t*>(tooLong.data()), 100000);
  std::string tooShort = b;
  le::Store32(reinterpret_cast<uint8_t*>(tooShort.data()), 7);
  std::string zero = b;
  // The decoder steps forward by each record's own length. A length of 0 would keep it at the same
  // place for good, so it has to end the list.
  le::Store32(reinterpret_cast<uint8_t*>(zero.data()), 0);
  // Steps follow the stored length and not a fixed 348: after these 16 bytes the decoder finds
  // record "A" directly behind. The name's terminator lies inside the 16 bytes, which makes the
  // record acceptable.
  std::string shortRecord(16, '\0');  // 16 bytes, name "S"
  shortRecord[0] = 16;
  shortRecord[4] = 'S';
  // The header's length must be exactly 144. With 143 the decoder reports no header and also
  // ignores the sound record behind it.
  std::string badHeader = header;
  le::Store32(reinterpret_cast<uint8_t*>(badHeader.data()), 143);
  struct Case {
    const char* what;
    std::string bytes;
    bool hasHeader;
    std::vector<std::string> names;
  } cases[] = {
      {"empty", "", false, {}},
      {"header only", header, true, {}},
      {"header cut short", header.substr(0, 143), false, {}},
      {"header length not 144", badHeader + a, false, {}},
      {"two whole records", header + a + b, true, {"A", "B"}},
      {"second record cut", header + a + b.substr(0, 200), true, {"A"}},
      {"length past the end", header + a + tooLong, true, {"A"}},
      {"length below 8", header + a + tooShort + b, true, {"A"}},
      {"length 0 ends the list", header + a + zero + b, true, {"A"}},
      {"name without terminator", header + a + noTerminator + b, true, {"A"}},
      {"short record of another version", header + shortRecord + a, true, {"S", "A"}},
      {"trailing bytes below a record", header + a + "abc", true, {"A"}},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.hasHeader, c.hasHeader) << c.what;
    EXPECT_EQ(d.names, c.names) << c.what;
  }
}

TEST(ConfigFile, UpdateAppliesTheDropRules) {
  TempDir dir;
  // kGone is the one id of the four that gets no extension file below, and that alone makes its
  // record disappear.
  const uint32_t kKept = 0x1111, kGone = 0x2222, kSamePort = 0x3333, kDeleted = 0x4444;
  WriteBytes(dir / ExName(kKept), "");
  WriteBytes(dir / ExName(kSamePort), "");
  WriteBytes(dir / ExName(kDeleted), "");
  // The file starts with one record per rule: one to keep, one without its extension file, one
  // with this instance's name in other case, one on this instance's port, and one under the delete
  // name.
  WriteBytes(dir / kConfigFileName, Header("node1") + Record("Kept", kKept, 49400) + Record("Gone", kGone, 49401) +
                                        Record("survey", 0x9999, 2301) + Record("SamePort", kSamePort, 2301) +
                                        Record(kConfigDeleteName, kDeleted, 49402));
  Instance a(dir.path(), "Survey", 0x5555, 2301);
  // The hooks are lambdas without captures, so what they record has to live in statics. Statics
  // outlast a run of the test, so both are reset before use.
  static std::vector<std::pair<uint32_t, int>> reloads;
  static int goneDeletes;
  reloads.clear();
  goneDeletes = 0;
  a.ws.hooks.reloadExtension = [](RUVOWorkingSet*, uint32_t id, int port) { reloads.push_back({id, port}); };
  a.ws.hooks.deleteGoneExtensionFiles = [](RUVOWorkingSet*) { ++goneDeletes; };
  a.Update();
  const Decoded d = DecodeFile(dir / kConfigFileName);
  // The old record of this instance (any case) goes; its fresh one comes last.
  EXPECT_EQ(d.names, (std::vector<std::string>{"Kept", "SamePort", "Survey"}));
  // Sharing port 2301 does not remove SamePort. Its record stays and only its port becomes 0.
  EXPECT_EQ(d.ports, (std::vector<uint32_t>{49400, 0, 2301}));
  // The delete record leads to one reload call for its id with port -1. Its extension file is gone
  // afterwards and the record is not written back.
  EXPECT_EQ(reloads, (std::vector<std::pair<uint32_t, int>>{{kDeleted, -1}}));
  EXPECT_EQ(goneDeletes, 1);
  EXPECT_NE(access((dir / ExName(kKept)).c_str(), F_OK), -1);
  EXPECT_EQ(access((dir / ExName(kDeleted)).c_str(), F_OK), -1);
  EXPECT_EQ(ReadBytes(dir / kConfigFileName).size(), kConfigHeaderLength + 3 * kConfigRecordLength);
}

// Covers the two starting points without any record: a file of 144 header bytes, and no file at
// all. Both must end with a header and this instance's record.
TEST(ConfigFile, HeaderOnlyGetsTheOwnRecordAndNoFileGetsAFreshOne) {
  for (bool headerOnly : {true, false}) {
    TempDir dir;
    if (headerOnly) WriteBytes(dir / kConfigFileName, Header("node1", 77));
    Instance a(dir.path(), "Survey", 0x5555, 2301);
    a.Update();
    const Decoded d = DecodeFile(dir / kConfigFileName);
    EXPECT_TRUE(d.hasHeader);
    EXPECT_EQ(d.names, std::vector<std::string>{"Survey"}) << headerOnly;
  }
}

// The instance that writes last keeps the port. The first record stays in the file with port 0,
// but only because its extension file exists; without that file the second update would drop it.
TEST(ConfigFile, SecondInstanceOnTheSamePortZeroesTheFirst) {
  TempDir dir;
  Instance first(dir.path(), "First", 0x100, 2301);
  Instance second(dir.path(), "Second", 0x200, 2301);
  WriteBytes(dir / ExName(0x100), "");
  WriteBytes(dir / ExName(0x200), "");
  first.Update();
  second.Update();
  const Decoded d = DecodeFile(dir / kConfigFileName);
  EXPECT_EQ(d.names, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(d.ports, (std::vector<uint32_t>{0, 2301}));
}

TEST(ConfigFile, FileCutShortIsReadToItsLastWholeRecordAndRewrittenWhole) {
  TempDir dir;
  WriteBytes(dir / ExName(0x100), "");
  WriteBytes(dir / ExName(0x200), "");
  const std::string path = dir / kConfigFileName;
  WriteBytes(path, Header("node1") + Record("A", 0x100, 1) + Record("B", 0x200, 2));
  // Leaves 144 + 348 + 100 = 592 bytes, so A is whole and only 100 of B's 348 bytes remain.
  ASSERT_EQ(truncate(path.c_str(), kConfigHeaderLength + kConfigRecordLength + 100), 0);
  Instance a(dir.path(), "Survey", 0x5555, 2301);
  // Read and write are called separately here so the copy in memory can be looked at in between. A
  // cut file still counts as usable; the list simply ends after A.
  VxlRuvoReadConfiguration(&a.ws);
  ASSERT_NE(a.ws.configuration, nullptr);
  EXPECT_TRUE(a.ws.configuration->usable);
  ASSERT_NE(a.ws.configuration->records, nullptr);
  EXPECT_STREQ(a.ws.configuration->records->name, "A");
  EXPECT_EQ(a.ws.configuration->records->next, nullptr);
  VxlRuvoWriteConfiguration(&a.ws);
  // 144 + 2 * 348 = 840 bytes: the rest of B is gone and Survey takes its place. B is lost
  // although its extension file exists, since its record could not be read.
  EXPECT_EQ(ReadBytes(path).size(), kConfigHeaderLength + 2 * kConfigRecordLength);
  EXPECT_EQ(DecodeFile(path).names, (std::vector<std::string>{"A", "Survey"}));
}

TEST(ConfigFile, RemoveMarksTheRecordAndStopsWritingTheOwnOne) {
  TempDir dir;
  Instance a(dir.path(), "First", 0x100, 2301);
  Instance b(dir.path(), "Second", 0x200, 49400);
  WriteBytes(dir / ExName(0x100), "");
  WriteBytes(dir / ExName(0x200), "");
  a.Update();
  b.Update();
  // The name is given in other case and still matches "First". After the call the file lists only
  // Second.
  VxlRuvoRemoveConfiguration(&a.ws, "FIRST");
  // The flag stays in the working set, so later writes by this instance leave out its own record.
  // Without it the next update would bring back what was just removed.
  EXPECT_TRUE(a.ws.flags & kWsRecordNotWritten);
  // The marked record is still there for the next writer to act on.
  EXPECT_EQ(DecodeFile(dir / kConfigFileName).names, (std::vector<std::string>{"Second"}));

  // The last instance removing itself with its files deletes them.
  static int ownDeletes;
  ownDeletes = 0;
  b.ws.hooks.deleteOwnExtensionFiles = [](RUVOWorkingSet*) { ++ownDeletes; };
  // The flag has to be set before the removal, which then calls deleteOwnExtensionFiles once. The
  // file afterwards decodes to no records.
  b.ws.flags |= kWsDeleteExtensionFiles;
  VxlRuvoRemoveConfiguration(&b.ws, "Second");
  EXPECT_EQ(ownDeletes, 1);
  EXPECT_EQ(DecodeFile(dir / kConfigFileName).names, std::vector<std::string>{});
  EXPECT_EQ(b.ws.configurationFd, -1);
}

// Each thread has a working set of its own, so the only thing they share is the counter in the
// file. Four threads taking 25 numbers each must together get exactly 1000 to 1099.
TEST(ConfigFile, SessionNumbersAreSharedAndNeverHandedOutTwice) {
  TempDir dir;
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kThreads; ++i) {
    const uint32_t id = 0x100 + static_cast<uint32_t>(i);
    WriteBytes(dir / ExName(id), "");
    // The instances are held by pointer because the vector may move its elements while growing,
    // and an Instance must not move.
    instances.push_back(std::make_unique<Instance>(dir.path(), ("I" + std::to_string(i)).c_str(), id, 49400 + i));
  }
  WriteBytes(dir / kConfigFileName, Header("node1", 1000));
  // Each thread appends to its own inner vector, so no lock is needed here, and the lists are read
  // only after all joins.
  std::vector<std::vector<uint32_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) numbers[i].push_back(VxlRuvoGetNextUser(&instances[i]->ws));
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& list : numbers) all.insert(list.begin(), list.end());
  // A number handed out twice would shrink the set below 100. Together with the smallest and
  // largest values checked below, this also proves there are no gaps. The stored counter itself is
  // the first number given.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1000u);
  EXPECT_EQ(*all.rbegin(), 1000u + kThreads * kEach - 1);
}

// A child that holds a write lock on PATH until the returned pipe is closed.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
  // The lock is held by a forked child so that it belongs to a different process than the one
  // under test. The ready pipe carries one byte back to say whether the lock was obtained. The
  // hold pipe carries no data; closing its write end is the signal to let go. If a pipe fails,
  // both fields stay at -1 and holding() is false.
  explicit LockHolder(const std::string& path) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // The child must close its copy of the write end. Otherwise its read below would never see
      // the end of the pipe, because the child itself would keep it open.
      close(hold[1]);
      const int fd = sopen(path.c_str(), O_RDWR | O_CREAT, F_WRLCK, 0644);
      const char ok = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(hold[0], &c, 1);
      // _exit skips the destructors and exit handlers copied from the test process. The end of the
      // process closes the file and with it drops the lock.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before it reports ends the read below with
    // no data, and ok keeps its 'n'.
    close(ready[1]);
    close(hold[0]);
    release = hold[1];
    char ok = 'n';
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    if (ok != 'y') Release();
  }
  bool holding() const { return release >= 0; }
  // The pipe must be closed before the wait, since the child exits only when it sees the pipe end;
  // the other order would hang. After waitpid the lock is certainly gone. Both fields return to
  // -1, so a second call, such as the one from the destructor, does nothing.
  void Release() {
    if (release >= 0) close(release);
    release = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { Release(); }
};

// Uses the steady clock, so a change of the system time cannot distort the measured waits.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// With a wait of 1 second the open must keep trying for at least that long before it returns -1.
// With a wait of 0 it fails as well, and asking for a read lock does not help against a write
// lock.
TEST(SharedFile, GivesUpAfterItsWaitWhileAnotherProcessHoldsTheLock) {
  TempDir dir;
  const std::string path = dir / "locked.dat";
  WriteBytes(path, "keep me");
  LockHolder holder(path);
  ASSERT_TRUE(holder.holding());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VxlRuvoOpenSharedFileWithWait(path.c_str(), O_RDWR | O_TRUNC, F_WRLCK, 0644, 1), -1);
  EXPECT_GE(Seconds(start), 1.0);
  EXPECT_EQ(VxlRuvoOpenSharedFileWithWait(path.c_str(), O_RDWR | O_TRUNC, F_RDLCK, 0644, 0), -1);
  // The truncating opens that failed left the holder's file alone.
  EXPECT_EQ(ReadBytes(path), "keep me");
  holder.Release();
  const int fd = VxlRuvoOpenSharedFileWithWait(path.c_str(), O_RDWR | O_TRUNC, F_WRLCK, 0644, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // The same truncating flags now do empty the file, which shows that truncation takes place once
  // the lock is obtained and not before.
  EXPECT_EQ(ReadBytes(path), "");
}

// The wait applies to a lock held by someone else, not to errors that waiting cannot cure.
TEST(SharedFile, MissingOrExistingFileEndsAtOnceDespiteAWait) {
  TempDir dir;
  WriteBytes(dir / "there", "x");
  // O_CREAT does not create the missing directory of the first path, and O_EXCL refuses the second
  // path because the file exists.
  struct Case {
    std::string path;
    int flags;
  } cases[] = {{dir / "no-such-dir/file", O_RDWR | O_CREAT}, {dir / "there", O_RDWR | O_CREAT | O_EXCL}};
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VxlRuvoOpenSharedFileWithWait(c.path.c_str(), c.flags, F_WRLCK, 0644, 60), -1) << c.path;
    EXPECT_LT(Seconds(start), 30.0) << c.path;  // far below the 60 s a retry loop would take
  }
}

TEST(ConfigFile, LockedFileLeavesTheUpdateEndedAndTheFileUnchanged) {
  TempDir dir;
  const std::string path = dir / kConfigFileName;
  WriteBytes(path, Header("node1") + Record("Other", 0x100, 1));
  const std::string before = ReadBytes(path);
  Instance a(dir.path(), "Survey", 0x5555, 2301);
  {
    // The inner block ends the holder before the file is compared and the second update runs.
    LockHolder holder(path);
    ASSERT_TRUE(holder.holding());
    a.Update();
    EXPECT_EQ(a.ws.configurationFd, -1);
    // With no lock there is no copy, and the write that follows within the same Update must then
    // leave the file alone instead of writing one with only its own record.
    EXPECT_EQ(a.ws.configuration, nullptr);
  }
  EXPECT_EQ(ReadBytes(path), before);
  // Section 4 was released: the next update goes through.
  WriteBytes(dir / ExName(0x100), "");
  a.Update();
  EXPECT_EQ(DecodeFile(path).names, (std::vector<std::string>{"Other", "Survey"}));
}

// Both children rewrite the whole file 200 times while also taking numbers from its counter. A
// lost update would show as a missing record or as a number given twice, so 400 different numbers
// are expected.
TEST(ConfigFile, TwoProcessesUpdatingAtOnceKeepBothRecordsAndDistinctNumbers) {
  TempDir dir;
  WriteBytes(dir / ExName(0x100), "");
  WriteBytes(dir / ExName(0x200), "");
  WriteBytes(dir / kConfigFileName, Header("node1", 1000));
  constexpr int kEach = 200;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      Instance me(dir.path(), i == 0 ? "First" : "Second", i == 0 ? 0x100 : 0x200, 49400 + i);
      std::string numbers;
      for (int n = 0; n < kEach; ++n) {
        VxlRuvoUpdateConfiguration(&me.ws, kWsTimeConfiguration);
        numbers += std::to_string(VxlRuvoGetNextUser(&me.ws)) + "\n";
      }
      // Memory is not shared after a fork, so each child passes its numbers back through a file of
      // its own.
      WriteBytes(dir / ("numbers" + std::to_string(i)), numbers);
      // Leaving through _exit keeps the child from running the destructor of dir, whose directory
      // the parent and the other child are still using.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Without the file lock the two read the same counter and hand out the
  // same numbers.
  std::set<std::string> numbers;
  for (int i = 0; i < 2; ++i) {
    std::stringstream in(ReadBytes(dir / ("numbers" + std::to_string(i))));
    for (std::string line; std::getline(in, line);) numbers.insert(line);
  }
  EXPECT_EQ(numbers.size(), 2u * kEach);
  const Decoded d = DecodeFile(dir / kConfigFileName);
  ASSERT_EQ(d.names.size(), 2u);
  // Each update moves the writer's own record to the end, so the order depends on who wrote last
  // and the names are compared as a set. The size check above rules out duplicates, which a set
  // would hide.
  EXPECT_EQ(std::set<std::string>(d.names.begin(), d.names.end()), (std::set<std::string>{"First", "Second"}));
  EXPECT_EQ(ReadBytes(dir / kConfigFileName).size(), kConfigHeaderLength + 2 * kConfigRecordLength);
}

// The instance starts with id 0 and asks for a new one. The extension file exists as soon as the
// call returns, and a second call must give a different id.
TEST(ConfigFile, NewIdentifierCreatesItsExtensionFile) {
  TempDir dir;
  Instance a(dir.path(), "Survey", 0, 2301);
  const uint32_t id = VxlRuvoNewConfigurationId(&a.ws);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(access((dir / ExName(id)).c_str(), F_OK), 0);
  EXPECT_NE(VxlRuvoNewConfigurationId(&a.ws), id);
}

}  // namespace
