// The sampling schedule in root's crontab: the line a schedule choice
// gives, the rewrite that keeps every other job, and the survey lines the
// table holds now.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The choices of the options page (values as the form sends them).
struct SurveyScheduleChoice {
  const char* day;       // "Sunday" .. "Saturday"
  const char* time;      // hour "1" .. "12"
  const char* amPm;      // "AM" or "PM", any case
  const char* interval;  // "Daily", "Weekly", "Bimonthly", "Monthly"
};

// Results of the schedule operations.
enum SurveyScheduleResult {
  kScheduleDone = 0,
  kScheduleBadHour = 1,
  kScheduleBadHalf = 2,
  kScheduleBadDay = 3,
  kScheduleTableFailed = 4,  // crontab could not be read or installed
};

// The crontab line for CHOICE ("00 hh dom * dow /opt/vexlan/survey/survey")
// into LINE, or a result naming the value out of range.
int BuildScheduleLine(const SurveyScheduleChoice& choice, std::string* line);
// TABLE with its comment lines (first non-blank character '#') dropped,
// survey lines dropped too when DROP_SURVEY, and LINE appended when given.
std::string RewriteCrontab(const std::string& table, bool dropSurvey, const char* line);
// The survey lines of TABLE.
std::vector<std::string> SurveyCronLines(const std::string& table);

// crontab(1) the pages run (default "/usr/bin/crontab"); tests set theirs.
void SetSurveyCrontabProgram(const char* path);
// Root's table through "crontab -l" (no table gives an empty one).
int ReadSurveyCrontab(std::string* table);
// Appends the line of CHOICE to root's table, keeping every other job.
int ScheduleSurvey(const SurveyScheduleChoice& choice);
// Removes every survey line from root's table (the collector's -u).
int UnscheduleSurvey();
// The page's text for a result other than kScheduleDone.
const char* SurveyScheduleMessage(int result);
