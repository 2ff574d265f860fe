// Simulated management log ("/dev/vxlhealth/cevt" in a machine image): answers
// the log request 0x51 from the node file's text, one entry a line. The line
// format is described in docs/image-eventlog.md:
//   event CLASS CODE MM/DD/YYYY|M/D/C/Y [HH | @N | "text"]...
//   result N        the request returns N (3, or any other value)
//   error ERRNO     the request fails with -1 and that errno
// Entries are numbered from 0 in file order; past the last one the answer is 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/image/simulators.h"
#include "platform/image/text_words.h"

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

// One entry line: its words, or none and ok false when its quotes or escapes
// are malformed (the entry still counts; asking for it fails).
struct Entry {
  bool ok = true;
  std::vector<TextWord> words;
};

// A bare (unquoted) word that reads `keyword`.
bool Is(const TextWord& w, const char* keyword) { return !w.quoted && w.text == keyword; }

// Fills the record of the request from an "event" line's words after the
// word "event". False when the line is malformed.
bool FillEvent(const std::vector<TextWord>& w, uint8_t* record) {
  uint64_t cls, code;
  if (w.size() < 4 || !ParseTextNumber(w[1], 0xFFFF, &cls) || !ParseTextNumber(w[2], 0xFFFF, &code) ||
      w[3].quoted)
    return false;
  // MM/DD/YYYY, or the four date bytes M/D/C/Y as they stand (a recorded
  // log may hold bytes that are no calendar date).
  unsigned month, day, century, year;
  char tail;
  const char* date = w[3].text.c_str();
  if (std::sscanf(date, "%3u/%3u/%3u/%3u%c", &month, &day, &century, &year, &tail) == 4) {
    if (month > 255 || day > 255 || century > 255 || year > 255) return false;
  } else if (std::sscanf(date, "%2u/%2u/%4u%c", &month, &day, &year, &tail) == 3) {
    century = year / 100;
    year %= 100;
  } else {
    return false;
  }
  // The record past its length field is the driver's to fill.
  std::memset(record + 2, 0, kRequestSize - kRecordOffset - 2);
  le::Store16(record + kClassOffset, uint16_t(cls));
  le::Store16(record + kCodeOffset, uint16_t(code));
  record[kDateOffset] = uint8_t(month);
  record[kDateOffset + 1] = uint8_t(day);
  record[kDateOffset + 2] = uint8_t(century);
  record[kDateOffset + 3] = uint8_t(year);
  uint8_t* detail = record + kDetailOffset;
  std::size_t cursor = 0;
  for (std::size_t i = 4; i < w.size(); ++i) {
    const std::string& word = w[i].text;
    if (w[i].quoted) {
      if (cursor + word.size() > kDetailSize) return false;
      std::memcpy(detail + cursor, word.data(), word.size());
      cursor += word.size();
      continue;
    }
    uint64_t v;
    if (word[0] == '@') {
      if (!ParseTextNumber(std::string_view(word).substr(1), kDetailSize, &v)) return false;
      cursor = std::size_t(v);
    } else {
      if (word.size() != 2 || !ParseTextNumber("0x" + word, 255, &v) || cursor >= kDetailSize)
        return false;
      detail[cursor++] = uint8_t(v);
    }
  }
  return true;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The log's entries, comments and blank lines dropped; kept with the node so
// each request finds its entry without reading the log from the top.
bool EntryLines(const std::string& text, std::vector<Entry>* entries) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    Entry e;
    e.ok = SplitTextWords(std::string_view(text).substr(pos, eol - pos), &e.words);
    pos = eol + 1;
    if (!e.ok) e.words.clear();
    if (e.ok && e.words.empty()) continue;
    entries->push_back(std::move(e));
  }
  return true;
}

}  // namespace

int SimulateEventLog(const SimulatedNode& node, unsigned long, void* arg) {
  uint8_t* request = static_cast<uint8_t*>(arg);
  if (!request || le::Load32(request) < kRequestSize) return Fail(EINVAL);
  uint32_t wanted = le::Load32(request + kEntryNumberOffset);

  auto entries = ParsedModel<std::vector<Entry>>(node, EntryLines);
  if (wanted < entries->size()) {
    const Entry& e = (*entries)[wanted];
    const std::vector<TextWord>& w = e.words;
    uint64_t v;
    if (!e.ok) return Fail(EINVAL);
    if (Is(w[0], "event")) return FillEvent(w, request + kRecordOffset) ? 0 : Fail(EINVAL);
    if (Is(w[0], "result") && w.size() == 2 && ParseTextNumber(w[1], 0x7FFFFFFF, &v)) return int(v);
    if (Is(w[0], "error") && w.size() == 2 && ParseTextNumber(w[1], 4095, &v) && v != 0)
      return Fail(int(v));
    return Fail(EINVAL);
  }
  return kEndOfLog;
}

}  // namespace platform
