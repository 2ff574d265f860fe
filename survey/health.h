// The health driver interface: its three device nodes, the request records
// sent to them (encoded byte by byte, little-endian), and one helper that
// opens a node and issues a request.
//
// Buffer addresses. The records carry 32-bit buffer addresses while the
// collector is a 64-bit process, so every buffer handed to the driver is a
// HealthBuffer: memory mapped in the low 2 GB of the address space, whose
// address fits the field as it stands. The real driver and the image's
// simulator both receive the very same record and use the addresses in it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/descriptor.h"

constexpr char kHealthRomNode[] = "/dev/vxlhealth/crom";
constexpr char kHealthEventNode[] = "/dev/vxlhealth/cevt";
constexpr char kHealthCommandNode[] = "/dev/vxlhealth/cdt";

constexpr unsigned long kHealthRomRequest = 0x4507;
constexpr unsigned long kHealthEventRequest = 0x51;
constexpr unsigned long kHealthCommandRequest = 0x45;

// ROM services on the crom node.
constexpr uint16_t kRomServiceSerialNumber = 0xD8A0;
constexpr uint16_t kRomServiceReadVariable = 0xD8A4;
constexpr uint16_t kRomServiceVariableName = 0xD8A6;
constexpr uint8_t kRomReturnNoSuchIndex = 136;
constexpr uint8_t kRomFlagFailed = 0x01;

constexpr std::size_t kRomServiceRecordSize = 63;
constexpr std::size_t kRomNameLength = 15;
constexpr std::size_t kRomSerialLength = 17;

// The fields of a ROM service record; everything else is zero.
struct RomServiceRecord {
  uint16_t service = 0;      // @0; after the call byte 1 is the return code
  uint8_t returnCode = 0;    // @1 (decoded only)
  uint16_t index = 0;        // @9
  uint32_t size = 0;         // @18
  uint32_t dataAddress = 0;  // @36
  uint8_t dataGiven = 0;     // @40
  uint32_t dataLength = 0;   // @41
  uint32_t nameAddress = 0;  // @45
  uint8_t nameGiven = 0;     // @49
  uint32_t nameLength = 0;   // @50
  uint8_t flags = 0;         // @54
};

void EncodeRomServiceRecord(const RomServiceRecord& r, uint8_t out[kRomServiceRecordSize]);
// The return code is byte 1 (the high byte of the service word after a call).
void DecodeRomServiceRecord(const uint8_t in[kRomServiceRecordSize], RomServiceRecord* r);

// Memory protection command on the cdt node.
constexpr uint16_t kHealthCommandMemoryProtection = 0x06A4;
constexpr std::size_t kHealthCommandRecordSize = 16;
constexpr std::size_t kMemoryProtectionReplySize = 100;
void EncodeHealthCommand(uint32_t replyLength, uint16_t command, uint32_t replyAddress,
                         uint8_t out[kHealthCommandRecordSize]);

// A zeroed buffer whose address fits a 32-bit field. ok() is false when no
// such memory could be had.
class HealthBuffer {
 public:
  explicit HealthBuffer(std::size_t size);
  ~HealthBuffer();
  HealthBuffer(const HealthBuffer&) = delete;
  HealthBuffer& operator=(const HealthBuffer&) = delete;
  bool ok() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  uint32_t address() const;
 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// An open health node (read-write, through OpenDevice); closed on scope exit.
class HealthNode {
 public:
  // 0, or the open error of OpenDevice.
  int Open(const char* node);
  int fd() const { return fd_.get(); }
  // Issues request code with the record; 0, else -1 with errno (as ioctl).
  int Control(unsigned long code, uint8_t* record) const;
 private:
  platform::UniqueFd fd_;
};

// Opens node, issues one request with record, closes. *openStatus gets the
// open result; the return value is the request's (-1 also when the open
// failed).
int HealthRequest(const char* node, unsigned long code, uint8_t* record, int* openStatus);
