// lspci dump reader. A dump is a list of functions, each a header line
// "[DDDD:]BB:DD.F description" followed by lines "OFF: HH .. HH" of sixteen
// bytes; indented lines are lspci's decoding and are skipped, as are empty
// lines between functions. Anything else is an error naming its line, so a
// damaged dump never becomes a silently wrong machine.
#include "tools/imagetext/pci_dump.h"

#include <cstdio>
#include <map>

namespace platform {
namespace {

constexpr std::size_t kMinimumConfig = 64;   // what `lspci -x` shows
constexpr std::size_t kMaximumConfig = 4096; // PCI Express extended space
constexpr std::size_t kBytesPerLine = 16;

// Gives -1 for a character that is no hex digit; upper and lower case are both accepted.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly COUNT hex digits of TEXT at *at; advances *at.
bool TakeHex(const std::string& text, std::size_t* at, int count, unsigned* value) {
  // A failure leaves *value untouched and *at on the offending character. Callers ask for at most
  // four digits, so the value cannot overflow.
  unsigned v = 0;
  for (int i = 0; i < count; ++i, ++*at) {
    if (*at >= text.size()) return false;
    int h = HexValue(text[*at]);
    if (h < 0) return false;
    v = v * 16 + static_cast<unsigned>(h);
  }
  *value = v;
  return true;
}

bool TakeChar(const std::string& text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// "[DDDD:]BB:DD.F" then a blank or the end of the line.
bool ParseHeader(const std::string& line, PciDumpFunction* f) {
  unsigned domain = 0, bus, device, function;
  std::size_t at = 0;
  // The first colon tells the two forms apart: it is at index 4 in "0000:00:1f.2" and at index 2
  // in "00:1f.2", which keeps domain 0.
  std::size_t firstColon = line.find(':');
  if (firstColon == 4) {
    if (!TakeHex(line, &at, 4, &domain) || !TakeChar(line, &at, ':')) return false;
  }
  if (!TakeHex(line, &at, 2, &bus) || !TakeChar(line, &at, ':') || !TakeHex(line, &at, 2, &device) ||
      !TakeChar(line, &at, '.') || !TakeHex(line, &at, 1, &function))
    return false;
  if (at < line.size() && line[at] != ' ' && line[at] != '\t') return false;
  // Two hex digits can spell up to ff, but PCI has 32 devices per bus and 8 functions per device.
  if (device > 31 || function > 7) return false;
  f->domain = static_cast<uint16_t>(domain);
  f->bus = static_cast<uint8_t>(bus);
  f->device = static_cast<uint8_t>(device);
  f->function = static_cast<uint8_t>(function);
  return true;
}

std::string Name(const PciDumpFunction& f) { return PciSysfsName(f.domain, f.bus, f.device, f.function); }

}  // namespace

// The longest result, with a two-digit function, is 13 characters, so it fits the buffer with its
// terminator.
std::string PciSysfsName(uint16_t domain, uint8_t bus, uint8_t device, uint8_t function) {
  char name[16];
  std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", domain, bus, device, function);
  return name;
}

// Returns false at the first error, with *error set; *functions then still holds what was read
// before it, so callers must go by the result.
bool ParsePciDump(const std::string& text, std::vector<PciDumpFunction>* functions,
                  std::string* error) {
  functions->clear();
  std::map<std::string, int> seen;  // function name -> header line
  // Points into *functions, where push_back may move the elements. It is therefore cleared by
  // finish() before each push and set again after it.
  PciDumpFunction* current = nullptr;
  int number = 0;
  auto fail = [&](int at, const std::string& why) {
    *error = "line " + std::to_string(at) + ": " + why;
    return false;
  };
  // Closes the open function at an empty line, at the next header and at the end of the text. With
  // none open it does nothing, so repeated empty lines are harmless.
  auto finish = [&]() {
    if (current && current->config.size() < kMinimumConfig) {
      fail(current->line, "function " + Name(*current) + " has " + std::to_string(current->config.size()) +
                              " configuration bytes, at least 64 are needed (dump made without -x?)");
      return false;
    }
    current = nullptr;
    return true;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) {
      if (!finish()) return false;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') continue;  // lspci's decoded text

    std::size_t colon = line.find(':');
    // A blank after the colon separates "10: 86 80" from the header "10:1f.2", whose colon is also
    // at index 2. A bare "10:" counts as data, so it is reported as lacking bytes.
    bool dataLine = colon != std::string::npos && colon >= 2 && colon <= 4 &&
                    (colon + 1 == line.size() || line[colon + 1] == ' ');
    if (dataLine) {
      std::size_t at = 0;
      unsigned offset;
      if (!TakeHex(line, &at, static_cast<int>(colon), &offset))
        return fail(number, "bad offset '" + line.substr(0, colon) + "'");
      if (!current) return fail(number, "configuration bytes before any function header");
      // Each offset must equal the bytes gathered so far: after two lines that is 32, so only
      // "20:" fits. Gaps, repeats and reordered lines all fail here.
      if (offset != current->config.size()) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02zx", current->config.size());
        return fail(number, "offset " + line.substr(0, colon) + " out of sequence (expected " + expected + ")");
      }
      // The last offset accepted is ff0, as 4080 + 16 = 4096.
      if (offset + kBytesPerLine > kMaximumConfig) return fail(number, "offset beyond 4096 bytes");
      at = colon + 1;
      for (std::size_t i = 0; i < kBytesPerLine; ++i) {
        unsigned byte;
        if (!TakeChar(line, &at, ' ') || !TakeHex(line, &at, 2, &byte))
          return fail(number, "expected 16 bytes as two hex digits each");
        current->config.push_back(static_cast<uint8_t>(byte));
      }
      if (at != line.size()) return fail(number, "more than 16 bytes on one line");
      continue;
    }

    PciDumpFunction f;
    if (!ParseHeader(line, &f)) return fail(number, "neither a function header (BB:DD.F) nor a line of bytes");
    // Runs after the header has parsed, so a garbage line is reported itself rather than as a
    // short function before it.
    if (!finish()) return false;
    f.line = number;
    // Name() normalises the spelling, so "00:1F.2" and "0000:00:1f.2" collide. emplace keeps the
    // existing entry, which supplies the first line number.
    auto [it, fresh] = seen.emplace(Name(f), number);
    if (!fresh) return fail(number, "function " + Name(f) + " listed twice (first at line " + std::to_string(it->second) + ")");
    functions->push_back(f);
    current = &functions->back();
  }
  if (!finish()) return false;
  if (functions->empty()) return fail(number ? number : 1, "no function in the dump");
  return true;
}

}  // namespace platform
