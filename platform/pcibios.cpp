// PCI BIOS emulator. A 64-bit process cannot far-call 32-bit firmware, so the
// BIOS32 directory query for "$PCI" and the PCI BIOS functions the collector
// uses are answered here with the registers and return codes a revision 2.1
// PCI BIOS gives:
//   directory query  EAX = "$PCI", EBX = 0 -> AL = 0, EBX = base, ECX = length,
//                    EDX = entry offset (the ROM area, as the firmware has it);
//                    AL = 80h for an unknown service, 81h for EBX != 0
//   B101h  installation check -> AH = 0, AL = 01h (mechanism #1), BH.BL = 2.10,
//          CL = last bus, EDX = "PCI ", ES = the flat data selector
//   B108h/B109h/B10Ah  read configuration byte/word/dword (BH bus, BL devfn,
//          DI register) -> CL/CX/ECX; 87h for a misaligned or out-of-range
//          register. An absent function reads as all ones, as the
//          configuration mechanism gives it.
//   B10Eh  get routing options -> the slot entries of the "$PIR" table,
//          BX = the IRQs dedicated to PCI; 89h with the needed size written
//          into the descriptor when its buffer is too small (a size of 0
//          asks for the size; no table means no entries).
//   anything else -> 81h (FUNC_NOT_SUPPORTED); nothing is ever written.
//
// Configuration space comes from the machine's /sys/bus/pci/devices/
// 0000:BB:DD.F/config (domain 0, the one a PCI BIOS sees), read once a
// survey (see CachedConfig); the routing table from the machine's physical
// memory at 0xF0000..0xFFFFF.
//
// Flat addresses (B10Eh): EDI holds the 32-bit flat address of the routing
// descriptor {u16 size, u32 buffer offset, u16 buffer segment}; the segment
// must be the ES value that B101h returned (the flat selector, base 0), so
// the offset is the buffer's flat address. Both lie in memory from
// AllocateBiosMemory (platform/pci_bios_memory.h), below 4 GiB; an address
// outside such memory is refused with 81h rather than dereferenced.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/pci_bios_memory.h"
#include "platform/pci_routing.h"
#include "platform/descriptor.h"
#include "platform/recorder.h"

namespace platform {
namespace {

constexpr uint32_t kPciServiceId = 0x49435024;  // "$PCI"
constexpr uint32_t kPciSignature = 0x20494350;  // "PCI "
// Where the service lives in the ROM area (base, length, entry offset).
constexpr uint32_t kServiceBase = 0xF0000;
constexpr uint32_t kServiceLength = 0x10000;
constexpr uint32_t kServiceEntry = 0xD040;
constexpr uint16_t kFlatSelector = 0x0010;
constexpr uint8_t kMechanism1 = 0x01;
constexpr uint8_t kVersionMajor = 0x02, kVersionMinor = 0x10;
constexpr std::size_t kDescriptorSize = 8;
constexpr std::size_t kConfigSize = 256;

// BIOS32 directory results (AL).
constexpr uint8_t kServicePresent = 0x00, kServiceAbsent = 0x80, kServiceBadSelector = 0x81;
// PCI BIOS return codes (AH).
constexpr uint8_t kSuccessful = 0x00, kFuncNotSupported = 0x81, kBadRegisterNumber = 0x87,
                  kBufferTooSmall = 0x89;

constexpr char kDevicesPath[] = "/sys/bus/pci/devices";

// Register image offsets.
constexpr int kEax = 0, kEbx = 4, kEcx = 8, kEdx = 12, kEdi = 16, kEs = 24;

using le::Load16;
using le::Load32;
using le::Store16;
using le::Store32;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// One function's configuration space as read during this survey. The walk
// asks eighteen values of every function in a row; from the kernel's file
// each was an open, a read and a close. Bytes are read in blocks of 64 when
// first wanted (the walk wants only the first block, and a larger read costs
// the kernel a configuration cycle per dword). When the reads move on to
// another function, its file is checked once: a size or modification time
// other than the one its bytes were read at reads them again.
constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kBlocks = kConfigSize / kBlockSize;

struct CachedConfig {
  std::string path;
  bool known = false;  // size and mtime below are the file's at the last read
  off_t size = 0;
  timespec mtime{};
  std::bitset<kBlocks> loaded;
  uint8_t bytes[kConfigSize];
};

// Which domain-0 functions exist, from one listing of the devices directory,
// and the configuration space read so far. Listing once spares the walk of
// 255 buses thousands of failed opens. Both are renewed at every
// installation check (the start of a survey); each machine has its own.
struct FunctionMap {
  std::string directory;
  bool listed = false;
  bool readable = false;
  std::bitset<65536> present;  // bus << 8 | devfn
  uint8_t lastBus = 0;
  std::unordered_map<uint16_t, CachedConfig> configs;  // bus << 8 | devfn
  int lastRead = -1;  // the key of the function read last
};

}  // namespace

struct Machine::PciState {
  FunctionMap functions;
};
void Machine::PciStateDeleter::operator()(PciState* s) const { delete s; }

namespace {

FunctionMap& ListFunctions(Machine& machine, Machine::PciState& state, bool renew) {
  FunctionMap& map = state.functions;
  if (!renew && map.listed) return map;
  map = FunctionMap{};
  map.directory = machine.HardwarePath(kDevicesPath);
  const std::string& directory = map.directory;
  map.listed = true;
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) return map;
  map.readable = true;
  while (dirent* e = readdir(dir.get())) {
    unsigned domain, bus, device, function;
    char tail;
    if (std::sscanf(e->d_name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4) continue;
    if (domain != 0 || bus > 255 || device > 31 || function > 7) continue;
    map.present.set(bus << 8 | device << 3 | function);
    if (bus > map.lastBus) map.lastBus = static_cast<uint8_t>(bus);
  }
  return map;
}

bool SameFile(const CachedConfig& c, const struct stat& st) {
  return c.known && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
         c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The block of C that holds OFFSET, current (reads are aligned to their
// size, so none crosses a block); bytes the file does not have (a short
// file, an unreadable one) read as 0xFF. CHECK: first compare the file with
// the one the bytes came from.
const uint8_t* CurrentBlock(CachedConfig* c, uint16_t offset, bool check) {
  struct stat st;
  if (check && c->known && (stat(c->path.c_str(), &st) != 0 || !SameFile(*c, st))) {
    c->loaded.reset();
    c->known = false;
  }
  std::size_t block = offset / kBlockSize;
  uint8_t* at = c->bytes + block * kBlockSize;
  if (c->loaded.test(block)) return at;
  std::memset(at, 0xFF, kBlockSize);
  UniqueFd f(open(c->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return at;
  if (pread(f.get(), at, kBlockSize, static_cast<off_t>(block * kBlockSize)) < 0) return at;
  if (fstat(f.get(), &st) != 0) return at;
  if (!SameFile(*c, st)) {
    // The first block read from this version of the file.
    c->loaded.reset();
    c->known = true;
    c->size = st.st_size;
    c->mtime = st.st_mtim;
  }
  c->loaded.set(block);
  return at;
}

// SIZE bytes of a function's configuration space at OFFSET; bytes the
// function does not have (absent function, short file) read as 0xFF.
uint32_t ReadConfig(Machine& machine, Machine::PciState& state, uint8_t bus, uint8_t devfn, uint16_t offset,
                    int size) {
  FunctionMap& map = ListFunctions(machine, state, false);
  uint16_t key = static_cast<uint16_t>(bus << 8 | devfn);
  if (!map.present.test(key)) return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  CachedConfig& c = map.configs[key];
  if (c.path.empty()) {
    char name[48];
    std::snprintf(name, sizeof name, "/0000:%02x:%02x.%x/config", bus, devfn >> 3, devfn & 7);
    c.path = map.directory + name;
    if (machine.recorder()) machine.recorder()->PciFunction(bus, devfn, c.path);
  }
  const uint8_t* bytes = CurrentBlock(&c, offset, map.lastRead != key) + offset % kBlockSize;
  map.lastRead = key;
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The slot entries of the ROM's "$PIR" table; false when there is none.
bool ReadRoutingEntries(Machine& machine, std::vector<uint8_t>* entries, uint16_t* exclusiveIrqs) {
  std::vector<uint8_t> rom(kPirSearchEnd - kPirSearchStart);
  ssize_t have = machine.Memory().ReadAt(kPirSearchStart, rom.data(), rom.size());
  if (have < 0) return false;
  return FindPirTable(rom.data(), static_cast<std::size_t>(have), entries, exclusiveIrqs);
}

uint8_t DirectoryQuery(Machine& machine, Machine::PciState& state, uint8_t* regs) {
  uint32_t service = Load32(regs + kEax);
  uint8_t al;
  if (Load32(regs + kEbx) != 0) {
    al = kServiceBadSelector;
  } else if (service != kPciServiceId || !ListFunctions(machine, state, true).readable) {
    al = kServiceAbsent;
  } else {
    al = kServicePresent;
    Store32(regs + kEbx, kServiceBase);
    Store32(regs + kEcx, kServiceLength);
    Store32(regs + kEdx, kServiceEntry);
  }
  regs[kEax] = al;
  return regs[kEax + 1];
}

uint8_t InstallationCheck(Machine& machine, Machine::PciState& state, uint8_t* regs) {
  const FunctionMap& map = ListFunctions(machine, state, true);
  regs[kEax] = kMechanism1;
  regs[kEbx] = kVersionMinor;
  regs[kEbx + 1] = kVersionMajor;
  regs[kEcx] = map.lastBus;
  Store32(regs + kEdx, kPciSignature);
  Store16(regs + kEs, kFlatSelector);
  return kSuccessful;
}

uint8_t ReadConfiguration(Machine& machine, Machine::PciState& state, uint8_t* regs, int size) {
  uint8_t bus = regs[kEbx + 1], devfn = regs[kEbx];
  uint16_t reg = Load16(regs + kEdi);
  if (reg + size > static_cast<int>(kConfigSize) || reg % size) return kBadRegisterNumber;
  uint32_t value = ReadConfig(machine, state, bus, devfn, reg, size);
  if (size == 4) Store32(regs + kEcx, value);
  else if (size == 2) Store16(regs + kEcx, static_cast<uint16_t>(value));
  else regs[kEcx] = static_cast<uint8_t>(value);
  return kSuccessful;
}

uint8_t RoutingOptions(Machine& machine, uint8_t* regs) {
  uint8_t* descriptor = BiosMemoryAt(Load32(regs + kEdi), kDescriptorSize);
  if (!descriptor) return kFuncNotSupported;
  std::vector<uint8_t> entries;
  uint16_t exclusive = 0;
  if (!ReadRoutingEntries(machine, &entries, &exclusive)) entries.clear();
  uint16_t needed = static_cast<uint16_t>(entries.size());
  if (Load16(descriptor) < needed) {
    Store16(descriptor, needed);
    return kBufferTooSmall;
  }
  if (needed) {
    uint8_t* buffer = Load16(descriptor + 6) == kFlatSelector ? BiosMemoryAt(Load32(descriptor + 2), needed) : nullptr;
    if (!buffer) return kFuncNotSupported;
    std::memcpy(buffer, entries.data(), needed);
  }
  Store16(descriptor, needed);
  Store16(regs + kEbx, exclusive);
  return kSuccessful;
}

}  // namespace

int Machine::PciBiosEmulate(uint8_t regs[kBiosRegisterImageSize]) {
  if (!pci_) pci_.reset(new PciState);
  PciState& state = *pci_;
  if (regs[kEax + 1] != 0xB1) return DirectoryQuery(*this, state, regs);
  uint8_t ah;
  switch (regs[kEax]) {
    case 0x01: ah = InstallationCheck(*this, state, regs); break;
    case 0x08: ah = ReadConfiguration(*this, state, regs, 1); break;
    case 0x09: ah = ReadConfiguration(*this, state, regs, 2); break;
    case 0x0A: ah = ReadConfiguration(*this, state, regs, 4); break;
    case 0x0E: ah = RoutingOptions(*this, regs); break;
    default: ah = kFuncNotSupported; break;
  }
  regs[kEax + 1] = ah;
  return ah;
}

}  // namespace platform
