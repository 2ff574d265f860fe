// Escapes for HTML, page scripts and URLs; one table-free pass each.
#include "server/base/escape.h"

#include <cstdio>
#include <cstring>

namespace {

const char kHex[] = "0123456789ABCDEF";

// The byte must be unsigned: a negative char would index outside the digit table. 0xC3 splits into
// 12 and 3 and gives "%C3" with the prefix "%".
void AppendHex2(std::string& out, const char* prefix, unsigned char c) {
  out += prefix;
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Explicit ASCII ranges keep the answer independent of the locale; bytes from 0x80 up are refused.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

size_t CopyOut(const std::string& text, char* out, size_t size) {
  // A null or zero-sized buffer is left alone, yet the length is still returned, so such a call
  // can measure. With 10 bytes of text and size 8, 7 bytes and the terminator are written and 10
  // is returned.
  if (out && size > 0) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

}  // namespace

std::string VxlEscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // One pass over the input, so the "&" of a reference just written is not escaped again: "<"
  // becomes "&lt;" and not "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string VxlEscapeScript(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line inside a script string.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // With the loop's own increment this passes all three bytes of the UTF-8 sequence.
      i += 2;
      continue;
    }
    // Other bytes above 0x7F are copied as they are, so the rest of the UTF-8 text stays intact.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&')
      AppendHex2(out, "\\x", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string VxlEscapeUrl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Works byte by byte, so a two-byte UTF-8 character becomes two escapes, and a space becomes
    // %20.
    if (Unreserved(c)) out += ch;
    else AppendHex2(out, "%", c);
  }
  return out;
}

std::string VxlEscapeUrlPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // "%" is left alone so that escapes already in the path are not encoded twice: "/a%20b c"
    // becomes "/a%20b%20c".
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') AppendHex2(out, "%", c);
    else out += ch;
  }
  return out;
}

size_t VxlEscapeHtmlTo(std::string_view text, char* out, size_t size) {
  // The text is escaped in full before it is cut, which is how the full length is known. A cut can
  // fall inside a character reference.
  return CopyOut(VxlEscapeHtml(text), out, size);
}

size_t VxlEscapeScriptTo(std::string_view text, char* out, size_t size) {
  return CopyOut(VxlEscapeScript(text), out, size);
}
