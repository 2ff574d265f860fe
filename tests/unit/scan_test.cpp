// Report tokenizer: token kinds and lexemes for the report frame and its
// corner cases, chunk and buffer boundaries, put-back, consecutive inputs,
// terminal input and fatal read errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "report/scan.h"
#include "report_test_support.h"
#include "survey/report_writer.h"

namespace {

using Tokens = std::vector<std::pair<ScanToken, std::string>>;

using report_test::Heading1;
using report_test::Heading2;
using report_test::Heading3;
using report_test::Rule;
using report_test::TempDir;

// Tests the report tokenizer with a table of inputs, with the report writer's own output, and with
// random text compared against a simple longest-match scanner written here. The tokenizer keeps
// one shared state, so a scan runs in a fixed order: set the input, fetch tokens until TOKEN_END,
// read lexemes between fetches, then remove the input. ScanAll and ScanBytes wrap that cycle. The
// lexeme helpers build the expected text; the one for heading 1 cuts the leading newline, which
// the tokenizer skips. Fatal errors end the process, so those tests run in a child and check its
// exit code.
std::string Heading1Lexeme(const std::string& title) { return Heading1(title).substr(1); }
// The lexeme stops at the last hyphen of the closing rule. The newline after it is skipped as a
// separate match, whereas a heading 1 lexeme includes its final newline.
std::string Heading2Lexeme(const std::string& title) {
  return Rule(40) + "\n" + title + "\n" + Rule(40);
}
// The underline is as long as the title with its colon, so "Swap:" gets five hyphens.
std::string Heading3Lexeme(const std::string& title) {
  return title + "\n" + Rule(static_cast<int>(title.size()));
}
// Four lines stand between the two rules, the third of them empty. The banner rule accepts exactly
// four, so adding or removing a line here would turn the block into other tokens.
std::string Banner() {
  return Rule(80) + "\n" + "Survey For Unix/Linux Version: 1.0.4-2" + std::string(22, ' ') +
         " Verbosity Level: 3\n" + "Copyright line\n" + "\n" + "Output to Terminal" +
         std::string(33, ' ') + "Sun Dec 20 20:00:00 UTC 2026\n" + Rule(80) + "\n";
}

// Builds each string from pointer and length, because a lexeme may contain a zero byte that would
// cut a plain C string short. The copy is released before the next fetch.
Tokens ScanAll() {
  Tokens out;
  for (ScanToken t; (t = ScanGetNextToken()) != TOKEN_END;) {
    char* lexeme = ScanGetLexeme();
    out.emplace_back(t, std::string(lexeme, ScanGetLexemeLength()));
    ScanFreeLexeme(lexeme);
  }
  return out;
}

Tokens ScanBytes(const std::string& bytes) {
  // fmemopen may refuse a zero-length buffer, so empty input is read from /dev/null instead.
  FILE* f = bytes.empty() ? fopen("/dev/null", "r")
                          : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  ScanFpSetup(f);
  Tokens out = ScanAll();
  // Detach the tokenizer first: a stream given to ScanFpSetup still belongs to the caller, who
  // closes it on the next line.
  ScanRemoveInput();
  fclose(f);
  return out;
}

// Flattens a token list into one line of text, so that a failed comparison shows kinds and lexemes
// side by side. Line ends are spelled out as \n and \r to keep them visible.
std::string Describe(const Tokens& tokens) {
  std::string s;
  for (const auto& [kind, text] : tokens) {
    s += std::to_string(kind) + ":[";
    for (char c : text) s += (c == '\n') ? std::string("\\n") : (c == '\r') ? "\\r" : std::string(1, c);
    s += "] ";
  }
  return s;
}

// name becomes part of the generated test name, so it must be unique and made of letters, digits
// or underscores. expected lists no newlines, since the tokenizer skips them without returning a
// token.
struct TokenCase {
  const char* name;
  std::string input;
  Tokens expected;
};

std::vector<TokenCase> TokenCases() {
  const std::string r40 = Rule(40), r80 = Rule(80);
  // The longest match decides. In BannerLongerThanHeading1Wins a heading 1 would cover 81 + 2 + 81
  // = 164 bytes, but the banner covers 249 and wins. In Heading2ClosedBy80Hyphens the heading
  // needs 40 closing hyphens, so the other 40 are left over as text. Inputs with a zero byte are
  // built with an explicit length, or they would end at that byte.
  return {
      {"EmptyFile", "", {}},
      {"OnlyNewlines", "\n\n\n", {}},
      {"LastLineWithoutNewline", "one\ntwo", {{TOKEN_TEXT, "one"}, {TOKEN_TEXT, "two"}}},
      {"SpacesStayInText", "  a b  \n", {{TOKEN_TEXT, "  a b  "}}},
      {"Heading1DropsBlankLineBefore",
       Heading1("Hardware Information"),
       {{TOKEN_HEADING1, Heading1Lexeme("Hardware Information")}}},
      {"Heading1ClosingRuleAtEndOfFile",
       r80 + "\n   Storage Information\n" + r80,
       {{TOKEN_TEXT, r80}, {TOKEN_TEXT, "   Storage Information"}, {TOKEN_TEXT, r80}}},
      {"Heading2DropsNewlineAfter",
       Heading2("System Information") + "x\n",
       {{TOKEN_HEADING2, Heading2Lexeme("System Information")}, {TOKEN_TEXT, "x"}}},
      {"Heading2ClosedBy80Hyphens",
       r40 + "\nTitle\n" + r80 + "\n",
       {{TOKEN_HEADING2, r40 + "\nTitle\n" + r40}, {TOKEN_TEXT, r40}}},
      {"Heading1NeedsNonEmptyTitle", r80 + "\n" + r80 + "\n", {{TOKEN_TEXT, r80}, {TOKEN_TEXT, r80}}},
      {"Heading2NeedsNonEmptyTitle", r40 + "\n\n" + r40 + "\n", {{TOKEN_TEXT, r40}, {TOKEN_TEXT, r40}}},
      {"Rule79IsText", Rule(79) + "\n", {{TOKEN_TEXT, Rule(79)}}},
      {"Rule81IsText", Rule(81) + "\n", {{TOKEN_TEXT, Rule(81)}}},
      {"Rule81FramesNothing",
       Rule(81) + "\nTitle\n" + Rule(81) + "\n",
       {{TOKEN_TEXT, Rule(81)}, {TOKEN_TEXT, "Title"}, {TOKEN_TEXT, Rule(81)}}},
      {"Heading1TitleMayBeARule",
       r80 + "\n" + r80 + "\n" + r80 + "\n",
       {{TOKEN_HEADING1, r80 + "\n" + r80 + "\n" + r80 + "\n"}}},
      {"Heading3UnderlineIsAnyHyphenRun",
       "Total:\n-5 degrees\n",
       {{TOKEN_HEADING3, "Total:\n-"}, {TOKEN_TEXT, "5 degrees"}}},
      {"Heading3Title",
       Heading3("Filesystem usage:") + "/dev/sda1 10G\n",
       {{TOKEN_HEADING3, Heading3Lexeme("Filesystem usage:")}, {TOKEN_TEXT, "/dev/sda1 10G"}}},
      {"Heading3AllowedPunctuation",
       Heading3("Drive (2, bay 4):"),
       {{TOKEN_HEADING3, Heading3Lexeme("Drive (2, bay 4):")}}},
      {"Heading3SlashMakesText",
       Heading3("Boot Log/Kernel:"),
       {{TOKEN_TEXT, "Boot Log/Kernel:"}, {TOKEN_TEXT, Rule(16)}}},
      {"Heading3HyphenMakesText", "Up-time:\n--------\n", {{TOKEN_TEXT, "Up-time:"}, {TOKEN_TEXT, "--------"}}},
      {"Heading3HashMakesText", "No #1:\n------\n", {{TOKEN_TEXT, "No #1:"}, {TOKEN_TEXT, "------"}}},
      {"Heading3DotMakesText", "Ver 1.2:\n--------\n", {{TOKEN_TEXT, "Ver 1.2:"}, {TOKEN_TEXT, "--------"}}},
      {"Heading3TabInTitleMakesText", "A\tB:\n----\n", {{TOKEN_TEXT, "A\tB:"}, {TOKEN_TEXT, "----"}}},
      {"Heading3TrailingSpacesAccepted", "Swap:   \n-----\n", {{TOKEN_HEADING3, "Swap:   \n-----"}}},
      {"Heading3TrailingTabRejected", "Swap:\t\n-----\n", {{TOKEN_TEXT, "Swap:\t"}, {TOKEN_TEXT, "-----"}}},
      {"Heading3NeedsTitle", ":\n--\n", {{TOKEN_TEXT, ":"}, {TOKEN_TEXT, "--"}}},
      {"Heading3NeedsUnderline", "Swap:\nnone\n", {{TOKEN_TEXT, "Swap:"}, {TOKEN_TEXT, "none"}}},
      {"Heading3NeedsUnderlineOnNextLine", "Swap:\n\n-----\n", {{TOKEN_TEXT, "Swap:"}, {TOKEN_TEXT, "-----"}}},
      {"Heading3TextAfterColonMakesText", "Swap: 2\n-------\n", {{TOKEN_TEXT, "Swap: 2"}, {TOKEN_TEXT, "-------"}}},
      {"Banner", Banner() + "after\n", {{TOKEN_BANNER, Banner()}, {TOKEN_TEXT, "after"}}},
      {"BannerInnerLinesMayBeEmpty",
       r80 + "\n\n\n\n\n" + r80 + "\n",
       {{TOKEN_BANNER, r80 + "\n\n\n\n\n" + r80 + "\n"}}},
      {"BannerNeedsExactlyFourLines",
       r80 + "\na\nb\n\nc\nd\n" + r80 + "\n",
       {{TOKEN_TEXT, r80}, {TOKEN_TEXT, "a"}, {TOKEN_TEXT, "b"}, {TOKEN_TEXT, "c"},
        {TOKEN_TEXT, "d"}, {TOKEN_TEXT, r80}}},
      {"BannerLongerThanHeading1Wins",
       r80 + "\nA\n" + r80 + "\nB\nC\n" + r80 + "\n",
       {{TOKEN_BANNER, r80 + "\nA\n" + r80 + "\nB\nC\n" + r80 + "\n"}}},
      {"CompareTitle", "Compare of a and b\nx\n", {{TOKEN_COMPARE_TITLE, "Compare of a and b\n"}, {TOKEN_TEXT, "x"}}},
      {"CompareTitleEmptyNames", "Compare of  and \n", {{TOKEN_COMPARE_TITLE, "Compare of  and \n"}}},
      {"CompareTitleWithoutAnd", "Compare of ab\n", {{TOKEN_TEXT, "Compare of ab"}}},
      {"CompareTitleAtEndOfFile", "Compare of a and b", {{TOKEN_TEXT, "Compare of a and b"}}},
      {"CompareTitleUnderlinedIsHeading3",
       "Compare of a and b:\n---\n",
       {{TOKEN_HEADING3, "Compare of a and b:\n---"}}},
      {"ComparisonLinesAreText",
       "<old line\n>new line\n",
       {{TOKEN_TEXT, "<old line"}, {TOKEN_TEXT, ">new line"}}},
      {"CarriageReturnLineEnds",
       r80 + "\r\n   Hardware Information\r\n" + r80 + "\r\nSwap:\r\n-----\r\n",
       {{TOKEN_TEXT, r80 + "\r"}, {TOKEN_TEXT, "   Hardware Information\r"}, {TOKEN_TEXT, r80 + "\r"},
        {TOKEN_TEXT, "Swap:\r"}, {TOKEN_TEXT, "-----\r"}}},
      {"NulInsideLine", std::string("ab\0cd\n", 6), {{TOKEN_TEXT, std::string("ab\0cd", 5)}}},
      {"BinaryBytes", std::string("\x01\xff\x80\n\x7f", 5), {{TOKEN_TEXT, "\x01\xff\x80"}, {TOKEN_TEXT, "\x7f"}}},
      {"WholeReportFrame",
       Banner() + Heading1("Hardware Information") + Heading2("System Information") +
           "Model: X1\n     Speed: 2400 MHz\n" + Heading3("Swap:") + "none\n",
       {{TOKEN_BANNER, Banner()},
        {TOKEN_HEADING1, Heading1Lexeme("Hardware Information")},
        {TOKEN_HEADING2, Heading2Lexeme("System Information")},
        {TOKEN_TEXT, "Model: X1"},
        {TOKEN_TEXT, "     Speed: 2400 MHz"},
        {TOKEN_HEADING3, Heading3Lexeme("Swap:")},
        {TOKEN_TEXT, "none"}}},
  };
}

// GoogleTest finds this through the namespace of TokenCase, so it must stay beside the type. It
// prints the case name in place of a dump of the object's bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, YieldsExpectedTokens) {
  const TokenCase& c = GetParam();
  EXPECT_EQ(Describe(ScanBytes(c.input)), Describe(c.expected));
}

// The generator replaces the default numeric suffix with the case name, which lets a single case
// be selected by a filter.
INSTANTIATE_TEST_SUITE_P(Rules, TokenTable, testing::ValuesIn(TokenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The report writer's own frame, read back: what the writer produces and
// what the tokenizer accepts must not drift apart.
TEST(ScanWriterFrame, WriterOutputYieldsItsTokens) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  PrintCopyrightHeader("/tmp/r.txt", f);
  PrintHeader1("Hardware Information", f);
  PrintHeader2("System Information", f);
  fputs("Model: X1\n", f);
  PrintHeader3("Swap:", f);
  fputs("none\n", f);
  PrintHeader3("Boot Log/Kernel:", f);
  // Going back to the start also flushes the pending output, which is required before the same
  // stream is read.
  rewind(f);
  ScanFpSetup(f);
  const Tokens got = ScanAll();
  ScanRemoveInput();
  fclose(f);
  // Stops here on a wrong count, because the lines below index the first token and slice the list
  // after it. The eighth token exists because the slash in the last title makes title and
  // underline two text tokens.
  ASSERT_EQ(got.size(), 8u) << Describe(got);
  EXPECT_EQ(got[0].first, TOKEN_BANNER);
  // The banner is checked by its two rules, 80 hyphens plus a newline being 81 bytes, and by the
  // path somewhere between them. The remaining text is not compared.
  EXPECT_EQ(got[0].second.substr(0, 81), Rule(80) + "\n");
  EXPECT_NE(got[0].second.find("/tmp/r.txt"), std::string::npos);
  EXPECT_EQ(got[0].second.substr(got[0].second.size() - 81), Rule(80) + "\n");
  const Tokens rest(got.begin() + 1, got.end());
  EXPECT_EQ(Describe(rest), Describe({{TOKEN_HEADING1, Heading1Lexeme("Hardware Information")},
                                      {TOKEN_HEADING2, Heading2Lexeme("System Information")},
                                      {TOKEN_TEXT, "Model: X1"},
                                      {TOKEN_HEADING3, Heading3Lexeme("Swap:")},
                                      {TOKEN_TEXT, "none"},
                                      {TOKEN_TEXT, "Boot Log/Kernel:"},
                                      {TOKEN_TEXT, Rule(16)}}));
}

// ---- A plain longest-match reference, one matcher per rule ---------------

size_t Hyphens(const std::string& s, size_t i, size_t n) {
  // Succeeds as soon as n hyphens are found, even if more follow. Of 81 hyphens the first 80
  // match, and it is the caller's test for a newline that then fails.
  for (size_t k = 0; k < n; ++k)
    if (i + k >= s.size() || s[i + k] != '-') return std::string::npos;
  return i + n;
}
// Like the other matchers, returns the position after the match, or npos on failure. An npos
// passed in comes back out, so calls can be nested without a test between the steps.
size_t Char(const std::string& s, size_t i, char c) {
  return (i != std::string::npos && i < s.size() && s[i] == c) ? i + 1 : std::string::npos;
}
size_t LineEnd(const std::string& s, size_t i) {  // end of "any line"
  if (i == std::string::npos) return i;
  // An unterminated last line ends at s.size(). Rules that need a real newline therefore apply
  // Char to the result.
  size_t j = s.find('\n', i);
  return j == std::string::npos ? s.size() : j;
}
size_t Seq(const std::string& s, size_t i, size_t n) {
  return i == std::string::npos ? i : Hyphens(s, i, n);
}

// Tries the seven rules at position i and returns their match lengths in rule order, with npos for
// no match. ReferenceScan uses the slot number as an index into its token kinds, so the order here
// must agree with that table.
std::vector<size_t> ReferenceLengths(const std::string& s, size_t i) {
  const size_t no = std::string::npos;
  std::vector<size_t> len(7, no);
  // Heading 1 and heading 2 need at least one character in the title; without this test two
  // adjacent rules with an empty line between them would count as a heading.
  auto nonEmptyLine = [&](size_t p) {
    size_t e = LineEnd(s, p);
    return (e == no || e == p) ? no : e;
  };
  // 1 heading1, 2 heading2
  size_t p = Char(s, Seq(s, i, 80), '\n');
  p = Char(s, nonEmptyLine(p), '\n');
  p = Char(s, Seq(s, p, 80), '\n');
  // The length includes the newline after the closing rule: with the title "Title" it is 81 + 6 +
  // 81 = 168.
  if (p != no) len[0] = p - i;
  p = Char(s, Seq(s, i, 40), '\n');
  p = Char(s, nonEmptyLine(p), '\n');
  // No newline is demanded after the closing 40 hyphens, so the match may end inside a longer run.
  // "Title" gives 41 + 6 + 40 = 87.
  p = Seq(s, p, 40);
  if (p != no) len[1] = p - i;
  // 3 heading3
  p = i;
  // The cast is needed because isalnum is undefined for negative char values, which bytes such as
  // 0xff can be.
  while (p < s.size() && (isalnum(static_cast<unsigned char>(s[p])) || s[p] == ' ' ||
                          s[p] == '(' || s[p] == ')' || s[p] == ','))
    ++p;
  if (p > i) {
    // the title run is greedy, but ':' is not in it, so no choice is lost
    p = Char(s, p, ':');
    while (p != no && p < s.size() && s[p] == ' ') ++p;
    p = Char(s, p, '\n');
    // One hyphen is enough for an underline, and the loop then takes the whole run. "Swap:" over
    // five hyphens has length 5 + 1 + 5 = 11.
    if (p != no && p < s.size() && s[p] == '-') {
      while (p < s.size() && s[p] == '-') ++p;
      len[2] = p - i;
    }
  }
  // 4 banner
  p = Char(s, Seq(s, i, 80), '\n');
  // The four inner lines may be empty, but each must end in a newline. If one does not, Char
  // yields npos and the remaining steps pass it on.
  for (int k = 0; k < 4; ++k) p = Char(s, LineEnd(s, p), '\n');
  p = Char(s, Seq(s, p, 80), '\n');
  if (p != no) len[3] = p - i;
  // 5 compare title: one line holding " and " after the literal
  if (s.compare(i, 11, "Compare of ") == 0) {
    size_t e = LineEnd(s, i + 11);
    // Requires a newline at the end and the complete " and " before it. Checking the first
    // occurrence is enough, as a later one lies further right. For "Compare of  and " plus newline
    // it is found at 11, 11 + 5 equals e, which is 16, and the length is 17.
    if (e < s.size() && s.find(" and ", i + 11) != no && s.find(" and ", i + 11) + 5 <= e)
      len[4] = e + 1 - i;
  }
  // 6 text, 7 newline
  size_t e = LineEnd(s, i);
  if (e > i) len[5] = e - i;
  // At a valid position either this rule or the text rule matches, so ReferenceScan has a match of
  // at least one byte and its loop moves forward.
  if (i < s.size() && s[i] == '\n') len[6] = 1;
  return len;
}

Tokens ReferenceScan(const std::string& s) {
  // Parallel to the slots of ReferenceLengths. The last entry only fills the newline slot and is
  // not emitted, because slot 6 is skipped below.
  static const ScanToken kinds[] = {TOKEN_HEADING1, TOKEN_HEADING2, TOKEN_HEADING3, TOKEN_BANNER,
                                    TOKEN_COMPARE_TITLE, TOKEN_TEXT, TOKEN_END};
  Tokens out;
  size_t i = 0;
  while (i < s.size()) {
    std::vector<size_t> len = ReferenceLengths(s, i);
    int best = -1;
    // The strict comparison keeps the earlier rule when two lengths are equal.
    for (int r = 0; r < 7; ++r)
      if (len[r] != std::string::npos && (best < 0 || len[r] > len[best])) best = r;
    if (best != 6) out.emplace_back(kinds[best], s.substr(i, len[best]));
    i += len[best];
  }
  return out;
}

TEST(ScanReference, RandomFragmentsMatchPlainLongestMatch) {
  // The pieces include rules one hyphen too short or too long, and neighbours can join: two
  // 40-hyphen pieces in a row make an 80-hyphen rule. The repeated newline makes line ends more
  // frequent.
  const std::vector<std::string> pieces = {
      "\n", "\n", "\n", Rule(40), Rule(80), Rule(39), Rule(41), Rule(79), Rule(81), "-", "--",
      "Title", "Swap", ":", ": ", " ", "\t", "\r", "(1, 2)", "a/b", "Compare of ", " and ", "x",
      std::string(1, '\0'), "\xff"};
  // The fixed seed makes the same rounds come up on each run, so the round number in a failure
  // message is enough to reproduce it.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // n can be 0, which exercises the empty input as well.
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(Describe(ScanBytes(s)), Describe(ReferenceScan(s))) << "round " << round;
  }
}

// ---- Files, chunks and buffer growth --------------------------------------

TEST(ScanFile, TokensAcrossChunkAndBufferBoundaries) {
  // Headings and lines of varied length straddle every 8192-byte read and
  // the 16384-byte initial buffer; a heading longer than the buffer makes it grow.
  std::mt19937 rng(7);
  std::string report = Banner();
  // The expected tokens grow together with the report text, so an edit to one must be matched in
  // the other.
  Tokens expected = {{TOKEN_BANNER, Banner()}};
  for (int k = 0; report.size() < 300000; ++k) {
    const std::string title = "Section " + std::to_string(k);
    // Tested before the division by 3, so k = 99 gives a large heading although it is divisible by
    // 3. A title of at least 40000 bytes cannot fit the initial buffer.
    if (k % 50 == 49) {
      const std::string big(40000 + rng() % 1000, 'T');
      report += Heading2(big);
      expected.emplace_back(TOKEN_HEADING2, Heading2Lexeme(big));
    } else if (k % 3 == 0) {
      report += Heading3(title + ":");
      expected.emplace_back(TOKEN_HEADING3, Heading3Lexeme(title + ":"));
    } else {
      report += Heading2(title);
      expected.emplace_back(TOKEN_HEADING2, Heading2Lexeme(title));
    }
    const int lines = static_cast<int>(rng() % 6);
    for (int l = 0; l < lines; ++l) {
      const std::string line = "     value " + std::string(rng() % 300, 'v');
      report += line + "\n";
      expected.emplace_back(TOKEN_TEXT, line);
    }
  }
  TempDir dir;
  ASSERT_EQ(ScanSetupInput(dir.Write("r.txt", report).c_str()), 1);
  Tokens got = ScanAll();
  ScanRemoveInput();
  // Equal sizes must be established first, since the loop indexes both lists with the same
  // counter.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "token " << i;
}

TEST(ScanFile, HundredMegabyteLineIsOneToken) {
  TempDir dir;
  // 100 shifted left by 20 is 104857600 bytes, written as 100 blocks of 1 MiB without a newline
  // between them.
  const size_t size = 100u << 20;
  const std::string path = dir.path() + "/big.txt";
  {
    FILE* f = fopen(path.c_str(), "wb");
    std::string block(1 << 20, 'z');
    // The zero byte repeats in each block. A length found by searching for a terminator would be
    // 12345, so the check on length shows that the tokenizer counts bytes.
    block[12345] = '\0';
    for (size_t done = 0; done < size; done += block.size()) fwrite(block.data(), 1, block.size(), f);
    fputs("\ntail\n", f);
    fclose(f);
  }
  ASSERT_EQ(ScanSetupInput(path.c_str()), 1);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  size_t length = 0;
  const char* text = ScanPeekLexeme(&length);
  EXPECT_EQ(length, size);
  EXPECT_EQ(text[0], 'z');
  EXPECT_EQ(text[12345], '\0');
  EXPECT_EQ(text[size - 1], 'z');
  EXPECT_EQ(text[size], '\0');  // terminated in place
  // The file has a newline at the position just seen as zero. Ending the lexeme there must not
  // disturb the next token, which has to be exactly the last line.
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  char* tail = ScanGetLexeme();
  EXPECT_STREQ(tail, "tail");
  ScanFreeLexeme(tail);
  EXPECT_EQ(ScanGetNextToken(), TOKEN_END);
  ScanRemoveInput();
}

TEST(ScanFile, SetupFailures) {
  // A missing path or an unopenable file is reported as 0 to the caller; it does not end the
  // process as a read error does.
  EXPECT_EQ(ScanSetupInput(nullptr), 0);
  EXPECT_EQ(ScanSetupInput("/nonexistent/dir/report.txt"), 0);
}

// Counts by probing, as fcntl fails for a number that is not open. Descriptors from 1024 upwards
// are not seen, so the result is meant for before and after comparisons.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

// Checks both kinds of ownership: a file opened by ScanSetupInput is closed on removal, while a
// stream passed to ScanFpSetup stays open.
TEST(ScanFile, RemoveInputClosesOnlyItsOwnStream) {
  TempDir dir;
  const std::string path = dir.Write("a.txt", "a\n");
  const int before = OpenDescriptors();
  ASSERT_EQ(ScanSetupInput(path.c_str()), 1);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ScanRemoveInput();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ScanGetNextToken(), TOKEN_END);  // no input left

  FILE* mine = fopen(path.c_str(), "r");
  ScanFpSetup(mine);
  EXPECT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  ScanRemoveInput();
  EXPECT_NE(fcntl(fileno(mine), F_GETFD), -1);  // still the caller's
  fclose(mine);
}

// On Linux a directory can be opened for reading and fails only when it is read, so setup returns
// 1 and the first fetch ends the process. Codes 10 and 0 mark the other outcomes.
TEST(ScanFile, DirectoryEndsProcessWithStatus2) {
  EXPECT_EXIT(
      {
        if (ScanSetupInput("/tmp") != 1) exit(10);
        ScanGetNextToken();
        exit(0);
      },
      testing::ExitedWithCode(2), "");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That query sits
// in its own nested block because a preprocessor without it could not parse the expression.
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// Streams that hand out one line and then fail, or one endless line.
ssize_t LineThenError(void* cookie, char* buf, size_t n) {
  // The cookie is the caller's call counter: the first read delivers one complete line, later
  // reads fail with EIO.
  int& calls = *static_cast<int*>(cookie);
  if (calls++ == 0 && n >= 2) {
    memcpy(buf, "a\n", 2);
    return 2;
  }
  errno = EIO;
  // For a cookie stream -1 means an error and 0 means end of file, so returning 0 here would test
  // a normal end instead.
  return -1;
}
// Fills the whole request without a newline or an end of file, so the line cannot be completed and
// the tokenizer has to keep enlarging its buffer.
ssize_t EndlessLine(void*, char* buf, size_t n) {
  memset(buf, 'x', n);
  return static_cast<ssize_t>(n);
}

// Runs in the child process. Exit code 0 means that both fetches returned, and 10 that the first
// gave no text; the test expects 2, which comes from the tokenizer.
void ScanLineThenError() {
  int calls = 0;
  cookie_io_functions_t io{LineThenError, nullptr, nullptr, nullptr};
  ScanFpSetup(fopencookie(&calls, "r", io));
  if (ScanGetNextToken() != TOKEN_TEXT) exit(10);
  ScanGetNextToken();
  exit(0);
}

void ScanEndlessLineWithLimitedMemory() {
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm || fscanf(statm, "%ld", &pages) != 1) exit(10);
  fclose(statm);
  // The first number in statm is the current address space in pages. The limit is set 256 MiB
  // above that, leaving room to start while making sure that a growing buffer runs out.
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
  rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) exit(11);
  cookie_io_functions_t io{EndlessLine, nullptr, nullptr, nullptr};
  ScanFpSetup(fopencookie(nullptr, "r", io));
  ScanGetNextToken();
  exit(0);
}

TEST(ScanFile, ReadErrorMidStreamEndsProcessWithStatus2) {
  EXPECT_EXIT(ScanLineThenError(), testing::ExitedWithCode(2), "");
}

TEST(ScanFile, BufferThatCannotGrowEndsProcessWithStatus2) {
  if (kUnderAsan) GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
  EXPECT_EXIT(ScanEndlessLineWithLimitedMemory(), testing::ExitedWithCode(2), "");
}

// ---- Put-back and consecutive scans ----------------------------------------

TEST(ScanPutBack, BeforeTheEndYieldsTheSameTokenAgain) {
  const std::string input = Heading2("Memory") + "line\n";
  FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  ScanFpSetup(f);
  ScanPutBackToken();  // nothing read yet: no effect
  ASSERT_EQ(ScanGetNextToken(), TOKEN_HEADING2);
  ScanPutBackToken();
  // After a put-back there is no current token, so length and lexeme are empty until the next
  // fetch. The empty lexeme is released like a normal one.
  EXPECT_EQ(ScanGetLexemeLength(), 0u);
  char* empty = ScanGetLexeme();
  EXPECT_STREQ(empty, "");
  ScanFreeLexeme(empty);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_HEADING2);
  char* heading = ScanGetLexeme();
  EXPECT_EQ(std::string(heading), Heading2Lexeme("Memory"));
  ScanFreeLexeme(heading);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  ScanPutBackToken();
  ScanPutBackToken();  // twice is the same as once
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  size_t length = 0;
  EXPECT_EQ(std::string(ScanPeekLexeme(&length)), "line");
  ASSERT_EQ(ScanGetNextToken(), TOKEN_END);
  ScanRemoveInput();
  fclose(f);
}

TEST(ScanPutBack, AfterTheEndKeepsReturningEnd) {
  const std::string input = "only\n";
  FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  ScanFpSetup(f);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_END);
  // Once the end has been returned, a put-back must not bring "only" back.
  ScanPutBackToken();
  EXPECT_EQ(ScanGetNextToken(), TOKEN_END);
  EXPECT_EQ(ScanGetNextToken(), TOKEN_END);
  ScanFreeLexeme(nullptr);
  ScanRemoveInput();
  fclose(f);
}

TEST(ScanInputs, SecondInputNeverSeesTextOfTheFirst) {
  TempDir dir;
  // The first scan stops early with a large token half-read and a put-back
  // pending; the second input must start clean.
  const std::string first = "AAAA\n" + Rule(40) + "\n" + std::string(50000, 'A') + "\n";
  const std::string second = "b\n";
  ASSERT_EQ(ScanSetupInput(dir.Write("1.txt", first).c_str()), 1);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  ScanPutBackToken();
  // The new input is set without removing the old one, so setup itself must discard the buffered
  // text and the pending put-back.
  ASSERT_EQ(ScanSetupInput(dir.Write("2.txt", second).c_str()), 1);
  EXPECT_EQ(Describe(ScanAll()), Describe({{TOKEN_TEXT, "b"}}));
  ScanRemoveInput();

  ASSERT_EQ(ScanSetupInput((dir.path() + "/1.txt").c_str()), 1);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  // Rejecting a heading 2 here means reading on through the 50000-character line to look for a
  // closing rule. The buffer is thus full of the first input when ScanBytes switches to another.
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);  // the 40-hyphen line
  EXPECT_EQ(Describe(ScanBytes("")), "");
  EXPECT_EQ(Describe(ScanBytes("c")), Describe({{TOKEN_TEXT, "c"}}));
  // ScanBytes has already removed its input, so this extra removal has to be harmless.
  ScanRemoveInput();
}

// Runs in a child with a five-second alarm, so a read that blocks ends it by signal instead of
// hanging the test. Codes 10 to 14 tell which step went wrong.
TEST(ScanInputs, TerminalIsReadOneCharacterAtATime) {
  // A full-chunk read would block on a terminal until 8192 bytes arrive;
  // the line must come back as soon as its newline is there.
  EXPECT_EXIT(
      {
        alarm(5);
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) exit(10);
        int slave = open(ptsname(master), O_RDONLY | O_NOCTTY);
        if (slave < 0) exit(11);
        if (write(master, "hello\n", 6) != 6) exit(12);
        FILE* f = fdopen(slave, "r");
        ScanFpSetup(f);
        if (ScanGetNextToken() != TOKEN_TEXT) exit(13);
        size_t length = 0;
        exit(std::string(ScanPeekLexeme(&length)) == "hello" ? 0 : 14);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ScanLock, WholeScansFromSeveralThreadsStayApart) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int t = 0; t < 4; ++t) {
    std::string report;
    // The title carries the thread number, so text that leaks from another thread's scan fails the
    // lexeme comparison.
    for (int k = 0; k < 200; ++k) report += Heading2("T" + std::to_string(t)) + "line\n";
    paths.push_back(dir.Write("t" + std::to_string(t) + ".txt", report));
  }
  // Each thread writes only its own element, so the counters need no lock, and they are read after
  // the threads are joined.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread runs; the vectors are
    // captured by reference and outlive the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Held from setup to removal, since the tokenizer state is shared. The guard is released
        // at the end of the round, also when continue leaves it early.
        ScanLockGuard lock;
        if (ScanSetupInput(paths[t].c_str()) != 1) {
          ++bad[t];
          continue;
        }
        int headings = 0;
        for (ScanToken k; (k = ScanGetNextToken()) != TOKEN_END;) {
          if (k != TOKEN_HEADING2) continue;
          ++headings;
          size_t n = 0;
          if (std::string(ScanPeekLexeme(&n)) != Heading2Lexeme("T" + std::to_string(t))) ++bad[t];
        }
        if (headings != 200) ++bad[t];
        ScanRemoveInput();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
