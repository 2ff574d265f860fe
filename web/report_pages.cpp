// The report and session tags. A report is read through the tokenizer
// under its lock for the whole scan; every text taken from a report, a file
// name or the request is HTML-escaped before it joins the page, and the
// finished pieces are written as literal text (never expanded again).
#include "web/report_pages.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "report/scan.h"
#include "server/base/os_layer.h"
#include "server/base/escape.h"

namespace {

constexpr char kDefaultTitle[] = "No heading available";
constexpr char kSessionInformation[] = "Session Information";
constexpr char kSessionPattern[] = "survey*-*-*-*-*-*.txt";
constexpr size_t kLineLimit = 255;
constexpr size_t kCompareNameLimit = 50;
constexpr size_t kTitleLimit = 4095;

constexpr char kErrorBar[] =
    "<table border=0 width=100%>\n  <tr bgcolor=\"#006699\">\n    <td align=left colspan=2>\n      <font size=4 "
    "face=Arial color=\"#FFFFFF\">&nbsp;&nbsp;\n%s\n      </font>\n    </td>\n  <tr>\n</table>\n";
constexpr char kSectionBar[] =
    "%s\n<table border=0 width=\"100%\">\n   <tr bgcolor=\"#006699\">\n      <td align=left colspan=2>\n         "
    "<a name=\"%s\">\n            <font size=4 face=Arial color=\"#FFFFFF\">&nbsp;\n               %s\n            "
    "</font>\n         </a>\n      </td>\n   </tr>\n</table>\n";
constexpr char kCollapsibleHeader[] =
    "%s\n<table border=0 width =100%>\n   <tr bgcolor=\"#F0F0F0\">\n      <td align=\"left\" onclick=\"td(%d)\" "
    "width=\"40%\">\n       <img src=\"blank.gif\" height=\"8\" width=\"12\">\n         <a name=\"%d\">\n            "
    "<b>\n             <img id=\"i%d\" src=\"rsm.gif\" height=\"12\" width=\"12\">\n               <font size=\"2\" "
    "face=\"Arial\">\n                  <a name=\"%s\">\n                     %s\n                  </a>\n          "
    "     </font>\n            </b>\n         </a>\n      </td>\n   </tr>\n</table>\n<div id=\"d%d\" "
    "style='display=none'>\n";
constexpr char kSubSectionHeader[] =
    "%s\n<table border=0 width=100%>\n   <tr bgcolor=\"#F0F0F0\">\n      <td align=\"left\" onclick=\"td(%d)\" "
    "width=\"40%\">\n       <img src=\"blank.gif\" height=\"8\" width=\"22\">\n         <a name=\"%d\">\n            "
    "<b>\n             <img id=\"i%d\" src=\"rsm.gif\" height=\"12\" width=\"12\">\n               <font size=2 "
    "face=\"Arial\">\n                  <a name=\"%s\">\n                     %s\n                  </a>\n          "
    "     </font>\n            </b>\n         </a>\n      </td>\n   </tr>\n</table>\n<div id=\"d%d\" "
    "style='display=none'>\n";
constexpr char kLineRow[] =
    "<table border=0 width=\"100%\">\n   <tr>\n      <td align=\"left\" width=\"40%\">\n       <img "
    "src=\"blank.gif\" height=\"8\" width=\"%d\">\n         <font size=\"1\" face=\"Arial\">\n            %s\n      "
    "   </font>\n      </td>\n      %s\n   </tr>\n</table>\n";
constexpr char kSessionLink[] =
    "<table border=\"0\" width=\"100%\">\n   <tr>\n      <td align=\"left\" width=\"40%\">\n        <img "
    "src=\"blank.gif\" height=\"8\" width=\"%d\">\n        <A href=\"/Survey/ViewSession?%s\" target=_parent>\n     "
    "     <font size=\"1\" face=\"Arial\">\n            %s\n          </font>\n        </A>\n      </td>\n   "
    "</tr>\n</table>\n";
constexpr char kContentsCell[] =
    "<td style=\"border-right;solid grey;border-bottem;solid grey\">\n   <A href=\"#%s\"\n    "
    "onmouseover=\"this.style.color='green';\"\n    onmouseout=\"this.style.color='black';\"\n    title=\"Click "
    "here, to go to\">\n      <b>\n         <font face=Arial size=2>\n            <em>&nbsp;\n              %s\n    "
    "        </em>\n         </font>\n      </b>\n   </A>\n</td>\n";
constexpr char kIndexEntry[] =
    "   <LI>\n      <A HREF=\"/Survey/Survey.Htm?%s#%s\" target=right>\n         %s\n      </A>\n   </LI>\n";
constexpr char kSessionSummary[] =
    "<tr bgcolor=#F0F0F0 font-family:arial>\n   <td>\n      <b>\n         Primary Session\n      </b>\n   </td>\n   "
    "<td>\n      <SPAN id=PrimSession>\n         &nbsp; %s\n      </SPAN>\n   </td>\n</tr>\n<tr bgcolor=#F0F0F0 "
    "font-family:arial>\n    <td>\n      <b>\n         Compare Session\n      </b>\n   </td>\n   <td>\n      <SPAN "
    "id=CompSession>\n         &nbsp; %s\n      </SPAN>\n   </td>\n</tr>\n";
constexpr char kSessionChoiceRow[] =
    "<tr bgcolor=#F0F0F0>\n   <td align=center width=50>\n      <input type=radio name=o1 value=\"%s\" %s "
    "onclick=\"SetPrimSession(this.value,'%s')\">\n   </td>\n   <td align=center width=55>\n      <input type=radio "
    "name=o2 value=\"%s\" %s onclick=\"SetCompSession(this.value,'%s')\">\n   </td>\n   <td>\n      %s\n   </td>\n "
    "</tr>\n";
constexpr char kPrimaryOnlyRow[] =
    "<tr bgcolor=#F0F0F0>\n   <td align=center width=50>\n      <input type=radio name=o1 value=\"%s\" %s "
    "onclick=\"SetPrimSession(this.value,'%s')\">\n   </td>\n   <td align=center width=55>\n      &nbsp;\n   "
    "</td>\n   <td>\n      %s\n   </td>\n</tr>\n";
constexpr char kCompareOnlyRow[] =
    "<tr bgcolor=#F0F0F0>\n   <td align=center width=50>\n      &nbsp;\n   </td>\n   <td align=center width=55>\n "
    "     <input type=radio name=o2 value=\"%s\" %s onclick=\"SetCompSession(this.value,'%s')\">\n   </td>\n   "
    "<td>\n      %s\n   </td>\n</tr>\n";
constexpr char kFilterOption[] = "<OPTION VALUE=%d %s>%s &nbsp</OPTION>\n";

// Fills the "%s" and "%d" places of FORMAT in order with ARGUMENTS (already
// escaped); every other '%' is page text ("width=100%").
std::string Fill(const char* format, std::initializer_list<std::string> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (const char* at = format; *at; ++at) {
    if (at[0] == '%' && (at[1] == 's' || at[1] == 'd') && next != arguments.end()) {
      out += *next++;
      ++at;
    } else {
      out += *at;
    }
  }
  return out;
}

std::string Html(const char* text) { return VxlEscapeHtml(text ? text : ""); }
std::string Number(int n) { return std::to_string(n); }

void Put(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const std::string& piece) {
  TagWriteLiteral(ecb, writer, piece.c_str());
}

std::string ReportPath(const char* name) { return std::string(SurveyReportDirectory()) + "/" + name; }

// The report name of the request, when it is one a page may show.
const char* RequestedReport(EXTENSION_CONTROL_BLOCK* ecb, bool* given) {
  const char* name = GetEcbParameters(ecb);
  *given = name != nullptr;
  return name != nullptr && IsReportName(name) ? name : nullptr;
}

// Opens the report (the tokenizer lock is held by the caller); writes the
// error bar and gives false when NAME is not a report name or cannot be read.
bool OpenReport(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* requested, const char* name,
                const char* errorFormat) {
  const std::string path = ReportPath(name ? name : requested);
  if (name != nullptr && ScanSetupInput(path.c_str())) return true;
  std::string message = Fill(errorFormat, {path});
  if (message.size() > 199) message.resize(199);
  printErrMsg(ecb, writer, VxlEscapeHtml(message).c_str());
  return false;
}

struct Title {
  char* owned = nullptr;
  const char* text = kDefaultTitle;
  explicit Title(char* taken) : owned(taken) {
    if (taken) text = taken;
  }
  ~Title() { free_HeadingTitleBuf(owned); }
  Title(const Title&) = delete;
  Title& operator=(const Title&) = delete;
};

struct Lexeme {
  char* text = ScanGetLexeme();
  ~Lexeme() { ScanFreeLexeme(text); }
  Lexeme() = default;
  Lexeme(const Lexeme&) = delete;
  Lexeme& operator=(const Lexeme&) = delete;
};

char* TitleOf(ScanToken token, const char* lexeme) {
  return token == TOKEN_COMPARE_TITLE ? get_compare_title_from_lexeme(lexeme) : get_title_from_lexeme(lexeme);
}

// "&lt " / "&gt " for a line's leading comparison mark, the rest escaped.
std::string LineText(const char* lexeme) {
  std::string line = lexeme ? lexeme : "";
  if (line.size() > kLineLimit) line.resize(kLineLimit);
  if (!line.empty() && line[0] == '<') return "&lt " + VxlEscapeHtml(line.substr(1));
  if (!line.empty() && line[0] == '>') return "&gt " + VxlEscapeHtml(line.substr(1));
  return VxlEscapeHtml(line);
}

}  // namespace

std::vector<std::string> ListSessions(const char* directory, const char* leaveOut) {
  struct Entry {
    std::string name;
    struct timespec changed;
  };
  std::vector<Entry> entries;
  if (DIR* dir = opendir(directory ? directory : "")) {
    while (const dirent* d = readdir(dir)) {
      if (fnmatch(kSessionPattern, d->d_name, 0) != 0 || !IsSessionName(d->d_name)) continue;
      if (leaveOut != nullptr && strcmp(d->d_name, leaveOut) == 0) continue;
      struct stat st;
      const std::string path = std::string(directory) + "/" + d->d_name;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      entries.push_back({d->d_name, st.st_ctim});
    }
    closedir(dir);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec > b.changed.tv_sec;
    if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec > b.changed.tv_nsec;
    return a.name > b.name;
  });
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (Entry& e : entries) names.push_back(std::move(e.name));
  return names;
}

void GetPreviousSessions(char* names[kSessionSlots], const char* leaveOut) {
  for (int i = 0; i < kSessionSlots; ++i) names[i] = nullptr;
  const std::vector<std::string> all = ListSessions(SurveyReportDirectory(), leaveOut);
  for (size_t i = 0; i < all.size() && i < kSessionSlots; ++i) names[i] = strdup(all[i].c_str());
}

void FreePreviousSessions(char* names[kSessionSlots]) {
  for (int i = 0; i < kSessionSlots; ++i) {
    free(names[i]);
    names[i] = nullptr;
  }
}

char* get_title_from_lexeme(const char* lexeme) {
  if (lexeme == nullptr) return nullptr;
  const char* first = lexeme;
  while (*first && !isalnum(static_cast<unsigned char>(*first))) ++first;
  if (*first == '\0') return nullptr;
  const char* last = first;
  for (const char* at = first + 1; *at; ++at)
    if (isalnum(static_cast<unsigned char>(*at)) || *at == ')') last = at;
  return strndup(first, static_cast<size_t>(last - first + 1));
}

char* get_compare_title_from_lexeme(const char* lexeme) {
  if (lexeme == nullptr) return nullptr;
  const char* directory = SurveyReportDirectory();
  const size_t n = strlen(directory);
  const char* one = strstr(lexeme, directory);
  const char* two = one ? strstr(one + n, directory) : nullptr;
  if (two == nullptr) return nullptr;
  auto nameAfter = [n](const char* at) {
    at += n;
    if (*at) ++at;  // the '/'
    size_t length = 0;
    while (at[length] && !isspace(static_cast<unsigned char>(at[length])) && length < kCompareNameLimit) ++length;
    return std::string(at, length);
  };
  std::string title = "Compare of " + nameAfter(one) + " and " + nameAfter(two);
  if (title.size() > kTitleLimit) title.resize(kTitleLimit);
  return strdup(title.c_str());
}

void free_HeadingTitleBuf(char* title) { free(title); }

void printErrMsg(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* message) {
  if (writer == nullptr) return;
  Put(ecb, writer, Fill(kErrorBar, {message ? message : ""}));
}

int FormSurveyInfo(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  bool given = false;
  const char* name = RequestedReport(ecb, &given);
  if (!given) {
    printErrMsg(ecb, writer, "ERROR1: No file name specified");
    return 0;
  }
  if (name == nullptr) {
    // Not a stored report: nothing of the request is shown but the refusal.
    printErrMsg(ecb, writer, "ERROR: Could not open Survey text file");
    return 0;
  }
  const std::string shown = Html(name);
  int counter = 0;
  Put(ecb, writer, Fill(kSectionBar, {"", kSessionInformation, kSessionInformation}));
  Put(ecb, writer, Fill(kCollapsibleHeader, {"", "0", "0", "0", "Primary Session", "Primary Session", "0"}));
  counter = 1;
  Put(ecb, writer, Fill(kLineRow, {"32", shown, ""}));
  Put(ecb, writer,
      Fill(kCollapsibleHeader, {"</div>", "1", "1", "1", "Previous Sessions", "Previous Sessions", "1"}));
  counter = 2;
  bool section = true, subSection = false;
  char* sessions[kSessionSlots];
  GetPreviousSessions(sessions, name);
  for (char* session : sessions)
    if (session) Put(ecb, writer, Fill(kSessionLink, {"32", Html(session), Html(session)}));
  FreePreviousSessions(sessions);

  ScanLockGuard lock;
  if (!OpenReport(ecb, writer, name, name, "ERROR: Could not open Survey text file %s\n")) return 0;
  auto closeBlocks = [&]() {
    std::string tags;
    if (subSection) tags += "\t</div>\n";
    if (section) tags += "</div>\n";
    section = subSection = false;
    return tags;
  };
  for (ScanToken token = ScanGetNextToken(); token != TOKEN_END; token = ScanGetNextToken()) {
    Lexeme lexeme;
    switch (token) {
      case TOKEN_BANNER:
        Put(ecb, writer, "\n");
        break;
      case TOKEN_HEADING1:
      case TOKEN_COMPARE_TITLE: {
        Title title(TitleOf(token, lexeme.text));
        const std::string text = Html(title.text);
        Put(ecb, writer, Fill(kSectionBar, {closeBlocks(), text, text}));
        break;
      }
      case TOKEN_HEADING2: {
        Title title(TitleOf(token, lexeme.text));
        const std::string text = Html(title.text), n = Number(counter);
        Put(ecb, writer, Fill(kCollapsibleHeader, {closeBlocks(), n, n, n, text, text, n}));
        section = true;
        ++counter;
        break;
      }
      case TOKEN_HEADING3: {
        Title title(TitleOf(token, lexeme.text));
        const std::string text = Html(title.text), n = Number(counter);
        Put(ecb, writer, Fill(kSubSectionHeader, {subSection ? "\t</div>" : "", n, n, n, text, text, n}));
        subSection = true;
        ++counter;
        break;
      }
      case TOKEN_TEXT:
        Put(ecb, writer, Fill(kLineRow, {subSection ? "52" : "32", LineText(lexeme.text), ""}));
        break;
      default:
        break;
    }
  }
  Put(ecb, writer, closeBlocks());
  ScanRemoveInput();
  return 0;
}

int SurveyTableOfContents(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  bool given = false;
  const char* name = RequestedReport(ecb, &given);
  if (!given) {
    printErrMsg(ecb, writer, "ERROR2: No file name specified");
    return 0;
  }
  Put(ecb, writer, Fill(kContentsCell, {kSessionInformation, kSessionInformation}));
  ScanLockGuard lock;
  if (!OpenReport(ecb, writer, "", name, "ERROR: Could not open Survey text file\n        %s\n")) return 0;
  for (ScanToken token = ScanGetNextToken(); token != TOKEN_END; token = ScanGetNextToken()) {
    if (token != TOKEN_HEADING1 && token != TOKEN_COMPARE_TITLE) continue;
    Lexeme lexeme;
    Title title(TitleOf(token, lexeme.text));
    if (title.owned == nullptr) continue;
    const std::string text = Html(title.text);
    Put(ecb, writer, Fill(kContentsCell, {text, text}));
  }
  ScanRemoveInput();
  return 0;
}

int FormIdxTree(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  bool given = false;
  const char* name = RequestedReport(ecb, &given);
  if (!given) {
    printErrMsg(ecb, writer, "ERROR3: No file name specified");
    return 0;
  }
  const std::string report = Html(name ? name : "");
  Put(ecb, writer, "<UL>\n");
  Put(ecb, writer, Fill(kIndexEntry, {report, kSessionInformation, kSessionInformation}));
  ScanLockGuard lock;
  if (!OpenReport(ecb, writer, "", name, "ERROR: Could not open Survey text file %s\n")) return 0;
  bool inner = false;
  for (ScanToken token = ScanGetNextToken(); token != TOKEN_END; token = ScanGetNextToken()) {
    if (token != TOKEN_HEADING1 && token != TOKEN_HEADING2 && token != TOKEN_COMPARE_TITLE) continue;
    if (token == TOKEN_HEADING1 && inner) {
      Put(ecb, writer, "</UL>\n");
      inner = false;
    } else if (token == TOKEN_HEADING2 && !inner) {
      Put(ecb, writer, "<UL>\n");
      inner = true;
    }
    Lexeme lexeme;
    Title title(TitleOf(token, lexeme.text));
    if (title.owned == nullptr) continue;
    const std::string text = Html(title.text);
    Put(ecb, writer, Fill(kIndexEntry, {report, text, text}));
  }
  ScanRemoveInput();
  return 0;
}

int FormDHTMLSessionTable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  char primary[4096], compare[4096];
  GetChosenSessions(primary, sizeof primary, compare, sizeof compare);
  std::string first = primary;
  if (first.empty()) {
    const std::vector<std::string> all = ListSessions(SurveyReportDirectory(), nullptr);
    if (!all.empty()) first = all.front();
  }
  Put(ecb, writer, Fill(kSessionSummary, {Html(first.c_str()), compare[0] ? Html(compare) : "None"}));
  return 0;
}

int FormDHTMLFileSessionTable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  char primary[4096], compare[4096];
  GetChosenSessions(primary, sizeof primary, compare, sizeof compare);
  char* sessions[kSessionSlots];
  GetPreviousSessions(sessions, nullptr);
  bool primaryListed = false, compareListed = false;
  for (char* session : sessions) {
    if (session == nullptr) continue;
    const bool isPrimary = stricmp(session, primary) == 0, isCompare = stricmp(session, compare) == 0;
    primaryListed |= isPrimary;
    compareListed |= isCompare;
    const std::string s = Html(session), script = Html(VxlEscapeScript(session).c_str());
    Put(ecb, writer,
        Fill(kSessionChoiceRow,
             {s, isPrimary ? "checked" : "", script, s, isCompare ? "checked" : "", script, s}));
  }
  const std::string newest = Html(sessions[0] ? sessions[0] : "");
  Put(ecb, writer,
      Fill(kPrimaryOnlyRow, {newest, primaryListed ? "" : "checked", newest, "Select Most Recent Session"}));
  Put(ecb, writer, Fill(kCompareOnlyRow, {"", compareListed ? "" : "checked", "", "View Primary Session Only"}));
  FreePreviousSessions(sessions);
  return 0;
}

int FormDetailFilter(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  Put(ecb, writer, Fill(kFilterOption, {"5", "", "Show All Details and Differences"}));
  return 0;
}

int FormReportFileName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  bool given = false;
  const char* requested = RequestedReport(ecb, &given);
  std::string name;
  if (requested != nullptr) {
    if (FILE* f = fopen(ReportPath(requested).c_str(), "r")) {
      fclose(f);
      name = requested;
    }
  }
  if (name.empty()) {
    const std::vector<std::string> all = ListSessions(SurveyReportDirectory(), nullptr);
    if (!all.empty()) {
      name = all.front();
    } else {
      char made[256] = {};
      if (GenerateNewReportFile(ecb, made, sizeof made) == 0 && IsSessionName(made)) name = made;
    }
  }
  if (writer != nullptr) Put(ecb, writer, "?" + Html(name.c_str()));
  return 0;
}
