// Memory pools: every dynamic block of the server library comes from here.
// 49 roots of pool lists; within a root, groups of pools with one owner
// (the working set, one connection), released whole by VxlRuvoClearPool.
// Blocks carry a 32-byte header with the place that last touched them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/base/debug.h"
#include "server/base/source_place.h"

// Group identifiers: a number handed out once per new group and never
// reused. kPoolNewGroup asks for a new group; a free pool has kPoolNoGroup.
using VxlPoolGroup = uint64_t;
constexpr VxlPoolGroup kPoolNoGroup = ~static_cast<VxlPoolGroup>(0);
constexpr VxlPoolGroup kPoolNewGroup = kPoolNoGroup;

constexpr unsigned kPoolRoots = 50;            // slot 0 never holds pools
constexpr uint32_t kPoolMinimumAllocation = 65536;
constexpr uint32_t kPoolSignature = 0x6C6F6F70;  // "pool"
constexpr uint32_t kBaseSignature = 0x65736162;  // "base"
constexpr uint32_t kFreeSignature = 0x65657266;  // "free"
constexpr uint32_t kUsedSignature = 0x64657375;  // "used"

// Never returns null: a request that cannot be served ends the process.
void* VxlRuvoCallocMemory(unsigned* root, VxlPoolGroup* group, size_t count, size_t size,
                          const char* file, int line);
int VxlRuvoCheckMemory(const void* block, const char* file, int line);
void VxlRuvoFreeMemoryEx(void* block, const char* file, int line);  // section 0 held
void VxlRuvoFreeMemory(void* block, const char* file, int line);
void VxlRuvoFreePointer(void** block, const char* file, int line);
void VxlRuvoClearPool(unsigned root, VxlPoolGroup group, const char* file, int line);
void VxlRuvoNamePool(unsigned root, VxlPoolGroup group, const char* name, const char* file, int line);
void VxlRuvoFreePools(unsigned root, const char* file, int line);
void VxlRuvoReleaseMemoryPool(unsigned ageSeconds, const char* file, int line);
void VxlRuvoDumpPools(unsigned root);
void VxlRuvoDumpMemoryObject(void* context, const char* query, VxlRuvoWriter writer);
void VxlRuvoDumpMemoryPoolObject(void* context, VxlRuvoWriter writer);
[[noreturn]] void VxlRuvoPoolCallocExit(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Number of pools currently in a root (the listener's 70-pool rule).
unsigned long VxlRuvoPoolCount(unsigned root);

// A typed array from a pool: the usual way to allocate a record.
template <typename T>
T* VxlRuvoNew(unsigned* root, VxlPoolGroup* group, size_t count, const char* file, int line) {
  return static_cast<T*>(VxlRuvoCallocMemory(root, group, count, sizeof(T), file, line));
}
