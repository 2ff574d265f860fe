// Event message translation: picks the catalogue row for an event, renders
// its parameters through the converters and fills the row's format. Every
// detail read is bounded by the detail's length, every write by the buffer.
#include "survey/event_messages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/le_bytes.h"
#include "survey/event_catalogue.h"

namespace eventcat {

// The order of the tests matters: both bytes 0xFF must be caught first, and slot 0 with module
// 0xFF before plain slot 0. Slot 0, module 3 gives kSystemModule, while slot 0xFF with module 3
// falls through to kSlotModule.
MemoryCase MemoryCaseOf(uint8_t slot, uint8_t module) {
  if (slot == 0xFF && module == 0xFF) return kModuleUnknown;
  if (slot == 0 && module == 0xFF) return kSystemMemory;
  if (slot == 0) return kSystemModule;
  return kSlotModule;
}

}  // namespace eventcat

namespace {

using namespace eventcat;

// The detail bytes with bounds: bytes past the end read as 0, texts stop at
// their zero byte or at the end.
class Detail {
 public:
  // A null pointer forces the length to 0, so the bounds tests in At and Text also keep a null
  // detail from being dereferenced.
  Detail(const uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(bytes ? length : 0) {}
  uint8_t At(std::size_t i) const { return i < length_ ? bytes_[i] : 0; }
  // Built from four At calls, so a number that straddles the end keeps the bytes it has and takes
  // zeros for the rest: bytes 34 12 at the very end read as 0x1234.
  uint32_t Dword(std::size_t i) const {
    const uint8_t b[4] = {At(i), At(i + 1), At(i + 2), At(i + 3)};
    return le::Load32(b);
  }
  uint16_t Word(std::size_t i) const {
    const uint8_t b[2] = {At(i), At(i + 1)};
    return le::Load16(b);
  }
  std::string Text(std::size_t i) const {
    if (i >= length_) return {};
    const uint8_t* start = bytes_ + i;
    // The search is limited to the bytes left, because a text that fills the detail has no zero
    // byte; it then runs to the end.
    const void* end = std::memchr(start, 0, length_ - i);
    std::size_t n = end ? static_cast<const uint8_t*>(end) - start : length_ - i;
    return std::string(reinterpret_cast<const char*>(start), n);
  }
  // Agrees with Text(i).empty() without building a string: a zero byte and a position past the end
  // both count as empty.
  bool TextEmpty(std::size_t i) const { return At(i) == 0; }

 private:
  const uint8_t* bytes_;
  std::size_t length_;
};

std::string Decimal(unsigned long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%lu", value);
  return buffer;
}

// 255 marks a value that is not known, so the largest number printed is 254.
std::string Byte2Str(uint8_t value) { return value == 255 ? kUnknown : Decimal(value); }

// A zero byte is the empty text, as it would be in a C string; it must not
// end the message early.
std::string Char2Str(uint8_t value) {
  if (value == 255) return kUnknown;
  return value ? std::string(1, static_cast<char>(value)) : std::string();
}

std::string Dword2Str(uint32_t value) { return value == 0xFFFFFFFFu ? kUnknown : Decimal(value); }

std::string GetTemp(uint8_t value) {
  if (value == 255) return kUnknown;
  char buffer[8];
  // Eight bytes are enough, since 255 has already returned: the longest result is "254C" and its
  // terminator.
  std::snprintf(buffer, sizeof buffer, kTemperature, unsigned(value));
  return buffer;
}

std::string GetSysChassis(uint8_t chassis, const std::string& text) {
  return text.empty() ? Byte2Str(chassis) : text;
}

// Sized to the text, which may be as long as the caller's detail.
std::string GetStorChassis(const std::string& text) {
  if (text.empty()) return {};
  // The format's own "%s" is counted although the text replaces it, so there is room to spare: for
  // "AB" the buffer is 2 + 12 + 1 = 15 bytes and the result takes 12 characters.
  std::string out(text.size() + std::strlen(kStorageChassis) + 1, '\0');
  int n = std::snprintf(out.data(), out.size(), kStorageChassis, text.c_str());
  // Drops the terminator and the spare bytes, which would otherwise stay in the string as zero
  // characters. A negative snprintf result gives an empty string.
  out.resize(n > 0 ? std::min(std::size_t(n), out.size() - 1) : 0);
  return out;
}

std::string GetChassisEx(const std::string& text, const Detail& detail) {
  char buffer[48];
  // A letter or digit at the start makes the text a serial number; anything else, or no text,
  // selects the address form. The cast is needed because isalnum is undefined for negative char
  // values.
  if (!text.empty() && std::isalnum(static_cast<unsigned char>(text[0]))) {
    std::snprintf(buffer, sizeof buffer, kEnclosureSerial, text.c_str());
  } else {
    // The address comes from fixed detail bytes, high byte first, wherever the text started: byte
    // 1 = 0x12 and byte 2 = 0x34 print as 1234.
    std::snprintf(buffer, sizeof buffer, kEnclosureAddress,
                  unsigned(detail.At(1)) * 256 + detail.At(2));
  }
  return buffer;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string CopyAndReformat(const std::string& text) {
  std::string out;
  bool pendingSpace = false;
  for (char c : text) {
    if (IsBlank(c)) {
      // A blank is only remembered, and only once something has been written. Leading blanks
      // vanish, inner runs become one space and trailing ones are never flushed: "  A   B "
      // becomes "A B".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

std::string Render(const Param& p, const Detail& d) {
  switch (p.conv) {
    case Conv::kNone: return {};
    case Conv::kByte: return Byte2Str(d.At(p.at));
    case Conv::kChar: return Char2Str(d.At(p.at));
    case Conv::kDword: return Dword2Str(d.Dword(p.at));
    case Conv::kWord: return Decimal(d.Word(p.at));
    case Conv::kTemp: return GetTemp(d.At(p.at));
    case Conv::kLocation: return NameOf(kLocations, d.At(p.at));
    case Conv::kRedundancy: return NameOf(kRedundancies, d.At(p.at));
    case Conv::kACProblem: return NameOf(kACProblems, d.At(p.at));
    case Conv::kInadequatePower: return NameOf(kInadequatePowerReasons, d.At(p.at));
    case Conv::kImproperPower: return NameOf(kImproperPowerReasons, d.At(p.at));
    case Conv::kRackSide: return NameOf(kRackSides, d.At(p.at));
    case Conv::kEthSwError: return NameOf(kEthSwErrors, d.At(p.at));
    case Conv::kPowerBus: return NameOf(kPowerBuses, d.At(p.at));
    case Conv::kPSError: return NameOf(kPSErrorNames, d.At(p.at));
    case Conv::kSysChassis: return GetSysChassis(d.At(p.at), d.Text(p.arg));
    case Conv::kStorChassis: return GetStorChassis(d.Text(p.at));
    case Conv::kChassisEx: return GetChassisEx(d.Text(p.at), d);
    case Conv::kText: return d.Text(p.at);
    case Conv::kReformat: return CopyAndReformat(d.Text(p.at));
    case Conv::kLowNibble: return Byte2Str(d.At(p.at) & 0x0F);
    case Conv::kLowNibbleRackSide: return NameOf(kRackSides, d.At(p.at) & 0x0F);
    case Conv::kFuse: return (d.At(p.at) & 0x10) ? kFuseB : kFuseA;
    case Conv::kPowerBusAWhen: return d.At(p.at) == p.arg ? kPowerBusA : kPowerBusB;
    case Conv::kPowerModuleKind: return NameOf(kPowerModuleKinds, d.At(p.at));
  }
  return {};
}

uint8_t KindOf(const Detail& d) {
  uint8_t kind = d.At(0);
  // Byte 0 = 1 covers two kinds, told apart by byte 1. A raw 6 is turned into 0xFF below so that
  // it cannot match rows written for kExtChassis.
  if (kind == 1 && d.At(1) != 0) return kExtChassis;
  return kind == kExtChassis ? 0xFF : kind;  // 6 is no kind of its own
}

// Bytes past the end read as 0 here too, so on a short detail a test for equality with 0 holds.
bool Holds(const Condition& c, const Detail& d) {
  switch (c.test) {
    case Test::kNone: return true;
    case Test::kKind: return KindOf(d) == c.value;
    case Test::kMemory: return MemoryCaseOf(d.At(c.at), d.At(c.at + 1)) == c.value;
    case Test::kEq: return d.At(c.at) == c.value;
    case Test::kNe: return d.At(c.at) != c.value;
    case Test::kGe: return d.At(c.at) >= c.value;
    case Test::kLe: return d.At(c.at) <= c.value;
    case Test::kTextEmpty: return d.TextEmpty(c.at);
    case Test::kTextSet: return !d.TextEmpty(c.at);
  }
  return false;
}

// Appends to a bounded buffer, always leaving it zero-terminated.
class Output {
 public:
  Output(char* text, std::size_t length) : text_(text), capacity_(length) {}
  void Put(const std::string& s) {
    for (char c : s) Put(c);
  }
  void Put(char c) {
    // One byte is held back for the terminator, which Put does not write itself: it relies on the
    // caller having zeroed the buffer. A capacity of 5 takes four characters; further ones are
    // dropped.
    if (used_ + 1 < capacity_) text_[used_++] = c;
  }
  bool Empty() const { return used_ == 0; }

 private:
  char* text_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// Fills a catalogue format: each "%s" or "%d" takes the next rendered value
// (numbers are rendered as decimal text already); "%%" is a percent sign.
void Fill(Output& out, const char* format, const std::string* values, std::size_t count) {
  std::size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      // A placeholder without a value prints nothing but is still consumed, so its letters never
      // reach the message.
      if (next < count) out.Put(values[next]);
      ++next;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out.Put('%');
      ++p;
    } else {
      out.Put(*p);
    }
  }
}

// Values of one module of the multiple-error message, in the order its forms
// take them.
std::size_t ModuleValues(MemoryCase where, uint8_t slot, uint8_t module, const std::string& serial,
                         std::string* values) {
  // The slot is added only for kSlotModule and the module only for the two cases that have one, so
  // slot 2, module 5 gives "2", "5", serial. The serial is last, and Fill ignores it if the form
  // has no placeholder left. At most three values are written.
  std::size_t n = 0;
  if (where == kSlotModule) values[n++] = Byte2Str(slot);
  if (where == kSlotModule || where == kSystemModule) values[n++] = Byte2Str(module);
  values[n++] = serial;
  return n;
}

const MultiModuleForm* FindMultiForm(MemoryCase where, bool serial) {
  for (std::size_t i = 0; i < kMultiModuleFormCount; ++i)
    if (kMultiModuleForms[i].where == where && kMultiModuleForms[i].serial == serial)
      return &kMultiModuleForms[i];
  return nullptr;
}

void MultiModule(Output& out, const Detail& d) {
  // The serial numbers: split at commas into at most four pieces, each
  // cleaned and kept to its slot's size.
  std::string serials = d.Text(kMultiSerialText);
  // Pieces are matched to modules by position, so an empty one must keep its place: with "A,,C"
  // the second module gets the form without a serial number.
  std::string pieces[kMultiMaxModules];
  std::size_t start = 0;
  // The test allows start to equal the size, which happens after a trailing comma and yields one
  // last empty piece.
  for (std::size_t i = 0; i < kMultiMaxModules && start <= serials.size(); ++i) {
    std::size_t comma = serials.find(',', start);
    std::size_t end = comma == std::string::npos ? serials.size() : comma;
    pieces[i] = CopyAndReformat(serials.substr(start, end - start)).substr(0, kMultiSerialSlot - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::size_t modules = d.At(kMultiCountByte);
  // The count comes from the detail and indexes pieces, so it is capped at the array's size. Four
  // module and slot pairs fill bytes 1 to 8, just before the serial text at 9.
  if (modules > kMultiMaxModules) modules = kMultiMaxModules;
  // A count of 0 is handled as one module.
  if (modules == 0) modules = 1;
  for (std::size_t i = 0; i < modules; ++i) {
    uint8_t module = d.At(kMultiFirstModuleByte + 2 * i);
    uint8_t slot = d.At(kMultiFirstModuleByte + 2 * i + 1);
    MemoryCase where = MemoryCaseOf(slot, module);
    const MultiModuleForm* form = FindMultiForm(where, !pieces[i].empty());
    if (!form) continue;
    std::string values[3];
    std::size_t n = ModuleValues(where, slot, module, pieces[i], values);
    Fill(out, i == 0 ? form->first : form->more, values, n);
  }
}

}  // namespace

namespace eventcat {

// Rows are tried from the top and the first full match wins, so a specific row must stand before a
// more general one of the same class and code.
int MatchEventForm(int eventClass, int eventCode, const uint8_t* detail, std::size_t detailLength) {
  Detail d(detail, detailLength);
  for (std::size_t i = 0; i < kEventFormCount; ++i) {
    const EventForm& row = kEventForms[i];
    if (row.eventClass != eventClass) continue;
    if (row.code != kAnyCode && row.code != eventCode) continue;
    bool all = true;
    // Unused condition slots are kNone and always hold, so a row without conditions matches on
    // class and code alone.
    for (const Condition& c : row.when) all = all && Holds(c, d);
    if (all) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace eventcat

int TranslateEventToMessage(int eventClass, int eventCode, const uint8_t* detail,
                            std::size_t detailLength, char* text, std::size_t textLength) {
  if (!text || textLength == 0) return 0;
  // This zeroing supplies the terminator that Output depends on.
  std::memset(text, 0, textLength);
  Output out(text, textLength);
  Detail d(detail, detailLength);
  int row = MatchEventForm(eventClass, eventCode, detail, detailLength);
  if (row >= 0) {
    const EventForm& form = kEventForms[row];
    if (form.layout == Layout::kMultiModule) {
      MultiModule(out, d);
    } else {
      std::string values[kMaxParams];
      std::size_t n = 0;
      // Unused parameters are skipped rather than rendered, so values line up with the format's
      // placeholders in order.
      for (const Param& p : form.params)
        if (p.conv != Conv::kNone) values[n++] = Render(p, d);
      Fill(out, form.format, values, n);
    }
  }
  // Success is judged by the text, not by the row: a matched row that rendered to nothing also
  // gets the unknown-event message and returns 0.
  if (!out.Empty()) return 1;
  std::memset(text, 0, textLength);
  std::snprintf(text, textLength, kUnknownEvent, eventClass, eventCode);
  return 0;
}

int TranslateEventLogMessage(const uint8_t* record, std::size_t recordLength, char* text,
                             std::size_t textLength) {
  Detail r(record, recordLength);
  // The comparison guards the unsigned subtraction, which would wrap for a record shorter than the
  // detail offset. A full record of 296 bytes leaves 264; one of 20 leaves 0.
  std::size_t detailLength = recordLength > kEventDetailOffset ? recordLength - kEventDetailOffset : 0;
  return TranslateEventToMessage(r.Word(kEventClassOffset), r.Word(kEventCodeOffset),
                                 detailLength ? record + kEventDetailOffset : nullptr, detailLength,
                                 text, textLength);
}
