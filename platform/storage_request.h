// Array controller requests whose driver record names its reply buffer by
// address (the CISS pass-through and the Fibre Channel command). The collector
// builds each record in the drivers' 32-bit layout with the pointer fields
// left zero and hands the layer the record together with the buffers those
// fields name; the layer fills the pointers in the form the running process
// needs (see docs/image-storage.md), or hands the whole request to the
// simulator of a machine image.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr unsigned long kIdaPassthru = 0x28282929;     // 1296-byte record, reply inline
constexpr unsigned long kCissPassthru = 0xC054420B;    // 84-byte record, 32-bit layout
constexpr unsigned long kCissPassthru64 = 0xC058420B;  // the same record with a 64-bit pointer
constexpr unsigned long kFcCommand = 0xC0145A0B;       // 20-byte argument, 32-bit layout
constexpr unsigned long kFcCommand64 = 0xC0185A0B;     // the same with 64-bit pointers
constexpr unsigned long kScsiIdentifier = 0x5387;      // 12-byte answer

struct ControllerRequest {
  uint8_t* record;          // CISS: the 84-byte record; FC: the 20-byte argument
  std::size_t recordSize;
  uint8_t* command;         // FC: the 76-byte command record; CISS: null
  std::size_t commandSize;
  uint8_t* reply;           // the reply buffer
  std::size_t replySize;
};

// The records a 64-bit process hands the drivers: CISS 88 bytes (8-byte
// reply address at 80), Fibre Channel a 24-byte argument (8-byte address of
// the command record at 16) and an 88-byte command record (bytes 0-67 as
// given, 8-byte reply address at 72, bytes 72-75 of the 32-bit record at 80).
constexpr std::size_t kCissRecord64Size = 88;
constexpr std::size_t kFcArgument64Size = 24;
constexpr std::size_t kFcCommand64Size = 88;
void EncodeCissRecord64(const uint8_t* record84, const void* reply, uint8_t* out88);
void EncodeFcRecords64(const uint8_t* argument20, const uint8_t* command76, const void* reply,
                       uint8_t* argumentOut24, uint8_t* commandOut88);

// Issues a CISS (kCissPassthru) or Fibre Channel (kFcCommand) request. A
// simulated node (a regular file in an image) gets the request itself through
// DeviceControl; a device node gets the driver's record with its pointers.
// 0 on success, else -1 with errno set.
int ControllerRequestControl(int fd, unsigned long request, ControllerRequest* req);

}  // namespace platform
