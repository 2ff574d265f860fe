// SMBIOS structure table reader: finds the entry point, copies the table out
// of physical memory once, splits it into structures and keeps them in three
// orderings (table position, handle, type) for the section writers.
#include "survey/smbios.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/physical_memory.h"

namespace {

// Opens an SMBIOS record in a fixed order: it releases the old contents, searches the 64 KiB from
// 0xF0000 for the anchor, copies the entry point into the record and sets up a cursor over a
// private copy of the table. A loop then reads one structure at a time into a scratch record and
// inserts it into a pool slot, which is linked into the three lists. Lookups and string reads use
// the bytes in that slot, so they still work once the table copy has been released.
constexpr uint32_t kScanBase = 0xF0000;
constexpr uint32_t kScanSize = 0x10000;
constexpr char kAnchor[4] = {'_', 'S', 'M', '_'};
constexpr char kPoolMessage1[] = "ERROR: %6d: SMB_LIST::smblist_smbiostableinfo_new()@0x%04x:\r\n";
constexpr char kPoolMessage2[] = "  Insufficient Memory.\r\n";
constexpr int kPoolMessageLine = 2;

// Entry point field offsets.
constexpr std::size_t kEpLength = 5;
constexpr std::size_t kEpMajor = 6;
constexpr std::size_t kEpMinor = 7;
constexpr std::size_t kEpTableLength = 0x16;
constexpr std::size_t kEpTableAddress = 0x18;
constexpr std::size_t kEpStructureCount = 0x1C;

using le::Load16;
using le::Load32;

// Maps the pattern bits to the byte used for filling. The capture flags 0xB02 masked with 0x700
// give 0x300, hence 0xFF.
uint8_t FillPattern(unsigned flags) {
  switch (flags & kSmbOpenPatternMask) {
    case 0x100: return 0x5A;
    case 0x300: return 0xFF;
    case 0x500: return 0xA5;
    default: return 0x00;
  }
}

// Copies size bytes of physical memory at address into a new buffer
// (released with _smbmem_unmapmemory). A view stands in for "/dev/mem".
int _smbmem_mapmemory(const SmbiosMemoryView* view, uint32_t address, uint32_t size,
                      uint8_t** out) {
  *out = nullptr;
  // Asks for at least one byte because malloc(0) may return null, which would be reported as lack
  // of memory.
  auto* buffer = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!buffer) return kSmbNoMemory;
  platform::BufferMemory viewed(view ? view->bytes : nullptr, view ? view->size : 0);
  platform::PhysicalMemory& memory = view ? viewed : platform::CurrentMachine().Memory();
  // A short read counts as failure; the buffer is freed here and the caller's pointer stays null.
  if (size && memory.ReadAt(address, buffer, size) != static_cast<ssize_t>(size)) {
    std::free(buffer);
    return kSmbMemoryOrDuplicate;
  }
  *out = buffer;
  return kSmbOk;
}

void _smbmem_unmapmemory(uint8_t* buffer) { std::free(buffer); }

// Finds the anchor at 16-byte steps in the 64 KiB scan buffer.
int smbdefs_entrypoint_search(const uint8_t* scan, uint32_t size, uint32_t* offset) {
  // The bound keeps the four-byte compare inside the buffer; with 64 KiB the last offset tried is
  // 0xFFF0. The lowest match wins.
  for (uint32_t off = 0; off + sizeof(kAnchor) <= size; off += 16) {
    if (std::memcmp(scan + off, kAnchor, sizeof(kAnchor)) == 0) {
      *offset = off;
      return kSmbOk;
    }
  }
  return kSmbNoEntryPoint;
}

// Copies the entry point into the 31-byte block. A 2.1 entry point that
// says 30 bytes is really 31; nothing beyond the block or the scan buffer
// is copied whatever the length byte says.
void smbdefs_entrypoint_read(SmbiosTableInfo* info, const uint8_t* scan, uint32_t size,
                             uint32_t offset) {
  const uint8_t* ep = scan + offset;
  uint32_t available = size - offset;
  std::size_t length = available > kEpLength ? ep[kEpLength] : 0;
  if (available > kEpMinor && ep[kEpMajor] == 2 && ep[kEpMinor] == 1 && length == 30) length = 31;
  if (length > kSmbEntryPointSize) length = kSmbEntryPointSize;
  // An anchor at 0xFFF0 has only 16 bytes left, so the fields from 0x10 on keep the zeros that
  // opening put in the record, and the table length reads as 0.
  if (length > available) length = available;
  info->entry.scanOffset = offset;
  info->entry.physicalAddress = kScanBase + offset;
  std::memcpy(info->entry.bytes, ep, length);
}

int _smbdefs_opentable(SmbiosTableInfo* info, unsigned flags, const SmbiosMemoryView* view) {
  const uint8_t* ep = info->entry.bytes;
  SmbiosTableCursor& c = info->cursor;
  uint32_t length = Load16(ep + kEpTableLength);
  uint32_t address = Load32(ep + kEpTableAddress);
  int rc = _smbmem_mapmemory(view, address, length, &c.base);
  if (rc != kSmbOk) return rc;
  c.basePhysical = address;
  c.current = c.base;
  c.currentPhysical = address;
  c.tableLength = length;
  c.consumed = 0;
  c.announced = Load16(ep + kEpStructureCount);
  c.read = 0;
  // Setting the state last, and afresh, means a failed copy leaves the cursor closed and no end or
  // too-long flag carries over.
  c.state = kSmbStateOpen | ((flags & kSmbOpenKeep) ? kSmbStateKeep : 0);
  return kSmbOk;
}

// True once the table has ended.
bool _smbdefs_eot(const SmbiosTableInfo* info) { return info->cursor.state & kSmbStateEnd; }

// Reads the structure at the cursor into scratch and advances.
int smbdefs_structure_read(SmbiosTableInfo* info, SmbiosStructure* scratch) {
  SmbiosTableCursor& c = info->cursor;
  if (!(c.state & kSmbStateOpen)) return kSmbNotOpen;
  const uint8_t* p = c.current;
  uint32_t remaining = c.tableLength - c.consumed;
  // Two bytes are needed before the length byte p[1] may be read; an empty table also ends here
  // with an error.
  if (remaining < 2) return kSmbNoDoubleZero;
  uint32_t length = 0;
  // The search starts behind the formatted part, so zeros inside that part cannot end the
  // structure. With a formatted length of 4 and the string "AB", the zeros lie at 6 and 7 and the
  // length is 8; without strings they lie at 4 and 5 and it is 6.
  for (uint32_t i = p[1]; i + 1 < remaining; ++i) {
    if (p[i] == 0 && p[i + 1] == 0) {
      length = i + 2;
      break;
    }
  }
  if (length == 0) return kSmbNoDoubleZero;
  // Exactly 256 bytes still fit. A longer structure is not skipped: the cursor stays where it is
  // and the read loop stops on the error.
  if (length > kSmbCopySize) {
    c.state |= kSmbStateTooLong;
    return kSmbTooLong;
  }
  std::memcpy(scratch->copy, p, length);
  scratch->position = p;
  scratch->physicalAddress = c.currentPhysical;
  scratch->length = length;
  scratch->type = p[0];
  c.current += length;
  c.currentPhysical += length;
  c.consumed += length;
  ++c.read;
  // The table ends at type 127, when its bytes are used up, or at the announced count. A count of
  // 0 never matches because read has already been incremented. The structure that sets the flag is
  // still inserted, since the loop tests it only afterwards.
  if (p[0] == 127 || c.consumed >= c.tableLength || c.read == c.announced) c.state |= kSmbStateEnd;
  return kSmbOk;
}

void _smbdefs_closetable(SmbiosTableInfo* info) {
  SmbiosTableCursor& c = info->cursor;
  // With the keep flag the copy stays allocated until the record is closed. Otherwise the position
  // pointers into it must be cleared; the address list reaches every linked structure.
  if (!(c.state & kSmbStateKeep) && c.base) {
    _smbmem_unmapmemory(c.base);
    c.base = nullptr;
    c.current = nullptr;
    for (SmbiosStructure* s = info->addressList; s; s = s->addrNext) s->position = nullptr;
  }
  c.state &= ~kSmbStateOpen;
}

// A free pool slot, or null (the pool message is printed).
SmbiosStructure* _smblist_new(SmbiosTableInfo* info) {
  if (!info->pool) {
    info->pool = new (std::nothrow) SmbiosStructure[kSmbPoolSize];
    if (info->pool) {
      for (int i = 0; i < kSmbPoolSize; ++i) {
        std::memset(&info->pool[i], 0, sizeof(SmbiosStructure));
        // Types come from a single byte, 0 to 255, so -1 can mark a free slot without clashing.
        info->pool[i].type = -1;
      }
    }
  }
  if (info->pool) {
    for (int i = 0; i < kSmbPoolSize; ++i) {
      // The slot is not reserved here: it counts as free until the caller stores a type in it, so
      // a second call before that would return the same slot.
      if (info->pool[i].type == -1) return &info->pool[i];
    }
  }
  std::printf(kPoolMessage1, kSmbNoMemory, kPoolMessageLine);
  std::printf(kPoolMessage2);
  std::fflush(stdout);
  return nullptr;
}

void _smblist_dispose(SmbiosStructure* s) {
  std::memset(s, 0, sizeof(SmbiosStructure));
  s->type = -1;
}

// Type list: ordered by table position.
void _smblist_insert_rectype(SmbiosTableInfo* info, SmbiosStructure* s) {
  // Needs no duplicate check, because the caller has already refused equal addresses.
  SmbiosStructure** head = &info->typeList[s->type & 0xFF];
  SmbiosStructure* prev = nullptr;
  SmbiosStructure* at = *head;
  while (at && at->physicalAddress < s->physicalAddress) {
    prev = at;
    at = at->typeNext;
  }
  s->typePrev = prev;
  s->typeNext = at;
  if (at) at->typePrev = s;
  if (prev) prev->typeNext = s; else *head = s;
}

// Keeps the list in rising handle order, which lets the search stop at the first handle that is
// not smaller.
int _smblist_insert_hndl(SmbiosTableInfo* info, SmbiosStructure* s) {
  uint16_t handle = smb_Handle(s);
  SmbiosStructure* prev = nullptr;
  SmbiosStructure* at = info->handleList;
  while (at && smb_Handle(at) < handle) {
    prev = at;
    at = at->hndlNext;
  }
  if (at && smb_Handle(at) == handle) return kSmbMemoryOrDuplicate;
  s->hndlPrev = prev;
  s->hndlNext = at;
  if (at) at->hndlPrev = s;
  if (prev) prev->hndlNext = s; else info->handleList = s;
  return kSmbOk;
}

int _smblist_insert_addr(SmbiosTableInfo* info, SmbiosStructure* s) {
  SmbiosStructure* prev = nullptr;
  SmbiosStructure* at = info->addressList;
  while (at && at->physicalAddress < s->physicalAddress) {
    prev = at;
    at = at->addrNext;
  }
  if (at && at->physicalAddress == s->physicalAddress) return kSmbMemoryOrDuplicate;
  s->addrPrev = prev;
  s->addrNext = at;
  if (at) at->addrPrev = s;
  if (prev) prev->addrNext = s; else info->addressList = s;
  return kSmbOk;
}

// Stores a copy of scratch in the pool and links it into the three lists;
// a duplicate handle or position is refused before anything is linked.
int _smblist_insert(SmbiosTableInfo* info, const SmbiosStructure* scratch) {
  SmbiosStructure* slot = _smblist_new(info);
  if (!slot) return kSmbNoMemory;
  std::memcpy(slot, scratch, sizeof(SmbiosStructure));
  slot->addrNext = slot->addrPrev = slot->hndlNext = slot->hndlPrev = nullptr;
  slot->typeNext = slot->typePrev = nullptr;
  // Both duplicate checks run before any linking, so a refused slot can simply be wiped; wiping a
  // linked one would cut the lists.
  for (SmbiosStructure* at = info->handleList; at; at = at->hndlNext) {
    if (smb_Handle(at) == smb_Handle(slot)) {
      _smblist_dispose(slot);
      return kSmbMemoryOrDuplicate;
    }
  }
  for (SmbiosStructure* at = info->addressList; at; at = at->addrNext) {
    if (at->physicalAddress == slot->physicalAddress) {
      _smblist_dispose(slot);
      return kSmbMemoryOrDuplicate;
    }
  }
  // The results can be ignored: the duplicates these two calls would report were ruled out above.
  _smblist_insert_hndl(info, slot);
  _smblist_insert_addr(info, slot);
  _smblist_insert_rectype(info, slot);
  return kSmbOk;
}

int _smbdefs_readtable(SmbiosTableInfo* info, unsigned flags) {
  SmbiosStructure scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  const uint8_t pattern = FillPattern(flags);
  int rc = kSmbOk;
  while (!_smbdefs_eot(info)) {
    // Refilling before each read makes the bytes behind a short structure hold the pattern instead
    // of the tail of a longer one read before it.
    if (flags & kSmbOpenFill) std::memset(scratch.copy, pattern, sizeof(scratch.copy));
    rc = smbdefs_structure_read(info, &scratch);
    if (rc != kSmbOk) break;
    rc = _smblist_insert(info, &scratch);
    if (rc != kSmbOk) break;
  }
  return rc;
}

}  // namespace

// Frees the pool, so structure pointers taken from the lists become invalid. Resetting the record
// makes a second call harmless.
void _smblist_SmbiosTableInfoClose(SmbiosTableInfo* info) {
  if (!info) return;
  delete[] info->pool;
  if (info->cursor.base) _smbmem_unmapmemory(info->cursor.base);
  *info = SmbiosTableInfo{};
}

int _smblist_SmbiosTableInfoOpenView(SmbiosTableInfo* info, unsigned flags,
                                     const SmbiosMemoryView* view) {
  if (!info) return kSmbMissingArgument;
  // Releases what an earlier open left behind. This reads the pool and base pointers, so the
  // record must have been initialised before its first open.
  _smblist_SmbiosTableInfoClose(info);

  uint8_t* scan = nullptr;
  int rc = _smbmem_mapmemory(view, kScanBase, kScanSize, &scan);
  if (rc != kSmbOk) return rc;
  uint32_t offset = 0;
  rc = smbdefs_entrypoint_search(scan, kScanSize, &offset);
  if (rc == kSmbOk) smbdefs_entrypoint_read(info, scan, kScanSize, offset);
  _smbmem_unmapmemory(scan);
  if (rc != kSmbOk) return rc;

  rc = _smbdefs_opentable(info, flags, view);
  if (rc != kSmbOk) return rc;
  rc = _smbdefs_readtable(info, flags);
  // Runs after a failed read as well, so the copy is released or kept by the same rule, while the
  // caller still gets the read's result.
  _smbdefs_closetable(info);
  return rc;
}

int _smblist_SmbiosTableInfoOpen(SmbiosTableInfo* info, unsigned flags) {
  return _smblist_SmbiosTableInfoOpenView(info, flags, nullptr);
}

int GetSMBIOSString(const SmbiosStructure* s, int number, char* buffer, std::size_t length) {
  if (!s || !buffer || length == 0) return kSmbMissingArgument;
  std::memset(buffer, 0, length);
  if (number <= 0) return kSmbOk;
  // Strings lie between the formatted part and the closing double zero.
  std::size_t end = s->length < kSmbCopySize ? s->length : kSmbCopySize;
  // Walks the strings from the end of the formatted part. With a formatted length of 4 and the
  // strings "AB" and "C", number 2 moves from 4 to the zero at 6 and starts at 7; number 3 lands
  // on the closing zero at 9 and gives an empty text.
  std::size_t pos = smb_FormattedLength(s);
  for (int n = 1; n < number; ++n) {
    if (pos >= end || s->copy[pos] == 0) return kSmbOk;
    while (pos < end && s->copy[pos] != 0) ++pos;
    ++pos;
  }
  if (pos >= end) return kSmbOk;
  std::size_t i = 0;
  // Stops one character short of the buffer's size; the earlier memset supplies the terminating
  // zero, also when the text is cut.
  while (pos + i < end && s->copy[pos + i] != 0 && i + 1 < length) {
    buffer[i] = static_cast<char>(s->copy[pos + i]);
    ++i;
  }
  return kSmbOk;
}

// The range check guards the 256-entry array; a type with no structures has a null head and so
// also gives null.
const SmbiosStructure* smb_FirstOfType(const SmbiosTableInfo* info, int type) {
  if (!info || type < 0 || type > 255) return nullptr;
  return info->typeList[type];
}
