// Fuzzes the command-line parser and the schedule string parser: the input
// is split at zero bytes into argument words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "survey/options.h"

// Hands the split words to ParseOptions as an argument vector behind the program name "survey",
// and a successful parse goes on to DecideRunMode. Each word, "survey" included, is then tried on
// its own as a schedule string, and the fields of an accepted one are checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  std::vector<std::string> words{"survey"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  SurveyOptions options;
  if (ParseOptions(static_cast<int>(words.size()), argv.data(), &options, sink) ==
      ParseError::kNone) {
    (void)DecideRunMode(options);
  }
  for (const std::string& w : words) {
    ScheduleFields fields;
    if (getschedule(w.c_str(), &fields) == 0) {
      for (const auto& f : fields.field) {
        // An accepted field must not be empty, and unless it starts with '*' it holds at most two
        // characters.
        if (f[0] == '\0' || (f[0] != '*' && f[2] != '\0')) __builtin_trap();
      }
    }
  }
  return 0;
}
