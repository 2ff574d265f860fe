// Fuzzes the query of the pools' HTML listing (it comes from a debug page
// URL). A leading '@' puts a live pool's address in front of the rest, so
// the fuzzer reaches the single-pool form too. The pool names carry markup,
// which must never reach the page unescaped.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/base/pool.h"
#include "server/base/pool_view.h"

namespace {

const char kHostile[] = "<script>x</script>'\"&";

unsigned Setup() {
  static const unsigned root = [] {
    unsigned r = 0;
    VxlPoolGroup a = kPoolNewGroup, b = kPoolNewGroup;
    VxlRuvoCallocMemory(&r, &a, 1, 100, VXL_HERE);
    VxlRuvoCallocMemory(&r, &b, 3, 30000, VXL_HERE);
    VxlRuvoNamePool(r, b, kHostile, VXL_HERE);
    return r;
  }();
  return root;
}

int Collect(void* context, const char* format, ...) {
  char buffer[8192];
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  static_cast<std::string*>(context)->append(buffer);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned root = Setup();
  std::string query(reinterpret_cast<const char*>(data), size);
  if (!query.empty() && query[0] == '@') {
    char pool[64];
    snprintf(pool, sizeof pool, "Pool=%p&", reinterpret_cast<void*>(VxlPoolSnapshot(root, false).back().address));
    query = pool + query.substr(1);
  }
  std::string page;
  VxlRuvoDumpMemoryObject(&page, query.c_str(), Collect);
  if (page.find("<script") != std::string::npos) abort();
  return 0;
}
