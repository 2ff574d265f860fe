// The report frame that every reader of a report relies on: the banner, the
// three heading levels, the text blocks, GetData, which captures a file or a
// command's standard output as one owned text, and the section writers'
// output layer.
#include "survey/report_writer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/command.h"
#include "survey/status.h"
#include "survey/temp_file.h"

// Builds the report's text on the FILE* each caller passes; that stream is neither opened nor
// closed here. The headings and the banner are assembled from PutRule and PutRepeated, and the
// banner also runs the date command through GetData, which hands back a malloc'ed text or nullptr.
// The printers of codes and flags look names up through NameOf and TableHolds. Two variables are
// shared: filterLevel, read by the banner and AtLevel, so it has to be set before the first line
// is written, and dateCommand, read by the banner alone.
int filterLevel = 3;
const char kSurveyVersion[] = "1.0.4-2";
const char kCopyrightLine[] =
    "Copyright (c) 2002 Vexlan Computer Corporation. All rights reserved.";

namespace {

// The frame's own texts, byte for byte as the readers expect them.
constexpr int kLineWidth = 80;
constexpr int kHeader2Width = 40;
constexpr int kTwoColumnWidth = 40;
// Where "Unknown" starts when there is no date: its 7 characters then fill the line to 73 + 7 =
// 80.
constexpr int kUnknownColumn = 73;
constexpr char kVersionFormat[] = "Survey For Unix/Linux Version: %s";
constexpr char kLevelFormat[] = " Verbosity Level: %d\n";
constexpr char kTerminalName[] = "Output to Terminal";
constexpr char kDefaultDateCommand[] = "/bin/date";
constexpr char kUnknownDate[] = "Unknown\n";
constexpr char kNoInformation[] = "<Unable to display information>\n";

// Keeps the pointer and not a copy, so a command given to SetDateCommand must outlive the banners
// printed with it.
const char* dateCommand = kDefaultDateCommand;

// A zero or negative count writes nothing; callers rely on this when a text is wider than its line
// and their subtraction falls below zero.
void PutRepeated(char c, int count, FILE* out) {
  for (int i = 0; i < count; ++i) std::fputc(c, out);
}

void PutRule(int width, FILE* out) {
  PutRepeated('-', width, out);
  std::fputc('\n', out);
}

// Compares ASCII ranges directly, so the locale does not change the answer and accented letters do
// not count.
bool HasLetter(const char* text) {
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// Lets a unique_ptr close the file on each early return of GetData.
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
  // Both lengths come from snprintf, and the level text's includes its newline. At level 3 that is
  // 80 - 38 - 20 = 22 spaces, so 79 characters show before the line ends.
  PutRepeated(' ', kLineWidth - versionLength - levelLength, out);
  std::fputs(level, out);

  std::fputs(kCopyrightLine, out);
  std::fputc('\n', out);
  std::fputc('\n', out);

  const char* name = path ? path : kTerminalName;
  const int nameLength = static_cast<int>(std::strlen(name));
  std::fputs(name, out);
  int status = 0;
  // The status is not looked at: a null pointer alone selects the "Unknown" branch.
  char* date = GetData(&status, dateCommand, kGetDataCommand);
  if (date) {
    const int dateLength = static_cast<int>(std::strlen(date));
    // dateLength normally counts the newline too. "Output to Terminal" (18) with a 29-byte date
    // gets 80 - 18 - 29 = 33 spaces; a path too long to share the line pushes the date onto the
    // next one.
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
  // Centres the title: 20 characters get (80 - 20) / 2 = 30 leading spaces, and one wider than the
  // line starts at the left edge.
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

// A null text writes nothing at all, while a text without a letter, such as "\n" or "123\n", is
// replaced by the notice.
void PrintOSRecord(const char* text, FILE* out) {
  if (!text) return;
  std::fputs(HasLetter(text) ? text : kNoInformation, out);
}

// Makes two passes: the first measures the lines to decide whether two columns fit, the second
// copies the text and turns the newline after each odd line into padding.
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
  // With 39 characters at most, a left cell always gets at least one space of padding, so the
  // columns cannot touch.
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

// Both kinds end in the same file read: a command's output is first sent to a temporary file. An
// empty source counts as a failure, so a non-null result holds at least one byte; a zero byte in
// the data would end the text early for strlen users.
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
    // The shell opens the file by its path, so this descriptor is not needed for the capture.
    temp.CloseFd();
    // Only standard output is captured; the command's exit status does not
    // matter, an empty capture does.
    (void)platform::RunShell(std::string(source) + " > " + temp.path());
    readPath = temp.path();
  }

  std::unique_ptr<FILE, FileCloser> in(std::fopen(readPath, "r"));
  if (!in) {
    *status = kStatusOpenFailed;
    return nullptr;
  }

  // One read of at most 65536 bytes; whatever follows is dropped without a change of status.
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

bool AtLevel(int level) { return filterLevel >= level; }

// Says only that a slot or row exists; its name may still be null, in which case NameOf gives the
// fallback.
bool TableHolds(const NameTable& table, unsigned code) {
  if (table.names) return code < table.count;
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.rows[i].code == code) return true;
  return false;
}

const char* NameOf(const NameTable& table, unsigned code) {
  const char* name = nullptr;
  if (table.names) {
    if (code < table.count) name = table.names[code];
  } else {
    // The search ends at the first row with a name, so a matching row whose name is null does not
    // hide a later one with the same code.
    for (std::size_t i = 0; i < table.count && !name; ++i)
      if (table.rows[i].code == code) name = table.rows[i].name;
  }
  return name ? name : table.fallback;
}

void PrintField(FILE* out, const char* label, const char* format, ...) {
  std::fputs(label, out);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
}

// The width is tested before the byte is read, so a fixed-size field without a terminator is fine.
void PrintBoundedText(FILE* out, const char* label, const char* text, std::size_t width,
                      const char* empty) {
  std::fputs(label, out);
  std::size_t n = 0;
  while (n < width && text[n] != '\0') std::fputc(text[n++], out);
  if (n == 0) std::fputs(empty, out);
  std::fputc('\n', out);
}

void PrintCode(FILE* out, const char* label, const NameTable& table, unsigned code) {
  const char* name = NameOf(table, code);
  std::fputs(label, out);
  std::fputs(name ? name : "", out);
  std::fputc('\n', out);
}

// A held bit without a name still gets its line, with the fallback or nothing after the label;
// PrintFlagList leaves a bit out when both are null.
void PrintFlags(FILE* out, const char* label, uint32_t value, const NameTable& bits) {
  for (unsigned bit = 0; bit < 32; ++bit)
    if ((value >> bit) & 1u && TableHolds(bits, bit)) PrintCode(out, label, bits, bit);
}

void PrintListItem(FILE* out, const char* text, bool* first) {
  if (!*first) std::fputs(", ", out);
  std::fputs(text, out);
  *first = false;
}

// The caller owns first and the newline, so several calls can extend one list. With bits 0 and 2
// named A and C, value 5 gives "A, C".
void PrintFlagList(FILE* out, uint32_t value, const NameTable& bits, bool* first) {
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!((value >> bit) & 1u) || !TableHolds(bits, bit)) continue;
    if (const char* name = NameOf(bits, bit)) PrintListItem(out, name, first);
  }
}

// A zero byte does not end the text, so all WIDTH bytes must be readable.
void PrintPrintable(FILE* out, const char* label, const char* text, std::size_t width) {
  std::fputs(label, out);
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) std::fputc(byte, out);
  }
  std::fputc('\n', out);
}

// Bytes 0x0A, 0x1B give "a1b": the missing padding means the digits cannot be split back into
// bytes.
void PrintHexBytes(FILE* out, const char* label, const uint8_t* bytes, std::size_t width,
                   const char* empty) {
  std::fputs(label, out);
  std::size_t n = 0;
  while (n < width && bytes[n] != 0) std::fprintf(out, "%x", bytes[n++]);
  if (n == 0) std::fputs(empty, out);
  std::fputc('\n', out);
}

void PrintHexWords(FILE* out, const char* label, const uint16_t* words, std::size_t count) {
  std::fputs(label, out);
  // Testing before decrementing keeps the unsigned index from wrapping, even for count 0. Words
  // 0x1234, 0xABCD print as "abcd1234h".
  for (std::size_t w = count; w-- > 0;) std::fprintf(out, "%.4x", words[w]);
  std::fputs("h\n", out);
}

// The title is composed first because PrintHeader3 needs its length for the rule; it is cut at 255
// characters.
void PrintHeader3Format(FILE* out, const char* format, ...) {
  char title[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(title, sizeof title, format, args);
  va_end(args);
  PrintHeader3(title, out);
}

// The format must take exactly one unsigned value. A zero leaves *any alone, so the caller sets it
// to false before a group of calls.
void PrintNonzero(FILE* out, const char* format, unsigned value, bool* any) {
  if (value == 0) return;
  std::fprintf(out, format, value);
  *any = true;
}

void PrintLine(FILE* out, const char* text) {
  std::fputs(text, out);
  std::fputc('\n', out);
}

// Zero bytes are skipped and do not end the text: 'A', 0, 'B' prints "AB".
void PrintNonzeroChars(FILE* out, const char* label, const uint8_t* bytes, std::size_t width) {
  std::fputs(label, out);
  for (std::size_t i = 0; i < width; ++i)
    if (bytes[i] != 0) std::fputc(bytes[i], out);
  std::fputc('\n', out);
}

std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy, made beforehand.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // A formatting error gives a negative length and so an empty string, as an empty result does.
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}
