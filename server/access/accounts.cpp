// Accounts and rights: the rights table, the account record codec, the
// built-in lists, the account list from [DefaultUserGroups], the rights of a
// request's group on a property and the predicates on the request's user.
#include "server/access/accounts.h"

#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/le_bytes.h"
#include "server/access/md5.h"
#include "server/access/sessions.h"
#include "server/base/debug.h"
#include "server/base/ini_files.h"
#include "server/base/os_layer.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"
#include "server/http/request.h"

// Decides which accounts exist, which group each belongs to and what a group may do with a
// property. GetDefaultUserGroups turns the INI file's Account values into a list, or falls back to
// VxlRuvoInstallDefaultList. Both finish the hashes, then the check values, and hand the list to
// MakeActive last, because request threads read it without a lock. The codec functions move a
// record to and from its fixed byte layout. Rights depend on the request's own group, while the
// predicates also look at the session and hold the sessions section for that.
const char Administrator[] = "administrator";
const char Operator[] = "operator";
const char User[] = "user";
const char LoginInProgress[] = "login in progress...";
const char Anonymous[] = "anonymous";

// Lookups stop at the nameless last row, whose levels then apply to an unknown group. The second
// column is what IsValidGroup tests: 0 keeps an INI account from being put in the anonymous or
// login-in-progress group.
const VxlRightsRow Rights[] = {
    {Administrator, 1, kLevelAdministrator, kLevelAdministrator},
    {Operator, 1, kLevelOperator, kLevelOperator},
    {User, 1, kLevelUser, kLevelUser},
    {LoginInProgress, 0, kLevelAnonymous, kLevelAnonymous},
    {Anonymous, 0, kLevelAnonymous, kLevelAnonymous},
    {nullptr, 0, kLevelAnonymous, kLevelAnonymous},
};

namespace {

// Byte layout of one account record.
constexpr size_t kOffSize = 0;
constexpr size_t kOffReserved = 4;
constexpr size_t kOffName = 8;
constexpr size_t kOffGroup = kOffName + kUserGroupNameSize;
constexpr size_t kOffReservedText = kOffGroup + kUserGroupNameSize;
constexpr size_t kOffHash = kOffReservedText + kUserGroupNameSize;
constexpr size_t kOffCheck = kOffHash + kUserGroupHashSize;
// 8 + 64 = 72, 72 + 64 = 136, 136 + 64 = 200, 200 + 33 = 233, and 233 + 33 gives the record's 266
// bytes. The access list reader checks fields at these offsets as literal numbers, so a layout
// change has to be made there too.
static_assert(kOffGroup == 72 && kOffReservedText == 136 && kOffHash == 200 && kOffCheck == 233);
static_assert(kOffCheck + kUserGroupHashSize == kUserGroupRecordSize);

constexpr const char kIniSection[] = "DefaultUserGroups";
constexpr const char kAccountKey[] = "Account";
constexpr int kIniKeyLength = 80;
constexpr int kIniValueLength = 300;

// The zero-initialised record supplies the terminators and leaves hash and check empty. Nothing
// bounds the copy, so both texts must be shorter than 64 characters.
constexpr RUVOUserGroup Entry(const char* name, const char* group) {
  RUVOUserGroup record{};
  record.size = kUserGroupRecordSize;
  for (size_t i = 0; name[i] != '\0'; ++i) record.name[i] = name[i];
  for (size_t i = 0; group[i] != '\0'; ++i) record.group[i] = group[i];
  return record;
}

// Cuts the text to size - 1 characters and zeroes the rest, so no older content remains behind a
// shorter text. size must be at least 1, or size - 1 wraps around.
void CopyText(char* out, size_t size, const char* text, size_t length) {
  if (length >= size) length = size - 1;
  memcpy(out, text, length);
  memset(out + length, 0, size - length);
}

void PutText(uint8_t* out, size_t width, const char* text) {
  // Looking at no more than width - 1 bytes keeps the last byte zero even if the text has no
  // terminator: a full 64-byte field is written as 63 characters and a NUL.
  const size_t length = strnlen(text, width - 1);
  memcpy(out, text, length);
  memset(out + length, 0, width - length);
}

void GetText(const uint8_t* in, size_t width, char* out) {
  const size_t length = strnlen(reinterpret_cast<const char*>(in), width - 1);
  memcpy(out, in, length);
  memset(out + length, 0, width - length);
}

// Equal texts, both bounded by a record field's width.
bool Same(const char* field, const char* text) {
  const size_t n = strlen(text);
  // A text of 64 characters or more could not be stored with its terminator, so it never matches.
  return n < kUserGroupNameSize && strncmp(field, text, kUserGroupNameSize) == 0;
}

// Compares digests without an early exit, so the time taken says nothing
// about where they differ.
bool EqualDigests(const char* a, const char* b, size_t size) {
  unsigned char difference = 0;
  for (size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void Trim(const char** begin, const char** end) {
  while (*begin < *end && IsBlank(**begin)) ++*begin;
  while (*end > *begin && IsBlank((*end)[-1])) --*end;
}

// The new list becomes the active one. The previous list stays allocated:
// request threads read accounts without a lock, so a block they may still
// be reading is never freed while the server runs (the working set's pool
// releases it at the end).
void MakeActive(RUVOWorkingSet* ws, RUVOUserGroup* list) {
  // The release store publishes the filled records together with the pointer, so the list must be
  // complete before this call. VxlRuvoReadACL and WriteACL hold the same section while they use
  // the active list.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  __atomic_store_n(&ws->accounts, list, __ATOMIC_RELEASE);
}

RUVOUserGroup* NewList(RUVOWorkingSet* ws, int count) {
  // The extra record is the terminator of size 0. The callers do not write it, so they depend on
  // the records arriving zeroed.
  return VxlRuvoNew<RUVOUserGroup>(&ws->poolRoot, &ws->poolGroup, static_cast<size_t>(count) + 1, VXL_HERE);
}

// Fills RECORD from one "Account" value (name ":" password ";" group);
// false when the value is not a usable account.
bool ParseAccount(const char* value, RUVOUserGroup* record) {
  // The first semicolon ends the password, so a password cannot contain one.
  const char* semicolon = strchr(value, ';');
  if (semicolon == nullptr) return false;
  const char* group = semicolon + 1;
  while (*group == ' ') ++group;
  // The match is exact and case-sensitive, and it refuses the two groups that are not assignable.
  if (!IsValidGroup(group)) return false;
  const char* begin = value;
  const char* end = semicolon;
  Trim(&begin, &end);
  // The first colon ends the name and later ones belong to the password: "alice:a:b; operator"
  // gives the name alice, the password a:b and the group operator. Blanks just before the colon
  // stay in the name, since only the outer ends were trimmed.
  const char* colon = static_cast<const char*>(memchr(begin, ':', static_cast<size_t>(end - begin)));
  if (colon == nullptr) return false;
  const size_t nameLength = static_cast<size_t>(colon - begin);
  // A longer name would be cut in the record and never match its hash.
  if (nameLength == 0 || nameLength >= kUserGroupNameSize) return false;
  *record = RUVOUserGroup{};
  record->size = kUserGroupRecordSize;
  CopyText(record->name, sizeof record->name, begin, nameLength);
  const char* gb = group;
  const char* ge = group + strlen(group);
  Trim(&gb, &ge);
  CopyText(record->group, sizeof record->group, gb, static_cast<size_t>(ge - gb));
  for (char* p = record->group; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  // An empty password leaves the account without a hash: a hash of the
  // bare name would let anyone compute its tokens.
  if (colon + 1 < end) {
    // Hashes the trimmed text as it stands, name and colon included, the same form the default
    // list uses.
    const std::string text(begin, end);
    VxlRuvoMD5Buffer(text.c_str(), record->hash);
  }
  return true;
}

// The INI file holds passwords: nobody but its owner may read it. Only a
// regular file of ours is changed, never the target of a link.
void TightenIniFile(RUVOWorkingSet* ws) {
  const std::string path = std::string(ws->extensionBase) + "/vxlruvd.ini";
  struct stat status{};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) return;
  // Keeps the owner's bits and clears the others: 0644 becomes 0600.
  if ((status.st_mode & 077) != 0) chmod(path.c_str(), status.st_mode & 0700);
}

}  // namespace

const RUVOUserGroup HiddenGroupList[] = {
    Entry(Anonymous, Anonymous),
    Entry(LoginInProgress, LoginInProgress),
    RUVOUserGroup{},
};

// The order matters: a passwords array is matched by index, so 2 is the administrator, 3 the
// operator and 4 the user. These entries carry no check value; it is computed in the copy made for
// a server.
const RUVOUserGroup UserGroupList[] = {
    Entry(Anonymous, Anonymous),         Entry(LoginInProgress, LoginInProgress),
    Entry(Administrator, Administrator), Entry(Operator, Operator),
    Entry(User, User),                   RUVOUserGroup{},
};

const char* const DefaultPasswords[kUserGroupCount] = {"", "", "", "", ""};

// Fields are stored one by one because the struct cannot be written as a block: alignment usually
// pads it to 268 bytes, and its integers follow the host's byte order.
void VxlRuvoEncodeUserGroup(const RUVOUserGroup& record, uint8_t* out) {
  le::Store32(out + kOffSize, record.size);
  le::Store32(out + kOffReserved, record.reserved);
  PutText(out + kOffName, kUserGroupNameSize, record.name);
  PutText(out + kOffGroup, kUserGroupNameSize, record.group);
  PutText(out + kOffReservedText, kUserGroupNameSize, record.reservedText);
  PutText(out + kOffHash, kUserGroupHashSize, record.hash);
  PutText(out + kOffCheck, kUserGroupHashSize, record.check);
}

// Takes size over without judging it; VxlRuvoDecodeAclFile tests the size before it calls here.
void VxlRuvoDecodeUserGroup(const uint8_t* in, RUVOUserGroup* record) {
  record->size = le::Load32(in + kOffSize);
  record->reserved = le::Load32(in + kOffReserved);
  GetText(in + kOffName, kUserGroupNameSize, record->name);
  GetText(in + kOffGroup, kUserGroupNameSize, record->group);
  GetText(in + kOffReservedText, kUserGroupNameSize, record->reservedText);
  GetText(in + kOffHash, kUserGroupHashSize, record->hash);
  GetText(in + kOffCheck, kUserGroupHashSize, record->check);
}

// Call this after the last change to name, group, reservedText or hash, since a later change makes
// the stored value stale. size and reserved are not covered.
void VxlRuvoComputeCheckValue(RUVOUserGroup* record) {
  std::string text;
  text.reserve(4 * kUserGroupNameSize);
  text.append(record->name, strnlen(record->name, kUserGroupNameSize - 1)).append(":");
  text.append(record->group, strnlen(record->group, kUserGroupNameSize - 1)).append(":");
  text.append(record->reservedText, strnlen(record->reservedText, kUserGroupNameSize - 1)).append(":");
  text.append(record->hash, strnlen(record->hash, kUserGroupHashSize - 1));
  VxlRuvoMD5Buffer(text.c_str(), record->check);
}

// Recomputes in a copy, so the caller's record keeps its stored value for the comparison.
int VxlRuvoCheckValueMatches(const RUVOUserGroup& record) {
  RUVOUserGroup copy = record;
  VxlRuvoComputeCheckValue(&copy);
  return EqualDigests(copy.check, record.check, kUserGroupHashSize) ? 1 : 0;
}

// A null list counts as empty. A list without its record of size 0 would be read past its end.
int VxlRuvoCountUserGroups(const RUVOUserGroup* list) {
  int n = 0;
  if (list != nullptr)
    while (list[n].size != 0) ++n;
  return n;
}

// Case matters here, unlike in VxlRuvoRightsOfGroup: "Operator" is refused, "operator" accepted.
int IsValidGroup(const char* group) {
  if (group == nullptr) return 0;
  for (const VxlRightsRow* row = Rights; row->name != nullptr; ++row)
    if (row->assignable && strcmp(row->name, group) == 0) return 1;
  return 0;
}

void VxlRuvoInstallDefaultList(RUVOWorkingSet* ws, const char* const* passwords) {
  if (ws == nullptr) return;
  if (DebugCategory(kDebugSecurity)) DebugOutput("GetDefaultUserGroups, internal list, passwords\n");
  // A copy per server: the static table is shared by every instance.
  RUVOUserGroup* list = NewList(ws, kUserGroupCount);
  for (int i = 0; i < kUserGroupCount; ++i) {
    list[i] = UserGroupList[i];
    const char* password = passwords != nullptr ? passwords[i] : nullptr;
    // The hash stays empty unless a password is given and OSUseDefaultPasswords agrees.
    if (password != nullptr && password[0] != '\0' && OSUseDefaultPasswords() != 0) {
      const std::string text = std::string(list[i].name) + ":" + password;
      VxlRuvoMD5Buffer(text.c_str(), list[i].hash);
    }
    // Must follow the hash, which is part of the checked text.
    VxlRuvoComputeCheckValue(&list[i]);
  }
  MakeActive(ws, list);
}

void GetDefaultUserGroups(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  // The text is kept in the working set, so a later call parses the same text and does not read
  // the file again.
  if (ws->iniTexts[0] == nullptr) {
    const std::string path = std::string(ws->extensionBase) + "/vxlruvd.ini";
    ws->iniTexts[0] = VxlRuvoReadOnlyIniFile(ws, path.c_str());
  }
  const char* text = ws->iniTexts[0];
  // Without the section the record walk would start at the top of the file.
  const bool present = text != nullptr && FindIniSection(text, kIniSection) != nullptr;
  char name[kIniKeyLength + 1];
  char value[kIniValueLength + 1];
  // The first pass only counts Account values to size the list, starting from the two hidden
  // entries.
  int count = kHiddenGroupCount;
  const char* cursor = nullptr;
  int length = 0;
  while (present && VxlRuvoGetSectionRecord(text, kIniSection, &cursor, &length, name, sizeof name, value,
                                            sizeof value) != nullptr &&
         length > 0)
    if (strcasecmp(name, kAccountKey) == 0) ++count;
  // Only a missing section or one without Account values leads to the default list. If values
  // exist but none is usable, the list holds just the hidden entries.
  if (count == kHiddenGroupCount) {
    VxlRuvoInstallDefaultList(ws, DefaultPasswords);
    return;
  }
  TightenIniFile(ws);
  RUVOUserGroup* list = NewList(ws, count);
  for (int i = 0; i < kHiddenGroupCount; ++i) list[i] = HiddenGroupList[i];
  int used = kHiddenGroupCount;
  // A null cursor starts the second pass at the beginning of the section again.
  cursor = nullptr;
  while (used < count &&
         VxlRuvoGetSectionRecord(text, kIniSection, &cursor, &length, name, sizeof name, value, sizeof value) !=
             nullptr &&
         length > 0) {
    if (strcasecmp(name, kAccountKey) != 0) continue;
    if (!ParseAccount(value, &list[used])) {
      // The slot stays at size 0 and is reused by the next good value, or ends the list. With
      // three Account values, one of them bad, count is 5 but used ends at 4.
      list[used] = RUVOUserGroup{};
      continue;
    }
    if (DebugCategory(kDebugSecurity))
      DebugOutput("GetDefaultUserGroups: account '%s' group '%s'\n", list[used].name, list[used].group);
    ++used;
  }
  memset(value, 0, sizeof value);
  if (DebugCategory(kDebugSecurity)) DebugOutput("GetDefaultUserGroups, user list, verification\n");
  for (int i = 0; i < used; ++i) VxlRuvoComputeCheckValue(&list[i]);
  MakeActive(ws, list);
}

// An operator (level 3) on a property with read level 2 and write level 4 gets 0x80000001:
// evaluated and readable, not writable. kLevelNobody denies that access even to administrators,
// and an empty group gets the evaluated bit alone.
uint32_t VxlRuvoRightsOfGroup(const char* group, int readAccess, int writeAccess) {
  uint32_t rights = kRightsEvaluated;
  if (group == nullptr || group[0] == '\0') return rights;
  const VxlRightsRow* row = Rights;
  for (; row->name != nullptr; ++row)
    if (strcasecmp(row->name, group) == 0) break;
  if (readAccess != kLevelNobody && row->readLevel >= readAccess) rights |= kRightsRead;
  if (writeAccess != kLevelNobody && row->writeLevel >= writeAccess) rights |= kRightsWrite;
  return rights;
}

void VxlRuvoGetAccessRights(HTTPRequestPacket* request, const RUVOPropertyList* property, uint32_t* rights) {
  // On a null argument *rights is left untouched, so the caller has to initialise it.
  if (request == nullptr || property == nullptr || rights == nullptr) return;
  char group[sizeof request->userGroup];
  CopyText(group, sizeof group, request->userGroup, strnlen(request->userGroup, sizeof request->userGroup - 1));
  *rights = VxlRuvoRightsOfGroup(group, property->ReadAccess, property->WriteAccess);
  if (group[0] != '\0' && DebugCategory(kDebugSecurity))
    DebugOutput("VxlRuvoGetAccessRights[%d]: %s %08X\n", request->socket,
                property->Name != nullptr ? property->Name : "", *rights);
}

int VxlRuvoIsAnonymousUser(HTTPRequestPacket* request) {
  if (request == nullptr || request->session == nullptr) return 1;
  // The request's own group decides: only an accepted login makes it one of
  // the account groups.
  char group[sizeof request->userGroup];
  CopyText(group, sizeof group, request->userGroup, strnlen(request->userGroup, sizeof request->userGroup - 1));
  if (!IsValidGroup(group)) return 1;
  // Session fields can change under other requests, so they are read inside the section. A valid
  // group is not enough: a session whose account is still anonymous counts as anonymous.
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  return Same(request->session->accountName, Anonymous) ? 1 : 0;
}

// Both the request's group and the session's current group must be administrator, so a request
// that carries the group fails once its session has lost it.
int VxlRuvoIsAdministratorGroup(HTTPRequestPacket* request) {
  if (request == nullptr || request->session == nullptr) return 0;
  if (!Same(request->userGroup, Administrator)) return 0;
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  return Same(request->session->group, Administrator) ? 1 : 0;
}

int VxlRuvoSetLoginInProgress(HTTPRequestPacket* request) {
  if (request == nullptr || request->session == nullptr) return 0;
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  RUVOHttpSession* session = request->session;
  // Only an anonymous session can enter this state. A second call finds the new account name and
  // returns 0, so one caller gets the 1. Name and group change within one section, so a reader
  // holding it never sees a mixed pair.
  if (!Same(session->accountName, Anonymous)) return 0;
  CopyText(session->accountName, sizeof session->accountName, LoginInProgress, strlen(LoginInProgress));
  CopyText(session->group, sizeof session->group, LoginInProgress, strlen(LoginInProgress));
  return 1;
}
