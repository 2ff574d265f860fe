// The management log: the log simulator's request and record layout, every
// result path of GetIMLData over small images, and the sample server's log.
#include "survey/iml.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "machine_image.h"
#include "platform/image/simulators.h"
#include "survey/event_catalogue.h"
#include "survey/event_messages.h"
#include "survey/status.h"

// The log source allocates its request and its entries with the nothrow
// forms; a test can make the Nth such allocation fail, and every one after
// it. Every other allocation is the library's own.
namespace {
long g_nothrowLeft = -1;  // -1: never fail

void* NothrowAllocate(std::size_t n, bool array) noexcept {
  if (g_nothrowLeft == 0) return nullptr;
  if (g_nothrowLeft > 0) --g_nothrowLeft;
  try {
    return array ? ::operator new[](n) : ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return NothrowAllocate(n, false); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return NothrowAllocate(n, true); }

namespace {

using testimage::ReadFile;

// A machine image holding only a log source (or none), selected for the
// test's duration.
class LogImage {
 public:
  void Write(const std::string& text) { dir_.Write("dev/vxlhealth/cevt", text); }

 private:
  testimage::TempDir dir_;
  testimage::MachineScope scope_{dir_.path()};
};

// One request straight to the simulator.
int Ask(const std::string& source, uint32_t entry, uint8_t* request) {
  EncodeLogRequest(entry, request);
  platform::SimulatedNode node{"/dev/vxlhealth/cevt", source};
  errno = 0;
  return platform::SimulateEventLog(node, 0x51, request);
}

TEST(LogRequest, Header) {
  uint8_t request[kLogRequestSize];
  std::memset(request, 0xEE, sizeof request);
  EncodeLogRequest(0x01020304, request);
  const uint8_t header[18] = {0x38, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0x38, 1};
  EXPECT_EQ(std::memcmp(request, header, sizeof header), 0);
  for (std::size_t i = sizeof header; i < sizeof request; ++i) ASSERT_EQ(request[i], 0) << i;
}

TEST(LogSimulator, RecordLayout) {
  const std::string source =
      "# a comment line\n"
      "\n"
      "event 34 7 12/31/2002 05 00 10 01 D0 07 \"PE#1\"  # bus B\n"
      "event 0x102 0513 01/02/1999 @4 \"a\\tb\\\"c\\x41\" 00 7F @263 FF\n";
  uint8_t request[kLogRequestSize];
  ASSERT_EQ(Ask(source, 0, request), 0);
  const uint8_t* record = request + kLogRecordOffset;
  EXPECT_EQ(record[0] | record[1] << 8, 312);  // the length field stays
  EXPECT_EQ(record[kEventClassOffset], 34);
  EXPECT_EQ(record[kEventCodeOffset], 7);
  const uint8_t date[4] = {12, 31, 20, 2};
  EXPECT_EQ(std::memcmp(record + kEventDateOffset, date, 4), 0);
  const uint8_t* detail = record + kEventDetailOffset;
  const uint8_t expected[] = {5, 0, 0x10, 1, 0xD0, 7, 'P', 'E', '#', '1', 0};
  EXPECT_EQ(std::memcmp(detail, expected, sizeof expected), 0);
  char text[kEventMessageSize];
  TranslateEventLogMessage(record, kEventRecordSize, text, sizeof text);
  EXPECT_STREQ(text, "Power Enclosure DC Power Out Of Tolerance (Enclosure Serial Number PE#1, Power Bus B, 2000 mV)");

  ASSERT_EQ(Ask(source, 1, request), 0);
  EXPECT_EQ(record[kEventClassOffset] | record[kEventClassOffset + 1] << 8, 258);
  EXPECT_EQ(record[kEventCodeOffset] | record[kEventCodeOffset + 1] << 8, 513);
  const uint8_t date2[4] = {1, 2, 19, 99};
  EXPECT_EQ(std::memcmp(record + kEventDateOffset, date2, 4), 0);
  const uint8_t bytes2[] = {0, 0, 0, 0, 'a', '\t', 'b', '"', 'c', 'A', 0, 0x7F, 0};
  EXPECT_EQ(std::memcmp(detail, bytes2, sizeof bytes2), 0);
  EXPECT_EQ(detail[kEventDetailSize - 1], 0xFF);
  // A second answer leaves nothing of the first entry behind.
  ASSERT_EQ(Ask("event 2 3 01/01/2000\n", 0, request), 0);
  for (std::size_t i = 2; i < kEventRecordSize; ++i) {
    bool field = i == kEventClassOffset || i == kEventCodeOffset ||
                 (i >= kEventDateOffset && i < kEventDateOffset + 4);
    if (!field) {
      ASSERT_EQ(record[i], 0) << i;
    }
  }

  EXPECT_EQ(Ask(source, 2, request), 1);  // past the last entry
}

TEST(LogSimulator, ResultsAndErrors) {
  uint8_t request[kLogRequestSize];
  const std::string source = "event 1 1 01/01/2001\nresult 3\nerror 5\nresult 7\n";
  EXPECT_EQ(Ask(source, 1, request), 3);
  EXPECT_EQ(Ask(source, 2, request), -1);
  EXPECT_EQ(errno, 5);
  EXPECT_EQ(Ask(source, 3, request), 7);
  EXPECT_EQ(Ask(source, 4, request), 1);

  // Malformed lines answer EINVAL rather than a half-filled record.
  const char* bad[] = {"event 2\n", "event 2 1 1/2\n", "event 2 1 01/01/2001 GG\n",
                       "event 2 1 01/01/2001 \"open\n", "event 2 1 01/01/2001 @265 01\n",
                       "event 2 1 01/01/2001 @263 01 02\n", "event 70000 1 01/01/2001\n",
                       "launch 1\n", "result -4\n", "result +4\n", "event 2 1 01/01/2001 @-1 02\n",
                       "event 2 1 01/01/2001 0x1\n", "event 2 1 01/01/2001 \"\\q\"\n",
                       "\"event\" 2 1 01/01/2001\n", "event 2 1 \"01/01/2001\"\n"};
  for (const char* line : bad) {
    EXPECT_EQ(Ask(line, 0, request), -1) << line;
    EXPECT_EQ(errno, EINVAL) << line;
  }
  // A malformed line still counts as an entry.
  EXPECT_EQ(Ask("event 2 1 01/01/2001 \"\\q\"\nresult 3\n", 1, request), 3);
  // A request whose buffer length is short is refused.
  EncodeLogRequest(0, request);
  request[0] = 100;
  request[1] = 0;
  platform::SimulatedNode node{"/dev/vxlhealth/cevt", "event 1 1 01/01/2001\n"};
  EXPECT_EQ(platform::SimulateEventLog(node, 0x51, request), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(GetIMLData, NoLogDevice) {
  LogImage image;
  int status = 0;
  EXPECT_EQ(GetIMLData(&status), nullptr);
  EXPECT_EQ(status, kStatusOpenFailed);
}

TEST(GetIMLData, ResultPaths) {
  struct Case {
    const char* source;
    int status;
  } cases[] = {
      {"", kStatusLogEmpty},
      {"# only comments\n", kStatusLogEmpty},
      {"result 3\n", kStatusLogResult3},
      {"event 2 1 01/01/2001 01 00\nresult 3\n", kStatusLogResult3},
      {"event 2 1 01/01/2001 01 00\nerror 5\n", kStatusSourceFailed},
      // errno 1 and 3 are failures, not the end of the log or result 3.
      {"event 2 1 01/01/2001 01 00\nerror 1\n", kStatusSourceFailed},
      {"event 2 1 01/01/2001 01 00\nerror 3\n", kStatusSourceFailed},
      {"event 2 1 01/01/2001 01 00\nresult 2\n", kStatusSourceFailed},
      {"event 2 1 01/01/2001 01 00\nevent 2 1 bad\n", kStatusSourceFailed},
  };
  for (const Case& c : cases) {
    LogImage image;
    image.Write(c.source);
    int status = 0;
    IMLEntry* list = GetIMLData(&status);
    EXPECT_EQ(list, nullptr) << c.source;
    EXPECT_EQ(status, c.status) << c.source;
    CleanUpIMLData(list);
  }
}

TEST(GetIMLData, EntriesInOrder) {
  LogImage image;
  image.Write(
      "event 2 1 03/04/2002 01 00 00 02 03 28\n"
      "event 12 1 11/30/1999\n"
      "event 33 1 07/08/2003 \"by admin\"\n");
  int status = -5;
  IMLEntry* list = GetIMLData(&status);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(status, kStatusOk);
  struct Expected {
    uint8_t date[4];
    const char* message;
  } expected[] = {
      {{3, 4, 20, 2}, "System Overheating (Zone 2, Location CPU, Temperature 40C)"},
      {{11, 30, 19, 99}, "Unknown Event (Class 12, Code 1)"},
      {{7, 8, 20, 3}, "IML Cleared (by admin)"},
  };
  IMLEntry* e = list;
  for (const Expected& x : expected) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::memcmp(e->date, x.date, 4), 0) << x.message;
    EXPECT_STREQ(e->message, x.message);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
  CleanUpIMLData(list);
}

// Memory running out at any allocation of the source (the request, an
// entry, its text) gives 34001 and no list; what was built is released
// (a sanitizer build checks that nothing leaks).
TEST(GetIMLData, OutOfMemory) {
  LogImage image;
  image.Write(
      "event 2 1 03/04/2002 01 00 00 02 03 28\n"
      "event 12 1 11/30/1999\n"
      "event 33 1 07/08/2003 \"by admin\"\n");
  const long kAllocations = 1 + 2 * 3;  // the request, then an entry and its text per event
  for (long failAt = 0; failAt < kAllocations; ++failAt) {
    g_nothrowLeft = failAt;
    int status = 0;
    IMLEntry* list = GetIMLData(&status);
    g_nothrowLeft = -1;
    EXPECT_EQ(list, nullptr) << failAt;
    EXPECT_EQ(status, kStatusNoMemory) << failAt;
    CleanUpIMLData(list);
  }
  // One allocation more and the whole log is read.
  g_nothrowLeft = kAllocations;
  int status = 0;
  IMLEntry* list = GetIMLData(&status);
  g_nothrowLeft = -1;
  EXPECT_EQ(status, kStatusOk);
  int entries = 0;
  for (IMLEntry* e = list; e; e = e->next) ++entries;
  EXPECT_EQ(entries, 3);
  CleanUpIMLData(list);
}

// The committed sample log is what the generator writes, and it holds an
// event for every catalogue row; only the deliberately unknown events at its
// end read "Unknown Event".
TEST(SampleLog, CoversTheCatalogue) {
  const std::string committed =
      ReadFile(std::string(SURVEY_SOURCE_DIR) + "/machines/sample-server/files/dev/vxlhealth/cevt");
  ASSERT_FALSE(committed.empty());
  const std::string generated = std::string(SURVEY_BINARY_DIR) + "/iml_test_cevt.txt";
  const std::string command =
      std::string(SURVEY_BINARY_DIR) + "/tools-bin/eventlogimage " + generated;
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(generated), committed) << "regenerate the sample log with tools-bin/eventlogimage";
  std::remove(generated.c_str());

  std::set<int> rows;
  uint8_t request[kLogRequestSize];
  for (uint32_t entry = 0; Ask(committed, entry, request) == 0; ++entry) {
    const uint8_t* record = request + kLogRecordOffset;
    int row = eventcat::MatchEventForm(record[kEventClassOffset] | record[kEventClassOffset + 1] << 8,
                                       record[kEventCodeOffset] | record[kEventCodeOffset + 1] << 8,
                                       record + kEventDetailOffset, kEventDetailSize);
    rows.insert(row);
  }
  for (std::size_t i = 0; i < eventcat::kEventFormCount; ++i)
    EXPECT_TRUE(rows.count(int(i))) << "no sample event for catalogue row " << i;

  int status = -5;
  IMLEntry* list = nullptr;
  {
    testimage::MachineScope scope(testimage::SampleImage("sample-server"));
    list = GetIMLData(&status);
  }
  ASSERT_EQ(status, kStatusOk);
  std::vector<std::string> messages;
  for (IMLEntry* e = list; e; e = e->next) messages.push_back(e->message);
  CleanUpIMLData(list);
  ASSERT_GT(messages.size(), 300u);
  const std::size_t kUnknownAtEnd = 7;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    bool unknown = messages[i].rfind("Unknown Event", 0) == 0;
    EXPECT_EQ(unknown, i >= messages.size() - kUnknownAtEnd) << i << ": " << messages[i];
  }
}

}  // namespace
