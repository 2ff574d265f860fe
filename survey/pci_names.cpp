// Name lookups in the names file. Each lookup maps the file and scans it
// from the start, line by line: a line is an entry when, after optional
// blanks, it starts with the wanted keyword (any case, over the keyword's
// own length); its blank-separated fields follow; the name runs from its
// first non-blank character to the first control character. Line ends are
// LF, CR, VT and FF. An entry of the wanted keyword whose fields end early
// ends the lookup with -1, as does the end of the file.
//
// The generated file is large and the PCI section makes up to three lookups
// a function, so the scan does constant work per line and finds line ends
// sixty-four bytes at a time; the cost of a lookup grows only with the file.
#include "survey/pci_names.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char* configFileName = SURVEY_PROGRAM_DIR "/survey.ids";
const char configFilePciBoard[] = "PCIBOARD";
const char configFilePciClass[] = "PCICLASS";

namespace {

constexpr std::size_t kKeywordLength = 8;
constexpr std::size_t kIdentifierLength = 8;
constexpr std::size_t kClassFieldLength = 2;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
[[maybe_unused]] bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Bit i set when byte i of the 64 at P is a line end (LF, VT, FF, CR);
// only the first COUNT bytes count.
inline __attribute__((always_inline)) uint64_t LineEndMask(const char* p, std::size_t count) {
  char block[64];
  if (count < 64) {
    std::memset(block, 0, sizeof block);  // NUL is no line end
    std::memcpy(block, p, count);
    p = block;
  }
#if defined(__SSE2__)
  // b - 0x0A, unsigned, is at most 3 exactly for 0x0A..0x0D.
  const __m128i base = _mm_set1_epi8(0x0A);
  const __m128i three = _mm_set1_epi8(3);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), base);
    uint64_t m = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, three), v)));
    mask |= m << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (IsLineEnd(p[i])) mask |= uint64_t{1} << i;
  return mask;
#endif
}

// Eight bytes with every letter folded to lower case (other bytes may
// collide, so a match is confirmed byte by byte unless all eight of the
// other side are letters).
uint64_t Fold8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v | 0x2020202020202020ull;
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

void CopyName(const char* p, const char* end, char* name, std::size_t length) {
  while (p < end && IsBlank(*p)) ++p;
  if (length == 0) return;
  std::size_t n = 0;
  while (p + n < end && static_cast<unsigned char>(p[n]) >= 32 && n + 1 < length) ++n;
  std::memcpy(name, p, n);
  name[n] = '\0';
}

// The names file mapped for one lookup.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    if (!path) return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }
  bool ok() const { return data_ != nullptr; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Calls MATCH(fields start, line end) for each entry line of KEYWORD in
// file order; MATCH returns 1 (found: stop with 0), 0 (go on) or -1 (the
// fields end early: stop with -1). Line ends are found 64 bytes at a time,
// so each line costs a few comparisons whatever its length.
template <typename Match>
int ScanEntries(const char* keyword, Match match) {
  MappedFile file(configFileName);
  if (!file.ok()) return -1;
  const char* begin = file.begin();
  const std::size_t size = static_cast<std::size_t>(file.end() - begin);
  const uint64_t folded = Fold8(keyword);  // the keywords are all letters
  std::size_t lineStart = 0;
  // One line [from, to): blanks, then the keyword over its own length.
  auto line = [&](std::size_t from, std::size_t to) {
    const char* p = begin + from;
    const char* e = begin + to;
    while (p < e && IsBlank(*p)) ++p;
    if (static_cast<std::size_t>(e - p) < kKeywordLength || Fold8(p) != folded) return 0;
    return match(p + kKeywordLength, e);
  };
  for (std::size_t block = 0; block < size; block += 64) {
    uint64_t ends = LineEndMask(begin + block, std::min<std::size_t>(64, size - block));
    while (ends) {
      std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(ends));
      ends &= ends - 1;
      int r = line(lineStart, at);
      if (r > 0) return 0;
      if (r < 0) return -1;
      lineStart = at + 1;  // a CR LF pair only leaves an empty line behind
    }
  }
  if (lineStart < size) {
    int r = line(lineStart, size);
    if (r > 0) return 0;
    if (r < 0) return -1;
  }
  return -1;
}

}  // namespace

int getPciBoardname(const char* identifier, char* name, std::size_t length) {
  if (!identifier || !name || std::strlen(identifier) != kIdentifierLength) return -1;
  const uint64_t wanted = Fold8(identifier);
  return ScanEntries(configFilePciBoard, [&](const char* p, const char* end) {
    const char* id;
    if (!TakeField(&p, end, kIdentifierLength, &id)) return -1;
    if (Fold8(id) != wanted || !SameIgnoringCase(id, identifier, kIdentifierLength)) return 0;
    CopyName(p, end, name, length);
    return 1;
  });
}

int getPciClassname(char* name, std::size_t length, const char* baseClass, const char* subClass,
                    const char* progIf) {
  if (!name || !baseClass || !subClass || !progIf) return -1;
  if (std::strlen(baseClass) != 2 || std::strlen(subClass) != 2 || std::strlen(progIf) != 2) return -1;
  return ScanEntries(configFilePciClass, [&](const char* p, const char* end) {
    const char *b, *s, *i;
    if (!TakeField(&p, end, kClassFieldLength, &b) || !TakeField(&p, end, kClassFieldLength, &s) ||
        !TakeField(&p, end, kClassFieldLength, &i))
      return -1;
    bool match = SameIgnoringCase(b, "FF", 2) ||
                 (SameIgnoringCase(b, baseClass, 2) && std::memcmp(s, "??", 2) == 0) ||
                 (SameIgnoringCase(b, baseClass, 2) && SameIgnoringCase(s, subClass, 2) &&
                  SameIgnoringCase(i, progIf, 2));
    if (!match) return 0;
    CopyName(p, end, name, length);
    return 1;
  });
}
