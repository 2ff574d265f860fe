// Status updates of a registered extension: an extension changes the texts,
// condition or status of one of its status entries, and the saved
// extensions file follows. Requests may be reading the entry meanwhile, so
// nothing they could hold is freed: new lists and texts are swapped in and
// the old ones stay in the working set's pool until the server ends.
#include <strings.h>

#include <cstring>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/extension_file.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"

namespace {

// The name without its leading "/", so "Survey" and "/Survey" both match.
const char* Bare(const char* name) { return name[0] == '/' ? name + 1 : name; }

// The extension named NAME, this instance's own before another's.
RUVOIsapiReference* FindExtension(RUVOWorkingSet* ws, const char* name) {
  const auto* a = reinterpret_cast<const uint8_t*>(&ws->address);
  char own[64];
  snprintf(own, sizeof own, "/Proxy/%d_%d_%d_%d/%d", a[0], a[1], a[2], a[3], static_cast<int>(ws->portWord & kPortMask));
  RUVOIsapiReference* other = nullptr;
  for (RUVOIsapiReference* r = ws->extensions; r != nullptr; r = r->Next) {
    if (strcasecmp(Bare(r->Name), Bare(name)) != 0) continue;
    if (strcasecmp(r->Redirect, own) == 0) return r;
    if (other == nullptr) other = r;
  }
  return other;
}

RUVOStatusList* FindEntry(RUVOIsapiReference* r, const char* name) {
  if (r->Status == nullptr) return nullptr;
  for (uint32_t i = 0; i < r->StatusCount && r->Status[i].Size != 0; ++i)
    if (r->Status[i].Name != nullptr && strcasecmp(r->Status[i].Name, name) == 0) return &r->Status[i];
  return nullptr;
}

// Publishes a new list so that a reader never sees a count larger than the
// list it reads: a longer list goes in before its count, a shorter one after.
void SwapMessages(RUVOStatusList* entry, RUVOMessage* list, uint32_t count) {
  if (count >= entry->MessageCount) {
    __atomic_store_n(&entry->Messages, list, __ATOMIC_RELEASE);
    __atomic_store_n(&entry->MessageCount, count, __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&entry->MessageCount, count, __ATOMIC_RELEASE);
    __atomic_store_n(&entry->Messages, list, __ATOMIC_RELEASE);
  }
}

// Same-language texts that differ take the given content. True when one did.
bool ReplaceTexts(RUVOWorkingSet* ws, RUVOStatusList* entry, uint32_t count, const RUVOMessage* messages) {
  bool changed = false;
  for (RUVOMessage* m = entry->Messages; m != nullptr && m->Size != 0; ++m) {
    if (m->Language == nullptr) continue;
    for (uint32_t i = 0; i < count && messages[i].Size != 0; ++i) {
      const RUVOMessage& given = messages[i];
      if (given.Language == nullptr || strcasecmp(given.Language, m->Language) != 0) continue;
      const char* now = m->Content != nullptr ? m->Content : "";
      const char* wanted = given.Content != nullptr ? given.Content : "";
      if (strcmp(now, wanted) != 0) {
        char* copy = DuplicateString(&ws->poolRoot, &ws->poolGroup, wanted, VXL_HERE);
        __atomic_store_n(&m->Content, copy, __ATOMIC_RELEASE);
        changed = true;
      }
      break;
    }
  }
  return changed;
}

}  // namespace

int RUVOStatusUpdate(RUVOWorkingSet* ws, const char* extensionName, const char* statusName, uint32_t count,
                     const RUVOMessage* messages, const int32_t* condition, const int32_t* status) {
  if (ws == nullptr || extensionName == nullptr || statusName == nullptr) return 0;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  RUVOIsapiReference* extension = FindExtension(ws, extensionName);
  RUVOStatusList* entry = extension != nullptr ? FindEntry(extension, statusName) : nullptr;
  if (entry == nullptr) return 0;
  bool changed = false;
  if (messages != nullptr && count != 0) {
    if (count != entry->MessageCount) {
      RUVOMessage* copy = VxlRuvoCopyRUVOMessage(ws, count, messages);
      SwapMessages(entry, copy, copy != nullptr ? count : 0);
      changed = true;
    } else {
      changed = ReplaceTexts(ws, entry, count, messages);
    }
  }
  if (condition != nullptr && *condition != entry->Condition) {
    __atomic_store_n(&entry->Condition, *condition, __ATOMIC_RELEASE);
    changed = true;
  }
  if (status != nullptr && *status != entry->Status) {
    __atomic_store_n(&entry->Status, *status, __ATOMIC_RELEASE);
    changed = true;
  }
  if (changed) VxlRuvoSaveIsapiExtension(ws);
  return changed ? 1 : 0;
}
