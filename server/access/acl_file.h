// The access list file "VXLRUVD.ACL" of the data directory: a signature and
// the active account list's records. Written whole to a new file that
// replaces the old one, read and verified at configuration time; a damaged
// file is kept aside as "VXLRUVD.ACL.bad" and rebuilt from the defaults.
#pragma once
#include <cstddef>
#include <cstdint>

struct RUVOWorkingSet;
struct RUVOUserGroup;

constexpr char WbemAclSignature[] = "Vexlan-WBEM-AclFile, 1.1";
constexpr size_t kAclSignatureSize = 25;  // the text and its NUL
static_assert(sizeof WbemAclSignature == kAclSignatureSize);
// More records than this make a file invalid.
constexpr int kAclMaximumRecords = 1024;

// Results of VxlRuvoReadACL.
enum : int {
  kAclRead = 0,      // the file was valid and is the active list
  kAclRebuilt = 1,   // the file was missing or damaged and has been rebuilt
  kAclNotOpen = -1,  // the file could not be opened; the list is unchanged
};

// "<data directory>/VXLRUVD.ACL" into BUFFER; null when it does not fit.
char* VxlRuvoGetAclFileName(RUVOWorkingSet* ws, char* buffer, size_t size);
// Writes the active list (UserGroupList when there is none): 0, or an
// error number with the old file left in place.
int WriteACL(RUVOWorkingSet* ws);
int VxlRuvoReadACL(RUVOWorkingSet* ws);

// The file's bytes for a list (signature and records up to the size-0 one).
size_t VxlRuvoAclFileSize(const RUVOUserGroup* list);
void VxlRuvoEncodeAclFile(const RUVOUserGroup* list, uint8_t* out);
// Checks a whole file's bytes; the records go to RECORDS (room for
// kAclMaximumRecords) and their number to *count. 0 when valid, else the
// message that says why.
const char* VxlRuvoDecodeAclFile(const uint8_t* data, size_t size, RUVOUserGroup* records, int* count);
