// The debug stream: ring file and header, mirrors, categories, hex dump,
// category form and the console debugger fed through a pipe.
#include "server/base/debug.h"
#include "tests/server/server_test_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using servertest::ReadBytes;
using servertest::WriteBytes;

// Drives the debug stream through its public functions and compares the exact bytes that reach the
// ring file, the console and the printer file. The stream's settings outlive a test, so the
// fixture resets them before and after each one and points the console at a temporary file. Tests
// that need exact file contents first replace the opening message with a bare header, then write
// and read the file back. Debugger tests pipe their commands in as console input, turn input on
// and look at the console text or the settings afterwards.
std::string StreamText(FILE* stream) {
  fflush(stream);
  std::string text;
  rewind(stream);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
  return text;
}

// A pipe whose read end is the debugger's console input; everything is
// written, then the write end closed, so the debugger ends at end of input.
FILE* PipeWith(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  size_t done = 0;
  // A write may take only part of the text, so the loop goes on from what was accepted. Nothing
  // reads the pipe yet, so the text has to fit into the pipe's buffer or the write would block for
  // good.
  while (done < text.size()) {
    ssize_t n = write(fds[1], text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fds[1]);
  // The returned stream owns the read end, so fclose on it also closes the descriptor.
  return fdopen(fds[0], "r");
}

// Every test starts from the stream's initial settings with output into a
// file of its own temporary directory and a private console.
class DebugStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    file_ = dir_ + "/cache/stream.bug";
    printer_ = dir_ + "/printer";
    consoleOut_ = tmpfile();
    ASSERT_NE(consoleOut_, nullptr);
    // The order matters: settings first, then the console, then the open, because the open itself
    // may write a warning to the console. With -1 as the last argument input is still off
    // afterwards, while 1 runs the debugger at once.
    Reset();
    DebugSetConsole(nullptr, consoleOut_);
    DebugSupportOpen(nullptr, file_.c_str(), -1);
  }

  void TearDown() override {
    Reset();
    // The stream must let go of both console files before they are closed below, or later output
    // would go to a closed FILE.
    DebugSetConsole(nullptr, nullptr);
    if (consoleIn_ != nullptr) fclose(consoleIn_);
    fclose(consoleOut_);
  }

  // Puts back every setting that the tests change. It also turns output off, so a caller that
  // wants output must open the stream again.
  static void Reset() {
    DebugSupportClose();
    DebugSetInputActive(0);
    DebugSetStopOnLabel(0);
    DebugExchangeNeedNewLine(0);
    DebugSetCategories(kDebugBasic);
    // Far above what the tests write, so the ring wraps only where a test sets a smaller maximum.
    DebugSetMaximumFileSize(8000000);
    DebugSetByteLimit(0);
    DebugSetPrinter("LPT1:", 0);
  }

  // Replaces the console input with a new pipe holding the text and keeps the same console output.
  // The assertion leaves only this helper when it fails, not the calling test.
  void Feed(const std::string& text) {
    if (consoleIn_ != nullptr) fclose(consoleIn_);
    consoleIn_ = PipeWith(text);
    ASSERT_NE(consoleIn_, nullptr);
    DebugSetConsole(consoleIn_, consoleOut_);
  }

  // Reading leaves the position at the end of the file, so later output lands behind it. Each call
  // therefore returns the whole console text so far, not just the new part.
  std::string Console() { return StreamText(consoleOut_); }
  std::string File() { return ReadBytes(file_); }
  // The text after the header.
  std::string Body() { return File().substr(9); }
  // Offset 9 is the first byte behind the header, so the next message starts there. Replacing the
  // file under an open stream works because output takes its position from the header in the file.
  void StartEmpty() { WriteBytes(file_, "00000009\n"); }

  servertest::TempDir temp_;
  std::string dir_, file_, printer_;
  FILE* consoleOut_ = nullptr;
  FILE* consoleIn_ = nullptr;
};

TEST_F(DebugStream, OpenStartsAFreshFileOwnerOnly) {
  std::string text = File();
  ASSERT_GE(text.size(), 9u);
  char header[16];
  // Nothing has wrapped yet, so the offset in the header must equal the file size.
  snprintf(header, sizeof header, "%08X\n", static_cast<unsigned>(text.size()));
  EXPECT_EQ(text.substr(0, 9), header);
  EXPECT_EQ(text.substr(9, 15), "\nDebug Started ");
  struct stat status;
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(Console(), "");
}

TEST_F(DebugStream, OpenDeletesAnEarlierFileOfTheName) {
  DebugSupportClose();
  // The header is valid, 9 + 5 = 14 = 0E, so a stream that merely went on with this file would
  // keep the old text and fail the test.
  WriteBytes(file_, "0000000E\nold!!");
  DebugSupportOpen(nullptr, file_.c_str(), -1);
  EXPECT_EQ(File().find("old!!"), std::string::npos);
  EXPECT_NE(File().find("Debug Started"), std::string::npos);
}

TEST_F(DebugStream, OpenWithoutAFileWarnsAndKeepsOutputOn) {
  DebugSupportClose();
  DebugSupportOpen(nullptr, nullptr, -1);
  EXPECT_EQ(Console(), "Warning: no output file\n");
  EXPECT_EQ(DebugGetSettings().outputActive, 1);
  EXPECT_EQ(DebugGetSettings().inputActive, 0);
}

// The header holds, in hex, the offset where the next message goes. Each case writes a whole file,
// sends one message and compares the whole file, so it also shows which older bytes stay behind
// the new text.
TEST_F(DebugStream, RingHeaderAndWrap) {
  struct Case {
    const char* name;
    std::string before;  // the file before the message
    uint32_t maximum;
    std::string message;
    std::string after;
  };
  const std::string old60 = std::string(51, 'o');
  // A start offset is good from 9 up to and including the maximum. With maximum 100, 0x65 = 101
  // goes back to 9, while 0x64 = 100 still appends and ends at 102 = 0x66. An offset past the real
  // end, 0x50 in a 12 byte file, continues at 12. A message that ends above the maximum cuts what
  // follows: 30 + 20 = 50 = 0x32 with maximum 40 drops the 30 old bytes.
  const Case cases[] = {
      {"empty ring", "00000009\n", 1000, "hello", "0000000E\nhello"},
      {"appends at the offset", "0000000B\nab", 1000, "cd", "0000000D\nabcd"},
      {"overwrites older text in place", "0000000B\nab" + std::string(10, 'x'), 1000, "cd",
       "0000000D\nabcd" + std::string(8, 'x')},
      {"offset one above the maximum starts at 9", "00000065\n" + std::string(92, 'z'), 100, "new",
       "0000000C\nnew" + std::string(89, 'z')},
      {"offset at the maximum still appends", "00000064\n" + std::string(91, 'z'), 100, "ab",
       "00000066\n" + std::string(91, 'z') + "ab"},
      {"offset 0 starts at 9", "00000000\nxyz", 1000, "A", "0000000A\nAyz"},
      {"offset inside the header starts at 9", "00000005\nxyz", 1000, "A", "0000000A\nAyz"},
      {"garbage header starts over", "garbage!!tail", 1000, "A", "0000000A\nAail"},
      {"header without line feed starts over", "00000009Xtail", 1000, "A", "0000000A\nAail"},
      {"truncated header starts over", "0000", 1000, "A", "0000000A\nA"},
      {"lower-case digits are read", "0000000b\nab", 1000, "c", "0000000C\nabc"},
      {"offset past a truncated file continues at its end", "00000050\nabc", 1000, "d", "0000000D\nabcd"},
      {"passing the maximum cuts the older text", "0000001E\n" + std::string(21, 'a') + std::string(30, 'b'), 40,
       std::string(20, 'c'), "00000032\n" + std::string(21, 'a') + std::string(20, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(file_, c.before);
    DebugSetMaximumFileSize(c.maximum);
    // The return value is the number of characters in the message; header bytes are not counted.
    EXPECT_EQ(DebugOutput("%s", c.message.c_str()), static_cast<int>(c.message.size()));
    EXPECT_EQ(File(), c.after);
  }
}

TEST_F(DebugStream, AfterTheCutTheNextMessageWrapsTo9) {
  DebugSetMaximumFileSize(40);
  StartEmpty();
  DebugOutput("%s", std::string(35, 'a').c_str());  // ends at 44 > 40: cut at 44
  EXPECT_EQ(File().size(), 44u);
  EXPECT_EQ(File().substr(0, 9), "0000002C\n");
  // The stored offset 44 is above 40, so this goes to position 9 and the header becomes 0A. The
  // new end, 10, does not pass the maximum, so the other 34 old bytes are not cut.
  DebugOutput("B");
  EXPECT_EQ(File(), "0000000A\nB" + std::string(34, 'a'));
}

TEST_F(DebugStream, UnlockedOutputKeepsTheSameRing) {
  StartEmpty();
  DebugOutput("one ");
  VxlRuvoUnsafeDebugOutput("two %d", 2);
  // Both calls move the same offset: 9 + 4 + 5 = 18 = 0x12.
  EXPECT_EQ(File(), "00000012\none two 2");
}

TEST_F(DebugStream, LockedAndUnlockedWritersNeverTearTheHeaderOrLines) {
  StartEmpty();
  constexpr int kThreads = 6, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Odd writers use the unlocked call and even ones the locked call, so the two kinds
        // compete for the same header and offset.
        if (t % 2) VxlRuvoUnsafeDebugOutput("writer %d line %03d\n", t, i);
        else DebugOutput("writer %d line %03d\n", t, i);
      }
    });
  for (auto& thread : threads) thread.join();
  std::string text = File();
  char header[16];
  // 1800 lines of 18 characters and the header make 32409 bytes, far below the maximum. The ring
  // cannot wrap, so the offset must equal the file size.
  snprintf(header, sizeof header, "%08X\n", static_cast<unsigned>(text.size()));
  EXPECT_EQ(text.substr(0, 9), header);
  std::istringstream lines(text.substr(9));
  std::regex shape("writer [0-5] line [0-9]{3}");
  int count = 0;
  // The pattern must match the whole line, so mixed or broken lines fail here, and lines lost by
  // overwriting show up in the count below.
  for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(DebugStream, MessagesOfAnyLengthArriveWhole) {
  StartEmpty();
  std::string big(100000, 'q');
  EXPECT_EQ(DebugOutput("<%s>", big.c_str()), 100002);
  EXPECT_EQ(Body(), "<" + big + ">");
  // Beyond the largest message the text is cut, never overrun.
  StartEmpty();
  std::string huge((1u << 20) + 500, 'h');
  // The largest message is 1048576 characters; the last 500 are dropped and the return value
  // counts only what was kept.
  EXPECT_EQ(DebugOutput("%s", huge.c_str()), 1 << 20);
  EXPECT_EQ(Body().size(), 1u << 20);
}

TEST_F(DebugStream, OutputOffDropsEverything) {
  StartEmpty();
  DebugSupportClose();
  // Closing turns output off: both calls return -1 and the file stays on disk unchanged.
  EXPECT_EQ(DebugOutput("dropped"), -1);
  EXPECT_EQ(VxlRuvoUnsafeDebugOutput("dropped"), -1);
  EXPECT_EQ(File(), "00000009\n");
}

TEST_F(DebugStream, ALinkAtTheFileNameIsNotFollowed) {
  std::string target = dir_ + "/target";
  WriteBytes(target, "precious");
  // The open has already created the file, and symlink fails on an existing name, so it has to go
  // first.
  ASSERT_EQ(unlink(file_.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), file_.c_str()), 0);
  DebugOutput("attack");
  EXPECT_EQ(ReadBytes(target), "precious");
}

TEST_F(DebugStream, ConsoleMirrorWhileInputIsOn) {
  StartEmpty();
  DebugOutput("quiet\n");
  EXPECT_EQ(Console(), "");
  DebugSetInputActive(1);
  DebugOutput("loud %d\n", 1);
  EXPECT_EQ(Console(), "loud 1\n");
  // Output interrupting a waiting prompt starts on a new line, once.
  DebugExchangeNeedNewLine(1);
  DebugOutput("a\n");
  DebugOutput("b\n");
  EXPECT_EQ(Console(), "loud 1\n\na\nb\n");
  EXPECT_EQ(DebugExchangeNeedNewLine(0), 2);
  EXPECT_EQ(Body(), "quiet\nloud 1\n\na\nb\n");
}

TEST_F(DebugStream, PrinterMirrorAppendsAndIsSkippedByUnlockedOutput) {
  DebugSetPrinter(printer_.c_str(), 0);
  // With the printer off not even an empty file may appear.
  DebugOutput("off\n");
  EXPECT_FALSE(std::filesystem::exists(printer_));
  // Despite its name this turns on the printer mirror, as the lines that reach the printer file
  // below show.
  EXPECT_EQ(DebugEnableConsoleOutput(), 1);
  DebugOutput("first\n");
  VxlRuvoUnsafeDebugOutput("unlocked\n");
  DebugOutput("second\n");
  EXPECT_EQ(ReadBytes(printer_), "first\nsecond\n");
  struct stat status;
  ASSERT_EQ(stat(printer_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DebugStream, PrinterLinkIsNotFollowed) {
  std::string target = dir_ + "/target";
  WriteBytes(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), printer_.c_str()), 0);
  // The second argument turns the mirror on directly. The link's name is still free because
  // nothing was printed in this test.
  DebugSetPrinter(printer_.c_str(), 1);
  DebugOutput("attack");
  EXPECT_EQ(ReadBytes(target), "precious");
}

TEST_F(DebugStream, CategoryMask) {
  struct Case {
    uint32_t categories, mask;
    bool enabled;
  };
  const Case cases[] = {
      {512, 640, true}, {512, 1, false}, {512, 512, true}, {512, 128, false}, {0, 0xFFFFFFFF, false}, {3, 2, true},
  };
  for (const Case& c : cases) {
    DebugSetCategories(c.categories);
    EXPECT_EQ(DebugCategory(c.mask) != 0, c.enabled) << c.categories << " & " << c.mask;
    // The result is the set of common bits, not just 0 or 1: categories 512 with mask 640 = 512 +
    // 128 give 512.
    EXPECT_EQ(DebugCategory(c.mask), c.categories & c.mask);
  }
}

TEST_F(DebugStream, CategoryTableEndsWithAnEmptyEntry) {
  int count = 0;
  uint32_t all = 0;
  for (; DebugCategories[count].name != nullptr; ++count) {
    // Each value is tested against the bits collected so far, so two entries sharing a bit fail
    // here. The sums after the loop then show that the 28 entries together fill bits 0 to 27.
    EXPECT_EQ(all & DebugCategories[count].value, 0u) << DebugCategories[count].name;
    all |= DebugCategories[count].value;
  }
  EXPECT_EQ(count, 28);
  EXPECT_EQ(all, (1u << 28) - 1);
  EXPECT_EQ(DebugCategories[count].value, 0u);
}

// The last character is dropped because a console line ends in a line feed. What is left is
// compared, ignoring case, with the start of the names: "memor" becomes "memo" and finds memory,
// "httpx" becomes "http". "memory" also begins memorysummary, but memory is the one expected. "m"
// leaves nothing to compare and changes nothing.
TEST_F(DebugStream, SetCategoryMatchesAllButTheLastCharacter) {
  struct Case {
    const char* text;
    uint32_t toggled;  // 0: nothing changes
    const char* line;  // written into the file
  };
  const Case cases[] = {
      {"memor", kDebugMemory, "debug.ini: memory        is ENABLED\n"},
      {"memory", kDebugMemory, "debug.ini: memory        is ENABLED\n"},
      {"memory\n", kDebugMemory, "debug.ini: memory        is ENABLED\n"},
      {"MEMORYSUMMARY", kDebugMemorySummary, "debug.ini: memorysummary is ENABLED\n"},
      {"httpx", kDebugHttp, "debug.ini: http          is ENABLED\n"},
      {"httpsummary", kDebugHttpSummary, "debug.ini: httpsummary   is ENABLED\n"},
      {"basic", kDebugBasic, "debug.ini: basic         is disabled\n"},
      {"formsummary\n", kDebugFormSummary, "debug.ini: formsummary   is ENABLED\n"},
      {"nosuchthing", 0, ""},
      {"memoryy", kDebugMemory, "debug.ini: memory        is ENABLED\n"},
      {"", 0, ""},
      {"m", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StartEmpty();
    DebugSetCategories(kDebugBasic);
    DebugSetCategory(c.text);
    // A match flips the category rather than setting it, so "basic" turns off the one that was on.
    EXPECT_EQ(DebugGetSettings().categories, kDebugBasic ^ c.toggled);
    EXPECT_EQ(Body(), c.line);
  }
}

TEST_F(DebugStream, ShowCategoriesListsEveryEntry) {
  StartEmpty();
  DebugSetCategories(kDebugBasic | kDebugFormSummary);
  DebugShowCategories();
  std::string body = Body();
  EXPECT_EQ(body.rfind("DebugShowCategories\nmemory        is disabled\nhttp          is disabled\n", 0), 0u);
  EXPECT_NE(body.find("\nbasic         is ENABLED\n"), std::string::npos);
  EXPECT_NE(body.find("\nmemorysummary is disabled\n"), std::string::npos);
  EXPECT_TRUE(body.ends_with("\nformsummary   is ENABLED\n"));
  // One title line and 28 categories.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 29);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline removes the line feed and yields no empty line after the last one, so the result has
  // one element per printed line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(DebugStream, HexDumpLimit) {
  std::vector<unsigned char> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  struct Case {
    uint32_t limit;
    std::vector<std::string> starts;  // the start of each line after the title
  };
  // 100 bytes make seven rows of 16, the last one at 0x60 with 4 bytes. A limit of 0 or above the
  // size shows them all. Otherwise the first row is followed by "..." and the tail: limit 32 goes
  // on at 0x40, the row with byte 100 - 32 = 68, and limit 17 at 0x50, the row with byte 83.
  const Case cases[] = {
      {32, {"00000000:", "...", "00000040:", "00000050:", "00000060:"}},
      {0, {"00000000:", "00000010:", "00000020:", "00000030:", "00000040:", "00000050:", "00000060:"}},
      {200, {"00000000:", "00000010:", "00000020:", "00000030:", "00000040:", "00000050:", "00000060:"}},
      {17, {"00000000:", "...", "00000050:", "00000060:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    StartEmpty();
    DebugSetByteLimit(c.limit);
    DebugHexDump("block", data.data(), data.size());
    std::vector<std::string> lines = Lines(Body());
    // This must stop the test on a mismatch, because the loop below indexes the lines by the
    // expected count.
    ASSERT_EQ(lines.size(), c.starts.size() + 1);
    EXPECT_EQ(lines[0], "block (100 bytes)");
    for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(lines[i + 1].rfind(c.starts[i], 0), 0u) << lines[i + 1];
  }
}

TEST_F(DebugStream, HexDumpLineLayout) {
  StartEmpty();
  // The literal is split after \x01 because the following b would otherwise be read as another hex
  // digit.
  const char data[] = "ABCDEFGHIJKLMNOP\x01" "b\x7f~";
  // 20 leaves out the terminating zero and gives one full row and one of 4 bytes. The 12 missing
  // bytes are padded with 3 blanks each, 36 in all, so the text column stays aligned. A null title
  // prints no title line.
  DebugHexDump(nullptr, data, 20);
  EXPECT_EQ(Body(),
            "00000000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 - ABCDEFGHIJKLMNOP\n"
            "00000010: 01 62 7F 7E " + std::string(36, ' ') + "- .b.~" + std::string(12, ' ') + "\n");
}

TEST_F(DebugStream, HexDumpOfNullDataShowsFF) {
  StartEmpty();
  // The length still counts with null data: three FF bytes, shown as dots in the text column.
  DebugHexDump("none", nullptr, 3);
  EXPECT_EQ(Body(), "none (3 bytes)\n00000000: FF FF FF " + std::string(39, ' ') + "- ..." + std::string(13, ' ') + "\n");
}

// Writer callback for the category form; the context must point to a std::string. One call may
// produce at most 2047 characters, as longer text is cut while the return value still gives the
// full length.
int CollectWriter(void* context, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char buffer[2048];
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  static_cast<std::string*>(context)->append(buffer);
  return n;
}

TEST_F(DebugStream, CategoryFormText) {
  DebugSetCategories(kDebugBasic | kDebugSocket);
  DebugSetByteLimit(64);
  std::string page;
  DebugCategoryForm(&page, CollectWriter);
  EXPECT_EQ(page.rfind("<p>\r\n<input type=checkbox name=category value=1>memory\r\n"
                       "<input type=checkbox name=category value=2>http\r\n",
                       0),
            0u);
  EXPECT_NE(page.find("<input type=checkbox name=category value=16 checked>socket\r\n"), std::string::npos);
  EXPECT_NE(page.find("<input type=checkbox name=category value=512 checked>basic\r\n"), std::string::npos);
  EXPECT_NE(page.find("<input type=checkbox name=category value=134217728>formsummary\r\n</p>\r\n"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with(
      "</p>\r\nWhen the <b>socket</b> category is selected, the data displayed in the hex dump may be limited by "
      "setting the byte limit <input type=text name=DebugByteLimit size=5 value=64> a value of 0 means there is no "
      "limit.<br>"));
  size_t boxes = 0;
  // Stepping one past each match keeps find from returning the same box again.
  for (size_t at = 0; (at = page.find("<input type=checkbox", at)) != std::string::npos; ++at) ++boxes;
  EXPECT_EQ(boxes, 28u);
}

TEST_F(DebugStream, SetCategoryForm) {
  struct Case {
    const char* query;
    uint32_t categories;
    uint32_t limit;
  };
  // Valid category values are combined bit by bit and replace the old mask: 1 and 512 give 513, 1
  // twice gives 1. A value that is empty, signed, has other characters or does not fit 32 bits is
  // ignored, and with no valid one the old mask stays. Names match whole and in any case.
  const Case cases[] = {
      {"DebugByteLimit=32", kDebugBasic, 32},
      {"category=1&category=512", 513, 7},
      {"category=1&category=1", 1, 7},
      {"CATEGORY=2&debugbytelimit=9", 2, 9},
      {"&&category=4&", 4, 7},
      {"category=99999999999999999999", kDebugBasic, 7},
      {"category=4294967296", kDebugBasic, 7},
      {"category=4294967295", 0xFFFFFFFF, 7},
      {"category=12abc&category=-1&category=&category= 3", kDebugBasic, 7},
      {"DebugByteLimit=x&DebugByteLimit=99999999999", kDebugBasic, 7},
      {"category", kDebugBasic, 7},
      {"categoryx=1&xcategory=1", kDebugBasic, 7},
      {"", kDebugBasic, 7},
      {"Password=secret&Account=me", kDebugBasic, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    DebugSetCategories(kDebugBasic);
    // A limit other than 0 shows whether a rejected value left the old one alone or cleared it.
    DebugSetByteLimit(7);
    DebugSetCategoryForm(c.query);
    EXPECT_EQ(DebugGetSettings().categories, c.categories);
    EXPECT_EQ(DebugGetSettings().byteLimit, c.limit);
  }
}

TEST_F(DebugStream, SetCategoryFormResetsTheFile) {
  // The blank in the value may arrive plain, as a plus sign or as %20.
  for (const char* query : {"DebugInput=reset file", "DebugInput=reset+file", "category=1&DebugInput=reset%20file"}) {
    SCOPED_TRACE(query);
    StartEmpty();
    DebugSetCategoryForm(query);
    // The reset removes the file; the next message creates it again with a new header, 9 + 5 = 14
    // = 0E.
    EXPECT_FALSE(std::filesystem::exists(file_));
    DebugOutput("again");
    EXPECT_EQ(File(), "0000000E\nagain");
  }
  StartEmpty();
  DebugSetCategoryForm("DebugInput=keep");
  EXPECT_TRUE(std::filesystem::exists(file_));
}

TEST_F(DebugStream, BreakPointStopsOnlyWhenAsked) {
  // Input that ends at once lets the debugger return when the label stops, instead of waiting for
  // a command.
  Feed("");
  StartEmpty();
  DebugSetInputActive(1);
  DebugBreakPoint("dir/sub/place.cpp", 12, "at %s", "here");
  EXPECT_EQ(Console(), "");  // no label asked for
  DebugForceBreakPoint();
  EXPECT_EQ(DebugStopOnLabel(), 1);
  // Now the stop flag is set, so the label is printed, with the directories cut from the path, and
  // the debugger shows its menu and prompt.
  DebugBreakPoint("dir/sub/place.cpp", 12, "at %s", "here");
  std::string console = Console();
  EXPECT_EQ(console.rfind("Label: place.cpp#12\nat here\n\nEnter a command character and <ENTER>\n", 0), 0u) << console;
  EXPECT_TRUE(console.ends_with("Debug: "));
  EXPECT_EQ(Body().rfind("Label: place.cpp#12\nat here\n", 0), 0u);
  // Without input the label passes silently.
  DebugSetInputActive(0);
  DebugBreakPoint("x.cpp", 1, "again");
  EXPECT_EQ(Console(), console);
}

struct DebuggerCase {
  const char* name;
  std::string input;
  std::vector<std::string> shown;  // in this order on the console
  std::vector<std::string> absent;
};

TEST_F(DebugStream, DebuggerCommands) {
  const std::string menu =
      "\nEnter a command character and <ENTER>\n        c       category filter selection\n        h       hex dump "
      "limit\n        l       enable/disable printer\n        p       dump memory pools\n        r       reset the "
      "debug file\n        s       step to next label\n        z       disable output\n\nDebug: ";
  // The commands z, g and s leave the debugger, so the c after them must not be read; "category
  // selection" is absent then, and the menu's "category filter selection" does not match it. The
  // others come back to the prompt. An unknown command is echoed by its first character, or as a
  // four digit hex code if unprintable, so a blank line shows 000A.
  const DebuggerCase cases[] = {
      {"end of input", "", {menu}, {"Debug: Debug: "}},
      {"category", "c\nmemory\n", {menu + "category selection\n\nmemory        is disabled\n", "basic         is ENABLED\n",
                                    "select category = \nmemory        is ENABLED\n\nDebug: "}, {}},
      {"category by prefix", "c\nmemorys\n", {"select category = \nmemorysummary is ENABLED\n\n"}, {}},
      {"empty category line", "c\n\n", {"select category = Debug: "}, {" is ENABLED\n\n"}},
      {"unknown category", "c\nbogus\n", {"select category = Debug: "}, {}},
      {"hex dump limit", "h\n32\n", {"hex dump limit was 0\nhex dump limit = hex dump limit is 32\nDebug: "}, {}},
      {"hex dump limit kept", "h\n\n", {"hex dump limit = hex dump limit is 0\n"}, {}},
      {"hex dump limit junk", "h\n12x\n", {"hex dump limit = hex dump limit is 0\n"}, {}},
      {"printer none", "l\nNo\n", {"printer = LPT1:\n\nselect printer = printer = disabled\n\n"}, {}},
      {"printer kept", "l\n\n", {"printer = LPT1:\n\nselect printer = printer = enabled\n\n"}, {}},
      {"zero", "z\nc\n", {"Debug: output disabled\n"}, {"category selection"}},
      {"go", "g\nc\n", {"Debug: go, input/output disabled\n"}, {"category selection"}},
      {"step", "s\nc\n", {"Debug: step to next label\n"}, {"category selection"}},
      {"reset", "r\n", {"Debug: debug file reset\nDebug: "}, {}},
      {"pool listing then the prompt again", "p\nx\n", {"Debug: ", "Debug: x\nDebug: "}, {}},
      {"printable echo", "x\n?\n", {"Debug: x\nDebug: ?\nDebug: "}, {}},
      {"unprintable echo", "\x01\n\n", {"Debug: <0001>\nDebug: <000A>\nDebug: "}, {}},
  };
  for (const DebuggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may have turned output or input off, so each one starts from the initial settings and
    // a new file.
    Reset();
    DebugSupportOpen(nullptr, file_.c_str(), -1);
    // Rewinding before the truncation makes this case's text start at 0; at the old position it
    // would leave a gap of zero bytes in front.
    rewind(consoleOut_);
    ASSERT_EQ(ftruncate(fileno(consoleOut_), 0), 0);
    Feed(c.input);
    DebugSetInputActive(1);
    DebugProcess();
    std::string console = Console();
    size_t at = 0;
    for (const std::string& text : c.shown) {
      size_t found = console.find(text, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << text << "\nin: " << console;
      // Moving past each match enforces the order. After a miss the position stays, so the
      // remaining texts are still looked for.
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : c.absent) EXPECT_EQ(console.find(text), std::string::npos) << text;
  }
}

TEST_F(DebugStream, DebuggerChangesTheSettings) {
  struct Case {
    std::string input;
    uint32_t categories;
    uint32_t limit;
    int output, inputOn, printer, stop;
    const char* printerName;
    bool earlierTextKept;  // "r" starts the file again
  };
  const std::string printer = printer_;
  // Naming a category twice flips it back. 4294967296 does not fit 32 bits and leaves the limit at
  // 0. NONE turns the printer off but is kept as its name, while "nonesuch" is an ordinary name. z
  // turns off output only, g turns off input and sets the stop flag, s sets the flag and leaves
  // both on.
  const Case cases[] = {
      {"c\nmemor\n", kDebugBasic | kDebugMemory, 0, 1, 1, 0, 0, "LPT1:", true},
      {"c\nbasic\nc\nbasic\n", kDebugBasic, 0, 1, 1, 0, 0, "LPT1:", true},
      {"h\n4294967295\n", kDebugBasic, 0xFFFFFFFF, 1, 1, 0, 0, "LPT1:", true},
      {"h\n4294967296\n", kDebugBasic, 0, 1, 1, 0, 0, "LPT1:", true},
      {"l\n" + printer + "\n", kDebugBasic, 0, 1, 1, 1, 0, printer.c_str(), true},
      {"l\nNONE\n", kDebugBasic, 0, 1, 1, 0, 0, "NONE", true},
      {"l\nnonesuch\n", kDebugBasic, 0, 1, 1, 1, 0, "nonesuch", true},
      {"z\n", kDebugBasic, 0, 0, 1, 0, 0, "LPT1:", true},
      {"g\n", kDebugBasic, 0, 1, 0, 0, 1, "LPT1:", true},
      {"s\n", kDebugBasic, 0, 1, 1, 0, 1, "LPT1:", true},
      {"r\n", kDebugBasic, 0, 1, 1, 0, 0, "LPT1:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Reset();
    DebugSupportOpen(nullptr, file_.c_str(), -1);
    Feed(c.input);
    DebugSetInputActive(1);
    DebugProcess();
    DebugSettings s = DebugGetSettings();
    EXPECT_EQ(s.categories, c.categories);
    EXPECT_EQ(s.byteLimit, c.limit);
    EXPECT_EQ(s.outputActive, c.output);
    EXPECT_EQ(s.inputActive, c.inputOn);
    EXPECT_EQ(s.printerActive, c.printer);
    EXPECT_EQ(DebugStopOnLabel(), c.stop);
    EXPECT_STREQ(s.printerName, c.printerName);
    // The opening message marks the old contents; only the reset command removes it.
    EXPECT_EQ(File().find("Debug Started") != std::string::npos, c.earlierTextKept);
  }
}

TEST_F(DebugStream, DebuggerWithInputOff) {
  // With input off the debugger says so and returns without reading a command.
  DebugProcess();
  EXPECT_EQ(Console(), "input disabled\n");
}

TEST_F(DebugStream, DebuggerTextsReachTheConsoleWhenOutputIsOff) {
  DebugSupportClose();
  Feed("x\n");
  DebugSetInputActive(1);
  DebugProcess();
  // Prompt and echo reach the console directly, even though closing has turned output off for the
  // file.
  EXPECT_NE(Console().find("Debug: x\nDebug: "), std::string::npos);
}

TEST_F(DebugStream, OpenWithInputRunsTheDebuggerAtOnce) {
  DebugSupportClose();
  // The commands must be in place before the open, which runs the debugger itself. The z ends it
  // and turns output off, while input stays on.
  Feed("z\n");
  DebugSupportOpen(nullptr, file_.c_str(), 1);
  EXPECT_NE(Console().find("Enter a command character"), std::string::npos);
  EXPECT_EQ(DebugGetSettings().outputActive, 0);
  EXPECT_EQ(DebugGetSettings().inputActive, 1);
}

TEST_F(DebugStream, InLineReadsOneLine) {
  Feed("first\nsecond");
  char line[8];
  // The line feed is kept, as with fgets: "first\n" and its terminator take 7 of the 8 bytes. The
  // last line has none, and then end of input gives null, as does a buffer size of 0.
  EXPECT_STREQ(DebugInLine(line, sizeof line), "first\n");
  EXPECT_STREQ(DebugInLine(line, sizeof line), "second");
  EXPECT_EQ(DebugInLine(line, sizeof line), nullptr);
  EXPECT_EQ(DebugInLine(line, 0), nullptr);
}

TEST_F(DebugStream, LocalTimeStampShape) {
  char stamp[64];
  std::string text = VxlRuvoLocalTimeStamp(stamp, sizeof stamp);
  // The day is padded with a blank below 10, and the stamp ends in a line feed.
  EXPECT_TRUE(std::regex_match(text, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] "
                                                "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n")))
      << text;
  char small[5];
  // A buffer that is too small gets a cut stamp that is still terminated: 4 characters and the
  // zero.
  EXPECT_EQ(strlen(VxlRuvoLocalTimeStamp(small, sizeof small)), 4u);
}

}  // namespace
