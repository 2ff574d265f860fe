// The debug pages' category form and the category names of "debug.ini":
// query texts and lines from outside, applied to the debug settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/debug.h"

namespace {

int CountingWriter(void* context, const char*, ...) {
  ++*static_cast<int*>(context);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  DebugSetCategories(kDebugBasic);
  DebugSetByteLimit(0);
  DebugSetCategoryForm(text.c_str());
  // Without a category parameter the mask must stay as it was.
  if (strcasestr(text.c_str(), "category=") == nullptr && DebugCategory(0xFFFFFFFFu) != kDebugBasic) abort();
  int calls = 0;
  DebugCategoryForm(&calls, CountingWriter);
  if (calls != 30) abort();  // the opening, one box per category, the limit field
  DebugSetCategory(text.c_str());
  return 0;
}
