// Report and session pages: title extractors, the report page against
// golden pages made from the sample reports, block nesting, escaping of
// report lines and names, refused names, the table of contents, the index
// tree and the session list.
#include "web/report_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "tests/web/web_test_support.h"

namespace {

using webtest::Block;
using webtest::ReadFile;
using webtest::ReportDir;

constexpr char kSession[] = "survey2002-05-06-14-03-59.txt";
const std::string kRule80(80, '-');
const std::string kRule40(40, '-');

std::string Heading1(const std::string& title) { return kRule80 + "\n" + title + "\n" + kRule80 + "\n"; }
std::string Heading2(const std::string& title) { return kRule40 + "\n" + title + "\n" + kRule40 + "\n"; }
std::string Heading3(const std::string& title) { return title + ":\n" + std::string(title.size() + 1, '-') + "\n"; }

// Runs TAG for a request whose argument string is ARGUMENTS.
std::string Render(RUVOTagCallback tag, const char* arguments) {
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
  for (const auto& [lexeme, want] : cases) {
    char* title = get_title_from_lexeme(lexeme.c_str());
    if (want == nullptr) {
      EXPECT_EQ(title, nullptr) << lexeme;
    } else {
      ASSERT_NE(title, nullptr) << lexeme;
      EXPECT_STREQ(title, want) << lexeme;
    }
    free_HeadingTitleBuf(title);
  }
}

TEST(ReportTitles, ComparisonTitleNamesBothSessions) {
  ReportDir dir;
  const std::string line = "Compare of " + dir.path() + "/survey2002-05-06-14-03-59.txt and " + dir.path() +
                           "/survey2002-05-07-09-00-00.txt\n";
  char* title = get_compare_title_from_lexeme(line.c_str());
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Compare of survey2002-05-06-14-03-59.txt and survey2002-05-07-09-00-00.txt");
  free_HeadingTitleBuf(title);
  const std::string once = "Compare of " + dir.path() + "/a.txt and /elsewhere/b.txt\n";
  EXPECT_EQ(get_compare_title_from_lexeme(once.c_str()), nullptr);
  // Names are cut at 50 characters.
  const std::string longName(70, 'n');
  const std::string cut = "Compare of " + dir.path() + "/" + longName + " and " + dir.path() + "/b\n";
  title = get_compare_title_from_lexeme(cut.c_str());
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title), "Compare of " + std::string(50, 'n') + " and b");
  free_HeadingTitleBuf(title);
}

// The whole report page of every level of one sample report, against the
// golden pages (SURVEY_UPDATE_GOLDEN=1 writes them afresh).
TEST(ReportPage, SampleReportsGiveTheirGoldenPages) {
  for (const char* sample : {"sample-server-3", "sample-blade-5"}) {
    SCOPED_TRACE(sample);
    ReportDir dir;
    dir.Put(kSession, ReadFile(std::string(SURVEY_SOURCE_DIR) + "/tests/golden/reports/" + sample + ".txt"));
    const std::string page = Render(FormSurveyInfo, kSession) + "\n<!-- contents -->\n" +
                             Render(SurveyTableOfContents, kSession) + "\n<!-- index -->\n" +
                             Render(FormIdxTree, kSession);
    const std::string golden = std::string(SURVEY_SOURCE_DIR) + "/tests/golden/web/" + sample + ".html";
    if (getenv("SURVEY_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << page;
    EXPECT_EQ(page, ReadFile(golden));
  }
}

TEST(ReportPage, BlocksNestAndCloseAsTheHeadingsSay) {
  ReportDir dir;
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
  dir.Put(kSession, Heading2("<b>Bold & \"quoted\"</b>") + "<script>alert(1)</script>\n" +
                        "> new value <!.FormSurveyInfo>\n" + "plain & <i>\n");
  const std::string page = Render(FormSurveyInfo, kSession);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<!.FormSurveyInfo>"), std::string::npos);
  EXPECT_NE(page.find("&lt script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&gt  new value &lt;!.FormSurveyInfo&gt;"), std::string::npos);
  EXPECT_NE(page.find("plain &amp; &lt;i&gt;"), std::string::npos);
  EXPECT_NE(page.find("b&gt;Bold &amp; &quot;quoted&quot;&lt;/b"), std::string::npos);
}

TEST(ReportPage, ComparisonShowsItsTitleAndMarkedLines) {
  ReportDir dir;
  const std::string title = "Compare of " + dir.path() + "/survey2002-05-06-14-03-59.txt and " + dir.path() +
                            "/survey2002-05-07-09-00-00.txt\n";
  dir.Put("Survey.Ab12Cd", title + Heading2("System Information") + "< Serial Number: A\n> Serial Number: B\n");
  const std::string page = Render(FormSurveyInfo, "Survey.Ab12Cd");
  EXPECT_NE(page.find("<a name=\"Compare of survey2002-05-06-14-03-59.txt and survey2002-05-07-09-00-00.txt\">"),
            std::string::npos);
  EXPECT_NE(page.find("&lt  Serial Number: A"), std::string::npos);
  EXPECT_NE(page.find("&gt  Serial Number: B"), std::string::npos);
  const std::string contents = Render(SurveyTableOfContents, "Survey.Ab12Cd");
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
  const Case cases[] = {
      {FormSurveyInfo, nullptr, "ERROR1: No file name specified"},
      {SurveyTableOfContents, nullptr, "ERROR2: No file name specified"},
      {FormIdxTree, nullptr, "ERROR3: No file name specified"},
      {FormSurveyInfo, "survey2002-05-06-14-03-58.txt", "ERROR: Could not open Survey text file"},
      {FormSurveyInfo, "../../../../etc/passwd", "ERROR: Could not open Survey text file"},
      {SurveyTableOfContents, "/etc/passwd", "ERROR: Could not open Survey text file"},
      {FormIdxTree, "VXLRUVD.ACL", "ERROR: Could not open Survey text file"},
  };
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
  ASSERT_EQ(all.size(), 12u);
  // Sorted by change time, newest first (within one instant, later names first).
  for (size_t i = 1; i < all.size(); ++i) {
    struct stat a, b;
    stat((dir.path() + "/" + all[i - 1]).c_str(), &a);
    stat((dir.path() + "/" + all[i]).c_str(), &b);
    const bool newer = a.st_ctim.tv_sec > b.st_ctim.tv_sec ||
                       (a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec > b.st_ctim.tv_nsec);
    const bool same = a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    EXPECT_TRUE(newer || (same && all[i - 1] > all[i])) << all[i - 1] << " before " << all[i];
  }
  EXPECT_EQ(all.back(), made[0]);
  char* names[kSessionSlots];
  GetPreviousSessions(names, made[11].c_str());
  int count = 0;
  for (char* n : names)
    if (n) {
      ++count;
      EXPECT_NE(std::string(n), made[11]);
    }
  EXPECT_EQ(count, 10);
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
  EXPECT_EQ(Render(FormReportFileName, kSession), std::string("?") + kSession);
  EXPECT_EQ(Render(FormDetailFilter, nullptr),
            "<OPTION VALUE=5 >Show All Details and Differences &nbsp</OPTION>\n");
}

}  // namespace
