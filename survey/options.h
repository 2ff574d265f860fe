// The survey command line: the options gathered from the words, the run
// mode they decide, and the schedule string's fields.
#pragma once
#include <cstdio>
#include <string>

struct SurveyOptions {
  bool help = false;
  bool compareOne = false;    // -c File1: capture, then compare with File1
  bool compareTwo = false;    // -c File1 File2: compare only
  std::string file1;
  std::string file2;
  bool schedule = false;
  std::string scheduleText;
  bool unschedule = false;
  bool terminal = false;
  bool output = false;
  std::string outputFile;
  bool force = false;
  bool web = false;
  bool levelGiven = false;
  int level = 3;
};

enum class ParseError {
  kNone,
  kCompareNeedsFile,
  kOutputNeedsFile,
  kScheduleNeedsTime,
  kLevelNeedsValue,
  kLevelRange,
};

// Visits the words argv[1..argc) in order. "Comparing only one file." goes
// to notices when -c is followed by another option. Stops at the first
// error; the caller prints ParseErrorMessage and the help.
ParseError ParseOptions(int argc, char** argv, SurveyOptions* options, FILE* notices);
const char* ParseErrorMessage(ParseError error);

enum class RunMode {
  kHelp,
  kUnschedule,
  kSchedule,
  kWeb,
  kOutputConflict,   // -t and -o together
  kCompareTwo,
  kCapture,          // with compareOne: capture, then compare
};

RunMode DecideRunMode(const SurveyOptions& options);

// The five crontab fields of mmhhddMMDD: minute, hour, day of month, month,
// day of week, each two digits or "*". 0 when the text holds exactly five
// such fields, else -1.
struct ScheduleFields {
  char field[5][3];
};
int getschedule(const char* text, ScheduleFields* fields);
