// Accounts: the rights table and rights word, group names, the account
// record's bytes, check values, the account list from [DefaultUserGroups],
// the internal list's password settings and the predicates on a request's
// user. Digests below were computed with md5sum, not with the code here.
#include "server/access/accounts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/access/sessions.h"
#include "server/base/debug.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"
#include "server/http/request.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;

// Check values of the internal list's records, none with a password:
// MD5 of "name:group::".
constexpr const char* kAnonymousCheck = "737EEEFA7617ED94EDD74E659B83035F";
constexpr const char* kLoginCheck = "7A21DD9917C0C23907267FC07DBC7D12";
constexpr const char* kAdministratorCheck = "70AC4267CDE2D14E7E96EFA13065227C";
constexpr const char* kOperatorCheck = "79472AB47286A2874267F8C7EE9EED38";
constexpr const char* kUserCheck = "F3CA9890915DE599968586C3E836CD89";

// Test double for a server: a zeroed working set plus a private directory serving as both data
// directory and extension base. The destructor's body runs before any member is destroyed, so the
// pools are freed while ws and dir still exist.
struct Instance {
  RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  TempDir dir;
  Instance() {
    ws.startup = &startup;
    ws.poolGroup = kPoolNewGroup;
    // Zeroing ws would leave descriptor 0, which is a valid one, so both are set to -1.
    ws.configurationFd = -1;
    ws.listenSocket = -1;
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", dir.path().c_str());
    snprintf(ws.extensionBase, sizeof ws.extensionBase, "%s", dir.path().c_str());
  }
  ~Instance() {
    // poolRoot stays null when a test allocated nothing. Once the pools are gone, the INI copy
    // made by SetIni is gone too.
    if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
  // The text GetDefaultUserGroups takes as the extension base's INI file.
  void SetIni(const std::string& text) {
    // memcpy brings over only the text itself, so the extra last byte is the terminating null only
    // because the allocation comes zeroed.
    char* copy = static_cast<char*>(VxlRuvoCallocMemory(&ws.poolRoot, &ws.poolGroup, text.size() + 1, 1, VXL_HERE));
    memcpy(copy, text.data(), text.size());
    ws.iniTexts[0] = copy;
  }
  // Copies the records up to the first one whose size is 0, which is how the list marks its end.
  // The copies are plain arrays and stay usable after the pools are freed; a null list gives an
  // empty vector.
  std::vector<RUVOUserGroup> Accounts() const {
    std::vector<RUVOUserGroup> out;
    for (const RUVOUserGroup* p = ws.accounts; p != nullptr && p->size != 0; ++p) out.push_back(*p);
    return out;
  }
};

TEST(Rights, TableRowsAndNames) {
  struct Row {
    const char* name;
    int assignable, read, write;
  };
  const Row expected[] = {{"administrator", 1, 4, 4}, {"operator", 1, 3, 3}, {"user", 1, 2, 2},
                          {"login in progress...", 0, 1, 1}, {"anonymous", 0, 1, 1}};
  int i = 0;
  for (; Rights[i].name != nullptr; ++i) {
    // Stops the test before a sixth row could index past expected; the count after the loop
    // catches a table that is too short.
    ASSERT_LT(i, 5);
    EXPECT_STREQ(Rights[i].name, expected[i].name);
    EXPECT_EQ(Rights[i].assignable, expected[i].assignable) << expected[i].name;
    EXPECT_EQ(Rights[i].readLevel, expected[i].read) << expected[i].name;
    EXPECT_EQ(Rights[i].writeLevel, expected[i].write) << expected[i].name;
  }
  EXPECT_EQ(i, 5);
  // Row 5 is the one with the null name. Its levels are what a group name found nowhere in the
  // table gets, as the "administrators" and "root" rows of the next test show.
  EXPECT_EQ(Rights[5].readLevel, 1);
  EXPECT_EQ(Rights[5].writeLevel, 1);
}

// In the result, bit 31 means the rights were evaluated, bit 0 grants reading and bit 1 grants
// writing. A right is granted when the required level is not 0 and the group's own level reaches
// it. An operator has level 3, so read 3 and write 4 give 0x80000001: reading passes, writing does
// not. An unknown name counts as level 1, but an empty one gets nothing even where level 1 would
// do.
TEST(Rights, RightsWordOfGroupOnProperty) {
  struct Case {
    const char* group;
    int read, write;
    uint32_t word;
  };
  const Case cases[] = {
      {"administrator", 4, 4, 0x80000003u},
      {"ADMINISTRATOR", 4, 4, 0x80000003u},   // names compare without case
      {"administrator", 0, 0, 0x80000000u},   // 0: nobody, not even administrators
      {"administrator", 1, 0, 0x80000001u},
      {"operator", 3, 4, 0x80000001u},
      {"operator", 4, 3, 0x80000002u},
      {"user", 2, 3, 0x80000001u},
      {"user", 3, 2, 0x80000002u},
      {"anonymous", 1, 1, 0x80000003u},
      {"anonymous", 2, 1, 0x80000002u},       // read level 2 is not for anonymous
      {"login in progress...", 2, 2, 0x80000000u},
      {"login in progress...", 1, 2, 0x80000001u},
      {"administrators", 4, 1, 0x80000002u},  // same length required: unknown, level 1
      {"root", 2, 2, 0x80000000u},
      {"", 1, 1, 0x80000000u},                // empty group: evaluated, nothing granted
  };
  for (const Case& c : cases)
    EXPECT_EQ(VxlRuvoRightsOfGroup(c.group, c.read, c.write), c.word) << c.group << " " << c.read << "/" << c.write;
}

TEST(Rights, GetAccessRightsUsesTheRequestsGroup) {
  HTTPRequestPacket request{};
  char name[] = "Config";
  // The last two values are the required levels, read 2 and write 4. Level 3 of an operator
  // therefore passes only the first, and level 4 of an administrator passes both.
  RUVOPropertyList property{24, name, 0, nullptr, 2, 4};
  // Bit 31 is clear in this start value, so it can't be mistaken for an evaluated word: if either
  // call with a null argument stored a result, the comparison would fail.
  uint32_t rights = 0x1234;
  VxlRuvoGetAccessRights(nullptr, &property, &rights);
  VxlRuvoGetAccessRights(&request, nullptr, &rights);
  EXPECT_EQ(rights, 0x1234u) << "missing arguments leave the word alone";
  VxlRuvoGetAccessRights(&request, &property, &rights);
  EXPECT_EQ(rights, 0x80000000u) << "no group: evaluated only";
  snprintf(request.userGroup, sizeof request.userGroup, "operator");
  VxlRuvoGetAccessRights(&request, &property, &rights);
  EXPECT_EQ(rights, 0x80000001u);
  snprintf(request.userGroup, sizeof request.userGroup, "administrator");
  VxlRuvoGetAccessRights(&request, &property, &rights);
  EXPECT_EQ(rights, 0x80000003u);
}

// This lookup is exact, including case and trailing spaces, unlike the rights lookup above, which
// accepts "ADMINISTRATOR". The two groups with assignable 0 are refused although they are in the
// table.
TEST(Rights, OnlyAccountGroupsAreAssignable) {
  const std::pair<const char*, int> cases[] = {
      {"administrator", 1}, {"operator", 1},  {"user", 1},          {"anonymous", 0},
      {"login in progress...", 0}, {"Administrator", 0}, {"user ", 0}, {"use", 0},
      {"", 0},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidGroup(name), valid) << "'" << name << "'";
  EXPECT_EQ(IsValidGroup(nullptr), 0);
}

// The record's bytes, laid out by hand.
std::vector<uint8_t> RecordBytes(uint32_t size, uint32_t reserved, const std::string& name, const std::string& group,
                                 const std::string& text, const std::string& hash, const std::string& check) {
  // The zero fill supplies every terminator and all padding. The texts start at 8, 72, 136, 200
  // and 233, which leaves 64 bytes for each of the first three and 33 for each of the two digests,
  // 266 in all. Nothing checks lengths here, so a longer text would run into the next field.
  std::vector<uint8_t> b(266, 0);
  // Least significant byte first: 266 is 0x010A and becomes 0A 01 00 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(size >> (8 * i));
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(reserved >> (8 * i));
  memcpy(&b[8], name.data(), name.size());
  memcpy(&b[72], group.data(), group.size());
  memcpy(&b[136], text.data(), text.size());
  memcpy(&b[200], hash.data(), hash.size());
  memcpy(&b[233], check.data(), check.size());
  return b;
}

TEST(UserGroupRecord, BytesAtTheirOffsetsAndBack) {
  RUVOUserGroup record{};
  record.size = 266;
  // Four different bytes, so a swapped byte order would show in the comparison.
  record.reserved = 0x01020304;
  snprintf(record.name, sizeof record.name, "admin");
  snprintf(record.group, sizeof record.group, "administrator");
  snprintf(record.reservedText, sizeof record.reservedText, "x");
  snprintf(record.hash, sizeof record.hash, "36ABBBF1029A1D2F6EBC4F3218BD0967");
  snprintf(record.check, sizeof record.check, "E174206D2ED58B0A0B87F5E10612F063");
  // The encoder has to write all 266 bytes, padding included. Any byte it skipped would stay 0xEE
  // and differ from the expected zero.
  std::vector<uint8_t> bytes(266, 0xEE);
  VxlRuvoEncodeUserGroup(record, bytes.data());
  EXPECT_EQ(bytes, RecordBytes(266, 0x01020304, "admin", "administrator", "x", record.hash, record.check));
  RUVOUserGroup back{};
  VxlRuvoDecodeUserGroup(bytes.data(), &back);
  EXPECT_EQ(back.size, 266u);
  EXPECT_EQ(back.reserved, 0x01020304u);
  EXPECT_STREQ(back.name, "admin");
  EXPECT_STREQ(back.group, "administrator");
  EXPECT_STREQ(back.reservedText, "x");
  EXPECT_STREQ(back.hash, record.hash);
  EXPECT_STREQ(back.check, record.check);
}

TEST(UserGroupRecord, UnterminatedFieldsComeBackTerminated) {
  // No field contains a null here, so the decoder has to end each text itself, giving up the last
  // byte of the field: 63 characters from 64 bytes, 32 from 33.
  std::vector<uint8_t> bytes(266, 'A');
  RUVOUserGroup back{};
  VxlRuvoDecodeUserGroup(bytes.data(), &back);
  EXPECT_EQ(strlen(back.name), 63u);
  EXPECT_EQ(strlen(back.group), 63u);
  EXPECT_EQ(strlen(back.reservedText), 63u);
  EXPECT_EQ(strlen(back.hash), 32u);
  EXPECT_EQ(strlen(back.check), 32u);
}

TEST(UserGroupRecord, CheckValueCoversAllFourTexts) {
  RUVOUserGroup record{};
  record.size = 266;
  snprintf(record.name, sizeof record.name, "admin");
  snprintf(record.group, sizeof record.group, "administrator");
  snprintf(record.hash, sizeof record.hash, "36ABBBF1029A1D2F6EBC4F3218BD0967");
  VxlRuvoComputeCheckValue(&record);
  EXPECT_STREQ(record.check, "E174206D2ED58B0A0B87F5E10612F063");
  EXPECT_EQ(VxlRuvoCheckValueMatches(record), 1);
  for (char* field : {record.name, record.group, record.reservedText, record.hash}) {
    RUVOUserGroup changed = record;
    // The loop holds pointers into record, so each is turned into an offset and applied to the
    // copy. The copy keeps the check value computed for the original, which must then no longer
    // match.
    char* at = reinterpret_cast<char*>(&changed) + (field - reinterpret_cast<char*>(&record));
    // Choosing between two letters guarantees a real change whatever the first character was. In
    // the empty reservedText it turns the text into "z", so an unused field is covered as well.
    at[0] = at[0] == 'z' ? 'y' : 'z';
    EXPECT_EQ(VxlRuvoCheckValueMatches(changed), 0) << "a changed field must fail the check";
  }
}

TEST(DefaultUserGroups, NoSectionInstallsTheInternalListWithoutPasswords) {
  // The third text has the section but no Account line in it, and still gets the internal list:
  // the section header alone doesn't replace the defaults.
  for (const std::string ini : {"", "[LoginUrls]\nUrl=/x\n", "[DefaultUserGroups]\nOther=1\n"}) {
    Instance a;
    a.SetIni(ini);
    GetDefaultUserGroups(&a.ws);
    const auto list = a.Accounts();
    ASSERT_EQ(list.size(), 5u) << ini;
    const char* names[] = {"anonymous", "login in progress...", "administrator", "operator", "user"};
    const char* checks[] = {kAnonymousCheck, kLoginCheck, kAdministratorCheck, kOperatorCheck, kUserCheck};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_STREQ(list[i].name, names[i]);
      EXPECT_STREQ(list[i].group, names[i]);
      EXPECT_STREQ(list[i].hash, "") << "no built-in password";
      EXPECT_STREQ(list[i].check, checks[i]);
    }
    // Compares addresses, not contents. Installing passwords writes hashes into the list, and in a
    // shared table these would show up in every other working set.
    EXPECT_NE(a.ws.accounts, UserGroupList) << "each server gets its own copy";
  }
  for (int i = 0; i < kUserGroupCount; ++i) EXPECT_STREQ(DefaultPasswords[i], "");
}

TEST(DefaultUserGroups, PasswordSettingsOfTheInternalList) {
  Instance a;
  // The entries go by row of the internal list, so index 2 is the administrator. Null and empty
  // entries both leave the hash empty.
  const char* passwords[kUserGroupCount] = {nullptr, "", "pw", "", nullptr};
  VxlRuvoInstallDefaultList(&a.ws, passwords);
  const auto list = a.Accounts();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_STREQ(list[2].hash, "31307006D8499395DF1FC9BE9A1C456B");  // MD5("administrator:pw")
  for (size_t i : {0u, 1u, 3u, 4u}) EXPECT_STREQ(list[i].hash, "") << i;
  // The check value covers the hash, so it has to be computed after the hash is stored; otherwise
  // the administrator's record would fail here.
  for (const auto& r : list) EXPECT_EQ(VxlRuvoCheckValueMatches(r), 1) << r.name;
}

TEST(DefaultUserGroups, AccountRecordsFromTheIni) {
  struct Case {
    const char* line;
    bool kept;
    const char* name;
    const char* group;
    const char* hash;
  };
  // The first ":" ends the name and the first ";" ends the password, so
  // "admin:pa:ss;administrator" gives the password "pa:ss", while "bob:a;b;user" leaves "b;user"
  // as its group, which is not a valid one. The key compares without case and spaces around the
  // values are dropped, which is why the first three rows share one hash. The group must match
  // exactly.
  const Case cases[] = {
      {"Account=bob:secret;user", true, "bob", "user", "A59A6C1D937C68BC201C58811E663410"},
      {"account = bob:secret;   user", true, "bob", "user", "A59A6C1D937C68BC201C58811E663410"},
      {"Account=  bob:secret  ;operator", true, "bob", "operator", "A59A6C1D937C68BC201C58811E663410"},
      {"Account=admin:pa:ss;administrator", true, "admin", "administrator", "36ABBBF1029A1D2F6EBC4F3218BD0967"},
      {"Account=bob:;user", true, "bob", "user", ""},  // no password: no hash anyone could compute
      {"Account=bob:secret;User", false, nullptr, nullptr, nullptr},
      {"Account=bob:secret;anonymous", false, nullptr, nullptr, nullptr},
      {"Account=bob:secret user", false, nullptr, nullptr, nullptr},
      {"Account=bobsecret;user", false, nullptr, nullptr, nullptr},
      {"Account=:secret;user", false, nullptr, nullptr, nullptr},
      {"Account=bob:a;b;user", false, nullptr, nullptr, nullptr},  // cut at the first ";"
  };
  for (const Case& c : cases) {
    Instance a;
    a.SetIni(std::string("[DefaultUserGroups]\n") + c.line + "\n");
    GetDefaultUserGroups(&a.ws);
    const auto list = a.Accounts();
    // The two built-in records come first in either case. A rejected line gives 2 records, not 5:
    // a bad Account line does not bring back the internal list with its administrator.
    ASSERT_EQ(list.size(), c.kept ? 3u : 2u) << c.line;
    EXPECT_STREQ(list[0].name, "anonymous");
    EXPECT_STREQ(list[1].name, "login in progress...");
    for (const auto& r : list) EXPECT_EQ(VxlRuvoCheckValueMatches(r), 1) << c.line;
    // A rejected row has null expectations and no third record to look at.
    if (!c.kept) continue;
    EXPECT_STREQ(list[2].name, c.name) << c.line;
    EXPECT_STREQ(list[2].group, c.group) << c.line;
    EXPECT_STREQ(list[2].hash, c.hash) << c.line;
  }
}

TEST(DefaultUserGroups, SeveralAccountsInOrderOtherSectionsIgnored) {
  Instance a;
  // Account lines before the section and after the next header don't count. The malformed one in
  // the middle is skipped without ending the scan, so bob is still found.
  a.SetIni(
      "Account=top:x;user\n"
      "[DefaultUserGroups]\n"
      "Account=admin:pa:ss;administrator\n"
      "Account=broken\n"
      "Account=bob:secret;user\n"
      "[LoginUrls]\n"
      "Account=later:x;user\n");
  GetDefaultUserGroups(&a.ws);
  const auto list = a.Accounts();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_STREQ(list[2].name, "admin");
  EXPECT_STREQ(list[3].name, "bob");
  EXPECT_EQ(a.ws.accounts[4].size, 0u) << "the list ends with a size-0 record";
}

TEST(DefaultUserGroups, TracesShowNoPasswordOrHash) {
  TempDir dir;
  const std::string trace = dir / "trace.bug";
  // The trace output is global to the process, so the categories are reset and the file is closed
  // further down, before it is read and before other tests run.
  DebugSupportOpen(nullptr, trace.c_str(), -1);
  DebugSetCategories(kDebugSecurity | kDebugConfiguration | kDebugInformation);
  {
    // Its destructor runs at the end of this block with the trace still open, so anything traced
    // while the pools are freed is searched too.
    Instance a;
    a.SetIni("[DefaultUserGroups]\nAccount=admin:pa:ss;administrator\n");
    GetDefaultUserGroups(&a.ws);
    const char* passwords[kUserGroupCount] = {nullptr, nullptr, "pw", nullptr, nullptr};
    VxlRuvoInstallDefaultList(&a.ws, passwords);
  }
  DebugSetCategories(kDebugBasic);
  DebugSupportClose();
  const std::string text = ReadBytes(trace);
  // These two matches prove that tracing was on; without them an empty trace would pass the search
  // for secrets.
  EXPECT_NE(text.find("GetDefaultUserGroups, user list, verification"), std::string::npos) << text;
  EXPECT_NE(text.find("'admin'"), std::string::npos) << text;
  // In order: the INI password, the start of its hash, the start of the hash for
  // "administrator:pw", and the start of the admin record's check value, which is derived from the
  // hash.
  for (const char* secret : {"pa:ss", "36ABBBF1", "31307006", "E174206D"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

// A request with or without a session, for the predicates.
struct RequestWithSession {
  HTTPRequestPacket request{};
  RUVOHttpSession session{};
  RequestWithSession(const char* account, const char* sessionGroup, const char* requestGroup) {
    snprintf(session.accountName, sizeof session.accountName, "%s", account);
    snprintf(session.group, sizeof session.group, "%s", sessionGroup);
    snprintf(request.userGroup, sizeof request.userGroup, "%s", requestGroup);
    // Points into this same object, so it must not be copied or moved: a copy's request would
    // still refer to the original's session.
    request.session = &session;
  }
};

TEST(UserPredicates, WithoutASessionAnonymousAndNeverAdministrator) {
  HTTPRequestPacket request{};
  // The group in the request claims administrator, yet without a session behind it both predicates
  // ignore it. A null request gets the same answers.
  snprintf(request.userGroup, sizeof request.userGroup, "administrator");
  EXPECT_EQ(VxlRuvoIsAnonymousUser(&request), 1);
  EXPECT_EQ(VxlRuvoIsAdministratorGroup(&request), 0);
  EXPECT_EQ(VxlRuvoSetLoginInProgress(&request), 0);
  EXPECT_EQ(VxlRuvoIsAnonymousUser(nullptr), 1);
  EXPECT_EQ(VxlRuvoIsAdministratorGroup(nullptr), 0);
}

TEST(UserPredicates, EachGroup) {
  struct Case {
    const char* account;
    const char* sessionGroup;
    const char* requestGroup;
    int anonymous, administrator;
  };
  // Administrator needs the exact group name in the session and in the request as well. If either
  // is missing or differs, the user counts as anonymous, so with an administrator's session and an
  // "anonymous" request the result is 1 and 0.
  const Case cases[] = {
      {"admin", "administrator", "administrator", 0, 1},
      {"op", "operator", "operator", 0, 0},
      {"bob", "user", "user", 0, 0},
      {"anonymous", "anonymous", "anonymous", 1, 0},
      {"login in progress...", "login in progress...", "login in progress...", 1, 0},
      // The session is an administrator's but this request proved nothing.
      {"admin", "administrator", "anonymous", 1, 0},
      {"admin", "administrator", "", 1, 0},
      // A request group the session no longer has (logged out meanwhile).
      {"anonymous", "anonymous", "administrator", 1, 0},
      {"admin", "Administrator", "Administrator", 1, 0},
  };
  for (const Case& c : cases) {
    RequestWithSession r(c.account, c.sessionGroup, c.requestGroup);
    EXPECT_EQ(VxlRuvoIsAnonymousUser(&r.request), c.anonymous) << c.account << "/" << c.requestGroup;
    EXPECT_EQ(VxlRuvoIsAdministratorGroup(&r.request), c.administrator) << c.account << "/" << c.requestGroup;
  }
}

TEST(UserPredicates, LoginInProgressOnlyFromAnonymous) {
  RequestWithSession anonymous("anonymous", "anonymous", "anonymous");
  // A result of 1 means the session was changed: account name and group both take the in-progress
  // name. The repeated call finds that name instead of "anonymous" and returns 0, and the user
  // still counts as anonymous.
  EXPECT_EQ(VxlRuvoSetLoginInProgress(&anonymous.request), 1);
  EXPECT_STREQ(anonymous.session.accountName, "login in progress...");
  EXPECT_STREQ(anonymous.session.group, "login in progress...");
  EXPECT_EQ(VxlRuvoSetLoginInProgress(&anonymous.request), 0) << "already in progress";
  EXPECT_EQ(VxlRuvoIsAnonymousUser(&anonymous.request), 1);

  // A session that already has an account must keep it, so the call returns 0 and leaves both
  // texts as they were.
  RequestWithSession named("bob", "user", "user");
  EXPECT_EQ(VxlRuvoSetLoginInProgress(&named.request), 0);
  EXPECT_STREQ(named.session.accountName, "bob");
  EXPECT_STREQ(named.session.group, "user");
}

}  // namespace
