// Report comparison: exact output bytes for report pairs, the helpers, the
// failure paths, and the indexed comparison checked against a plain
// step-by-step walk on random report pairs.
#include "survey/compare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "report/scan.h"
#include "report_test_support.h"
#include "test_support.h"

// Global allocation that can be made to fail on demand, as it would when
// memory runs out; delete is replaced too so the pair stays matched.
std::atomic<bool> g_failAllocations{false};

// Loops as the standard asks of a replaced operator new: try malloc, and on failure let the
// new-handler act before trying again. While g_failAllocations is set, malloc is skipped, so the
// loop can end only through the handler or by throwing. Direct malloc calls are not affected, so
// the flag reaches only code that allocates through new, such as the standard containers.
void* operator new(size_t size) {
  for (;;) {
    // A request for 0 bytes asks malloc for 1, because malloc(0) may return null, which would look
    // like exhausted memory here.
    if (!g_failAllocations.load(std::memory_order_relaxed))
      if (void* p = malloc(size ? size : 1)) return p;
    // With no handler installed the failure becomes bad_alloc at once. An installed one is called
    // and the request repeated, so it must free memory, throw or end the process, or the loop
    // never ends.
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
// The replaced pair is malloc and free underneath, which is what the compiler
// sees once delete is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { free(p); }
// The sized form is replaced as well, since a compiler may call either one for the same object and
// both must release what malloc returned.
void operator delete(void* p, size_t) noexcept { free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using report_test::Heading1;
using report_test::Heading2;
using report_test::Heading3;
using report_test::Rule;
using report_test::TempDir;

// What the comparison writes for a heading: a newline, the lexeme, a newline.
std::string Shown1(const std::string& t) { return Heading1(t) + "\n"; }
// Levels 2 and 3 lose the last character of the heading before the newline is added, so one
// newline ends it and the section's lines follow directly. Shown1 cuts nothing and so leaves an
// empty line after the heading.
std::string Shown2(const std::string& t) { return Heading2(t).substr(0, Heading2(t).size() - 1) + "\n"; }
std::string Shown3(const std::string& t) { return Heading3(t).substr(0, Heading3(t).size() - 1) + "\n"; }
// Serves both sides of a case: with an empty mark it builds the lines of an input report, with "<"
// or ">" the expected output. An empty list gives an empty string, so a section without lines
// shows its heading alone.
std::string Lines(const std::string& mark, const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += mark + l + "\n";
  return s;
}
std::string Section2(const std::string& t, const std::vector<std::string>& lines) {
  return Heading2(t) + Lines("", lines);
}
// Put in front of sections to check that the text between the two rules never counts as a heading
// or as a section's line.
const std::string kBanner = Rule(80) + "\nSurvey For Unix/Linux Version: 1.0.4-2\nCopyright\n\n" +
                            "Output to Terminal\n" + Rule(80) + "\n";

// Returns what the comparison wrote to the stream it was given. Messages on stderr are not part of
// it, so the failure tests capture those separately.
std::string Compare(const std::string& first, const std::string& second) {
  return testimage::Capture([&](FILE* out) { CompareFiles(first.c_str(), second.c_str(), out); });
}

struct PairCase {
  const char* name;
  std::string first, second;
  std::string expected;  // after the "Compare of" line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PairCase. Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// The expected texts fix the order of output: the first report leads, a section only in the second
// comes before the next common section, and whatever is left comes at the end. Equal sections
// write nothing.
std::vector<PairCase> PairCases() {
  const std::string memA = Section2("Memory", {"a", "b"});
  // In the repeated "Dup" case both sections of the first report are held against the first "Dup"
  // of the second: {"same"} equals {"same"} and writes nothing, then {"other"} against {"same"} is
  // written. The line "never compared" must not appear anywhere.
  return {
      {"IdenticalReports", kBanner + memA + Section2("CPU", {"x"}), kBanner + memA + Section2("CPU", {"x"}), ""},
      {"ExtraLineAtEndOfSecond", memA, Section2("Memory", {"a", "b", "c"}),
       Shown2("Memory") + Lines("<", {"a", "b"}) + Lines(">", {"a", "b", "c"})},
      {"ChangedLine", memA, Section2("Memory", {"a", "B"}),
       Shown2("Memory") + Lines("<", {"a", "b"}) + Lines(">", {"a", "B"})},
      {"OnlyInFirstAtItsPlace",
       Section2("One", {"1"}) + Section2("Gone", {"g"}) + Section2("Two", {"2"}),
       Section2("One", {"1"}) + Section2("Two", {"2*"}),
       Shown2("Gone") + Lines("<", {"g"}) + Shown2("Two") + Lines("<", {"2"}) + Lines(">", {"2*"})},
      {"OnlyInSecondBeforeNextCommon",
       Section2("One", {"1"}) + Section2("Two", {"2"}),
       Section2("One", {"1"}) + Section2("New", {"n"}) + Section2("Two", {"2"}),
       Shown2("New") + Lines(">", {"n"})},
      {"OnlyInSecondAfterLastCommonComesAtEnd",
       Section2("One", {"1"}) + Section2("Gone", {"g"}),
       Section2("One", {"1"}) + Section2("New", {"n"}),
       Shown2("Gone") + Lines("<", {"g"}) + Shown2("New") + Lines(">", {"n"})},
      {"EmptyHeadingInBothWritesNothing", Heading2("Empty") + Section2("X", {"x"}),
       Heading2("Empty") + Section2("X", {"x"}), ""},
      {"EmptyHeadingInOneOnlyWritesHeadingAlone", Section2("X", {"x"}) + Heading3("Swap:"),
       Section2("X", {"x"}), Shown3("Swap:")},
      {"RepeatedHeadingComparedWithFirstOccurrenceOfSecond",
       Section2("Dup", {"same"}) + Section2("Dup", {"other"}),
       Section2("Dup", {"same"}) + Section2("Dup", {"never compared"}),
       Shown2("Dup") + Lines("<", {"other"}) + Lines(">", {"same"})},
      {"FirstReportEmpty", "", kBanner + Section2("A", {"a"}) + Heading2("B") + Section2("A", {"a2"}),
       Shown2("A") + Lines(">", {"a"}) + Shown2("B") + Shown2("A") + Lines(">", {"a2"})},
      {"FirstReportWithoutHeadings", "just text\n", Section2("A", {"a"}), Shown2("A") + Lines(">", {"a"})},
      {"SecondReportEmpty", Section2("A", {"a"}), "", Shown2("A") + Lines("<", {"a"})},
      {"TextBeforeFirstHeadingNotCompared", kBanner + "stray one\n" + memA, "stray two\n" + memA, ""},
      {"TextAfterBannerOrTitleBelongsToNoSection",
       "Compare of x and y\nloose\n" + memA, kBanner + "other\n" + memA, ""},
      {"RejectedLevel3TitleIsALineOfTheSectionBefore",
       Section2("Boot", {"k1"}) + Heading3("Boot Log/Kernel:") + "x\n",
       Section2("Boot", {"k1"}) + Heading3("Boot Log/Kernel:") + "y\n",
       Shown2("Boot") + Lines("<", {"k1", "Boot Log/Kernel:", Rule(16), "x"}) +
           Lines(">", {"k1", "Boot Log/Kernel:", Rule(16), "y"})},
      {"Level1HeadingIsFollowedByAnEmptyLine", Heading1("Hardware Information") + "x\n",
       Heading1("Hardware Information") + "y\n",
       Shown1("Hardware Information") + Lines("<", {"x"}) + Lines(">", {"y"})},
      {"HeadingsMatchByteForByte", Section2("Disk ", {"a"}), Section2("Disk", {"a"}),
       Shown2("Disk ") + Lines("<", {"a"}) + Shown2("Disk") + Lines(">", {"a"})},
      {"NulBytesInLinesAreComparedAndWritten",
       Section2("Bin", {std::string("ab\0cd", 5)}), Section2("Bin", {std::string("ab\0ce", 5)}),
       Shown2("Bin") + Lines("<", {std::string("ab\0cd", 5)}) + Lines(">", {std::string("ab\0ce", 5)})},
      {"CarriageReturnReportsHaveNoSections", "a\r\nb\r\n", "a\r\nc\r\n", ""},
      // A heading repeated in the second report only: each occurrence once,
      // with its own lines, before the next common section or at the end.
      {"RepeatedHeadingOnlyInSecondAfterLastCommon", Section2("C", {"c"}),
       Section2("C", {"c"}) + Section2("X", {"1"}) + Section2("X", {"2"}),
       Shown2("X") + Lines(">", {"1"}) + Shown2("X") + Lines(">", {"2"})},
      {"RepeatedHeadingOnlyInSecondBetweenCommonSections",
       Section2("C1", {"c"}) + Section2("C2", {"d"}),
       Section2("X", {"1"}) + Section2("C1", {"c"}) + Section2("X", {"2"}) + Section2("C2", {"d"}),
       Shown2("X") + Lines(">", {"1"}) + Shown2("X") + Lines(">", {"2"})},
      {"RepeatedHeadingOnlyInFirst", Section2("X", {"1"}) + Section2("C", {"c"}) + Section2("X", {"2"}),
       Section2("C", {"c"}), Shown2("X") + Lines("<", {"1"}) + Shown2("X") + Lines("<", {"2"})},
  };
}

class PairTable : public testing::TestWithParam<PairCase> {};

TEST_P(PairTable, WritesExactBytes) {
  const PairCase& c = GetParam();
  TempDir files;
  const std::string a = files.Write("first.txt", c.first);
  const std::string b = files.Write("second.txt", c.second);
  // The paths differ from run to run, so the opening line is built here and the table holds only
  // what follows it.
  EXPECT_EQ(Compare(a, b), "Compare of " + a + " and " + b + "\n" + c.expected);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Pairs, PairTable, testing::ValuesIn(PairCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompareFailure, UnopenableInputWritesMessageAndNothingElse) {
  TempDir files;
  const std::string good = files.Write("good.txt", Section2("A", {"a"}));
  const std::string missing = files.path() + "/missing.txt";
  // Both orders are tried, because the message has to name the missing file whichever argument it
  // was.
  for (const auto& [first, second] : {std::pair{missing, good}, std::pair{good, missing}}) {
    testing::internal::CaptureStderr();
    const std::string out = Compare(first, second);
    const std::string err = testing::internal::GetCapturedStderr();
    // Not even the "Compare of" line may appear, so both inputs must be known to open before
    // anything is written.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "\nCould not open input file " + missing + " for compare: No such file or directory\n");
  }
}

TEST(CompareFailure, DirectoryAsInputEndsWithStatus2) {
  TempDir files;
  const std::string good = files.Write("good.txt", Section2("A", {"a"}));
  // A directory exists, so this is a read failure and not a missing file. The statement runs in a
  // child process; if the comparison returned normally, exit(0) would give the wrong status and
  // fail the test.
  EXPECT_EXIT(
      {
        CompareFiles(files.path().c_str(), good.c_str(), stdout);
        exit(0);
      },
      testing::ExitedWithCode(2), "");
}

TEST(CompareFailure, ExhaustedMemoryEndsWithStatus2) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports an impossible allocation itself";
#endif
  // Half of the address range is more than malloc can ever grant, so the failure is certain and
  // needs no flag.
  EXPECT_EXIT(GetSomeMem(SIZE_MAX / 2), testing::ExitedWithCode(2), "");
}

TEST(CompareFailure, ExhaustedMemoryInTheHeadingIndexEndsWithStatus2) {
  TempDir files;
  const std::string a = files.Write("a.txt", Section2("A", {"a"}) + Section2("B", {"b"}));
  const std::string b = files.Write("b.txt", Section2("B", {"b"}) + Section2("C", {"c"}));
  ASSERT_NE(Compare(a, b), "");  // the tokenizer's tables exist before allocations fail
  // The flag is set only in the child process, so the parent's own allocations go on working. The
  // output stream is opened before the flag is set, which leaves the comparison as the code under
  // test. Reaching exit(0) would mean that the failure went unnoticed.
  EXPECT_EXIT(
      {
        FILE* out = fopen("/dev/null", "w");
        g_failAllocations = true;
        CompareFiles(a.c_str(), b.c_str(), out);
        exit(0);
      },
      testing::ExitedWithCode(2), "");
}

// Another thread's scan holds the lock: the comparison waits for it rather
// than pointing the one scan state at its own inputs mid-scan.
TEST(CompareLock, WaitsForAScanInProgress) {
  TempDir files;
  const std::string a = files.Write("a.txt", Section2("A", {"a"}));
  const std::string b = files.Write("b.txt", Section2("A", {"b"}));
  const std::string other = files.Write("other.txt", Section2("O", {"o1", "o2"}));
  std::atomic<bool> done{false};
  // A plain string is enough: the other thread writes it, and this one reads it only after join.
  std::string result;
  // The lock is taken before the thread starts, so the comparison cannot get to the scanner first.
  // One token is read to put the scan in the middle of its input.
  ScanLock();
  ASSERT_EQ(ScanSetupInput(other.c_str()), 1);
  ASSERT_EQ(ScanGetNextToken(), TOKEN_HEADING2);
  std::thread compare([&] {
    result = Compare(a, b);
    done = true;
  });
  // Gives a comparison that ignores the lock time to finish. A slow machine can hide such an error
  // but cannot make a correct comparison fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  // The scan in progress goes on undisturbed.
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  size_t n = 0;
  EXPECT_EQ(std::string(ScanPeekLexeme(&n)), "o1");
  ASSERT_EQ(ScanGetNextToken(), TOKEN_TEXT);
  EXPECT_EQ(std::string(ScanPeekLexeme(&n)), "o2");
  EXPECT_EQ(ScanGetNextToken(), TOKEN_END);
  // The input is removed before the lock is released, so the waiting comparison does not find this
  // scan's file still attached.
  ScanRemoveInput();
  ScanUnlock();
  // The join must follow the unlock; the other way round, both threads would wait for each other.
  compare.join();
  EXPECT_EQ(result, "Compare of " + a + " and " + b + "\n" + Shown2("A") + Lines("<", {"a"}) +
                        Lines(">", {"b"}));
}

// ---- Helpers ----------------------------------------------------------------

DataList* MakeLines(const std::vector<std::string>& lines) {
  DataList* head = nullptr;
  // Walks the lines backwards and puts each node in front of the last, so the list ends up in the
  // given order without a tail pointer. No lines give a null list.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto* node = static_cast<DataList*>(GetSomeMem(sizeof(DataList)));
    // The text comes from strdup and the node from GetSomeMem, so DropLines releases them with
    // free and FreeMem respectively. strdup stops at a NUL while length is the full size, so the
    // lines given here must not contain one.
    node->text = strdup(it->c_str());
    node->length = it->size();
    node->next = head;
    head = node;
  }
  return head;
}
void DropLines(DataList* l) {
  while (l) {
    // The next pointer is read before the node that holds it is freed.
    DataList* n = l->next;
    free(l->text);
    FreeMem(l);
    l = n;
  }
}

TEST(CompareHelpers, DataNotSame) {
  struct Case {
    std::vector<std::string> a, b;
    // 0 means the same and 1 different. The cases cover two empty lists, one list being the start
    // of the other, and a trailing space, which counts as a difference.
    int expected;
  } cases[] = {{{}, {}, 0},           {{"x"}, {"x"}, 0},      {{"x"}, {}, 1},
               {{}, {"x"}, 1},        {{"x"}, {"y"}, 1},      {{"x", "y"}, {"x"}, 1},
               {{"x", "y"}, {"x", "y"}, 0}, {{"x"}, {"x "}, 1}};
  for (const Case& c : cases) {
    DataList* a = MakeLines(c.a);
    DataList* b = MakeLines(c.b);
    EXPECT_EQ(DataNotSame(a, b), c.expected) << c.a.size() << "/" << c.b.size();
    DropLines(a);
    DropLines(b);
  }
}

TEST(CompareHelpers, DisplayDataFormat) {
  DataList* a = MakeLines({"old"});
  DataList* b = MakeLines({"new1", "new2"});
  const std::string text = testimage::Capture([&](FILE* out) {
    displayData("Head", a, b, out);
    // A null heading and a null first list are left out altogether, so this call adds only ">new1"
    // and ">new2" to the text.
    displayData(nullptr, nullptr, b, out);
  });
  EXPECT_EQ(text, "\nHead\n<old\n>new1\n>new2\n>new1\n>new2\n");
  DropLines(a);
  DropLines(b);
}

HeadingAndDataList* Load(const std::string& bytes) {
  // The stream reads the string's own memory, so bytes must outlive the load; mode "r" never
  // writes to it, which makes the const_cast harmless.
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  HeadingAndDataList* list = nullptr;
  LoadAllHeadingsAndData(f, &list);
  // The scanner lets go of the stream before it is closed. The list stays valid afterwards and
  // belongs to the caller, who frees it with FreeHeadingAndDataList.
  ScanRemoveInput();
  fclose(f);
  return list;
}

TEST(CompareHelpers, LoadKeepsHeadingsAndTheirLinesInOrder) {
  HeadingAndDataList* list =
      Load(kBanner + "stray\n" + Section2("A", {"a1", "a2"}) + Heading3("Swap:") + "s\n" + Heading2("B"));
  ASSERT_NE(list, nullptr);
  // The stored heading is the lexeme from the first rule to the last, without a newline before or
  // after it. The banner and the stray line left no entry in front of it.
  EXPECT_STREQ(list->heading, (Rule(40) + "\nA\n" + Rule(40)).c_str());
  ASSERT_NE(list->data, nullptr);
  EXPECT_STREQ(list->data->text, "a1");
  ASSERT_NE(list->data->next, nullptr);
  EXPECT_STREQ(list->data->next->text, "a2");
  EXPECT_EQ(list->data->next->next, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->heading, "Swap:\n-----");
  ASSERT_NE(list->next->next, nullptr);
  EXPECT_EQ(list->next->next->data, nullptr);
  EXPECT_EQ(list->next->next->next, nullptr);
  FreeHeadingAndDataList(list);
}

TEST(CompareHelpers, OnlyInListOrderAndMarking) {
  HeadingAndDataList* a = Load(Heading3("P:") + Heading3("Q:") + Heading3("P:") + Heading3("S:"));
  HeadingAndDataList* b = Load(Heading3("S:") + Heading3("R:") + Heading3("R:"));
  OnlyinLList* only = nullptr;
  // S is in both reports and gets no entry. The others get one per occurrence, those of the first
  // report in its order and then those of the second, all still unreported.
  CompareHeadingList(a, b, &only);
  std::vector<std::pair<std::string, int>> got;
  for (OnlyinLList* e = only; e; e = e->next) {
    got.emplace_back(e->heading, e->side);
    EXPECT_EQ(e->reported, 0);
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"P:\n--", 1}, {"Q:\n--", 1}, {"P:\n--", 1}, {"R:\n--", 2}, {"R:\n--", 2}};
  EXPECT_EQ(got, expected);
  // The order of these calls matters: a call that answers 1 uses up one matching entry, so the two
  // P entries allow two such answers and the third gives 0.
  EXPECT_EQ(IsHeadingOnlyIn(2, "P:\n--", only), 0);  // wrong side
  EXPECT_EQ(IsHeadingOnlyIn(1, "P:\n--", only), 1);
  EXPECT_EQ(IsHeadingOnlyIn(1, "P:\n--", only), 1);
  EXPECT_EQ(IsHeadingOnlyIn(1, "P:\n--", only), 0);  // both occurrences used
  EXPECT_EQ(only->reported, 1);
  // The second entry is Q, which no call asked for, so finding one heading must not mark its
  // neighbours.
  EXPECT_EQ(only->next->reported, 0);
  EXPECT_EQ(IsHeadingOnlyIn(1, "S:\n--", only), 0);
  EXPECT_EQ(IsHeadingOnlyIn(1, nullptr, only), 0);
  FreeOnlyinLList(only);
  FreeHeadingAndDataList(a);
  FreeHeadingAndDataList(b);
}

// ---- The plain walk, step by step, as a reference ---------------------------

struct Section {
  std::string heading;
  std::vector<std::string> lines;
};

std::vector<Section> Sections(const std::string& path) {
  std::vector<Section> out;
  if (!ScanSetupInput(path.c_str())) return out;
  bool inSection = false;
  // Text counts only after a heading. Any other token, such as a banner or a title, closes the
  // section, and text is then dropped until the next heading. The range test relies on the three
  // heading tokens being consecutive values.
  for (ScanToken t; (t = ScanGetNextToken()) != TOKEN_END;) {
    size_t n = 0;
    const char* text = ScanPeekLexeme(&n);
    if (t >= TOKEN_HEADING1 && t <= TOKEN_HEADING3) {
      out.push_back({std::string(text, n), {}});
      inSection = true;
    } else if (t == TOKEN_TEXT && inSection) {
      out.back().lines.emplace_back(text, n);
    } else {
      inSection = false;
    }
  }
  // There is one scan state, so it is released before the second report is read.
  ScanRemoveInput();
  return out;
}

// Each only-in entry stands for one occurrence: a heading repeated in one
// report only is written once per occurrence, with that occurrence's lines.
std::string PlainWalk(const std::string& p1, const std::string& p2) {
  const std::vector<Section> A = Sections(p1), B = Sections(p2);
  struct Entry {
    std::string heading;
    int side;
    // Keeps repeated headings apart: two sections named X have equal headings but different
    // indexes, so each is written with its own lines.
    size_t at;  // index of the occurrence in its report
    bool reported;
  };
  std::vector<Entry> entries;
  auto occurs = [](const std::vector<Section>& list, const std::string& h) {
    for (const auto& s : list)
      if (s.heading == h) return true;
    return false;
  };
  for (size_t i = 0; i < A.size(); ++i)
    if (!occurs(B, A[i].heading)) entries.push_back({A[i].heading, 1, i, false});
  for (size_t j = 0; j < B.size(); ++j)
    if (!occurs(A, B[j].heading)) entries.push_back({B[j].heading, 2, j, false});
  // Answers true once per occurrence and marks it, so a section shown during the walk is not shown
  // again by a later pass or by the last loop.
  auto onlyIn = [&](int side, size_t at) {
    for (auto& e : entries)
      if (e.side == side && e.at == at && !e.reported) return e.reported = true;
    return false;
  };
  std::string out = "Compare of " + p1 + " and " + p2 + "\n";
  // A null list means that the report has no such section; an empty one means a heading without
  // lines. Both write no lines.
  auto show = [&](const std::string& h, const std::vector<std::string>* l1,
                  const std::vector<std::string>* l2) {
    out += "\n" + h + "\n";
    if (l1) out += Lines("<", *l1);
    if (l2) out += Lines(">", *l2);
  };
  if (A.empty()) {
    for (const auto& b : B) show(b.heading, nullptr, &b.lines);
    return out;
  }
  for (size_t i = 0; i < A.size(); ++i) {
    const Section& a = A[i];
    if (onlyIn(1, i)) {
      show(a.heading, &a.lines, nullptr);
      continue;
    }
    // Starts from the top of B for each common heading and shows the unreported only-in-second
    // sections on the way. With A = C1, C2 and B = X, C1, X, C2, the pass for C1 shows the first X
    // and stops at 1; the pass for C2 skips that X, shows the one at 2 and stops at 3.
    size_t j = 0;
    for (; j < B.size() && B[j].heading != a.heading; ++j)
      if (onlyIn(2, j)) show(B[j].heading, nullptr, &B[j].lines);
    if (j < B.size() && a.lines != B[j].lines) show(a.heading, &a.lines, &B[j].lines);
  }
  // Each section of A has taken its own entry in the walk above, so what remains comes from B, in
  // B's order.
  for (const auto& e : entries) {
    if (e.reported) continue;
    const Section& s = (e.side == 1 ? A : B)[e.at];
    show(s.heading, e.side == 1 ? &s.lines : nullptr, e.side == 2 ? &s.lines : nullptr);
  }
  return out;
}

std::string RandomReport(std::mt19937& rng) {
  static const char* titles[] = {"A", "B", "C", "D", "E", "F", "G"};
  static const char* lines[] = {"x", "y", "z", "Boot Log/Kernel:", ""};
  std::string s = (rng() % 3 == 0) ? kBanner : "";
  if (rng() % 4 == 0) s += "stray\n";
  // 0 to 8 sections from seven titles make empty reports, shared headings and repeats all common.
  // The same title at another level is a different heading.
  const int sections = static_cast<int>(rng() % 9);
  for (int k = 0; k < sections; ++k) {
    const std::string t = titles[rng() % 7];
    switch (rng() % 3) {
      case 0: s += Heading1(t); break;
      case 1: s += Heading2(t); break;
      default: s += Heading3(t + ":"); break;
    }
    // 0 to 3 lines, which may be empty or look like a level 3 title that the scanner rejects, so
    // headings without data and awkward text occur too.
    const int n = static_cast<int>(rng() % 4);
    for (int l = 0; l < n; ++l) s += std::string(lines[rng() % 5]) + "\n";
  }
  return s;
}

TEST(CompareReference, RandomPairsMatchThePlainWalk) {
  TempDir files;
  // The seed is fixed and mt19937 gives the same numbers everywhere, so the round number in a
  // failure is enough to reproduce it.
  std::mt19937 rng(2026);
  for (int round = 0; round < 1500; ++round) {
    // Each report is drawn in its own statement, which fixes the order in which the two use the
    // generator.
    const std::string a = files.Write("a.txt", RandomReport(rng));
    const std::string b = files.Write("b.txt", RandomReport(rng));
    ASSERT_EQ(Compare(a, b), PlainWalk(a, b)) << "round " << round;
  }
}

}  // namespace
