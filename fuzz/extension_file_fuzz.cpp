// Random bytes as another instance's saved extensions file: the checked
// reader never reads outside the image, and every record it hands out has
// lists that end within their counts and texts that end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/base/pool.h"
#include "server/http/extension_file.h"

namespace {

void CheckMessages(uint32_t count, const RUVOMessage* list) {
  if (list == nullptr) return;
  uint32_t i = 0;
  for (; list[i].Size != 0; ++i) {
    if (i >= count) abort();  // a list always ends by its count's extra entry
    if (list[i].Language != nullptr) (void)strlen(list[i].Language);
    if (list[i].Content != nullptr) (void)strlen(list[i].Content);
  }
}

template <typename Entry>
void CheckEntries(uint32_t count, const Entry* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; list[i].Size != 0; ++i) {
    if (i >= count) abort();
    if (list[i].Name != nullptr) (void)strlen(list[i].Name);
    CheckMessages(list[i].MessageCount, list[i].Messages);
  }
}

int Check(void* context, RUVOIsapiReference* r) {
  ++*static_cast<int*>(context);
  if (r->Size != kRuvoIsapiReferenceSize || r->Next != nullptr || r->HttpExtensionProc != nullptr) abort();
  if (strnlen(r->Name, sizeof r->Name) == sizeof r->Name || strnlen(r->HostName, sizeof r->HostName) == sizeof r->HostName)
    abort();
  CheckMessages(r->DescriptionCount, r->Description);
  CheckEntries(r->PropertiesCount, r->Properties);
  CheckEntries(r->StatusCount, r->Status);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned root = 0;  // one root for the whole run; each input's group is cleared
  VxlPoolGroup group = kPoolNewGroup;
  int visited = 0;
  const int whole = VxlRuvoReadExtensionRecords(data, size, &root, &group, Check, &visited);
  if (whole != visited || static_cast<size_t>(whole) * kRuvoIsapiReferenceSize > size) abort();
  if (group != kPoolNewGroup) VxlRuvoClearPool(root, group, VXL_HERE);
  return 0;
}
