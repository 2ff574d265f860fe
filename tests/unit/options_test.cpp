// Command line words -> options, run mode and message; schedule strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

#include "survey/command_texts.h"
#include "survey/options.h"

namespace {

// What one command line led to: the parse result, the options it filled in, and the text written
// to the notices stream.
struct Parsed {
  ParseError error;
  SurveyOptions options;
  std::string notices;
};

// Builds an argv as main would receive it. The program name is inserted before any pointer is
// taken, because inserting moves the strings and would leave earlier pointers dangling. The
// closing null is not part of the count passed on, which is words.size().
Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "survey");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p;
  // The lambda works on p by reference, so error and options are set during the call while Capture
  // returns the text written to the stream.
  p.notices = testimage::Capture([&](FILE* notices) {
    p.error = ParseOptions(static_cast<int>(words.size()), argv.data(), &p.options, notices);
  });
  return p;
}

// The brackets make word limits visible in failure messages: the words -v and " +2" print as [-v][
// +2].
std::string Words(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

TEST(Options, WordsDecideModeAndMessage) {
  const std::string only = texts::kCompareOnlyOne;
  struct Case {
    std::vector<std::string> words;
    RunMode mode;
    std::string notices = "";
  };
  // The table also fixes which option wins. A comparison beats help, -u beats -s, and -w beats the
  // conflict between -t and -o, even when the letters share one word as in -wto. With -c and one
  // file the mode stays a capture, and a further option such as -t or -h only adds the notice.
  const Case cases[] = {
      {{}, RunMode::kCapture},
      {{"-h"}, RunMode::kHelp},
      {{"-?"}, RunMode::kHelp},
      {{"-x"}, RunMode::kHelp},
      {{"-th"}, RunMode::kHelp},
      {{"-"}, RunMode::kCapture},
      {{"stray"}, RunMode::kCapture},               // at most three arguments: ignored
      {{"a", "b", "c"}, RunMode::kCapture},
      {{"a", "b", "c", "d"}, RunMode::kHelp},       // four or more: a help request
      {{"-o", "/tmp/r.txt", "-v", "5"}, RunMode::kHelp},
      {{"-u", "-s", "3002***"}, RunMode::kUnschedule},
      {{"-s", "3002***", "-w"}, RunMode::kSchedule},
      {{"-wto", "x"}, RunMode::kWeb},
      {{"-t", "-o", "x"}, RunMode::kOutputConflict},
      {{"-to", "x"}, RunMode::kOutputConflict},
      {{"-f"}, RunMode::kCapture},
      {{"-tv", "4"}, RunMode::kCapture},
      {{"-c", "old.txt"}, RunMode::kCapture},
      {{"-c", "old.txt", "-t"}, RunMode::kCapture, only},
      {{"-c", "a.txt", "-h"}, RunMode::kCapture, only},  // -c silences help
      {{"-c", "a.txt", "b.txt"}, RunMode::kCompareTwo},
      {{"-c", "a.txt", "b.txt", "c"}, RunMode::kCompareTwo},
      {{"-h", "-c", "a.txt", "b.txt"}, RunMode::kCompareTwo},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.words);
    // An unknown letter such as -x is no parse error; it shows up only as the help mode.
    EXPECT_EQ(p.error, ParseError::kNone) << Words(c.words);
    EXPECT_EQ(DecideRunMode(p.options), c.mode) << Words(c.words);
    EXPECT_EQ(p.notices, c.notices) << Words(c.words);
  }
}

TEST(Options, ErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> words;
    ParseError error;
    const char* message;
  };
  // A word that begins with a dash is never taken as a value, so "-v -1" reports a missing value
  // and not a bad range. In "-ov x" both letters read the same word, and x is no level. 4294967299
  // is 2^32 + 3, which would become the valid level 3 if cut to 32 bits.
  const Case cases[] = {
      {{"-c"}, ParseError::kCompareNeedsFile, texts::kCompareNeedsFile},
      {{"-c", "-t"}, ParseError::kCompareNeedsFile, texts::kCompareNeedsFile},
      {{"-o"}, ParseError::kOutputNeedsFile, texts::kOutputNeedsFile},
      {{"-o", "-f"}, ParseError::kOutputNeedsFile, texts::kOutputNeedsFile},
      {{"-s"}, ParseError::kScheduleNeedsTime, texts::kScheduleNeedsTime},
      {{"-s", "-u"}, ParseError::kScheduleNeedsTime, texts::kScheduleNeedsTime},
      {{"-v"}, ParseError::kLevelNeedsValue, texts::kLevelNeedsValue},
      {{"-v5"}, ParseError::kLevelNeedsValue, texts::kLevelNeedsValue},  // value is the next word
      {{"-t", "-v"}, ParseError::kLevelNeedsValue, texts::kLevelNeedsValue},
      {{"-v", "0"}, ParseError::kLevelRange, texts::kLevelRange},
      {{"-v", "6"}, ParseError::kLevelRange, texts::kLevelRange},
      {{"-v", "abc"}, ParseError::kLevelRange, texts::kLevelRange},
      {{"-v", "-1"}, ParseError::kLevelNeedsValue, texts::kLevelNeedsValue},
      {{"-v", "99999999999999999999"}, ParseError::kLevelRange, texts::kLevelRange},
      {{"-v", "4294967299"}, ParseError::kLevelRange, texts::kLevelRange},  // no wrap to 3
      {{"-ov", "x"}, ParseError::kLevelRange, texts::kLevelRange},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.words);
    EXPECT_EQ(p.error, c.error) << Words(c.words);
    EXPECT_STREQ(ParseErrorMessage(p.error), c.message) << Words(c.words);
  }
  // The loop compares messages with the same constants the program uses, so it can't notice a
  // change of wording; this literal does.
  EXPECT_STREQ(texts::kLevelRange, "survey: Level must 1 to 5\n");
}

TEST(Options, ValuesAndReplacement) {
  struct Case {
    std::vector<std::string> words;
    int level;
    std::string file1, file2, output;
  };
  // Level 3 is also the default, as the rows without -v show. A number is read up to the first
  // character that doesn't fit, so 4x gives 4, and a leading blank and plus sign are accepted. A
  // later -c replaces both files: after "-c a b -c c" the second name is empty again.
  const Case cases[] = {
      {{"-v", "3"}, 3, "", "", ""},
      {{"-v", "4x"}, 4, "", "", ""},
      {{"-v", " +2"}, 2, "", "", ""},
      {{"-ov", "5"}, 5, "", "", "5"},                 // two value letters share one word
      {{"-o", "a", "-o", "b"}, 3, "", "", "b"},       // later replaces earlier
      {{"-c", "a", "b", "-c", "c"}, 3, "c", "", ""},
      {{"-c", "a", "-c", "c", "d"}, 3, "c", "d", ""},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.words);
    ASSERT_EQ(p.error, ParseError::kNone) << Words(c.words);
    EXPECT_EQ(p.options.level, c.level) << Words(c.words);
    EXPECT_EQ(p.options.file1, c.file1) << Words(c.words);
    EXPECT_EQ(p.options.file2, c.file2) << Words(c.words);
    EXPECT_EQ(p.options.outputFile, c.output) << Words(c.words);
  }
  // The two flags exclude each other and follow the last -c, whether it adds a file or drops one.
  const Parsed last = Parse({"-c", "a", "-c", "c", "d"});
  EXPECT_TRUE(last.options.compareTwo);
  EXPECT_FALSE(last.options.compareOne);
  const Parsed back = Parse({"-c", "a", "b", "-c", "c"});
  EXPECT_TRUE(back.options.compareOne);
  EXPECT_FALSE(back.options.compareTwo);
}

TEST(Schedule, AcceptedStrings) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  };
  // A schedule is five fields without separators, each either one star or exactly two digits.
  // "*0102*05" splits into *, 01, 02, * and 05, so the length varies from 5 to 10 characters.
  const Case cases[] = {
      {"3002***", {"30", "02", "*", "*", "*"}},
      {"0000**01", {"00", "00", "*", "*", "01"}},
      {"*****", {"*", "*", "*", "*", "*"}},
      {"9999999999", {"99", "99", "99", "99", "99"}},  // digits are not range-checked
      {"*0102*05", {"*", "01", "02", "*", "05"}},
  };
  for (const Case& c : cases) {
    // A fresh object per string, so no field can be left over from the case before.
    ScheduleFields f;
    ASSERT_EQ(getschedule(c.text, &f), 0) << c.text;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.field[i], c.fields[i]) << c.text << " field " << i;
  }
}

TEST(Schedule, RejectedStrings) {
  // Each string breaks the five-field rule in its own way. In "3*02***" a star follows a lone
  // digit, and "30021***" reads 30 and 02 and then meets the lone digit 1. Blanks are not skipped,
  // and nothing may follow the fifth field.
  const char* cases[] = {
      "300",       // lone digit at the end
      "3002****",  // six fields
      "3002**",    // four fields
      "3a02***",
      "",
      "30 02***",
      "3002***x",
      "3*02***",
      "30021***",
  };
  for (const char* text : cases) {
    ScheduleFields f;
    EXPECT_EQ(getschedule(text, &f), -1) << "'" << text << "'";
  }
}

}  // namespace
