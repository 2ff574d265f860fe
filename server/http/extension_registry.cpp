// The extension registry's core: the byte codec of the extension records,
// registration with its defaults and duplicate handling, the URL map,
// loading entry points, removal, and the deep copies of the message,
// property and status lists that every registration keeps.
#include "server/http/extension_registry.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/le_bytes.h"
#include "server/base/config_file.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"

namespace {

// Field offsets of the 1084-byte record and of the reference's tail.
constexpr size_t kOffName = 4, kOffFile = 264, kOffScript = 524, kOffUrlBase = 784, kOffFlags = 1044,
                 kOffDescriptionCount = 1048, kOffDescription = 1052, kOffPropertiesCount = 1056,
                 kOffProperties = 1060, kOffStatusCount = 1064, kOffStatus = 1068, kOffGetVersion = 1072,
                 kOffExtensionProc = 1076, kOffTerminate = 1080;
// These are positions in the byte image, not in the C++ struct: pointer fields take four bytes
// here whatever the platform's pointer width. The version number sits at 1092 and its description
// at 1096, so 256 bytes of text lead up to 1352.
constexpr size_t kOffNext = 1084, kOffHandle = 1088, kOffVersion = 1092, kOffRedirect = 1352, kOffDeviceId = 1412,
                 kOffExtensionId = 1476, kOffHostName = 1736, kOffHostAddress = 1996, kOffHostPort = 2028;
// The asserts tie each offset to the width of the field before it, so resizing a text field
// without moving what follows stops the build instead of shifting the record, for example 784 +
// 260 = 1044 for the URL base.
static_assert(kOffTerminate + 4 == kRuvoIsapiExtensionSize);
static_assert(kOffUrlBase + kRuvoPathLength == kOffFlags);
static_assert(kOffVersion + 4 + kHseDescriptionLength == kOffRedirect);
static_assert(kOffRedirect + sizeof(RUVOIsapiReference::Redirect) == kOffDeviceId);
static_assert(kOffDeviceId + sizeof(RUVOIsapiReference::DeviceId) == kOffExtensionId);
static_assert(kOffExtensionId + sizeof(RUVOIsapiReference::ExtensionId) == kOffHostName);
static_assert(kOffHostName + sizeof(RUVOIsapiReference::HostName) == kOffHostAddress);
static_assert(kOffHostAddress + sizeof(RUVOIsapiReference::HostInetAddress) == kOffHostPort);
static_assert(kOffHostPort + sizeof(RUVOIsapiReference::HostInetPort) == kRuvoIsapiReferenceSize);
static_assert(3 * 4 == kRuvoMessageSize && 6 * 4 == kRuvoPropertySize && 6 * 4 == kRuvoStatusSize);

// A process-wide registration counter for generated identifiers.
std::atomic<uint32_t> registrationCounter{0};

// Writes at most WIDTH - 1 characters and zeroes the rest, so a stored field always ends in a NUL
// and carries no leftover bytes of the output buffer.
void StoreText(uint8_t* out, const char* text, size_t width) {
  size_t n = strnlen(text, width - 1);
  memcpy(out, text, n);
  memset(out + n, 0, width - n);
}

// The length is capped at WIDTH - 1, so a field without a NUL is cut rather than read past its
// end. Bytes of FIELD after the NUL are left as they were; the decoders clear the whole record
// first.
void LoadText(char* field, const uint8_t* in, size_t width) {
  size_t n = strnlen(reinterpret_cast<const char*>(in), width - 1);
  memcpy(field, in, n);
  field[n] = '\0';
}

// An address means nothing to the process that reads the record, so a pointer is reduced to 1 or
// 0. The reader learns only whether something was there.
void StorePresence(uint8_t* out, const void* pointer) { le::Store32(out, pointer != nullptr ? 1u : 0u); }

// Cuts TEXT to the field's width less the NUL and treats null as empty. The array reference
// supplies the size, so this works only on real arrays, not on pointers.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  size_t n = text != nullptr ? strnlen(text, N - 1) : 0;
  if (n > 0) memmove(field, text, n);
  field[n] = '\0';
}

unsigned* Root(RUVOWorkingSet* ws) { return &ws->poolRoot; }

// Null stays null instead of becoming an empty text, so the presence marks written by the encoders
// stay the same for a copied entry.
char* Duplicate(RUVOWorkingSet* ws, const char* text) {
  return text != nullptr ? DuplicateString(Root(ws), &ws->poolGroup, text, VXL_HERE) : nullptr;
}

void FreeText(char* text) {
  if (text != nullptr) VxlRuvoFreeMemory(text, VXL_HERE);
}

// Whether PREFIX (LENGTH characters) leads TEXT, ignoring case, ending
// where TEXT has a "/" or ends.
bool PathPrefix(const char* prefix, size_t length, const char* text) {
  // An empty prefix would match every text, so it is refused. Reading TEXT[LENGTH] is in bounds
  // because the comparison has already matched LENGTH characters. "/app" leads "/app" and "/app/x"
  // but not "/apple".
  if (length == 0 || strncasecmp(prefix, text, length) != 0) return false;
  return text[length] == '\0' || text[length] == '/';
}

// snprintf returns the length it needed, so a cut result compares as too long. A negative error
// result becomes a huge size_t and fails the same way.
bool JoinFits(char* out, size_t size, const char* a, const char* b) {
  return static_cast<size_t>(snprintf(out, size, "%s%s", a, b)) < size;
}

// Pointers and counts are reset together, so the record never shows a count for a list that is
// gone.
void FreeLists(RUVOIsapiReference* r) {
  VxlRuvoFreeRUVOMessage(r->Description);
  VxlRuvoFreeRUVOPropertyList(r->Properties);
  VxlRuvoFreeRUVOStatusList(r->Status);
  r->Description = nullptr;
  r->Properties = nullptr;
  r->Status = nullptr;
  r->DescriptionCount = r->PropertiesCount = r->StatusCount = 0;
}

// Unlinks and frees one reference; section 2 held. The next reference.
RUVOIsapiReference* Unlink(RUVOWorkingSet* ws, RUVOIsapiReference* reference) {
  // Walking the links instead of the records lets the head be removed like any other entry. A
  // reference that is not on the list is neither changed nor freed.
  RUVOIsapiReference** link = &ws->extensions;
  while (*link != nullptr && *link != reference) link = &(*link)->Next;
  if (*link == nullptr) return nullptr;
  // The successor has to be read before the record is freed, since FindIsapi continues its walk
  // from the returned pointer. Null means the end of the list or a reference that was not found.
  RUVOIsapiReference* next = reference->Next;
  *link = next;
  FreeLists(reference);
  // Registration allocates the derived record type, so the pointer is cast back to that type
  // before it goes to the pool.
  VxlRuvoFreeMemory(static_cast<RUVOIsapiExtensionRecord*>(reference), VXL_HERE);
  return next;
}

// Fills only empty fields, and the order counts: the redirect is built from the address and port
// set just before it, and the URL base may be taken from the redirect.
void Defaults(RUVOWorkingSet* ws, RUVOIsapiReference* r) {
  if (r->HostName[0] == '\0') SetText(r->HostName, ws->hostName);
  if (r->HostInetAddress[0] == '\0') {
    in_addr a{};
    a.s_addr = ws->address;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    SetText(r->HostInetAddress, dotted);
  }
  if (r->HostInetPort[0] == '\0') snprintf(r->HostInetPort, sizeof r->HostInetPort, "%u", ws->portWord & kPortMask);
  if (r->Redirect[0] == '\0') {
    snprintf(r->Redirect, sizeof r->Redirect, "/Proxy/%s/%s", r->HostInetAddress, r->HostInetPort);
    for (char* c = r->Redirect; *c; ++c)
      if (*c == '.') *c = '_';
  }
  // Must run before the device id gets its default. A reference that arrives with a device id gets
  // the redirect as its URL base, one without gets the local extension base; after the next line
  // the two cases could no longer be told apart.
  if (r->UrlBase[0] == '\0') SetText(r->UrlBase, r->DeviceId[0] ? r->Redirect : ws->extensionBase);
  if (r->DeviceId[0] == '\0') SetText(r->DeviceId, ws->systemName);
}

}  // namespace

// ---- byte codec ----

void VxlRuvoEncodeIsapiExtension(const RUVOIsapiExtension& r, uint8_t bytes[kRuvoIsapiExtensionSize]) {
  // The caller's Size is stored unchecked, while the list counts are stored next to mere presence
  // marks. The lists themselves are not part of these bytes and have to be written separately.
  le::Store32(bytes, r.Size);
  StoreText(bytes + kOffName, r.Name, kRuvoPathLength);
  StoreText(bytes + kOffFile, r.File, kRuvoPathLength);
  StoreText(bytes + kOffScript, r.Script, kRuvoPathLength);
  StoreText(bytes + kOffUrlBase, r.UrlBase, kRuvoPathLength);
  le::Store32(bytes + kOffFlags, r.Flags);
  le::Store32(bytes + kOffDescriptionCount, r.DescriptionCount);
  StorePresence(bytes + kOffDescription, r.Description);
  le::Store32(bytes + kOffPropertiesCount, r.PropertiesCount);
  StorePresence(bytes + kOffProperties, r.Properties);
  le::Store32(bytes + kOffStatusCount, r.StatusCount);
  StorePresence(bytes + kOffStatus, r.Status);
  StorePresence(bytes + kOffGetVersion, reinterpret_cast<const void*>(r.GetExtensionVersion));
  StorePresence(bytes + kOffExtensionProc, reinterpret_cast<const void*>(r.HttpExtensionProc));
  StorePresence(bytes + kOffTerminate, reinterpret_cast<const void*>(r.TerminateExtension));
}

void VxlRuvoEncodeIsapiReference(const RUVOIsapiReference& r, uint8_t bytes[kRuvoIsapiReferenceSize]) {
  // The extension's record forms the first 1084 bytes of the reference's, so a reader that knows
  // only the shorter form can decode the start of either.
  VxlRuvoEncodeIsapiExtension(r, bytes);
  StorePresence(bytes + kOffNext, r.Next);
  StorePresence(bytes + kOffHandle, r.Handle);
  le::Store32(bytes + kOffVersion, r.Version.dwExtensionVersion);
  StoreText(bytes + kOffVersion + 4, r.Version.lpszExtensionDesc, kHseDescriptionLength);
  StoreText(bytes + kOffRedirect, r.Redirect, sizeof r.Redirect);
  StoreText(bytes + kOffDeviceId, r.DeviceId, sizeof r.DeviceId);
  StoreText(bytes + kOffExtensionId, r.ExtensionId, sizeof r.ExtensionId);
  StoreText(bytes + kOffHostName, r.HostName, sizeof r.HostName);
  StoreText(bytes + kOffHostAddress, r.HostInetAddress, sizeof r.HostInetAddress);
  StoreText(bytes + kOffHostPort, r.HostInetPort, sizeof r.HostInetPort);
}

int VxlRuvoDecodeIsapiExtension(const uint8_t* bytes, size_t length, RUVOIsapiExtension* r,
                                VxlIsapiPresence* present) {
  // A longer buffer is accepted and its surplus ignored, which is how the reference decoder can
  // hand over its whole input. On this return neither the record nor PRESENT has been touched.
  if (bytes == nullptr || r == nullptr || length < kRuvoIsapiExtensionSize) return kRegisterBadArgument;
  *r = RUVOIsapiExtension{};
  r->Size = le::Load32(bytes);
  LoadText(r->Name, bytes + kOffName, kRuvoPathLength);
  LoadText(r->File, bytes + kOffFile, kRuvoPathLength);
  LoadText(r->Script, bytes + kOffScript, kRuvoPathLength);
  LoadText(r->UrlBase, bytes + kOffUrlBase, kRuvoPathLength);
  r->Flags = le::Load32(bytes + kOffFlags);
  // The counts come from the bytes while the list pointers stay null. Until the caller has rebuilt
  // the lists, a count here doesn't mean there are entries to read.
  r->DescriptionCount = le::Load32(bytes + kOffDescriptionCount);
  r->PropertiesCount = le::Load32(bytes + kOffPropertiesCount);
  r->StatusCount = le::Load32(bytes + kOffStatusCount);
  if (present != nullptr) {
    *present = VxlIsapiPresence{};
    present->description = le::Load32(bytes + kOffDescription) != 0;
    present->properties = le::Load32(bytes + kOffProperties) != 0;
    present->status = le::Load32(bytes + kOffStatus) != 0;
    present->getExtensionVersion = le::Load32(bytes + kOffGetVersion) != 0;
    present->httpExtensionProc = le::Load32(bytes + kOffExtensionProc) != 0;
    present->terminateExtension = le::Load32(bytes + kOffTerminate) != 0;
  }
  return 0;
}

int VxlRuvoDecodeIsapiReference(const uint8_t* bytes, size_t length, RUVOIsapiReference* r,
                                VxlIsapiPresence* present) {
  if (bytes == nullptr || r == nullptr || length < kRuvoIsapiReferenceSize) return kRegisterBadArgument;
  *r = RUVOIsapiReference{};
  // The result needs no check, because the arguments and the greater length were tested above. The
  // call resets only the extension part of the record, not the tail.
  VxlRuvoDecodeIsapiExtension(bytes, length, r, present);
  // These two marks have to be set after the call above, which clears the whole of PRESENT.
  if (present != nullptr) {
    present->next = le::Load32(bytes + kOffNext) != 0;
    present->handle = le::Load32(bytes + kOffHandle) != 0;
  }
  r->Version.dwExtensionVersion = le::Load32(bytes + kOffVersion);
  LoadText(r->Version.lpszExtensionDesc, bytes + kOffVersion + 4, kHseDescriptionLength);
  LoadText(r->Redirect, bytes + kOffRedirect, sizeof r->Redirect);
  LoadText(r->DeviceId, bytes + kOffDeviceId, sizeof r->DeviceId);
  LoadText(r->ExtensionId, bytes + kOffExtensionId, sizeof r->ExtensionId);
  LoadText(r->HostName, bytes + kOffHostName, sizeof r->HostName);
  LoadText(r->HostInetAddress, bytes + kOffHostAddress, sizeof r->HostInetAddress);
  LoadText(r->HostInetPort, bytes + kOffHostPort, sizeof r->HostInetPort);
  return 0;
}

// Twelve bytes: the size, then a mark each for the language and the content text. A Size of zero
// marks the terminating entry of a list.
void VxlRuvoEncodeMessage(const RUVOMessage& m, uint8_t bytes[kRuvoMessageSize]) {
  le::Store32(bytes, m.Size);
  StorePresence(bytes + 4, m.Language);
  StorePresence(bytes + 8, m.Content);
}

void VxlRuvoEncodeProperty(const RUVOPropertyList& p, uint8_t bytes[kRuvoPropertySize]) {
  le::Store32(bytes, p.Size);
  StorePresence(bytes + 4, p.Name);
  le::Store32(bytes + 8, p.MessageCount);
  StorePresence(bytes + 12, p.Messages);
  le::Store32(bytes + 16, p.ReadAccess);
  le::Store32(bytes + 20, p.WriteAccess);
}

void VxlRuvoEncodeStatus(const RUVOStatusList& s, uint8_t bytes[kRuvoStatusSize]) {
  le::Store32(bytes, s.Size);
  StorePresence(bytes + 4, s.Name);
  le::Store32(bytes + 8, s.MessageCount);
  StorePresence(bytes + 12, s.Messages);
  // Condition and status are signed but travel as 32-bit words. The decoder casts them back, so -1
  // is stored as 0xFFFFFFFF and read as -1 again.
  le::Store32(bytes + 16, static_cast<uint32_t>(s.Condition));
  le::Store32(bytes + 20, static_cast<uint32_t>(s.Status));
}

void VxlRuvoDecodeMessage(const uint8_t bytes[kRuvoMessageSize], RUVOMessage* m, bool* hasLanguage,
                          bool* hasContent) {
  *m = RUVOMessage{le::Load32(bytes), nullptr, nullptr};
  // Both marks are optional outputs. The texts in the entry stay null, so a caller that wants them
  // has to read them from elsewhere and attach them.
  if (hasLanguage) *hasLanguage = le::Load32(bytes + 4) != 0;
  if (hasContent) *hasContent = le::Load32(bytes + 8) != 0;
}

void VxlRuvoDecodeProperty(const uint8_t bytes[kRuvoPropertySize], RUVOPropertyList* p, bool* named,
                           bool* hasMessages) {
  *p = RUVOPropertyList{le::Load32(bytes), nullptr, le::Load32(bytes + 8), nullptr, le::Load32(bytes + 16),
                        le::Load32(bytes + 20)};
  if (named) *named = le::Load32(bytes + 4) != 0;
  if (hasMessages) *hasMessages = le::Load32(bytes + 12) != 0;
}

void VxlRuvoDecodeStatus(const uint8_t bytes[kRuvoStatusSize], RUVOStatusList* s, bool* named, bool* hasMessages) {
  *s = RUVOStatusList{le::Load32(bytes), nullptr, le::Load32(bytes + 8), nullptr,
                      static_cast<int32_t>(le::Load32(bytes + 16)), static_cast<int32_t>(le::Load32(bytes + 20))};
  if (named) *named = le::Load32(bytes + 4) != 0;
  if (hasMessages) *hasMessages = le::Load32(bytes + 12) != 0;
}

// ---- deep copies ----
// Each copy holds one zero entry more than its count, so a list whose last
// counted entry is not a terminator still ends.

RUVOMessage* VxlRuvoCopyRUVOMessage(RUVOWorkingSet* ws, uint32_t count, const RUVOMessage* messages) {
  // A null result stands for "no list" as well as for a count of zero, so callers reset their own
  // count when they get null.
  if (ws == nullptr || messages == nullptr || count == 0) return nullptr;
  auto* copy = VxlRuvoNew<RUVOMessage>(Root(ws), &ws->poolGroup, count + 1, VXL_HERE);
  // Copying stops at the first terminator even if COUNT goes on. With a count of 3 and sizes 12,
  // 12, 0, four entries are allocated, two are filled and the remaining two end the list.
  for (uint32_t i = 0; i < count && messages[i].Size != 0; ++i) {
    copy[i].Size = messages[i].Size;
    copy[i].Language = Duplicate(ws, messages[i].Language);
    copy[i].Content = Duplicate(ws, messages[i].Content);
  }
  return copy;
}

void VxlRuvoFreeRUVOMessage(RUVOMessage* messages) {
  if (messages == nullptr) return;
  // The walk relies on the zero-size terminator and takes no count, so it suits lists made by
  // VxlRuvoCopyRUVOMessage, which always have one.
  for (RUVOMessage* m = messages; m->Size != 0; ++m) {
    FreeText(m->Language);
    FreeText(m->Content);
  }
  VxlRuvoFreeMemory(messages, VXL_HERE);
}

namespace {

// Property and status lists share their shape: a name and a message list
// per entry, the rest copied as it stands.
template <typename List>
List* CopyNamedList(RUVOWorkingSet* ws, uint32_t count, const List* list) {
  if (ws == nullptr || list == nullptr || count == 0) return nullptr;
  auto* copy = VxlRuvoNew<List>(Root(ws), &ws->poolGroup, count + 1, VXL_HERE);
  for (uint32_t i = 0; i < count && list[i].Size != 0; ++i) {
    // The plain assignment also copies the source's pointers, so Name and Messages must both be
    // replaced right after it. Otherwise the copy would share them, and FreeNamedList would
    // release memory that belongs to the source.
    copy[i] = list[i];
    copy[i].Name = Duplicate(ws, list[i].Name);
    copy[i].Messages = VxlRuvoCopyRUVOMessage(ws, list[i].MessageCount, list[i].Messages);
    // Keeps the count in step with the list when the source had no messages or a count of zero.
    if (copy[i].Messages == nullptr) copy[i].MessageCount = 0;
  }
  return copy;
}

template <typename List>
void FreeNamedList(List* list) {
  if (list == nullptr) return;
  // Names and message lists go first, since the entries that point to them are in the block freed
  // last.
  for (List* entry = list; entry->Size != 0; ++entry) {
    FreeText(entry->Name);
    VxlRuvoFreeRUVOMessage(entry->Messages);
  }
  VxlRuvoFreeMemory(list, VXL_HERE);
}

}  // namespace

RUVOPropertyList* VxlRuvoCopyRUVOPropertyList(RUVOWorkingSet* ws, uint32_t count, const RUVOPropertyList* list) {
  return CopyNamedList(ws, count, list);
}
void VxlRuvoFreeRUVOPropertyList(RUVOPropertyList* list) { FreeNamedList(list); }
RUVOStatusList* VxlRuvoCopyRUVOStatusList(RUVOWorkingSet* ws, uint32_t count, const RUVOStatusList* list) {
  return CopyNamedList(ws, count, list);
}
void VxlRuvoFreeRUVOStatusList(RUVOStatusList* list) { FreeNamedList(list); }

// ---- matching ----

int VxlRuvoSkipRedirect(const char* url, uint32_t* address, unsigned* port) {
  if (url == nullptr || strncasecmp(url, "/Proxy/", 7) != 0) return 0;
  const char* p = url + 7;
  uint32_t bytes[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    uint32_t value = 0;
    // Each part has one to three digits and a value up to 255, so "256" and "0001" are both
    // refused.
    for (int digits = 0; isdigit(static_cast<unsigned char>(*p)); ++p)
      if (++digits > 3 || (value = value * 10 + static_cast<uint32_t>(*p - '0')) > 255) return 0;
    bytes[i] = value;
    if (*p++ != (i < 3 ? '_' : '/')) return 0;
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return 0;
  // The limit is tested after each digit, so a long run of digits is refused before the value can
  // overflow.
  unsigned long value = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p)
    if ((value = value * 10 + static_cast<unsigned long>(*p - '0')) > 65535) return 0;
  // The port has to end the URL or be followed by a slash; "80x" is not a port.
  if (*p != '\0' && *p != '/') return 0;
  // Stored in network byte order, the same form as the working set's address, which Defaults
  // assigns to s_addr directly.
  if (address) *address = htonl(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
  if (port) *port = static_cast<unsigned>(value);
  return static_cast<int>(p - url);
}

// Finds the record that serves REFERENCE and, with FLAGS 0, also drops duplicates from the list,
// so the caller must hold the working set's section. REFERENCE is changed as well: its name gets a
// leading slash and its empty fields get their defaults. TAIL receives the last record left on the
// list.
RUVOIsapiReference* FindIsapi(RUVOWorkingSet* ws, RUVOIsapiReference* reference, RUVOIsapiReference** tail,
                              int flags) {
  if (tail) *tail = nullptr;
  if (ws == nullptr || reference == nullptr || reference->Size != kRuvoIsapiReferenceSize ||
      reference->Name[0] == '\0')
    return nullptr;
  if (reference->Name[0] != '/') {
    // Shifts the name by one to make room for the slash. The cap of 258 characters leaves space
    // for the slash and the NUL in the 260-byte field, so a 259-character name loses its last
    // character.
    size_t n = strnlen(reference->Name, kRuvoPathLength - 2);
    memmove(reference->Name + 1, reference->Name, n);
    reference->Name[0] = '/';
    reference->Name[n + 1] = '\0';
  }
  char full[2 * kRuvoPathLength];
  // When the name itself starts with a redirect, that one is taken over before Defaults runs, so
  // this server's own redirect is not put in its place.
  int redirectLength = VxlRuvoSkipRedirect(reference->Name, nullptr, nullptr);
  if (redirectLength > 0 && static_cast<size_t>(redirectLength) < sizeof reference->Redirect) {
    memcpy(reference->Redirect, reference->Name, static_cast<size_t>(redirectLength));
    reference->Redirect[redirectLength] = '\0';
  }
  Defaults(ws, reference);
  if (redirectLength > 0)
    SetText(full, reference->Name);
  else
    snprintf(full, sizeof full, "%s%s", reference->Redirect, reference->Name);
  char rootName[sizeof reference->Redirect + 1];
  // The name a root extension "/" has under this redirect, for example "/Proxy/1_2_3_4/80/".
  snprintf(rootName, sizeof rootName, "%s/", reference->Redirect);

  RUVOIsapiReference *rootMatch = nullptr, *scriptMatch = nullptr, *prefixMatch = nullptr, *fullMatch = nullptr;
  RUVOIsapiReference* last = nullptr;
  // One pass gathers all four kinds of match. Each later hit replaces an earlier one, so among
  // equal candidates the record registered last wins.
  for (RUVOIsapiReference* r = ws->extensions; r != nullptr;) {
    char registered[2 * kRuvoPathLength];
    snprintf(registered, sizeof registered, "%s%s", r->Redirect, r->Name);
    if (strcasecmp(registered, rootName) == 0) rootMatch = r;
    if (r->Script[0] && strcasecmp(r->Script, reference->Script) == 0) scriptMatch = r;
    if (PathPrefix(r->Name, strlen(r->Name), reference->Name)) prefixMatch = r;
    if (PathPrefix(registered, strlen(registered), full)) {
      fullMatch = r;
    } else if (flags == 0 && strcmp(r->Name, "/") != 0 && strcasecmp(r->Name, reference->Name) == 0) {
      if (DebugCategory(kDebugIsapi | kDebugBasic))
        DebugOutput("FindIsapi: Remove Duplicate Isapi! '%s%s'\n", r->Redirect, r->Name);
      // Candidates that point to the record must be forgotten before Unlink frees it. LAST needs
      // no such care, since it is set only for records that stay.
      if (rootMatch == r) rootMatch = nullptr;
      if (scriptMatch == r) scriptMatch = nullptr;
      if (prefixMatch == r) prefixMatch = nullptr;
      r = Unlink(ws, r);
      continue;
    }
    last = r;
    r = r->Next;
  }
  if (tail) *tail = last;
  // Order of preference: the same script, then redirect and name together, then the name alone,
  // then the root. The last two count only when the caller's flags ask for them, so registration,
  // which passes 0, never takes a mere root match for an existing entry.
  RUVOIsapiReference* result = scriptMatch     ? scriptMatch
                               : fullMatch     ? fullMatch
                               : (flags & kFindIsapiPrefix) && prefixMatch ? prefixMatch
                               : (flags & kFindIsapiRoot) ? rootMatch
                                                           : nullptr;
  if (DebugCategory(kDebugIsapi))
    DebugOutput("FindIsapi%s[%dw]: '%s%s'\n", flags ? "/Flags" : "", ws->listenSocket,
                result ? result->Redirect : "", result ? result->Name : "");
  return result;
}

// Gives R its entry points, from its file if it has one, else from HANDLER. An entry point that is
// already set is kept.
void LoadIsapiReference(RUVOWorkingSet* ws, RUVOIsapiReference* r, VxlHttpExtensionProcFunction handler,
                        int isNew) {
  if (ws == nullptr || r == nullptr) return;
  bool loaded = false, defaulted = false;
  // An open handle prevents a second load of the same file. After a failed load the handle stays
  // null, so a later call tries again unless HANDLER has filled the entry point.
  if (r->HttpExtensionProc == nullptr && r->File[0] != '\0' && r->Handle == nullptr) {
    r->Handle = OSLoadIsapiExtension(r->File);
    if (r->Handle != nullptr) {
      r->GetExtensionVersion =
          reinterpret_cast<VxlGetExtensionVersionFunction>(OSGetExtensionFunction(r->Handle, "GetExtensionVersion"));
      r->HttpExtensionProc =
          reinterpret_cast<VxlHttpExtensionProcFunction>(OSGetExtensionFunction(r->Handle, "HttpExtensionProc"));
      r->TerminateExtension =
          reinterpret_cast<VxlTerminateExtensionFunction>(OSGetExtensionFunction(r->Handle, "TerminateExtension"));
      loaded = true;
    } else if (DebugCategory(kDebugIsapi | kDebugBasic)) {
      DebugOutput("LoadIsapiReference[%dw]: '%s' not loaded\n", ws->listenSocket, r->File);
    }
  }
  // Also covers a library that loaded but does not export HttpExtensionProc.
  if (r->HttpExtensionProc == nullptr && handler != nullptr) {
    r->HttpExtensionProc = handler;
    defaulted = true;
  }
  // The version is read and the file saved only when something changed or the record is new, so
  // repeated lookups of a ready extension don't rewrite the file.
  if (loaded || defaulted || isNew) {
    if (r->GetExtensionVersion != nullptr) r->GetExtensionVersion(&r->Version);
    if (ws->hooks.saveExtensions != nullptr) ws->hooks.saveExtensions(ws);
  }
}

RUVOIsapiReference* VxlRuvoMapUrlToExtension(RUVOWorkingSet* ws, const char* url) {
  if (ws == nullptr || url == nullptr || *url == '\0') return nullptr;
  // A throwaway reference carries the URL into FindIsapi, which may edit it. The caller's text
  // stays untouched.
  RUVOIsapiReference probe{};
  probe.Size = kRuvoIsapiReferenceSize;
  SetText(probe.Name, url);
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // The flags allow prefix and root matches, and since they are not zero this lookup removes no
  // records.
  RUVOIsapiReference* found = FindIsapi(ws, &probe, nullptr, kFindIsapiRoot | kFindIsapiPrefix);
  // Entry points are resolved on first use: a record without one is loaded from its file or falls
  // back to the root extension's handler.
  if (found != nullptr && found->HttpExtensionProc == nullptr)
    LoadIsapiReference(ws, found, ws->hooks.rootExtensionProc, 0);
  return found;
}

// ---- registration ----

int VxlRuvoRegisterIsapiReference(RUVOWorkingSet* ws, RUVOIsapiReference* reference, RUVOIsapiReference** result) {
  if (result) *result = nullptr;
  if (ws == nullptr || reference == nullptr || reference->Size != kRuvoIsapiReferenceSize ||
      reference->Name[0] == '\0')
    return kRegisterBadArgument;
  RUVOIsapiReference* tail = nullptr;
  RUVOIsapiReference* target = FindIsapi(ws, reference, &tail, 0);
  bool isNew = target == nullptr;
  if (isNew) {
    auto* record = VxlRuvoNew<RUVOIsapiExtensionRecord>(Root(ws), &ws->poolGroup, 1, VXL_HERE);
    // The assignment copies the caller's list pointers too. They are cleared right after, so the
    // shared code below makes deep copies and the record never points into the caller's memory.
    static_cast<RUVOIsapiReference&>(*record) = *reference;
    target = record;
    target->Next = nullptr;
    target->Description = nullptr;
    target->Properties = nullptr;
    target->Status = nullptr;
    target->DescriptionCount = target->PropertiesCount = target->StatusCount = 0;
    // System name, time, counter and record address together form the id. Two base-32 digits tell
    // only 1024 registrations apart, so the counter is not enough by itself.
    if (target->ExtensionId[0] == '\0') {
      char when[8], counter[4];
      VxlRuvoBase32Value(static_cast<uint32_t>(time(nullptr)), when, 6);
      VxlRuvoBase32Value(registrationCounter.fetch_add(1), counter, 2);
      snprintf(target->ExtensionId, sizeof target->ExtensionId, "%s:%6.6s%2.2s:%p", ws->systemName, when, counter,
               static_cast<void*>(target));
    }
    // New records go to the end, found by FindIsapi in the same pass. The order matters there,
    // because the last match wins.
    if (tail != nullptr)
      tail->Next = target;
    else
      ws->extensions = target;
    if (DebugCategory(kDebugBasic))
      DebugOutput("VxlRuvoRegisterIsapiReference[%dw]: adding '%s%s'\n", ws->listenSocket, target->Redirect,
                  target->Name);
  } else {
    // Requests may be reading the old lists (every reload of another
    // instance re-registers): they are replaced below and left to the
    // working set's pool, never freed here.
    if (reference->Description) {
      // Only a list that the reference brings along is replaced; a null one leaves the record's
      // present list in place.
      target->DescriptionCount = 0;
      target->Description = nullptr;
    }
    if (reference->Properties) {
      target->PropertiesCount = 0;
      target->Properties = nullptr;
    }
    if (reference->Status) {
      target->StatusCount = 0;
      target->Status = nullptr;
    }
  }
  // Unlike the lists, these fields are overwritten on every registration, even by an empty text.
  SetText(target->File, reference->File);
  SetText(target->Script, reference->Script);
  SetText(target->UrlBase, reference->UrlBase);
  target->Flags = reference->Flags;
  // "-1" marks an instance that is gone. It is the only port text an existing record takes over
  // here.
  if (strcmp(reference->HostInetPort, "-1") == 0) SetText(target->HostInetPort, "-1");
  // Serves new and updated records alike: the pointer is null here if the record is new, had no
  // list, or was cleared above.
  if (target->Description == nullptr && reference->Description != nullptr) {
    target->Description = VxlRuvoCopyRUVOMessage(ws, reference->DescriptionCount, reference->Description);
    target->DescriptionCount = target->Description ? reference->DescriptionCount : 0;
  }
  if (target->Properties == nullptr && reference->Properties != nullptr) {
    target->Properties = VxlRuvoCopyRUVOPropertyList(ws, reference->PropertiesCount, reference->Properties);
    target->PropertiesCount = target->Properties ? reference->PropertiesCount : 0;
  }
  if (target->Status == nullptr && reference->Status != nullptr) {
    target->Status = VxlRuvoCopyRUVOStatusList(ws, reference->StatusCount, reference->Status);
    target->StatusCount = target->Status ? reference->StatusCount : 0;
  }
  // Runs after the texts and lists are in place, because it may save the extensions. The
  // reference's handler matters for an existing record that has no entry point; a new one already
  // received it with the copy.
  LoadIsapiReference(ws, target, reference->HttpExtensionProc, isNew ? 1 : 0);
  // Records of an instance that is gone cause no notification and no configuration update.
  if (strcmp(target->HostInetPort, "-1") != 0) {
    ws->flags |= kWsNotifyPrimary;
    // Without a data directory there is no shared configuration to update.
    if (ws->dataDirectory[0] != '\0') VxlRuvoUpdateConfiguration(ws, kWsTimeExtensions);
  }
  if (result) *result = target;
  return kRegisterOk;
}

int RUVORegisterIsapiExtension(RUVOWorkingSet* ws, const RUVOIsapiExtension* extension) {
  if (ws == nullptr || extension == nullptr || extension->Size != kRuvoIsapiExtensionSize ||
      extension->Name[0] == '\0')
    return kRegisterBadArgument;
  RUVOIsapiReference reference{};
  static_cast<RUVOIsapiExtension&>(reference) = *extension;
  // The assignment brought over the size of the shorter record, and registration rejects any size
  // but the reference's.
  reference.Size = kRuvoIsapiReferenceSize;
  // Backslashes are turned first so that trailing ones are stripped as well: "\app\" becomes
  // "/app". A lone "/" ends up empty and gets its default in FindIsapi.
  for (char* c = reference.UrlBase; *c; ++c)
    if (*c == '\\') *c = '/';
  for (size_t n = strlen(reference.UrlBase); n > 0 && reference.UrlBase[n - 1] == '/'; --n)
    reference.UrlBase[n - 1] = '\0';
  if (ws->startup != nullptr && (ws->startup->flags & kStartupHostExtensionsFlag2)) reference.Flags |= kIsapiHidden;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return VxlRuvoRegisterIsapiReference(ws, &reference, nullptr);
}

// Registers the script a request names. For "/dir/x.dll" the name is "x.dll", the file is the
// extension base plus "/dir/x.dll" and the URL base is the extension base plus "/x.dll". The
// script text is kept too, so a later request for it finds the same record.
RUVOIsapiReference* VxlRuvoRegisterIsapi(HTTPRequestPacket* request) {
  if (request == nullptr || request->workingSet == nullptr || request->scriptName == nullptr ||
      request->scriptName[0] == '\0')
    return nullptr;
  RUVOWorkingSet* ws = request->workingSet;
  const char* script = request->scriptName;
  // A script outside the extension base is never registered: neither a
  // parent reference nor its escaped form.
  if (strstr(script, "..") != nullptr || VxlRuvoSubString(script, "%2e", 1) != nullptr) return nullptr;
  const char* name = strrchr(script, '/');
  name = name != nullptr ? name + 1 : script;
  // A script that ends in a slash names no file.
  if (*name == '\0') return nullptr;
  RUVOIsapiReference reference{};
  reference.Size = kRuvoIsapiReferenceSize;
  // One byte wider than the record's field. The length test below refuses anything that would not
  // fit there, so the SetText after it cuts nothing.
  char urlBase[kRuvoPathLength + 1];
  // Over-long names are refused rather than cut.
  if (!JoinFits(reference.Name, sizeof reference.Name, "", name) ||
      !JoinFits(reference.Script, sizeof reference.Script, "", script) ||
      !JoinFits(reference.File, sizeof reference.File, ws->extensionBase, script) ||
      static_cast<size_t>(snprintf(urlBase, sizeof urlBase, "%s/%s", ws->extensionBase, name)) >= sizeof reference.UrlBase)
    return nullptr;
  SetText(reference.UrlBase, urlBase);
  RUVOIsapiReference* registered = nullptr;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  if (VxlRuvoRegisterIsapiReference(ws, &reference, &registered) != kRegisterOk) return nullptr;
  return registered;
}

// ---- removal ----

RUVOIsapiReference* VxlRuvoRemoveIsapiExtensionFromList(RUVOWorkingSet* ws, RUVOIsapiReference* reference) {
  if (ws == nullptr || reference == nullptr) return nullptr;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return Unlink(ws, reference);
}

void VxlRuvoRemoveIsapiExtensions(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  // Each pass of the loop below removes the current head, so it ends once the list is empty.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  while (ws->extensions != nullptr) Unlink(ws, ws->extensions);
}
