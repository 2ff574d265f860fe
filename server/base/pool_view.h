// A copy of the pools' state, taken under section 0 and read after it is
// released: the dumps and listings write from it (their writers may take
// section 1 or allocate), and tests inspect the allocator through it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "server/base/pool.h"

struct VxlPoolBlockView {
  uintptr_t header;
  uintptr_t data;
  uint32_t signature;
  uint32_t size;
  uintptr_t previous;
  uintptr_t next;
  const char* file;  // null: never touched
  int line;
  int64_t time;
};

struct VxlPoolView {
  uintptr_t address;
  unsigned root;
  uint32_t capacity;
  VxlPoolGroup group;
  std::string name;  // copied: the named string may go with its group
  const char* file;
  int line;
  int64_t time;
  uintptr_t base;           // the base block's header
  uint32_t largestFree;     // the base block's size
  uintptr_t firstFree;      // head of the free list, 0 when empty
  std::vector<VxlPoolBlockView> blocks;  // address order, when asked for
  std::vector<uintptr_t> freeList;       // headers in list order, when asked for
};

// Bytes in front of every block's data, and the arithmetic built on them.
constexpr uint32_t kPoolBlockHeaderSize = 64;
constexpr uint32_t kPoolBlockAlignment = 32;
constexpr uint32_t kPoolSplitSlack = 64;  // a block up to n + 64 is handed out whole

// The pools of one root (1-49), or of every root when root is 0, in list
// order. withBlocks also copies every block and the free list.
std::vector<VxlPoolView> VxlPoolSnapshot(unsigned root, bool withBlocks);
// The same for a caller that already holds section 0.
std::vector<VxlPoolView> VxlPoolSnapshotHeld(unsigned root, bool withBlocks);

// Writes the debug listing of one root (1-49) from its snapshot to the
// debug output; takes no pool lock.
void VxlPoolWriteDump(unsigned root, const std::vector<VxlPoolView>& pools);
