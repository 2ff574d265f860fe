// The integrated management log, read entry by entry through the health
// driver's log node, each entry's event translated into its message.
#pragma once
#include <cstddef>
#include <cstdint>

struct IMLEntry {
  IMLEntry* next;
  uint8_t date[4];  // month, day, the year's first two digits, its last two
  char* message;    // owned, at most 499 characters
};

// The log request (argument of request 0x51): a 16-byte header, then the
// event record the driver fills.
constexpr std::size_t kLogRequestSize = 312;
constexpr std::size_t kLogRecordOffset = 16;

// Fills the request header for entry number `entry` (the rest is zeroed).
void EncodeLogRequest(uint32_t entry, uint8_t request[kLogRequestSize]);

// The whole log with status 0; none with 34005 (no log device), 34001 (no
// memory), 34006 (empty log), 137 (the driver answered 3) or 34004 (any
// other failure).
IMLEntry* GetIMLData(int* status);
void CleanUpIMLData(IMLEntry* list);
