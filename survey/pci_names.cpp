// Name lookups in the names file. The first lookup reads the whole file
// into an index; later lookups of the same file are binary searches.
//
// The index keeps the meaning of a top-to-bottom scan: a line is an entry
// when, after optional blanks, it starts with the wanted keyword (any case,
// over the keyword's own length); its blank-separated fields follow; the
// name runs from its first non-blank character to the first control
// character. Line ends are LF, CR, VT and FF. The first entry that matches
// gives the name, and an entry of the wanted keyword whose fields end early
// ends the lookup with -1, so for every answer the index keeps the position
// of the first line that would give it and the earliest position wins.
#include "survey/pci_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

const char* configFileName = SURVEY_PROGRAM_DIR "/survey.ids";
const char configFilePciBoard[] = "PCIBOARD";
const char configFilePciClass[] = "PCICLASS";

namespace {

constexpr std::size_t kKeywordLength = 8;
constexpr std::size_t kIdentifierLength = 8;
constexpr std::size_t kClassFieldLength = 2;
constexpr std::size_t kNever = SIZE_MAX;  // position of an answer no line gives
constexpr char kAnyBaseClass[] = "FF";
constexpr char kAnySubClass[] = "??";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Up to eight characters folded to upper case, as one hash key.
uint64_t Key(const char* p, std::size_t n) {
  uint64_t key = 0;
  for (std::size_t i = 0; i < n; ++i) key = key << 8 | static_cast<unsigned char>(Upper(p[i]));
  return key;
}

// Reads one field of COUNT characters after optional blanks. False when the
// line (P..END, which holds no line end) ends first: the fields end early.
bool TakeField(const char** p, const char* end, std::size_t count, const char** field) {
  const char* q = *p;
  while (q < end && IsBlank(*q)) ++q;
  if (static_cast<std::size_t>(end - q) < count) return false;
  *field = q;
  *p = q + count;
  return true;
}

// Where an entry's name lies in the file text, and the line's position.
struct Answer {
  std::size_t line = kNever;
  std::size_t offset = 0;
  std::size_t length = 0;
  bool cutShort = false;  // the line's fields end early: the lookup fails
};

const Answer& Earliest(const Answer& a, const Answer& b) { return b.line < a.line ? b : a; }

// Answers by key: filled in file order, then sorted once, keeping for each
// key its first line. A sorted array costs no allocation per entry.
class AnswerTable {
 public:
  void Add(uint64_t key, const Answer& answer) { rows_.emplace_back(key, answer); }
  void Seal() {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row& a, const Row& b) { return a.first < b.first; });
    rows_.erase(std::unique(rows_.begin(), rows_.end(),
                            [](const Row& a, const Row& b) { return a.first == b.first; }),
                rows_.end());
    rows_.shrink_to_fit();
  }
  // The answer of KEY's first line, or one of no line.
  Answer Find(uint64_t key) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), key,
                               [](const Row& row, uint64_t k) { return row.first < k; });
    return it != rows_.end() && it->first == key ? it->second : Answer{};
  }

 private:
  using Row = std::pair<uint64_t, Answer>;
  std::vector<Row> rows_;
};

class NamesIndex {
 public:
  // Reads and indexes PATH; false (index empty) when it cannot be read.
  bool Load(const char* path) {
    *this = NamesIndex();
    if (!path || !ReadFile(path)) return false;
    path_ = path;
    const char* begin = text_.data();
    const char* end = begin + text_.size();
    for (std::size_t at = 0; at <= text_.size();) {
      const char* stop = begin + at;
      while (stop < end && !IsLineEnd(*stop)) ++stop;
      AddLine(at, begin + at, stop);
      at = static_cast<std::size_t>(stop - begin) + 1;  // CR LF only leaves an empty line behind
    }
    boards_.Seal();
    anySub_.Seal();
    classes_.Seal();
    return true;
  }

  bool Holds(const char* path) const { return path && !path_.empty() && path_ == path; }
  void Clear() { *this = NamesIndex(); }

  int Board(const char* identifier, char* name, std::size_t length) const {
    return Give(Earliest(boards_.Find(Key(identifier, kIdentifierLength)), boardEnd_), name, length);
  }

  int Class(const char* base, const char* sub, const char* progIf, char* name,
            std::size_t length) const {
    Answer found = anyClass_;
    const uint64_t b = Key(base, kClassFieldLength);
    found = Earliest(found, anySub_.Find(b));
    const uint64_t exact = b << 32 | Key(sub, kClassFieldLength) << 16 | Key(progIf, kClassFieldLength);
    found = Earliest(found, classes_.Find(exact));
    return Give(Earliest(found, classEnd_), name, length);
  }

 private:
  bool ReadFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
      text_.resize(static_cast<std::size_t>(st.st_size));
      std::size_t got = 0;
      while (got < text_.size()) {
        ssize_t n = read(fd, text_.data() + got, text_.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      text_.resize(got);  // a file that shrank while read: what was there
    }
    close(fd);
    return ok;
  }

  // The name after the fields: its first non-blank up to a control byte.
  Answer NameAt(std::size_t line, const char* p, const char* end) const {
    while (p < end && IsBlank(*p)) ++p;
    std::size_t n = 0;
    while (p + n < end && static_cast<unsigned char>(p[n]) >= 32) ++n;
    return Answer{line, static_cast<std::size_t>(p - text_.data()), n, false};
  }

  void AddLine(std::size_t line, const char* p, const char* end) {
    while (p < end && IsBlank(*p)) ++p;
    if (static_cast<std::size_t>(end - p) < kKeywordLength) return;
    const char* fields = p + kKeywordLength;
    if (SameIgnoringCase(p, configFilePciBoard, kKeywordLength)) {
      const char* id;
      if (!TakeField(&fields, end, kIdentifierLength, &id)) {
        if (boardEnd_.line == kNever) boardEnd_ = Answer{line, 0, 0, true};
        return;
      }
      boards_.Add(Key(id, kIdentifierLength), NameAt(line, fields, end));
    } else if (SameIgnoringCase(p, configFilePciClass, kKeywordLength)) {
      const char *b, *s, *i;
      if (!TakeField(&fields, end, kClassFieldLength, &b) ||
          !TakeField(&fields, end, kClassFieldLength, &s) ||
          !TakeField(&fields, end, kClassFieldLength, &i)) {
        if (classEnd_.line == kNever) classEnd_ = Answer{line, 0, 0, true};
        return;
      }
      const Answer answer = NameAt(line, fields, end);
      if (SameIgnoringCase(b, kAnyBaseClass, kClassFieldLength)) {
        if (anyClass_.line == kNever) anyClass_ = answer;
        return;
      }
      const uint64_t base = Key(b, kClassFieldLength);
      // "??" is matched as written, not folded.
      if (std::memcmp(s, kAnySubClass, kClassFieldLength) == 0) anySub_.Add(base, answer);
      const uint64_t exact = base << 32 | Key(s, kClassFieldLength) << 16 | Key(i, kClassFieldLength);
      classes_.Add(exact, answer);
    }
  }

  // A found name copied and cut to the buffer; -1 when the earliest
  // answer is none or a line whose fields end early.
  int Give(const Answer& a, char* name, std::size_t length) const {
    if (a.line == kNever || a.cutShort) return -1;
    if (length == 0) return 0;
    const std::size_t n = std::min(a.length, length - 1);
    std::memcpy(name, text_.data() + a.offset, n);
    name[n] = '\0';
    return 0;
  }

  std::string path_;
  std::string text_;
  AnswerTable boards_;   // identifier -> first entry
  AnswerTable anySub_;   // base class -> first "BB ??" entry
  AnswerTable classes_;  // base, sub-class, interface -> first entry
  Answer anyClass_;                               // first "FF" entry
  Answer boardEnd_;                               // first board entry cut short
  Answer classEnd_;                               // first class entry cut short
};

// One index per process: the collector is one run, and the lock keeps a
// lookup from a second thread safe.
std::mutex indexLock;
NamesIndex loaded;

template <typename Lookup>
int WithIndex(Lookup lookup) {
  std::lock_guard<std::mutex> hold(indexLock);
  if (!loaded.Holds(configFileName) && !loaded.Load(configFileName)) return -1;
  return lookup(loaded);
}

}  // namespace

int getPciBoardname(const char* identifier, char* name, std::size_t length) {
  if (!identifier || !name || std::strlen(identifier) != kIdentifierLength) return -1;
  return WithIndex([&](const NamesIndex& x) { return x.Board(identifier, name, length); });
}

int getPciClassname(char* name, std::size_t length, const char* baseClass, const char* subClass,
                    const char* progIf) {
  if (!name || !baseClass || !subClass || !progIf) return -1;
  if (std::strlen(baseClass) != 2 || std::strlen(subClass) != 2 || std::strlen(progIf) != 2) return -1;
  return WithIndex(
      [&](const NamesIndex& x) { return x.Class(baseClass, subClass, progIf, name, length); });
}

void ForgetPciNames() {
  std::lock_guard<std::mutex> hold(indexLock);
  loaded.Clear();
}
