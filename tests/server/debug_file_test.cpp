// Choosing the debug file at start-up, "debug.ini", the debug pages' file
// name and the removal of stale debug files, all in temporary directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"

namespace {

namespace fs = std::filesystem;

using servertest::ReadBytes;

// Writes the file, making its directory first.
void WriteAll(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  servertest::WriteBytes(path, text);
}

std::vector<std::string> BugFiles(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory + "/cache", error))
    if (entry.path().extension() == ".bug") names.push_back(entry.path().string());
  return names;
}

class DebugFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    defaults_ = root_ + "/default";
    data_ = root_ + "/data";
    fs::create_directories(defaults_ + "/homepage");
    fs::create_directories(data_ + "/homepage");
    consoleIn_ = tmpfile();  // empty: a debugger that starts ends at once
    consoleOut_ = tmpfile();
    ASSERT_NE(consoleIn_, nullptr);
    ASSERT_NE(consoleOut_, nullptr);
    Reset();
    DebugSetConsole(consoleIn_, consoleOut_);
    memset(&record_, 0, sizeof record_);
  }

  void TearDown() override {
    Reset();
    DebugSetConsole(nullptr, nullptr);
    fclose(consoleIn_);
    fclose(consoleOut_);
  }

  static void Reset() {
    DebugSupportClose();
    DebugForgetChosenFile();
    DebugSetInputActive(0);
    DebugSetStopOnLabel(0);
    DebugSetCategories(kDebugBasic);
    DebugSetPrinter("LPT1:", 0);
  }

  std::string Console() {
    fflush(consoleOut_);
    rewind(consoleOut_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, consoleOut_)) > 0;) text.append(buffer, n);
    return text;
  }

  std::string Chosen() {
    char name[260];
    DebugChosenFileName(name, sizeof name);
    return name;
  }

  void Options(const char* text) { snprintf(record_.debugOptions, sizeof record_.debugOptions, "%s", text); }
  void UseData() { snprintf(record_.dataDirectory, sizeof record_.dataDirectory, "%s", data_.c_str()); }

  servertest::TempDir temp_;
  std::string root_, defaults_, data_;
  FILE* consoleIn_ = nullptr;
  FILE* consoleOut_ = nullptr;
  RUVOStartupRecord record_;
};

TEST_F(DebugFile, FormAvailability) {
  struct Case {
    const char* file;
    int available;
  };
  const Case cases[] = {{nullptr, 0}, {"debug.frm", 1}, {"debug.zip", 1}, {"debug.ini", 0}, {"DEBUG.FRM", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "none");
    fs::remove_all(defaults_ + "/homepage");
    fs::create_directories(defaults_ + "/homepage");
    if (c.file != nullptr) WriteAll(defaults_ + "/homepage/" + c.file, "");
    EXPECT_EQ(VxlRuvoIsDebugFormAvailableIn(defaults_.c_str()), c.available);
    EXPECT_EQ(VxlRuvoIsDebugFormAvailableIn((defaults_ + "/").c_str()), c.available);
  }
}

TEST_F(DebugFile, NothingWithoutOptionTextOrForm) {
  UseData();
  VxlRuvoOpenDebugFileIn(&record_, defaults_.c_str());
  VxlRuvoOpenDebugFileIn(nullptr, defaults_.c_str());
  EXPECT_TRUE(BugFiles(data_).empty());
  EXPECT_TRUE(BugFiles(defaults_).empty());
  EXPECT_EQ(Chosen(), "");
  EXPECT_EQ(DebugOutput("dropped"), -1);
  EXPECT_EQ(DebugGetSettings().outputActive, 0);
  char name[260] = "unchanged";
  VxlRuvoHTTPGetDebugFileIn(defaults_.c_str(), name, sizeof name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(Console(), "");
}

TEST_F(DebugFile, OptionTextChoosesAFreshFile) {
  struct Case {
    const char* options;
    bool form;
    int inputActive;  // after the choice (the debugger ends at end of input)
  };
  const Case cases[] = {
      {"<i>", false, 0},         {"<ix>", false, 0}, {"<x>", false, 1},   {"ForceBadPostFailure", false, 1},
      {"<x>i", false, 1},        {"", true, 0},      {"<>", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Reset();
    fs::remove_all(data_ + "/cache");
    fs::remove(defaults_ + "/homepage/debug.frm");
    if (c.form) WriteAll(defaults_ + "/homepage/debug.frm", "");
    Options(c.options);
    UseData();
    VxlRuvoOpenDebugFileIn(&record_, defaults_.c_str());
    std::vector<std::string> files = BugFiles(data_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Chosen(), files[0]);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(".*/data/cache/[0-9A-Y]{8}\\.bug")));
    EXPECT_EQ(DebugGetSettings().outputActive, 1);
    EXPECT_EQ(DebugGetSettings().inputActive, c.inputActive);
    EXPECT_STREQ(DebugGetSettings().outFileName, files[0].c_str());
    struct stat status;
    ASSERT_EQ(lstat(files[0].c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(Console().find("VxlRuvoOpenDebugFile: " + files[0] + " opened at "), std::string::npos);
    DebugOutput("traced\n");
    EXPECT_NE(ReadBytes(files[0]).find("\nDebug Started "), std::string::npos);
    EXPECT_NE(ReadBytes(files[0]).find("traced\n"), std::string::npos);
  }
}

TEST_F(DebugFile, ANameInUseIsPassedOver) {
  // The next two cache names of this second are taken already; the clock
  // may tick in between, so try a few times.
  bool checked = false;
  for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
    Reset();
    fs::remove_all(data_ + "/cache");
    fs::create_directories(data_ + "/cache");
    char probe[16];
    VxlRuvoCreateCacheName(probe);
    const std::string prefix(probe, 6);
    const char* alphabet = "0123456789ABCDEFGHJKLMNPQRSTVWXY";
    const uint32_t counter = static_cast<uint32_t>((strchr(alphabet, probe[6]) - alphabet) * 32 +
                                                   (strchr(alphabet, probe[7]) - alphabet));
    std::vector<std::string> taken;
    for (uint32_t next = counter + 1; next <= counter + 2; ++next) {
      char digits[4];
      VxlRuvoBase32Value(next, digits, 2);
      taken.push_back(data_ + "/cache/" + prefix + digits + ".bug");
      WriteAll(taken.back(), "theirs");
    }
    Options("<i>");
    UseData();
    VxlRuvoOpenDebugFileIn(&record_, defaults_.c_str());
    if (Chosen().find("/cache/" + prefix) == std::string::npos) continue;
    checked = true;
    for (const std::string& path : taken) {
      EXPECT_NE(Console().find(path + " file in use "), std::string::npos) << Console();
      EXPECT_EQ(ReadBytes(path), "theirs");
      EXPECT_NE(Chosen(), path);
    }
    EXPECT_EQ(BugFiles(data_).size(), 3u);
  }
  EXPECT_TRUE(checked);
}

TEST_F(DebugFile, WithoutARecordOnlyTheFormChooses) {
  WriteAll(defaults_ + "/homepage/debug.zip", "");
  VxlRuvoOpenDebugFileIn(nullptr, defaults_.c_str());
  std::vector<std::string> files = BugFiles(defaults_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Chosen(), files[0]);
  EXPECT_EQ(DebugGetSettings().inputActive, 0);
}

TEST_F(DebugFile, RecordWithoutDataDirectoryUsesTheDefault) {
  Options("<i>");
  VxlRuvoOpenDebugFileIn(&record_, defaults_.c_str());
  EXPECT_EQ(BugFiles(defaults_).size(), 1u);
  EXPECT_TRUE(BugFiles(data_).empty());
}

TEST_F(DebugFile, PagesGetTheChosenNameAndOpenOneWhenNeeded) {
  char name[260];
  // No form: nothing to open.
  VxlRuvoHTTPGetDebugFileIn(defaults_.c_str(), name, sizeof name);
  EXPECT_STREQ(name, "");
  WriteAll(defaults_ + "/homepage/debug.frm", "");
  VxlRuvoHTTPGetDebugFileIn(defaults_.c_str(), name, sizeof name);
  std::vector<std::string> files = BugFiles(defaults_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(name, files[0]);
  // Asked again, the same file; no second one.
  char again[260];
  VxlRuvoHTTPGetDebugFileIn(defaults_.c_str(), again, sizeof again);
  EXPECT_STREQ(again, name);
  EXPECT_EQ(BugFiles(defaults_).size(), 1u);
  // A short buffer gets a cut, terminated name.
  char small[8];
  VxlRuvoHTTPGetDebugFileIn(defaults_.c_str(), small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(name).substr(0, 7));
}

TEST_F(DebugFile, StartUpAppliesDebugIni) {
  WriteAll(data_ + "/homepage/debug.ini", "memory\nsocket\n");
  Options("<i>");
  UseData();
  VxlRuvoOpenDebugFileIn(&record_, defaults_.c_str());
  EXPECT_EQ(DebugGetSettings().categories, kDebugBasic | kDebugMemory | kDebugSocket);
}

TEST_F(DebugFile, DebugIniLines) {
  struct Case {
    const char* name;
    std::string ini;
    uint32_t categories;
    int printer;
  };
  const Case cases[] = {
      {"toggled twice", "memory\nmemory\n", kDebugBasic, 0},
      {"prefix", "memor\n", kDebugBasic | kDebugMemory, 0},
      {"trailing white space", "memory \t\r\n", kDebugBasic | kDebugMemory, 0},
      {"last line without line feed", "http", kDebugBasic | kDebugHttp, 0},
      {"basic off", "basic\n", 0, 0},
      {"printer", "enableprinteroutputs\n", kDebugBasic, 1},
      {"empty and unknown lines", "\n\n  \nbogus\n", kDebugBasic, 0},
      {"long line is one line", std::string(80, 'x') + "memory\nsocket\n", kDebugBasic | kDebugSocket, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteAll(data_ + "/homepage/debug.ini", c.ini);
    RunDebugIni(data_.c_str());
    EXPECT_EQ(DebugGetSettings().categories, c.categories);
    EXPECT_EQ(DebugGetSettings().printerActive, c.printer);
  }
}

TEST_F(DebugFile, DebugIniListsTheCategoriesAndStopsAtItsLabel) {
  std::string file = data_ + "/cache/listing.bug";
  DebugSupportOpen(nullptr, file.c_str(), -1);
  RunDebugIni(data_.c_str());  // no debug.ini: nothing listed
  EXPECT_EQ(ReadBytes(file).find("DebugShowCategories"), std::string::npos);
  WriteAll(data_ + "/homepage/debug.ini", "memory\n");
  DebugSetInputActive(1);
  DebugForceBreakPoint();
  RunDebugIni(data_.c_str());
  std::string text = ReadBytes(file);
  EXPECT_NE(text.find("debug.ini: memory        is ENABLED\n"), std::string::npos);
  EXPECT_NE(text.find("DebugShowCategories\nmemory        is ENABLED\n"), std::string::npos);
  EXPECT_NE(text.find("Label: debug_file#"), std::string::npos);
  EXPECT_NE(text.find("RunDebugIni\n"), std::string::npos);
  EXPECT_NE(Console().find("Enter a command character"), std::string::npos);
}

TEST_F(DebugFile, DeleteOldDebugFilesKeepsTheRecentOnes) {
  const time_t now = time(nullptr);
  struct Entry {
    const char* name;
    time_t age;
    bool directory;
    bool kept;
  };
  const Entry entries[] = {
      {"old.bug", 9 * 3600, false, false},    {"stale.bug", 8 * 3600 + 120, false, false},
      {"young.bug", 8 * 3600 - 120, false, true}, {"fresh.bug", 0, false, true},
      {"old.txt", 9 * 3600, false, true},     {"dir.bug", 9 * 3600, true, true},
      {".hidden.bug", 9 * 3600, false, true},
  };
  for (const Entry& e : entries) {
    std::string path = data_ + "/cache/" + e.name;
    if (e.directory) fs::create_directories(path);
    else WriteAll(path, "x");
    struct timespec times[2] = {{now - e.age, 0}, {now - e.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string trace = data_ + "/trace.bug";
  DebugSupportOpen(nullptr, trace.c_str(), -1);
  DebugSetCategories(kDebugConfiguration);
  RUVOWorkingSet ws{};
  snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s/", data_.c_str());
  ws.listenSocket = 7;
  DeleteOldDebugFiles(&ws);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(data_ + "/cache/" + e.name), e.kept) << e.name;
  std::string text = ReadBytes(trace);
  EXPECT_TRUE(std::regex_search(text, std::regex("\nDeleteOldDebugFiles\\[7w\\]: [-SHDRA]{5} young\\.bug  newer\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nDeleteOldDebugFiles\\[7w\\]: [-SHDRA]{5} old\\.bug \n"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nDeleteOldDebugFiles\\[7w\\]: [-S][-H]D[-R][-A] dir\\.bug \n"))) << text;
  EXPECT_EQ(text.find("old.txt"), std::string::npos);
}

TEST_F(DebugFile, DeleteOldDebugFilesQuietAndSafeWithoutACache) {
  std::string trace = data_ + "/trace.bug";
  DebugSupportOpen(nullptr, trace.c_str(), -1);
  RUVOWorkingSet ws{};
  snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", data_.c_str());
  DeleteOldDebugFiles(&ws);  // no cache directory at all
  DeleteOldDebugFiles(nullptr);
  WriteAll(data_ + "/cache/old.bug", "x");
  struct timespec times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (data_ + "/cache/old.bug").c_str(), times, 0), 0);
  DeleteOldDebugFiles(&ws);  // without the configuration category: deleted, not listed
  EXPECT_FALSE(fs::exists(data_ + "/cache/old.bug"));
  EXPECT_EQ(ReadBytes(trace).find("DeleteOldDebugFiles"), std::string::npos);
}

}  // namespace
