// The word reader shared by the readable text formats of machine images
// (memory sources, SMBIOS listings, simulated health, event log and
// controller nodes), so that every one of them quotes, escapes, comments
// and writes numbers the same way.
#ifndef PLATFORM_TEXT_WORDS_H_
#define PLATFORM_TEXT_WORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TextWord {
  std::string text;     // a quoted word without its quotes, escapes applied
  bool quoted = false;  // written as "..."
};

// Splits one line (without its newline) into words, appending to *words.
// Blanks are space, tab and CR; a '#' outside quotes starts a comment. A
// double-quoted word keeps its blanks and '#' and takes the escapes \n \t \0
// \\ \" \xHH. On a malformed quote or escape returns false and, when error is
// given, says why ("unterminated string", "unknown escape '\q'",
// "\x needs two hex digits").
bool SplitTextWords(std::string_view line, std::vector<TextWord>* words,
                    std::string* error = nullptr);

// A decimal or 0x-hex number (no sign, no blanks, a leading zero is not
// octal) no greater than max. False for anything else, including overflow.
bool ParseTextNumber(std::string_view word, uint64_t max, uint64_t* value);
// The same for a word of a line; a quoted word is never a number.
bool ParseTextNumber(const TextWord& word, uint64_t max, uint64_t* value);

// One byte written as exactly two hex digits, no 0x (the "bytes" lists of
// every format). A quoted word is never a byte.
bool ParseHexByte(const TextWord& word, uint8_t* value);

}  // namespace platform

#endif  // PLATFORM_TEXT_WORDS_H_
