// Fuzz target: option request arguments (cleaning, splitting, the option
// table, session names) and root's crontab text (rewrite, survey lines,
// schedule lines from arbitrary choices).
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/options.h"
#include "web/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    // No trace file and no stored sessions: nothing is written.
    SetSurveyTracePath("/nonexistent/surveydebug");
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string cleaned;
  if (CleanOptionArguments(text.c_str(), &cleaned)) {
    SurveyOptionCommands commands;
    ApplyOptionArguments(cleaned, "/nonexistent", &commands);
    SurveyOptionState state;
    GetSurveyOptionState(&state);
    (void)SampleScheduleSelectors(state);
    SurveyScheduleChoice choice{state.sDay, state.sTime, state.amPm, state.sInterval};
    std::string line;
    BuildScheduleLine(choice, &line);
    const std::string table = RewriteCrontab(text, true, line.empty() ? nullptr : line.c_str());
    if (!table.empty() && table.back() != '\n') __builtin_trap();
    (void)SurveyCronLines(table);
    ResetSurveyOptionState();
  }
  std::string copy = text;
  (void)SplitOptionArguments(copy.data(), "&=", 64);
  return 0;
}
