// The word reader shared by the machine image formats: how lines split into
// words, what quotes and escapes make, what is refused and why, and which
// words are numbers.
#include "platform/image/text_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ParseTextNumber;
using platform::SplitTextWords;
using platform::TextWord;

// A word as the tests write it: quoted words between <>.
std::string Show(const std::vector<TextWord>& words) {
  std::string out;
  for (const TextWord& w : words) {
    // The separator hangs on text already written, so a line with no words shows as "" and a
    // single empty quoted word as "<>". The marks are not escaped: a '|' inside a word would read
    // as a word break.
    if (!out.empty()) out += '|';
    out += w.quoted ? "<" + w.text + ">" : w.text;
  }
  return out;
}

TEST(TextWords, SplitsLines) {
  using namespace std::string_literals;
  // Both fields are std::string and rows with a NUL use the s suffix, since a plain literal would
  // be cut there: "<a\0b>"s keeps five characters, without the suffix just "<a".
  struct Case {
    std::string line;
    std::string words;
  } cases[] = {
      {"", ""},
      {" \t\r ", ""},
      {"at 0x10", "at|0x10"},
      {"  u8\t1  2\r", "u8|1|2"},
      {"# only a comment", ""},
      {"u8 1 # two", "u8|1"},
      {"u8 1#two", "u8|1"},
      {"text \"a # b\" # c", "text|<a # b>"},
      {"\"two  blanks\"", "<two  blanks>"},
      {"\"\"", "<>"},
      {"\"a\"\"b\"", "<a>|<b>"},
      {"\"a\"b", "<a>|b"},
      {"a\"b", "a\"b"},
      {"\"\\n\\t\\\\\\\"\"", "<\n\t\\\">"},
      {"\"\\x41\\x7f\\xFF\"", "<A\x7f\xff>"},
      {"\"a\\0b\"", "<a\0b>"s},
      {"\"\\x00\"", "<\0>"s},
      {"\"x\\\"#\" y", "<x\"#>|y"},
  };
  for (const Case& c : cases) {
    std::vector<TextWord> words;
    // Shows in the failure message if a line is refused without an error being set.
    std::string error = "untouched";
    EXPECT_TRUE(SplitTextWords(c.line, &words, &error)) << c.line << ": " << error;
    EXPECT_EQ(Show(words), c.words) << c.line;
  }
}

TEST(TextWords, AppendsToTheWordsGiven) {
  // Starts with a word in place, so clearing the vector or writing from its start would lose
  // "first".
  std::vector<TextWord> words{{"first", false}};
  ASSERT_TRUE(SplitTextWords("second \"third\"", &words));
  EXPECT_EQ(Show(words), "first|second|<third>");
}

TEST(TextWords, RefusesMalformedQuotesAndEscapes) {
  // Messages are compared whole. The rows also fix which error wins: a line ending inside \x4 gets
  // the hex digit message, not the unterminated one.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"text \"open", "unterminated string"},
      {"\"ends in a backslash\\", "unterminated string"},
      {"\"\\\"", "unterminated string"},
      {"\"\\q\"", "unknown escape '\\q'"},
      {"\"\\r\"", "unknown escape '\\r'"},
      {"\"\\x4\"", "\\x needs two hex digits"},
      {"\"\\x4", "\\x needs two hex digits"},
      {"\"\\xZZ\"", "\\x needs two hex digits"},
      {"\"\\x-1\"", "\\x needs two hex digits"},
      {"ok \"\\q\" # even before a comment", "unknown escape '\\q'"},
  };
  for (const Case& c : cases) {
    std::vector<TextWord> words;
    std::string error;
    EXPECT_FALSE(SplitTextWords(c.line, &words, &error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
    // Leaving out the error pointer must still give a refusal; words keeps what the first call
    // left, which is not checked.
    EXPECT_FALSE(SplitTextWords(c.line, &words)) << c.line << " (no error wanted)";
  }
}

TEST(TextWords, ParsesNumbers) {
  // max is inclusive (255 passes, 256 does not), and value counts only when ok is true.
  // 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits, so the overflow has to be
  // caught rather than compared with max afterwards.
  struct Case {
    const char* word;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 255, true, 0},
      {"255", 255, true, 255},
      {"256", 255, false, 0},
      {"010", 255, true, 10},  // a leading zero is not octal
      {"0x10", 255, true, 16},
      {"0XfF", 255, true, 255},
      {"0x100", 255, false, 0},
      {"0x", 255, false, 0},
      {"0x0", 255, true, 0},
      {"x10", 255, false, 0},
      {"", 255, false, 0},
      {"-1", UINT64_MAX, false, 0},
      {"+1", UINT64_MAX, false, 0},
      {"0x-1", UINT64_MAX, false, 0},
      {"0x+1", UINT64_MAX, false, 0},
      {" 1", UINT64_MAX, false, 0},
      {"1 ", UINT64_MAX, false, 0},
      {"12a", UINT64_MAX, false, 0},
      {"0x1g", UINT64_MAX, false, 0},
      {"1e3", UINT64_MAX, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"99999999999999999999", UINT64_MAX, false, 0},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
      {"0x10000000000000000", UINT64_MAX, false, 0},
      {"0x00000000000000000001", UINT64_MAX, true, 1},
  };
  for (const Case& c : cases) {
    // No row expects this value, so a partial result written before a refusal, such as 12 from
    // "12a", shows up.
    uint64_t v = 12345;
    EXPECT_EQ(ParseTextNumber(c.word, c.max, &v), c.ok) << c.word;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.word << ": untouched on failure";
  }
}

TEST(TextWords, AQuotedWordIsNoNumber) {
  // One variable serves both calls: 0x21 is within 255, so the quoted flag alone causes the
  // refusal, and v must still hold 0x20.
  uint64_t v = 0;
  EXPECT_TRUE(ParseTextNumber(TextWord{"0x20", false}, 255, &v));
  EXPECT_EQ(v, 0x20u);
  EXPECT_FALSE(ParseTextNumber(TextWord{"0x21", true}, 255, &v));
  EXPECT_EQ(v, 0x20u);
}

TEST(TextWords, ParsesHexBytes) {
  // A byte takes exactly two hex digits, without 0x or a sign; "41" fails only for being quoted.
  struct Case {
    TextWord word;
    bool ok;
    uint8_t value;
  };
  const Case cases[] = {
      {{"00", false}, true, 0x00},  {{"7f", false}, true, 0x7F}, {{"A5", false}, true, 0xA5},
      {{"fF", false}, true, 0xFF},  {{"F", false}, false, 0},    {{"100", false}, false, 0},
      {{"0x1F", false}, false, 0},  {{"+1", false}, false, 0},   {{"-1", false}, false, 0},
      {{"g0", false}, false, 0},    {{"0g", false}, false, 0},   {{"", false}, false, 0},
      {{"1 ", false}, false, 0},    {{"41", true}, false, 0},
  };
  for (const Case& c : cases) {
    uint8_t v = 0x5A;
    EXPECT_EQ(ParseHexByte(c.word, &v), c.ok) << c.word.text;
    EXPECT_EQ(v, c.ok ? c.value : 0x5A) << c.word.text << ": untouched on failure";
  }
}

}  // namespace
