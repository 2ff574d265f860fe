// Health driver requests: record encoding, low-memory buffers, node access.
#include "survey/health.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "survey/physmem.h"

namespace {

using le::Load16;
using le::Load32;
using le::Store16;
using le::Store32;

// ROM service record offsets.
constexpr std::size_t kRomService = 0;
constexpr std::size_t kRomReturn = 1;
// Several fields sit at odd offsets, such as this one and the data length at 41, so the record is
// stored and loaded field by field instead of through a struct.
constexpr std::size_t kRomIndex = 9;
constexpr std::size_t kRomSize = 18;
constexpr std::size_t kRomDataAddress = 36;
constexpr std::size_t kRomDataGiven = 40;
constexpr std::size_t kRomDataLength = 41;
constexpr std::size_t kRomNameAddress = 45;
constexpr std::size_t kRomNameGiven = 49;
constexpr std::size_t kRomNameLengthField = 50;
constexpr std::size_t kRomFlags = 54;
// The flags byte is the last field, so this one check covers the whole layout.
static_assert(kRomFlags < kRomServiceRecordSize);

// Health command record offsets.
constexpr std::size_t kCmdLength = 0;
constexpr std::size_t kCmdCommand = 4;
constexpr std::size_t kCmdAddress = 12;
static_assert(kCmdAddress + 4 == kHealthCommandRecordSize);

#ifndef MAP_32BIT
// Without the flag the kernel may choose a high address; the range check in HealthBuffer's
// constructor then decides.
constexpr int kLowMapFlag = 0;
#else
constexpr int kLowMapFlag = MAP_32BIT;
#endif

}  // namespace

// Clearing first zeroes the gaps between fields. returnCode is not stored, because its byte is the
// high half of the service word.
void EncodeRomServiceRecord(const RomServiceRecord& r, uint8_t out[kRomServiceRecordSize]) {
  std::memset(out, 0, kRomServiceRecordSize);
  Store16(out + kRomService, r.service);
  Store16(out + kRomIndex, r.index);
  Store32(out + kRomSize, r.size);
  Store32(out + kRomDataAddress, r.dataAddress);
  out[kRomDataGiven] = r.dataGiven;
  Store32(out + kRomDataLength, r.dataLength);
  Store32(out + kRomNameAddress, r.nameAddress);
  out[kRomNameGiven] = r.nameGiven;
  Store32(out + kRomNameLengthField, r.nameLength);
  out[kRomFlags] = r.flags;
}

void DecodeRomServiceRecord(const uint8_t in[kRomServiceRecordSize], RomServiceRecord* r) {
  r->service = Load16(in + kRomService);
  // After a call this word includes the return code: service 0xD8A4 answered with 136 (0x88)
  // decodes as 0x88A4, so it no longer equals the constant that was sent.
  r->returnCode = in[kRomReturn];
  r->index = Load16(in + kRomIndex);
  r->size = Load32(in + kRomSize);
  r->dataAddress = Load32(in + kRomDataAddress);
  r->dataGiven = in[kRomDataGiven];
  r->dataLength = Load32(in + kRomDataLength);
  r->nameAddress = Load32(in + kRomNameAddress);
  r->nameGiven = in[kRomNameGiven];
  r->nameLength = Load32(in + kRomNameLengthField);
  r->flags = in[kRomFlags];
}

void EncodeHealthCommand(uint32_t replyLength, uint16_t command, uint32_t replyAddress,
                         uint8_t out[kHealthCommandRecordSize]) {
  std::memset(out, 0, kHealthCommandRecordSize);
  Store32(out + kCmdLength, replyLength);
  Store16(out + kCmdCommand, command);
  Store32(out + kCmdAddress, replyAddress);
}

HealthBuffer::HealthBuffer(std::size_t size) : size_(size) {
  long page = ::sysconf(_SC_PAGESIZE);
  std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // mmap rejects a length of 0, so an empty buffer still maps one page, while size() keeps
  // reporting 0.
  std::size_t want = size ? size : 1;
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes map 8192.
  mapped_ = (want + step - 1) / step * step;
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | kLowMapFlag, -1, 0);
  if (p == MAP_FAILED) return;
  // The address must fit the record's 32-bit field.
  if (reinterpret_cast<uintptr_t>(p) + mapped_ > 0xFFFFFFFFull) {
    ::munmap(p, mapped_);
    // The mapping is released above because data_ is still null, and the destructor would skip it.
    return;
  }
  data_ = static_cast<uint8_t*>(p);
}

HealthBuffer::~HealthBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

uint32_t HealthBuffer::address() const {
  // The cast loses nothing, since the constructor keeps only mappings that end within 32 bits. A
  // failed buffer gives 0.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_));
}

int HealthNode::Open(const char* node) {
  int fd = -1;
  int rc = OpenDevice(&fd, node);
  if (rc != 0) return rc;
  fd_.Reset(fd);
  return 0;
}

int HealthNode::Control(unsigned long code, uint8_t* record) const {
  if (!fd_.valid()) {
    // Sets errno so that a node that was never opened reports like a failed ioctl.
    errno = EBADF;
    return -1;
  }
  return platform::DeviceControl(fd_.get(), code, record);
}

int HealthRequest(const char* node, unsigned long code, uint8_t* record, int* openStatus) {
  HealthNode n;
  int rc = n.Open(node);
  // Stored before the early return, so the caller can tell a failed open from a failed request;
  // both return -1.
  if (openStatus) *openStatus = rc;
  if (rc != 0) return -1;
  return n.Control(code, record);
}
