// The report frame that every reader of a report relies on: the banner, the
// three heading levels, the text blocks, and GetData, which captures a file
// or a command's standard output as one owned text.
#include "survey/report_writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "survey/status.h"
#include "survey/temp_file.h"

int filterLevel = 3;
const char kSurveyVersion[] = "1.0.4-2";
const char kCopyrightLine[] =
    "Copyright (c) 2002 Vexlan Computer Corporation. All rights reserved.";

namespace {

// The frame's own texts, byte for byte as the readers expect them.
constexpr int kLineWidth = 80;
constexpr int kHeader2Width = 40;
constexpr int kTwoColumnWidth = 40;
constexpr int kUnknownColumn = 73;
constexpr char kVersionFormat[] = "Survey For Unix/Linux Version: %s";
constexpr char kLevelFormat[] = " Verbosity Level: %d\n";
constexpr char kTerminalName[] = "Output to Terminal";
constexpr char kDefaultDateCommand[] = "/bin/date";
constexpr char kUnknownDate[] = "Unknown\n";
constexpr char kNoInformation[] = "<Unable to display information>\n";

const char* dateCommand = kDefaultDateCommand;

void PutRepeated(char c, int count, FILE* out) {
  for (int i = 0; i < count; ++i) std::fputc(c, out);
}

void PutRule(int width, FILE* out) {
  PutRepeated('-', width, out);
  std::fputc('\n', out);
}

bool HasLetter(const char* text) {
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

namespace report_writer_testing {
void SetDateCommand(const char* command) {
  dateCommand = command ? command : kDefaultDateCommand;
}
}  // namespace report_writer_testing

void PrintCopyrightHeader(const char* path, FILE* out) {
  PutRule(kLineWidth, out);

  char version[64];
  char level[32];
  const int versionLength = std::snprintf(version, sizeof version, kVersionFormat, kSurveyVersion);
  const int levelLength = std::snprintf(level, sizeof level, kLevelFormat, filterLevel);
  std::fputs(version, out);
  PutRepeated(' ', kLineWidth - versionLength - levelLength, out);
  std::fputs(level, out);

  std::fputs(kCopyrightLine, out);
  std::fputc('\n', out);
  std::fputc('\n', out);

  const char* name = path ? path : kTerminalName;
  const int nameLength = static_cast<int>(std::strlen(name));
  std::fputs(name, out);
  int status = 0;
  char* date = GetData(&status, dateCommand, kGetDataCommand);
  if (date) {
    const int dateLength = static_cast<int>(std::strlen(date));
    if (nameLength + dateLength >= kLineWidth) {
      std::fputc('\n', out);
    } else {
      PutRepeated(' ', kLineWidth - nameLength - dateLength, out);
    }
    std::fputs(date, out);
    // The date text brings its own newline; keep the banner's lines apart
    // even when a date command does not.
    if (dateLength > 0 && date[dateLength - 1] != '\n') std::fputc('\n', out);
    std::free(date);
  } else {
    PutRepeated(' ', kUnknownColumn - nameLength, out);
    std::fputs(kUnknownDate, out);
  }

  PutRule(kLineWidth, out);
}

void PrintHeader1(const char* title, FILE* out) {
  std::fputc('\n', out);
  PutRule(kLineWidth, out);
  PutRepeated(' ', (kLineWidth - static_cast<int>(std::strlen(title))) / 2, out);
  std::fputs(title, out);
  std::fputc('\n', out);
  PutRule(kLineWidth, out);
}

void PrintHeader2(const char* title, FILE* out) {
  std::fputc('\n', out);
  PutRule(kHeader2Width, out);
  std::fputs(title, out);
  std::fputc('\n', out);
  PutRule(kHeader2Width, out);
}

void PrintHeader3(const char* title, FILE* out) {
  std::fputc('\n', out);
  std::fputs(title, out);
  std::fputc('\n', out);
  PutRule(static_cast<int>(std::strlen(title)), out);
}

void PrintOSRecord(const char* text, FILE* out) {
  if (!text) return;
  std::fputs(HasLetter(text) ? text : kNoInformation, out);
}

void Print2ColumnOSRecord(const char* text, FILE* out) {
  if (!text) return;

  // Only lines ended by a newline count towards the widest line.
  int longest = 0;
  int length = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      if (length > longest) longest = length;
      length = 0;
    } else {
      ++length;
    }
  }
  if (longest >= kTwoColumnWidth) {
    std::fputs(text, out);
    return;
  }

  // Line 0 stands alone; after it, odd lines are the left column and the
  // even lines that follow them the right one.
  int line = 0;
  int column = 0;
  for (const char* p = text; *p; ++p) {
    if (*p != '\n') {
      std::fputc(*p, out);
      ++column;
      continue;
    }
    if (line % 2 == 0) {
      std::fputc('\n', out);
    } else {
      PutRepeated(' ', kTwoColumnWidth - column, out);
    }
    ++line;
    column = 0;
  }
}

char* GetData(int* status, const char* source, int kind) {
  *status = kStatusOk;
  if (!source || (kind != kGetDataFile && kind != kGetDataCommand)) {
    *status = kStatusBadArgument;
    return nullptr;
  }

  ScopedTempFile temp;  // only made for a command; removed on every way out
  const char* readPath = source;
  if (kind == kGetDataCommand) {
    if (temp.Create() != 0) {
      *status = kStatusOpenFailed;
      return nullptr;
    }
    temp.CloseFd();
    // Only standard output is captured; the command's exit status does not
    // matter, an empty capture does.
    const std::string command = std::string(source) + " > " + temp.path();
    (void)std::system(command.c_str());
    readPath = temp.path();
  }

  std::unique_ptr<FILE, FileCloser> in(std::fopen(readPath, "r"));
  if (!in) {
    *status = kStatusOpenFailed;
    return nullptr;
  }

  std::string buffer(kGetDataLimit, '\0');
  const std::size_t got = std::fread(buffer.data(), 1, kGetDataLimit, in.get());
  if (got == 0 || std::ferror(in.get())) {
    *status = kStatusNothingRead;
    return nullptr;
  }
  char* text = static_cast<char*>(std::malloc(got + 1));
  if (!text) {
    *status = kStatusNoMemory;
    return nullptr;
  }
  std::memcpy(text, buffer.data(), got);
  text[got] = '\0';
  return text;
}
