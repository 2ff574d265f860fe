// Option parsing of the survey command: the words are visited one by one,
// value letters take the word after their option word, and later options of
// a kind replace earlier ones.
#include "survey/options.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "survey/command_texts.h"

namespace {

// A level word read as a base-10 prefix: blanks and a sign first, digits
// next, the rest ignored; no digits give 0. Out-of-range numbers stay out of
// range rather than wrapping.
int LevelValue(const char* word) {
  const long value = std::strtol(word, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool IsValueWord(int index, int argc, char** argv) {
  return index < argc && argv[index][0] != '-';
}

struct ErrorText {
  ParseError error;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {ParseError::kCompareNeedsFile, texts::kCompareNeedsFile},
    {ParseError::kOutputNeedsFile, texts::kOutputNeedsFile},
    {ParseError::kScheduleNeedsTime, texts::kScheduleNeedsTime},
    {ParseError::kLevelNeedsValue, texts::kLevelNeedsValue},
    {ParseError::kLevelRange, texts::kLevelRange},
};

}  // namespace

const char* ParseErrorMessage(ParseError error) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.error == error) return e.text;
  }
  return "";
}

ParseError ParseOptions(int argc, char** argv, SurveyOptions* options, FILE* notices) {
  // With four or more arguments a stray word (value words included) is
  // taken as a request for help.
  const bool strayWordIsHelp = argc - 1 >= 4;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-') {
      if (strayWordIsHelp) options->help = true;
      continue;
    }
    const int next = i + 1;
    for (const char* letter = word + 1; *letter; ++letter) {
      switch (*letter) {
        case 'v':
          if (!IsValueWord(next, argc, argv)) return ParseError::kLevelNeedsValue;
          options->level = LevelValue(argv[next]);
          if (options->level < 1 || options->level > 5) return ParseError::kLevelRange;
          options->levelGiven = true;
          break;
        case 's':
          if (!IsValueWord(next, argc, argv)) return ParseError::kScheduleNeedsTime;
          options->schedule = true;
          options->scheduleText = argv[next];
          break;
        case 'o':
          if (!IsValueWord(next, argc, argv)) return ParseError::kOutputNeedsFile;
          options->output = true;
          options->outputFile = argv[next];
          break;
        case 'c':
          if (!IsValueWord(next, argc, argv)) return ParseError::kCompareNeedsFile;
          options->file1 = argv[next];
          options->file2.clear();
          if (IsValueWord(next + 1, argc, argv)) {
            options->file2 = argv[next + 1];
            options->compareTwo = true;
            options->compareOne = false;
          } else {
            if (next + 1 < argc) std::fputs(texts::kCompareOnlyOne, notices);
            options->compareOne = true;
            options->compareTwo = false;
          }
          break;
        case 'u':
          options->unschedule = true;
          break;
        case 't':
          options->terminal = true;
          break;
        case 'f':
          options->force = true;
          break;
        case 'w':
          options->web = true;
          break;
        default:  // h, ? and every unknown letter
          options->help = true;
          break;
      }
    }
  }
  return ParseError::kNone;
}

RunMode DecideRunMode(const SurveyOptions& o) {
  const bool compare = o.compareOne || o.compareTwo;
  if (o.help && !compare) return RunMode::kHelp;
  if (o.unschedule) return RunMode::kUnschedule;
  if (o.schedule) return RunMode::kSchedule;
  if (o.web) return RunMode::kWeb;
  if (o.terminal && o.output) return RunMode::kOutputConflict;
  if (o.compareTwo) return RunMode::kCompareTwo;
  return RunMode::kCapture;
}

int getschedule(const char* text, ScheduleFields* fields) {
  const char* p = text;
  for (auto& field : fields->field) {
    if (p[0] == '*') {
      std::strcpy(field, "*");
      p += 1;
    } else if (std::isdigit(static_cast<unsigned char>(p[0])) &&
               std::isdigit(static_cast<unsigned char>(p[1]))) {
      field[0] = p[0];
      field[1] = p[1];
      field[2] = '\0';
      p += 2;
    } else {
      return -1;
    }
  }
  return *p == '\0' ? 0 : -1;
}
