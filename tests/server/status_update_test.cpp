// Status updates: which calls change an extension's status entry, what the
// saved file then holds, and that lists and texts a request may still be
// reading stay readable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "server/base/config_file.h"
#include "server/base/working_set.h"
#include "server/http/extension_file.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;

// Lets string literals fill the char* fields of the records. Nothing may write through the result,
// since literals are read-only.
char* T(const char* text) { return const_cast<char*>(text); }

// Each test starts with one extension, "/Test", whose entry "Health" holds two texts, condition 1
// and status 2. entry_ points into the registered record and path_ names the saved file, so a test
// can check both after an update.
class StatusUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.poolGroup = kPoolNewGroup;
    ws_.configurationFd = -1;
    ws_.listenSocket = -1;
    ws_.configurationId = 0x4321;
    ws_.portWord = 49400;
    ws_.address = htonl(0x7F000001);
    snprintf(ws_.systemName, sizeof ws_.systemName, "node1");
    snprintf(ws_.hostName, sizeof ws_.hostName, "testhost");
    snprintf(ws_.dataDirectory, sizeof ws_.dataDirectory, "%s", dir_.path().c_str());
    VxlRuvoInstallExtensionFiles(&ws_);
    // The empty last element counts too: two texts make a count of 3. The arrays are locals of
    // SetUp, so registration has to copy them for entry_ to be readable in the tests.
    RUVOMessage health[3] = {{12, T("ENG"), T("Fine")}, {12, T("JPN"), T("Yoi")}, {}};
    RUVOStatusList status[2] = {{kRuvoStatusSize, T("Health"), 3, health, 1, 2}, {}};
    RUVOIsapiExtension e{};
    e.Size = kRuvoIsapiExtensionSize;
    snprintf(e.Name, sizeof e.Name, "/Test");
    e.StatusCount = 2;
    e.Status = status;
    ASSERT_EQ(RUVORegisterIsapiExtension(&ws_, &e), kRegisterOk);
    entry_ = &ws_.extensions->Status[0];
    char path[512];
    ASSERT_EQ(VxlRuvoExtensionFilePath(&ws_, ws_.configurationId, path, sizeof path), 0);
    path_ = path;
  }
  void TearDown() override {
    VxlRuvoRemoveIsapiExtensions(&ws_);
    VxlRuvoFreeConfiguration(ws_.configuration);
    if (ws_.poolRoot) VxlRuvoFreePools(ws_.poolRoot, VXL_HERE);
  }
  TempDir dir_;
  RUVOWorkingSet ws_{};
  RUVOStatusList* entry_ = nullptr;
  std::string path_;
};

// The rows build on each other: the sixth takes the condition from 1 to 3, the seventh the status
// from 2 to 1. The three rows with an unknown name pass condition 3, so a wrong match would show
// as a change.
TEST_F(StatusUpdate, OnlyRealChangesCountAndSave) {
  const int32_t one = 1, two = 2, three = 3;
  RUVOMessage same[3] = {{12, T("ENG"), T("Fine")}, {12, T("JPN"), T("Yoi")}, {}};
  struct Case {
    const char* what;
    const char* extension;
    const char* status;
    uint32_t count;
    const RUVOMessage* messages;
    const int32_t* condition;
    const int32_t* statusValue;
    int expected;
  };
  const Case cases[] = {
      {"nothing given", "/Test", "Health", 0, nullptr, nullptr, nullptr, 0},
      {"same values", "/Test", "Health", 3, same, &one, &two, 0},
      {"unknown extension", "/Nope", "Health", 0, nullptr, &three, nullptr, 0},
      {"unknown status", "/Test", "Heal", 0, nullptr, &three, nullptr, 0},
      {"name longer than the entry's", "/Test", "HealthX", 0, nullptr, &three, nullptr, 0},
      {"condition differs", "test", "HEALTH", 0, nullptr, &three, nullptr, 1},
      {"status differs", "/TEST", "health", 0, nullptr, nullptr, &one, 1},
  };
  for (const Case& c : cases) {
    // Removing the file first makes its presence after the call proof that this call wrote it.
    unlink(path_.c_str());
    const int32_t condition = entry_->Condition, status = entry_->Status;
    EXPECT_EQ(RUVOStatusUpdate(&ws_, c.extension, c.status, c.count, c.messages, c.condition, c.statusValue),
              c.expected)
        << c.what;
    // The file is written exactly when something changed.
    EXPECT_EQ(access(path_.c_str(), F_OK) == 0, c.expected == 1) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(entry_->Condition, condition) << c.what;
      EXPECT_EQ(entry_->Status, status) << c.what;
    }
  }
  EXPECT_EQ(entry_->Condition, 3);
  EXPECT_EQ(entry_->Status, 1);
  // Condition and status are the last two words of the saved entry.
  const std::string saved = ReadBytes(path_);
  const size_t at = 2036 + 0 + 16;  // no description, one status entry first
  ASSERT_GT(saved.size(), at + 8);
  // Low byte first, the eight bytes read 3 and then 1. The length 8 is given because the text has
  // zero bytes inside.
  EXPECT_EQ(saved.substr(at, 8), std::string("\x03\0\0\0\x01\0\0\0", 8));
}

// With equal counts the list stays in place and only texts change, matched by language in any
// case: "eng" finds ENG, and JPN, which is not given, keeps its text.
TEST_F(StatusUpdate, TextsOfTheSameCountChangeByLanguageAndOldOnesStayReadable) {
  RUVOMessage* list = entry_->Messages;
  const char* oldEnglish = list[0].Content;
  // Only ENG differs; a language the entry lacks is ignored.
  RUVOMessage given[3] = {{12, T("eng"), T("Degraded")}, {12, T("DEU"), T("Gut")}, {}};
  EXPECT_EQ(RUVOStatusUpdate(&ws_, "/Test", "Health", 3, given, nullptr, nullptr), 1);
  EXPECT_EQ(entry_->Messages, list);
  EXPECT_STREQ(list[0].Content, "Degraded");
  EXPECT_STREQ(list[1].Content, "Yoi");
  EXPECT_EQ(VxlRuvoCheckMemory(oldEnglish, VXL_HERE), 1);
  EXPECT_STREQ(oldEnglish, "Fine");
  // Sending the same list again is no change, even though DEU still finds no entry.
  EXPECT_EQ(RUVOStatusUpdate(&ws_, "/Test", "Health", 3, given, nullptr, nullptr), 0);
  // The 22 bytes run through two of the zeros after "Yoi". The saved language is the entry's
  // "ENG", not the given "eng".
  EXPECT_NE(ReadBytes(path_).find(std::string("ENG\0Degraded\0JPN\0Yoi\0\0\0", 22)), std::string::npos);
}

// Two elements against the entry's three: the list is replaced as a whole, so JPN is gone from the
// entry afterwards.
TEST_F(StatusUpdate, ADifferentCountSwapsTheListAndKeepsTheOldOne) {
  RUVOMessage* old = entry_->Messages;
  RUVOMessage given[2] = {{12, T("ENG"), T("Down")}, {}};
  EXPECT_EQ(RUVOStatusUpdate(&ws_, "/Test", "Health", 2, given, nullptr, nullptr), 1);
  ASSERT_NE(entry_->Messages, old);
  EXPECT_EQ(entry_->MessageCount, 2u);
  EXPECT_STREQ(entry_->Messages[0].Content, "Down");
  EXPECT_EQ(entry_->Messages[1].Size, 0u);
  EXPECT_NE(entry_->Messages[0].Content, given[0].Content);  // a copy
  // A request that took the old list before the swap still reads it whole.
  EXPECT_EQ(VxlRuvoCheckMemory(old, VXL_HERE), 1);
  EXPECT_STREQ(old[0].Content, "Fine");
  EXPECT_STREQ(old[1].Content, "Yoi");
  EXPECT_EQ(old[2].Size, 0u);
  EXPECT_NE(ReadBytes(path_).find(std::string("Health\0", 7) + std::string("\x0c\0\0\0", 4)), std::string::npos);
}

}  // namespace
