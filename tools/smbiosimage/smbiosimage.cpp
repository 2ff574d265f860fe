// smbiosimage: places a sample machine's SMBIOS entry point and structure
// table into the image's physical memory (IMAGE_DIR/dev/mem). Runs after
// memimage and only adds bytes where the image holds none.
//
// usage: smbiosimage SOURCE_DIR IMAGE_DIR
//
// Sources (at most one of them; neither: nothing to do):
//   SOURCE_DIR/smbios.bin  a table dump: entry point at offset 0 ("_SM_" or
//                          "_SM3_"), structure table at offset 32
//   SOURCE_DIR/smbios.txt  a structure listing, one directive a line
//                          ('#' starts a comment outside a quoted text):
//     version MAJOR MINOR      entry point version (required, first)
//     entry-length N           entry point length byte (default 0x1F)
//     entry ADDR               entry point address (default: see below)
//     table ADDR               table address (default 0x100000)
//     count N                  structures announced (default: as listed)
//     table-length N           table length announced (default: as written)
//     structure TYPE HANDLE    begins a structure; its header is generated
//     u8|u16|u32 V ...         formatted-part values, little-endian
//     bytes HH ...             formatted-part bytes
//     length N                 formatted length byte (default: as written)
//     string "TEXT"            next string (escapes \n \t \0 \\ \" \xHH)
//     strings-raw HH ...       the whole strings area, byte by byte
//     raw HH ...               table bytes outside any structure
// The entry point goes to the given address, or else to the first 16-byte
// boundary from 0xF0000 with 16 free (zero) bytes before it and 48 from it.
// Checksums are computed; the table address in the entry point is rewritten.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/image/text_words.h"

namespace {

constexpr uint64_t kImageMinimum = 0x100000;
constexpr uint32_t kScanStart = 0xF0000;
constexpr uint32_t kScanEnd = 0x100000;
constexpr uint32_t kDefaultTable = 0x100000;
constexpr std::size_t kDumpTableOffset = 32;

[[noreturn]] void Fail(const char* format, ...) {
  std::fprintf(stderr, "smbiosimage: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}


// Sets byte at so that the count bytes from begin add up to 0.
void Checksum(std::vector<uint8_t>& b, std::size_t begin, std::size_t count, std::size_t at) {
  if (begin + count > b.size() || at >= b.size()) return;
  b[at] = 0;
  uint8_t sum = 0;
  for (std::size_t i = begin; i < begin + count; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[at] = static_cast<uint8_t>(-sum);
}

struct Placement {
  std::vector<uint8_t> entry;  // as it will stand in memory
  std::vector<uint8_t> table;
  bool hasEntryAddress = false;
  uint32_t entryAddress = 0;
  uint64_t tableAddress = kDefaultTable;
  bool v3 = false;
};

// Fixes the table address and the checksums of a 2.x or 3.x entry point.
void FinishEntry(Placement* p) {
  std::vector<uint8_t>& e = p->entry;
  if (p->v3) {
    le::Store64(e.data() + 0x10, p->tableAddress);
    Checksum(e, 0, e[6] <= e.size() ? e[6] : e.size(), 5);
  } else {
    le::Store32(e.data() + 0x18, static_cast<uint32_t>(p->tableAddress));
    Checksum(e, 0x10, 15, 0x15);
    std::size_t length = e[5] < e.size() ? e[5] : e.size();
    Checksum(e, 0, length, 4);
  }
}

void FromDump(const std::string& path, Placement* p) {
  std::vector<uint8_t> d;
  if (!ReadFile(path, &d)) Fail("%s: %s", path.c_str(), std::strerror(errno));
  if (d.size() < kDumpTableOffset) Fail("%s: too short for an entry point", path.c_str());
  if (std::memcmp(d.data(), "_SM3_", 5) == 0) {
    p->v3 = true;
    p->entry.assign(d.begin(), d.begin() + 0x18);
    uint32_t max = le::Load32(d.data() + 0x0C);
    std::size_t size = d.size() - kDumpTableOffset;
    if (max < size) size = max;
    p->table.assign(d.begin() + kDumpTableOffset, d.begin() + kDumpTableOffset + size);
  } else if (std::memcmp(d.data(), "_SM_", 4) == 0) {
    p->entry.assign(d.begin(), d.begin() + 0x1F);
    std::size_t length = le::Load16(d.data() + 0x16);
    if (kDumpTableOffset + length > d.size()) Fail("%s: table runs past the file", path.c_str());
    p->table.assign(d.begin() + kDumpTableOffset, d.begin() + kDumpTableOffset + length);
  } else {
    Fail("%s: no \"_SM_\" or \"_SM3_\" entry point at offset 0", path.c_str());
  }
}

// ----- the structure listing -----

struct Line {
  int number;
  std::vector<platform::TextWord> words;
};

[[noreturn]] void FailAt(const std::string& file, int line, const char* what) {
  Fail("%s:%d: %s", file.c_str(), line, what);
}

std::vector<Line> SplitListing(const std::string& file, const std::vector<uint8_t>& text) {
  std::vector<Line> lines;
  std::string s(text.begin(), text.end());
  std::size_t start = 0;
  int number = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    start = end + 1;
    ++number;
    Line out{number, {}};
    std::string error;
    if (!platform::SplitTextWords(line, &out.words, &error)) FailAt(file, number, error.c_str());
    if (!out.words.empty()) lines.push_back(out);
  }
  return lines;
}

uint64_t Number(const std::string& file, const Line& l, const platform::TextWord& w, uint64_t max) {
  if (w.quoted) FailAt(file, l.number, "number expected");
  uint64_t v = 0;
  if (!platform::ParseTextNumber(w.text, max, &v)) FailAt(file, l.number, "bad number");
  return v;
}

uint8_t Hex(const std::string& file, const Line& l, const platform::TextWord& w) {
  uint8_t v = 0;
  if (!platform::ParseHexByte(w, &v)) FailAt(file, l.number, "hex byte expected");
  return v;
}

struct Structure {
  std::vector<uint8_t> formatted;  // header included
  bool lengthGiven = false;
  uint8_t length = 0;
  std::vector<std::string> strings;
  bool rawStrings = false;
  std::vector<uint8_t> stringsArea;
};

void Flush(Structure* s, std::vector<uint8_t>* table) {
  if (s->formatted.empty()) return;
  s->formatted[1] = s->lengthGiven ? s->length : static_cast<uint8_t>(s->formatted.size());
  table->insert(table->end(), s->formatted.begin(), s->formatted.end());
  if (s->rawStrings) {
    table->insert(table->end(), s->stringsArea.begin(), s->stringsArea.end());
  } else if (s->strings.empty()) {
    table->push_back(0);
    table->push_back(0);
  } else {
    for (const std::string& t : s->strings) {
      table->insert(table->end(), t.begin(), t.end());
      table->push_back(0);
    }
    table->push_back(0);
  }
  *s = Structure{};
}

const std::string kNoDirective;

void FromListing(const std::string& path, Placement* p) {
  std::vector<uint8_t> text;
  if (!ReadFile(path, &text)) Fail("%s: %s", path.c_str(), std::strerror(errno));
  std::vector<Line> lines = SplitListing(path, text);
  bool versioned = false;
  int entryLength = 0x1F, major = 0, minor = 0;
  bool countGiven = false, lengthGiven = false;
  uint32_t count = 0, tableLength = 0, listed = 0;
  Structure s;
  for (const Line& l : lines) {
    // A quoted first word is no directive.
    const std::string& d = l.words[0].quoted ? kNoDirective : l.words[0].text;
    std::size_t n = l.words.size();
    auto word = [&](std::size_t i) -> const platform::TextWord& {
      if (i >= n) FailAt(path, l.number, "missing operand");
      return l.words[i];
    };
    if (d == "version") {
      major = static_cast<int>(Number(path, l, word(1), 0xFF));
      minor = static_cast<int>(Number(path, l, word(2), 0xFF));
      versioned = true;
    } else if (d == "entry-length") {
      entryLength = static_cast<int>(Number(path, l, word(1), 0x1F));
    } else if (d == "entry") {
      p->hasEntryAddress = true;
      p->entryAddress = static_cast<uint32_t>(Number(path, l, word(1), 0xFFFE0));
    } else if (d == "table") {
      p->tableAddress = Number(path, l, word(1), 0xFFFFFFFF);
    } else if (d == "count") {
      countGiven = true;
      count = static_cast<uint32_t>(Number(path, l, word(1), 0xFFFF));
    } else if (d == "table-length") {
      lengthGiven = true;
      tableLength = static_cast<uint32_t>(Number(path, l, word(1), 0xFFFF));
    } else if (d == "structure") {
      Flush(&s, &p->table);
      uint32_t type = static_cast<uint32_t>(Number(path, l, word(1), 0xFF));
      uint32_t handle = static_cast<uint32_t>(Number(path, l, word(2), 0xFFFF));
      s.formatted = {static_cast<uint8_t>(type), 0, static_cast<uint8_t>(handle),
                     static_cast<uint8_t>(handle >> 8)};
      ++listed;
    } else if (d == "u8" || d == "u16" || d == "u32" || d == "bytes" || d == "length" ||
               d == "string" || d == "strings-raw") {
      if (s.formatted.empty()) FailAt(path, l.number, "outside a structure");
      if (d == "length") {
        s.lengthGiven = true;
        s.length = static_cast<uint8_t>(Number(path, l, word(1), 0xFF));
      } else if (d == "string") {
        const platform::TextWord& w = word(1);
        if (!w.quoted) FailAt(path, l.number, "quoted text expected");
        s.strings.push_back(w.text);
      } else {
        for (std::size_t i = 1; i < n; ++i) {
          if (d == "bytes") {
            s.formatted.push_back(Hex(path, l, l.words[i]));
          } else if (d == "strings-raw") {
            s.rawStrings = true;
            s.stringsArea.push_back(Hex(path, l, l.words[i]));
          } else {
            int width = d == "u8" ? 1 : d == "u16" ? 2 : 4;
            uint64_t v = Number(path, l, l.words[i], width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1);
            for (int b = 0; b < width; ++b) s.formatted.push_back(static_cast<uint8_t>(v >> (8 * b)));
          }
        }
      }
    } else if (d == "raw") {
      Flush(&s, &p->table);
      for (std::size_t i = 1; i < n; ++i) p->table.push_back(Hex(path, l, l.words[i]));
    } else {
      FailAt(path, l.number, "unknown directive");
    }
  }
  Flush(&s, &p->table);
  if (!versioned) Fail("%s: no version line", path.c_str());
  if (p->table.size() > 0xFFFF) Fail("%s: table longer than 65535 bytes", path.c_str());

  std::vector<uint8_t>& e = p->entry;
  e.assign(0x1F, 0);
  std::memcpy(e.data(), "_SM_", 4);
  e[5] = static_cast<uint8_t>(entryLength);
  e[6] = static_cast<uint8_t>(major);
  e[7] = static_cast<uint8_t>(minor);
  le::Store16(e.data() + 8, 0);  // maximum structure size: not used by readers here
  std::memcpy(e.data() + 0x10, "_DMI_", 5);
  le::Store16(e.data() + 0x16, static_cast<uint16_t>(lengthGiven ? tableLength : p->table.size()));
  le::Store16(e.data() + 0x1C, static_cast<uint16_t>(countGiven ? count : listed));
  e[0x1E] = static_cast<uint8_t>((major << 4) | (minor & 0x0F));
}

// ----- the image -----

class Image {
 public:
  explicit Image(const std::string& dir) : path_(dir + "/dev/mem") {
    std::string dev = dir + "/dev";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) Fail("%s: %s", dir.c_str(), std::strerror(errno));
    if (mkdir(dev.c_str(), 0755) != 0 && errno != EEXIST) Fail("%s: %s", dev.c_str(), std::strerror(errno));
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd_ < 0) Fail("%s: %s", path_.c_str(), std::strerror(errno));
    struct stat st;
    if (fstat(fd_, &st) != 0) Fail("%s: %s", path_.c_str(), std::strerror(errno));
    if (static_cast<uint64_t>(st.st_size) < kImageMinimum && ftruncate(fd_, kImageMinimum) != 0)
      Fail("%s: %s", path_.c_str(), std::strerror(errno));
  }
  ~Image() { close(fd_); }

  std::vector<uint8_t> Read(uint64_t at, std::size_t n) const {
    std::vector<uint8_t> b(n, 0);
    ssize_t got = pread(fd_, b.data(), n, static_cast<off_t>(at));
    if (got < 0) Fail("%s: %s", path_.c_str(), std::strerror(errno));
    return b;
  }

  bool Free(uint64_t at, std::size_t n) const {
    for (uint8_t c : Read(at, n)) {
      if (c != 0) return false;
    }
    return true;
  }

  void Write(uint64_t at, const std::vector<uint8_t>& b) const {
    if (!Free(at, b.size())) Fail("%s: bytes at 0x%llx are taken already", path_.c_str(), static_cast<unsigned long long>(at));
    if (pwrite(fd_, b.data(), b.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(b.size()))
      Fail("%s: %s", path_.c_str(), std::strerror(errno));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: smbiosimage SOURCE_DIR IMAGE_DIR\n");
    return 2;
  }
  std::string dump = std::string(argv[1]) + "/smbios.bin";
  std::string listing = std::string(argv[1]) + "/smbios.txt";
  bool haveDump = Exists(dump), haveListing = Exists(listing);
  if (!haveDump && !haveListing) return 0;
  if (haveDump && haveListing) Fail("%s: both smbios.bin and smbios.txt", argv[1]);

  Placement p;
  if (haveDump) FromDump(dump, &p); else FromListing(listing, &p);

  Image image(argv[2]);
  // No earlier anchor may shadow ours.
  std::vector<uint8_t> rom = image.Read(kScanStart, kScanEnd - kScanStart);
  for (std::size_t off = 0; off + 4 <= rom.size(); off += 16) {
    if (std::memcmp(&rom[off], "_SM", 3) == 0) Fail("an SMBIOS anchor exists already at 0x%zx", kScanStart + off);
  }
  if (!p.hasEntryAddress) {
    bool found = false;
    for (uint32_t a = kScanStart; a + 48 <= kScanEnd; a += 16) {
      if ((a == kScanStart || image.Free(a - 16, 16)) && image.Free(a, 48)) {
        p.entryAddress = a;
        found = true;
        break;
      }
    }
    if (!found) Fail("no free place for the entry point in 0xF0000..0xFFFFF");
  }
  if (p.entryAddress % 16 != 0 || p.entryAddress < kScanStart) Fail("entry point must lie on a 16-byte boundary from 0xF0000");
  FinishEntry(&p);
  image.Write(p.tableAddress, p.table);
  image.Write(p.entryAddress, p.entry);
  return 0;
}
