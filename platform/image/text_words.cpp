// The word reader shared by the readable text formats of machine images.
#include "platform/image/text_words.h"

namespace platform {
namespace {

// Counting the carriage return as blank lets files with CRLF line ends read the same as those with
// plain newlines.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The constant false lets a caller report and fail in one return statement; a null error drops the
// message.
bool Refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// The quoted word that starts at line[*i] (the opening quote), its escapes
// applied; *i is left past the closing quote.
bool QuotedWord(std::string_view line, std::size_t* i, std::string* out, std::string* error) {
  std::size_t n = line.size();
  ++*i;
  while (*i < n) {
    char c = line[(*i)++];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash as the last character has nothing to escape, so the string counts as
    // unterminated.
    if (*i >= n) break;
    char e = line[(*i)++];
    switch (e) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      // A zero can stand inside the word, so its length must come from size(), not from a
      // terminator.
      case '0': out->push_back('\0'); break;
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'x': {
        // Both positions are checked against the line's end before they are read. For \x41 the
        // digits 4 and 1 give 4 * 16 + 1 = 65.
        int high = *i < n ? HexDigit(line[*i]) : -1;
        int low = *i + 1 < n ? HexDigit(line[*i + 1]) : -1;
        if (high < 0 || low < 0) return Refuse(error, "\\x needs two hex digits");
        out->push_back(static_cast<char>(high * 16 + low));
        *i += 2;
        break;
      }
      default:
        return Refuse(error, std::string("unknown escape '\\") + e + "'");
    }
  }
  return Refuse(error, "unterminated string");
}

}  // namespace

// On failure the words read before the fault remain in *words.
bool SplitTextWords(std::string_view line, std::vector<TextWord>* words, std::string* error) {
  std::size_t i = 0, n = line.size();
  while (i < n) {
    char c = line[i];
    if (Blank(c)) {
      ++i;
      continue;
    }
    // A # also ends an unquoted word without a blank before it: 12#a gives the word 12. Inside
    // quotes it is an ordinary character.
    if (c == '#') break;
    TextWord w;
    if (c == '"') {
      w.quoted = true;
      if (!QuotedWord(line, &i, &w.text, error)) return false;
    } else {
      std::size_t start = i;
      while (i < n && !Blank(line[i]) && line[i] != '#') ++i;
      w.text.assign(line.substr(start, i - start));
    }
    words->push_back(std::move(w));
  }
  return true;
}

bool ParseTextNumber(std::string_view word, uint64_t max, uint64_t* value) {
  unsigned base = 10;
  // A bare "0x" keeps base 10 and then fails on the x. Leading zeros do not mean octal: 010 is
  // ten.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return false;
  uint64_t v = 0;
  for (char c : word) {
    int d = HexDigit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    // Tested before the multiplication, because v * base + d would otherwise wrap round and could
    // pass the max test below.
    if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) return false;
    v = v * base + static_cast<unsigned>(d);
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// A quoted word is never a number, so "12" in quotes is refused where 12 is accepted.
bool ParseTextNumber(const TextWord& word, uint64_t max, uint64_t* value) {
  return !word.quoted && ParseTextNumber(word.text, max, value);
}

bool ParseHexByte(const TextWord& word, uint8_t* value) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Exactly two digits and no prefix: 7F gives 127, while 7 and 0x7F are refused.
  if (word.quoted || word.text.size() != 2) return false;
  int high = digit(word.text[0]), low = digit(word.text[1]);
  if (high < 0 || low < 0) return false;
  *value = static_cast<uint8_t>(high << 4 | low);
  return true;
}

}  // namespace platform
