// Writes a management log source (the text read by the log simulator) that
// holds one event for every row of the event catalogue, every location kind
// and every multiple-module case, followed by events no row matches. The
// detail of each event is derived from its row: sample values for the row's
// parameters, then the bytes its conditions test. Each event is checked to
// select the row it was made for.
//
// usage: eventlogimage [OUTPUT]   (standard output when no file is named)
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "survey/event_catalogue.h"
#include "survey/event_messages.h"

namespace {

using namespace eventcat;

struct Event {
  int eventClass;
  int code;
  uint8_t detail[kEventDetailSize];
  bool textStart[kEventDetailSize];  // a text is written from here
};

const char* const kSampleTexts[] = {"Rack 7", "BAY-A", "Cabinet 2"};

void PutText(Event& e, std::size_t at, const char* text) {
  std::size_t n = std::strlen(text);
  if (at + n >= kEventDetailSize) return;
  std::memcpy(e.detail + at, text, n);
  e.detail[at + n] = 0;
  e.textStart[at] = n > 0;
}

// Sample values for the row's parameters; `variant` spreads the table
// indices and text forms over the rows.
void FillParams(const EventForm& row, std::size_t variant, Event& e) {
  uint8_t* d = e.detail;
  for (const Param& p : row.params) {
    switch (p.conv) {
      case Conv::kNone: break;
      case Conv::kByte: d[p.at] = uint8_t(2 + p.at + variant % 3); break;
      case Conv::kChar: d[p.at] = uint8_t('A' + variant % 4); break;
      case Conv::kDword: d[p.at] = 0x00; d[p.at + 1] = 0x02; break;  // 512
      case Conv::kWord: d[p.at] = 0xAE; d[p.at + 1] = 0x2E; break;   // 11950
      case Conv::kTemp: d[p.at] = uint8_t(55 + variant % 20); break;
      case Conv::kLocation: d[p.at] = uint8_t(variant % kLocations.count); break;
      case Conv::kRedundancy: d[p.at] = uint8_t(1 + variant % (kRedundancies.count - 1)); break;
      case Conv::kACProblem: d[p.at] = uint8_t(1 + variant % (kACProblems.count - 1)); break;
      case Conv::kInadequatePower: d[p.at] = uint8_t(1 + variant % (kInadequatePowerReasons.count - 1)); break;
      case Conv::kImproperPower: d[p.at] = uint8_t(1 + variant % (kImproperPowerReasons.count - 1)); break;
      case Conv::kRackSide: d[p.at] = uint8_t(1 + variant % 2); break;
      case Conv::kEthSwError: d[p.at] = uint8_t(variant % kEthSwErrors.count); break;
      case Conv::kPowerBus: d[p.at] = uint8_t(1 + variant % 2); break;
      case Conv::kPSError: d[p.at] = kPSErrors[variant % kPSErrorCount].code; break;
      case Conv::kSysChassis:
        d[p.at] = uint8_t(3 + variant % 4);
        if (variant % 2) PutText(e, p.arg, kSampleTexts[variant % 3]);
        break;
      case Conv::kStorChassis:
        if (variant % 2) PutText(e, p.at, kSampleTexts[variant % 3]);
        break;
      case Conv::kChassisEx:
        if (variant % 2) {
          PutText(e, p.at, "USE2130ABCDEFGHJKL");  // longer than the 16 shown
        } else {
          d[1] = 0x0A;
          d[2] = 0x2F;
        }
        break;
      case Conv::kText: PutText(e, p.at, row.eventClass == 3 ? "SER0712345" : "process 4711 ended"); break;
      case Conv::kReformat: PutText(e, p.at, "  162-System   Options\tNot Set  "); break;
      case Conv::kLowNibble:
      case Conv::kLowNibbleRackSide:
      case Conv::kFuse: d[p.at] = uint8_t((variant % 2 ? 0x10 : 0) | (1 + variant % 2)); break;
      case Conv::kPowerBusAWhen: d[p.at] = uint8_t(variant % 2); break;
      case Conv::kPowerModuleKind: d[p.at] = uint8_t(variant % 4); break;
    }
  }
}

void Apply(const Condition& c, Event& e) {
  uint8_t* d = e.detail;
  switch (c.test) {
    case Test::kNone: break;
    case Test::kKind:
      if (c.value == kSystem) {
        d[0] = 1;
        d[1] = 0;
      } else if (c.value == kExtChassis) {
        d[0] = 1;
        if (d[1] == 0) d[1] = 3;
      } else {
        d[0] = c.value;
      }
      break;
    case Test::kMemory:
      switch (c.value) {
        case kModuleUnknown: d[c.at] = 0xFF; d[c.at + 1] = 0xFF; break;
        case kSystemMemory: d[c.at] = 0; d[c.at + 1] = 0xFF; break;
        case kSystemModule:
          d[c.at] = 0;
          if (d[c.at + 1] == 0xFF) d[c.at + 1] = 2;
          break;
        default:
          if (d[c.at] == 0 || d[c.at] == 0xFF) d[c.at] = 2;
          break;
      }
      break;
    case Test::kEq: d[c.at] = c.value; break;
    case Test::kNe: if (d[c.at] == c.value) d[c.at] = uint8_t(c.value + 1); break;
    case Test::kGe: if (d[c.at] < c.value) d[c.at] = c.value; break;
    case Test::kLe: if (d[c.at] > c.value) d[c.at] = c.value; break;
    case Test::kTextEmpty: d[c.at] = 0; e.textStart[c.at] = false; break;
    case Test::kTextSet: if (d[c.at] == 0) PutText(e, c.at, "USE2130ABC"); break;
  }
}

// One line of the source: class, code, date, then the detail with its texts
// quoted; the message it gives follows as a comment.
std::string Line(const Event& e, unsigned serial) {
  std::size_t last = kEventDetailSize;
  while (last > 0 && e.detail[last - 1] == 0) --last;
  char head[64];
  unsigned month = 1 + (serial / 28) % 12, day = 1 + serial % 28;
  std::snprintf(head, sizeof head, "event %d %d %02u/%02u/%04u", e.eventClass, e.code, month, day,
                2003 + serial / 336);
  std::string out = head;
  for (std::size_t i = 0; i < last;) {
    std::size_t run = i;
    while (e.textStart[i] && run < last && std::isprint(e.detail[run]) && e.detail[run] != '"' &&
           e.detail[run] != '\\')
      ++run;
    if (run > i) {
      out += " \"" + std::string(reinterpret_cast<const char*>(e.detail + i), run - i) + "\"";
      i = run;
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", e.detail[i]);
    out += hex;
    ++i;
  }
  char message[kEventMessageSize];
  TranslateEventToMessage(e.eventClass, e.code, e.detail, kEventDetailSize, message, sizeof message);
  return out + "  # " + message;
}

Event Make(int eventClass, int code, std::initializer_list<int> bytes, std::size_t textAt = 0,
           const char* text = nullptr) {
  Event e{eventClass, code, {}, {}};
  std::size_t i = 0;
  for (int b : bytes) e.detail[i++] = uint8_t(b);
  if (text) PutText(e, textAt, text);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Event> events;
  for (std::size_t i = 0; i < kEventFormCount; ++i) {
    const EventForm& row = kEventForms[i];
    if (row.layout == Layout::kMultiModule) continue;
    Event e{row.eventClass, row.code == kAnyCode ? 0 : row.code, {}, {}};
    FillParams(row, i, e);
    for (const Condition& c : row.when) Apply(c, e);
    if (MatchEventForm(e.eventClass, e.code, e.detail, kEventDetailSize) != int(i)) {
      std::fprintf(stderr, "eventlogimage: no event found for catalogue row %zu (class %d, code %d)\n",
                   i, e.eventClass, e.code);
      return 1;
    }
    events.push_back(e);
  }
  // The multiple uncorrectable memory error: every module case, with and
  // without its serial number, first and further.
  events.push_back(Make(3, 3, {2, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
  events.push_back(Make(3, 3, {4, 0xFF, 0xFF, 0xFF, 0, 2, 0, 3, 4}, 9, "SER-UNKNOWN, SER-SYSTEM,  SER  MOD , SER-SLOT"));
  events.push_back(Make(3, 3, {4, 0xFF, 0, 3, 0, 5, 6, 0xFF, 0xFF}, 9, ",,,"));
  events.push_back(Make(3, 3, {3, 0xFF, 0, 3, 0, 0xFF, 0xFF}, 9, "A1,B2,C3"));
  events.push_back(Make(3, 3, {2, 1, 0}, 9, "D4"));
  events.push_back(Make(3, 3, {4, 1, 2, 3, 4, 5, 6, 7, 8}, 9, ",X1"));
  events.push_back(Make(3, 3, {2, 3, 0, 0xFF, 0xFF}));
  events.push_back(Make(3, 3, {2, 1, 2, 0xFF, 0}, 9, "S1"));
  // Converters at their edges: "Unknown" values and the address form.
  events.push_back(Make(2, 1, {1, 0, 0, 255, 15, 255}));
  events.push_back(Make(11, 3, {1, 0, 0, 0, 4, 2}));
  events.push_back(Make(11, 3, {2, 4, 0, 6, 1, 3}));
  events.push_back(Make(34, 1, {4, 0x12, 0x34, 9, 7}, 5, "#ab"));
  // Events no catalogue row matches.
  events.push_back(Make(12, 1, {}));
  events.push_back(Make(2, 99, {1, 0}));
  events.push_back(Make(40, 2, {}));
  events.push_back(Make(2, 1, {7, 0, 0, 2, 3, 40}));
  events.push_back(Make(34, 7, {6, 0, 0, 1}));
  events.push_back(Make(3, 4, {2, 9}));
  events.push_back(Make(14, 2, {0x84}));

  FILE* out = stdout;
  if (argc > 1 && !(out = std::fopen(argv[1], "w"))) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "# Management log of the sample server, written by tools/eventlogimage: one\n"
               "# event for every message form of the catalogue, then events none matches.\n"
               "# Format: docs/image-eventlog.md.\n");
  unsigned serial = 0;
  for (const Event& e : events) std::fprintf(out, "%s\n", Line(e, serial++).c_str());
  return out == stdout || std::fclose(out) == 0 ? 0 : 1;
}
