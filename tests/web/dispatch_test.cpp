// URL dispatch of the survey pages: both URL tables with their actions,
// the browser kind, methods, the argument string's cleaning, the names a
// request may use, and the registration record.
#include "web/dispatch.h"

#include <gtest/gtest.h>

#include "tests/web/web_test_support.h"

namespace {

using webtest::Block;

// Holds "MSIE" in capitals, which is what selects the second URL table; the lower-case "msie 6"
// further down does not.
constexpr char kMsie[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

// One request and its expected answer: path and msie go in, code and page are compared. With code
// 0 the page is not looked at.
struct Route {
  const char* path;
  bool msie;
  DWORD code;        // 0: nothing sent
  const char* page;  // below the template directory; null: the translated path
};

TEST(Dispatch, EveryUrlGoesToItsTemplateTheWayItsActionSays) {
  // The expected paths are this string with the page name put straight after it, so the closing
  // slash matters.
  SetSurveyTemplateDirectory("/t/html/");
  // The same URL can differ by browser: /Survey/Header.Htm is a form for others, but with MSIE it
  // falls through to the translated path as a plain file. Letter case is ignored, and one trailing
  // slash is accepted on the root alone: "/Survey/" is the home page, "/Survey//" is not.
  const Route routes[] = {
      {"/Survey", false, HSE_REQ_SEND_GENERIC_FORM, "Home.htm"},
      {"/survey", false, HSE_REQ_SEND_GENERIC_FORM, "Home.htm"},
      {"/SURVEY/HOME.HTM", false, HSE_REQ_SEND_GENERIC_FORM, "Home.htm"},
      {"/Survey/", false, HSE_REQ_SEND_GENERIC_FORM, "Home.htm"},  // the root as people type it
      {"/Survey//", false, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/Home.Htm/", false, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/Header.Htm", false, HSE_REQ_SEND_GENERIC_FORM, "Header.htm"},
      {"/Survey/Survey.Htm", false, HSE_REQ_SEND_GENERIC_FORM, "Survey.htm"},
      {"/Survey/Survey.Idi", false, HSE_REQ_SEND_GENERIC_FILE, "Survey.idi"},
      {"/Survey/Options.Htm", false, HSE_REQ_SEND_GENERIC_FORM, "DOptions.htm"},
      {"/Survey/Progress.Htm", false, 0, nullptr},
      {"/Survey/PHeader.Htm", false, HSE_REQ_SEND_GENERIC_FORM, "PHeader.htm"},
      {"/Survey/SelIdi.htm", false, HSE_REQ_SEND_GENERIC_FILE, "SelIdi.htm"},
      {"/Survey/SurveyExe", false, HSE_REQ_SEND_GENERIC_FILE, "SurveyExe"},
      {"/Survey/Survey.Idx", false, HSE_REQ_SEND_GENERIC_FILE, "Survey.idx"},
      {"/Survey/IdxTree.htm", false, HSE_REQ_SEND_GENERIC_FORM, "IdxTree.htm"},
      {"/Survey/SoftwareMonitor", false, HSE_REQ_SEND_GENERIC_FILE, "Monstat.mof"},
      {"/Survey/ViewSession", false, HSE_REQ_SEND_GENERIC_FORM, "Home.htm"},
      {"/Survey/ReptHDR.Htm", false, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/PreOpts.Htm", false, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey", true, HSE_REQ_SEND_GENERIC_FORM, "DHome.htm"},
      {"/survey/", true, HSE_REQ_SEND_GENERIC_FORM, "DHome.htm"},
      {"/Survey/Survey.Htm", true, HSE_REQ_SEND_GENERIC_FORM, "DSurvey.htm"},
      {"/Survey/ReptHDR.Htm", true, HSE_REQ_SEND_GENERIC_FORM, "ReptHDR.htm"},
      {"/Survey/PreOpts.Htm", true, HSE_REQ_SEND_GENERIC_FORM, "DOptions.htm"},
      {"/Survey/ViewSession", true, HSE_REQ_SEND_GENERIC_FORM, "DSurvey.htm"},
      {"/Survey/Progress.Htm", true, 0, nullptr},
      {"/Survey/Header.Htm", true, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/PHeader.Htm", true, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/SelIdi.htm", true, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/Survey.Idx", true, HSE_REQ_SEND_GENERIC_FILE, nullptr},
      {"/Survey/IdxTree.htm", true, HSE_REQ_SEND_GENERIC_FILE, nullptr},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(std::string(r.path) + (r.msie ? " (MSIE)" : ""));
    Block b(r.path);
    if (r.msie) b.request.agent = kMsie;
    EXPECT_EQ(HttpExtensionProc(&b.ecb), HSE_STATUS_SUCCESS);
    if (r.code == 0) {
      EXPECT_EQ(b.request.sends, 0);
      // Nothing was sent, so there is no code, path or tag table to compare; the success status
      // was checked above.
      continue;
    }
    // An ASSERT, because the recorded fields below mean nothing unless exactly one reply went out;
    // it ends the whole test, not just this row.
    ASSERT_EQ(b.request.sends, 1);
    EXPECT_EQ(b.request.code, r.code);
    EXPECT_EQ(b.request.path, r.page ? std::string("/t/html/") + r.page : std::string(b.translated));
    // Forms must carry the tag table itself, compared by address, since the tags in the page are
    // filled from it; plain files must carry none.
    if (r.code == HSE_REQ_SEND_GENERIC_FORM)
      EXPECT_EQ(b.request.tags, static_cast<const void*>(SurveyFormTags));
    else
      EXPECT_EQ(b.request.tags, nullptr);
  }
}

TEST(Dispatch, OnlyExactGetAndPostReachTheDispatch) {
  // "get" is here because the method match is case-sensitive. A refused method still returns
  // success, so the count of sends is what tells it apart.
  for (const char* method : {"HEAD", "PUT", "get", "OPTIONS"}) {
    Block b("/Survey");
    snprintf(b.method, sizeof b.method, "%s", method);
    EXPECT_EQ(HttpExtensionProc(&b.ecb), HSE_STATUS_SUCCESS) << method;
    EXPECT_EQ(b.request.sends, 0) << method;
  }
  Block post("/Survey");
  snprintf(post.method, sizeof post.method, "POST");
  HttpExtensionProc(&post.ecb);
  EXPECT_EQ(post.request.sends, 1);
  // Calls ProcessRequest directly, without going through HttpExtensionProc, so this checks the
  // handling of an empty path by itself.
  Block none("");
  EXPECT_EQ(ProcessRequest(&none.ecb), HSE_STATUS_SUCCESS);
  EXPECT_EQ(none.request.sends, 0);
}

TEST(Dispatch, BrowserKindIsMsieInTheAgentCaseSensitive) {
  const std::pair<const char*, int> agents[] = {
      {kMsie, 1}, {"msie 6", 0}, {"Mozilla/5.0 Chrome/120", 0}, {"", 0}};
  for (const auto& [agent, want] : agents) {
    Block b;
    b.request.agent = agent;
    EXPECT_EQ(BrowserSupportedDynamicHTML(&b.ecb), want) << agent;
  }
}

TEST(Dispatch, ArgumentStringIsCleanedInTheServersBuffer) {
  // Text up to and including the last ".." goes, with the slash after it: "a/../b" gives "b". The
  // ".." need not be a whole path part, as "a../b" shows. A slash that stays becomes a space, so
  // "/x" gives " x".
  const std::pair<const char*, const char*> cases[] = {
      {"../../x", "x"}, {"a/../b", "b"}, {"/x", " x"}, {"plain", "plain"}, {"a../b", "b"},
  };
  for (const auto& [in, want] : cases) {
    Block b;
    b.Arguments(in);
    const char* got = GetEcbParameters(&b.ecb);
    ASSERT_NE(got, nullptr) << in;
    EXPECT_STREQ(got, want) << in;
    // The result points into the server's own buffer.
    EXPECT_GE(got, b.request.argumentBuffer);
    EXPECT_LT(got, b.request.argumentBuffer + sizeof b.request.argumentBuffer);
  }
  // When nothing but slashes is left the result is null, not an empty or blank string, so callers
  // have to test the pointer.
  for (const char* none : {"///", "/", ""}) {
    Block b;
    b.Arguments(none);
    EXPECT_EQ(GetEcbParameters(&b.ecb), nullptr) << "'" << none << "'";
  }
  Block missing;
  EXPECT_EQ(GetEcbParameters(&missing.ecb), nullptr);
}

TEST(Dispatch, RequestNamesMustBeStoredSessionsOrComparisonOutputs) {
  // The date parts have fixed widths and the whole name must match: seconds of one or three digits
  // fail, and so does anything before "survey" or after ".txt", which keeps path parts out.
  const std::pair<const char*, int> sessions[] = {
      {"survey2002-05-06-14-03-59.txt", 1},
      {"survey2002-05-06-14-03-5.txt", 0},
      {"survey2002-05-06-14-03-599.txt", 0},
      {"survey2002_05-06-14-03-59.txt", 0},
      {"survey2002-05-06-14-03-59.txt.bak", 0},
      {"Survey2002-05-06-14-03-59.txt", 0},
      {"../survey2002-05-06-14-03-59.txt", 0},
      {"survey2002-05-06-14-03-59.txt/../../etc/passwd", 0},
      {"survey-a-b-c-d-e.txt", 0},
      {"", 0},
  };
  for (const auto& [name, want] : sessions) EXPECT_EQ(IsSessionName(name), want) << name;
  EXPECT_EQ(IsSessionName(nullptr), 0);
  // Takes session names, the same stamp after "compare", and "Survey." with six more characters.
  // "a1/2c3" has the right length, so the slash is what refuses it.
  const std::pair<const char*, int> reports[] = {
      {"survey2002-05-06-14-03-59.txt", 1}, {"compare2002-05-06-14-03-59.txt", 1},
      {"Survey.a1B2c3", 1},                 {"Survey.a1B2c", 0},
      {"Survey.a1/2c3", 0},                 {"Survey.../..", 0},
      {"passwd", 0},                        {"compare.txt", 0},
  };
  for (const auto& [name, want] : reports) EXPECT_EQ(IsReportName(name), want) << name;
}

TEST(Dispatch, TagTableKeepsTheFixedOrderAndEndsWithNull) {
  const char* const order[] = {"FormDetailFilter", "FormProgramVersion", "FormSurveyVersionNumber",
                               "SurveyTableOfContents", "FormSurveyInfo", "FormTime", "TimeOption",
                               "LastBaseOption", "LastCompareOption", "LastFilterOption", "FormDHTMLSessionTable",
                               "FormDHTMLFileSessionTable", "FormSampleSchedule", "FormIdxTree",
                               "FormReportFileName", "FormSessionPages"};
  // Every entry present appears in the fixed order (the option tags join
  // the table with the option pages).
  size_t next = 0;
  int entries = 0;
  // next never moves back, so an entry out of place runs off the end: FormSurveyInfo (index 4)
  // after FormTime (index 5) is not found again, next reaches 16 and the ASSERT fails. An unknown
  // name ends the same way.
  for (const RUVOHtmlTag* t = SurveyFormTags; t->name != nullptr; ++t, ++entries) {
    EXPECT_NE(t->callback, nullptr) << t->name;
    while (next < std::size(order) && strcmp(order[next], t->name) != 0) ++next;
    ASSERT_LT(next, std::size(order)) << t->name << " out of order";
  }
  // Without a minimum, an empty table would pass the loop unchecked.
  EXPECT_GE(entries, 7);
}

TEST(Dispatch, RegistrationRecordEncodesAsTheSurveyExtension) {
  // Left uninitialised, so the fields compared below must come from FillSurveyExtension. The
  // record is then encoded and decoded into back, which starts zeroed.
  RUVOIsapiExtension e;
  FillSurveyExtension(&e, "/opt/vexlan/survey/html/");
  uint8_t bytes[kRuvoIsapiExtensionSize];
  VxlRuvoEncodeIsapiExtension(e, bytes);
  RUVOIsapiExtension back{};
  VxlIsapiPresence present{};
  ASSERT_EQ(VxlRuvoDecodeIsapiExtension(bytes, sizeof bytes, &back, &present), 0);
  EXPECT_EQ(back.Size, 1084u);
  EXPECT_STREQ(back.Name, "/Survey");
  EXPECT_STREQ(back.File, "");
  EXPECT_STREQ(back.Script, "");
  EXPECT_STREQ(back.UrlBase, "/opt/vexlan/survey/html/");
  EXPECT_EQ(back.Flags, 32u);
  EXPECT_EQ(back.DescriptionCount, 3u);
  EXPECT_EQ(back.PropertiesCount, 2u);
  EXPECT_EQ(back.StatusCount, 0u);
  // Presence has to agree with the counts: three descriptions and two properties are there, and a
  // status count of 0 goes with no status table.
  EXPECT_TRUE(present.description && present.properties && !present.status);
  EXPECT_TRUE(present.getExtensionVersion && present.httpExtensionProc && present.terminateExtension);
  // The nested tables are read from e, the record as filled in, not from the decoded copy.
  ASSERT_NE(e.Properties, nullptr);
  EXPECT_STREQ(e.Properties[0].Name, "SurveySample");
  EXPECT_EQ(e.Properties[0].MessageCount, 3u);
  EXPECT_EQ(e.Properties[0].ReadAccess, 1u);
  EXPECT_EQ(e.Properties[0].WriteAccess, 3u);
  EXPECT_STREQ(e.Properties[0].Messages[1].Content, "Allow Survey Configuration Sample (JPN)");
  // The counts include a closing entry of size 0: PropertiesCount is 2 with the end at index 1,
  // DescriptionCount is 3 with the end at index 2.
  EXPECT_EQ(e.Properties[1].Size, 0u);
  EXPECT_NE(strstr(e.Description[1].Content, "/survey/vsu.gif"), nullptr);
  EXPECT_EQ(strstr(e.Description[0].Content, "/survey/vsu.gif"), nullptr);
  EXPECT_EQ(e.Description[2].Size, 0u);
}

}  // namespace
