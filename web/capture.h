// Child processes of the survey pages: the collector and crontab run from
// an argument list (never a shell) with a fixed PATH, default signals and
// only the standard descriptors; captures and comparisons into the report
// directory, one at a time, with the child's status and output checked.
#pragma once
#include <cstddef>
#include <string>

// What a child was given and what it gave back.
struct SurveyChildRun {
  const std::string* input = nullptr;  // its standard input (else /dev/null)
  std::string* output = nullptr;       // its standard output (else /dev/null)
  std::string* errors = nullptr;       // its standard error (else /dev/null)
  int exitStatus = -1;                 // exit status, or -1 when killed by a signal
};

// Runs PROGRAM with ARGV (null-ended) and waits for that child by its pid.
// 0 when it ran to its end (see exitStatus), else an error number.
int RunSurveyChild(const char* program, const char* const* argv, SurveyChildRun* run);

// The collector the pages run (default kSurveyProgram); set once before the
// server starts, tests point it at a stand-in.
const char* SurveyProgramPath();
void SetSurveyProgramPath(const char* path);

// Results of a capture or comparison.
enum SurveyCaptureResult {
  kCaptureDone = 0,
  kCaptureBusy = 1,     // another capture or comparison is running
  kCaptureFailed = 2,   // the collector failed; nothing was left behind
  kCaptureNoFile = 3,   // the output file could not be created
};

// Only one capture or comparison runs at a time in the daemon.
class SurveyCaptureTurn {
 public:
  SurveyCaptureTurn();
  ~SurveyCaptureTurn();
  SurveyCaptureTurn(const SurveyCaptureTurn&) = delete;
  SurveyCaptureTurn& operator=(const SurveyCaptureTurn&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Captures a new report into DIRECTORY as "survey<stamp>.txt"; its bare
// name into NAME. The caller holds the turn.
int CaptureSurveyReport(const char* directory, char* name, size_t size);
// Compares the stored sessions FIRST and SECOND of DIRECTORY into a new
// "Survey.XXXXXX" file there; its bare name into NAME. The caller holds
// the turn.
int CompareSurveySessions(const char* directory, const char* first, const char* second, char* name,
                          size_t size);
// The page's text for a result other than kCaptureDone.
const char* SurveyCaptureMessage(int result);
