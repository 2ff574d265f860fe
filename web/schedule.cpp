// Root's crontab for the survey pages: schedule lines built from the
// options page's choices and installed through crontab with argument
// lists; no other job of root's is ever dropped.
#include "web/schedule.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "web/capture.h"
#include "web/survey_tags.h"

namespace {

// Turns a schedule choice into one crontab line and adds it to the current table. ScheduleSurvey
// validates the choice first, then reads the whole table, rewrites it in memory and pipes it back,
// so a bad choice or a failed read installs nothing. Removal takes another path, through the
// survey program itself. Both crontab calls share crontabProgram, and failures come back as result
// codes that SurveyScheduleMessage turns into page text.
constexpr char kDefaultCrontab[] = "/usr/bin/crontab";
// The index is the crontab day-of-week number, Sunday being 0, so the order must not change.
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

constexpr char kBadHourText[] = "The schedule was not changed: the hour must be 1 to 12.";
constexpr char kBadHalfText[] = "The schedule was not changed: choose AM or PM.";
constexpr char kBadDayText[] = "The schedule was not changed: a weekly schedule needs a day of the week.";
constexpr char kTableFailedText[] = "The schedule was not changed: root's crontab could not be read or written.";

// Written once before the server starts, read-only afterwards.
std::string crontabProgram = kDefaultCrontab;

// The hour 1..12 of TEXT (digits only), or -1.
int HourOf(const char* text) {
  // The length limit also keeps atoi below from overflowing. "07" gives 7, while "0" and "13" pass
  // the digit test and fail the range test.
  if (text == nullptr || *text == '\0' || strlen(text) > 2) return -1;
  for (const char* p = text; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
  int hour = atoi(text);
  return hour >= 1 && hour <= 12 ? hour : -1;
}

bool IsComment(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  return at != std::string::npos && line[at] == '#';
}

// Matches the program path anywhere in the line, whatever the schedule fields or arguments around
// it.
bool IsSurveyLine(const std::string& line) { return line.find(kSurveyProgram) != std::string::npos; }

// The lines of TABLE without their newlines.
std::vector<std::string> Lines(const std::string& table) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline adds no empty entry, but blank lines inside the table are kept: "a\n\nb\n"
  // gives "a", "" and "b".
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    lines.push_back(table.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// With "-" crontab reads standard input and replaces the entire table, so the text passed must
// hold every job that is to survive.
int InstallCrontab(const std::string& table) {
  const char* argv[] = {"crontab", "-", nullptr};
  SurveyChildRun run;
  run.input = &table;
  if (RunSurveyChild(crontabProgram.c_str(), argv, &run) != 0 || run.exitStatus != 0) return kScheduleTableFailed;
  return kScheduleDone;
}

}  // namespace

// LINE is written only on success. For example, 9, PM and Weekly on Tuesday give "00 21 * * 2"
// before the program path.
int BuildScheduleLine(const SurveyScheduleChoice& choice, std::string* line) {
  int hour = HourOf(choice.time);
  if (hour < 0) return kScheduleBadHour;
  if (choice.amPm == nullptr) return kScheduleBadHalf;
  // 12 AM is midnight, 12 PM noon.
  if (strcasecmp(choice.amPm, "AM") == 0)
    hour = hour == 12 ? 0 : hour;
  else if (strcasecmp(choice.amPm, "PM") == 0)
    hour = hour == 12 ? 12 : hour + 12;
  else
    return kScheduleBadHalf;

  const char* interval = choice.interval != nullptr ? choice.interval : "";
  std::string dayOfMonth = "*", dayOfWeek = "*";
  if (strcasecmp(interval, "Weekly") == 0) {
    // Empty marks "no day matched yet"; leaving the "*" here would turn a missing day into a daily
    // run.
    dayOfWeek.clear();
    for (int i = 0; i < 7; ++i)
      if (choice.day != nullptr && strcmp(choice.day, kWeekdays[i]) == 0) dayOfWeek = std::to_string(i);
    if (dayOfWeek.empty()) return kScheduleBadDay;
  } else if (strcasecmp(interval, "Bimonthly") == 0) {
    dayOfMonth = "1,15";
  } else if (strcmp(interval, "Monthly") == 0) {
    dayOfMonth = "1";
  }
  char text[128];
  snprintf(text, sizeof text, "00 %.2d %s * %s %s", hour, dayOfMonth.c_str(), dayOfWeek.c_str(), kSurveyProgram);
  *line = text;
  return kScheduleDone;
}

std::string RewriteCrontab(const std::string& table, bool dropSurvey, const char* line) {
  std::string result;
  for (const std::string& entry : Lines(table)) {
    if (IsComment(entry) || (dropSurvey && IsSurveyLine(entry))) continue;
    // Each kept entry gets its own newline, so an unterminated last job cannot run into the
    // appended line.
    result += entry;
    result += '\n';
  }
  if (line != nullptr) {
    result += line;
    result += '\n';
  }
  return result;
}

std::vector<std::string> SurveyCronLines(const std::string& table) {
  std::vector<std::string> lines;
  for (const std::string& entry : Lines(table))
    if (!IsComment(entry) && IsSurveyLine(entry)) lines.push_back(entry);
  return lines;
}

void SetSurveyCrontabProgram(const char* path) { crontabProgram = path != nullptr ? path : kDefaultCrontab; }

int ReadSurveyCrontab(std::string* table) {
  table->clear();
  const char* argv[] = {"crontab", "-l", nullptr};
  std::string errors;
  SurveyChildRun run;
  run.output = table;
  run.errors = &errors;
  if (RunSurveyChild(crontabProgram.c_str(), argv, &run) != 0) return kScheduleTableFailed;
  if (run.exitStatus == 0) return kScheduleDone;
  // Discards whatever a failed run printed, so the caller never sees a partial table.
  table->clear();
  // Root without a table yet has an empty one; any other failure must not
  // be taken for an empty table, or installing would drop root's jobs.
  return errors.find("no crontab for") != std::string::npos ? kScheduleDone : kScheduleTableFailed;
}

int ScheduleSurvey(const SurveyScheduleChoice& choice) {
  std::string line;
  int result = BuildScheduleLine(choice, &line);
  if (result != kScheduleDone) return result;
  std::string table;
  if (ReadSurveyCrontab(&table) != kScheduleDone) return kScheduleTableFailed;
  // Passing false keeps earlier survey lines, so schedules add up until UnscheduleSurvey is
  // called.
  return InstallCrontab(RewriteCrontab(table, false, line.c_str()));
}

int UnscheduleSurvey() {
  const char* argv[] = {"survey", "-u", nullptr};
  SurveyChildRun run;
  // A child that could not be run and one that exited non-zero are reported alike.
  if (RunSurveyChild(SurveyProgramPath(), argv, &run) != 0 || run.exitStatus != 0) return kScheduleTableFailed;
  return kScheduleDone;
}

const char* SurveyScheduleMessage(int result) {
  switch (result) {
    case kScheduleBadHour: return kBadHourText;
    case kScheduleBadHalf: return kBadHalfText;
    case kScheduleBadDay: return kBadDayText;
    case kScheduleTableFailed: return kTableFailedText;
    // kScheduleDone ends here too, giving an empty text. The returned strings are static and must
    // not be freed.
    default: return "";
  }
}
