// The report frame: banner, three heading levels, text blocks, and the
// capture of a file or a command's output (GetData).
#pragma once
#include <cstddef>
#include <cstdio>

// Verbosity level 1..5 (default 3); a piece guarded by level N is written
// when filterLevel > N.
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

namespace report_writer_testing {
// The command whose output ends banner line 5; nullptr restores "/bin/date".
// Only the unit tests use this, to pin the date text.
void SetDateCommand(const char* command);
}  // namespace report_writer_testing
