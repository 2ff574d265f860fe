// NVRAM variables and the serial number through the ROM services of the
// health driver's crom node.
#include "survey/nvram.h"

#include <cstring>
#include <new>

#include "platform/machine.h"
#include "survey/health.h"
#include "survey/status.h"

namespace {

// Size of the first read in GetEVariable, which only learns how long the value is. Its bytes are
// dropped, so a value that fits in 500 bytes is still read twice.
constexpr uint32_t kFirstPassSize = 500;

struct Answer {
  int result;            // the request's own result (0, or -1)
  RomServiceRecord out;  // the record after the call
};

// One buffer carries the request out and the answer back. It is decoded even after a failed
// request, so callers check result before they use out.
Answer Call(int fd, const RomServiceRecord& in) {
  uint8_t record[kRomServiceRecordSize];
  EncodeRomServiceRecord(in, record);
  Answer a{};
  a.result = platform::DeviceControl(fd, kHealthRomRequest, record);
  DecodeRomServiceRecord(record, &a.out);
  return a;
}

// Service 0xD8A4 into a data buffer of the given size.
Answer ReadVariable(int fd, const HealthBuffer& name, const HealthBuffer& data) {
  RomServiceRecord r;
  r.service = kRomServiceReadVariable;
  r.size = static_cast<uint32_t>(data.size());
  r.dataAddress = data.address();
  r.dataGiven = 1;
  r.dataLength = static_cast<uint32_t>(data.size());
  r.nameAddress = name.address();
  r.nameGiven = 1;
  r.nameLength = kRomNameLength;
  return Call(fd, r);
}

}  // namespace

int GetEVariable(const char* name, uint8_t** data, uint32_t* size, int fd) {
  if (!name || !data || !size) return kStatusBadArgument;
  *data = nullptr;
  *size = 0;
  HealthBuffer nameBuffer(kRomNameLength);
  if (!nameBuffer.ok()) return kStatusNoMemory;
  // strncpy fills the rest of the field with zeros. A name of kRomNameLength characters or more is
  // cut and has no terminator, so the length travels in nameLength.
  std::strncpy(reinterpret_cast<char*>(nameBuffer.data()), name, kRomNameLength);

  // First pass: learn the size.
  uint32_t wanted = 0;
  {
    HealthBuffer first(kFirstPassSize);
    if (!first.ok()) return kStatusNoMemory;
    Answer a = ReadVariable(fd, nameBuffer, first);
    // Only the request's own result counts here. The ROM's failure flag is left to the second
    // pass, which asks for the same variable again.
    if (a.result != 0) return kStatusDriverFailed;
    wanted = a.out.size;
  }

  // Second pass with exactly that size.
  HealthBuffer exact(wanted);
  if (!exact.ok()) return kStatusNoMemory;
  // A size of 0 still allocates one byte, so an empty value also comes with a buffer to release.
  auto* value = new (std::nothrow) uint8_t[wanted ? wanted : 1];
  if (!value) return kStatusNoMemory;
  Answer a = ReadVariable(fd, nameBuffer, exact);
  if (a.result != 0) {
    delete[] value;
    return kStatusDriverFailed;
  }
  // Never take more than the buffer holds, whatever size comes back.
  uint32_t got = a.out.size < wanted ? a.out.size : wanted;
  // With wanted at 40, an answer of 64 copies 40 bytes and an answer of 12 copies 12.
  std::memcpy(value, exact.data(), got);
  *data = value;
  *size = got;
  // The buffer is already handed over at this point, so the caller must release *data even when
  // the ROM's code is returned.
  if (a.out.flags & kRomFlagFailed) return a.out.returnCode;
  return kStatusOk;
}

// Turns the index into a name, then reads the value by that name. A failure before the second step
// leaves *data and *size untouched, so the caller sets them to null and 0 beforehand.
int GetEVNumber(uint16_t index, char* name, uint8_t** data, uint32_t* size, int fd) {
  if (!name || !data || !size) return kStatusBadArgument;
  HealthBuffer nameBuffer(kRomNameLength);
  if (!nameBuffer.ok()) return kStatusNoMemory;
  RomServiceRecord r;
  r.service = kRomServiceVariableName;
  r.index = index;
  r.size = kRomNameLength;
  r.nameAddress = nameBuffer.address();
  r.nameGiven = 1;
  r.nameLength = kRomNameLength;
  Answer a = Call(fd, r);
  if (a.result != 0) return kStatusDriverFailed;
  if (a.out.flags & kRomFlagFailed) return a.out.returnCode;
  // The extra byte terminates a name that fills all kRomNameLength bytes.
  std::memset(name, 0, kRomNameLength + 1);
  std::memcpy(name, nameBuffer.data(), kRomNameLength);
  return GetEVariable(name, data, size, fd);
}

// The list is complete or not given at all. status must not be null.
EVRecord* GetEVData(int* status) {
  HealthNode node;
  int rc = node.Open(kHealthRomNode);
  if (rc != 0) {
    *status = rc;
    return nullptr;
  }
  EVRecord* head = nullptr;
  EVRecord** tail = &head;
  // The counter is wider than the 16-bit index: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop condition would never fail.
  for (uint32_t index = 0; index <= 0xFFFF; ++index) {
    auto* record = new (std::nothrow) EVRecord{};
    if (!record) {
      CleanUpEVData(head);
      *status = kStatusNoMemory;
      return nullptr;
    }
    rc = GetEVNumber(static_cast<uint16_t>(index), record->name, &record->data, &record->size,
                     node.fd());
    if (rc == kStatusOk) {
      *tail = record;
      tail = &record->next;
      continue;
    }
    // The record is not linked yet, so its next is null and this releases it alone, with any value
    // that came along with a ROM code.
    CleanUpEVData(record);
    // The end code is the normal way out. Any other failure discards the records gathered so far.
    if (rc == kStatusEndOfVariables) break;
    CleanUpEVData(head);
    *status = kStatusSourceFailed;
    return nullptr;
  }
  *status = kStatusOk;
  return head;
}

void CleanUpEVData(EVRecord* list) {
  while (list) {
    EVRecord* next = list->next;
    delete[] list->data;
    delete list;
    list = next;
  }
}

int GetSerialNumber(char* buffer) {
  if (!buffer) return kStatusBadArgument;
  HealthNode node;
  int rc = node.Open(kHealthRomNode);
  if (rc != 0) return rc;
  HealthBuffer serial(kRomSerialLength);
  if (!serial.ok()) return kStatusNoMemory;
  RomServiceRecord r;
  r.service = kRomServiceSerialNumber;
  // This service delivers its answer through the name buffer; no data buffer is given.
  r.nameAddress = serial.address();
  r.nameGiven = 1;
  r.nameLength = kRomSerialLength;
  Answer a = Call(node.fd(), r);
  if (a.result != 0 || (a.out.flags & kRomFlagFailed)) return kStatusSourceFailed;
  // No terminator is added; the zeroed byte the caller keeps behind the serial number ends the
  // string.
  std::memcpy(buffer, serial.data(), kRomSerialLength);
  return kStatusOk;
}

const EVRecord* FindEVariable(const EVRecord* list, const char* name) {
  if (!name) return nullptr;
  std::size_t n = std::strlen(name);
  // sizeof does not evaluate list, so an empty list is fine here. The limit also keeps the n + 1
  // bytes compared below inside the 16-byte field.
  if (n >= sizeof(list->name)) return nullptr;
  for (; list; list = list->next) {
    // Comparing the terminator too makes the match exact: "AB" compares 3 bytes and so does not
    // match "ABC".
    if (std::memcmp(list->name, name, n + 1) == 0) return list;
  }
  return nullptr;
}

std::string EVariableText(const EVRecord* variable) {
  if (!variable || !variable->data) return {};
  const uint8_t* p = variable->data;
  const void* zero = std::memchr(p, 0, variable->size);
  // Without a zero byte the whole value is the text, so the value needs no terminator.
  std::size_t n = zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - p) : variable->size;
  return std::string(reinterpret_cast<const char*>(p), n);
}
