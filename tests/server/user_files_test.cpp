// User cache directories: deleting by pattern and flags, checking a tree
// for new files, removing one user's directory; symbolic links that point
// out of the tree never lead the walks outside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "server/access/accounts.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::TempDir;
using servertest::WriteBytes;

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat s{};
  return lstat(path.c_str(), &s) == 0;
}

// Stamps access and modification time alike, and stamps a link rather than its target. A failed
// ASSERT leaves only this helper; the calling constructor or test runs on.
void SetTime(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A data directory with one user's cache, and a tree outside it that links
// in the cache point at.
struct Tree {
  TempDir data;
  TempDir outside;
  RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  std::string user;
  // About 28 hours back. The initializer runs before the constructor body, which stamps files with
  // it.
  const time_t old = time(nullptr) - 100000;
  Tree() {
    ws.startup = &startup;
    ws.poolGroup = kPoolNewGroup;
    // Zero would be a valid descriptor, so the zeroed field has to be set to -1.
    ws.listenSocket = -1;
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", data.path().c_str());
    // The directory name carries the user number as four hex digits: 0x2A gives USER002A.
    user = data / "cache/USER002A";
    std::filesystem::create_directories(user + "/PORT0901/Survey");
    WriteBytes(user + "/a.frm", "a");
    WriteBytes(user + "/b.txt", "b");
    WriteBytes(user + "/PORT0901/Survey/page.frm", "p");
    WriteBytes(outside / "keep.txt", "k");
    std::filesystem::create_directories(outside / "dir");
    WriteBytes(outside / "dir/deep.txt", "d");
    // A walk that follows this link would reach keep.txt and dir/deep.txt.
    symlink(outside.path().c_str(), (user + "/linkdir").c_str());
    symlink((outside / "keep.txt").c_str(), (user + "/linkfile").c_str());
    // Only the plain files are aged. PORT0901, Survey and the links keep their present times, so
    // the VerifyFiles test also shows that those times do not count.
    for (const std::string& p : {user + "/a.frm", user + "/b.txt", user + "/PORT0901/Survey/page.frm"})
      SetTime(p, old);
    // The outside files are new: only a walk that follows links sees them.
    SetTime(outside / "keep.txt", time(nullptr) + 1000);
    // Lies ahead of every limit that the VerifyFiles test passes, so following a link would change
    // its result.
    SetTime(outside / "dir/deep.txt", time(nullptr) + 1000);
  }
  // This body runs before the members are destroyed, so ws and both directories still exist while
  // the pools are freed.
  ~Tree() {
    if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
  bool OutsideIntact() const {
    return Exists(outside / "keep.txt") && Exists(outside / "dir/deep.txt") && Exists(outside / "dir");
  }
};

TEST(UserFiles, DeleteUserDirectoryRemovesItAllButNothingOutside) {
  Tree t;
  VxlRuvoDeleteUserDirectory(&t.ws, 0x2A);
  EXPECT_FALSE(Exists(t.user));
  EXPECT_TRUE(Exists(t.data / "cache"));
  EXPECT_TRUE(t.OutsideIntact());
}

TEST(UserFiles, DeleteUserDirectoryOfAnotherNumberTouchesNothing) {
  Tree t;
  VxlRuvoDeleteUserDirectory(&t.ws, 0x2B);
  EXPECT_TRUE(Exists(t.user + "/a.frm"));
  EXPECT_TRUE(Exists(t.user + "/PORT0901/Survey/page.frm"));
}

TEST(UserFiles, DeleteUserDirectoryThatIsALink) {
  Tree t;
  // The name must be free or symlink fails. remove_all deletes the links inside without following
  // them, so the outside tree is still whole for the call under test.
  std::filesystem::remove_all(t.user);
  ASSERT_EQ(symlink(t.outside.path().c_str(), t.user.c_str()), 0);
  VxlRuvoDeleteUserDirectory(&t.ws, 0x2A);
  EXPECT_FALSE(Exists(t.user));
  EXPECT_TRUE(t.OutsideIntact());
}

TEST(UserFiles, DeleteFilesByPatternAndFlags) {
  struct Case {
    const char* pattern;
    uint32_t flags;
    // What must still exist after the call; links stands for linkdir and linkfile together. The
    // second row shows that "*.*" also matches names without a dot, such as PORT0901. In the first
    // row linkdir goes without kDeleteDirectories, so a link to a directory is handled like a
    // file.
    bool aFrm, bTxt, port, links;
  };
  const Case cases[] = {
      {"/*.*", 0, false, false, true, false},  // plain files and links go, directories stay
      {"/*.*", kDeleteDirectories, false, false, false, false},
      {"/*.txt", kDeleteDirectories, true, false, true, true},
      {"/PORT*", kDeleteDirectories, true, true, false, true},
  };
  for (const Case& c : cases) {
    // Each case deletes files, so each needs a new tree.
    Tree t;
    VxlPoolGroup group = kPoolNewGroup;
    VxlRuvoDeleteFiles(&t.ws, &group, (t.user + c.pattern).c_str(), c.flags);
    EXPECT_EQ(Exists(t.user + "/a.frm"), c.aFrm) << c.pattern << " " << c.flags;
    EXPECT_EQ(Exists(t.user + "/b.txt"), c.bTxt) << c.pattern << " " << c.flags;
    EXPECT_EQ(Exists(t.user + "/PORT0901"), c.port) << c.pattern << " " << c.flags;
    EXPECT_EQ(Exists(t.user + "/linkdir"), c.links) << c.pattern << " " << c.flags;
    EXPECT_EQ(Exists(t.user + "/linkfile"), c.links) << c.pattern << " " << c.flags;
    EXPECT_TRUE(t.OutsideIntact()) << c.pattern << " " << c.flags;
    // The group is still kPoolNewGroup if the call stored none, and then there is nothing to
    // clear. This has to happen before t goes out of scope and frees all its pools.
    if (group != kPoolNewGroup) VxlRuvoClearPool(t.ws.poolRoot, group, VXL_HERE);
  }
}

TEST(UserFiles, DeleteFilesOfAMissingDirectoryIsHarmless) {
  Tree t;
  VxlRuvoDeleteFiles(&t.ws, &t.ws.poolGroup, (t.data / "cache/none/*.*").c_str(), kDeleteDirectories);
  EXPECT_TRUE(Exists(t.user + "/a.frm"));
}

// The last argument is the start value and comes back unchanged unless a matching file is newer
// than the limit, which turns it to 0.
TEST(UserFiles, VerifyFilesSeesOnlyNewPlainFilesInsideTheTree) {
  Tree t;
  const std::string pattern = t.user + "/*.*";
  const time_t limit = t.old + 10;
  EXPECT_EQ(VxlRuvoVerifyFiles(&t.ws, &t.ws.poolGroup, pattern.c_str(), limit, 1), 1)
      << "the new files are outside, reached only through links";
  EXPECT_EQ(VxlRuvoVerifyFiles(&t.ws, &t.ws.poolGroup, pattern.c_str(), limit, 0), 0) << "start value 0 stays";
  // Files stamped old are one second newer than this limit, so the start value 1 drops to 0.
  EXPECT_EQ(VxlRuvoVerifyFiles(&t.ws, &t.ws.poolGroup, pattern.c_str(), t.old - 1, 1), 0) << "older limit";

  SetTime(t.user + "/PORT0901/Survey/page.frm", limit + 1);
  EXPECT_EQ(VxlRuvoVerifyFiles(&t.ws, &t.ws.poolGroup, pattern.c_str(), limit, 1), 0)
      << "a new file two directories down counts";
  // page.frm is still newer than the limit, but "*.txt" matches only b.txt, which is old, and the
  // walk does not enter PORT0901.
  EXPECT_EQ(VxlRuvoVerifyFiles(&t.ws, &t.ws.poolGroup, (t.user + "/*.txt").c_str(), limit, 1), 1)
      << "the pattern limits the walk";
}

}  // namespace
