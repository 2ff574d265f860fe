// The survey pages' option requests and option tags. The option state is
// one record for the whole daemon under its own lock; the commands run the
// collector and crontab as children, each only for a same-site request
// that carries its session's form token, of a user holding the
// SurveySample write right.
#include "web/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>

#include "server/base/pool.h"
#include "server/base/source_place.h"
#include "server/http/canned_answers.h"
#include "server/pages/csrf.h"
#include "web/capture.h"
#include "web/dispatch.h"
#include "web/schedule.h"

namespace {

constexpr char kDefaultTracePath[] = "/tmp/surveydebug";
// The first pair traced for a request opens with this heading; the pairs after it use the shorter
// form.
constexpr char kFirstTrace[] = "\n\n\nNew Command\n\nCommand --> %s,  Value --> %s\n";
constexpr char kLaterTrace[] = "\nCommand --> %s,  Value --> %s\n";
constexpr char kSampleProperty[] = "SurveySample";
// Two bits, and HoldsWriteRight wants both of them set.
constexpr uint32_t kWriteRight = 0x80000002;
constexpr int kNoRight = 1015;
constexpr int kCrossSite = 403;
// Counts the terminator: at most 4095 characters of a request's arguments are scanned.
constexpr size_t kArgumentLimit = 4096;
constexpr size_t kReplacementLimit = 4095;
constexpr size_t kVersionSize = 80;
constexpr char kMessageTag[] = "SurveyMessage";
constexpr char kNotStoredText[] = "ERROR: Could not open Survey text file %s/%s\n";
constexpr char kNoSessionsText[] = "Choose two stored sessions to compare.";
constexpr char kScheduledText[] = "Scheduled runs in root's crontab:";
constexpr char kNothingScheduledText[] = "No runs are scheduled in root's crontab.";

// These texts serve both as the form's values and for marking the current choice by exact
// comparison, so the defaults in Initial must be spelled the same way.
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kHours[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
constexpr const char* kIntervals[] = {"Daily", "Weekly", "Bimonthly", "Monthly"};

// o1 and l1 both name the first session, o2 and l2 the second. They have separate codes because
// only o2 makes a comparison complete.
enum OptionCode {
  kCapture = 0, kFirst = 1, kSecond = 2, kFilter = 3, kLastFirst = 4, kLastSecond = 5, kIgnoredLf = 6,
  kCompare = 7, kSchedule = 8, kIgnoredPc = 9, kDay = 10, kTime = 11, kInterval = 12, kHalf = 13, kOther = 14,
};
struct OptionName {
  const char* name;
  int code;
};
// Names are matched without regard to case. A name that is not listed becomes kOther, which is
// traced but changes nothing.
constexpr OptionName kOptions[] = {
    {"i0", kCapture},     {"o1", kFirst},     {"o2", kSecond},        {"rf", kFilter},  {"l1", kLastFirst},
    {"l2", kLastSecond},  {"lf", kIgnoredLf}, {"i1", kCompare},       {"ps", kSchedule}, {"pc", kIgnoredPc},
    {"SDay", kDay},       {"STime", kTime},   {"SInterval", kInterval}, {"AmPm", kHalf},
};

// The daemon's option state, the version caches and the trace path; the
// state and caches only under stateLock.
std::mutex stateLock;
SurveyOptionState state;
// An empty text means not read yet; FillVersions fills both.
char versionNumber[kVersionSize];
char versionLine[kVersionSize];
// Written once before the server starts, read-only afterwards.
std::string tracePath = kDefaultTracePath;

// Clearing the bytes is allowed because the record is trivial, and it leaves both session names
// empty, meaning none chosen. Callers at run time hold stateLock.
void Initial(SurveyOptionState* s) {
  memset(s, 0, sizeof *s);
  s->lastF = 5;
  snprintf(s->sDay, sizeof s->sDay, "Wednesday");
  snprintf(s->sTime, sizeof s->sTime, "6");
  snprintf(s->amPm, sizeof s->amPm, "AM");
  snprintf(s->sInterval, sizeof s->sInterval, "Weekly");
}

// The initial values at start; a function so the record stays trivial.
const bool stateReady = (Initial(&state), true);

int CodeOf(const char* name) {
  for (const OptionName& option : kOptions)
    if (strcasecmp(option.name, name) == 0) return option.code;
  return kOther;
}

// Takes the size from the array itself, so it cannot be called with a bare pointer. A longer value
// is cut and still terminated: a field of 80 keeps 79 characters.
template <size_t N>
void Store(char (&field)[N], const char* value) {
  snprintf(field, N, "%s", value);
}

// One record of the trace file, which is appended only when it is a
// regular file of root's that nobody else may read.
void Trace(bool first, const char* name, const char* value) {
  // A symbolic link at the path is refused, and a file created here gets mode 0600, which passes
  // the test below.
  int fd = open(tracePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  struct stat status {};
  // Checks the opened descriptor, not the path, so the file tested is the file written. Mode 0644
  // leaves 044 under the mask and is refused; 0600 leaves 0.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & 077) == 0) {
    char record[1024];
    int n = snprintf(record, sizeof record, first ? kFirstTrace : kLaterTrace, name, value);
    if (n > 0) {
      // snprintf returns the length it wanted, not what it stored. For a record of 1500 characters
      // it returns 1500, and 1023 are written.
      size_t length = static_cast<size_t>(n) < sizeof record ? static_cast<size_t>(n) : sizeof record - 1;
      ssize_t written = write(fd, record, length);
      (void)written;
    }
  }
  close(fd);
}

// A name a request may choose: a stored session of the report directory.
bool IsStoredSession(const char* directory, const char* name) {
  // The name's shape is checked before a path is built from it, so no slash from the request
  // reaches the file system.
  if (!IsSessionName(name)) return false;
  std::string path = std::string(directory) + "/" + name;
  struct stat status {};
  // lstat does not follow links, so a link with a fitting name is not a regular file and is
  // refused.
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The connection handle is the server's request packet; the helpers below depend on that.
HTTPRequestPacket* RequestOf(EXTENSION_CONTROL_BLOCK* ecb) {
  return ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
}

// The request's undecoded-once argument text, without touching the copy
// the later tags read through GetEcbParameters.
const char* RawArguments(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->ServerSupportFunction == nullptr) return nullptr;
  // Stays null if the call stores nothing, and CleanOptionArguments takes null as no arguments.
  char* text = nullptr;
  char plus[] = "+";
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_PARSE_METHOD, plus, nullptr, reinterpret_cast<DWORD*>(&text));
  return text;
}

// Cross-site requests never change anything (the server's one rule for
// Origin and Referer).
bool IsSameSite(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = RequestOf(ecb);
  return request == nullptr || VxlRuvoIsSameSiteRequest(request) != 0;
}

bool HoldsWriteRight(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->ServerSupportFunction == nullptr) return false;
  // The callback gets a writable copy of the name. Its size counts the terminator, 13 for
  // "SurveySample".
  char property[sizeof kSampleProperty];
  memcpy(property, kSampleProperty, sizeof property);
  DWORD size = sizeof property;
  DWORD rights = 0;
  // A failed query counts as no right.
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CHECK_SECURITY, property, &size, &rights)) return false;
  return (rights & kWriteRight) == kWriteRight;
}

// The text the next page reads through GetEcbParameters: a copy in the
// request's own pool group, in place of the request's arguments.
void ReplaceArguments(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || request->workingSet == nullptr) return;
  // Longer text is cut at 4095 characters. The zeroed block is one byte larger, which supplies the
  // terminator.
  size_t length = strnlen(text, kReplacementLimit);
  auto* copy = static_cast<char*>(
      VxlRuvoCallocMemory(&request->workingSet->poolRoot, &request->poolGroup, 1, length + 1, VXL_HERE));
  // Without memory the request keeps its old arguments.
  if (copy == nullptr) return;
  memcpy(copy, text, length);
  // The query string and the body are changed together, so the next page finds the same text
  // whichever of them it reads. The length leaves out the terminator.
  ecb->lpszQueryString = copy;
  ecb->lpbData = reinterpret_cast<unsigned char*>(copy);
  ecb->cbAvailable = static_cast<DWORD>(length);
}

// A message for the page being sent (FormSampleSchedule shows it).
void Tell(EXTENSION_CONTROL_BLOCK* ecb, const char* message) {
  HTTPRequestPacket* request = RequestOf(ecb);
  // An empty message adds nothing, so callers can pass on a text that may not have been set.
  if (request == nullptr || message == nullptr || *message == '\0') return;
  VxlRuvoPushTag(request, &request->tagStack, kMessageTag, message);
}

// Overwrites the path ProcessRequest is about to send, which turns the answer from the options
// page into the home page.
void HomePage(int dynamicHtml, char* pagePath, int size) {
  snprintf(pagePath, static_cast<size_t>(size), "%s%s", SurveyTemplateDirectory(),
           dynamicHtml == 1 ? "DHome.htm" : "Home.htm");
}

void WriteOption(std::string* out, const char* format, const char* value, bool selected) {
  char line[160];
  // The format must take three strings in this order: the value, the selected mark, and the value
  // again as the visible text.
  snprintf(line, sizeof line, format, value, selected ? "selected" : "", value);
  *out += line;
}

// The version caches: filled once, outside the lock (the collector runs).
void FillVersions() {
  {
    // The lock is released before the collector starts, so a slow child does not hold up requests
    // that need the option state.
    std::lock_guard<std::mutex> guard(stateLock);
    if (versionLine[0] != '\0' && versionNumber[0] != '\0') return;
  }
  char line[kVersionSize] = {};
  GetSurveyVersionString(line, sizeof line);
  char number[kVersionSize] = {};
  const char* at = strstr(line, "Version:");
  // A line "X Version: 7.1" gives " 7.1", with the blank kept. The fallback line has no
  // "Version:", so the number becomes "Unknown".
  snprintf(number, sizeof number, "%s", at != nullptr ? at + strlen("Version:") : "Unknown");
  std::lock_guard<std::mutex> guard(stateLock);
  // Two first requests may both have run the collector. The one that locks first stores its texts,
  // and the other finds them filled and leaves them.
  if (versionLine[0] == '\0') Store(versionLine, line);
  if (versionNumber[0] == '\0') Store(versionNumber, number);
}

}  // namespace

// Follows the rules of GetEcbParameters, but on a copy, so the request's own text stays as it was.
// "/../i0=1" becomes " ../i0=1" and then "i0=1". On false the output is empty.
bool CleanOptionArguments(const char* raw, std::string* out) {
  out->clear();
  if (raw == nullptr || *raw == '\0' || strspn(raw, "/") == strlen(raw)) return false;
  std::string text = raw;
  if (text[0] == '/') text[0] = ' ';
  // Searching from the end finds the last climbing part at once; everything up to and including it
  // is dropped.
  size_t last = text.rfind("../");
  *out = last == std::string::npos ? text : text.substr(last + 3);
  return true;
}

// Cuts TEXT in place and returns pointers into it, so the pieces last only as long as that buffer.
// Leading white space and empty pieces are dropped: "a&&b" gives "a" and "b". Once LIMIT pieces
// are found, the remaining text is ignored.
std::vector<char*> SplitOptionArguments(char* text, const char* separators, size_t limit) {
  std::vector<char*> pieces;
  if (text == nullptr) return pieces;
  // A Ctrl-Z, carriage return or line feed ends the string.
  text[strcspn(text, "\x1a\r\n")] = '\0';
  char* at = text;
  // Set by the first semicolon outside quotes. From there on no separator counts, and the
  // remainder stays in one piece.
  bool rest = false;
  while (*at != '\0' && pieces.size() < limit) {
    while (*at != '\0' && isspace(static_cast<unsigned char>(*at))) ++at;
    if (*at == '\0') break;
    char* start = at;
    bool quoted = false;
    while (*at != '\0') {
      // Quotes only switch splitting off and on; they remain part of the piece.
      if (*at == '"') quoted = !quoted;
      else if (!quoted && *at == ';') rest = true;
      else if (!quoted && !rest && strchr(separators, *at) != nullptr) break;
      ++at;
    }
    // Ends the piece by overwriting the separator. At the end of the text there is nothing to
    // overwrite, and the pointer must not move past the terminator.
    if (*at != '\0') *at++ = '\0';
    if (*start != '\0') pieces.push_back(start);
  }
  return pieces;
}

namespace {

// Reads the name=value pairs of ARGUMENTS into COMMANDS; only with APPLY
// are they traced and stored in the option state.
void ScanOptionArguments(const std::string& arguments, const char* reportDirectory, SurveyOptionCommands* commands,
                         bool apply) {
  // The splitter writes into its input, so it gets a copy. The pieces point into this buffer,
  // which therefore has to outlive the loop.
  std::string buffer = arguments.substr(0, kArgumentLimit - 1);
  std::vector<char*> pieces = SplitOptionArguments(buffer.data(), "&", kArgumentLimit);
  bool first = true;
  for (char* piece : pieces) {
    // A limit of 3 is enough to tell a proper pair from one with too many parts: "a=b=c" gives
    // three pieces and "a=" only one, and both are skipped.
    std::vector<char*> pair = SplitOptionArguments(piece, "=", 3);
    if (pair.size() != 2) continue;
    const char* name = pair[0];
    const char* value = pair[1];
    int code = CodeOf(name);
    // The form token is checked, never recorded.
    if (strcasecmp(name, kFormTokenField) == 0) continue;
    // Stands before the session check, so a refused name is traced as well.
    if (apply) Trace(first, name, value);
    first = false;
    bool session = code == kFirst || code == kSecond || code == kLastFirst || code == kLastSecond;
    // A refused session is neither stored nor counted as given, so "i1" with an unknown "o2" is no
    // longer a full comparison. If several names are refused, the last one is reported.
    if (session && !IsStoredSession(reportDirectory, value)) {
      char message[512];
      snprintf(message, sizeof message, kNotStoredText, reportDirectory, value);
      commands->refusedName = message;
      continue;
    }
    // The trial reading sets the same flags as the switch below but leaves the state alone. An
    // option that starts a change must be added in both places, or HandleOptionRequest learns of
    // it only after the values are stored.
    if (!apply) {
      if (code == kCapture) commands->capture = true;
      if (code == kSecond) commands->compareGiven = true;
      if (code == kCompare) commands->compare = true;
      if (code == kSchedule && strcasecmp(value, "Disable") == 0) commands->unschedule = true;
      if (code == kSchedule && strcasecmp(value, "Configure") == 0) commands->schedule = true;
      continue;
    }
    // Taken for each pair separately, so the pairs of two simultaneous requests can mix in the
    // state.
    std::lock_guard<std::mutex> guard(stateLock);
    switch (code) {
      case kCapture: commands->capture = true; break;
      case kFirst: case kLastFirst: Store(state.lastO1, value); break;
      case kSecond: Store(state.lastO2, value); commands->compareGiven = true; break;
      // Remembers the second session without marking it as given, unlike the case above.
      case kLastSecond: Store(state.lastO2, value); break;
      // A value that does not begin with a number becomes 0.
      case kFilter: state.lastF = atoi(value); break;
      case kCompare: commands->compare = true; break;
      case kSchedule:
        // Any value other than these two asks for nothing.
        if (strcasecmp(value, "Disable") == 0) commands->unschedule = true;
        else if (strcasecmp(value, "Configure") == 0) commands->schedule = true;
        break;
      case kDay: Store(state.sDay, value); break;
      case kTime: Store(state.sTime, value); break;
      case kInterval: Store(state.sInterval, value); break;
      case kHalf: Store(state.amPm, value); break;
      default: break;
    }
  }
}

// The requests that change something: a capture, a comparison of two
// sessions given here, a schedule set or cleared.
bool AsksForChange(const SurveyOptionCommands& c) {
  // A comparison without a second session only shows the stored first one, so it does not count as
  // a change.
  return c.schedule || c.capture || c.unschedule || (c.compare && c.compareGiven);
}

}  // namespace

// The recording pass: it traces and stores the pairs. The flags are added to COMMANDS, so the
// caller starts with a fresh record.
void ApplyOptionArguments(const std::string& arguments, const char* reportDirectory, SurveyOptionCommands* commands) {
  ScanOptionArguments(arguments, reportDirectory, commands, true);
}

// Callers work on a copy and can then run children or write pages without holding the lock.
void GetSurveyOptionState(SurveyOptionState* copy) {
  std::lock_guard<std::mutex> guard(stateLock);
  (void)stateReady;
  *copy = state;
}

void ResetSurveyOptionState() {
  std::lock_guard<std::mutex> guard(stateLock);
  Initial(&state);
}

void SetSurveyTracePath(const char* path) { tracePath = path != nullptr ? path : kDefaultTracePath; }

// Both names are read under one lock, so they belong to the same moment. Either buffer may be null
// when only the other name is wanted.
void GetChosenSessions(char* primary, size_t primarySize, char* compare, size_t compareSize) {
  std::lock_guard<std::mutex> guard(stateLock);
  if (primary != nullptr && primarySize > 0) snprintf(primary, primarySize, "%s", state.lastO1);
  if (compare != nullptr && compareSize > 0) snprintf(compare, compareSize, "%s", state.lastO2);
}

// Returns kNoRight or a SurveyCaptureResult. The name is emptied first, so it reads as empty after
// a refusal or a busy answer.
int GenerateNewReportFile(EXTENSION_CONTROL_BLOCK* ecb, char* name, size_t size) {
  if (name != nullptr && size > 0) *name = '\0';
  if (!IsSameSite(ecb) || !HoldsWriteRight(ecb)) return kNoRight;
  // Lives until the function returns, so the turn covers the whole capture.
  SurveyCaptureTurn turn;
  if (!turn.held()) return kCaptureBusy;
  return CaptureSurveyReport(SurveyReportDirectory(), name, size);
}

// Reads the arguments twice: a trial pass finds out what is wanted, and only after the origin and
// token checks does the second pass record it. Returning 1 tells ProcessRequest to send the
// template in PAGEPATH; any other value ends the request there.
int HandleOptionRequest(EXTENSION_CONTROL_BLOCK* ecb, int dynamicHtml, char* pagePath, int size) {
  std::string arguments;
  const bool any = CleanOptionArguments(RawArguments(ecb), &arguments);
  // A request from another site changes nothing at all.
  if (any && !IsSameSite(ecb)) {
    // The answer goes out here, and the code returned next keeps ProcessRequest from sending a
    // page after it.
    VxlRuvoSendCrossSiteResponse(ecb);
    return kCrossSite;
  }
  // A change comes from this session's own form, or nothing is recorded.
  const bool tokenGiven =
      any && VxlRuvoCheckFormToken(ecb, VxlRuvoFormTokenParameter(arguments.c_str()).c_str()) != 0;
  SurveyOptionCommands wanted;
  // With APPLY false neither the state nor the trace is touched, so a refusal just below leaves no
  // mark.
  if (any) ScanOptionArguments(arguments, SurveyReportDirectory(), &wanted, false);
  if (AsksForChange(wanted) && !tokenGiven) {
    VxlRuvoSendCrossSiteResponse(ecb);
    return kCrossSite;
  }
  // A fresh record, so the decisions below rest on what the second reading found and not on flags
  // from the trial.
  SurveyOptionCommands commands;
  if (any) ApplyOptionArguments(arguments, SurveyReportDirectory(), &commands);
  Tell(ecb, commands.refusedName.c_str());
  // A session stored between the two readings still needs the token.
  if (AsksForChange(commands) && !tokenGiven) {
    VxlRuvoSendCrossSiteResponse(ecb);
    return kCrossSite;
  }

  // The right is asked for only when something is to change; looking at the options needs none.
  if (AsksForChange(commands) && !HoldsWriteRight(ecb)) return kNoRight;

  // One command runs for each request, in this order: clear the schedule, set it, compare,
  // capture. A request carrying both "i1" and "i0" therefore only compares.
  if (commands.unschedule) {
    Tell(ecb, SurveyScheduleMessage(UnscheduleSurvey()));
    return 1;
  }
  SurveyOptionState now;
  // Taken after the arguments are stored, so choices sent with this request are already in it.
  GetSurveyOptionState(&now);
  if (commands.schedule) {
    SurveyScheduleChoice choice{now.sDay, now.sTime, now.amPm, now.sInterval};
    Tell(ecb, SurveyScheduleMessage(ScheduleSurvey(choice)));
    return 1;
  }
  if (commands.compare) {
    if (!commands.compareGiven) {
      // With no second session given, the home page opens on the stored first session and the
      // collector is not run.
      ReplaceArguments(ecb, now.lastO1);
      HomePage(dynamicHtml, pagePath, size);
      return 1;
    }
    // The names come from the state, not straight from this request. One may still be empty or its
    // file may have gone since it was chosen, so both are checked again.
    if (!IsStoredSession(SurveyReportDirectory(), now.lastO1) ||
        !IsStoredSession(SurveyReportDirectory(), now.lastO2)) {
      Tell(ecb, kNoSessionsText);
      return 1;
    }
    SurveyCaptureTurn turn;
    // Remains the result when the turn is not held, so a busy daemon takes the same path as a
    // failed run.
    int result = kCaptureBusy;
    char name[80] = {};
    if (turn.held()) result = CompareSurveySessions(SurveyReportDirectory(), now.lastO1, now.lastO2, name, sizeof name);
    if (result != kCaptureDone) {
      Tell(ecb, SurveyCaptureMessage(result));
      return 1;
    }
    // The next page reads its arguments for the report to show, so they are replaced with the new
    // file's bare name before the home page is chosen.
    ReplaceArguments(ecb, name);
    HomePage(dynamicHtml, pagePath, size);
    return 1;
  }
  // Same course as the comparison: the turn spans the run, a failure leaves a message on the
  // options page, and success opens the home page on the new report.
  if (commands.capture) {
    SurveyCaptureTurn turn;
    int result = kCaptureBusy;
    char name[80] = {};
    if (turn.held()) result = CaptureSurveyReport(SurveyReportDirectory(), name, sizeof name);
    if (result != kCaptureDone) {
      Tell(ecb, SurveyCaptureMessage(result));
      return 1;
    }
    ReplaceArguments(ecb, name);
    HomePage(dynamicHtml, pagePath, size);
    return 1;
  }
  // No command was given: the path is unchanged, so the options page itself is sent.
  return 1;
}

int LastBaseOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  char value[kOptionSessionSize];
  // Asks for the first name only; the null buffer is skipped.
  GetChosenSessions(value, sizeof value, nullptr, 0);
  TagWriteHtml(ecb, writer, value);
  return 0;
}

int LastCompareOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  char value[kOptionSessionSize];
  GetChosenSessions(nullptr, 0, value, sizeof value);
  TagWriteHtml(ecb, writer, value);
  return 0;
}

int LastFilterOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  int level;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    // Copied in a scope of its own, so the lock is free again before the writer runs.
    level = state.lastF;
  }
  writer(ecb, "%d", level);
  return 0;
}

int TimeOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  // Only the low 16 bits, in hex: a time of 0x65A1B2C3 gives "b2c3". The value repeats after 65536
  // seconds, a little over 18 hours.
  writer(ecb, "%x", static_cast<unsigned>(time(nullptr)) & 0xFFFFu);
  return 0;
}

int FormTime(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  // Uses 32 bits of the time, so the same moment gives "?t=65a1b2c3", and a link ending in it
  // differs from one second to the next.
  writer(ecb, "?t=%-x", static_cast<unsigned>(time(nullptr)));
  return 0;
}

namespace {

// Writes one of the collector's version texts, read once and kept under the
// state lock.
int WriteVersion(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char (&kept)[kVersionSize]) {
  if (writer == nullptr) return 0;
  // Must come before the lock below: it takes stateLock itself, and a std::mutex cannot be locked
  // twice by one thread.
  FillVersions();
  char copy[kVersionSize];
  {
    std::lock_guard<std::mutex> guard(stateLock);
    // The writer gets this copy, so no output is produced while the lock is held.
    Store(copy, kept);
  }
  TagWriteHtml(ecb, writer, copy);
  return 0;
}

}  // namespace

int FormSurveyVersionNumber(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  return WriteVersion(ecb, writer, versionNumber);
}

int FormProgramVersion(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  return WriteVersion(ecb, writer, versionLine);
}

// Builds the form from S alone, without lock or request. The select names come back as option
// names; "Sday" here still finds "SDay" because CodeOf ignores case.
std::string SampleScheduleSelectors(const SurveyOptionState& s) {
  std::string out = "<select name=Sday size=1>\n";
  // The comparison is exact, so a stored "wednesday" would mark no day at all.
  for (const char* day : kDays)
    WriteOption(&out, "   <option value=\"%s\" %s> %s </option>\n", day, strcmp(day, s.sDay) == 0);
  out += "</select>\n<b>\n   at\n</b>\n<select name=STime size=1>";
  for (const char* hour : kHours)
    WriteOption(&out, "   <option value = \"%s\" %s> %s </option>\n", hour, strcmp(hour, s.sTime) == 0);
  char half[400];
  // AM and PM are tested separately, so any other stored text leaves both unmarked.
  snprintf(half, sizeof half,
           "</select>\n<select name=AmPm size = 1>\n   <option value = \"PM\" %s >PM</option>\n"
           "   <option value = \"AM\" %s >AM</option>\n</select>\n<b>\n.   Recurs\n</b>\n"
           "<select name=SInterval size=1>\n",
           strcmp(s.amPm, "PM") == 0 ? "selected" : "", strcmp(s.amPm, "AM") == 0 ? "selected" : "");
  out += half;
  for (const char* interval : kIntervals)
    WriteOption(&out, "   <option value=\"%s\" %s> %s </option>\n", interval, strcmp(interval, s.sInterval) == 0);
  out += "</select>\n";
  return out;
}

// Writes three parts in order: the message left by Tell for this request, the selectors with the
// current choice, and the lines found in the crontab.
int FormSampleSchedule(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  HTTPRequestPacket* request = RequestOf(ecb);
  if (const char* message = request != nullptr ? VxlRuvoFindTag(request, kMessageTag) : nullptr) {
    writer(ecb, "%s", "<p class=\"message\">");
    // The message can quote a name from the request, so it goes through TagWriteHtml as text,
    // while the selectors below are ready markup and go through TagWriteLiteral.
    TagWriteHtml(ecb, writer, message);
    writer(ecb, "%s", "</p>\n");
  }
  SurveyOptionState now;
  GetSurveyOptionState(&now);
  TagWriteLiteral(ecb, writer, SampleScheduleSelectors(now).c_str());
  // What root's crontab really holds, not only what was last chosen.
  std::string table;
  std::vector<std::string> lines;
  if (ReadSurveyCrontab(&table) == kScheduleDone) lines = SurveyCronLines(table);
  // Returns before the list is opened, so the page gets no empty list element.
  if (lines.empty()) {
    writer(ecb, "<p class=\"schedule\">%s</p>\n", kNothingScheduledText);
    return 0;
  }
  writer(ecb, "<p class=\"schedule\">%s</p>\n<ul class=\"schedule\">\n", kScheduledText);
  for (const std::string& line : lines) {
    writer(ecb, "%s", "<li><code>");
    TagWriteHtml(ecb, writer, line.c_str());
    writer(ecb, "%s", "</code></li>\n");
  }
  writer(ecb, "%s", "</ul>\n");
  return 0;
}
