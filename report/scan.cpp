// Report tokenizer. The token rules are written below as short linear
// patterns; on first use they are compiled by subset construction into one
// table-driven DFA over byte classes, which reads the input once and keeps
// the longest match (the earlier rule on a tie). The only re-reading is the
// step back from where the automaton dies to the end of the longest match.
#include "report/scan.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kInitialBuffer = 16384;
constexpr size_t kReadChunk = 8192;
constexpr int kFatalStatus = 2;
const char kReadErrorText[] = "fatal error reading the report input\n";
const char kMemoryErrorText[] = "out of memory growing the report buffer\n";

// The scanner's diagnostics go through here; it deliberately writes nothing,
// so a failed scan ends the process silently with kFatalStatus.
void myfprintf(FILE*, const char*, ...) {}

[[noreturn]] void Fatal(const char* text) {
  myfprintf(stderr, "%s", text);
  exit(kFatalStatus);
}

// ---- Rule table ----------------------------------------------------------

using ByteSet = std::bitset<256>;

struct Item {
  ByteSet set;
  bool star;  // zero or more of set; otherwise exactly one
};

// Accept codes: 1..6 are ScanToken values, kDiscard drops a lone newline.
constexpr int8_t kDiscard = 7;

struct Rule {
  int8_t accept;
  std::vector<Item> items;
};

ByteSet Byte(char c) {
  ByteSet s;
  s.set(static_cast<unsigned char>(c));
  return s;
}

ByteSet AnyButNewline() {
  ByteSet s;
  s.set();
  s.reset('\n');
  return s;
}

ByteSet TitleChars() {
  ByteSet s;
  for (int c = 'A'; c <= 'Z'; ++c) s.set(c);
  for (int c = 'a'; c <= 'z'; ++c) s.set(c);
  for (int c = '0'; c <= '9'; ++c) s.set(c);
  for (char c : {' ', '(', ')', ','}) s.set(static_cast<unsigned char>(c));
  return s;
}

class Pattern {
 public:
  Pattern& One(const ByteSet& s, int times = 1) {
    for (int i = 0; i < times; ++i) items_.push_back({s, false});
    return *this;
  }
  Pattern& Star(const ByteSet& s) {
    items_.push_back({s, true});
    return *this;
  }
  Pattern& Plus(const ByteSet& s) { return One(s).Star(s); }
  Pattern& Literal(const char* text) {
    for (; *text; ++text) One(Byte(*text));
    return *this;
  }
  std::vector<Item> Take() { return std::move(items_); }

 private:
  std::vector<Item> items_;
};

// In priority order: on equal match lengths the earlier rule wins.
std::vector<Rule> TokenRules() {
  const ByteSet nl = Byte('\n');
  const ByteSet hy = Byte('-');
  const ByteSet any = AnyButNewline();
  std::vector<Rule> rules;
  rules.push_back({TOKEN_HEADING1,
                   Pattern().One(hy, 80).One(nl).Plus(any).One(nl).One(hy, 80).One(nl).Take()});
  rules.push_back({TOKEN_HEADING2,
                   Pattern().One(hy, 40).One(nl).Plus(any).One(nl).One(hy, 40).Take()});
  rules.push_back({TOKEN_HEADING3, Pattern()
                                       .Plus(TitleChars())
                                       .One(Byte(':'))
                                       .Star(Byte(' '))
                                       .One(nl)
                                       .Plus(hy)
                                       .Take()});
  Pattern banner;
  banner.One(hy, 80).One(nl);
  for (int line = 0; line < 4; ++line) banner.Star(any).One(nl);
  banner.One(hy, 80).One(nl);
  rules.push_back({TOKEN_BANNER, banner.Take()});
  rules.push_back({TOKEN_COMPARE_TITLE, Pattern()
                                            .Literal("Compare of ")
                                            .Star(any)
                                            .Literal(" and ")
                                            .Star(any)
                                            .One(nl)
                                            .Take()});
  rules.push_back({TOKEN_TEXT, Pattern().Plus(any).Take()});
  rules.push_back({kDiscard, Pattern().One(nl).Take()});
  return rules;
}

// ---- Automaton -----------------------------------------------------------

constexpr uint16_t kDead = 0;
constexpr uint16_t kStart = 1;

struct Automaton {
  int classes = 0;
  uint8_t byteClass[256] = {};
  std::vector<uint16_t> next;      // state * classes + class -> state
  std::vector<int8_t> accept;      // 0 = not accepting
  std::vector<uint8_t> runToNewline;  // loops to itself on every byte but NL
  // Other states that loop to themselves on a set of bytes: index into
  // selfLoops (256 flags each), or -1. Such runs are skipped without
  // following the table byte by byte.
  std::vector<int16_t> selfLoop;
  std::vector<std::array<uint8_t, 256>> selfLoops;
};

Automaton Build() {
  const std::vector<Rule> rules = TokenRules();
  Automaton a;

  // Byte classes: bytes that every item set treats alike share a class.
  std::map<std::string, int> signatures;
  for (int b = 0; b < 256; ++b) {
    std::string sig;
    for (const Rule& r : rules)
      for (const Item& it : r.items) sig.push_back(it.set.test(b) ? '1' : '0');
    auto [pos, fresh] = signatures.emplace(sig, static_cast<int>(signatures.size()));
    a.byteClass[b] = static_cast<uint8_t>(pos->second);
  }
  a.classes = static_cast<int>(signatures.size());
  std::vector<int> representative(a.classes, -1);
  for (int b = 255; b >= 0; --b) representative[a.byteClass[b]] = b;

  // NFA position = (rule, index of the next item); a star item may be skipped.
  using Position = std::pair<int, int>;
  using Set = std::vector<Position>;
  auto addClosure = [&](Set& set, int r, int p) {
    for (;;) {
      set.emplace_back(r, p);
      if (p < static_cast<int>(rules[r].items.size()) && rules[r].items[p].star) {
        ++p;
        continue;
      }
      break;
    }
  };
  auto normalise = [](Set& set) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  };

  std::map<Set, uint16_t> ids;
  std::vector<Set> states;
  states.emplace_back();  // dead
  Set start;
  for (int r = 0; r < static_cast<int>(rules.size()); ++r) addClosure(start, r, 0);
  normalise(start);
  ids.emplace(start, kStart);
  states.push_back(start);

  for (size_t s = kStart; s < states.size(); ++s) {
    for (int c = 0; c < a.classes; ++c) {
      const int byte = representative[c];
      Set to;
      for (const Position& pos : states[s]) {
        const auto& items = rules[pos.first].items;
        if (pos.second >= static_cast<int>(items.size())) continue;
        const Item& it = items[pos.second];
        if (!it.set.test(byte)) continue;
        addClosure(to, pos.first, it.star ? pos.second : pos.second + 1);
      }
      normalise(to);
      uint16_t id = kDead;
      if (!to.empty()) {
        auto found = ids.find(to);
        if (found == ids.end()) {
          assert(states.size() < 0xFFFF && "state ids are 16 bits");
          id = static_cast<uint16_t>(states.size());
          ids.emplace(to, id);
          states.push_back(to);
        } else {
          id = found->second;
        }
      }
      a.next.resize(states.size() * a.classes, kDead);
      a.next[s * a.classes + c] = id;
    }
  }
  a.next.resize(states.size() * a.classes, kDead);

  a.accept.assign(states.size(), 0);
  a.runToNewline.assign(states.size(), 0);
  const int nlClass = a.byteClass[static_cast<unsigned char>('\n')];
  for (size_t s = kStart; s < states.size(); ++s) {
    for (const Position& pos : states[s]) {  // sorted: the first hit is the earliest rule
      if (pos.second == static_cast<int>(rules[pos.first].items.size())) {
        a.accept[s] = rules[pos.first].accept;
        break;
      }
    }
    bool run = true;
    for (int c = 0; c < a.classes && run; ++c)
      if (c != nlClass && a.next[s * a.classes + c] != s) run = false;
    a.runToNewline[s] = run;
  }
  a.selfLoop.assign(states.size(), -1);
  for (size_t s = kStart; s < states.size(); ++s) {
    if (a.runToNewline[s]) continue;
    std::array<uint8_t, 256> stay{};
    bool any = false;
    for (int b = 0; b < 256; ++b) {
      stay[b] = a.next[s * a.classes + a.byteClass[b]] == s;
      any = any || stay[b];
    }
    if (!any) continue;
    size_t k = 0;
    while (k < a.selfLoops.size() && a.selfLoops[k] != stay) ++k;
    if (k == a.selfLoops.size()) a.selfLoops.push_back(stay);
    a.selfLoop[s] = static_cast<int16_t>(k);
  }
  return a;
}

// Built once, on the first scan. Running out of memory here ends the process
// like a failed buffer growth; catching locally rather than installing a
// process-wide handler leaves other threads of the web daemon alone.
Automaton BuildOrExit() {
  try {
    return Build();
  } catch (const std::bad_alloc&) {
    Fatal(kMemoryErrorText);
  }
}

const Automaton& Dfa() {
  static const Automaton automaton = BuildOrExit();
  return automaton;
}

// ---- Scan state ----------------------------------------------------------

struct ScanState {
  FILE* fp = nullptr;
  bool owned = false;        // opened by ScanSetupInput
  bool interactive = false;  // a terminal: read one character at a time
  bool eof = false;
  char* buf = nullptr;       // cap + 1 bytes: room to terminate a token in place
  size_t cap = 0;
  size_t dataEnd = 0;   // bytes valid in buf
  size_t tokStart = 0;  // current token
  size_t tokLen = 0;
  size_t pos = 0;       // where the next match starts
  bool displaced = false;
  char displacedChar = 0;
};

ScanState& State() {
  static ScanState state;
  return state;
}

std::mutex& Lock() {
  static std::mutex m;
  return m;
}

void RestoreDisplaced(ScanState& s) {
  if (s.displaced) {
    s.buf[s.tokStart + s.tokLen] = s.displacedChar;
    s.displaced = false;
  }
}

void AllocateBuffer(ScanState& s, size_t cap) {
  char* fresh = static_cast<char*>(realloc(s.buf, cap + 1));
  if (!fresh) Fatal(kMemoryErrorText);
  s.buf = fresh;
  s.cap = cap;
}

void Reset(ScanState& s, FILE* fp, bool owned) {
  if (s.owned && s.fp && s.fp != fp) fclose(s.fp);
  s.fp = fp;
  s.owned = owned && fp;
  s.interactive = fp && isatty(fileno(fp));
  s.eof = false;
  s.dataEnd = s.tokStart = s.tokLen = s.pos = 0;
  s.displaced = false;
  // A buffer grown for one huge token is not kept for the next input.
  if (s.cap != kInitialBuffer) {
    free(s.buf);
    s.buf = nullptr;
    AllocateBuffer(s, kInitialBuffer);
  }
}

// Reads more input behind dataEnd. May move the pending token to the front
// of the buffer; returns how far indices moved down.
size_t Fill(ScanState& s) {
  size_t shift = 0;
  if (s.cap - s.dataEnd < kReadChunk && s.tokStart > 0) {
    shift = s.tokStart;
    memmove(s.buf, s.buf + shift, s.dataEnd - shift);
    s.dataEnd -= shift;
    s.tokStart = 0;
    s.pos -= (s.pos >= shift ? shift : s.pos);
  }
  if (s.dataEnd == s.cap) AllocateBuffer(s, s.cap * 2);
  size_t got = 0;
  if (s.interactive) {
    const int c = getc(s.fp);
    if (c != EOF) {
      s.buf[s.dataEnd] = static_cast<char>(c);
      got = 1;
    }
  } else {
    const size_t want = std::min(kReadChunk, s.cap - s.dataEnd);
    got = fread(s.buf + s.dataEnd, 1, want, s.fp);
  }
  if (got == 0) {
    if (ferror(s.fp)) Fatal(kReadErrorText);
    s.eof = true;
  }
  s.dataEnd += got;
  return shift;
}

}  // namespace

int ScanSetupInput(const char* path) {
  if (!path) return 0;
  FILE* fp = fopen(path, "r");
  if (!fp) return 0;
  Reset(State(), fp, true);
  return 1;
}

void ScanFpSetup(FILE* fp) { Reset(State(), fp, false); }

void ScanRemoveInput() {
  ScanState& s = State();
  RestoreDisplaced(s);
  if (s.owned && s.fp) fclose(s.fp);
  s.fp = nullptr;
  s.owned = false;
  s.dataEnd = s.tokStart = s.tokLen = s.pos = 0;
}

ScanToken ScanGetNextToken() {
  ScanState& s = State();
  const Automaton& a = Dfa();
  if (!s.buf) AllocateBuffer(s, kInitialBuffer);
  RestoreDisplaced(s);
  s.tokStart = s.pos;
  s.tokLen = 0;
  const int classes = a.classes;
  for (;;) {
    size_t cur = s.tokStart;
    uint16_t state = kStart;
    size_t best = 0;  // length of the longest match so far
    int8_t bestKind = 0;
    for (;;) {
      if (cur == s.dataEnd) {
        if (s.eof || !s.fp) break;
        cur -= Fill(s);
        if (cur == s.dataEnd) break;
      }
      if (a.runToNewline[state]) {
        const void* nl = memchr(s.buf + cur, '\n', s.dataEnd - cur);
        cur = nl ? static_cast<size_t>(static_cast<const char*>(nl) - s.buf) : s.dataEnd;
        if (a.accept[state]) {
          best = cur - s.tokStart;
          bestKind = a.accept[state];
        }
        if (!nl) continue;
      } else if (a.selfLoop[state] >= 0) {
        const uint8_t* stay = a.selfLoops[a.selfLoop[state]].data();
        const auto* p = reinterpret_cast<const unsigned char*>(s.buf) + cur;
        const auto* end = reinterpret_cast<const unsigned char*>(s.buf) + s.dataEnd;
        while (p < end && stay[*p]) ++p;
        cur = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.buf));
        if (a.accept[state]) {
          best = cur - s.tokStart;
          bestKind = a.accept[state];
        }
        if (p == end) continue;
      }
      const uint16_t to =
          a.next[state * classes + a.byteClass[static_cast<unsigned char>(s.buf[cur])]];
      if (to == kDead) break;
      state = to;
      ++cur;
      if (a.accept[state]) {
        best = cur - s.tokStart;
        bestKind = a.accept[state];
      }
    }
    if (best == 0) {  // nothing left
      s.pos = s.tokStart;
      return TOKEN_END;
    }
    if (bestKind == kDiscard) {
      s.tokStart += best;
      continue;
    }
    s.tokLen = best;
    s.pos = s.tokStart + best;
    s.displacedChar = s.buf[s.pos];
    s.buf[s.pos] = '\0';
    s.displaced = true;
    return static_cast<ScanToken>(bestKind);
  }
}

char* ScanGetLexeme() {
  ScanState& s = State();
  char* copy = static_cast<char*>(malloc(s.tokLen + 1));
  if (!copy) Fatal(kMemoryErrorText);
  if (s.tokLen) memcpy(copy, s.buf + s.tokStart, s.tokLen);
  copy[s.tokLen] = '\0';
  return copy;
}

void ScanFreeLexeme(char* lexeme) { free(lexeme); }

size_t ScanGetLexemeLength() { return State().tokLen; }

const char* ScanPeekLexeme(size_t* length) {
  ScanState& s = State();
  if (length) *length = s.tokLen;
  if (!s.buf || s.tokLen == 0) return "";
  return s.buf + s.tokStart;
}

void ScanPutBackToken() {
  ScanState& s = State();
  RestoreDisplaced(s);
  s.pos = s.tokStart;
  s.tokLen = 0;
}

void ScanLock() { Lock().lock(); }
void ScanUnlock() { Lock().unlock(); }
