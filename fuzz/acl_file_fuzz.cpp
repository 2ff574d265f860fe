// Random bytes as an access list file: the checked decoder, and for a file
// it accepts, the records' texts terminated, their check values holding and
// the encoder's bytes decoding to the same records. Also the
// account lines of [DefaultUserGroups] from the same bytes as INI text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/access/accounts.h"
#include "server/access/acl_file.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<RUVOUserGroup> records(kAclMaximumRecords + 1);
  int count = -1;
  const char* failure = VxlRuvoDecodeAclFile(data, size, records.data(), &count);
  if (failure == nullptr) {
    if (count < 0 || count > kAclMaximumRecords) abort();
    for (int i = 0; i < count; ++i) {
      const RUVOUserGroup& r = records[static_cast<size_t>(i)];
      if (r.size != kUserGroupRecordSize || strnlen(r.name, sizeof r.name) == sizeof r.name ||
          strnlen(r.check, sizeof r.check) != 32 || VxlRuvoCheckValueMatches(r) != 1)
        abort();
    }
    records[static_cast<size_t>(count)] = RUVOUserGroup{};
    const size_t length = VxlRuvoAclFileSize(records.data());
    if (length > size) abort();
    // Bytes behind a text's NUL are not kept: the encoded file is the
    // normal form, which decodes to the same records and encodes to itself.
    std::vector<uint8_t> again(length);
    VxlRuvoEncodeAclFile(records.data(), again.data());
    if (memcmp(again.data(), data, kAclSignatureSize + 8) != 0) abort();
    std::vector<RUVOUserGroup> back(kAclMaximumRecords + 1);
    int backCount = -1;
    if (VxlRuvoDecodeAclFile(again.data(), again.size(), back.data(), &backCount) != nullptr || backCount != count)
      abort();
    back[static_cast<size_t>(count)] = RUVOUserGroup{};
    std::vector<uint8_t> third(length);
    VxlRuvoEncodeAclFile(back.data(), third.data());
    if (third != again) abort();
  } else if (count != 0) {
    abort();
  }

  // The same bytes as the INI text an account list is built from.
  static RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  ws.startup = &startup;
  ws.poolGroup = kPoolNewGroup;
  ws.configurationFd = -1;
  const std::string text = "[DefaultUserGroups]\n" + std::string(reinterpret_cast<const char*>(data), size);
  char* copy = static_cast<char*>(VxlRuvoCallocMemory(&ws.poolRoot, &ws.poolGroup, text.size() + 1, 1, VXL_HERE));
  memcpy(copy, text.c_str(), text.size() + 1);
  ws.iniTexts[0] = copy;
  GetDefaultUserGroups(&ws);
  for (const RUVOUserGroup* p = ws.accounts; p != nullptr && p->size != 0; ++p)
    if (VxlRuvoCheckValueMatches(*p) != 1 || (p > ws.accounts + 1 && IsValidGroup(p->group) != 1)) abort();
  if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  return 0;
}
