// Start-up: the record's byte layout, the version table, the stack size,
// archives and uninstall flags, and a whole start-up in a private data
// directory with the configuration file it leaves.
#include "server/http/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/config_file.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "tests/server/server_test_host.h"

namespace {

using namespace servertest;

// Each text, flag and port differs from the others, so two swapped fields can't go unnoticed. The
// ports also have unequal bytes: 0x1234 read back as 0x3412 would show a wrong byte order. The
// record starts zeroed, which leaves nothing random behind the short texts.
RUVOStartupRecord SampleRecord() {
  RUVOStartupRecord r{};
  r.size = kStartupRecordSize;
  r.flags = 0x2 | 0x40;
  strcpy(r.name, "Survey");
  strcpy(r.dataDirectory, "/tmp/data");
  strcpy(r.extensionBase, "/opt/x/html/");
  strcpy(r.debugOptions, "<i>");
  r.primaryPort = 0x1234;
  r.rangeLowPort = 0x5678;
  r.rangeHighPort = 0x9ABC;
  strcpy(r.recordText, "text");
  r.recordByte = 0x7F;
  strcpy(r.hostName, "host");
  strcpy(r.address, "10.1.2.3");
  return r;
}

// The offsets follow from the field widths: two 32-bit words, a name of 260 bytes (8 to 267),
// three texts of 256 (268, 524, 780), three 16-bit ports from 1036, a text of 16 at 1042, one byte
// at 1058, then two texts of 260 (1059, 1319). 1319 + 260 gives the total of 1579.
TEST(StartupRecord, RoundTripsAndPinsEveryFieldOffset) {
  RUVOStartupRecord r = SampleRecord();
  uint8_t bytes[kStartupRecordSize];
  // A byte the encoder left out would stay 0xEE, so the zero checks on the last bytes of the name
  // and of the address prove that the padding is written.
  memset(bytes, 0xEE, sizeof bytes);
  RUVOEncodeStartupRecord(r, bytes);
  EXPECT_EQ(le::Load32(bytes + 0), 1579u);
  EXPECT_EQ(le::Load32(bytes + 4), 0x42u);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 8), "Survey");
  EXPECT_EQ(bytes[8 + 259], 0);  // text fields are zero-padded
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 268), "/tmp/data");
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 524), "/opt/x/html/");
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 780), "<i>");
  EXPECT_EQ(le::Load16(bytes + 1036), 0x1234);
  EXPECT_EQ(le::Load16(bytes + 1038), 0x5678);
  EXPECT_EQ(le::Load16(bytes + 1040), 0x9ABC);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 1042), "text");
  EXPECT_EQ(bytes[1058], 0x7F);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 1059), "host");
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 1319), "10.1.2.3");
  EXPECT_EQ(bytes[1578], 0);

  // The round trip compares encoded bytes, not structs, so padding inside the struct doesn't
  // matter. The second buffer is not filled beforehand: the encoder has to write all 1579 bytes
  // for the two to match.
  RUVOStartupRecord back{};
  ASSERT_EQ(RUVODecodeStartupRecord(bytes, sizeof bytes, &back), 0);
  uint8_t again[kStartupRecordSize];
  RUVOEncodeStartupRecord(back, again);
  EXPECT_EQ(memcmp(bytes, again, sizeof bytes), 0);
}

TEST(StartupRecord, BadSizesAndAnEmptyNameAreRefused) {
  RUVOStartupRecord r = SampleRecord();
  uint8_t bytes[kStartupRecordSize];
  RUVOEncodeStartupRecord(r, bytes);
  RUVOStartupRecord out{};
  EXPECT_EQ(RUVODecodeStartupRecord(bytes, kStartupRecordSize - 1, &out), 3) << "buffer of 1578";
  // The buffer length is right again and only the size field is off by one, so this refusal comes
  // from the field itself.
  le::Store32(bytes, 1578);
  EXPECT_EQ(RUVODecodeStartupRecord(bytes, kStartupRecordSize, &out), 3) << "size field 1578";
  // The size is put back first, which leaves the empty name as the only reason for a refusal.
  le::Store32(bytes, 1579);
  bytes[8] = '\0';
  EXPECT_EQ(RUVODecodeStartupRecord(bytes, kStartupRecordSize, &out), 3) << "empty name";
  // A text that fills its field is still terminated in memory.
  RUVOEncodeStartupRecord(r, bytes);
  // All 260 bytes become 'n', with no terminator, and the data directory's text follows at 268.
  // The decoder keeps 259 characters and ends the text in the last place, so strlen doesn't run on
  // into the next field.
  memset(bytes + 8, 'n', 260);
  ASSERT_EQ(RUVODecodeStartupRecord(bytes, kStartupRecordSize, &out), 0);
  EXPECT_EQ(strlen(out.name), 259u);
}

TEST(StartupRecord, StartUpRefusesASizeOf1578WithoutAWorkingSet) {
  RUVOStartupRecord r = SampleRecord();
  r.size = 1578;
  // A non-null start value shows that the refused call itself sets the pointer to null. The
  // pointer is only compared, never followed.
  RUVOWorkingSet* ws = reinterpret_cast<RUVOWorkingSet*>(&r);
  EXPECT_EQ(RUVOStartupHTTPServer(&r, &ws), 3);
  EXPECT_EQ(ws, nullptr);
  r.size = 1579;
  r.name[0] = '\0';
  EXPECT_EQ(RUVOStartupHTTPServer(&r, &ws), 3);
  EXPECT_EQ(ws, nullptr);
}

// Major and minor are both input and output. A version above 3.7 gives 1 and is replaced by 3.7,
// even with a known name; an unknown name gives 3 and leaves the pair as it was; a null name
// checks the library version alone.
TEST(VerifyVersion, AnswersFromTheEntryPointTable) {
  struct Case {
    int major, minor;
    const char* name;
    int result, majorOut, minorOut;
  } cases[] = {
      {3, 8, nullptr, 1, 3, 7},          // newer than the library
      {4, 0, "OSMakePath", 1, 3, 7},
      {1, 0, "OSMakePath", 0, 1, 0},
      {3, 7, "rUvOsTaRtUpHtTpSeRvEr", 0, 3, 7},  // names compare without case
      {1, 0, "NoSuchEntry", 3, 1, 0},
      {1, 0, "OSMake", 3, 1, 0},          // the whole name must match
      {3, 7, nullptr, 0, 3, 7},
  };
  for (const Case& c : cases) {
    // The call writes through both pointers, so it gets copies and the table row stays intact for
    // the failure message.
    int major = c.major, minor = c.minor;
    EXPECT_EQ(RUVOVerifyVersion(&major, &minor, c.name), c.result) << c.major << "." << c.minor << " "
                                                                   << (c.name ? c.name : "null");
    EXPECT_EQ(major, c.majorOut);
    EXPECT_EQ(minor, c.minorOut);
  }
}

// Sizes below, equal to and just above the current 65536 show that the stack size can only grow.
TEST(EntryPoints, StackSizeAboveTheDefaultOnlyAndArchivesOnce) {
  RUVOWorkingSet ws{};
  ws.threadStackSize = 65536;
  ws.poolGroup = kPoolNewGroup;
  RUVOSetIsapiStackSize(&ws, 48000);
  EXPECT_EQ(ws.threadStackSize, 65536);
  RUVOSetIsapiStackSize(&ws, 65536);
  EXPECT_EQ(ws.threadStackSize, 65536);
  RUVOSetIsapiStackSize(&ws, 65537);
  EXPECT_EQ(ws.threadStackSize, 65537);

  // An archive is identified by its path and file name together, and the file name compares
  // without case. The second call is therefore a duplicate, while the same file under another path
  // is a new entry, giving two.
  RUVORegisterArchive(&ws, "/", "homepage.zip");
  RUVORegisterArchive(&ws, "/", "HOMEPAGE.ZIP");
  RUVORegisterArchive(&ws, "/Survey", "homepage.zip");
  int n = 0;
  for (VxlArchive* a = ws.archives; a != nullptr; a = a->next) ++n;
  EXPECT_EQ(n, 2);
  VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
}

// The server's own name, in any case, or a null name selects this instance. The flag 0x2
// additionally asks for the extension files to be deleted. Without a working set the answer is 12.
TEST(EntryPoints, UninstallMarksTheOwnRecordAndNeedsAWorkingSet) {
  EXPECT_EQ(RUVOUninstall(nullptr, nullptr, 0), 12);
  RUVOStartupRecord record{};
  RUVOWorkingSet ws{};
  ws.startup = &record;
  strcpy(ws.serverName, "VexlanHTTPServer");
  EXPECT_EQ(RUVOUninstall(&ws, "vexlanhttpserver", 0), 0);
  EXPECT_EQ(ws.flags, kWsRemoveRecordAtShutdown);
  EXPECT_EQ(RUVOUninstall(&ws, nullptr, 0x2), 0);
  EXPECT_EQ(ws.flags, kWsRemoveRecordAtShutdown | kWsDeleteExtensionFiles);
  // Another instance's name is for maintenance instances only.
  RUVOWorkingSet other{};
  // The call still answers 0 for the foreign name, so only the untouched flags show that nothing
  // was marked.
  other.startup = &record;
  strcpy(other.serverName, "VexlanHTTPServer");
  EXPECT_EQ(RUVOUninstall(&other, "Other", 0x2), 0);
  EXPECT_EQ(other.flags, 0u);
}

TEST(StartUp, BuildsTheWorkingSetAndRecordsItsPort) {
  TempDir dir;
  uint16_t primary = FreePort(), low = FreePort();
  // The range starts and ends at the same port, so besides the primary there is just one port to
  // fall back on.
  RUVOStartupRecord record = TestRecord(dir.path() + "//", primary, low, low);
  RUVOWorkingSet* ws = nullptr;
  ASSERT_EQ(RUVOStartupHTTPServer(&record, &ws), 0);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->size, 916u);
  EXPECT_STREQ(ws->serverName, "VexlanHTTPServer");
  EXPECT_STREQ(ws->realm, "VexlanRUVDRealm");
  EXPECT_EQ(ws->version[0], 3);
  EXPECT_EQ(ws->version[1], 7);
  EXPECT_EQ(ws->version[3], 1);
  EXPECT_EQ(ws->threadStackSize, 65536);
  EXPECT_EQ(ws->address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(std::string(ws->dataDirectory), dir.path()) << "trailing slashes removed";
  EXPECT_EQ(std::string(ws->clientCacheDirectory), dir.path() + "/cache/");
  struct stat s{};
  EXPECT_EQ(stat((dir.path() + "/ini").c_str(), &s), 0);
  EXPECT_EQ(stat((dir.path() + "/homepage").c_str(), &s), 0);
  EXPECT_EQ(stat((dir.path() + "/cache").c_str(), &s), 0);
  EXPECT_NE(ws->configurationId, 0u);
  EXPECT_EQ(ws->hooks.applyUserOption, &VxlRuvoConfigureUserOptions);
  uint32_t id = ws->configurationId;
  {
    // The port word and socket are read under the working set's section while the server is
    // running. The mask is needed because the word holds more than the port. The inner scope gives
    // the section back before the shutdown call.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    EXPECT_EQ(ws->portWord & kPortMask, primary);
    EXPECT_NE(ws->listenSocket, -1);
    EXPECT_EQ(ws->proxyNotification, 0);
  }
  // Shutdown answers 0 when no other instance is left; the next test gets 1 while a second one
  // still runs.
  EXPECT_EQ(RUVOShutdownHTTPServer(ws), 0);

  // The configuration file holds a header and this instance's record.
  std::string bytes = ReadBytes(dir / "VXLRUVD.CFG");
  // The decoded copy lives in pools of its own, as the working set's are not used after shutdown.
  // The record found points into that copy, so the pools are freed only after the last check.
  unsigned root = 0;
  VxlPoolGroup group = kPoolNewGroup;
  VxlConfigurationCopy* copy = VxlRuvoDecodeConfiguration(
      &root, &group, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->hasHeader);
  VxlConfigRecord* own = VxlRuvoFindConfigRecord(copy, "Survey");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->configurationId, id);
  EXPECT_EQ(own->port, primary);
  EXPECT_EQ(own->next, nullptr);
  VxlRuvoFreePools(root, VXL_HERE);
}

TEST(StartUp, ASecondInstanceTakesTheRangeAndARestartReturnsToTheFreePrimary) {
  TempDir dir;
  uint16_t primary = FreePort(), low = FreePort();
  RUVOStartupRecord first = TestRecord(dir.path(), primary, low, low);
  RUVOWorkingSet* a = nullptr;
  ASSERT_EQ(RUVOStartupHTTPServer(&first, &a), 0);
  RUVOStartupRecord second = TestRecord(dir.path(), primary, low, low);
  // Both instances share one directory and thus one configuration file, so the second needs a name
  // of its own to get its own record.
  strcpy(second.name, "Second");
  RUVOWorkingSet* b = nullptr;
  ASSERT_EQ(RUVOStartupHTTPServer(&second, &b), 0);
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    EXPECT_EQ(a->portWord & kPortMask, primary);
    EXPECT_EQ(b->portWord & kPortMask, low);
  }
  EXPECT_EQ(RUVOShutdownHTTPServer(a), 1);
  EXPECT_EQ(RUVOShutdownHTTPServer(b), 0);
  // "Second" is recorded on the range port; with the primary port free it
  // starts from scratch and takes the primary.
  RUVOWorkingSet* c = nullptr;
  ASSERT_EQ(RUVOStartupHTTPServer(&second, &c), 0);
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    EXPECT_EQ(c->portWord & kPortMask, primary);
  }
  RUVOShutdownHTTPServer(c);
}

}  // namespace

namespace {

// A result of 1 means the extension's copy is to be used. The date comparison is passed in, so the
// files' real times play no part. It decides only between equal versions: a newer file without a
// version still loses to 0.1.
TEST(HomePageVersion, TheExtensionCopyWinsWithAHigherDeclaredVersion) {
  TempDir dir;
  struct Case {
    const char* extension;
    const char* home;  // null: no home page copy
    int newerByDate;
    int expected;
  } cases[] = {
      {"<!DOCVERSION \"2.1\">", "<!DOCVERSION \"2.0\">", 0, 1},
      {"<!docversion\t\"3.0\">", "<!DOCVERSION \"2.9\">", 0, 1},
      {"<!DOCVERSION \"2.0\">", "<!DOCVERSION \"2.1\">", 1, 0},
      {"<!DOCVERSION \"2.0\">", "<!DOCVERSION \"2.0\">", 1, 1},  // equal: the date decides
      {"<!DOCVERSION \"2.0\">", "<!DOCVERSION \"2.0\">", 0, 0},
      {"no version", "<!DOCVERSION \"0.1\">", 1, 0},
      {"<!DOCVERSION \"1.0\">", "no version", 0, 1},
      {"<!DOCVERSION\"9.9\">", "no version", 0, 0},  // white space must follow the marker
      {"<!DOCVERSION \"1.0\">", nullptr, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own pair of names, so a null home copy really is a missing file and not
    // one left by an earlier case.
    std::string extension = dir / ("e" + std::to_string(n));
    std::string home = dir / ("h" + std::to_string(n));
    ++n;
    WriteBytes(extension, std::string("<html>") + c.extension + "</html>");
    if (c.home != nullptr) WriteBytes(home, c.home);
    EXPECT_EQ(CheckHomePageVersion(nullptr, nullptr, extension.c_str(), home.c_str(), c.newerByDate), c.expected)
        << c.extension << " / " << (c.home ? c.home : "none");
  }
  // A version beyond the first 8192 bytes is not seen.
  std::string late = dir / "late";
  // The marker starts at byte 9000. The home page copy h0 still holds version 2.0 from the first
  // case, so 5.0 would win and give 1 if it were read.
  WriteBytes(late, std::string(9000, ' ') + "<!DOCVERSION \"5.0\">");
  std::string home = dir / "h0";
  EXPECT_EQ(CheckHomePageVersion(nullptr, nullptr, late.c_str(), home.c_str(), 0), 0);
}

}  // namespace
