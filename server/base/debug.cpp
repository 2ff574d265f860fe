// PLACEHOLDER until the debug output module lands: categories only, every
// channel off.
#include "server/base/debug.h"

#include <atomic>

namespace {
std::atomic<uint32_t> categories{kDebugBasic};
}

const DebugCategoryEntry DebugCategories[] = {{nullptr, 0}};

uint32_t DebugCategory(uint32_t mask) { return mask & categories.load(std::memory_order_relaxed); }
int DebugOutput(const char*, ...) { return -1; }
int VxlRuvoUnsafeDebugOutput(const char*, ...) { return -1; }
void DebugBreakPoint(const char*, int, const char*, ...) {}
void DebugSetCategories(uint32_t mask) { categories = mask; }
