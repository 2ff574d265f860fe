// INI files: the line reader, name/value splitting, the section table and
// its loaders, section records, home page records, the generated file and
// the agent list.
#include "server/base/ini_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "server/base/debug.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// Feeds INI text to the parsing and loading functions and compares what they leave behind.
// Instance holds the startup record and working set that those functions fill, and releases the
// resulting texts and pools when it goes out of scope. The early tests work on text in memory, the
// later ones on files in a temporary directory, where "vxlruvd.ini" is the input and
// "homepage/vxlruvd.ini" the generated copy. Two tests install lambdas without captures as hooks
// and pass data through static variables.
struct Instance {
  RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  explicit Instance(const std::string& dataDirectory = "", const std::string& extensionBase = "") {
    snprintf(startup.name, sizeof startup.name, "Survey");
    ws.startup = &startup;
    ws.poolGroup = kPoolNewGroup;
    // Zero is a valid descriptor, so the value left by zero-initialisation could be taken for an
    // open file.
    ws.configurationFd = -1;
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", dataDirectory.c_str());
    snprintf(ws.extensionBase, sizeof ws.extensionBase, "%s", extensionBase.c_str());
  }
  ~Instance() {
    // Teardown goes from the agent list through the single texts to the pool root, so nothing is
    // released on its own after the pools have gone.
    DeleteAgentConfiguration(&ws);
    for (char* p : {ws.loginUrls, ws.optionText, ws.iniTexts[0], ws.iniTexts[1]})
      if (p) VxlRuvoFreeMemory(p, VXL_HERE);
    if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
  // A list that was never recorded reads as empty text, so the tables need no separate case for
  // null.
  std::string LoginUrls() const { return ws.loginUrls ? ws.loginUrls : ""; }
  std::string Options() const { return ws.optionText ? ws.optionText : ""; }
};

// Every line GetIniLine returns, as text of its length.
std::vector<std::string> Lines(const char* text, int sectionMode) {
  std::vector<std::string> out;
  // The reader keeps its place in this cursor between calls; null makes the first call start at
  // the beginning of the text.
  const char* cursor = nullptr;
  // If the first call left the length unset, -1 cast to size_t would be too long for a string and
  // emplace_back would throw.
  int length = -1;
  while (const char* line = GetIniLine(text, &cursor, &length, sectionMode)) {
    out.emplace_back(line, static_cast<size_t>(length));
    if (length == 0) break;  // record mode: the next header ends it
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(IniFiles, GetIniLineTable) {
  struct Case {
    const char* text;
    // With 1 a header comes back as an ordinary line; with 0 it comes back as a line of length
    // zero, as in the row that expects "a" and then an empty entry.
    int sectionMode;
    // Leading blanks are dropped but trailing ones are kept, so "  \t a = 1  " gives "a = 1  ";
    // trimming the end is left to GetNameValuePair.
    Strings lines;
  } cases[] = {
      {"a=1\nb=2", 1, {"a=1", "b=2"}},
      {"a=1\r\nb=2\r\n", 1, {"a=1", "b=2"}},
      {"a=1\rb=2\r", 1, {"a=1", "b=2"}},
      {"\n\n  \t a = 1  \r\n\r\n", 1, {"a = 1  "}},
      {"; comment\n  ;indented comment\na\n", 1, {"a"}},
      {"[S]\na\n[T]\nb\n", 1, {"[S]", "a", "[T]", "b"}},
      {"a\n[T]\nb\n", 0, {"a", ""}},  // a header ends the records
      {"", 1, {}},
      {";only a comment", 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.sectionMode), c.lines) << c.text;
  // Null text has to be answered before the cursor or the length is touched, since both are null
  // here as well.
  EXPECT_EQ(GetIniLine(nullptr, nullptr, nullptr, 1), nullptr);
}

TEST(IniFiles, GetNameValuePairTable) {
  // These lengths sit on either side of the limits, where one byte goes to the terminator. A field
  // that does not fit comes out empty rather than cut: 79 characters of name are kept and 80 are
  // not, 259 characters of option value are kept and 260 are not.
  const std::string name79(79, 'n'), name80(80, 'n'), value259(259, 'v'), value260(260, 'v');
  struct Case {
    std::string line;
    // This is the size the parser is told, not the size of the real buffer, which is
    // kIniAgentKeySize for each row; the same 259 characters can therefore fit as an option and
    // fail as a login URL.
    int valueSize;
    std::string name, value;
  } cases[] = {
      {"Url=/a", kIniLoginUrlSize, "Url", "/a"},
      {"  url  =  /b  ", kIniLoginUrlSize, "url", "/b"},
      {"no equals sign ", kIniOptionSize, "", "no equals sign"},
      {"a=b=c", kIniOptionSize, "a", "b=c"},
      {"name=", kIniOptionSize, "name", ""},
      {"=value", kIniOptionSize, "", "value"},
      {name79 + "=x", kIniOptionSize, name79, "x"},
      {name80 + "=x", kIniOptionSize, "", "x"},  // a name over 79 characters is empty
      {"k=" + value259, kIniOptionSize, "k", value259},
      {"k=" + value260, kIniOptionSize, "k", ""},
      {"k=" + value259, kIniLoginUrlSize, "k", ""},  // login URLs hold 258
      {"k=" + std::string(299, 'a'), kIniAgentKeySize, "k", std::string(299, 'a')},
  };
  for (const Case& c : cases) {
    // Both buffers start with text in them, so a row that expects an empty field proves that the
    // call wrote a terminator.
    char name[kIniNameSize] = "junk";
    char value[kIniAgentKeySize] = "junk";
    GetNameValuePair(c.line.data(), static_cast<int>(c.line.size()), name, sizeof name, value, c.valueSize);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(IniFiles, LineOfMegabytesGivesEmptyFieldsWithoutOverrun) {
  // The three-megabyte value is far over the login URL size, so it comes out empty, and empty
  // entries are not kept. The "/ok" after it shows that parsing goes on with the next line.
  std::string text = "[LoginUrls]\nUrl=" + std::string(3 * 1024 * 1024, 'x') + "\nUrl=/ok\n";
  Instance a;
  ParseIniBuffer(&a.ws, text.c_str(), DefaultIniSectionFunctions);
  EXPECT_EQ(a.LoginUrls(), "/ok");
}

TEST(IniFiles, ParseIniBufferLoginUrlsTable) {
  struct Case {
    // An entry counts when its name is a beginning of "Url" in any case. The empty name is a
    // beginning too, which is why "/bare" is kept while "Urls=/no" is not. Coming back to the
    // section later appends to the same list, giving "/a;/c".
    const char* text;
    const char* urls;
  } cases[] = {
      {"[LoginUrls]\r\nUrl=/a\r\nurl = /b \r\n", "/a;/b"},
      {"[loginurls]\nU=/a\nURL=/b\n", "/a;/b"},                    // any case, any prefix of Url
      {"[LoginUrls]\n[Unknown]\nUrl=/a\nUrl=/b\n", ""},            // an unknown header selects nothing
      {"Url=/before\n[LoginUrls]\nUrl=/a\n", "/a"},                // nothing before the first header
      {"[LoginUrls]\nUrls=/no\nName=/no\n/bare\n", "/bare"},       // a line without "=" has an empty name
      {"[LoginUrls]\nUrl=\nUrl=  \n", ""},                         // empty entries are not kept
      {"[LoginUrls]\nUrl=/a\n[RUVDConfiguration]\nUrl=/b\n[LoginUrls]\nUrl=/c\n", "/a;/c"},
      {"[LoginUrls] ; trailing\n; Url=/comment\nUrl=/a\n", "/a"},
  };
  for (const Case& c : cases) {
    // Login URLs pile up in the working set, so each row needs an instance of its own.
    Instance a;
    ParseIniBuffer(&a.ws, c.text, DefaultIniSectionFunctions);
    EXPECT_EQ(a.LoginUrls(), c.urls) << c.text;
  }
}

TEST(IniFiles, OptionsAreRecordedOrHandedToTheOptionLayer) {
  // GetNameValuePair returns a bare word such as "IpSecurity" as a value without a name; in this
  // section it has to end up as an option name with an empty value. The "=x" line has a value but
  // no name and must leave no trace in either form.
  const char* text = "[RUVDConfiguration]\nAutoDeleteUsers=no\nIpSecurity\nautodeleteusers = yes\n=x\n";
  Instance a;
  ParseIniBuffer(&a.ws, text, DefaultIniSectionFunctions);
  // A repeated option replaces the earlier one whatever its case: "AutoDeleteUsers=no" is gone,
  // and the later line stands at the end in its own spelling.
  EXPECT_EQ(a.Options(), "IpSecurity;autodeleteusers=yes");

  static std::vector<std::pair<std::string, std::string>> applied;
  // The vector is static, so entries from an earlier run of this test in the same process have to
  // go.
  applied.clear();
  Instance b;
  b.ws.hooks.applyUserOption = [](RUVOWorkingSet*, const char* name, const char* value) {
    applied.emplace_back(name, value);
  };
  ParseIniBuffer(&b.ws, text, DefaultIniSectionFunctions);
  // With the hook set, duplicates are not merged: each named line arrives in file order, and
  // nothing is recorded in the option text.
  EXPECT_EQ(applied, (std::vector<std::pair<std::string, std::string>>{
                         {"AutoDeleteUsers", "no"}, {"IpSecurity", ""}, {"autodeleteusers", "yes"}}));
  EXPECT_EQ(b.Options(), "");
}

TEST(IniFiles, SectionRecords) {
  const char* text =
      "top=1\n"
      "[First]\n"
      "a=1\n"
      "; comment\n"
      "b = 2\n"
      "[FirstLonger]\n"
      "c=3\n";
  EXPECT_EQ(FindIniSection(text, "Missing"), nullptr);
  // "first" is a beginning of both "[First]" and "[FirstLonger]"; the header that comes earlier in
  // the text wins.
  ASSERT_NE(FindIniSection(text, "first"), nullptr);
  EXPECT_EQ(std::string(FindIniSection(text, "first")).substr(0, 3), "a=1");
  // A longer header with the name's beginning matches too.
  EXPECT_EQ(std::string(FindIniSection(text, "FirstL")).substr(0, 3), "c=3");

  struct Case {
    const char* section;
    Strings records;  // name=value of each record up to the section's end
  } cases[] = {
      {"First", {"a=1", "b=2"}},
      {"FirstLonger", {"c=3"}},
      {"Missing", {"top=1"}},  // only the lines ahead of the first header
  };
  for (const Case& c : cases) {
    Strings got;
    const char* cursor = nullptr;
    int length = 0;
    char name[kIniNameSize], value[kIniOptionSize];
    // At the next header the call still returns a pointer and sets the length to zero, so the
    // pointer alone does not end this loop at the end of a section.
    while (VxlRuvoGetSectionRecord(text, c.section, &cursor, &length, name, sizeof name, value, sizeof value) &&
           length > 0)
      got.push_back(std::string(name) + "=" + value);
    EXPECT_EQ(got, c.records) << c.section;
  }
  // The end of the text (rather than a header) gives null.
  const char* cursor = nullptr;
  int length = 0;
  char name[kIniNameSize], value[kIniOptionSize];
  EXPECT_NE(VxlRuvoGetSectionRecord(text, "FirstLonger", &cursor, &length, name, 80, value, 260), nullptr);
  EXPECT_EQ(VxlRuvoGetSectionRecord(text, "FirstLonger", &cursor, &length, name, 80, value, 260), nullptr);
}

TEST(IniFiles, HomePageFileOptionFlags) {
  struct Case {
    const char* record;
    const char* file;  // null: the record does not count
    // A word after the semicolon counts only when it starts with "Copy" or "Use" and goes on with
    // at least part of Always, Newer or Version. "CopyAlw" therefore sets kHomePageAlways, while
    // in "Copy&Newer&Always" no word has both parts and the result is 0.
    int flags;
  } cases[] = {
      {"File=index.htm", "index.htm", 0},
      {"file = a.htm ; CopyAlways", "a.htm", kHomePageAlways},
      {"F=a.htm;UseAlw", "a.htm", kHomePageAlways},
      {"File=a.htm;copynewer&USEVERSION", "a.htm", kHomePageNewer | kHomePageVersion},
      {"File=a.htm; UseNewer & CopyVersion & CopyAlw", "a.htm", kHomePageAlways | kHomePageNewer | kHomePageVersion},
      {"File=a.htm;Copy&Newer&Always", "a.htm", 0},
      {"File=a.htm;", "a.htm", 0},
      {"Files=a.htm;CopyAlways", nullptr, 0},
      {"Name=a.htm", nullptr, 0},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("[HomePageFiles]\n") + c.record + "\n";
    const char* cursor = nullptr;
    // Options starts at -1 so that a row expecting 0 shows the call really wrote the flags.
    int length = 0, options = -1;
    char file[260];
    const char* got = VxlRuvoGetHomePageFileFromText(text.c_str(), &cursor, &length, file, sizeof file, &options);
    if (!c.file) {
      EXPECT_EQ(got, nullptr) << c.record;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.record;
    EXPECT_STREQ(got, c.file) << c.record;
    EXPECT_EQ(options, c.flags) << c.record;
    // The text holds a single record, so a second call with the same cursor must find nothing.
    EXPECT_EQ(VxlRuvoGetHomePageFileFromText(text.c_str(), &cursor, &length, file, sizeof file, &options), nullptr);
  }
}

TEST(IniFiles, HomePageFilesComeFromTheExtensionBaseFile) {
  TempDir dir;
  WriteBytes(dir / "vxlruvd.ini", "[HomePageFiles]\nFile=one.htm;CopyNewer\nFile=two.htm\n[LoginUrls]\nUrl=/a\n");
  // The call below gets no text, only this working set, so it has to find and read the file
  // through the directories stored here. The "[LoginUrls]" header ends the list, and "/a" must not
  // appear in it.
  Instance a(dir.path(), dir.path());
  Strings files;
  const char* cursor = nullptr;
  int length = 0, options = 0;
  char file[260];
  while (VxlRuvoGetHomePageFile(&a.ws, &cursor, &length, file, sizeof file, &options)) files.push_back(file);
  EXPECT_EQ(files, (Strings{"one.htm", "two.htm"}));
}

// Compared byte for byte, line ends included. Each text line starts with a semicolon, so the line
// reader skips the block when the generated file is read on the next start.
constexpr char kGeneratedComment[] =
    "; This is a generated file.  It will be modified each time an\r\n"
    "; RUVO is started.  Editing changes made to this file will not\r\n"
    "; be reflected until the affected RUVO's are restarted.  The\r\n"
    "; proper way to make configuration changes is to use the OPTIONS\r\n"
    "; link on the home page.\r\n"
    "\r\n";

TEST(IniFiles, GeneratedFileHasItsExactBytesAndRoundTrips) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "homepage").c_str(), 0755), 0);
  const std::string generated = dir / "homepage/vxlruvd.ini";
  // A longer old file must not leave its tail behind.
  WriteBytes(generated, std::string(4096, '#'));
  WriteBytes(dir / "vxlruvd.ini", "[RUVDConfiguration]\r\nAutoDeleteUsers=yes\r\nIpSecurity\r\nClientProxy = p:8080\r\n");
  {
    Instance a(dir.path(), dir.path());
    VxlRuvoLoadIniFiles(&a.ws);
    // Saving writes out the options that loading recorded, so it has to come second. It must also
    // leave both loaded texts null, and the blanks around the "=" of ClientProxy are gone from the
    // output.
    VxlRuvoSaveVxlruvdIniFile(&a.ws);
    EXPECT_EQ(a.ws.iniTexts[0], nullptr);
    EXPECT_EQ(a.ws.iniTexts[1], nullptr);
  }
  const std::string expected = std::string(kGeneratedComment) +
                               "[RUVDConfiguration]\r\nAutoDeleteUsers=yes\r\nIpSecurity\r\nClientProxy=p:8080\r\n";
  EXPECT_EQ(ReadBytes(generated), expected);
  struct stat status{};
  ASSERT_EQ(stat(generated.c_str(), &status), 0);
  // Only the owner may read and write the result, even though the file already existed before it
  // was saved.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The next start reads the generated file back to the same text.
  WriteBytes(dir / "vxlruvd.ini", "");
  // The base file is now empty, so the options can come only from the generated one, and saving
  // them again must give the same bytes.
  Instance b(dir.path(), dir.path());
  VxlRuvoLoadIniFiles(&b.ws);
  EXPECT_EQ(b.Options(), "AutoDeleteUsers=yes;IpSecurity;ClientProxy=p:8080");
  VxlRuvoSaveVxlruvdIniFile(&b.ws);
  EXPECT_EQ(ReadBytes(generated), expected);
}

TEST(IniFiles, GeneratedFileWithoutOptionsIsTheCommentAlone) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "homepage").c_str(), 0755), 0);
  Instance a(dir.path(), dir.path());
  // Nothing was loaded, so there are no options, and then even the "[RUVDConfiguration]" header is
  // left out.
  VxlRuvoSaveVxlruvdIniFile(&a.ws);
  EXPECT_EQ(ReadBytes(dir / "homepage/vxlruvd.ini"), kGeneratedComment);
}

TEST(IniFiles, MaintenanceInstanceDoesNotReadTheGeneratedFile) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "homepage").c_str(), 0755), 0);
  WriteBytes(dir / "homepage/vxlruvd.ini", "[LoginUrls]\nUrl=/generated\n");
  WriteBytes(dir / "vxlruvd.ini", "[LoginUrls]\nUrl=/base\n");
  for (bool maintenance : {false, true}) {
    Instance a(dir.path(), dir.path());
    if (maintenance) a.startup.flags |= kStartupMaintenance;
    VxlRuvoLoadIniFiles(&a.ws);
    // The base file is read before the generated one, which fixes the order "/base;/generated";
    // with kStartupMaintenance set only the base entry remains.
    EXPECT_EQ(a.LoginUrls(), maintenance ? "/base" : "/base;/generated");
  }
}

TEST(IniFiles, ReadingAMissingFileCreatesItEmpty) {
  TempDir dir;
  Instance a(dir.path(), dir.path());
  // A missing file in an existing directory is no error: the result is an empty text, not null,
  // and the caller has to free it.
  char* text = VxlRuvoReadIniFile(&a.ws, (dir / "new.ini").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  VxlRuvoFreeMemory(text, VXL_HERE);
  EXPECT_EQ(ReadBytes(dir / "new.ini"), "");
  // Here the directory is missing as well, so there is no file to read and the result is null.
  EXPECT_EQ(VxlRuvoReadOnlyIniFile(&a.ws, (dir / "no-such-dir/x.ini").c_str()), nullptr);
}

// One extension as the hook reports it: its name and the directory that holds its pages.
struct Extension {
  const char* name;
  std::string urlBase;
};

TEST(IniFiles, AgentConfigurationFromExtensionsAndTheIniDirectory) {
  TempDir dir;
  const std::string pages = dir / "pages";
  ASSERT_EQ(mkdir(pages.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "ini").c_str(), 0755), 0);
  // A directory whose name ends in ".ini" must be passed over, not opened as a configuration file.
  ASSERT_EQ(mkdir((pages + "/dir.ini").c_str(), 0755), 0);
  WriteBytes(pages + "/agent.INI",
             "[Other]\nName=wrong\n[AgentConfiguration]\nN=Survey agent\nDesc = Reports\nVersion=\n"
             "HelpC=help.htm\nHelpI=index.htm\nHelpM=map.htm\nNavigationFile=nav.htm\n");
  WriteBytes(pages + "/notes.txt", "[AgentConfiguration]\nName=not read\n");
  // The suffix alone is not enough: a name with a second dot is skipped, while "agent.INI" is
  // taken in spite of its capitals.
  WriteBytes(pages + "/two.dots.ini", "[AgentConfiguration]\nName=not read\n");
  WriteBytes(dir / "ini/other.ini", "[AgentConfiguration]\nName=Other agent\n");

  static std::vector<Extension> extensions;
  // Both entries point at the same directory, but "/" gets no agent, since "/Survey" is expected
  // at the head of the list.
  extensions = {{"/", pages}, {"/Survey", pages}};
  Instance a(dir.path(), pages);
  a.ws.hooks.forEachExtension = [](RUVOWorkingSet*, void (*visit)(void*, const char*, const char*),
                                   void* context) {
    for (const Extension& e : extensions) visit(context, e.name, e.urlBase.c_str());
  };
  // If the second pass kept the first list, further agents would follow and the null checks on the
  // next pointers would fail.
  for (int pass = 0; pass < 2; ++pass) {  // the second rebuilds the list
    SetUpAgentConfiguration(&a.ws);
    ASSERT_NE(a.ws.agents, nullptr);
    const VxlAgent* survey = a.ws.agents;
    EXPECT_STREQ(survey->name, "/Survey");
    ASSERT_NE(survey->files, nullptr);
    EXPECT_STREQ(survey->files->fileName, "agent.INI");
    EXPECT_EQ(survey->files->next, nullptr);
    const auto& keys = survey->files->keys;
    EXPECT_STREQ(keys[kAgentName], "Survey agent");
    EXPECT_STREQ(keys[kAgentDescription], "Reports");
    // "Version=" is present without a value, so its key is an empty string and not null.
    EXPECT_STREQ(keys[kAgentVersion], "");
    EXPECT_STREQ(keys[kAgentNavigationFile], "nav.htm");
    EXPECT_STREQ(keys[kAgentHelpContents], "help.htm");
    EXPECT_STREQ(keys[kAgentHelpIndex], "index.htm");
    EXPECT_STREQ(keys[kAgentHelpMap], "map.htm");
    const VxlAgent* other = survey->next;
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->name, "NonRUVO");
    // Files in the "ini" directory under the data directory belong to no extension and are
    // gathered under this one agent.
    EXPECT_EQ(std::string(other->directory), dir / "ini");
    ASSERT_NE(other->files, nullptr);
    EXPECT_STREQ(other->files->keys[kAgentName], "Other agent");
    EXPECT_EQ(other->next, nullptr);
  }
  DeleteAgentConfiguration(&a.ws);
  // The head must be null again, because the destructor of Instance calls DeleteAgentConfiguration
  // a second time.
  EXPECT_EQ(a.ws.agents, nullptr);
}

}  // namespace

namespace {

TEST(IniFiles, TraceHidesAccountAndPasswordValues) {
  TempDir dir;
  const std::string trace = dir / "trace.bug";
  // The trace is opened and its category switched on before parsing, and closed before the file is
  // read, so that the whole output is there to search.
  DebugSupportOpen(nullptr, trace.c_str(), -1);
  DebugSetCategories(kDebugConfiguration);
  Instance a;
  ParseIniBuffer(&a.ws,
                 "[DefaultUserGroups]\nAccountAdmin=root:s3cr3t\nuser password = hunter2\nPASSWORD\nplain=visible\n",
                 DefaultIniSectionFunctions);
  // The debug categories are not part of Instance, so they are put back by hand for the tests that
  // follow.
  DebugSetCategories(kDebugBasic);
  DebugSupportClose();
  const std::string text = ReadBytes(trace);
  // The number is the length of the real line, 12 + 1 + 11 = 24 for "AccountAdmin=root:s3cr3t",
  // although the masked text shown has only 21 characters.
  EXPECT_NE(text.find("GetIniLine: 24 'AccountAdmin=********'"), std::string::npos) << text;
  EXPECT_NE(text.find("'user password =********'"), std::string::npos) << text;
  EXPECT_NE(text.find("'plain=visible'"), std::string::npos) << text;
  // A line without "=" has no value to mask, so the bare PASSWORD line must not be quoted at all.
  for (const char* secret : {"s3cr3t", "hunter2", "'PASSWORD'"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
