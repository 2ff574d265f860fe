// Fuzzes the report tokenizer: any bytes must scan without fault, the tokens
// must tile the input (only lone newlines are dropped), and a put-back token
// must come back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  FILE* f = size ? fmemopen(const_cast<char*>(input.data()), size, "r") : fopen("/dev/null", "r");
  if (!f) return 0;
  ScanFpSetup(f);
  size_t offset = 0;
  unsigned step = 0;
  for (ScanToken t; (t = ScanGetNextToken()) != TOKEN_END; ++step) {
    if (t < TOKEN_BANNER || t > TOKEN_COMPARE_TITLE) abort();
    char* lexeme = ScanGetLexeme();
    const size_t length = ScanGetLexemeLength();
    if (length == 0) abort();
    while (offset < size && input[offset] == '\n' && input.compare(offset, length, lexeme, length) != 0)
      ++offset;
    if (input.compare(offset, length, lexeme, length) != 0) abort();
    if (size && data[step % size] & 1) {  // put back and take it again
      ScanPutBackToken();
      if (ScanGetNextToken() != t || ScanGetLexemeLength() != length) abort();
      size_t again = 0;
      if (std::string(ScanPeekLexeme(&again), again) != std::string(lexeme, length)) abort();
    }
    ScanFreeLexeme(lexeme);
    offset += length;
  }
  for (; offset < size; ++offset)
    if (input[offset] != '\n') abort();
  if (ScanGetNextToken() != TOKEN_END) abort();
  ScanRemoveInput();
  fclose(f);
  return 0;
}
