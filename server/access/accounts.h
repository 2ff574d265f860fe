// Accounts, groups and rights: the rights table with its access levels, the
// account record (also the access list file's record) and its byte codec,
// the built-in account lists, the account list built from "vxlruvd.ini",
// the per-property rights check and the predicates on a request's user.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "server/http/extension_registry.h"
#include "server/base/pool.h"

struct RUVOWorkingSet;
struct HTTPRequestPacket;

// Access levels; a higher level may do everything a lower one may.
enum : int {
  kLevelNobody = 0,
  kLevelAnonymous = 1,
  kLevelUser = 2,
  kLevelOperator = 3,
  kLevelAdministrator = 4,
};

// Rights word bits.
constexpr uint32_t kRightsEvaluated = 0x80000000u;
constexpr uint32_t kRightsRead = 0x1u;
constexpr uint32_t kRightsWrite = 0x2u;

extern const char Administrator[];    // "administrator"
extern const char Operator[];         // "operator"
extern const char User[];             // "user"
extern const char LoginInProgress[];  // "login in progress..."
extern const char Anonymous[];        // "anonymous"

// One row of the rights table; the table ends with a row without a name.
struct VxlRightsRow {
  const char* name;
  int assignable;
  int readLevel;
  int writeLevel;
};
extern const VxlRightsRow Rights[];

// One account. The byte layout (kUserGroupRecordSize bytes, little-endian)
// is the same in the access list file; the text fields are NUL-terminated.
constexpr uint32_t kUserGroupRecordSize = 266;
constexpr size_t kUserGroupNameSize = 64;
constexpr size_t kUserGroupHashSize = 33;
struct RUVOUserGroup {
  uint32_t size;  // kUserGroupRecordSize; 0 ends a list
  uint32_t reserved;
  char name[kUserGroupNameSize];
  char group[kUserGroupNameSize];
  char reservedText[kUserGroupNameSize];
  char hash[kUserGroupHashSize];   // MD5 of "name:password", or empty
  char check[kUserGroupHashSize];  // MD5 of "name:group:reservedText:hash"
};

void VxlRuvoEncodeUserGroup(const RUVOUserGroup& record, uint8_t* out);  // kUserGroupRecordSize bytes
// Every text field comes back NUL-terminated, whatever the bytes held.
void VxlRuvoDecodeUserGroup(const uint8_t* in, RUVOUserGroup* record);
// Recomputes the record's check value from its four text fields.
void VxlRuvoComputeCheckValue(RUVOUserGroup* record);
// 1 when the stored check value is the one its text fields give.
int VxlRuvoCheckValueMatches(const RUVOUserGroup& record);

// The built-in lists, each ended by a record of size 0: the two entries every
// list built from the INI starts with, and the internal default list.
extern const RUVOUserGroup HiddenGroupList[];
extern const RUVOUserGroup UserGroupList[];
constexpr int kHiddenGroupCount = 2;
constexpr int kUserGroupCount = 5;
// The initial password setting of each entry of UserGroupList; all empty as
// shipped, so no account of the internal list has a password.
extern const char* const DefaultPasswords[kUserGroupCount];

int IsValidGroup(const char* group);
// Builds the active list from [DefaultUserGroups] of the extension base's
// "vxlruvd.ini", or installs a copy of the internal default list.
void GetDefaultUserGroups(RUVOWorkingSet* ws);
// The internal default list with the given password settings (one per entry
// of UserGroupList, null or empty for none) becomes the active list.
void VxlRuvoInstallDefaultList(RUVOWorkingSet* ws, const char* const* passwords);
// Number of records before the terminating one.
int VxlRuvoCountUserGroups(const RUVOUserGroup* list);

// RUVOMessage and RUVOPropertyList (an extension's named rights) are the
// extension registry's records.

// The rights of the request's group on PROPERTY into *rights.
void VxlRuvoGetAccessRights(HTTPRequestPacket* request, const RUVOPropertyList* property, uint32_t* rights);
// The same for a group name (the rights table's part of the check).
uint32_t VxlRuvoRightsOfGroup(const char* group, int readAccess, int writeAccess);

// Predicates on the request's user. Without a session the request is
// anonymous and never an administrator.
int VxlRuvoIsAnonymousUser(HTTPRequestPacket* request);
int VxlRuvoIsAdministratorGroup(HTTPRequestPacket* request);
int VxlRuvoSetLoginInProgress(HTTPRequestPacket* request);

// Per-user cache directories. Flags of VxlRuvoDeleteFiles: which entries of
// the pattern besides plain files go; symbolic links are removed themselves,
// never followed.
enum : uint32_t {
  kDeleteReadOnly = 1,
  kDeleteHidden = 2,
  kDeleteSystem = 4,
  kDeleteDirectories = 16,
};
void VxlRuvoDeleteFiles(RUVOWorkingSet* ws, VxlPoolGroup* group, const char* pattern, uint32_t flags);
// START while no plain file under PATTERN is newer than TIME, else 0.
int VxlRuvoVerifyFiles(RUVOWorkingSet* ws, VxlPoolGroup* group, const char* pattern, time_t time, int start);
void VxlRuvoDeleteUserDirectory(RUVOWorkingSet* ws, uint32_t userNumber);
