// Report tokenizer: turns a report or comparison file into banner, heading
// and text tokens. One scan state per process; callers on several threads
// hold the scan lock (ScanLock/ScanUnlock or ScanLockGuard) for a whole scan.
#pragma once
#include <cstddef>
#include <cstdio>

// The numeric values are an interface: callers test ranges (2..4 = headings).
enum ScanToken {
  TOKEN_END = 0,
  TOKEN_BANNER = 1,
  TOKEN_HEADING1 = 2,
  TOKEN_HEADING2 = 3,
  TOKEN_HEADING3 = 4,
  TOKEN_TEXT = 5,
  TOKEN_COMPARE_TITLE = 6,
};

// Opens path read-only as the input (the tokenizer owns the stream until
// ScanRemoveInput). Returns 1 on success, 0 for a null path or an open failure.
int ScanSetupInput(const char* path);
// Makes a caller-owned stream the input; the caller closes it.
void ScanFpSetup(FILE* fp);
// Closes the stream opened by ScanSetupInput, if any, and detaches the input.
void ScanRemoveInput();

// Next token kind; TOKEN_END at the end of input and on every later call.
// A read error or a failed buffer growth ends the process with status 2.
ScanToken ScanGetNextToken();
// Newly allocated, zero-terminated copy of the current token's text
// (release with ScanFreeLexeme). Lines may hold NUL bytes: the full length
// is ScanGetLexemeLength().
char* ScanGetLexeme();
void ScanFreeLexeme(char* lexeme);
size_t ScanGetLexemeLength();
// The current token's text in the scanner's own buffer, zero-terminated,
// valid until the next ScanGetNextToken, ScanPutBackToken or setup call.
const char* ScanPeekLexeme(size_t* length);
// Returns the current token to the input; the next ScanGetNextToken yields it
// again. The current token text is empty afterwards.
void ScanPutBackToken();

// The lock that serialises whole scans in multi-threaded programs.
void ScanLock();
void ScanUnlock();

class ScanLockGuard {
 public:
  ScanLockGuard() { ScanLock(); }
  ~ScanLockGuard() { ScanUnlock(); }
  ScanLockGuard(const ScanLockGuard&) = delete;
  ScanLockGuard& operator=(const ScanLockGuard&) = delete;
};
