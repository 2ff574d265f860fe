// Fuzzes the event message translation: the first four bytes give class and
// code, the rest is the detail, copied into a buffer of exactly its size so
// that any read past it is caught. The whole input is also tried as a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "survey/event_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int eventClass = data[0] | data[1] << 8;
  int eventCode = data[2] | data[3] << 8;
  // Keep most inputs on classes that have entries.
  if (eventClass > 40) eventClass %= 36;
  if (eventCode > 30) eventCode %= 24;
  std::vector<uint8_t> detail(data + 4, data + size);
  char text[kEventMessageSize];
  int matched = TranslateEventToMessage(eventClass, eventCode, detail.empty() ? nullptr : detail.data(),
                                        detail.size(), text, sizeof text);
  if (matched != 0 && matched != 1) std::abort();
  if (std::memchr(text, 0, sizeof text) == nullptr || text[0] == 0) std::abort();
  // One C string: the buffer was cleared, so nothing may follow its end.
  for (std::size_t i = std::strlen(text); i < sizeof text; ++i)
    if (text[i] != 0) std::abort();

  // A small output buffer: cut, terminated, never overrun.
  char small[17];
  TranslateEventToMessage(eventClass, eventCode, detail.data(), detail.size(), small, 16);
  if (std::strlen(small) > 15) std::abort();

  std::vector<uint8_t> record(data, data + size);
  TranslateEventLogMessage(record.data(), record.size(), text, sizeof text);
  return 0;
}
