// Fuzzes the names file lookups: the input is the names file. Every answer
// of the index is checked against a plain top-to-bottom scan of the same
// bytes, so the index can never pick another line than the first match.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "survey/pci_names.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
// A carriage return ends a line by itself, so "\r\n" gives an extra empty line, which Scan passes
// over as too short for a keyword.
bool LineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// Folds ASCII letters only, and does not stop at a zero byte: both sides must have n readable
// bytes, which Scan checks before it calls.
bool Same(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The answer of a scan from the top: the name, or "" with false.
bool Scan(const std::string& text, const char* keyword, std::size_t fields, const char* const* want,
          std::string* name) {
  std::size_t at = 0;
  // The pass with at equal to the size sees one last empty line; at then becomes size + 1 and the
  // loop ends.
  while (at <= text.size()) {
    std::size_t end = at;
    while (end < text.size() && !LineEnd(text[end])) ++end;
    const char* p = text.data() + at;
    const char* e = text.data() + end;
    at = end + 1;
    while (p < e && Blank(*p)) ++p;
    if (e - p < 8 || !Same(p, keyword, 8)) continue;
    p += 8;
    const char* field[3];
    const std::size_t width = fields == 1 ? 8 : 2;
    for (std::size_t f = 0; f < fields; ++f) {
      while (p < e && Blank(*p)) ++p;
      // A keyword line too short for its fields ends the whole search as not found, even if a
      // later line would match.
      if (static_cast<std::size_t>(e - p) < width) return false;
      field[f] = p;
      p += width;
    }
    bool match = fields == 1 ? Same(field[0], want[0], 8)
                             : Same(field[0], "FF", 2) ||
                                   (Same(field[0], want[0], 2) && std::memcmp(field[1], "??", 2) == 0) ||
                                   (Same(field[0], want[0], 2) && Same(field[1], want[1], 2) &&
                                    Same(field[2], want[2], 2));
    if (!match) continue;
    while (p < e && Blank(*p)) ++p;
    // The name runs to the first byte below 32, so a tab cuts it; the unsigned cast keeps bytes
    // from 128 up. An empty name still counts as found.
    name->clear();
    while (p < e && static_cast<unsigned char>(*p) >= 32) name->push_back(*p++);
    return true;
  }
  return false;
}

void CheckBoard(const std::string& text, const char* id) {
  char name[100];
  std::string expected;
  const bool found = Scan(text, "PCIBOARD", 1, &id, &expected);
  const int rc = getPciBoardname(id, name, sizeof name);
  // Both sides must agree on found or not, and the 100-byte buffer leaves room for 99 characters,
  // so a longer expected name is cut before comparing.
  if ((rc == 0) != found || (found && expected.substr(0, 99) != name)) std::abort();
}

void CheckClass(const std::string& text, const char* b, const char* s, const char* p) {
  char name[100];
  std::string expected;
  const char* want[3] = {b, s, p};
  const bool found = Scan(text, "PCICLASS", 3, want, &expected);
  const int rc = getPciClassname(name, sizeof name, b, s, p);
  if ((rc == 0) != found || (found && expected.substr(0, 99) != name)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The process id keeps parallel fuzzers off each other's file. The string is static because
  // configFileName keeps pointing into it after the call returns.
  static const std::string path = "/tmp/pci_names_fuzz." + std::to_string(getpid()) + ".ids";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  configFileName = path.c_str();
  // The path is the same for every input, so what was learned from the previous contents has to be
  // dropped before the first lookup.
  ForgetPciNames();
  const std::string text(reinterpret_cast<const char*>(data), size);
  char tiny[3];
  CheckBoard(text, "80863406");
  CheckClass(text, "01", "06", "01");
  CheckClass(text, "FF", "00", "00");
  // With three bytes only two characters fit; these two calls test the cutting of names, and their
  // results are not compared.
  getPciBoardname("1af41045", tiny, sizeof tiny);
  getPciClassname(tiny, sizeof tiny, "02", "??", "00");
  // Identifiers and classes taken from the input, so matches happen too.
  if (size >= 8) {
    std::string id(text, 0, 8);
    // The lookup receives a C string, which a zero byte would shorten, while Scan always compares
    // eight bytes.
    if (id.find('\0') == std::string::npos) CheckBoard(text, id.c_str());
  }
  if (size >= 14) {
    std::string b(text, 8, 2), s(text, 10, 2), p(text, 12, 2);
    if ((b + s + p).find('\0') == std::string::npos) CheckClass(text, b.c_str(), s.c_str(), p.c_str());
  }
  return 0;
}
