// The management log source: one log request per entry until the driver
// says the log has ended; each record becomes an entry with its date bytes
// and its translated message.
#include "survey/iml.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "survey/event_messages.h"
#include "platform/descriptor.h"
#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "survey/physmem.h"
#include "survey/status.h"

static_assert(kLogRequestSize == kLogRecordOffset + kEventRecordSize);

namespace {

constexpr char kLogNode[] = "/dev/vxlhealth/cevt";
constexpr unsigned long kLogRequest = 0x51;
constexpr uint32_t kLogRequestKind = 2;
constexpr int kLogEntryDelivered = 0;
constexpr int kLogEnded = 1;
constexpr int kLogResult3 = 3;


// The list as it is built; released unless handed over.
struct EntryList {
  IMLEntry* head = nullptr;
  IMLEntry** tail = &head;
  ~EntryList() { CleanUpIMLData(head); }
  IMLEntry* Release() {
    IMLEntry* list = head;
    head = nullptr;
    tail = &head;
    return list;
  }
};

// Appends an entry for the record; false when memory ran out.
bool Append(EntryList& list, const uint8_t* record) {
  char text[kEventMessageSize];
  TranslateEventLogMessage(record, kEventRecordSize, text, sizeof text);
  IMLEntry* entry = new (std::nothrow) IMLEntry{};
  if (!entry) return false;
  std::size_t length = std::strlen(text);
  entry->message = new (std::nothrow) char[length + 1];
  if (!entry->message) {
    delete entry;
    return false;
  }
  std::memcpy(entry->message, text, length + 1);
  std::memcpy(entry->date, record + kEventDateOffset, sizeof entry->date);
  *list.tail = entry;
  list.tail = &entry->next;
  return true;
}

}  // namespace

void EncodeLogRequest(uint32_t entry, uint8_t request[kLogRequestSize]) {
  std::memset(request, 0, kLogRequestSize);
  le::Store32(request + 0, kLogRequestSize);
  le::Store32(request + 4, kLogRequestKind);
  le::Store32(request + 8, 0);
  le::Store32(request + 12, entry);
  le::Store16(request + 16, kLogRequestSize);
}

IMLEntry* GetIMLData(int* status) {
  int ignored;
  if (!status) status = &ignored;
  int opened = -1;
  const int openStatus = OpenDevice(&opened, kLogNode);
  platform::UniqueFd device(opened);  // closed on every way out
  if (openStatus != 0 || !device.valid()) {
    *status = kStatusOpenFailed;
    return nullptr;
  }
  uint8_t* request = new (std::nothrow) uint8_t[kLogRequestSize];
  if (!request) {
    *status = kStatusNoMemory;
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> owner(request);

  EntryList list;
  for (uint32_t entry = 0;; ++entry) {
    EncodeLogRequest(entry, request);
    // A failed request (-1) is a failure whatever its errno; an errno of 1
    // or 3 must not read as the end of the log or as result 3.
    int result = platform::DeviceControl(device.get(), kLogRequest, request);
    if (result == -1) {
      *status = kStatusSourceFailed;
      return nullptr;
    }
    if (result == kLogEntryDelivered) {
      if (!Append(list, request + kLogRecordOffset)) {
        *status = kStatusNoMemory;
        return nullptr;
      }
      continue;
    }
    if (result == kLogEnded) {
      *status = list.head ? kStatusOk : kStatusLogEmpty;
      return list.Release();
    }
    *status = result == kLogResult3 ? kStatusLogResult3 : kStatusSourceFailed;
    return nullptr;
  }
}

void CleanUpIMLData(IMLEntry* list) {
  while (list) {
    IMLEntry* next = list->next;
    delete[] list->message;
    delete list;
    list = next;
  }
}
