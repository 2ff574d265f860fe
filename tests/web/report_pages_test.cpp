// Report and session pages: title extractors, the report page against
// golden pages made from the sample reports, block nesting, escaping of
// report lines and names, refused names, the table of contents, the index
// tree, the session list and its pages, and the listings and scans kept
// between tags and requests.
#include "web/report_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "server/base/escape.h"
#include "tests/web/web_test_support.h"

namespace {

using webtest::Block;
using webtest::ReadFile;
using webtest::ReportDir;

constexpr char kSession[] = "survey2002-05-06-14-03-59.txt";
// The width of the rules sets the level of a heading: 80 dashes above and below for level 1, 40
// for level 2.
const std::string kRule80(80, '-');
const std::string kRule40(40, '-');

std::string Heading1(const std::string& title) { return kRule80 + "\n" + title + "\n" + kRule80 + "\n"; }
std::string Heading2(const std::string& title) { return kRule40 + "\n" + title + "\n" + kRule40 + "\n"; }
// Level 3 has a colon after the title and a single underline as long as both together, so "Sub"
// gives "Sub:" over four dashes.
std::string Heading3(const std::string& title) { return title + ":\n" + std::string(title.size() + 1, '-') + "\n"; }

// Runs TAG for a request whose argument string is ARGUMENTS.
std::string Render(RUVOTagCallback tag, const char* arguments) {
  // The writer passed to the tag collects the text in the block's request. The tags return 0 even
  // when they show an error, so failures have to be looked for in the output.
  Block b("/Survey/Survey.Htm");
  b.Arguments(arguments);
  EXPECT_EQ(tag(&b.ecb, webtest::Collect, 0), 0);
  return b.request.output;
}


TEST(ReportTitles, HeadingLexemesGiveTheirTitles) {
  const std::pair<std::string, const char*> cases[] = {
      {Heading1("                              Hardware Information"), "Hardware Information"},
      {Heading2("Processor Information"), "Processor Information"},
      {"OS Vendor:\n----------", "OS Vendor"},
      {"Processor ID[Proc 1]:\n---", "Processor ID[Proc 1"},
      {"  (x86) PCI (rev 2):", "x86) PCI (rev 2)"},  // from the first letter or digit
      {"---\n7\n---", "7"},
      {"---- * ----", nullptr},
      {"", nullptr},
  };
  // The title starts at the first letter or digit, and the colon after it is dropped. A closing
  // bracket before the colon goes too, but a closing parenthesis stays. Without a letter or digit
  // there is no title.
  for (const auto& [lexeme, want] : cases) {
    char* title = get_title_from_lexeme(lexeme.c_str());
    if (want == nullptr) {
      EXPECT_EQ(title, nullptr) << lexeme;
    } else {
      ASSERT_NE(title, nullptr) << lexeme;
      EXPECT_STREQ(title, want) << lexeme;
    }
    // The title belongs to the caller and goes back through this function, which is called for the
    // rows with a null title as well.
    free_HeadingTitleBuf(title);
  }
}

TEST(ReportTitles, ComparisonTitleNamesBothSessions) {
  ReportDir dir;
  // Both paths lie in the report directory, and the title keeps just their file names.
  const std::string line = "Compare of " + dir.path() + "/survey2002-05-06-14-03-59.txt and " + dir.path() +
                           "/survey2002-05-07-09-00-00.txt\n";
  char* title = get_compare_title_from_lexeme(line.c_str());
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Compare of survey2002-05-06-14-03-59.txt and survey2002-05-07-09-00-00.txt");
  free_HeadingTitleBuf(title);
  const std::string once = "Compare of " + dir.path() + "/a.txt and /elsewhere/b.txt\n";
  // The second path lies outside the report directory, and that is enough to give no title at all.
  EXPECT_EQ(get_compare_title_from_lexeme(once.c_str()), nullptr);
  // Names are cut at 50 characters.
  const std::string longName(70, 'n');
  const std::string cut = "Compare of " + dir.path() + "/" + longName + " and " + dir.path() + "/b\n";
  title = get_compare_title_from_lexeme(cut.c_str());
  ASSERT_NE(title, nullptr);
  // The limit holds for each name on its own: the 70 letters become 50 while the short second name
  // is untouched.
  EXPECT_EQ(std::string(title), "Compare of " + std::string(50, 'n') + " and b");
  free_HeadingTitleBuf(title);
}

// The whole report page of every level of one sample report, against the
// golden pages (SURVEY_UPDATE_GOLDEN=1 writes them afresh).
TEST(ReportPage, SampleReportsGiveTheirGoldenPages) {
  for (const char* sample : {"sample-server-3", "sample-blade-5"}) {
    SCOPED_TRACE(sample);
    ReportDir dir;
    // The sample is stored under a session name because the pages open just names of that form.
    dir.Put(kSession, ReadFile(std::string(SURVEY_SOURCE_DIR) + "/tests/golden/reports/" + sample + ".txt"));
    // The markers keep the three tags' output apart in one golden file, so a difference shows
    // which tag it comes from.
    const std::string page = Render(FormSurveyInfo, kSession) + "\n<!-- contents -->\n" +
                             Render(SurveyTableOfContents, kSession) + "\n<!-- index -->\n" +
                             Render(FormIdxTree, kSession);
    const std::string golden = std::string(SURVEY_SOURCE_DIR) + "/tests/golden/web/" + sample + ".html";
    // With the variable set the page is compared with the copy just written, so such a run cannot
    // fail on content; the changed golden files have to be looked at themselves. Binary mode keeps
    // the bytes as they are.
    if (getenv("SURVEY_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << page;
    EXPECT_EQ(page, ReadFile(golden));
  }
}

TEST(ReportPage, BlocksNestAndCloseAsTheHeadingsSay) {
  ReportDir dir;
  // The order of the headings goes through the moves between levels: 2 to 3, 3 to 3 and 3 back to
  // 2, with a text line under each one to check its indent.
  dir.Put(kSession, Heading1("Hardware Information") + Heading2("System") + "line one\n" + Heading3("Sub") +
                        "deep line\n" + Heading3("Second sub") + "more\n" + Heading2("Next") + "after\n");
  const std::string page = Render(FormSurveyInfo, kSession);
  // Counter: 0 primary, 1 previous, then 2 System, 3 Sub, 4 Second sub, 5 Next.
  EXPECT_NE(page.find("onclick=\"td(2)\""), std::string::npos);
  EXPECT_NE(page.find("<div id=\"d5\""), std::string::npos);
  // A level-3 heading after a level-3 one closes only the sub-section.
  EXPECT_NE(page.find("\t</div>\n<table border=0 width=100%>\n   <tr bgcolor=\"#F0F0F0\">\n      <td align=\"left\" "
                      "onclick=\"td(4)\""),
            std::string::npos);
  // A level-2 heading after a level-3 one closes both.
  EXPECT_NE(page.find("\t</div>\n</div>\n\n<table border=0 width =100%>\n   <tr bgcolor=\"#F0F0F0\">\n      <td "
                      "align=\"left\" onclick=\"td(5)\""),
            std::string::npos);
  // Lines under a level-3 heading are indented by 52, others by 32.
  auto indentOf = [&](const std::string& text) {
    // The indent is the width of the image before the line, so the last width=" ahead of the text
    // is taken. Its 7 characters are skipped and the two digits after them returned.
    size_t at = page.find(text);
    size_t img = page.rfind("width=\"", at);
    return page.substr(img + 7, 2);
  };
  EXPECT_EQ(indentOf("line one"), "32");
  EXPECT_EQ(indentOf("deep line"), "52");
  EXPECT_EQ(indentOf("after"), "32");
  // The end closes what is open.
  EXPECT_EQ(page.substr(page.size() - 7), "</div>\n");
}

TEST(ReportPage, ReportTextAndNamesAreEscaped) {
  ReportDir dir;
  // Markup stands in a heading, at the start of a line and after a difference mark, and one piece
  // has the form of a page tag; each place takes its own way through the page.
  dir.Put(kSession, Heading2("<b>Bold & \"quoted\"</b>") + "<script>alert(1)</script>\n" +
                        "> new value <!.FormSurveyInfo>\n" + "plain & <i>\n");
  const std::string page = Render(FormSurveyInfo, kSession);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<!.FormSurveyInfo>"), std::string::npos);
  // A < that opens a line is written as "&lt " with a blank and no semicolon, as for a difference
  // mark, while the later ones are escaped as "&lt;".
  EXPECT_NE(page.find("&lt script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // Two blanks follow the mark: one from the mark itself and one from the report line.
  EXPECT_NE(page.find("&gt  new value &lt;!.FormSurveyInfo&gt;"), std::string::npos);
  EXPECT_NE(page.find("plain &amp; &lt;i&gt;"), std::string::npos);
  EXPECT_NE(page.find("b&gt;Bold &amp; &quot;quoted&quot;&lt;/b"), std::string::npos);
}

TEST(ReportPage, ComparisonShowsItsTitleAndMarkedLines) {
  ReportDir dir;
  const std::string title = "Compare of " + dir.path() + "/survey2002-05-06-14-03-59.txt and " + dir.path() +
                            "/survey2002-05-07-09-00-00.txt\n";
  // A comparison is stored under a name like Survey.Ab12Cd, which the report page accepts beside
  // session names.
  dir.Put("Survey.Ab12Cd", title + Heading2("System Information") + "< Serial Number: A\n> Serial Number: B\n");
  const std::string page = Render(FormSurveyInfo, "Survey.Ab12Cd");
  EXPECT_NE(page.find("<a name=\"Compare of survey2002-05-06-14-03-59.txt and survey2002-05-07-09-00-00.txt\">"),
            std::string::npos);
  EXPECT_NE(page.find("&lt  Serial Number: A"), std::string::npos);
  EXPECT_NE(page.find("&gt  Serial Number: B"), std::string::npos);
  const std::string contents = Render(SurveyTableOfContents, "Survey.Ab12Cd");
  // The contents link uses the same title as the anchor on the report page; if the two differed
  // the link would lead nowhere.
  EXPECT_NE(contents.find("#Compare of survey2002-05-06-14-03-59.txt and"), std::string::npos);
  EXPECT_EQ(contents.find("System Information"), std::string::npos);  // level 2: no cell
}

TEST(ReportPage, MissingRefusedAndUnreadableReportsShowTheErrorBar) {
  ReportDir dir;
  struct Case {
    RUVOTagCallback tag;
    const char* arguments;
    const char* message;
  };
  // The three tags number their message for a missing name differently, but share one message for
  // a name that is refused or not stored.
  const Case cases[] = {
      {FormSurveyInfo, nullptr, "ERROR1: No file name specified"},
      {SurveyTableOfContents, nullptr, "ERROR2: No file name specified"},
      {FormIdxTree, nullptr, "ERROR3: No file name specified"},
      {FormSurveyInfo, "survey2002-05-06-14-03-58.txt", "ERROR: Could not open Survey text file"},
      {FormSurveyInfo, "../../../../etc/passwd", "ERROR: Could not open Survey text file"},
      {SurveyTableOfContents, "/etc/passwd", "ERROR: Could not open Survey text file"},
      {FormIdxTree, "VXLRUVD.ACL", "ERROR: Could not open Survey text file"},
  };
  // A file with this name exists in the report directory, so a page that cut "/etc/passwd" down to
  // its last part would show "root:x" and fail below.
  dir.Put("passwd", "root:x:0:0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments ? c.arguments : "(none)");
    const std::string page = Render(c.tag, c.arguments);
    EXPECT_NE(page.find("<tr bgcolor=\"#006699\">"), std::string::npos);
    EXPECT_NE(page.find(c.message), std::string::npos);
    EXPECT_EQ(page.find("root:x"), std::string::npos);
  }
  // Writer null: nothing is done.
  Block b;
  b.Arguments(kSession);
  EXPECT_EQ(FormSurveyInfo(&b.ecb, nullptr, 0), 0);
  EXPECT_TRUE(b.request.output.empty());
}

TEST(SessionList, NewestFirstAtMostTenShownOneLeftOutOthersIgnored) {
  ReportDir dir;
  std::vector<std::string> made;
  for (int i = 0; i < 12; ++i) {
    char name[64];
    snprintf(name, sizeof name, "survey2002-05-%02d-14-03-59.txt", i + 1);
    made.push_back(name);
    dir.Put(name, "x\n");
  }
  dir.Put("compare2002-05-06-14-03-59.txt", "x\n");
  dir.Put("Survey.Ab12Cd", "x\n");
  dir.Put("survey-not-a-session.txt", "x\n");
  mkdir((dir.path() + "/survey2002-06-01-00-00-00.txt").c_str(), 0755);  // not a file
  const std::vector<std::string> all = ListSessions(dir.path().c_str(), nullptr);
  // The three other names and the directory are not counted; the twelve made in the loop remain.
  ASSERT_EQ(all.size(), 12u);
  // Sorted by change time, newest first (within one instant, later names first).
  for (size_t i = 1; i < all.size(); ++i) {
    struct stat a, b;
    stat((dir.path() + "/" + all[i - 1]).c_str(), &a);
    stat((dir.path() + "/" + all[i]).c_str(), &b);
    const bool newer = a.st_ctim.tv_sec > b.st_ctim.tv_sec ||
                       (a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec > b.st_ctim.tv_nsec);
    const bool same = a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    // The files were written in the order of their names, so later name and later change time go
    // together here, and equal times are settled by the name.
    EXPECT_TRUE(newer || (same && all[i - 1] > all[i])) << all[i - 1] << " before " << all[i];
  }
  // The first file has both the earliest name and the earliest write, so it is last even if
  // several files share one time stamp.
  EXPECT_EQ(all.back(), made[0]);
  char* names[kSessionSlots];
  // The second argument is the session to leave out. Of the 12 stored 11 remain, and the limit
  // cuts them to 10.
  GetPreviousSessions(names, made[11].c_str());
  int count = 0;
  // Slots without a session are null, so each one is tested before use.
  for (char* n : names)
    if (n) {
      ++count;
      EXPECT_NE(std::string(n), made[11]);
    }
  EXPECT_EQ(count, 10);
  // The names belong to the caller until this call, which also sets every slot to null, so that no
  // slot points to freed text.
  FreePreviousSessions(names);
  for (char* n : names) EXPECT_EQ(n, nullptr);
}

TEST(SessionList, SessionTablesAndReportNameUseTheStoredSessions) {
  ReportDir dir;
  dir.Put(kSession, "line\n");
  // The session choice table: one row per session and the two fallbacks.
  const std::string table = Render(FormDHTMLFileSessionTable, nullptr);
  EXPECT_NE(table.find(std::string("name=o1 value=\"") + kSession + "\""), std::string::npos);
  EXPECT_NE(table.find("Select Most Recent Session"), std::string::npos);
  EXPECT_NE(table.find("View Primary Session Only"), std::string::npos);
  // The summary shows the newest session and no compare session.
  const std::string summary = Render(FormDHTMLSessionTable, nullptr);
  EXPECT_NE(summary.find(std::string("&nbsp; ") + kSession), std::string::npos);
  EXPECT_NE(summary.find("&nbsp; None"), std::string::npos);
  // A name that is no file falls back to the newest session.
  EXPECT_EQ(Render(FormReportFileName, "survey2002-01-01-00-00-00.txt"), std::string("?") + kSession);
  EXPECT_EQ(Render(FormReportFileName, "../../etc/passwd"), std::string("?") + kSession);
  // The result is the name with a question mark in front, ready to be added to a link as its
  // query.
  EXPECT_EQ(Render(FormReportFileName, kSession), std::string("?") + kSession);
  EXPECT_EQ(Render(FormDetailFilter, nullptr),
            "<OPTION VALUE=5 >Show All Details and Differences &nbsp</OPTION>\n");
}

}  // namespace

namespace {

// The name of the Nth session, one a day from 2003-01-01 (N < 28 * 12).
std::string DayName(int n) {
  // Each month has 28 days, so every date exists: 0 is 01-01, 27 is 01-28 and 28 is 02-01. Padding
  // with zeros makes the order of the names the order of the dates.
  char name[64];
  snprintf(name, sizeof name, "survey2003-%02d-%02d-08-00-00.txt", n / 28 + 1, n % 28 + 1);
  return name;
}

// The o1 values of a session choice table, in page order (the fallback
// row's value is left out).
std::vector<std::string> ChoiceRows(const std::string& table) {
  std::vector<std::string> names;
  const std::string marker = "name=o1 value=\"";
  for (size_t at = table.find(marker); at != std::string::npos; at = table.find(marker, at + 1)) {
    const size_t from = at + marker.size();
    // The fallback row has an o1 value too and is known by its label, which must stand before the
    // row's end. A label further on belongs to a later row, and one not found gives npos, which is
    // not below rowEnd.
    const size_t rowEnd = table.find("</tr>", from);
    if (table.find("Select Most Recent Session", from) < rowEnd) continue;
    names.push_back(table.substr(from, table.find('"', from) - from));
  }
  return names;
}

TEST(SessionPages, EverySessionOnExactlyOnePageNewestFirst) {
  ReportDir dir;
  // Written oldest name last, so change times run against the names.
  for (int i = 24; i >= 0; --i) dir.Put(DayName(i), "x\n");
  std::vector<std::string> seen;
  for (const char* page : {"Page=0", "Page=1", "Page=2"}) {
    const std::vector<std::string> rows = ChoiceRows(Render(FormDHTMLFileSessionTable, page));
    // The 25 sessions fall into pages of 10, 10 and 5. Their rows are strung together, so a
    // session shown twice or left out would upset the count or the order below.
    EXPECT_LE(rows.size(), 10u) << page;
    seen.insert(seen.end(), rows.begin(), rows.end());
  }
  ASSERT_EQ(seen.size(), 25u);
  // DayName(0) was written last and still comes last, so the date in the name decides the order
  // and not the time of writing.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(seen[i], DayName(24 - i)) << i;
  // Page 0 is the page without the parameter, byte for byte, and the
  // fallback row offers the newest session on every page.
  EXPECT_EQ(Render(FormDHTMLFileSessionTable, "Page=0"), Render(FormDHTMLFileSessionTable, nullptr));
  EXPECT_NE(Render(FormDHTMLFileSessionTable, "Page=2").find("value=\"" + DayName(24) + "\" checked"),
            std::string::npos);
  EXPECT_EQ(ListSessions(dir.path().c_str(), nullptr).front(), DayName(24));
}

TEST(SessionPages, OnlySmallNumbersChooseAPage) {
  ReportDir dir;
  for (int i = 0; i < 25; ++i) dir.Put(DayName(i), "x\n");
  // With 10 to a page the pages start at 24, 14 and 4, so the first row tells which page was
  // shown.
  const std::string first = DayName(24), second = DayName(14), last = DayName(4);
  // Anything that is not a plain number gives the first page, and so does one of six digits, while
  // 99999 is accepted and held to the last page. The parameter's name matches in any case, and the
  // last of two counts, so "Page=1&Page=x" gives the first page.
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, first},           {"", first},          {"Page=", first},        {"Page=-1", first},
      {"Page=1x", first},         {"Page=abc", first},  {"Page=123456", first},  {"Page= 1", first},
      {"Page=1", second},         {"page=1", second},   {"o1=a&Page=1", second}, {"Page=2", last},
      {"Page=99999", last},       {"Page=7", last},     {"Page=1&Page=x", first},
  };
  for (const auto& [arguments, newestShown] : cases) {
    const std::vector<std::string> rows = ChoiceRows(Render(FormDHTMLFileSessionTable, arguments));
    ASSERT_FALSE(rows.empty()) << (arguments ? arguments : "(none)");
    EXPECT_EQ(rows.front(), newestShown) << (arguments ? arguments : "(none)");
  }
}

TEST(SessionPages, LinksLeadToTheNeighbouringPages) {
  ReportDir dir;
  for (int i = 0; i < 10; ++i) dir.Put(DayName(i), "x\n");
  EXPECT_EQ(Render(FormSessionPages, nullptr), "");  // ten fit on one page
  // Fifteen more make 25 sessions and so three pages, the last one holding five.
  for (int i = 10; i < 25; ++i) dir.Put(DayName(i), "x\n");
  struct Case {
    const char* arguments;
    const char* shown;
    const char* newer;  // null: no link
    const char* older;
  };
  const Case cases[] = {
      {nullptr, "Sessions 1 to 10 of 25", nullptr, "Page=1"},
      {"Page=1", "Sessions 11 to 20 of 25", "Page=0", "Page=2"},
      {"Page=2", "Sessions 21 to 25 of 25", "Page=1", nullptr},
      {"Page=50", "Sessions 21 to 25 of 25", "Page=1", nullptr},
  };
  // Page p starts at p * 10 + 1, so page 2 shows 21 to 25. Page=50 is first held to page 2, and
  // its link for newer sessions is counted from there: Page=1 and not Page=49.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments ? c.arguments : "(none)");
    const std::string links = Render(FormSessionPages, c.arguments);
    EXPECT_NE(links.find(c.shown), std::string::npos) << links;
    const size_t newer = links.find(">Newer sessions</a>"), older = links.find(">Older sessions</a>");
    if (c.newer) {
      EXPECT_NE(links.find(std::string("href=\"/Survey/Options.Htm?") + c.newer + "\""), std::string::npos);
      EXPECT_NE(newer, std::string::npos);
    } else {
      EXPECT_EQ(newer, std::string::npos);
    }
    if (c.older) {
      EXPECT_NE(links.find(std::string("href=\"/Survey/Options.Htm?") + c.older + "\""), std::string::npos);
      EXPECT_NE(older, std::string::npos);
    } else {
      EXPECT_EQ(older, std::string::npos);
    }
  }
  // Render asks as Survey.Htm and gets links to Options.Htm, whereas a request for PreOpts.Htm has
  // to get links back to itself.
  Block b("/Survey/PreOpts.Htm");
  EXPECT_EQ(FormSessionPages(&b.ecb, webtest::Collect, 0), 0);
  EXPECT_NE(b.request.output.find("href=\"/Survey/PreOpts.Htm?Page=1\""), std::string::npos);
}

// Kept listings and scans must never outlive a change of the directory or
// the file; the pause lets the kept entries serve later requests.
TEST(KeptResults, ChangesAreSeenAtOnce) {
  ReportDir dir;
  dir.Put(DayName(0), Heading2("First Block") + "first text\n");
  dir.Put(DayName(1), "x\n");
  const timespec pause{0, 200 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  EXPECT_EQ(ListSessions(dir.path().c_str(), nullptr).size(), 2u);
  // The same listing is asked for twice so that the second answer may come from the kept one
  // before the directory changes.
  EXPECT_EQ(ListSessions(dir.path().c_str(), nullptr).size(), 2u);
  dir.Put(DayName(2), "x\n");
  EXPECT_EQ(ListSessions(dir.path().c_str(), nullptr).front(), DayName(2));
  // A removal has to be noticed like an addition; a listing kept from before would still put the
  // deleted session first.
  unlink((dir.path() + "/" + DayName(2)).c_str());
  EXPECT_EQ(ListSessions(dir.path().c_str(), nullptr).front(), DayName(1));

  const std::string name = DayName(0);
  EXPECT_NE(Render(FormSurveyInfo, name.c_str()).find("first text"), std::string::npos);
  EXPECT_NE(Render(SurveyTableOfContents, name.c_str()).find("Session Information"), std::string::npos);
  // Same size, other text: still seen.
  dir.Put(name, Heading2("Other Block") + "other text\n");
  const std::string page = Render(FormSurveyInfo, name.c_str());
  // The old and new titles and texts are equally long, so the file's size alone would not show the
  // change.
  EXPECT_EQ(page.find("first text"), std::string::npos);
  EXPECT_NE(page.find("other text"), std::string::npos);
  // The index is made by another tag than the page, so it shows that no kept scan of the old text
  // serves this one either.
  EXPECT_NE(Render(FormIdxTree, name.c_str()).find("Other Block"), std::string::npos);
}

TEST(ReportPage, LinesAreCutThenEscapedLikeEveryValue) {
  ReportDir dir;
  const std::string lines[] = {
      "it's <b>\"bold\"</b> & more",
      "<< twice",
      ">",
      std::string(254, 'a') + "&b",  // the cut falls inside the escape's source
      std::string(300, '\''),
  };
  std::string report;
  for (const std::string& line : lines) report += line + "\n";
  dir.Put(kSession, report);
  const std::string page = Render(FormSurveyInfo, kSession);
  for (const std::string& line : lines) {
    // The cut to 255 characters comes before the escaping. The fourth line keeps 254 letters and
    // the &, which is then written whole as "&amp;"; cutting afterwards would break the escape
    // apart.
    std::string cut = line.substr(0, 255);
    std::string want;
    // Just the first character is treated as a difference mark: "<< twice" becomes "&lt &lt;
    // twice", and a lone > becomes "&gt " with nothing after it.
    if (cut[0] == '<' || cut[0] == '>') want = (cut[0] == '<' ? "&lt " : "&gt ") + VxlEscapeHtml(cut.substr(1));
    else want = VxlEscapeHtml(cut);
    // The indent before and the closing tag after the text make this match the whole line, so a
    // line that ran on past the cut would not be found.
    EXPECT_NE(page.find("            " + want + "\n         </font>"), std::string::npos) << line;
  }
}

// A line is shown as a C string: a NUL byte ends it, and what follows is
// not shown, escaped or not.
TEST(ReportPage, ANulByteEndsTheLineShown) {
  ReportDir dir;
  // The lengths are given because a string built from a plain literal would end at the NUL: 3 + 1
  // + 5 + 1 is 10 and 1 + 6 + 1 is 8.
  dir.Put(kSession, std::string("abc\0<def>\n", 10) + std::string("\0hidden\n", 8) + "after & more\n");
  const std::string page = Render(FormSurveyInfo, kSession);
  EXPECT_NE(page.find("            abc\n         </font>"), std::string::npos);
  // The second line starts with the NUL, so it is shown as an empty line and not left out.
  EXPECT_NE(page.find("            \n         </font>"), std::string::npos);
  EXPECT_EQ(page.find("def"), std::string::npos);
  EXPECT_EQ(page.find("hidden"), std::string::npos);
  EXPECT_NE(page.find("after &amp; more"), std::string::npos);
}

TEST(ReportPage, ADirectoryNamedLikeASessionIsRefusedNotRead) {
  ReportDir dir;
  dir.Put(DayName(1), "x\n");
  // The name is a valid session name and does exist, so neither the form of the name nor a test
  // for existence would be enough to refuse it.
  ASSERT_EQ(mkdir((dir.path() + "/" + DayName(0)).c_str(), 0755), 0);
  for (RUVOTagCallback tag : {FormSurveyInfo, SurveyTableOfContents, FormIdxTree}) {
    const std::string page = Render(tag, DayName(0).c_str());
    EXPECT_NE(page.find("ERROR: Could not open Survey text file"), std::string::npos);
  }
  // Nor is it listed as a session.
  EXPECT_EQ(ListSessions(dir.path().c_str(), nullptr), std::vector<std::string>{DayName(1)});
}

// Tags on several threads at once, over two reports and the listing, give
// what they give alone.
TEST(KeptResults, ConcurrentTagsAgreeWithASingleThread) {
  ReportDir dir;
  dir.Put(DayName(0), Heading1("Hardware Information") + Heading2("One") + "a & b\n");
  dir.Put(DayName(1), Heading1("Software Information") + Heading3("Two") + "c < d\n");
  // The expected pages are made before any thread starts, so they are results of a single thread.
  const std::string want[2] = {Render(FormSurveyInfo, DayName(0).c_str()),
                               Render(FormSurveyInfo, DayName(1).c_str())};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    // The rest is shared by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Neighbouring threads start on different reports and each one switches with every round,
        // so both reports are asked for at the same time.
        const int which = (t + i) % 2;
        // Each thread has its own request and output.
        if (Render(FormSurveyInfo, DayName(which).c_str()) != want[which]) ++mismatches;
        if (ListSessions(dir.path().c_str(), nullptr).size() != 2) ++mismatches;
      }
    });
  }
  // The joins come before the count is read and before the directory and the expected pages go out
  // of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
