// The pool allocator: 49 roots of pool lists, groups of pools per owner,
// first-fit blocks with neighbour merging, release of free pools by age.
// Every table here is guarded by critical section 0.
//
// Layout of a pool (native pointers, so wider than the classic 32-byte
// headers; block data stays aligned to 32):
//   PoolHeader 64 bytes | base BlockHeader 64 | first BlockHeader 64 | data
// Free block data is kept all zero (free and clear zero it, merging zeroes
// the absorbed header), so an allocation hands out zeroed memory without
// writing it again; a clear only zeroes up to the highest byte ever handed
// out since the last clear.
//
// Besides the root list (creation order; the dumps walk it) every pool is on
// exactly one chain of its root: its group's chain, or the root's chain of
// free pools (group -1). Allocation looks at the group's own pools first,
// then at the free pools, first fit within each chain; clearing and naming
// touch only the group's chain; a pool whose last block is freed moves to
// the free chain at once. So no per-request operation walks every pool.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <unordered_map>
#include <vector>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/pool.h"
#include "server/base/pool_testing.h"
#include "server/base/pool_view.h"

namespace {

struct PoolHeader;

struct BlockHeader {
  uint32_t signature;
  uint32_t size;           // data bytes, a multiple of 32
  BlockHeader* previous;   // previous block in address order (first: the base block)
  BlockHeader* next;       // free: next free block; used: the following block
  const char* file;        // last allocation or free
  int32_t line;
  uint32_t reserved;
  int64_t time;            // 0: never touched
  PoolHeader* pool;        // the pool the block lies in
  uint64_t reserved2;
};
static_assert(sizeof(BlockHeader) == kPoolBlockHeaderSize);

struct PoolHeader {
  uint32_t signature;
  uint32_t capacity;       // data area bytes
  VxlPoolGroup group;      // kPoolNoGroup: a free pool
  PoolHeader* next;        // next pool of the same root
  const char* file;        // last assignment
  int32_t line;
  uint32_t dirtyEnd;       // offset from the pool start; every byte above is zero
  int64_t time;            // creation, assignment or clearing
  const char* name;        // kept by reference
  void* allocation;        // what the system allocator returned
  BlockHeader base;        // size: largest free block; next: head of the free list
  PoolHeader* chainNext;   // the group's chain, or the root's free chain
  PoolHeader* chainPrevious;
  uint32_t root;           // the root whose list holds the pool
  uint32_t reserved;
  uint64_t reserved2;
};
static_assert(sizeof(PoolHeader) == 160);
static_assert(offsetof(PoolHeader, base) == 64);
constexpr uint32_t kH = kPoolBlockHeaderSize;
constexpr uint32_t kFirstBlockOffset = sizeof(PoolHeader);
constexpr uint32_t kDataOffset = kFirstBlockOffset + kH;
static_assert(kDataOffset % kPoolBlockAlignment == 0);

// The largest data area a pool may have: sizes stay within the 32-bit
// header words and print as positive numbers.
constexpr uint32_t kMaximumCapacity = 0x7FFFFFE0;
constexpr uint32_t kMaximumRequest = kMaximumCapacity - kPoolMinimumAllocation;

const char kNewPoolName[] = "New Pool";
const char kUsedPoolName[] = "Used Pool";
const char kFreePoolName[] = "Free Pool";

// Process-wide pool state, all under section 0 (the counts are also read
// without it by the listener).
PoolHeader* memoryRoot[kPoolRoots];
std::atomic<unsigned long> poolCount[kPoolRoots];
unsigned long biggestBlock = 0;
int reentered = 0;
VxlPoolGroup nextGroup = 1;  // 0 is the group of callers without a group

// A doubly linked chain of pools through chainNext / chainPrevious.
struct Chain {
  PoolHeader* head = nullptr;
  PoolHeader* tail = nullptr;
};

// The chains of one root and the tail of its list.
struct RootChains {
  PoolHeader* tail = nullptr;
  Chain freePools;  // most recently freed first: warm pools are reused, cold ones age out
  std::unordered_map<VxlPoolGroup, Chain> groups;
};

// Never destroyed: detached threads may still allocate while the process
// ends.
RootChains& ChainsOf(unsigned root) {
  static RootChains* all = new RootChains[kPoolRoots];
  return all[root];
}

// Every live pool by its start address, for the checks of foreign pointers.
std::map<uintptr_t, PoolHeader*>& PoolsByAddress() {
  static auto* pools = new std::map<uintptr_t, PoolHeader*>;
  return *pools;
}

void ChainAppend(Chain* chain, PoolHeader* pool) {
  pool->chainNext = nullptr;
  pool->chainPrevious = chain->tail;
  if (chain->tail)
    chain->tail->chainNext = pool;
  else
    chain->head = pool;
  chain->tail = pool;
}

void ChainPush(Chain* chain, PoolHeader* pool) {
  pool->chainPrevious = nullptr;
  pool->chainNext = chain->head;
  if (chain->head)
    chain->head->chainPrevious = pool;
  else
    chain->tail = pool;
  chain->head = pool;
}

void ChainRemove(Chain* chain, PoolHeader* pool) {
  if (pool->chainPrevious)
    pool->chainPrevious->chainNext = pool->chainNext;
  else
    chain->head = pool->chainNext;
  if (pool->chainNext)
    pool->chainNext->chainPrevious = pool->chainPrevious;
  else
    chain->tail = pool->chainPrevious;
  pool->chainNext = pool->chainPrevious = nullptr;
}

// Takes the pool off the chain it is on (its group's or the free chain).
void Unchain(PoolHeader* pool) {
  RootChains& chains = ChainsOf(pool->root);
  if (pool->group == kPoolNoGroup) {
    ChainRemove(&chains.freePools, pool);
    return;
  }
  auto found = chains.groups.find(pool->group);
  if (found == chains.groups.end()) return;
  ChainRemove(&found->second, pool);
  if (!found->second.head) chains.groups.erase(found);
}

// The pool leaves its group and joins the free chain (its header fields
// other than the group are the caller's business).
void MakeFree(PoolHeader* pool) {
  Unchain(pool);
  pool->group = kPoolNoGroup;
  ChainPush(&ChainsOf(pool->root).freePools, pool);
}

bool ValidRoot(unsigned root) { return root >= 1 && root < kPoolRoots; }

unsigned long Address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

char* PoolStart(PoolHeader* pool) { return reinterpret_cast<char*>(pool); }
BlockHeader* FirstBlock(PoolHeader* pool) {
  return reinterpret_cast<BlockHeader*>(PoolStart(pool) + kFirstBlockOffset);
}
char* DataEnd(PoolHeader* pool) { return PoolStart(pool) + kDataOffset + pool->capacity; }
char* Data(BlockHeader* block) { return reinterpret_cast<char*>(block) + kH; }
BlockHeader* HeaderOf(const void* data) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(data)) - kH);
}

// The block physically after this one, or null at the end of the pool.
BlockHeader* Follower(BlockHeader* block, char* end) {
  char* next = Data(block) + block->size;
  return next < end ? reinterpret_cast<BlockHeader*>(next) : nullptr;
}

void Touch(PoolHeader* pool, const char* upTo) {
  auto offset = static_cast<uint32_t>(upTo - PoolStart(pool));
  if (offset > pool->dirtyEnd) pool->dirtyEnd = offset;
}

// The signature word as the four characters the dumps print.
struct SignatureText {
  char text[5];
  explicit SignatureText(uint32_t word) {
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(word >> (8 * i));
    text[4] = 0;
  }
};

void Enter(const char* function, const char* file, int line) {
  if (reentered) VxlRuvoPoolCallocExit(file, line, "%s: not blocking %s#%d\n", function, file, line);
  reentered = 1;
}
void Leave() { reentered = 0; }

// count x size rounded up to 32; 0 asks for the smallest block. False when
// the request cannot be represented.
bool RequestSize(size_t count, size_t size, uint32_t* n) {
  size_t product = 0;
  if (__builtin_mul_overflow(count, size, &product)) return false;
  if (product > kMaximumRequest) return false;
  if (product == 0) product = kPoolBlockAlignment;
  *n = static_cast<uint32_t>((product + kPoolBlockAlignment - 1) & ~size_t{kPoolBlockAlignment - 1});
  return true;
}

void FormatFirstBlock(PoolHeader* pool) {
  BlockHeader* first = FirstBlock(pool);
  *first = BlockHeader{};
  first->signature = kFreeSignature;
  first->size = pool->capacity;
  first->previous = &pool->base;
  first->pool = pool;
  pool->base.signature = kBaseSignature;
  pool->base.size = pool->capacity;
  pool->base.previous = nullptr;
  pool->base.next = first;
  pool->dirtyEnd = kDataOffset;
}

PoolHeader* NewPool(uint32_t n, const char* file, int line) {
  uint32_t capacity = n < kPoolMinimumAllocation    ? kPoolMinimumAllocation
                      : n == kPoolMinimumAllocation ? n
                                                    : n + kPoolMinimumAllocation;
  void* raw = calloc(1, size_t{kDataOffset} + capacity + kPoolBlockAlignment - 1);
  if (!raw) return nullptr;
  auto start = (reinterpret_cast<uintptr_t>(raw) + kPoolBlockAlignment - 1) & ~uintptr_t{kPoolBlockAlignment - 1};
  auto* pool = reinterpret_cast<PoolHeader*>(start);
  pool->signature = kPoolSignature;
  pool->capacity = capacity;
  pool->group = kPoolNoGroup;
  pool->next = nullptr;
  pool->file = file;
  pool->line = line;
  pool->time = time(nullptr);
  pool->name = kNewPoolName;
  pool->allocation = raw;
  pool->chainNext = pool->chainPrevious = nullptr;
  FormatFirstBlock(pool);
  return pool;
}

void ResetPool(PoolHeader* pool, const char* file, int line) {
  memset(PoolStart(pool) + kFirstBlockOffset, 0, pool->dirtyEnd - kFirstBlockOffset);
  pool->group = kPoolNoGroup;
  pool->file = file;
  pool->line = line;
  pool->time = time(nullptr);
  pool->name = kFreePoolName;
  FormatFirstBlock(pool);
}

const char* GetPoolName(unsigned root, VxlPoolGroup group) {
  RootChains& chains = ChainsOf(root);
  auto found = chains.groups.find(group);
  return found != chains.groups.end() && found->second.head ? found->second.head->name : kUsedPoolName;
}

// One free-list link: ascending, inside the pool, onto a free block.
void CheckLink(BlockHeader* from, BlockHeader* to, PoolHeader* pool, unsigned root, const char* file,
               int line) {
  auto* at = reinterpret_cast<char*>(to);
  if (to <= from || at < PoolStart(pool) + kFirstBlockOffset || at + kH > DataEnd(pool))
    VxlRuvoPoolCallocExit(file, line, "%s: bad link (%016lX/%5d > %016lX) root %d group %016lX %s#%d\n",
                          "VxlRuvoCallocMemory", Address(from), static_cast<int>(from->size), Address(to),
                          static_cast<int>(root), static_cast<unsigned long>(pool->group), file, line);
  if (to->signature != kFreeSignature)
    VxlRuvoPoolCallocExit(file, line, "%s: bad link %016lX root %d pool %016lX group %016lX %s#%d\n",
                          "VxlRuvoCallocMemory", Address(to), static_cast<int>(root), Address(pool),
                          static_cast<unsigned long>(pool->group), file, line);
}

// Serves n bytes from a pool known to hold a free block of at least n.
void* Take(unsigned root, PoolHeader* pool, VxlPoolGroup wanted, VxlPoolGroup* group, uint32_t n,
           const char* file, int line) {
  int64_t now = time(nullptr);
  if (pool->group == kPoolNoGroup) {
    if (wanted == kPoolNewGroup) {
      pool->group = nextGroup++;
      pool->name = kUsedPoolName;
    } else {
      pool->name = GetPoolName(root, wanted);
      pool->group = wanted;
    }
    ChainRemove(&ChainsOf(root).freePools, pool);
    ChainAppend(&ChainsOf(root).groups[pool->group], pool);
    pool->file = file;
    pool->line = line;
    pool->time = now;
  }
  if (group) *group = pool->group;

  // First fit; the walk goes on to the end to find the largest other block.
  BlockHeader* found = nullptr;
  BlockHeader* foundPrevious = nullptr;
  uint32_t largest = 0;
  BlockHeader* previous = &pool->base;
  for (BlockHeader* b = pool->base.next; b; previous = b, b = b->next) {
    CheckLink(previous, b, pool, root, file, line);
    if (!found && b->size >= n) {
      found = b;
      foundPrevious = previous;
    } else if (b->size > largest) {
      largest = b->size;
    }
  }
  if (!found) return nullptr;  // the cached largest block lied

  char* end = DataEnd(pool);
  uint32_t s = found->size;
  if (s > n + kPoolSplitSlack) {
    auto* rest = reinterpret_cast<BlockHeader*>(Data(found) + n);
    *rest = BlockHeader{};
    rest->signature = kFreeSignature;
    rest->size = s - n - kH;
    rest->previous = found;
    rest->next = found->next;
    rest->pool = pool;
    foundPrevious->next = rest;
    found->size = n;
    found->next = rest;
    if (BlockHeader* after = Follower(rest, end)) after->previous = rest;
    Touch(pool, Data(rest));
    if (rest->size > largest) largest = rest->size;
  } else {
    foundPrevious->next = found->next;
    found->next = Follower(found, end);
    Touch(pool, Data(found) + s);
  }
  found->signature = kUsedSignature;
  found->file = file;
  found->line = line;
  found->time = now;
  pool->base.size = largest;
  return Data(found);
}

// The largest free block cached in a pool header may never exceed its capacity.
void CheckSize(unsigned root, PoolHeader* p, const char* file, int line) {
  if (p->base.size > p->capacity)
    VxlRuvoPoolCallocExit(file, line, "%s: improper size (%d > %d) root %d group %016lX %s#%d\n",
                          "VxlRuvoCallocMemory", static_cast<int>(p->base.size), static_cast<int>(p->capacity),
                          static_cast<int>(root), static_cast<unsigned long>(p->group), file, line);
}

void* Serve(unsigned root, VxlPoolGroup wanted, VxlPoolGroup* group, uint32_t n, const char* file, int line) {
  RootChains& chains = ChainsOf(root);
  if (wanted != kPoolNewGroup) {
    auto own = chains.groups.find(wanted);
    if (own != chains.groups.end())
      for (PoolHeader* p = own->second.head; p; p = p->chainNext) {
        CheckSize(root, p, file, line);
        if (p->base.size >= n) return Take(root, p, wanted, group, n, file, line);
      }
  }
  for (PoolHeader* p = chains.freePools.head; p; p = p->chainNext) {
    CheckSize(root, p, file, line);
    if (p->base.size >= n) return Take(root, p, wanted, group, n, file, line);
  }
  PoolHeader* pool = NewPool(n, file, line);
  if (!pool) {
    DebugOutput("%s: error calloc failed %s#%d\n", "VxlRuvoCallocMemory", file, line);
    return nullptr;
  }
  pool->root = root;
  if (chains.tail)
    chains.tail->next = pool;
  else
    memoryRoot[root] = pool;
  chains.tail = pool;
  ChainPush(&chains.freePools, pool);
  PoolsByAddress().emplace(reinterpret_cast<uintptr_t>(pool), pool);
  poolCount[root].fetch_add(1, std::memory_order_relaxed);
  return Take(root, pool, wanted, group, n, file, line);
}

// The pool whose data area holds the address, or null.
PoolHeader* PoolHolding(const void* address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  auto& pools = PoolsByAddress();
  auto after = pools.upper_bound(at);
  if (after == pools.begin()) return nullptr;
  PoolHeader* p = std::prev(after)->second;
  auto* a = static_cast<const char*>(address);
  return a >= PoolStart(p) + kDataOffset && a < DataEnd(p) ? p : nullptr;
}

void CopyPool(PoolHeader* p, unsigned root, bool withBlocks, std::vector<VxlPoolView>* out) {
  VxlPoolView v{};
  v.address = reinterpret_cast<uintptr_t>(p);
  v.root = root;
  v.capacity = p->capacity;
  v.group = p->group;
  if (p->name) v.name.assign(p->name, strnlen(p->name, 256));
  v.file = p->file;
  v.line = p->line;
  v.time = p->time;
  v.base = reinterpret_cast<uintptr_t>(&p->base);
  v.largestFree = p->base.size;
  v.firstFree = reinterpret_cast<uintptr_t>(p->base.next);
  if (withBlocks) {
    char* end = DataEnd(p);
    for (auto* at = reinterpret_cast<char*>(FirstBlock(p)); at + kH <= end;) {
      auto* b = reinterpret_cast<BlockHeader*>(at);
      v.blocks.push_back({reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(Data(b)), b->signature,
                          b->size, reinterpret_cast<uintptr_t>(b->previous), reinterpret_cast<uintptr_t>(b->next),
                          b->file, b->line, b->time});
      if (b->size % kPoolBlockAlignment != 0 || b->size > p->capacity) break;  // corrupt: stop here
      at = Data(b) + b->size;
    }
    BlockHeader* from = &p->base;
    for (BlockHeader* b = p->base.next; b; from = b, b = b->next) {
      auto* a = reinterpret_cast<char*>(b);
      if (b <= from || a + kH > end) break;
      v.freeList.push_back(reinterpret_cast<uintptr_t>(b));
    }
  }
  out->push_back(std::move(v));
}

}  // namespace

std::vector<VxlPoolView> VxlPoolSnapshotHeld(unsigned root, bool withBlocks) {
  std::vector<VxlPoolView> pools;
  for (unsigned r = 1; r < kPoolRoots; ++r)
    if (root == 0 || r == root)
      for (PoolHeader* p = memoryRoot[r]; p; p = p->next) CopyPool(p, r, withBlocks, &pools);
  return pools;
}

std::vector<VxlPoolView> VxlPoolSnapshot(unsigned root, bool withBlocks) {
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  return VxlPoolSnapshotHeld(root, withBlocks);
}

void* VxlRuvoCallocMemory(unsigned* root, VxlPoolGroup* group, size_t count, size_t size, const char* file,
                          int line) {
  static const char kFunction[] = "VxlRuvoCallocMemory";
  OSCriticalSection(kSectionPools, VXL_HERE);
  Enter(kFunction, file, line);
  bool ok = true;
  unsigned r = 0;
  if (!root) {
    DebugOutput("%s: no root pointer %s#%d\n", kFunction, file, line);
    ok = false;
  } else {
    if (*root == 0) {
      for (unsigned i = 1; i < kPoolRoots && *root == 0; ++i)
        if (!memoryRoot[i]) *root = i;
      if (*root == 0) DebugOutput("%s: no roots available %s#%d\n", kFunction, file, line);
    }
    if (!ValidRoot(*root)) {
      DebugOutput("%s: root %d out of range %s#%d\n", kFunction, static_cast<int>(*root), file, line);
      *root = 0;
      ok = false;
    }
    r = *root;
  }
  VxlPoolGroup wanted = group ? *group : 0;
  uint32_t n = 0;
  void* data = nullptr;
  if (ok && RequestSize(count, size, &n)) data = Serve(r, wanted, group, n, file, line);
  if (!data)
    VxlRuvoPoolCallocExit(file, line, "%s: fail %d/%d root %d group %016lX %s#%d\n", kFunction,
                          static_cast<int>(size), static_cast<int>(count), static_cast<int>(r),
                          static_cast<unsigned long>(wanted), file, line);
  VxlPoolGroup owner = group ? *group : 0;
  bool trace = false;
  if (DebugCategory(kDebugMemory | kDebugMemorySummary | kDebugMemoryTrace)) {
    trace = DebugCategory(kDebugMemory | kDebugMemoryTrace) || size > biggestBlock;
    biggestBlock = size;
  }
  Leave();
  OSEndCriticalSection(kSectionPools, VXL_HERE);
  if (trace)
    DebugOutput("%s: used %016lX %d/%d group %016lX %s#%d\n", kFunction, Address(data), static_cast<int>(size),
                static_cast<int>(count), static_cast<unsigned long>(owner), file, line);
  return data;
}

int VxlRuvoCheckMemory(const void* block, const char* file, int line) {
  if (!block) return 0;
  uint32_t signature = 0;
  {
    OSSectionGuard hold(kSectionPools, VXL_HERE);
    Enter("VxlRuvoCheckMemory", file, line);
    // Only read a header that lies inside a live pool.
    PoolHeader* pool = PoolHolding(block);
    if (pool && static_cast<const char*>(block) >= PoolStart(pool) + kDataOffset) signature = HeaderOf(block)->signature;
    Leave();
  }
  if (signature == kUsedSignature) return 1;
  if (DebugCategory(kDebugMemory))
    DebugOutput("%s: bad %016lX signature %016lX:'%4.4s' %s#%d\n", "VxlRuvoCheckMemory", Address(block),
                static_cast<unsigned long>(signature), SignatureText(signature).text, file, line);
  return 0;
}

void VxlRuvoFreeMemoryEx(void* block, const char* file, int line) {
  static const char kFunction[] = "VxlRuvoFreeMemoryEx";
  Enter(kFunction, file, line);
  if (!block) {
    DebugOutput("%s: %016lX %s#%d\n", kFunction, 0UL, file, line);
    DebugBreakPoint(file, line, "%s: %016lX %s#%d\n", kFunction, 0UL, file, line);
    Leave();
    return;
  }
  BlockHeader* b = HeaderOf(block);
  if (b->signature == kFreeSignature) {
    VxlPoolWriteDump(1, VxlPoolSnapshotHeld(1, true));
    VxlRuvoPoolCallocExit(file, line, "%s: already free %016lX(%016lX) %s#%d\n", kFunction, Address(block),
                          Address(b), file, line);
  }
  PoolHeader* pool = b->signature == kUsedSignature ? b->pool : nullptr;
  if (!pool || pool->signature != kPoolSignature || reinterpret_cast<char*>(b) < PoolStart(pool) + kFirstBlockOffset ||
      Data(b) + b->size > DataEnd(pool))
    VxlRuvoPoolCallocExit(file, line, "%s: bad %016lX signature (%016lX:'%4.4s') %s#%d\n", kFunction,
                          Address(block), static_cast<unsigned long>(b->signature),
                          SignatureText(b->signature).text, file, line);

  int64_t now = time(nullptr);
  char* end = DataEnd(pool);
  b->signature = kFreeSignature;
  b->file = file;
  b->line = line;
  b->time = now;
  memset(Data(b), 0, b->size);

  // The free block in front of this one in address order.
  BlockHeader* before = &pool->base;
  while (before->next && before->next < b) before = before->next;

  BlockHeader* merged = b;
  BlockHeader* after = Follower(b, end);
  if (after && after->signature == kFreeSignature) {
    b->size += after->size + kH;
    b->next = after->next;
    *after = BlockHeader{};
  } else {
    b->next = before->next;
  }
  if (b->previous->signature == kFreeSignature) {
    BlockHeader* front = b->previous;  // the same block as `before`
    front->size += b->size + kH;
    front->next = b->next;
    front->file = file;
    front->line = line;
    front->time = now;
    *b = BlockHeader{};
    merged = front;
  } else {
    before->next = b;
  }
  if (BlockHeader* next = Follower(merged, end)) next->previous = merged;
  if (merged->size > pool->base.size) pool->base.size = merged->size;
  // Its last block is gone: the pool is free for any group.
  if (pool->base.size == pool->capacity && pool->group != kPoolNoGroup) MakeFree(pool);
  if (DebugCategory(kDebugMemoryTrace)) DebugOutput("%s: free %016lX %s#%d\n", kFunction, Address(block), file, line);
  Leave();
}

void VxlRuvoFreeMemory(void* block, const char* file, int line) {
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  VxlRuvoFreeMemoryEx(block, file, line);
}

void VxlRuvoFreePointer(void** block, const char* file, int line) {
  if (!block) return;
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  if (*block) {
    VxlRuvoFreeMemoryEx(*block, file, line);
    *block = nullptr;
  }
}

void VxlRuvoClearPool(unsigned root, VxlPoolGroup group, const char* file, int line) {
  static const char kFunction[] = "VxlRuvoClearPool";
  if (!ValidRoot(root)) {
    DebugOutput("%s: invalid root %d %s#%d\n", kFunction, static_cast<int>(root), file, line);
    return;
  }
  if (group == 0 || group == kPoolNoGroup) return;
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  Enter(kFunction, file, line);
  RootChains& chains = ChainsOf(root);
  auto found = chains.groups.find(group);
  if (found != chains.groups.end()) {
    // The group's first pool ends at the head of the free chain.
    for (PoolHeader* p = found->second.tail; p;) {
      PoolHeader* previous = p->chainPrevious;
      ResetPool(p, file, line);
      ChainPush(&chains.freePools, p);
      p = previous;
    }
    chains.groups.erase(found);
  }
  Leave();
}

void VxlRuvoNamePool(unsigned root, VxlPoolGroup group, const char* name, const char* file, int line) {
  static const char kFunction[] = "VxlRuvoNamePool";
  if (!ValidRoot(root)) {
    DebugOutput("%s: invalid root %d %s#%d\n", kFunction, static_cast<int>(root), file, line);
    return;
  }
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  Enter(kFunction, file, line);
  RootChains& chains = ChainsOf(root);
  PoolHeader* first = nullptr;
  if (group == kPoolNoGroup) {
    first = chains.freePools.head;
  } else {
    auto found = chains.groups.find(group);
    if (found != chains.groups.end()) first = found->second.head;
  }
  for (PoolHeader* p = first; p; p = p->chainNext) p->name = name;
  Leave();
}

void VxlRuvoFreePools(unsigned root, const char* file, int line) {
  static const char kFunction[] = "VxlRuvoFreePools";
  DebugOutput("%s: %s#%d\n", kFunction, file, line);
  if (!ValidRoot(root)) {
    DebugOutput("%s: invalid root %d %s#%d\n", kFunction, static_cast<int>(root), file, line);
    return;
  }
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  Enter(kFunction, file, line);
  for (PoolHeader* p = memoryRoot[root]; p;) {
    PoolHeader* next = p->next;
    PoolsByAddress().erase(reinterpret_cast<uintptr_t>(p));
    free(p->allocation);
    p = next;
  }
  memoryRoot[root] = nullptr;
  RootChains& chains = ChainsOf(root);
  chains.tail = nullptr;
  chains.freePools = Chain{};
  chains.groups.clear();
  poolCount[root].store(0, std::memory_order_relaxed);
  Leave();
}

void VxlRuvoReleaseMemoryPool(unsigned ageSeconds, const char* file, int line) {
  struct Released {
    unsigned long address;
    const char* file;
    int line;
  };
  std::vector<Released> released;
  bool summary = DebugCategory(kDebugMemorySummary) != 0;
  {
    OSSectionGuard hold(kSectionPools, VXL_HERE);
    Enter("VxlRuvoReleaseMemoryPool", file, line);
    int64_t now = time(nullptr);
    for (unsigned r = 1; r < kPoolRoots; ++r) {
      RootChains& chains = ChainsOf(r);
      if (!chains.freePools.head) continue;  // nothing to release in this root
      PoolHeader* kept = nullptr;
      for (PoolHeader** link = &memoryRoot[r]; *link;) {
        PoolHeader* p = *link;
        if (p->group == kPoolNoGroup && p->time != 0 && now > p->time + static_cast<int64_t>(ageSeconds)) {
          *link = p->next;
          if (summary) released.push_back({Address(p), p->file, p->line});
          ChainRemove(&chains.freePools, p);
          PoolsByAddress().erase(reinterpret_cast<uintptr_t>(p));
          free(p->allocation);
          poolCount[r].fetch_sub(1, std::memory_order_relaxed);
        } else {
          kept = p;
          link = &p->next;
        }
      }
      chains.tail = kept;
    }
    Leave();
  }
  if (released.empty()) return;
  char stamp[64];
  VxlRuvoLocalTimeStamp(stamp, sizeof stamp);
  stamp[strcspn(stamp, "\n")] = 0;  // the format ends the line itself
  for (const Released& r : released)
    DebugOutput("%s: %016lX %s#%d %s\n", "VxlRuvoReleaseMemoryPool", r.address, r.file ? r.file : "unknown", r.line,
                stamp);
}

unsigned long VxlRuvoPoolCount(unsigned root) {
  return ValidRoot(root) ? poolCount[root].load(std::memory_order_relaxed) : 0;
}

void VxlRuvoPoolCallocExit(const char* file, int line, const char* format, ...) {
  char buffer[4096];
  int used = snprintf(buffer, sizeof buffer, "VxlRuvoPoolCallocExit %s#%d\n", file, line);
  if (used < 0) used = 0;
  if (static_cast<size_t>(used) < sizeof buffer) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer + used, sizeof buffer - used, format, arguments);
    va_end(arguments);
  }
  DebugOutput("%s", buffer);
  OSOutputConsole(buffer);
  // The process is about to end: say why where whoever started it looks.
  fputs(buffer, stderr);
  fflush(stderr);
  DebugBreakPoint(file, line, "...stopping\n");
  OSHandleOutOfMemory();
}

namespace {

// Every pool of the root is on exactly the chain of its group, the chains'
// links agree both ways, no group has an empty chain, the free chain holds
// only wholly free pools, and the root's tail is its last pool.
std::string CheckChains(unsigned r, unsigned long pools) {
  char why[256];
  RootChains& chains = ChainsOf(r);
  PoolHeader* last = nullptr;
  for (PoolHeader* p = memoryRoot[r]; p; p = p->next) last = p;
  if (chains.tail != last) {
    snprintf(why, sizeof why, "root %u: tail %p, last pool %p", r, static_cast<void*>(chains.tail),
             static_cast<void*>(last));
    return why;
  }
  unsigned long chained = 0;
  auto walk = [&](const Chain& chain, bool isFree, VxlPoolGroup group) -> std::string {
    PoolHeader* previous = nullptr;
    for (PoolHeader* p = chain.head; p; previous = p, p = p->chainNext) {
      if (++chained > pools) return "more pools on chains than in the root";
      if (p->chainPrevious != previous) return "chain's backward link";
      if (p->root != r) return "pool on the chain of another root";
      if (isFree && (p->group != kPoolNoGroup || p->base.size != p->capacity)) return "busy pool on the free chain";
      if (!isFree && p->group != group) return "pool on another group's chain";
    }
    if (chain.tail != previous) return "chain's tail";
    return {};
  };
  std::string fault = walk(chains.freePools, true, kPoolNoGroup);
  for (auto it = chains.groups.begin(); fault.empty() && it != chains.groups.end(); ++it) {
    if (!it->second.head) fault = "empty group chain kept";
    else fault = walk(it->second, false, it->first);
  }
  if (fault.empty() && chained != pools) fault = "pools missing from the chains";
  if (fault.empty()) {
    for (PoolHeader* p = memoryRoot[r]; p; p = p->next) {
      auto found = PoolsByAddress().find(reinterpret_cast<uintptr_t>(p));
      if (found == PoolsByAddress().end() || found->second != p) {
        fault = "pool missing from the address index";
        break;
      }
    }
  }
  if (fault.empty()) return {};
  snprintf(why, sizeof why, "root %u: %s", r, fault.c_str());
  return why;
}

}  // namespace

std::string VxlPoolCheckInvariants(unsigned root) {
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  char why[256];
  for (unsigned r = 1; r < kPoolRoots; ++r) {
    if (root != 0 && r != root) continue;
    unsigned long pools = 0;
    for (PoolHeader* p = memoryRoot[r]; p; p = p->next, ++pools) {
      auto fail = [&](const char* what, const void* where) {
        snprintf(why, sizeof why, "root %u pool %p: %s at %p", r, static_cast<void*>(p), what, where);
        return std::string(why);
      };
      if (p->signature != kPoolSignature) return fail("pool signature", p);
      if (p->base.signature != kBaseSignature) return fail("base signature", &p->base);
      char* end = DataEnd(p);
      // Tiling, previous links, used blocks' follower links.
      BlockHeader* previous = &p->base;
      uint32_t largest = 0;
      unsigned freeBlocks = 0;
      auto* at = reinterpret_cast<char*>(FirstBlock(p));
      while (at < end) {
        auto* b = reinterpret_cast<BlockHeader*>(at);
        if (b->signature != kFreeSignature && b->signature != kUsedSignature) return fail("block signature", b);
        if (b->size % kPoolBlockAlignment != 0) return fail("size not a multiple of 32", b);
        if (Data(b) + b->size > end) return fail("block runs past the pool", b);
        if (b->previous != previous) return fail("previous link", b);
        if (b->pool != p) return fail("pool link", b);
        if (b->signature == kUsedSignature && b->next != Follower(b, end)) return fail("used block's next", b);
        if (b->signature == kFreeSignature) {
          ++freeBlocks;
          if (b->size > largest) largest = b->size;
          if (previous->signature == kFreeSignature) return fail("two free blocks side by side", b);
          for (uint32_t i = 0; i < b->size; ++i)
            if (Data(b)[i] != 0) return fail("free data not zero", Data(b) + i);
        }
        previous = b;
        at = Data(b) + b->size;
      }
      if (at != end) return fail("blocks do not end at the pool's end", at);
      for (char* z = PoolStart(p) + p->dirtyEnd; z < end; ++z)
        if (*z != 0) return fail("byte above the written mark not zero", z);
      // Free list: ascending, only free blocks, all of them.
      unsigned listed = 0;
      for (BlockHeader *from = &p->base, *b = p->base.next; b; from = b, b = b->next, ++listed) {
        if (b <= from) return fail("free list not ascending", b);
        if (reinterpret_cast<char*>(b) + kH > end) return fail("free list leaves the pool", b);
        if (b->signature != kFreeSignature) return fail("used block on the free list", b);
        if (listed > freeBlocks) break;
      }
      if (listed != freeBlocks) return fail("free blocks missing from the free list", p);
      if (p->base.size != largest) return fail("base size is not the largest free block", &p->base);
    }
    if (pools != poolCount[r].load()) {
      snprintf(why, sizeof why, "root %u: %lu pools, count %lu", r, pools, poolCount[r].load());
      return why;
    }
    std::string chained = CheckChains(r, pools);
    if (!chained.empty()) return chained;
  }
  return {};
}

void VxlPoolTestAgePools(unsigned root, long seconds) {
  OSSectionGuard hold(kSectionPools, VXL_HERE);
  if (!ValidRoot(root)) return;
  for (PoolHeader* p = memoryRoot[root]; p; p = p->next)
    if (p->time != 0) p->time -= seconds;
}
