// The survey extension's request entry: the URL tables, the dispatch of a
// request to its template, the request's argument string, the browser kind,
// the collector's version line and the tag table of every form.
#include "web/dispatch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/os_layer.h"
#include "web/report_pages.h"
#include "web/survey_tags.h"

extern char** environ;

// Rows are tried from the top without regard to case, and the null row ends the search. The root
// must stay first, because FindSurveyUrl returns the table's start for "/Survey/". The number
// selects the case in ProcessRequest; 4, 7, 8, 9 and 12 have no case of their own and go out as
// plain files.
const SurveyUrlEntry SurveyUrlTable[] = {
    {"/Survey", "Home.htm", 1},
    {"/Survey/Home.Htm", "Home.htm", 1},
    {"/Survey/Header.Htm", "Header.htm", 2},
    {"/Survey/Survey.Htm", "Survey.htm", 3},
    {"/Survey/Survey.Idi", "Survey.idi", 4},
    {"/Survey/Options.Htm", "DOptions.htm", 5},
    {"/Survey/Progress.Htm", "Progress.htm", 6},
    {"/Survey/PHeader.Htm", "PHeader.htm", 10},
    {"/Survey/SelIdi.htm", "SelIdi.htm", 7},
    {"/Survey/SurveyExe", "SurveyExe", 8},
    {"/Survey/Survey.Idx", "Survey.idx", 9},
    {"/Survey/IdxTree.htm", "IdxTree.htm", 11},
    {"/Survey/SoftwareMonitor", "Monstat.mof", 12},
    {"/Survey/ViewSession", "Home.htm", 16},
    {nullptr, nullptr, 0},
};

// Action numbers mean the same as in the table above, so both share one switch; only the template
// may differ, as "/Survey" gives DHome.htm here. A URL listed only in the other table, such as
// "/Survey/Header.Htm", is not found here, and ProcessRequest falls back to the server's
// translated path.
const SurveyUrlEntry SurveyDhtmlUrlTable[] = {
    {"/Survey", "DHome.htm", 1},
    {"/Survey/Home.Htm", "DHome.htm", 1},
    {"/Survey/ReptHDR.Htm", "ReptHDR.htm", 14},
    {"/Survey/Survey.Htm", "DSurvey.htm", 3},
    {"/Survey/Survey.Idi", "Survey.idi", 4},
    {"/Survey/Options.Htm", "DOptions.htm", 5},
    {"/Survey/Progress.Htm", "Progress.htm", 6},
    {"/Survey/PreOpts.Htm", "DOptions.htm", 13},
    {"/Survey/SurveyExe", "SurveyExe", 8},
    {"/Survey/SoftwareMonitor", "Monstat.mof", 12},
    {"/Survey/ViewSession", "DSurvey.htm", 16},
    {nullptr, nullptr, 0},
};

// Send passes this table along with a form and leaves it out for a plain file. The null pair marks
// its end, so new tags go above it.
const RUVOHtmlTag SurveyFormTags[] = {
    {"FormDetailFilter", FormDetailFilter},
    {"FormProgramVersion", FormProgramVersion},
    {"FormSurveyVersionNumber", FormSurveyVersionNumber},
    {"SurveyTableOfContents", SurveyTableOfContents},
    {"FormSurveyInfo", FormSurveyInfo},
    {"FormTime", FormTime},
    {"TimeOption", TimeOption},
    {"LastBaseOption", LastBaseOption},
    {"LastCompareOption", LastCompareOption},
    {"LastFilterOption", LastFilterOption},
    {"FormDHTMLSessionTable", FormDHTMLSessionTable},
    {"FormDHTMLFileSessionTable", FormDHTMLFileSessionTable},
    {"FormSampleSchedule", FormSampleSchedule},
    {"FormIdxTree", FormIdxTree},
    {"FormReportFileName", FormReportFileName},
    {"FormSessionPages", FormSessionPages},
    {nullptr, nullptr},
};

namespace {

constexpr int kPagePathSize = 256;
constexpr char kVersionCommand[] = "/opt/vexlan/survey/survey";
// Put into the caller's buffer before anything can fail, so it is what remains when the collector
// gives no output.
constexpr char kVersionFallback[] = "Survey for Unix/Linux";
// The whole environment of the version child; nothing of the daemon's own environment reaches it.
constexpr char kFixedPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Written once by main before the server starts, read-only afterwards.
std::string templateDirectory = "./html/";
std::string reportDirectory = kSurveyReportDirectory;

// Sends PATH through the server: as a form with the survey's tags, or as a
// plain file.
DWORD Send(EXTENSION_CONTROL_BLOCK* ecb, DWORD code, char* path) {
  // Without the server's callback nothing can be sent, yet the request still ends as a success.
  if (ecb->ServerSupportFunction == nullptr) return HSE_STATUS_SUCCESS;
  DWORD size = static_cast<DWORD>(strlen(path));
  // The callback takes an untyped, non-const pointer, hence the cast. A plain file gets null here,
  // so no tags go with it.
  void* tags = code == HSE_REQ_SEND_GENERIC_FORM ? const_cast<RUVOHtmlTag*>(SurveyFormTags) : nullptr;
  ecb->ServerSupportFunction(ecb->ConnID, code, tags, &size, reinterpret_cast<DWORD*>(path));
  return HSE_STATUS_SUCCESS;
}

// The terminator is not a digit, so a text shorter than COUNT ends the loop before anything behind
// it is read.
bool IsDigits(const char* text, int count) {
  for (int i = 0; i < count; ++i)
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// "%Y-%m-%d-%H-%M-%S" at TEXT, exactly 19 characters.
bool IsStamp(const char* text) {
  // The widths add up to 14 digits, and the five dashes between the groups make the 19 characters.
  static const int widths[] = {4, 2, 2, 2, 2, 2};
  const char* at = text;
  for (int i = 0; i < 6; ++i) {
    if (!IsDigits(at, widths[i])) return false;
    at += widths[i];
    // Tests the dash and steps over it in one go. The last group has none, and what follows it is
    // left to the caller.
    if (i < 5 && *at++ != '-') return false;
  }
  // Only the shape is checked, not the calendar: a month of 99 passes.
  return true;
}

// For the prefix "survey" the length must be 6 + 19 + 4 = 29, as in
// "survey2024-01-31-08-30-00.txt". The length is tested before the fixed offsets are used. Digits,
// dashes and the fixed ends leave no place for a slash, so an accepted name cannot lead out of its
// directory.
bool IsStampedName(const char* name, const char* prefix) {
  const size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0) return false;
  return strlen(name) == n + 19 + 4 && IsStamp(name + n) && strcmp(name + n + 19, ".txt") == 0;
}

}  // namespace

// The pointer belongs to the string above and holds only until the setter is called again.
const char* SurveyTemplateDirectory() { return templateDirectory.c_str(); }
// Null gives an empty prefix, whereas a null report directory brings back its default.
void SetSurveyTemplateDirectory(const char* directory) { templateDirectory = directory ? directory : ""; }
const char* SurveyReportDirectory() { return reportDirectory.c_str(); }
void SetSurveyReportDirectory(const char* directory) {
  reportDirectory = directory ? directory : kSurveyReportDirectory;
}

int IsSessionName(const char* name) { return name != nullptr && IsStampedName(name, "survey"); }

// Accepts stored sessions, "compare" files with the same stamp, and the names made from
// "Survey.XXXXXX". The prefixes are case-sensitive, which keeps "survey" and "Survey." apart.
int IsReportName(const char* name) {
  if (name == nullptr) return 0;
  if (IsSessionName(name) || IsStampedName(name, "compare")) return 1;
  // The comparison outputs of the option pages: "Survey." + six characters.
  if (strncmp(name, "Survey.", 7) != 0 || strlen(name) != 13) return 0;
  // The prefix fills positions 0 to 6, so the six free characters are 7 to 12 of 13. Letters and
  // digits only, so again no slash or dot.
  for (int i = 7; i < 13; ++i)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return 0;
  return 1;
}

const SurveyUrlEntry* FindSurveyUrl(const SurveyUrlEntry* table, const char* path) {
  if (table == nullptr || path == nullptr) return nullptr;
  for (const SurveyUrlEntry* row = table; row->url != nullptr; ++row)
    if (stricmp(row->url, path) == 0) return row;
  // "/Survey/" is what people type for the pages' root; it is the first row.
  const size_t length = strlen(path);
  // For "/Survey/" the length is 8: the first 7 characters must match the root row, and its
  // character 7 must be the terminator. "/Sur/" matches 4 characters but finds 'v' there and is
  // refused. The index is read only after the match, so it stays inside the row's text.
  if (length > 1 && path[length - 1] == '/' && strnicmp(table->url, path, length - 1) == 0 &&
      table->url[length - 1] == '\0')
    return table;
  return nullptr;
}

// Works in place on the text the server hands out and returns a pointer into it, so the caller has
// nothing to free. Null stands for no usable argument. For "/../abc" the first slash becomes a
// blank, the climbing part is blanked, and "abc" is returned.
char* GetEcbParameters(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->ServerSupportFunction == nullptr) return nullptr;
  char* text = nullptr;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_PARSE_METHOD, nullptr, nullptr, reinterpret_cast<DWORD*>(&text));
  if (text == nullptr || *text == '\0') return nullptr;
  // A text made of slashes alone counts as no argument.
  if (strspn(text, "/") == strlen(text)) return nullptr;
  if (*text == '/') *text = ' ';
  // Climbing parts are blanked and dropped: what follows the last one stays.
  char* result = text;
  for (char* at = strstr(text, "../"); at != nullptr; at = strstr(at + 3, "../")) {
    // Overwriting with blanks instead of closing the gap keeps the characters on both sides from
    // joining into a new "../".
    memcpy(at, "   ", 3);
    result = at + 3;
  }
  return result;
}

// A missing callback or an unreadable variable gives 0, so such a request gets the plain table.
int BrowserSupportedDynamicHTML(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->GetServerVariable == nullptr) return 0;
  char agent[1024] = {};
  DWORD size = sizeof agent;
  if (!ecb->GetServerVariable(ecb->ConnID, "USER_AGENT", agent, &size)) return 0;
  agent[sizeof agent - 1] = '\0';
  return strstr(agent, "MSIE") != nullptr ? 1 : 0;
}

// Reads the first line of the collector's "-h" output. Every early return leaves the fallback text
// in the buffer, so callers need no error check.
char* GetSurveyVersionString(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return buffer;
  snprintf(buffer, static_cast<size_t>(size), "%s", kVersionFallback);
  // Run directly, with a fixed environment and no shell; the daemon's own
  // descriptors are close-on-exec.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return buffer;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made as descriptor 1 does not carry close-on-exec, so the child keeps it while the
  // pipe's own two ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "survey";
  char option[] = "-h";
  char* argv[] = {program, option, nullptr};
  char path[sizeof kFixedPath];
  // envp wants writable strings, so the constant is copied, terminator included.
  memcpy(path, kFixedPath, sizeof kFixedPath);
  char* envp[] = {path, nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, kVersionCommand, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  // While the daemon still held this end open, the read below would not see the end of the output,
  // even after the child had exited.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return buffer;
  }
  std::string line;
  char chunk[256];
  bool ended = false;
  ssize_t n;
  // Reading stops at the first newline, which is kept in the line, or when the output ends. One
  // read may bring more than a line; the rest of the chunk is dropped.
  while (!ended && (n = read(pipeFds[0], chunk, sizeof chunk)) > 0) {
    for (ssize_t i = 0; i < n && !ended; ++i) {
      line += chunk[i];
      ended = chunk[i] == '\n';
    }
  }
  // Closed before the wait: a child with more to say then gets a write error, instead of blocking
  // on a full pipe while the daemon waits for it.
  close(pipeFds[0]);
  int status = 0;
  // Collects the child so that no zombie stays behind; a signal merely restarts the wait.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Cut to the buffer: with a size of 80, at most 79 characters are kept.
  if (!line.empty()) snprintf(buffer, static_cast<size_t>(size), "%s", line.c_str());
  return buffer;
}

BOOL GetExtensionVersion(HSE_VERSION_INFO*) { return 1; }
BOOL TerminateExtension(DWORD) { return 1; }

// The method is compared exactly, and any method but GET and POST ends as a success with nothing
// sent.
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->lpszMethod == nullptr) return HSE_STATUS_SUCCESS;
  if (strcmp(ecb->lpszMethod, "GET") != 0 && strcmp(ecb->lpszMethod, "POST") != 0) return HSE_STATUS_SUCCESS;
  return ProcessRequest(ecb);
}

// Chooses the table by browser, turns the path into a template and an action, and lets the action
// decide how the template is sent.
DWORD ProcessRequest(EXTENSION_CONTROL_BLOCK* ecb) {
  DWORD result = HSE_STATUS_SUCCESS;
  if (ecb == nullptr || ecb->lpszPathInfo == nullptr || *ecb->lpszPathInfo == '\0') return result;
  const int dynamic = BrowserSupportedDynamicHTML(ecb);
  const SurveyUrlEntry* table = dynamic ? SurveyDhtmlUrlTable : SurveyUrlTable;

  char page[kPagePathSize] = {};
  // The server's own translation is the starting value. It stays, with action 0, when no row
  // matches, and then leaves through the default case as a plain file.
  snprintf(page, sizeof page, "%s", ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "");
  int action = 0;
  if (const SurveyUrlEntry* row = FindSurveyUrl(table, ecb->lpszPathInfo)) {
    // Joined without a separator, so the template directory has to end in a slash.
    snprintf(page, sizeof page, "%s%s", templateDirectory.c_str(), row->page);
    action = row->action;
  }

  switch (action) {
    case 1: case 2: case 3: case 10: case 11: case 14: case 16:
      return Send(ecb, HSE_REQ_SEND_GENERIC_FORM, page);
    case 5: case 13: {
      // The handler may write another template path into the page buffer. A result of 1 means that
      // the buffer is to be sent; any other value becomes the request's status and no page
      // follows.
      const int handled = HandleOptionRequest(ecb, dynamic, page, sizeof page);
      if (handled != 1) return static_cast<DWORD>(handled);
      page[sizeof page - 1] = '\0';
      return Send(ecb, HSE_REQ_SEND_GENERIC_FORM, page);
    }
    case 6:
      return result;
    default:
      return Send(ecb, HSE_REQ_SEND_GENERIC_FILE, page);
  }
}

namespace {

char kEnglish[] = "ENG";
char kJapanese[] = "JPN";
char kBannerEnglish[] =
    "<table border=0 width=\"100%\"><tr><td><a href=\"/survey\"><img src=\"vsu.gif\" "
    "alt=\"Vexlan Survey Utility\" width=167 height=70 border=0></a></td><td><img src=\"line1.gif\" "
    "width=500 height=8><br><font size=1>Vexlan Survey Utility captures the hardware and software "
    "configuration history. It generates reports, that identify configuration changes between captured "
    "sessions.</font></td></tr></table>";
char kBannerJapanese[] =
    "<table border=0 width=\"100%\"><tr><td><a href=\"/survey\"><img src=\"/survey/vsu.gif\" "
    "alt=\"Vexlan Survey Utility\" width=167 height=70 border=0></a></td><td><img src=\"/survey/line1.gif\" "
    "width=500 height=8><br><font size=1>Vexlan Survey Utility captures the hardware and software "
    "configuration history. It generates reports, that identify configuration changes between captured "
    "sessions.</font></td></tr></table>";
char kSampleEnglish[] = "Allow Survey Configuration Sample";
char kSampleJapanese[] = "Allow Survey Configuration Sample (JPN)";
char kSampleProperty[] = "SurveySample";

// One row for each language, closed by a zero row that the count in FillSurveyExtension includes.
RUVOMessage SurveyDescription[] = {
    {kRuvoMessageSize, kEnglish, kBannerEnglish},
    {kRuvoMessageSize, kJapanese, kBannerJapanese},
    {0, nullptr, nullptr},
};
RUVOMessage SurveySampleMessage[] = {
    {kRuvoMessageSize, kEnglish, kSampleEnglish},
    {kRuvoMessageSize, kJapanese, kSampleJapanese},
    {0, nullptr, nullptr},
};
// The property's name must stay equal to the one HoldsWriteRight in web/options.cpp asks the
// server about, or the write right would be looked up under a name that is not registered here.
RUVOPropertyList PropertyList[] = {
    {kRuvoPropertySize, kSampleProperty, 3, SurveySampleMessage, 1, 3},
    {0, nullptr, 0, nullptr, 0, 0},
};

}  // namespace

// The record only points at the static tables above, which last as long as the process. The caller
// owns the record itself.
void FillSurveyExtension(RUVOIsapiExtension* extension, const char* directory) {
  *extension = RUVOIsapiExtension{};
  extension->Size = kRuvoIsapiExtensionSize;
  snprintf(extension->Name, sizeof extension->Name, "/Survey");
  snprintf(extension->UrlBase, sizeof extension->UrlBase, "%s", directory ? directory : "");
  extension->Flags = 32;
  // Two languages and the closing row; the 2 for the properties likewise counts one property and
  // its closing row.
  extension->DescriptionCount = 3;
  extension->Description = SurveyDescription;
  extension->PropertiesCount = 2;
  extension->Properties = PropertyList;
  extension->StatusCount = 0;
  extension->Status = nullptr;
  extension->GetExtensionVersion = GetExtensionVersion;
  extension->HttpExtensionProc = HttpExtensionProc;
  extension->TerminateExtension = TerminateExtension;
}

// Fallbacks until the option pages' files are linked in; their strong
// definitions replace these.
__attribute__((weak)) int HandleOptionRequest(EXTENSION_CONTROL_BLOCK*, int, char*, int) { return 1; }
// Empty names stand for no choice; either buffer may be left out.
__attribute__((weak)) void GetChosenSessions(char* primary, size_t primarySize, char* compare,
                                             size_t compareSize) {
  if (primary && primarySize) *primary = '\0';
  if (compare && compareSize) *compare = '\0';
}
// -1 lies outside SurveyCaptureResult, so it cannot be taken for kCaptureDone.
__attribute__((weak)) int GenerateNewReportFile(EXTENSION_CONTROL_BLOCK*, char* name, size_t size) {
  if (name && size) *name = '\0';
  return -1;
}
