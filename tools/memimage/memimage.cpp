// memimage: compiles the physical-memory description of a sample machine
// (SOURCE_DIR/memory/*.txt, in file-name order) into IMAGE_DIR/dev/mem, a
// sparse file in which the offset is the physical address.
//
// usage: memimage SOURCE_DIR IMAGE_DIR
//
// One directive a line, '#' starts a comment (outside a quoted text):
//   at ADDR | label NAME | bytes HH .. | u8/u16/u32/u64 V .. | text "..."
//   fill COUNT BYTE | align N | include PATH | checksum8 BEGIN LENGTH
// Values are 0x-hex, decimal, or a label seen earlier, optionally LABEL+N.
// A byte may be written only once, so overlapping tables are caught here.
// Every error names the source file and line and fails the build.
#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/image/text_words.h"

namespace {

// Builds a sparse picture of physical memory from text directives and writes it out as one file.
// main sorts the sources and passes them one by one to a single Compiler, whose cursor, labels and
// memory carry over from file to file. Directive turns each line into cursor moves, labels or
// bytes stored through Memory::Put. Checksum bytes are only reserved at that stage;
// FinishChecksums fills them in once all sources are read, and it must run before Memory::Write.
// An error ends the process at once, so a bad source leaves an existing image untouched.
constexpr uint64_t kMinimumImageSize = 0x100000;  // the first megabyte
constexpr uint64_t kAddressLimit = 0x100000000ull;  // 32-bit physical addresses
constexpr uint64_t kPageSize = 4096;

const char kSharedDataVariable[] = "${SURVEY_SHARED_DATA}";

// written is kept apart from bytes because 0 is a legal value to write and could not mark a free
// byte.
struct Page {
  std::array<uint8_t, kPageSize> bytes{};
  std::bitset<kPageSize> written;
};

// Where a directive came from, for messages.
struct Place {
  std::string file;
  int line = 0;
};

[[noreturn]] void FailWith(const Place* at, const char* format, va_list args) {
  std::fprintf(stderr, "memimage: ");
  if (at) std::fprintf(stderr, "%s:%d: ", at->file.c_str(), at->line);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::exit(1);
}

[[noreturn]] void Fail(const Place& at, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FailWith(&at, format, args);
}

[[noreturn]] void FailPlain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FailWith(nullptr, format, args);
}

// A checksum8 directive waiting for its value. It keeps its Place so that an error found after all
// files are read can still name the source line.
struct PendingChecksum {
  Place at;
  uint64_t position;
  uint64_t begin;
  uint64_t length;
};

// Memory in pages created on first write, keyed by address / 4096: address 0xF0010 is byte 0x10 of
// page 0xF0. Directives may move cursor freely, as Put checks it before storing.
class Memory {
 public:
  uint64_t cursor = 0;

  // Stores at the cursor and advances it. end_ keeps the highest address reached, so going back
  // with "at" does not shrink the image.
  void Put(const Place& at, uint8_t value) {
    if (cursor >= kAddressLimit) Fail(at, "address 0x%llX is beyond 32-bit physical memory", ULL(cursor));
    Page& page = pages_[cursor / kPageSize];
    size_t i = cursor % kPageSize;
    if (page.written[i]) Fail(at, "byte at 0x%llX is written twice", ULL(cursor));
    page.written[i] = true;
    page.bytes[i] = value;
    ++cursor;
    end_ = std::max(end_, cursor);
  }

  // Skips the written check and leaves cursor and end_ alone, so it is only for a byte Put has
  // already reserved, as FinishChecksums uses it.
  void Set(uint64_t address, uint8_t value) { pages_[address / kPageSize].bytes[address % kPageSize] = value; }

  // An address in no page reads as 0, the same as the hole it becomes in the file.
  uint8_t Get(uint64_t address) const {
    auto it = pages_.find(address / kPageSize);
    return it == pages_.end() ? 0 : it->second.bytes[address % kPageSize];
  }

  void Write(const std::string& path) const {
    // O_TRUNC drops what the file held before, including a routing table pciimage has put there,
    // so memimage has to run ahead of pciimage.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) FailPlain("%s: %s", path.c_str(), std::strerror(errno));
    for (const auto& [index, page] : pages_) {
      // Pages are written whole; untouched pages stay holes.
      const uint8_t* p = page.bytes.data();
      size_t left = kPageSize;
      off_t offset = static_cast<off_t>(index * kPageSize);
      // pwrite may store fewer bytes than asked or be interrupted by a signal; the loop goes on
      // from where it stopped.
      while (left > 0) {
        ssize_t n = pwrite(fd, p, left, offset);
        if (n < 0) {
          if (errno == EINTR) continue;
          FailPlain("%s: %s", path.c_str(), std::strerror(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
        offset += n;
      }
    }
    // Sets the exact length, up or down. With end_ at 0x100010 the last page was written up to
    // 0x101000 and is cut back to 0x100010; a smaller image grows to 0x100000.
    uint64_t size = std::max(kMinimumImageSize, end_);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || close(fd) != 0)
      FailPlain("%s: %s", path.c_str(), std::strerror(errno));
  }

  static unsigned long long ULL(uint64_t v) { return static_cast<unsigned long long>(v); }

 private:
  std::map<uint64_t, Page> pages_;
  uint64_t end_ = 0;
};

class Compiler {
 public:
  void CompileFile(const std::string& path);
  void FinishChecksums();
  const Memory& memory() const { return memory_; }

 private:
  void Directive(const Place& at, const std::string& line, const std::string& dir);
  uint64_t Value(const Place& at, const platform::TextWord& word) const;

  Memory memory_;
  std::map<std::string, uint64_t> labels_;
  std::vector<PendingChecksum> checksums_;
};

// Numbers are tried first, then labels. With label "table" at 0xF0000, "table+0x24" gives 0xF0024.
uint64_t Compiler::Value(const Place& at, const platform::TextWord& word) const {
  const std::string& token = word.text;
  if (word.quoted) Fail(at, "bad value '\"%s\"'", token.c_str());
  uint64_t v = 0;
  if (platform::ParseTextNumber(token, UINT64_MAX, &v)) return v;
  std::string name = token;
  uint64_t add = 0;
  size_t plus = token.find('+');
  if (plus != std::string::npos) {
    name = token.substr(0, plus);
    if (!platform::ParseTextNumber(std::string_view(token).substr(plus + 1), UINT64_MAX, &add)) Fail(at, "bad offset in '%s'", token.c_str());
  }
  auto it = labels_.find(name);
  if (it == labels_.end()) {
    // Only chooses the message: text that could be a label is reported as undefined, anything else
    // as a bad value.
    bool looksLikeName = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    if (looksLikeName) Fail(at, "unknown label '%s' (labels must be defined before use)", name.c_str());
    Fail(at, "bad value '%s'", token.c_str());
  }
  return it->second + add;
}

void Compiler::Directive(const Place& at, const std::string& line, const std::string& dir) {
  std::vector<platform::TextWord> words;
  std::string error;
  if (!platform::SplitTextWords(line, &words, &error)) Fail(at, "%s", error.c_str());
  if (words.empty()) return;
  if (words[0].quoted) Fail(at, "unknown directive '\"%s\"'", words[0].text.c_str());
  const std::string& op = words[0].text;
  std::vector<platform::TextWord> args(words.begin() + 1, words.end());
  auto need = [&](size_t n) {
    if (args.size() != n) Fail(at, "%s takes %zu argument%s", op.c_str(), n, n == 1 ? "" : "s");
  };

  if (op == "at") {
    need(1);
    uint64_t a = Value(at, args[0]);
    if (a >= kAddressLimit) Fail(at, "address 0x%llX is beyond 32-bit physical memory", Memory::ULL(a));
    memory_.cursor = a;
  } else if (op == "label") {
    need(1);
    const std::string& name = args[0].text;
    bool ok = !args[0].quoted && !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.');
    if (!ok) Fail(at, "bad label name '%s'", name.c_str());
    if (labels_.count(name)) Fail(at, "label '%s' is defined twice", name.c_str());
    // Marks the current cursor and writes nothing, so a label may stand for an address where no
    // byte is ever stored.
    labels_[name] = memory_.cursor;
  } else if (op == "bytes") {
    if (args.empty()) Fail(at, "bytes needs at least one byte");
    for (const platform::TextWord& word : args) {
      uint8_t b;
      if (!platform::ParseHexByte(word, &b))
        Fail(at, "bad byte '%s' (two hex digits, no 0x)", word.text.c_str());
      memory_.Put(at, b);
    }
  } else if (op == "u8" || op == "u16" || op == "u32" || op == "u64") {
    if (args.empty()) Fail(at, "%s needs at least one value", op.c_str());
    int width = op == "u8" ? 1 : op == "u16" ? 2 : op == "u32" ? 4 : 8;
    for (const platform::TextWord& t : args) {
      uint64_t v = Value(at, t);
      // The width test comes first because shifting a 64-bit value by 64 is undefined; a u64 fits
      // by definition.
      if (width < 8 && v >> (8 * width)) Fail(at, "value '%s' does not fit in %s", t.text.c_str(), op.c_str());
      // Lowest byte first: u16 0x1234 stores 0x34, then 0x12.
      for (int i = 0; i < width; ++i) memory_.Put(at, static_cast<uint8_t>(v >> (8 * i)));
    }
  } else if (op == "text") {
    if (args.empty() || !args[0].quoted) Fail(at, "text needs a quoted string");
    if (args.size() > 1) Fail(at, "unexpected characters after the string");
    // Stores just the characters; a terminating zero needs a directive of its own.
    for (char c : args[0].text) memory_.Put(at, static_cast<uint8_t>(c));
  } else if (op == "fill") {
    need(2);
    uint64_t count = Value(at, args[0]);
    uint64_t byte = Value(at, args[1]);
    if (byte > 0xFF) Fail(at, "fill byte '%s' does not fit in a byte", args[1].text.c_str());
    // Comparing with the space left avoids adding a huge count to the cursor, which could wrap,
    // and fails before the first byte is stored.
    if (count > kAddressLimit - memory_.cursor) Fail(at, "fill of '%s' bytes runs beyond 32-bit physical memory", args[0].text.c_str());
    for (uint64_t i = 0; i < count; ++i) memory_.Put(at, static_cast<uint8_t>(byte));
  } else if (op == "align") {
    need(1);
    uint64_t n = Value(at, args[0]);
    if (n == 0) Fail(at, "align needs a nonzero value");
    // Rounds up to a multiple of n, which need not be a power of two: 0x1005 with n = 16 gives
    // 0x1010, and 0x1010 stays. The skipped bytes remain free for later directives.
    memory_.cursor = (memory_.cursor + n - 1) / n * n;
  } else if (op == "include") {
    if (args.empty() || args[0].text.empty()) Fail(at, "include needs a path");
    need(1);
    std::string path = args[0].text;
    size_t var = path.find(kSharedDataVariable);
    if (var != std::string::npos) {
      const char* env = std::getenv("SURVEY_SHARED_DATA");
      // An unset or empty environment variable falls back to the SURVEY_SHARED_DATA macro set at
      // build time.
      path.replace(var, std::strlen(kSharedDataVariable), env && *env ? env : SURVEY_SHARED_DATA);
    }
    // Tested after the replacement, since the variable may expand to an absolute path. Other paths
    // are relative to the source file's folder. The file's bytes are copied raw, not read as
    // directives.
    if (path[0] != '/') path = dir + "/" + path;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail(at, "cannot open '%s': %s", path.c_str(), std::strerror(errno));
    int c;
    while ((c = std::fgetc(f)) != EOF) memory_.Put(at, static_cast<uint8_t>(c));
    // fgetc returns EOF for a read error too, and the error flag must be read before fclose.
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) Fail(at, "cannot read '%s'", path.c_str());
  } else if (op == "checksum8") {
    need(2);
    // The position is taken before Put moves the cursor: the checksum byte sits where the
    // directive stands.
    PendingChecksum sum{at, memory_.cursor, Value(at, args[0]), Value(at, args[1])};
    if (sum.length == 0) Fail(at, "checksum8 needs a nonzero length");
    if (sum.position < sum.begin || sum.position >= sum.begin + sum.length)
      Fail(at, "the checksum byte at 0x%llX lies outside the range it balances", Memory::ULL(sum.position));
    // Claims the byte, so that a later directive cannot write to it, and holds 0 until
    // FinishChecksums.
    memory_.Put(at, 0);
    checksums_.push_back(sum);
  } else {
    Fail(at, "unknown directive '%s'", op.c_str());
  }
}

void Compiler::CompileFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) FailPlain("%s: %s", path.c_str(), std::strerror(errno));
  std::string dir = path.substr(0, path.rfind('/'));
  Place at{path, 0};
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    // Looked at only after the line is complete, so a last line without a newline is still
    // compiled.
    more = c != EOF;
    ++at.line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Directive(at, line, dir);
  }
  std::fclose(f);
}

// Runs after all files because a range may cover bytes written later than its directive. Checksums
// are filled in source order, so a range that includes another checksum byte needs that one to
// come earlier in the sources.
void Compiler::FinishChecksums() {
  for (const PendingChecksum& s : checksums_) {
    if (s.begin + s.length > kAddressLimit) Fail(s.at, "checksum range runs beyond 32-bit physical memory");
    unsigned sum = 0;
    for (uint64_t a = s.begin; a < s.begin + s.length; ++a)
      if (a != s.position) sum += memory_.Get(a);
    // If the other bytes add up to 0x1F4, the low byte 0xF4 gives 0x0C and the total becomes
    // 0x200, which is 0 modulo 256. A low byte of 0 gives 0x100, cast to 0.
    memory_.Set(s.position, static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  }
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: memimage SOURCE_DIR IMAGE_DIR\n");
    return 2;
  }
  std::string source = std::string(argv[1]) + "/memory";
  std::string image = argv[2];

  std::vector<std::string> files;
  // A missing memory folder is no error: the list stays empty and the program ends with success,
  // creating nothing.
  if (DIR* d = opendir(source.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] != '.' && EndsWith(name, ".txt")) files.push_back(name);
    }
    closedir(d);
  }
  if (files.empty()) return 0;  // this machine describes no memory
  // readdir gives no fixed order, but labels must be defined before use and the cursor carries
  // over. The order is by character, so "10.txt" comes before "2.txt".
  std::sort(files.begin(), files.end());

  Compiler compiler;
  for (const std::string& name : files) compiler.CompileFile(source + "/" + name);
  compiler.FinishChecksums();

  std::string devDir = image + "/dev";
  // Creates only the last folder of the path, so the parent of IMAGE_DIR must exist; a folder
  // already there is fine.
  if (mkdir(image.c_str(), 0755) != 0 && errno != EEXIST) FailPlain("%s: %s", image.c_str(), std::strerror(errno));
  if (mkdir(devDir.c_str(), 0755) != 0 && errno != EEXIST) FailPlain("%s: %s", devDir.c_str(), std::strerror(errno));
  compiler.memory().Write(devDir + "/mem");
  return 0;
}
