// SMBIOS tables: entry point search, structure reader, and the lists by
// address, handle and type that the section writers look structures up in.
// The module keeps its own physical-memory primitives and error codes.
#pragma once
#include <cstddef>
#include <cstdint>

// Error codes of this module (0 is success).
enum SmbiosError : int {
  kSmbOk = 0,
  kSmbMissingArgument = -1001,
  kSmbNotOpen = -1102,
  kSmbNoMemory = -2001,       // allocation failed or the pool of 200 is used up
  kSmbTooLong = -2404,        // a structure longer than 256 bytes
  kSmbNoEntryPoint = -2701,
  kSmbNoDoubleZero = -2803,   // no double zero byte before the table's end
  kSmbMemoryOrDuplicate = -32768,
};

// Open flags (the capture uses 0xB02).
constexpr unsigned kSmbOpenKeep = 0x002;
constexpr unsigned kSmbOpenFill = 0x800;
constexpr unsigned kSmbOpenPatternMask = 0x700;
constexpr unsigned kSmbCaptureFlags = 0xB02;

constexpr int kSmbPoolSize = 200;
constexpr std::size_t kSmbCopySize = 256;
constexpr std::size_t kSmbEntryPointSize = 31;

struct SmbiosStructure {
  SmbiosStructure* addrNext;
  SmbiosStructure* addrPrev;
  SmbiosStructure* hndlNext;
  SmbiosStructure* hndlPrev;
  SmbiosStructure* typeNext;
  SmbiosStructure* typePrev;
  const uint8_t* position;   // in the table copy; null once the copy is released
  uint32_t physicalAddress;
  uint32_t length;           // formatted part + strings + the two closing zeros
  int32_t type;              // -1 in a free pool slot
  uint8_t copy[kSmbCopySize];
};

// Cursor state flags.
constexpr uint32_t kSmbStateOpen = 0x1;
constexpr uint32_t kSmbStateKeep = 0x2;
constexpr uint32_t kSmbStateTooLong = 0x4;
constexpr uint32_t kSmbStateEnd = 0x8;

struct SmbiosTableCursor {
  uint8_t* base;             // the process's copy of the table
  uint32_t basePhysical;
  const uint8_t* current;
  uint32_t currentPhysical;
  uint32_t state;
  uint32_t tableLength;
  uint32_t consumed;
  uint16_t announced;        // structures announced by the entry point
  uint16_t read;
};

struct SmbiosEntryPointBlock {
  uint32_t scanOffset;       // where the anchor lay in the 64 KiB scan buffer
  uint32_t physicalAddress;
  uint8_t bytes[kSmbEntryPointSize];
};

// Members default to zero, so a declared record is always safe to open.
struct SmbiosTableInfo {
  SmbiosTableCursor cursor{};
  SmbiosEntryPointBlock entry{};
  SmbiosStructure* addressList = nullptr;
  SmbiosStructure* handleList = nullptr;
  SmbiosStructure* typeList[256] = {};
  SmbiosStructure* pool = nullptr;   // kSmbPoolSize slots owned by this record
};

// A window on physical memory: bytes[0..size) stand for physical addresses
// 0..size. Lets the reader run over a buffer instead of "/dev/mem".
struct SmbiosMemoryView {
  const uint8_t* bytes;
  uint64_t size;
};

// Reads the table from physical memory. 0, or an error code; the lists hold
// every structure read before an error.
int _smblist_SmbiosTableInfoOpen(SmbiosTableInfo* info, unsigned flags);
// The same over a memory view (null view: physical memory).
int _smblist_SmbiosTableInfoOpenView(SmbiosTableInfo* info, unsigned flags,
                                     const SmbiosMemoryView* view);
// Releases the pool and any kept table copy; the record is zero afterwards.
void _smblist_SmbiosTableInfoClose(SmbiosTableInfo* info);

// Copies string number (1-based) of the structure into buffer (at most
// length - 1 characters, zero-terminated). Number 0, or one past the
// structure's strings, gives an empty text. 0, or kSmbMissingArgument.
int GetSMBIOSString(const SmbiosStructure* s, int number, char* buffer, std::size_t length);

// Small readers used by the section writers.
inline uint8_t smb_Byte(const SmbiosStructure* s, std::size_t off) {
  return off < kSmbCopySize ? s->copy[off] : 0;
}
inline uint16_t smb_Word(const SmbiosStructure* s, std::size_t off) {
  return static_cast<uint16_t>(smb_Byte(s, off) | (smb_Byte(s, off + 1) << 8));
}
inline uint16_t smb_Handle(const SmbiosStructure* s) { return smb_Word(s, 2); }
inline uint8_t smb_FormattedLength(const SmbiosStructure* s) { return s->copy[1]; }
// A field of the formatted part; a structure too short to hold it gives
// missing instead of the string bytes that follow its formatted part.
inline uint8_t smb_FieldByte(const SmbiosStructure* s, std::size_t off, uint8_t missing = 0) {
  return off < smb_FormattedLength(s) ? smb_Byte(s, off) : missing;
}
inline uint16_t smb_FieldWord(const SmbiosStructure* s, std::size_t off, uint16_t missing = 0) {
  return off + 2 <= smb_FormattedLength(s) ? smb_Word(s, off) : missing;
}

// First structure of a type (table order), or null; the rest through typeNext.
const SmbiosStructure* smb_FirstOfType(const SmbiosTableInfo* info, int type);
// Entry point version (major, minor).
inline int smb_MajorVersion(const SmbiosTableInfo* info) { return info->entry.bytes[6]; }
inline int smb_MinorVersion(const SmbiosTableInfo* info) { return info->entry.bytes[7]; }
