// Simulated management log ("/dev/vxlhealth/cevt" in a machine image): answers
// the log request 0x51 from the node file's text, one entry a line. The line
// format is described in docs/image-eventlog.md:
//   event CLASS CODE MM/DD/YYYY [HH | @N | "text"]...
//   result N        the request returns N (3, or any other value)
//   error ERRNO     the request fails with -1 and that errno
// Entries are numbered from 0 in file order; past the last one the answer is 1.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/simulators.h"

namespace platform {

namespace {

constexpr std::size_t kRequestSize = 312;
constexpr std::size_t kEntryNumberOffset = 12;
constexpr std::size_t kRecordOffset = 16;
// Record fields, from the record's start.
constexpr std::size_t kClassOffset = 10;
constexpr std::size_t kCodeOffset = 12;
constexpr std::size_t kDateOffset = 14;  // month, day, century, year
constexpr std::size_t kDetailOffset = 32;
constexpr std::size_t kDetailSize = kRequestSize - kRecordOffset - kDetailOffset;
constexpr int kEndOfLog = 1;

// A cursor over one line's words.
class Words {
 public:
  explicit Words(const std::string& line) : s_(line) {}
  bool AtEnd() {
    Skip();
    return i_ >= s_.size();
  }
  std::string Next() {
    Skip();
    std::size_t start = i_;
    while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    return s_.substr(start, i_ - start);
  }
  char Peek() {
    Skip();
    return i_ < s_.size() ? s_[i_] : 0;
  }
  // A quoted text with C escapes (\" \\ \n \t \0 \xHH). False when unterminated.
  bool Quoted(std::string* out) {
    Skip();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case '0': *out += '\0'; break;
        case 'x': {
          std::string hex = s_.substr(i_, 2);
          char* end = nullptr;
          long v = std::strtol(hex.c_str(), &end, 16);
          if (hex.size() != 2 || *end) return false;
          *out += static_cast<char>(v);
          i_ += 2;
          break;
        }
        default: *out += e; break;
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

bool ParseNumber(const std::string& word, long min, long max, long* value) {
  if (word.empty()) return false;
  // Decimal, or hex with "0x" (a leading zero is not octal).
  bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  unsigned char first = static_cast<unsigned char>(word[hex ? 2 : 0]);
  if (!(hex ? std::isxdigit(first) : std::isdigit(first))) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(word.c_str(), &end, hex ? 16 : 10);
  if (*end || errno || v < min || v > max) return false;
  *value = v;
  return true;
}

// Fills the record of the request from an "event" line (the word "event"
// already taken). False when the line is malformed.
bool FillEvent(Words& w, uint8_t* record) {
  long cls, code;
  if (!ParseNumber(w.Next(), 0, 0xFFFF, &cls) || !ParseNumber(w.Next(), 0, 0xFFFF, &code))
    return false;
  std::string date = w.Next();
  unsigned month, day, year;
  char tail;
  if (std::sscanf(date.c_str(), "%2u/%2u/%4u%c", &month, &day, &year, &tail) != 3) return false;
  // The record past its length field is the driver's to fill.
  std::memset(record + 2, 0, kRequestSize - kRecordOffset - 2);
  le::Store16(record + kClassOffset, uint16_t(cls));
  le::Store16(record + kCodeOffset, uint16_t(code));
  record[kDateOffset] = uint8_t(month);
  record[kDateOffset + 1] = uint8_t(day);
  record[kDateOffset + 2] = uint8_t(year / 100);
  record[kDateOffset + 3] = uint8_t(year % 100);
  uint8_t* detail = record + kDetailOffset;
  std::size_t cursor = 0;
  while (!w.AtEnd()) {
    if (w.Peek() == '"') {
      std::string text;
      if (!w.Quoted(&text) || cursor + text.size() > kDetailSize) return false;
      std::memcpy(detail + cursor, text.data(), text.size());
      cursor += text.size();
      continue;
    }
    std::string word = w.Next();
    long v;
    if (word[0] == '@') {
      if (!ParseNumber(word.substr(1), 0, long(kDetailSize), &v)) return false;
      cursor = std::size_t(v);
    } else {
      if (word.size() != 2 || !ParseNumber("0x" + word, 0, 255, &v) || cursor >= kDetailSize)
        return false;
      detail[cursor++] = uint8_t(v);
    }
  }
  return true;
}

// Cuts a '#' comment that stands outside a quoted text.
void StripComment(std::string* line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line->size(); ++i) {
    char c = (*line)[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      line->resize(i);
      return;
    }
  }
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The log's entry lines, comments and blank lines dropped; kept with the node
// so each request finds its entry without reading the log from the top.
bool EntryLines(const std::string& text, std::vector<std::string>* lines) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    StripComment(&line);
    Words w(line);
    if (w.AtEnd()) continue;
    lines->push_back(line);
  }
  return true;
}

}  // namespace

int SimulateEventLog(const SimulatedNode& node, unsigned long, void* arg) {
  uint8_t* request = static_cast<uint8_t*>(arg);
  if (!request || le::Load32(request) < kRequestSize) return Fail(EINVAL);
  uint32_t wanted = le::Load32(request + kEntryNumberOffset);

  auto lines = ParsedModel<std::vector<std::string>>(node, EntryLines);
  if (wanted < lines->size()) {
    const std::string& line = (*lines)[wanted];
    Words w(line);

    std::string verb = w.Next();
    long v;
    if (verb == "event") return FillEvent(w, request + kRecordOffset) ? 0 : Fail(EINVAL);
    if (verb == "result" && ParseNumber(w.Next(), 0, 0x7FFFFFFF, &v) && w.AtEnd())
      return int(v);
    if (verb == "error" && ParseNumber(w.Next(), 1, 4095, &v) && w.AtEnd()) return Fail(int(v));
    return Fail(EINVAL);
  }
  return kEndOfLog;
}

}  // namespace platform
