// The report frame: banner, three heading levels, text blocks, the capture
// of a file or a command's output (GetData), and the output layer every
// section writer prints through: labelled values, texts, codes through name
// tables, flags from bit tables, and the level guard.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Verbosity level 1..5 (default 3); a piece of level N is written when
// filterLevel is N or more (AtLevel).
extern int filterLevel;

extern const char kSurveyVersion[];    // "1.0.4-2"
extern const char kCopyrightLine[];    // the maker's copyright line

void PrintCopyrightHeader(const char* path, FILE* out);
void PrintHeader1(const char* title, FILE* out);
void PrintHeader2(const char* title, FILE* out);
void PrintHeader3(const char* title, FILE* out);
void PrintOSRecord(const char* text, FILE* out);
void Print2ColumnOSRecord(const char* text, FILE* out);

enum GetDataKind { kGetDataFile = 1, kGetDataCommand = 2 };
// Returns a malloc'ed zero-terminated text (caller frees) or nullptr; *status
// is 0, 34005, 34007 or 34001 (34000 for a missing source or unknown kind).
char* GetData(int* status, const char* source, int kind);

// Largest text GetData returns; longer output is cut here.
constexpr std::size_t kGetDataLimit = 65536;

// --- Section output ---

// True when a line of level N is written: filterLevel is N or more.
bool AtLevel(int level);

// A name table: the names of codes, either by code from 0 (names[code]) or
// as listed {code, name} rows, the first row of a code counting. A code the
// table does not name (past the end, not listed, or a null name) gives the
// fallback, which may itself be null.
struct CodeName {
  unsigned code;
  const char* name;
};
struct NameTable {
  const char* const* names;
  const CodeName* rows;
  std::size_t count;
  const char* fallback;
};
template <std::size_t N>
constexpr NameTable NamesByCode(const char* const (&names)[N], const char* fallback) {
  return {names, nullptr, N, fallback};
}
template <std::size_t N>
constexpr NameTable NamesOfCodes(const CodeName (&rows)[N], const char* fallback) {
  return {nullptr, rows, N, fallback};
}
const char* NameOf(const NameTable& table, unsigned code);
// Whether the table has a place for CODE (a slot by code, or a listed row).
bool TableHolds(const NameTable& table, unsigned code);

// LABEL, the formatted value, a newline.
void PrintField(FILE* out, const char* label, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// LABEL and the characters of TEXT up to a NUL or WIDTH, a newline; EMPTY
// in their place when there are none.
void PrintBoundedText(FILE* out, const char* label, const char* text, std::size_t width,
                      const char* empty);
// LABEL, the name of CODE ("" for a null name), a newline.
void PrintCode(FILE* out, const char* label, const NameTable& table, unsigned code);
// One line, LABEL and the bit's name, for each set bit of VALUE the table
// holds, from bit 0 up.
void PrintFlags(FILE* out, const char* label, uint32_t value, const NameTable& bits);
// The names of the set bits of VALUE the table holds, from bit 0 up, on the
// current line, ", " between them; *first tells whether one was written yet.
void PrintFlagList(FILE* out, uint32_t value, const NameTable& bits, bool* first);
// TEXT on the current line, ", " before it unless it is the line's first.
void PrintListItem(FILE* out, const char* text, bool* first);
// LABEL, the printable characters among the first WIDTH of TEXT (padding
// and control bytes write nothing), a newline.
void PrintPrintable(FILE* out, const char* label, const char* text, std::size_t width);
// LABEL, each byte up to a zero byte or WIDTH in hex without padding, a
// newline; EMPTY in their place when there are none.
void PrintHexBytes(FILE* out, const char* label, const uint8_t* bytes, std::size_t width,
                   const char* empty);
// LABEL, the COUNT words from the last to the first as four hex digits
// each, "h" and a newline.
void PrintHexWords(FILE* out, const char* label, const uint16_t* words, std::size_t count);
// FORMAT with VALUE on the current line when VALUE is nonzero; *any is set
// when it is written.
void PrintNonzero(FILE* out, const char* format, unsigned value, bool* any);
// TEXT and a newline.
void PrintLine(FILE* out, const char* text);
// LABEL, the bytes among the first WIDTH of BYTES that are not zero, a
// newline.
void PrintNonzeroChars(FILE* out, const char* label, const uint8_t* bytes, std::size_t width);
// The formatted text as a string: a line composed from pieces before it is
// printed, a command filled in from its template.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A level 3 heading whose title is formatted.
void PrintHeader3Format(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace report_writer_testing {
// The command whose output ends banner line 5; nullptr restores "/bin/date".
// Only the unit tests use this, to pin the date text.
void SetDateCommand(const char* command);
}  // namespace report_writer_testing
