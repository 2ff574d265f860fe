// Management log event messages: the translation of an event record (class,
// code and detail bytes) into its English text through the catalogue.
#pragma once
#include <cstddef>
#include <cstdint>

// The event record the health driver fills in the log request, from the
// request's byte 16 on. Offsets are from the record's start.
constexpr std::size_t kEventRecordSize = 296;  // 312-byte request less its 16-byte header
constexpr std::size_t kEventClassOffset = 10;  // 16 bits
constexpr std::size_t kEventCodeOffset = 12;   // 16 bits
// The entry's date: month, day, the year's first two digits, its last two
// digits, one binary number a byte. Kept clear of the class and the code.
constexpr std::size_t kEventDateOffset = 14;
constexpr std::size_t kEventDetailOffset = 32;
constexpr std::size_t kEventDetailSize = kEventRecordSize - kEventDetailOffset;
static_assert(kEventDetailSize == 264);

constexpr std::size_t kEventMessageSize = 500;

// As TranslateEventToMessage with the record's class, code and detail.
// recordLength bounds every read (normally kEventRecordSize).
int TranslateEventLogMessage(const uint8_t* record, std::size_t recordLength, char* text,
                             std::size_t textLength);

// Clears text[0..textLength) and writes the event's message, cut to fit.
// Returns 1 when a catalogue entry matched, 0 when "Unknown Event (Class %d,
// Code %d)" was written. No byte at or past detail + detailLength is read.
int TranslateEventToMessage(int eventClass, int eventCode, const uint8_t* detail,
                            std::size_t detailLength, char* text, std::size_t textLength);
