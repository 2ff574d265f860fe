// Option requests: schedule lines, crontab rewrites, argument cleaning and
// splitting, refused session names, rights and the one-at-a-time rule,
// captures and comparisons through a stand-in collector, the children's
// surroundings and the trace file.
#include "web/options.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "server/base/pool.h"
#include "server/base/source_place.h"
#include "server/access/sessions.h"
#include "server/base/working_set.h"
#include "server/http/request.h"
#include "web/capture.h"
#include "web/dispatch.h"
#include "web/schedule.h"
#include "tests/web/web_test_support.h"

namespace {

using webtest::ReadFile;
using webtest::ReportDir;

// The number of files in DIRECTORY.
int Files(const std::string& directory) {
  // Entries whose name starts with a dot are left out, which covers . and .. as well as hidden
  // files. A directory that cannot be opened gives 0, the same as an empty one.
  int files = 0;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
  }
  return files;
}

constexpr char kSession[] = "survey2002-05-06-14-03-59.txt";
constexpr char kOtherSession[] = "survey2002-05-07-10-00-00.txt";

// A scratch directory with stand-ins for crontab and the collector that
// log their arguments; the pages are pointed at them.
class Standins {
 public:
  // mkdtemp fills in the XXXXXX inside the array it is given, so the pattern has to be a writable
  // array and not a pointer to a literal. The scripts are written before the pages are pointed at
  // them.
  Standins() {
    char pattern[] = "/tmp/web_options.XXXXXX";
    dir_ = mkdtemp(pattern);
    Write("crontab",
          "#!/bin/sh\n"
          "echo \"crontab $*\" >>'" + dir_ + "/log'\n"
          "case \"$1\" in\n"
          "  -l) [ -f '" + dir_ + "/table' ] || { echo 'no crontab for root' >&2; exit 1; }; cat '" + dir_ + "/table' ;;\n"
          "  -) cat >'" + dir_ + "/table' ;;\n"
          "  *) exit 1 ;;\n"
          "esac\n");
    // The collector: -o writes a report unless told to fail, -c writes a
    // comparison into the file after -of, -u drops survey lines.
    Write("survey",
          "#!/bin/sh\n"
          "echo \"survey $*\" >>'" + dir_ + "/log'\n"
          "[ -e '" + dir_ + "/fail' ] && { echo half >\"$2\"; exit 255; }\n"
          "case \"$1\" in\n"
          "  -o) echo report >\"$2\" ;;\n"
          "  -c) echo \"compare $2 $3\" >\"$5\" ;;\n"
          "  -u) grep -v /opt/vexlan/survey/survey '" + dir_ + "/table' >'" + dir_ + "/t2'; mv '" + dir_ + "/t2' '" + dir_ + "/table' ;;\n"
          "esac\n");
    SetSurveyCrontabProgram((dir_ + "/crontab").c_str());
    SetSurveyProgramPath((dir_ + "/survey").c_str());
    SetSurveyTracePath((dir_ + "/trace").c_str());
    // The option state is reached without a handle and so outlives a test. Clearing it here and
    // again in the destructor keeps one test's choices from showing up in the next.
    ResetSurveyOptionState();
  }
  // The paths are taken back before the directory goes, so that the settings do not keep naming
  // scripts that have been deleted.
  ~Standins() {
    SetSurveyCrontabProgram(nullptr);
    SetSurveyProgramPath(nullptr);
    SetSurveyTracePath(nullptr);
    ResetSurveyOptionState();
    std::string command = "rm -rf '" + dir_ + "'";
    (void)!system(command.c_str());
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the mode changes or a child runs it. Plain data files get mode 0755 as well, and the
  // trace file test depends on that.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
    chmod((dir_ + "/" + name).c_str(), 0755);
  }
  std::string Read(const std::string& name) const { return ReadFile(dir_ + "/" + name); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// A request record of its own pool group (no server) with an
// administrator's session: what the next page reads, and the message the
// options page shows.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
// The session is a member and the request points to it, so the object has to stay where it was
// built. The declared destructor and the unique_ptr members rule out copying and moving it.
struct PooledRequest {
  std::unique_ptr<RUVOWorkingSet> ws = std::make_unique<RUVOWorkingSet>();
  std::unique_ptr<HTTPRequestPacket> request = std::make_unique<HTTPRequestPacket>();
  RUVOHttpSession session{};
  PooledRequest() {
    request->workingSet = ws.get();
    request->poolGroup = kPoolNewGroup;
    request->socket = -1;
    // The token is tied to an account: accountName and formTokenAccount have to agree for it to
    // count. A test below changes just accountName to "operator" and gets 403.
    snprintf(session.accountName, sizeof session.accountName, "administrator");
    snprintf(session.formTokenAccount, sizeof session.formTokenAccount, "administrator");
    snprintf(session.formToken, sizeof session.formToken, "%s", kToken);
    request->session = &session;
  }
  ~PooledRequest() {
    // The pools are freed in the destructor body because the members, the working set among them,
    // are still alive there and are destroyed right after it.
    if (ws->poolRoot != 0) VxlRuvoFreePools(ws->poolRoot, VXL_HERE);
  }
  // Null means that no message was set for the page; the tests use that to tell a quiet success
  // from a refusal.
  const char* Message() { return VxlRuvoFindTag(request.get(), "SurveyMessage"); }
};

// A control block whose support functions give the arguments and a rights
// word for SurveySample; the arguments carry the session's form token as
// the options page sends it unless told otherwise.
struct OptionBlock {
  EXTENSION_CONTROL_BLOCK ecb{};
  char buffer[4096] = {};
  // Keeps a request without an argument string (a null pointer) apart from one whose string is
  // empty.
  bool hasArguments = false;
  DWORD rights = 0;
  // Counts how often the rights were asked for, which lets a test tell a request turned away
  // before the rights check from one turned away by it.
  int securityChecks = 0;

  // Support is a plain function and gets no pointer to its block, so the block made last is found
  // through this static. Handle must therefore be called on a block before the next one is
  // constructed.
  static OptionBlock*& Current() {
    static OptionBlock* current = nullptr;
    return current;
  }
  // Codes other than the two handled here succeed without doing anything. Both answers go back
  // through the last parameter, whose meaning depends on the code.
  static BOOL Support(HCONN, DWORD code, void* data, DWORD*, DWORD* dataType) {
    OptionBlock* b = Current();
    if (code == HSE_REQ_PARSE_METHOD) {
      char* text = b->hasArguments ? b->buffer : nullptr;
      // The parameter is declared as a DWORD pointer but receives a whole char pointer, which is
      // wider on a 64-bit system. memcpy copies all its bytes without a mistyped store, and the
      // caller has to provide room for a pointer.
      memcpy(dataType, &text, sizeof text);
    } else if (code == HSE_REQ_CHECK_SECURITY) {
      ++b->securityChecks;
      // For another resource name the caller's word stays as it was, so a handler that asked about
      // the wrong name would not be given the rights of the test.
      if (strcmp(static_cast<const char*>(data), "SurveySample") == 0) *dataType = b->rights;
    }
    return kTrue;
  }
  PooledRequest own;
  // A null token sends no FormToken at all, while an empty string sends "&FormToken=" with nothing
  // after it. The default rights word of 0 grants nothing, so a test of a change has to pass its
  // rights.
  explicit OptionBlock(const char* arguments, DWORD rightsWord = 0, const char* token = kToken)
      : rights(rightsWord) {
    Current() = this;
    hasArguments = arguments != nullptr;
    if (arguments && token) snprintf(buffer, sizeof buffer, "%s&FormToken=%s", arguments, token);
    else if (arguments) snprintf(buffer, sizeof buffer, "%s", arguments);
    ecb.ServerSupportFunction = Support;
    // ConnID carries the request packet, through which the session and its token are found. Tests
    // that look at the request afterwards put their own packet here before calling Handle.
    ecb.ConnID = own.request.get();
  }
  // 256 is the size of the page arrays in the tests. The page is both input and output: it holds
  // the requested template and is overwritten when another page is to be shown.
  int Handle(char* page) { return HandleOptionRequest(&ecb, 0, page, 256); }
};

// Both bits are needed. The rights test below refuses 0x00000002, which lacks the high bit, and
// 0x80000001, which has the high bit but not the write bit.
constexpr DWORD kWrite = 0x80000002;

// The fields are minute, hour, day of month, month and day of week, with Sunday as 0. PM adds 12
// except at 12 itself, so 6 PM gives 18 and 12 PM stays 12, while 12 AM becomes 0.
TEST(ScheduleLine, EachChoiceGivesItsCrontabLine) {
  struct Case {
    const char *day, *time, *half, *interval, *line;
  } cases[] = {
      {"Wednesday", "6", "AM", "Weekly", "00 06 * * 3"},
      {"Wednesday", "6", "PM", "Weekly", "00 18 * * 3"},
      {"Friday", "12", "PM", "Weekly", "00 12 * * 5"},  // noon
      {"Friday", "12", "AM", "Weekly", "00 00 * * 5"},  // midnight
      {"Sunday", "1", "am", "weekly", "00 01 * * 0"},
      {"Saturday", "11", "pm", "WEEKLY", "00 23 * * 6"},
      {"Sunday", "3", "AM", "Daily", "00 03 * * *"},
      {"Sunday", "3", "AM", "daily", "00 03 * * *"},
      {"Sunday", "3", "AM", "Bimonthly", "00 03 1,15 * *"},
      {"Sunday", "3", "AM", "bimonthly", "00 03 1,15 * *"},
      {"Sunday", "3", "AM", "Monthly", "00 03 1 * *"},
      {"Sunday", "3", "AM", "monthly", "00 03 * * *"},  // only the exact name is monthly
      {"Funday", "3", "AM", "Daily", "00 03 * * *"},    // the day matters only weekly
  };
  for (const Case& c : cases) {
    std::string line;
    SurveyScheduleChoice choice{c.day, c.time, c.half, c.interval};
    ASSERT_EQ(BuildScheduleLine(choice, &line), kScheduleDone) << c.time << c.half << c.interval;
    EXPECT_EQ(line, std::string(c.line) + " /opt/vexlan/survey/survey") << c.time << c.half << c.interval;
  }
}

// The bad days are tried with Weekly because the other intervals ignore the day. Day names are
// compared exactly, so "monday" is refused although AM, PM and Weekly are accepted in other cases.
TEST(ScheduleLine, ValuesOutOfRangeAreRefusedWithAReason) {
  struct Case {
    const char *day, *time, *half, *interval;
    int result;
  } cases[] = {
      {"Monday", "0", "AM", "Daily", kScheduleBadHour},   {"Monday", "13", "AM", "Daily", kScheduleBadHour},
      {"Monday", "", "AM", "Daily", kScheduleBadHour},    {"Monday", "6x", "AM", "Daily", kScheduleBadHour},
      {"Monday", "-1", "AM", "Daily", kScheduleBadHour},  {"Monday", "123", "AM", "Daily", kScheduleBadHour},
      {"Monday", "6", "XM", "Daily", kScheduleBadHalf},   {"Monday", "6", "", "Daily", kScheduleBadHalf},
      {"Funday", "6", "AM", "Weekly", kScheduleBadDay},   {"monday", "6", "AM", "Weekly", kScheduleBadDay},
  };
  for (const Case& c : cases) {
    // The marker text shows that a refused choice leaves the caller's line alone instead of
    // clearing it or filling it halfway.
    std::string line = "unchanged";
    SurveyScheduleChoice choice{c.day, c.time, c.half, c.interval};
    EXPECT_EQ(BuildScheduleLine(choice, &line), c.result) << c.day << " " << c.time << " " << c.half;
    EXPECT_EQ(line, "unchanged");
    EXPECT_STRNE(SurveyScheduleMessage(c.result), "");
  }
}

TEST(CrontabRewrite, KeepsEveryJobAndDropsOnlyComments) {
  // The table mixes what a rewrite has to tell apart: whole-line comments, an indented one, a #
  // inside a job, a survey job, an empty line and a last line without its newline.
  const std::string table =
      "# m h dom mon dow command\n"
      "0 3 * * * /usr/local/bin/backup # nightly\n"
      "   \t# indented comment\n"
      "0 0 * * * /opt/vexlan/survey/survey\n"
      "\n"
      "*/5 * * * * /usr/bin/true";  // no final newline
  // With false the survey job already in the table stays beside the added one. The # after the
  // backup command is part of that job and is kept, and the last line gains a newline so that the
  // new job does not run into it.
  EXPECT_EQ(RewriteCrontab(table, false, "00 06 * * 3 /opt/vexlan/survey/survey"),
            "0 3 * * * /usr/local/bin/backup # nightly\n"
            "0 0 * * * /opt/vexlan/survey/survey\n"
            "\n"
            "*/5 * * * * /usr/bin/true\n"
            "00 06 * * 3 /opt/vexlan/survey/survey\n");
  // With true the survey jobs are dropped, and a null line adds nothing. The empty line survives,
  // so just comments and survey jobs are lost.
  EXPECT_EQ(RewriteCrontab(table, true, nullptr),
            "0 3 * * * /usr/local/bin/backup # nightly\n\n*/5 * * * * /usr/bin/true\n");
  EXPECT_EQ(RewriteCrontab("", false, "x"), "x\n");
  EXPECT_EQ(SurveyCronLines(table), std::vector<std::string>{"0 0 * * * /opt/vexlan/survey/survey"});
}

// The result tells whether anything is left after cleaning: "///" cleans to nothing and gives
// false. In "a/../b" the part before the dots goes as well, and the slash of "/x" leaves a blank
// behind.
TEST(OptionArguments, CleanedAsThePagesCleanThem) {
  struct Case {
    const char* raw;
    bool any;
    const char* cleaned;
  } cases[] = {
      {"../../x", true, "x"}, {"a/../b", true, "b"}, {"///", false, ""}, {"/x", true, " x"},
      {"", false, ""},        {nullptr, false, ""},  {"i0=1", true, "i0=1"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(CleanOptionArguments(c.raw, &out), c.any) << (c.raw ? c.raw : "(null)");
    EXPECT_EQ(out, c.cleaned) << (c.raw ? c.raw : "(null)");
  }
}

// Empty pieces are dropped, so "a&&b" gives two. Leading blanks are skipped but trailing ones
// kept, a separator inside quotes does not split, and a line end stops the splitting, so "c&d"
// after it is lost.
TEST(OptionArguments, SplitLikeThePagesArguments) {
  struct Case {
    const char* text;
    const char* separators;
    std::vector<std::string> pieces;
  } cases[] = {
      {"o1=a&o2=b&i1=1", "&", {"o1=a", "o2=b", "i1=1"}},
      {"o2=", "=", {"o2"}},  // an empty value leaves one part
      {"i0", "=", {"i0"}},
      {"a=b=c", "=", {"a", "b", "c"}},
      {"a&&b", "&", {"a", "b"}},
      {" a & b", "&", {"a ", "b"}},
      {"\"x&y\"&z", "&", {"\"x&y\"", "z"}},
      {"a;b&c&d", "&", {"a;b&c&d"}},  // after ';' the rest is one piece
      {"a&b\r\nc&d", "&", {"a", "b"}},
      {"", "&", {}},
  };
  for (const Case& c : cases) {
    // The splitter takes a writable buffer and returns pointers to its pieces, so it gets a copy
    // of the case's text, and each piece is copied into a string before it is compared.
    std::string text = c.text;
    std::vector<std::string> got;
    for (char* piece : SplitOptionArguments(text.data(), c.separators, 4096)) got.emplace_back(piece);
    EXPECT_EQ(got, c.pieces) << c.text;
  }
}

TEST(OptionState, RecordsValuesCutToTheirFields) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "report\n");
  SurveyOptionCommands commands;
  // Option names match in any case, as L1 and ampm show. "Wednesdays" is cut to the nine letters
  // of the longest day name, "4x" is read as 4, and the later lf=9 leaves that 4 alone.
  ApplyOptionArguments(std::string("L1=") + kSession + "&rf=4x&SDay=Wednesdays&STime=11&ampm=PM&SInterval=Daily&lf=9",
                       reports.path().c_str(), &commands);
  SurveyOptionState state;
  GetSurveyOptionState(&state);
  EXPECT_STREQ(state.lastO1, kSession);
  EXPECT_EQ(state.lastF, 4);
  EXPECT_STREQ(state.sDay, "Wednesday");
  EXPECT_STREQ(state.sTime, "11");
  EXPECT_STREQ(state.amPm, "PM");
  EXPECT_STREQ(state.sInterval, "Daily");
  // Recording choices must not start anything: none of these options asks for a capture, a
  // comparison or a change of the schedule.
  EXPECT_FALSE(commands.capture || commands.compare || commands.schedule || commands.unschedule);
  EXPECT_TRUE(commands.refusedName.empty());
}

TEST(OptionState, SessionNamesMustBeStoredSessions) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "report\n");
  reports.Put("compare2002-05-06-14-03-59.txt", "comparison\n");
  reports.Put("notes.txt", "other\n");
  mkdir((reports.path() + "/survey2002-05-06-14-04-00.txt").c_str(), 0755);  // not a file
  const char* refused[] = {
      "../etc/passwd", "/etc/passwd", "..", "notes.txt", "compare2002-05-06-14-03-59.txt",
      "survey2002-05-06-14-03-58.txt",  // well formed, not stored
      "survey2002-05-06-14-04-00.txt", "survey2002-05-06-14-03-59.txt/../notes.txt",
      "x/survey2002-05-06-14-03-59.txt", "survey2002-05-06-14-03-59.txt.bak",
  };
  for (const char* option : {"o1", "o2", "l1", "l2"}) {
    for (const char* name : refused) {
      // The reset inside the loop makes the empty names below speak for this case and not for an
      // earlier one.
      ResetSurveyOptionState();
      SurveyOptionCommands commands;
      ApplyOptionArguments(std::string(option) + "=" + name, reports.path().c_str(), &commands);
      SurveyOptionState state;
      GetSurveyOptionState(&state);
      EXPECT_STREQ(state.lastO1, "") << option << "=" << name;
      EXPECT_STREQ(state.lastO2, "") << option << "=" << name;
      EXPECT_FALSE(commands.compareGiven) << option << "=" << name;
      // Malformed names, well-formed but missing ones and a directory all give the same message.
      EXPECT_NE(commands.refusedName.find("ERROR: Could not open Survey text file"), std::string::npos) << name;
    }
  }
  // The counterpart to the refusals: with the same directory a stored name passes, so the checks
  // above do not succeed merely because every name is turned away.
  SurveyOptionCommands commands;
  ApplyOptionArguments(std::string("o2=") + kSession, reports.path().c_str(), &commands);
  EXPECT_TRUE(commands.compareGiven);
  EXPECT_TRUE(commands.refusedName.empty());
}

TEST(OptionRequest, ChangesNeedTheWriteRightEveryTime) {
  Standins standins;
  ReportDir reports;
  struct Case {
    const char* arguments;
    DWORD rights;
    int result;
  } cases[] = {
      {"ps=Configure&STime=6&AmPm=AM&SInterval=Daily", 0, 1015},
      {"ps=Configure&STime=6&AmPm=AM&SInterval=Daily", 0x00000002, 1015},  // not evaluated
      {"ps=Configure&STime=6&AmPm=AM&SInterval=Daily", 0x80000001, 1015},  // read only
      {"ps=disable", 0, 1015},
      {"i0=1", 0x80000001, 1015},
  };
  // The blocks carry a valid token, so each request gets as far as the rights check, and the
  // rights word alone decides the result.
  for (const Case& c : cases) {
    OptionBlock block(c.arguments, c.rights);
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), c.result) << c.arguments;
    EXPECT_EQ(block.securityChecks, 1) << c.arguments;
    EXPECT_STREQ(page, "/html/DOptions.htm");
  }
  EXPECT_EQ(standins.Read("log"), "");  // neither crontab nor the collector ran
}

TEST(OptionRequest, ChoicesAloneNeedNoRight) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "report\n");
  // Each request looks close to a change but is none: i1=1 with an empty o2 has nothing to compare
  // with, i0 has no value, and Later is neither Configure nor Disable.
  for (std::string arguments : {std::string("l1=") + kSession, std::string("i1=1&o2="), std::string("i0"),
                                std::string("ps=Later&SDay=Friday")}) {
    OptionBlock block(arguments.c_str());
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1) << arguments;
    EXPECT_EQ(block.securityChecks, 0) << arguments;
  }
  EXPECT_EQ(standins.Read("log"), "");
}

// A change posted without this session's form token (none, another
// session's, a cut one, one made before a logout) is refused as a whole:
// no child runs and not even the option values are recorded.
TEST(OptionRequest, ChangesWithoutTheSessionsFormTokenChangeNothing) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "a\n");
  reports.Put(kOtherSession, "b\n");
  standins.Write("table", "0 3 * * * /usr/local/bin/backup\n");
  const std::string compare = std::string("o1=") + kSession + "&o2=" + kOtherSession + "&i1=1";
  struct Case {
    std::string arguments;
    const char* token;
  };
  // The token has to match exactly. The rows try it missing, from another session, one character
  // short (31 of 32), in upper case and empty, over schedule, capture and compare requests.
  const std::vector<Case> cases = {
      {"ps=Configure&STime=5&AmPm=PM&SInterval=Daily&SDay=Friday", nullptr},
      {"ps=Configure&STime=5&AmPm=PM&SInterval=Daily&SDay=Friday", "fedcba9876543210fedcba9876543210"},
      {"ps=Configure&STime=5&AmPm=PM&SInterval=Daily&SDay=Friday", "0123456789abcdef0123456789abcde"},
      {"ps=Configure&STime=5&AmPm=PM&SInterval=Daily&SDay=Friday", "0123456789ABCDEF0123456789ABCDEF"},
      {"ps=Configure&STime=5&AmPm=PM&SInterval=Daily&SDay=Friday&FormToken=", nullptr},
      {"ps=Disable", nullptr},
      {"i0=1", nullptr},
      {"i0=1", ""},
      {compare, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + " / " + (c.token ? c.token : "no token"));
    OptionBlock block(c.arguments.c_str(), kWrite, c.token);
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 403);
    // The block has the write right, so the refusal can come from the token alone, and a count of
    // 0 shows that the token is checked before the rights.
    EXPECT_EQ(block.securityChecks, 0);
    EXPECT_STREQ(page, "/html/DOptions.htm");
    EXPECT_EQ(block.own.request->httpStatus, 403);
    SurveyOptionState state;
    GetSurveyOptionState(&state);
    // Wednesday is the day after a reset. The Friday posted by the schedule requests would show
    // here if options were recorded before the token was checked.
    EXPECT_STREQ(state.sDay, "Wednesday");
    EXPECT_STREQ(state.lastO2, "");
  }
  {
    // The token the page had before its session logged out is stale.
    OptionBlock block("i0=1", kWrite);
    // The block put the token into its arguments when it was constructed, so the logout afterwards
    // makes the token that is sent out of date.
    VxlRuvoLogoutUser(block.own.request.get());
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 403);
  }
  {
    // So is one whose session has changed account since.
    OptionBlock block("i0=1", kWrite);
    snprintf(block.own.session.accountName, sizeof block.own.session.accountName, "operator");
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 403);
  }
  EXPECT_EQ(standins.Read("log"), "");
  EXPECT_EQ(standins.Read("table"), "0 3 * * * /usr/local/bin/backup\n");
  EXPECT_EQ(Files(reports.path()), 2);

  // Choices alone need no token; with its token the same capture runs.
  OptionBlock choice((std::string("l1=") + kSession + "&SDay=Friday").c_str(), 0, nullptr);
  char page[256] = "/html/DOptions.htm";
  EXPECT_EQ(choice.Handle(page), 1);
  // Constructed after the choice block has been handled, because a new block takes over Current()
  // and would answer for the older one.
  OptionBlock capture("i0=1", kWrite);
  EXPECT_EQ(capture.Handle(page), 1);
  // The two stored sessions and the new capture make three.
  EXPECT_EQ(Files(reports.path()), 3);
}

TEST(OptionRequest, ScheduleAndUnscheduleThroughCrontab) {
  Standins standins;
  ReportDir reports;
  standins.Write("table", "0 3 * * * /usr/local/bin/backup # nightly\n# a comment\n");
  {
    // Hour 12 with PM stays 12 and Friday is day 5, which gives "00 12 * * 5". The rewrite keeps
    // the backup job and drops the comment line.
    OptionBlock block("ps=Configure&STime=12&AmPm=PM&SInterval=Weekly&SDay=Friday", kWrite);
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1);
    EXPECT_STREQ(page, "/html/DOptions.htm");
  }
  EXPECT_EQ(standins.Read("table"),
            "0 3 * * * /usr/local/bin/backup # nightly\n00 12 * * 5 /opt/vexlan/survey/survey\n");
  {
    // Out of range: the table stays as it was.
    OptionBlock block("ps=Configure&STime=13", kWrite);
    char page[256] = "/html/DOptions.htm";
    // An hour out of range is not an error of the request: the result is 1 as for a success, and
    // just the table shows that nothing was scheduled.
    EXPECT_EQ(block.Handle(page), 1);
  }
  EXPECT_EQ(standins.Read("table"),
            "0 3 * * * /usr/local/bin/backup # nightly\n00 12 * * 5 /opt/vexlan/survey/survey\n");
  {
    OptionBlock block("ps=disable", kWrite);
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1);
  }
  EXPECT_EQ(standins.Read("table"), "0 3 * * * /usr/local/bin/backup # nightly\n");
  // The refused hour left no trace here, so the choice is checked before the table is read.
  // Removing the jobs is left to the collector's -u and does not go through crontab.
  EXPECT_EQ(standins.Read("log"), "crontab -l\ncrontab -\nsurvey -u\n");
}

TEST(Crontab, AFailingListIsNotTakenForAnEmptyTable) {
  Standins standins;
  // This listing fails with a message other than "no crontab". Taking it for an empty table would
  // replace the jobs in the real one by a single survey line.
  standins.Write("crontab", "#!/bin/sh\necho 'crontab: cannot read' >&2\nexit 1\n");
  SurveyScheduleChoice choice{"Monday", "6", "AM", "Daily"};
  EXPECT_EQ(ScheduleSurvey(choice), kScheduleTableFailed);
  // The exit status is 1 as before, so just the message on standard error tells a user without a
  // table from a listing that failed. Here scheduling goes on and writes a table of one line.
  standins.Write("crontab",
                 "#!/bin/sh\n[ \"$1\" = -l ] && { echo 'no crontab for root' >&2; exit 1; }\ncat >'" +
                     standins.dir() + "/table'\n");
  EXPECT_EQ(ScheduleSurvey(choice), kScheduleDone);
  EXPECT_EQ(standins.Read("table"), "00 06 * * * /opt/vexlan/survey/survey\n");
}

TEST(Capture, WritesANamedReportOrNothing) {
  Standins standins;
  ReportDir reports;
  char name[80];
  ASSERT_EQ(CaptureSurveyReport(reports.path().c_str(), name, sizeof name), kCaptureDone);
  EXPECT_TRUE(IsSessionName(name)) << name;
  EXPECT_EQ(ReadFile(reports.path() + "/" + name), "report\n");
  EXPECT_EQ(standins.Read("log"), "survey -o " + reports.path() + "/" + name + " -f\n");

  // A failed capture leaves no half report behind.
  standins.Write("fail", "");
  sleep(1);  // a new time stamp
  ASSERT_EQ(CaptureSurveyReport(reports.path().c_str(), name, sizeof name), kCaptureFailed);
  // The name buffer still held the first report's name, so the empty string shows that a failure
  // clears it.
  EXPECT_STREQ(name, "");
  int files = 0;
  if (DIR* d = opendir(reports.path().c_str())) {
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
  }
  // The one file left is the report of the first, successful capture.
  EXPECT_EQ(files, 1);
}

TEST(Capture, ComparesTwoStoredSessionsIntoATemporaryFile) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "a\n");
  reports.Put(kOtherSession, "b\n");
  OptionBlock block((std::string("o1=") + kSession + "&o2=" + kOtherSession + "&i1=1").c_str(), kWrite);
  char page[256] = "/html/DOptions.htm";
  EXPECT_EQ(block.Handle(page), 1);
  EXPECT_EQ(std::string(page), std::string(SurveyTemplateDirectory()) + "Home.htm");
  const std::string log = standins.Read("log");
  const std::string prefix = "survey -c " + reports.path() + "/" + kSession + " " + reports.path() + "/" +
                             kOtherSession + " -of " + reports.path() + "/Survey.";
  ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << log;
  // The prefix ends in the seven characters "Survey.", so stepping back 7 and taking 13 gives the
  // whole file name with its six varying characters, in the form of Survey.Ab12Cd.
  const std::string output = log.substr(prefix.size() - 7, 13);
  EXPECT_TRUE(IsReportName(output.c_str())) << output;
  EXPECT_EQ(ReadFile(reports.path() + "/" + output),
            "compare " + reports.path() + "/" + kSession + " " + reports.path() + "/" + kOtherSession + "\n");
}

TEST(Capture, OneAtATime) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "a\n");
  reports.Put(kOtherSession, "b\n");
  {
    SurveyCaptureTurn first;
    ASSERT_TRUE(first.held());
    // A second turn is refused at once and does not wait. Waiting would hang here, as the first
    // turn belongs to the same thread.
    SurveyCaptureTurn second;
    EXPECT_FALSE(second.held());
    for (std::string arguments :
         {std::string("i0=1"), std::string("o1=") + kSession + "&o2=" + kOtherSession + "&i1=1"}) {
      OptionBlock block(arguments.c_str(), kWrite);
      char page[256] = "/html/DOptions.htm";
      EXPECT_EQ(block.Handle(page), 1) << arguments;
      EXPECT_STREQ(page, "/html/DOptions.htm") << arguments;  // told so on the options page
    }
    EXPECT_EQ(GenerateNewReportFile(nullptr, nullptr, 0), 1015);
  }
  // Neither request started a child while the turn was taken, even though both had the right and
  // the token.
  EXPECT_EQ(standins.Read("log"), "");
  SurveyCaptureTurn again;
  EXPECT_TRUE(again.held());  // released when the holder ended
}

TEST(Child, RunsWithAFixedPathDefaultSignalsAndOnlyTheStandardDescriptors) {
  int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec
  // Numbers below 3 are the standard descriptors, which the child is meant to have, so the check
  // would prove nothing with one of them.
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child gets the
  // default action only if it is restored before the program starts.
  sigaction(SIGPIPE, &ignore, &old);
  // The output comes in a fixed order that the checks below rely on: the path, "leaked" if the
  // descriptor is open, the SigIgn line, then the copy of the input.
  const std::string script = "echo \"$PATH\"; [ -e /proc/self/fd/" + std::to_string(leaked) +
                             " ] && echo leaked; grep SigIgn /proc/self/status; cat; echo err >&2; exit 7";
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  std::string input = "given\n", output, errors;
  SurveyChildRun run;
  run.input = &input;
  run.output = &output;
  run.errors = &errors;
  // The result says whether the child could be run; the 7 it exits with is no failure of the call
  // and is found in exitStatus.
  EXPECT_EQ(RunSurveyChild("/bin/sh", argv, &run), 0);
  sigaction(SIGPIPE, &old, nullptr);
  close(leaked);
  EXPECT_EQ(run.exitStatus, 7);
  const size_t ignored = output.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << output;
  // The daemon ignores SIGPIPE; its child must not.
  const unsigned long long mask = strtoull(output.c_str() + ignored + 8, nullptr, 16);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, which is 13 on Linux, is bit 12. The 8 skipped
  // above is the length of "SigIgn:" and its tab.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << output;
  // Just the path line may stand before SigIgn, so a "leaked" line would make this comparison fail
  // as well.
  EXPECT_EQ(output.substr(0, ignored), "/usr/sbin:/usr/bin:/sbin:/bin\n");
  EXPECT_EQ(output.substr(output.find('\n', ignored) + 1), "given\n");
  EXPECT_EQ(errors, "err\n");
  const char* missing[] = {"nothing", nullptr};
  EXPECT_NE(RunSurveyChild("/nonexistent/program", missing, &run), 0);
}

TEST(TraceFile, AppendedOnlyToARegularFileOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Standins standins;
  ReportDir reports;
  SurveyOptionCommands commands;
  // The piece "bad" has no = and leaves no entry in the trace, while the option after it is still
  // handled.
  ApplyOptionArguments("SDay=Monday&bad&STime=3", reports.path().c_str(), &commands);
  EXPECT_EQ(standins.Read("trace"),
            "\n\n\nNew Command\n\nCommand --> SDay,  Value --> Monday\n\nCommand --> STime,  Value --> 3\n");
  struct stat status {};
  ASSERT_EQ(stat((standins.dir() + "/trace").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Through a symbolic link, or a file others may read: nothing written.
  standins.Write("target", "");
  unlink((standins.dir() + "/trace").c_str());
  ASSERT_EQ(symlink((standins.dir() + "/target").c_str(), (standins.dir() + "/trace").c_str()), 0);
  ApplyOptionArguments("SDay=Tuesday", reports.path().c_str(), &commands);
  EXPECT_EQ(standins.Read("target"), "");
  // Removes the link and not its target. Without this, the next Write would follow the link and
  // fill the target file.
  unlink((standins.dir() + "/trace").c_str());
  standins.Write("trace", "");  // mode 0755
  ApplyOptionArguments("SDay=Tuesday", reports.path().c_str(), &commands);
  EXPECT_EQ(standins.Read("trace"), "");
  SurveyOptionState state;
  GetSurveyOptionState(&state);
  EXPECT_STREQ(state.sDay, "Tuesday");  // the option still took effect
}

TEST(ScheduleSelectors, MarkTheChosenValues) {
  SurveyOptionState state{};
  snprintf(state.sDay, sizeof state.sDay, "Friday");
  snprintf(state.sTime, sizeof state.sTime, "12");
  snprintf(state.amPm, sizeof state.amPm, "PM");
  snprintf(state.sInterval, sizeof state.sInterval, "Monthly");
  const std::string out = SampleScheduleSelectors(state);
  // Searching backwards from position 0 can match just at the start, which makes this a test for a
  // prefix.
  EXPECT_EQ(out.rfind("<select name=Sday size=1>\n", 0), 0u);
  EXPECT_NE(out.find("   <option value=\"Friday\" selected> Friday </option>\n"), std::string::npos);
  EXPECT_NE(out.find("   <option value=\"Monday\" > Monday </option>\n"), std::string::npos);
  EXPECT_NE(out.find("   <option value = \"12\" selected> 12 </option>\n"), std::string::npos);
  EXPECT_NE(out.find("   <option value = \"1\" > 1 </option>\n"), std::string::npos);
  EXPECT_NE(out.find("<option value = \"PM\" selected >PM</option>\n   <option value = \"AM\"  >AM</option>"),
            std::string::npos);
  EXPECT_NE(out.find("   <option value=\"Monthly\" selected> Monthly </option>\n</select>\n"), std::string::npos);
  // The match begins at Monthly, and 10 characters on is the second letter of its "selected", so
  // the search cannot find that same word again.
  EXPECT_EQ(out.find("selected", out.find("Monthly\" selected") + 10), std::string::npos);
  size_t count = 0;
  for (size_t at = out.find("selected"); at != std::string::npos; at = out.find("selected", at + 1)) ++count;
  // One mark for each of the day, the hour, the half and the interval.
  EXPECT_EQ(count, 4u);
}

TEST(OptionRequest, TheNextPageReadsTheChosenReport) {
  Standins standins;
  ReportDir reports;
  reports.Put(kSession, "a\n");
  reports.Put(kOtherSession, "b\n");
  {
    // Compare without a compare session: the primary one is shown.
    PooledRequest pooled;
    // Without a compare session i1=1 is no change, so the request passes with no rights at all.
    OptionBlock block((std::string("l1=") + kSession + "&i1=1").c_str());
    block.ecb.ConnID = pooled.request.get();
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1);
    ASSERT_NE(block.ecb.lpszQueryString, nullptr);
    EXPECT_STREQ(block.ecb.lpszQueryString, kSession);
    // The chosen name is handed on both as the query string and as the request body. The body is
    // read by its length, which does not count a closing NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.ecb.lpbData), block.ecb.cbAvailable), kSession);
  }
  {
    PooledRequest pooled;
    OptionBlock block("i0=1", kWrite);
    // The replacement request has the same account and token as the block's own, so the token
    // check passes. It is declared before the block and so outlives it.
    block.ecb.ConnID = pooled.request.get();
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1);
    ASSERT_NE(block.ecb.lpszQueryString, nullptr);
    EXPECT_TRUE(IsSessionName(block.ecb.lpszQueryString)) << block.ecb.lpszQueryString;
    EXPECT_EQ(ReadFile(reports.path() + "/" + block.ecb.lpszQueryString), "report\n");
    EXPECT_EQ(pooled.Message(), nullptr);
  }
  {
    // Busy: the options page again, saying so, and no report named.
    SurveyCaptureTurn other;
    PooledRequest pooled;
    OptionBlock block("i0=1", kWrite);
    block.ecb.ConnID = pooled.request.get();
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1);
    EXPECT_STREQ(page, "/html/DOptions.htm");
    // The control block starts out zeroed, so null shows that the busy path passed no report name
    // on.
    EXPECT_EQ(block.ecb.lpszQueryString, nullptr);
    ASSERT_NE(pooled.Message(), nullptr);
    EXPECT_STREQ(pooled.Message(), SurveyCaptureMessage(kCaptureBusy));
  }
  {
    // A refused name is said on the page and changes nothing.
    PooledRequest pooled;
    OptionBlock block("l1=/etc/passwd");
    block.ecb.ConnID = pooled.request.get();
    char page[256] = "/html/DOptions.htm";
    EXPECT_EQ(block.Handle(page), 1);
    ASSERT_NE(pooled.Message(), nullptr);
    EXPECT_NE(strstr(pooled.Message(), "ERROR: Could not open Survey text file"), nullptr);
  }
}

}  // namespace
