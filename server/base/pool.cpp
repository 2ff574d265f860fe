// PLACEHOLDER until the pool allocator lands: system allocations with a
// used/free header, so callers can be built and tested meanwhile.
#include "server/base/pool.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct Header {
  uint32_t signature;
  uint32_t pad[7];
};
}  // namespace

void* VxlRuvoCallocMemory(unsigned* root, VxlPoolGroup* group, size_t count, size_t size, const char*, int) {
  if (root && *root == 0) *root = 1;
  if (group && *group == kPoolNewGroup) *group = 1;
  size_t n = count * size;
  auto* h = static_cast<Header*>(calloc(1, sizeof(Header) + n + 1));
  if (!h) abort();
  h->signature = kUsedSignature;
  return h + 1;
}
int VxlRuvoCheckMemory(const void* block, const char*, int) {
  return block && (static_cast<const Header*>(block) - 1)->signature == kUsedSignature;
}
void VxlRuvoFreeMemoryEx(void* block, const char*, int) {
  if (block) free(static_cast<Header*>(block) - 1);
}
void VxlRuvoFreeMemory(void* block, const char* f, int l) { VxlRuvoFreeMemoryEx(block, f, l); }
void VxlRuvoFreePointer(void** block, const char* f, int l) {
  if (block && *block) {
    VxlRuvoFreeMemoryEx(*block, f, l);
    *block = nullptr;
  }
}
void VxlRuvoClearPool(unsigned, VxlPoolGroup, const char*, int) {}
void VxlRuvoNamePool(unsigned, VxlPoolGroup, const char*, const char*, int) {}
void VxlRuvoFreePools(unsigned, const char*, int) {}
void VxlRuvoReleaseMemoryPool(unsigned, const char*, int) {}
unsigned long VxlRuvoPoolCount(unsigned) { return 0; }
