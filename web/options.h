// The survey pages' option requests: the daemon's option state (one record
// under its own lock), HandleOptionRequest with its commands (capture,
// compare, schedule, unschedule), and the option form tags.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "web/survey_tags.h"

// Field sizes of the option state, terminator included.
constexpr size_t kOptionSessionSize = 4096;
constexpr size_t kOptionShortSize = 10;

// A copy of the option state.
struct SurveyOptionState {
  char lastO1[kOptionSessionSize];
  char lastO2[kOptionSessionSize];
  int lastF;
  char sDay[kOptionShortSize];
  char sTime[kOptionShortSize];
  char amPm[kOptionShortSize];
  char sInterval[kOptionShortSize];
};

// What one request asks for, gathered while its options are applied.
struct SurveyOptionCommands {
  bool capture = false;
  bool compare = false;
  bool compareGiven = false;  // o2 came with this request
  bool schedule = false;
  bool unschedule = false;
  std::string refusedName;    // a session name that is no stored session
};

// The request's argument text cleaned as the survey pages clean it (a
// leading '/' blanked, everything up to the last "../" dropped) into OUT;
// false when nothing is left.
bool CleanOptionArguments(const char* raw, std::string* out);
// Splits TEXT in place at SEPARATORS (quotes and ';' as the survey pages
// split arguments) into at most LIMIT pieces.
std::vector<char*> SplitOptionArguments(char* text, const char* separators, size_t limit);
// Applies the name=value pairs of ARGUMENTS (already cleaned) to the option
// state; each pair is traced. REPORT_DIRECTORY holds the stored sessions.
void ApplyOptionArguments(const std::string& arguments, const char* reportDirectory, SurveyOptionCommands* commands);

// The option state: a copy, and a return to the initial values (tests).
void GetSurveyOptionState(SurveyOptionState* state);
void ResetSurveyOptionState();
// The trace file of option requests (default "/tmp/surveydebug"); set once
// before the server starts.
void SetSurveyTracePath(const char* path);

// The option form tags are declared with the tag table (survey_tags.h).

// The schedule selectors of FormSampleSchedule for STATE (the fixed form).
std::string SampleScheduleSelectors(const SurveyOptionState& state);
