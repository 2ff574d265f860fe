// Blocks below 4 GiB for the buffers of PCI BIOS calls, and the registry
// that lets the emulator check every flat address it is handed.
#include "platform/pci_bios_memory.h"

#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr uint64_t kFlatLimit = 0x100000000ull;  // what a 32-bit offset reaches

struct Block {
  uintptr_t start;
  std::size_t size;     // bytes asked for
  std::size_t mapped;   // bytes mapped (whole pages)
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Block>& Registry() {
  static std::vector<Block> blocks;
  return blocks;
}

void* MapLow(std::size_t length) {
#ifdef MAP_32BIT
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p != MAP_FAILED) return p;
#endif
  // Without MAP_32BIT: ask for a low address and keep only what fits.
  void* hint = reinterpret_cast<void*>(uintptr_t{0x40000000});
  void* q = mmap(hint, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (q == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(q) + length > kFlatLimit) {
    munmap(q, length);
    return nullptr;
  }
  return q;
}

}  // namespace

void* AllocateBiosMemory(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (size > kFlatLimit / 2) return nullptr;
  std::size_t mapped = ((size ? size : 1) + page - 1) / page * page;
  void* p = MapLow(mapped);
  if (!p) return nullptr;
  std::lock_guard<std::mutex> hold(RegistryLock());
  Registry().push_back(Block{reinterpret_cast<uintptr_t>(p), size, mapped});
  return p;
}

void FreeBiosMemory(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> hold(RegistryLock());
  std::vector<Block>& blocks = Registry();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].start == reinterpret_cast<uintptr_t>(block)) {
      munmap(block, blocks[i].mapped);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

uint32_t BiosAddressOf(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint8_t* BiosMemoryAt(uint32_t address, std::size_t length) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  for (const Block& b : Registry()) {
    if (address < b.start || address - b.start > b.size) continue;
    if (length > b.size - (address - b.start)) return nullptr;
    return reinterpret_cast<uint8_t*>(uintptr_t{address});
  }
  return nullptr;
}

}  // namespace platform
