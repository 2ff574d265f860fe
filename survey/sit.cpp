// The System Information Table reader. One walk over the table serves two
// memory sources: physical memory through a descriptor (the collector) and
// a buffer (tests and the fuzzer), so both see the same failure paths.
#include "survey/sit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/physical_memory.h"
#include "survey/physmem.h"
#include "survey/status.h"

namespace {

constexpr char kMemoryPath[] = "/dev/mem";
constexpr char kOpenFailedMessage[] = "ERROR: (SIT) Unable to opem memory file, error: %x\n";
constexpr uint32_t kSITPointerAddress = 0xF8026;
constexpr uint32_t kSITSignature = 0x54495321;  // "!SIT"
constexpr uint8_t kEndOfTable = 0;
constexpr uint8_t kRomInfoType = 15;
constexpr int kRomNameFirst = 13;  // type 15: six ROM name characters
constexpr int kRomNameLast = 18;

bool Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The walk itself; false on a short read or seek or a wrong signature.
bool WalkTable(platform::MemoryCursor& memory, SITData* table) {
  uint8_t pointer[4];
  memory.SeekTo(kSITPointerAddress);
  if (!memory.Read(pointer, sizeof pointer)) return false;
  uint64_t start = static_cast<uint64_t>(le::Load16(pointer + 2)) * 16 + le::Load16(pointer);
  uint8_t signature[4];
  memory.SeekTo(start);
  if (!memory.Read(signature, sizeof signature)) return false;
  if (le::Load32(signature) != kSITSignature) return false;

  uint8_t type = 0;
  if (!memory.Read(&type, 1)) return false;
  for (SITSlot& slot : table->slot) slot.length = 0;

  uint8_t skipped[256];
  while (type != kEndOfTable) {
    uint8_t length = 0;
    if (!memory.Read(&length, 1)) return false;
    if (type < kSITSlotCount) {
      SITSlot& slot = table->slot[type];
      slot.type = type;
      slot.length = length;
      // Nothing of an earlier record of this type survives behind the new one.
      std::memset(slot.data, 0, sizeof slot.data);
      if (length && !memory.Read(slot.data, length)) return false;
      if (type == kRomInfoType) {
        for (int i = kRomNameFirst; i <= kRomNameLast; ++i)
          if (!Printable(slot.data[i])) slot.data[i] = ' ';
      }
    } else if (length && !memory.Read(skipped, length)) {
      return false;  // no slot for this type: read past it
    }
    if (!memory.Read(&type, 1)) return false;
  }
  return true;
}

}  // namespace

int GetSITData(SITData* table) {
  if (!table) return kStatusBadArgument;
  int fd = -1;
  int status = OpenMemoryToRead(kMemoryPath, &fd);
  if (status != kStatusOk) {
    std::printf(kOpenFailedMessage, status);
    return status;
  }
  errno = 0;
  platform::UniqueFd owned(fd);
  platform::DescriptorMemory memory(platform::CurrentMachine(), fd);
  platform::MemoryCursor cursor(memory);
  bool ok = WalkTable(cursor, table);
  int pending = errno;
  if (ok) return kStatusOk;
  return pending != 0 ? pending : kStatusOpenFailed;
}

int ParseSITData(const PhysicalMemoryView& memory, SITData* table) {
  if (!table) return kStatusBadArgument;
  platform::BufferMemory source(memory.data, memory.size, memory.base);
  platform::MemoryCursor cursor(source);
  return WalkTable(cursor, table) ? kStatusOk : kStatusOpenFailed;
}
