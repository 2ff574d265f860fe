// The "$PIR" routing table's readable source form and its encoding, for
// the machine image compiler.
#include "tools/imagetext/pir_source.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/le_bytes.h"

namespace platform {
namespace {

// Turns routing source text into a PirTable and a load address, and a PirTable into the bytes to
// be stored there. ParseRoutingSource works line by line, reads bus positions with ParseBusDevice
// and numbers with ParseNumber, and stops at the first bad line. EncodePirTable checks nothing
// itself: it relies on the ranges the parser enforces, so a table filled in by other code must
// keep to them too. No state is kept between calls.
constexpr char kSignature[] = "$PIR";
constexpr uint16_t kVersion = 0x0100;
constexpr uint32_t kDefaultAddress = 0xFB000;

using le::Load16;
using le::Store16;
using le::Store32;

// One number: 0x-hex or decimal, or plain hex when HEX is set.
bool ParseNumber(const std::string& text, bool hex, uint64_t limit, uint64_t* value) {
  if (text.empty()) return false;
  // strtoull sets errno on overflow but does not clear it, so a value left by an earlier call
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 0);
  // A leading minus is refused because strtoull would wrap it to a large positive value; *end
  // catches text after the digits, as in "12z".
  if (errno || end == text.c_str() || *end || text[0] == '-' || v > limit) return false;
  *value = v;
  return true;
}

// "BB:DD" or "BB:DD.F", hex as lspci writes it.
bool ParseBusDevice(const std::string& text, uint8_t* bus, uint8_t* device, int* function) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  size_t dot = text.find('.', colon);
  uint64_t b, d, f = 0;
  if (!ParseNumber(text.substr(0, colon), true, 0xFF, &b)) return false;
  // For "00:1f.3" the colon is at 2 and the dot at 5, so this takes the two characters "1f",
  // device 31. Without a dot it takes the rest of the text.
  std::string dev = text.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
  if (!ParseNumber(dev, true, 31, &d)) return false;
  if (dot != std::string::npos) {
    // Passing null for function forbids the ".F" part; slot lines do so because they name a whole
    // device.
    if (!function || !ParseNumber(text.substr(dot + 1), true, 7, &f)) return false;
  }
  *bus = static_cast<uint8_t>(b);
  *device = static_cast<uint8_t>(d);
  // The outputs are written only once every part has parsed; a missing ".F" gives function 0.
  if (function) *function = static_cast<int>(f);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePirTable(const PirTable& table) {
  // The zero fill matters: bytes not stored below stay 0, and the checksum byte must be 0 while
  // the sum is taken.
  std::vector<uint8_t> out(kPirHeaderSize + kPirEntrySize * table.entries.size(), 0);
  std::memcpy(out.data(), kSignature, 4);
  Store16(&out[4], kVersion);
  Store16(&out[6], static_cast<uint16_t>(out.size()));
  out[8] = table.routerBus;
  out[9] = table.routerDevFn;
  Store16(&out[10], table.exclusiveIrqs);
  Store32(&out[12], table.compatibleRouter);
  uint8_t* e = out.data() + kPirHeaderSize;
  for (const PirEntry& entry : table.entries) {
    e[0] = entry.bus;
    // Device 31 becomes 0xF8; the low three bits, the function number, stay 0.
    e[1] = static_cast<uint8_t>(entry.device << 3);
    for (int pin = 0; pin < 4; ++pin) {
      // Each pin takes three bytes, the link and then its bitmap: INTA# at 2 and 3..4, INTD# at 11
      // and 12..13, just ahead of the slot at 14.
      e[2 + 3 * pin] = entry.link[pin];
      Store16(&e[3 + 3 * pin], entry.bitmap[pin]);
    }
    e[14] = entry.slot;
    e += kPirEntrySize;
  }
  uint8_t sum = 0;
  for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
  // Makes all bytes add up to 0 modulo 256: a sum of 0x34 gives 0xCC, and a sum of 0 gives 0x100,
  // which the cast turns into 0.
  out[31] = static_cast<uint8_t>(0x100 - sum);
  return out;
}

// Both outputs are reset first and may be partly filled on failure. A repeated directive replaces
// the values it gives, except that slot lines add entries in source order.
bool ParseRoutingSource(const std::string& text, PirTable* table, uint32_t* address,
                        std::string* error) {
  *table = PirTable{};
  *address = kDefaultAddress;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // pciimage cuts the first five characters, "line ", and puts the path in front, so this prefix
  // must keep its length.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    uint64_t v = 0;
    if (w[0] == "at") {
      if (w.size() != 2 || !ParseNumber(w[1], false, kPirSearchEnd - 1, &v) || v < kPirSearchStart || v % 16)
        return fail("expected 'at ADDRESS' on a 16-byte boundary in 0xF0000..0xFFFFF");
      *address = static_cast<uint32_t>(v);
    } else if (w[0] == "router") {
      uint8_t bus, device;
      int function = 0;
      if (w.size() < 2 || w.size() > 3 || !ParseBusDevice(w[1], &bus, &device, &function))
        return fail("expected 'router BB:DD.F [VVVV:DDDD]'");
      table->routerBus = bus;
      // "00:1f.3" gives 31 << 3 | 3 = 0xFB.
      table->routerDevFn = static_cast<uint8_t>(device << 3 | function);
      if (w.size() == 3) {
        size_t colon = w[2].find(':');
        uint64_t vendor, dev;
        if (colon == std::string::npos || !ParseNumber(w[2].substr(0, colon), true, 0xFFFF, &vendor) ||
            !ParseNumber(w[2].substr(colon + 1), true, 0xFFFF, &dev))
          return fail("expected the router's identifier as VVVV:DDDD");
        table->compatibleRouter = static_cast<uint32_t>(dev << 16 | vendor);
      }
    } else if (w[0] == "exclusive") {
      if (w.size() != 2 || !ParseNumber(w[1], false, 0xFFFF, &v)) return fail("expected 'exclusive IRQ-BITMAP'");
      table->exclusiveIrqs = static_cast<uint16_t>(v);
    } else if (w[0] == "slot") {
      // slot SLOT BB:DD [LINK/BITMAP x4]
      PirEntry entry;
      if (w.size() != 3 && w.size() != 7) return fail("expected 'slot SLOT BB:DD [LINK/BITMAP x4]'");
      if (!ParseNumber(w[1], false, 0xFF, &v)) return fail("bad slot number '" + w[1] + "'");
      entry.slot = static_cast<uint8_t>(v);
      if (!ParseBusDevice(w[2], &entry.bus, &entry.device, nullptr))
        return fail("bad bus and device '" + w[2] + "' (expected BB:DD in hex)");
      // With only three words the loop is skipped, and the links and bitmaps stay 0.
      for (size_t pin = 0; w.size() == 7 && pin < 4; ++pin) {
        const std::string& p = w[3 + pin];
        size_t slash = p.find('/');
        uint64_t link, bitmap;
        if (slash == std::string::npos || !ParseNumber(p.substr(0, slash), true, 0xFF, &link) ||
            !ParseNumber(p.substr(slash + 1), true, 0xFFFF, &bitmap))
          return fail("bad pin routing '" + p + "' (expected LINK/BITMAP in hex)");
        entry.link[pin] = static_cast<uint8_t>(link);
        entry.bitmap[pin] = static_cast<uint16_t>(bitmap);
      }
      table->entries.push_back(entry);
    } else {
      return fail("unknown directive '" + w[0] + "'");
    }
  }
  // Tested after the loop because an "at" line may follow the slot lines. The error therefore
  // carries the number of the last line read.
  if ((kPirHeaderSize + kPirEntrySize * table->entries.size()) > kPirSearchEnd - *address)
    return fail("the table does not fit below 0x100000");
  return true;
}

}  // namespace platform
