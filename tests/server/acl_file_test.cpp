// The access list file: its bytes for the default accounts (laid out by
// hand here), the round trip, damaged files rebuilt with the broken one kept
// aside, modes, and a writer killed in the middle of rewrites.
#include "server/access/acl_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "server/access/accounts.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// Keeps the access list and the INI file in separate directories, data and base, so a test can
// give one server another's list while its own INI stays different. The INI is written in the
// constructor, before any read can look for it; with an empty text no file is made.
struct Instance {
  RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  TempDir data;
  TempDir base;
  explicit Instance(const std::string& ini = "") {
    ws.startup = &startup;
    ws.poolGroup = kPoolNewGroup;
    ws.configurationFd = -1;
    ws.listenSocket = -1;
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", data.path().c_str());
    snprintf(ws.extensionBase, sizeof ws.extensionBase, "%s", base.path().c_str());
    if (!ini.empty()) servertest::WriteBytes(base / "vxlruvd.ini", ini);
  }
  ~Instance() {
    if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
  std::string AclPath() const { return data / "VXLRUVD.ACL"; }
  // Returns the account names in list order, ending at the size-0 record; a null list gives an
  // empty vector.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const RUVOUserGroup* p = ws.accounts; p != nullptr && p->size != 0; ++p) out.emplace_back(p->name);
    return out;
  }
};

using Names = std::vector<std::string>;
const Names kDefaultNames = {"anonymous", "login in progress...", "administrator", "operator", "user"};

// One record as the file holds it, built byte by byte.
std::string Record(const std::string& name, const std::string& group, const std::string& hash,
                   const std::string& check) {
  // Each replace swaps a run of zeros for a text of the same length, so the record stays 266 bytes
  // long. Bytes 4 to 7 and 136 to 199 are left zero.
  std::string r(266, '\0');
  r[0] = '\x0A';  // 266 = 0x010A, little-endian
  r[1] = '\x01';
  r.replace(8, name.size(), name);
  r.replace(72, group.size(), group);
  r.replace(200, hash.size(), hash);
  r.replace(233, check.size(), check);
  return r;
}

// The length is explicit because the signature includes its terminating null: 24 characters and
// the null make 25. Built from the literal alone, the string would stop before it and every record
// offset would be one too low.
const std::string kSignature("Vexlan-WBEM-AclFile, 1.1\0", 25);

// The file for the internal default list; check values from md5sum of
// "name:group::".
std::string DefaultFileBytes() {
  return kSignature + Record("anonymous", "anonymous", "", "737EEEFA7617ED94EDD74E659B83035F") +
         Record("login in progress...", "login in progress...", "", "7A21DD9917C0C23907267FC07DBC7D12") +
         Record("administrator", "administrator", "", "70AC4267CDE2D14E7E96EFA13065227C") +
         Record("operator", "operator", "", "79472AB47286A2874267F8C7EE9EED38") +
         Record("user", "user", "", "F3CA9890915DE599968586C3E836CD89");
}

// A file that can't be examined gives 0, so comparing with 0600 also fails when the file is
// missing. The mask removes the file type bits.
mode_t ModeOf(const std::string& path) {
  struct stat s{};
  return stat(path.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(AclFile, NameInTheDataDirectory) {
  Instance a;
  char buffer[300];
  ASSERT_NE(VxlRuvoGetAclFileName(&a.ws, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), a.AclPath());
  // Too short for the path: the function must return null, not a cut-off name.
  char small[8];
  EXPECT_EQ(VxlRuvoGetAclFileName(&a.ws, small, sizeof small), nullptr);
}

TEST(AclFile, NoIniNoFileGivesTheDefaultAccountsFile) {
  Instance a;
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt);
  EXPECT_EQ(a.Names(), kDefaultNames);
  const std::string bytes = ReadBytes(a.AclPath());
  // 25 bytes of signature and 5 records of 266. No size-0 record is stored; the end of the file
  // ends the list.
  EXPECT_EQ(bytes.size(), 1355u);
  EXPECT_EQ(bytes, DefaultFileBytes());
  EXPECT_EQ(ModeOf(a.AclPath()), 0600u);
  EXPECT_FALSE(Exists(a.AclPath() + ".bad")) << "nothing was there to keep";
  EXPECT_FALSE(Exists(a.AclPath() + ".new"));
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRead) << "the file written is valid";
}

TEST(AclFile, WriteBeforeAnyReadWritesTheInternalList) {
  Instance a;
  // ws.accounts is still null here, so the writer has to install the internal list itself.
  EXPECT_EQ(WriteACL(&a.ws), 0);
  EXPECT_EQ(ReadBytes(a.AclPath()), DefaultFileBytes());
}

TEST(AclFile, AccountsFromTheIniRoundTrip) {
  Instance a("[DefaultUserGroups]\nAccount=admin:pa:ss;administrator\n");
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt);
  const std::string expected =
      kSignature + Record("anonymous", "anonymous", "", "737EEEFA7617ED94EDD74E659B83035F") +
      Record("login in progress...", "login in progress...", "", "7A21DD9917C0C23907267FC07DBC7D12") +
      Record("admin", "administrator", "36ABBBF1029A1D2F6EBC4F3218BD0967", "E174206D2ED58B0A0B87F5E10612F063");
  EXPECT_EQ(ReadBytes(a.AclPath()), expected);

  // A second server reading the same file takes its accounts as they are,
  // without looking at the INI.
  Instance b("[DefaultUserGroups]\nAccount=other:x;user\n");
  // Its INI names a different account, so finding "admin" below proves that the list came from the
  // file.
  WriteBytes(b.AclPath(), expected);
  EXPECT_EQ(VxlRuvoReadACL(&b.ws), kAclRead);
  EXPECT_EQ(b.Names(), (Names{"anonymous", "login in progress...", "admin"}));
  EXPECT_STREQ(b.ws.accounts[2].hash, "36ABBBF1029A1D2F6EBC4F3218BD0967");
  EXPECT_EQ(b.ws.accounts[3].size, 0u);
}

TEST(AclFile, UnchangedFileKeepsTheActiveList) {
  Instance a;
  ASSERT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt);
  RUVOUserGroup* before = a.ws.accounts;
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRead);
  // Compares the address: a new list with equal contents would fail, because an unchanged file
  // must not replace the list in use.
  EXPECT_EQ(a.ws.accounts, before);
}

TEST(AclFile, RecordsAfterAnEndRecordAreIgnored) {
  Instance a;
  std::string bytes = DefaultFileBytes();
  // Offset 557 is the size field of the third record. Size 0 ends the list there, and the file
  // still counts as valid although three complete records follow.
  bytes.replace(25 + 2 * 266, 4, std::string(4, '\0'));
  WriteBytes(a.AclPath(), bytes);
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRead);
  EXPECT_EQ(a.Names(), (Names{"anonymous", "login in progress..."}));
}

TEST(AclFile, DamagedFilesAreRebuiltAndKeptAside) {
  const std::string good = DefaultFileBytes();
  // Changes one byte in a copy of the good file. Offsets are 25 for the signature, 266 for each
  // record before the one meant, then the field's offset within it.
  auto changed = [&](size_t at, char c) {
    std::string b = good;
    b[at] = c;
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The sizes become 267 in the first record and 522 in the fourth, and neither is 266. Ten zero
  // bytes at the end are an incomplete record, not an end record. In the "huge" case the sixth
  // record has size 0, which would normally end a valid list, so the file must be refused for its
  // length.
  const Case cases[] = {
      {"signature only", good.substr(0, 25)},
      {"truncated in a record", good.substr(0, 25 + 266 + 100)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"trailing part of a record", good + std::string(10, '\0')},
      {"bad signature", changed(3, 'X')},
      {"first record size", changed(25, '\x0B')},
      {"later record size", changed(25 + 3 * 266 + 1, '\x02')},
      {"account name changed", changed(25 + 2 * 266 + 8, 'A')},
      {"check value changed", changed(25 + 266 + 233, '0')},
      {"check value not hex", changed(25 + 266 + 233, 'g')},
      {"name without its end", [&] {
         std::string b = good;
         b.replace(25 + 8, 64, std::string(64, 'n'));
         return b;
       }()},
      {"huge", good + std::string(2000 * 266, '\0')},
      {"random", [] {
         std::string b(4000, '\0');
         // A fixed start value gives the same bytes on each run, so a failure can be repeated.
         uint32_t x = 12345;
         for (char& c : b) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    // The INI has an account of its own, so the names below show that the list was rebuilt from it
    // and not rescued from the damaged file.
    Instance a("[DefaultUserGroups]\nAccount=bob:secret;user\n");
    WriteBytes(a.AclPath(), c.bytes);
    // Starts with wider permissions, so 0600 on the file kept aside shows that its mode was
    // tightened and not just carried over.
    chmod(a.AclPath().c_str(), 0644);
    EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt) << c.what;
    EXPECT_EQ(a.Names(), (Names{"anonymous", "login in progress...", "bob"})) << c.what;
    EXPECT_EQ(ReadBytes(a.AclPath() + ".bad"), c.bytes) << c.what;
    EXPECT_EQ(ModeOf(a.AclPath() + ".bad"), 0600u) << c.what;
    EXPECT_EQ(ModeOf(a.AclPath()), 0600u) << c.what;
    EXPECT_EQ(ReadBytes(a.AclPath()).size(), 25u + 3 * 266) << c.what;
    EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRead) << c.what << ": the rebuilt file is valid";
  }
}

TEST(AclFile, EmptyFileIsRecreatedWithoutKeepingIt) {
  Instance a;
  // With no bytes in it there is nothing worth keeping, so it is treated like a missing file and
  // not like a damaged one.
  WriteBytes(a.AclPath(), "");
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt);
  EXPECT_FALSE(Exists(a.AclPath() + ".bad"));
  EXPECT_EQ(ReadBytes(a.AclPath()), DefaultFileBytes());
}

TEST(AclFile, ExistingFileIsTightened) {
  Instance a;
  WriteBytes(a.AclPath(), DefaultFileBytes());
  chmod(a.AclPath().c_str(), 0664);
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRead);
  EXPECT_EQ(ModeOf(a.AclPath()), 0600u);
}

TEST(AclFile, UnopenableFileLeavesTheListAlone) {
  Instance a;
  ASSERT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt);
  RUVOUserGroup* before = a.ws.accounts;
  unlink(a.AclPath().c_str());
  // A directory can't be opened as the list file even by root, whom mode bits would not stop. The
  // read must report this without rebuilding, so the accounts already loaded stay active.
  ASSERT_EQ(mkdir(a.AclPath().c_str(), 0700), 0);  // a directory in its place
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclNotOpen);
  EXPECT_EQ(a.ws.accounts, before);
  EXPECT_NE(WriteACL(&a.ws), 0);
}

TEST(AclFile, DecodeAndEncodeAgree) {
  const std::string good = DefaultFileBytes();
  std::vector<RUVOUserGroup> records(kAclMaximumRecords);
  // A start value no decoded file can give, so the decoder has to set the count.
  int count = -1;
  ASSERT_EQ(VxlRuvoDecodeAclFile(reinterpret_cast<const uint8_t*>(good.data()), good.size(), records.data(), &count),
            nullptr);
  ASSERT_EQ(count, 5);
  // The decoder reports a count, but the size and encode functions receive only the array, so they
  // need a size-0 record to find the end.
  records[5] = RUVOUserGroup{};
  EXPECT_EQ(VxlRuvoAclFileSize(records.data()), good.size());
  std::string out(good.size(), '\xEE');
  VxlRuvoEncodeAclFile(records.data(), reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(out, good);
}

// A writer killed with SIGKILL at any point of a rewrite leaves either the
// list it had written before or the one it was writing.
TEST(AclFile, KilledWriterLeavesAWholeList) {
  Instance a;
  Instance withAccounts("[DefaultUserGroups]\nAccount=admin:pa:ss;administrator\n");
  ASSERT_EQ(VxlRuvoReadACL(&withAccounts.ws), kAclRebuilt);
  const std::string three = ReadBytes(withAccounts.AclPath());
  const std::string five = DefaultFileBytes();
  GetDefaultUserGroups(&a.ws);  // five accounts
  RUVOUserGroup* fiveList = a.ws.accounts;
  // This list belongs to the pools of withAccounts, which therefore has to outlive all rounds.
  RUVOUserGroup* threeList = withAccounts.ws.accounts;

  // Every round reuses the same directory, so whatever a killed writer leaves behind must not stop
  // the next one.
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      for (unsigned i = 0;; ++i) {
        // After fork this changes only the child's copy of ws; the parent's list pointer stays as
        // it was.
        a.ws.accounts = (i & 1) ? threeList : fiveList;
        // _exit skips the exit handlers and buffered output inherited from the parent. The two
        // codes tell a failed write of the list from a failed write to the pipe.
        if (WriteACL(&a.ws) != 0) _exit(2);
        if (i == 0 || (i & 63) == 0) {
          const char byte = 1;
          if (write(ready[1], &byte, 1) != 1) _exit(3);
        }
      }
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking forever.
    close(ready[1]);
    // Let the child finish a number of rewrites that grows each round.
    char byte;
    // The child reports after its first rewrite and then after every 64th, so round 0 waits for 1
    // rewrite and round 5 for at least 321.
    for (int k = 0; k <= round; ++k) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed instead of being killed";
    const std::string bytes = ReadBytes(a.AclPath());
    EXPECT_TRUE(bytes == three || bytes == five) << "round " << round << ": " << bytes.size() << " bytes";
    EXPECT_EQ(ModeOf(a.AclPath()), 0600u);
    Instance reader;
    snprintf(reader.ws.dataDirectory, sizeof reader.ws.dataDirectory, "%s", a.data.path().c_str());
    // A torn file would be rebuilt and give kAclRebuilt, so kAclRead from a fresh working set
    // confirms the list is whole.
    EXPECT_EQ(VxlRuvoReadACL(&reader.ws), kAclRead) << "round " << round;
    EXPECT_FALSE(Exists(a.AclPath() + ".bad")) << "round " << round;
  }
}

}  // namespace

namespace {

// Account lines hold passwords in plain text, so building the list from them also sets the INI
// file to 0600.
TEST(AclFile, IniFileWithAccountsIsMadePrivate) {
  Instance a("[DefaultUserGroups]\nAccount=bob:secret;user\n");
  chmod((a.base / "vxlruvd.ini").c_str(), 0644);
  EXPECT_EQ(VxlRuvoReadACL(&a.ws), kAclRebuilt);
  EXPECT_EQ(ModeOf(a.base / "vxlruvd.ini"), 0600u);

  Instance b("[LoginUrls]\nUrl=/open\n");
  chmod((b.base / "vxlruvd.ini").c_str(), 0644);
  EXPECT_EQ(VxlRuvoReadACL(&b.ws), kAclRebuilt);
  EXPECT_EQ(ModeOf(b.base / "vxlruvd.ini"), 0644u) << "no accounts: left as it is";
}

}  // namespace
