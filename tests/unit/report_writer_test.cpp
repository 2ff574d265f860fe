// Report frame bytes (banner, headings, text blocks) and GetData's captures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

#include "survey/report_writer.h"
#include "survey/status.h"

namespace {

using testimage::Capture;

const std::string kRule80(80, '-');
const std::string kRule40(40, '-');
// The 29 bytes include the newline. The expected paddings below count it as part of the
// 80-character line, so the last visible character of the date is in column 79.
const std::string kDate = "Mon May  6 14:03:59 UTC 2002\n";  // 29 bytes

// Both the verbosity level and the date command are process-wide settings. SetUp fixes the date so
// the banner is predictable, and TearDown, which gtest runs even after a failed assertion, keeps
// the changes from reaching later tests.
class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = filterLevel;
    report_writer_testing::SetDateCommand("printf 'Mon May  6 14:03:59 UTC 2002\\n'");
  }
  void TearDown() override {
    filterLevel = savedLevel_;
    report_writer_testing::SetDateCommand(nullptr);
  }
  // Builds everything above the line with the path and date. The version text has 38 characters
  // and the level text 20 with its newline, which leaves 22 spaces for a one-digit level.
  static std::string Top(int level) {
    const std::string version = "Survey For Unix/Linux Version: 1.0.4-2";
    const std::string levelText = " Verbosity Level: " + std::to_string(level) + "\n";
    return kRule80 + "\n" + version + std::string(80 - version.size() - levelText.size(), ' ') +
           levelText + kCopyrightLine + "\n\n";
  }
  int savedLevel_ = 3;
};

TEST_F(BannerTest, DateRightAlignedOrOnItsOwnLine) {
  struct Case {
    std::string path;  // "" = terminal
    std::string line5;
  };
  const std::string p48(48, 'p'), p50(50, 'q'), p51(51, 'r'), p70(70, 's');
  // The date stays on the path's line only if at least one space fits between them. The terminal
  // text has 18 characters, so it gets 80 - 18 - 29 = 33 spaces; 51 + 29 is already 80 and leaves
  // none.
  const Case cases[] = {
      {"", "Output to Terminal" + std::string(80 - 18 - 29, ' ') + kDate},
      {p48, p48 + "   " + kDate},       // 48 + 29 leaves 3 spaces
      {p50, p50 + " " + kDate},         // one space short of the edge
      {p51, p51 + "\n" + kDate},        // exactly 80: the date moves down
      {p70, p70 + "\n" + kDate},
  };
  filterLevel = 3;
  for (const Case& c : cases) {
    const std::string got =
        Capture([&](FILE* out) { PrintCopyrightHeader(c.path.empty() ? nullptr : c.path.c_str(), out); });
    EXPECT_EQ(got, Top(3) + c.line5 + kRule80 + "\n") << "path length " << c.path.size();
  }
}

TEST_F(BannerTest, LevelLineIsEightyCharacters) {
  for (int level = 1; level <= 5; ++level) {
    filterLevel = level;
    const std::string got = Capture([](FILE* out) { PrintCopyrightHeader(nullptr, out); });
    // The first line is 80 dashes and a newline, so the second starts at offset 81. The length is
    // taken up to and including its newline, which is why 80 characters here means 79 visible
    // ones.
    const std::string line2 = got.substr(81, got.find('\n', 81) + 1 - 81);
    EXPECT_EQ(line2.size(), 80u);
    EXPECT_EQ(line2, "Survey For Unix/Linux Version: 1.0.4-2" + std::string(22, ' ') +
                         " Verbosity Level: " + std::to_string(level) + "\n");
  }
}

TEST_F(BannerTest, MissingDateGivesUnknown) {
  // This command succeeds but prints nothing, which the banner must treat as having no date.
  report_writer_testing::SetDateCommand("true");
  const std::string shortPath = "/var/vexlan/survey/survey2002-05-06-14-03-59.txt";
  const std::string longPath(75, 'l');
  const struct {
    const char* path;
    // The padding runs to column 73 so that the seven letters of Unknown end in column 80, with
    // the newline after them; a real date counts its newline within the 80. The 48-character path
    // gets 25 spaces. The 75-character path gets none, and the word still stays on its line.
    std::string line5;
  } cases[] = {
      {nullptr, "Output to Terminal" + std::string(73 - 18, ' ') + "Unknown\n"},
      {shortPath.c_str(), shortPath + std::string(73 - shortPath.size(), ' ') + "Unknown\n"},
      {longPath.c_str(), longPath + "Unknown\n"},
  };
  filterLevel = 3;
  for (const auto& c : cases) {
    const std::string got = Capture([&](FILE* out) { PrintCopyrightHeader(c.path, out); });
    EXPECT_EQ(got, Top(3) + c.line5 + kRule80 + "\n");
  }
}

TEST_F(BannerTest, DateWithoutNewlineStillEndsTheLine) {
  report_writer_testing::SetDateCommand("printf today");
  const std::string got = Capture([](FILE* out) { PrintCopyrightHeader("/r", out); });
  // The command's five bytes are measured as they come, so the padding is 80 - 2 - 5 = 73 and the
  // text ends in column 80. The missing newline is added afterwards, or the closing rule would
  // join this line.
  EXPECT_EQ(got, Top(3) + "/r" + std::string(80 - 2 - 5, ' ') + "today\n" + kRule80 + "\n");
}

TEST(Headings, Levels) {
  struct Case {
    int level;
    const char* title;
    std::string expected;
  };
  // Level 1 titles are indented by half of the space left over, rounded down: 20 characters give
  // 30, and 19 give 61 / 2 = 30 as well. Level 2 rules have a fixed width of 40, while a level 3
  // underline is as long as its title.
  const Case cases[] = {
      {1, "Hardware Information",
       "\n" + kRule80 + "\n" + std::string(30, ' ') + "Hardware Information\n" + kRule80 + "\n"},
      {1, "Storage Information",
       "\n" + kRule80 + "\n" + std::string(30, ' ') + "Storage Information\n" + kRule80 + "\n"},
      {1, "X", "\n" + kRule80 + "\n" + std::string(39, ' ') + "X\n" + kRule80 + "\n"},
      {2, "PCI Information", "\n" + kRule40 + "\nPCI Information\n" + kRule40 + "\n"},
      {3, "Swap:", "\nSwap:\n-----\n"},
      {3, "Loaded Modules:", "\nLoaded Modules:\n---------------\n"},
  };
  for (const Case& c : cases) {
    const std::string got = Capture([&](FILE* out) {
      if (c.level == 1) PrintHeader1(c.title, out);
      if (c.level == 2) PrintHeader2(c.title, out);
      if (c.level == 3) PrintHeader3(c.title, out);
    });
    EXPECT_EQ(got, c.expected) << c.title;
  }
}

TEST(TextBlocks, OnlyTextWithLettersIsShown) {
  const std::string unable = "<Unable to display information>\n";
  // A null text prints nothing at all, while a text without any letter, the empty one included,
  // prints the notice. One letter is enough to pass a text through unchanged, and no newline is
  // added to it, as the last case shows.
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {nullptr, ""},
      {"", unable},
      {"1234\n", unable},
      {" 12:30, -- \n\n", unable},
      {"eth0 up\n", "eth0 up\n"},
      {"1 z", "1 z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Capture([&](FILE* out) { PrintOSRecord(c.text, out); }), c.expected)
        << (c.text ? c.text : "(none)");
  }
}

TEST(TextBlocks, TwoColumns) {
  const std::string w40(40, 'w'), w39(39, 'v');
  // The first line stands alone and pairing begins with the second. In the first case b is padded
  // to 40 columns and followed by c; d has no partner, so it is padded too and gets no newline. A
  // line of 39 still leaves one space before its partner, but a terminated line of 40 turns the
  // pairing off for the whole text.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"four lines", "a\nb\nc\nd\n", "a\nb" + std::string(39, ' ') + "c\nd" + std::string(39, ' ')},
      {"three lines", "a\nbb\nc\n", "a\nbb" + std::string(38, ' ') + "c\n"},
      {"one line", "only\n", "only\n"},
      {"forty wide is left alone", "a\n" + w40 + "\nb\n", "a\n" + w40 + "\nb\n"},
      {"thirty-nine wide pairs", "a\n" + w39 + "\nb\n", "a\n" + w39 + " b\n"},
      {"unterminated tail not measured", "a\nb\n" + w40, "a\nb" + std::string(39, ' ') + w40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Capture([&](FILE* out) { Print2ColumnOSRecord(c.text.c_str(), out); }), c.expected)
        << c.name;
  }
  EXPECT_EQ(Capture([](FILE* out) { Print2ColumnOSRecord(nullptr, out); }), "");
}

class GetDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/report_writer_test.XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array. A
    // fatal failure here makes gtest skip the test body.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that is destroyed at the end of this statement, so the content is
    // flushed and the file closed before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(GetDataTest, Failures) {
  // Only what reaches standard output counts: a silent command gives the same status whether it
  // exits with 0 or 4. A directory can be opened but yields no bytes, so it reports nothing read,
  // whereas the absent file reports a failed open.
  const struct {
    const char* name;
    std::string source;
    int kind;
    int status;
  } cases[] = {
      {"silent command", "true", kGetDataCommand, kStatusNothingRead},
      {"silent failing command", "exit 4", kGetDataCommand, kStatusNothingRead},
      {"command printing only to stderr", "{ echo oops >&2; }", kGetDataCommand, kStatusNothingRead},
      {"missing file", dir_ + "/absent", kGetDataFile, kStatusOpenFailed},
      {"empty file", Write("empty", ""), kGetDataFile, kStatusNothingRead},
      {"directory", dir_, kGetDataFile, kStatusNothingRead},
      {"unknown kind", "true", 3, kStatusBadArgument},
  };
  for (const auto& c : cases) {
    // The odd starting value shows whether GetData set the status at all, since none of the cases
    // expects it.
    int status = 12345;
    char* text = GetData(&status, c.source.c_str(), c.kind);
    EXPECT_EQ(text, nullptr) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    // Freeing null does nothing; this line matters only when a case wrongly returns a text.
    std::free(text);
  }
}

TEST_F(GetDataTest, FileAndCommandTexts) {
  // Longer than the limit by 100 bytes, so one source serves both the file that is cut and,
  // shortened, the file that fits exactly. The command that is cut prints 70000 bytes, so that
  // case holds only while kGetDataLimit is no larger than that.
  const std::string big(kGetDataLimit + 100, 'x');
  const struct {
    const char* name;
    std::string source;
    int kind;
    std::string expected;
  } cases[] = {
      {"file", Write("small", "line one\nline two\n"), kGetDataFile, "line one\nline two\n"},
      {"file cut at the limit", Write("big", big), kGetDataFile, std::string(kGetDataLimit, 'x')},
      {"file of exactly the limit", Write("exact", big.substr(0, kGetDataLimit)), kGetDataFile,
       std::string(kGetDataLimit, 'x')},
      {"command stdout only", "{ echo out; echo err >&2; }", kGetDataCommand, "out\n"},
      {"a failing command's output still counts", "{ echo partial; exit 3; }", kGetDataCommand,
       "partial\n"},
      {"command cut at the limit", "head -c 70000 /dev/zero | tr '\\0' y", kGetDataCommand,
       std::string(kGetDataLimit, 'y')},
  };
  for (const auto& c : cases) {
    int status = 12345;
    char* text = GetData(&status, c.source.c_str(), c.kind);
    // Has to stop the test here, because building a std::string from a null pointer below would be
    // undefined.
    ASSERT_NE(text, nullptr) << c.name;
    EXPECT_EQ(status, kStatusOk) << c.name;
    // The string is built up to the first zero byte, so GetData must end the text with one even
    // when the full limit was read. The command case turns its zero bytes into y for the same
    // reason.
    EXPECT_EQ(std::string(text), c.expected) << c.name;
    std::free(text);
  }
}

// The command learns where its output goes; that file must be a private
// temporary from the template, and gone once GetData returns.
TEST_F(GetDataTest, CommandTemporaryIsPrivateAndRemoved) {
  int status = 12345;
  // Both commands inspect their own standard output: the first prints the path it leads to, the
  // second that file's permission bits. The braces make the two one command, so a redirection
  // placed after them covers both.
  char* text = GetData(&status, "{ readlink /proc/self/fd/1; stat -L -c %a /proc/self/fd/1; }",
                       kGetDataCommand);
  ASSERT_NE(text, nullptr);
  const std::string out(text);
  std::free(text);
  const std::string path = out.substr(0, out.find('\n'));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // Together with the length check it shows that just the six X characters were replaced.
  EXPECT_EQ(path.rfind("/tmp/Survey.", 0), 0u) << path;
  EXPECT_EQ(path.size(), std::string("/tmp/Survey.XXXXXX").size());
  EXPECT_EQ(out.substr(out.find('\n') + 1), "600\n");
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << path << " was left behind";
}

}  // namespace

namespace {

// --- Section output layer ---

constexpr const char* kByCode[] = {"zero", nullptr, "two"};
// Code 7 appears twice to show that the first row wins. Code 9 has a row but no name, which
// separates having a row from having a name to print.
constexpr CodeName kListed[] = {{7, "seven"}, {3, "three"}, {7, "later seven"}, {9, nullptr}};
const NameTable kDense = NamesByCode(kByCode, "other");
const NameTable kSparse = NamesOfCodes(kListed, "other");
const NameTable kNoFallback = NamesOfCodes(kListed, nullptr);

TEST(NameTables, OneFallbackRule) {
  // A null name and a missing row both lead to the table's fallback, and without a fallback the
  // result is null. The code ~0u is the largest unsigned value, so a bounds check done in signed
  // arithmetic would take it for -1 and read before the array.
  struct Case {
    const NameTable* table;
    unsigned code;
    const char* name;  // null: none
  } cases[] = {
      {&kDense, 0, "zero"},   {&kDense, 2, "two"},     {&kDense, 1, "other"},  // null name
      {&kDense, 3, "other"},  {&kDense, ~0u, "other"},                         // past the end
      {&kSparse, 3, "three"}, {&kSparse, 7, "seven"},                          // first row counts
      {&kSparse, 9, "other"}, {&kSparse, 0, "other"},  {&kNoFallback, 4, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = NameOf(*c.table, c.code);
    if (c.name) {
      ASSERT_NE(got, nullptr) << c.code;
      EXPECT_STREQ(got, c.name) << c.code;
    } else {
      EXPECT_EQ(got, nullptr) << c.code;
    }
  }
  // TableHolds asks whether the code has a place in the table, not whether it has a name: code 1
  // in the dense table and code 9 in the sparse one are held although their names are null.
  EXPECT_TRUE(TableHolds(kDense, 1));
  EXPECT_FALSE(TableHolds(kDense, 3));
  EXPECT_TRUE(TableHolds(kSparse, 9));
  EXPECT_FALSE(TableHolds(kSparse, 4));
}

TEST(SectionOutput, LinesOfEachKind) {
  constexpr const char* kBits[] = {"b0", nullptr, "b2"};
  const NameTable bits = NamesByCode(kBits, nullptr);
  // The numbers are bit positions, not masks. 0x80000013 has bits 0, 1, 4 and 31 set; bit 0 is not
  // listed, so only one, four and top are printed.
  constexpr CodeName kSparseBits[] = {{1, "one"}, {4, "four"}, {31, "top"}};
  const NameTable sparseBits = NamesOfCodes(kSparseBits, nullptr);
  const uint16_t words[] = {0x0001, 0xBEEF, 0x00a0};
  // Bytes are printed without leading zeros, so 0x50 and 0x0a give 50a. The zero byte ends the
  // output and 0x33 must not appear.
  const uint8_t name[] = {0x50, 0x0a, 0x00, 0x33};
  const uint8_t none[] = {0x00, 0x11};
  struct Case {
    const char* what;
    std::function<void(FILE*)> write;
    // Some expected texts are split into adjacent literals, as between \xE9 and the digit 2,
    // because a hex escape would otherwise take in the digit that follows it.
    std::string text;
  } cases[] = {
      {"field", [](FILE* f) { PrintField(f, "Count:\t", "%d of %s", 3, "x"); }, "Count:\t3 of x\n"},
      {"bounded text stops at NUL", [](FILE* f) { PrintBoundedText(f, "T: ", "ab\0cd", 5, "none"); }, "T: ab\n"},
      {"bounded text stops at width", [](FILE* f) { PrintBoundedText(f, "T: ", "abcdef", 3, "none"); }, "T: abc\n"},
      {"empty text", [](FILE* f) { PrintBoundedText(f, "T: ", "", 3, "none"); }, "T: none\n"},
      {"code", [](FILE* f) { PrintCode(f, "C: ", kSparse, 3); }, "C: three\n"},
      {"code fallback", [](FILE* f) { PrintCode(f, "C: ", kSparse, 5); }, "C: other\n"},
      {"code without name or fallback", [](FILE* f) { PrintCode(f, "C: ", kNoFallback, 5); }, "C: \n"},
      {"flags: a line per held set bit; a null name leaves the label",
       [&](FILE* f) { PrintFlags(f, "F: ", 0xFF, bits); }, "F: b0\nF: \nF: b2\n"},
      {"flags from listed bits", [&](FILE* f) { PrintFlags(f, "F: ", 0x80000013u, sparseBits); },
       "F: one\nF: four\nF: top\n"},
      {"flag list", [&](FILE* f) {
         // The flag is shared by the calls that build one list. It starts true, the first printed
         // item clears it, and every later item puts a comma and a space in front of itself, even
         // when another function prints it.
         bool first = true;
         PrintFlagList(f, 0x80000012u, sparseBits, &first);
         PrintListItem(f, "more", &first);
       },
       "one, four, top, more"},
      {"flag list skips null names", [&](FILE* f) {
         bool first = true;
         // All three bits are set, but the null name of bit 1 is left out together with its
         // separator. PrintFlags differs here: it prints a line with just the label for such a
         // bit.
         PrintFlagList(f, 0x7, bits, &first);
       },
       "b0, b2"},
      {"printable characters only", [](FILE* f) { PrintPrintable(f, "R: ", "1\0\x07Z", 4); }, "R: 1Z\n"},
      {"hex bytes up to a zero byte", [&](FILE* f) { PrintHexBytes(f, "W: ", name, 4, "none"); }, "W: 50a\n"},
      {"hex bytes, none", [&](FILE* f) { PrintHexBytes(f, "W: ", none, 2, "none"); }, "W: none\n"},
      {"hex words, last first", [&](FILE* f) { PrintHexWords(f, "M: ", words, 3); }, "M: 00a0beef0001h\n"},
      {"nonzero values only", [](FILE* f) {
         // Collects over several calls whether anything was printed. A zero value drops its whole
         // text, label included, and must leave the flag as it was, so the zero after 0x1F does
         // not reset it.
         bool any = false;
         PrintNonzero(f, "A: %Xh ", 0, &any);
         PrintNonzero(f, "B: %Xh ", 0x1F, &any);
         PrintNonzero(f, "C: %Xh", 0, &any);
         std::fputs(any ? "|any" : "|none", f);
       },
       "B: 1Fh |any"},
      {"formatted heading", [](FILE* f) { PrintHeader3Format(f, "Disk %d on %s:", 2, "bus"); },
       "\nDisk 2 on bus:\n--------------\n"},
      {"a line", [](FILE* f) { PrintLine(f, "Plain"); }, "Plain\n"},
      {"an empty line", [](FILE* f) { PrintLine(f, ""); }, "\n"},
      {"nonzero characters: zero bytes left out, others kept whatever they are",
       [](FILE* f) {
         const uint8_t bytes[] = {0, '4', 0x07, 0, 0xE9, '2', 'X'};
         // The length is 6 although the array has 7 bytes, so the X at the end must not be
         // printed.
         PrintNonzeroChars(f, "N: ", bytes, 6);
       },
       "N: 4\x07\xE9" "2\n"},
      {"nonzero characters, none", [](FILE* f) {
         const uint8_t bytes[] = {0, 0};
         PrintNonzeroChars(f, "N: ", bytes, 2);
       },
       "N: \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Capture(c.write), c.text) << c.what;
}

TEST(SectionOutput, FormattedTextOfAnyLength) {
  EXPECT_EQ(Formatted("%s - %dns", "Write Back", 15), "Write Back - 15ns");
  // A formatted length of 0 is a valid result and must give an empty string.
  EXPECT_EQ(Formatted("%s", ""), "");
  // Longer than any fixed buffer a caller might have used.
  const std::string longText(5000, 'x');
  EXPECT_EQ(Formatted("[%s]", longText.c_str()), "[" + longText + "]");
}

TEST(SectionOutput, LevelGuard) {
  const int saved = filterLevel;
  for (int level = 1; level <= 5; ++level) {
    filterLevel = level;
    // Covers all 25 pairs: at level 2, guards 1 and 2 pass and 3 to 5 do not. EXPECT rather than
    // ASSERT lets the loop run to its end after a failure, so the saved level is always put back.
    for (int guard = 1; guard <= 5; ++guard) EXPECT_EQ(AtLevel(guard), level >= guard) << level << guard;
  }
  filterLevel = saved;
}

}  // namespace
