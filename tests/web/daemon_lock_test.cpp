// The daemon's single-instance lock: the first taker holds it, a second is
// refused while the first lives, and the lock is free again once its
// holder is gone.
#include "report/daemon_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/web/web_test_support.h"

namespace {

TEST(DaemonLock, OneHolderAtATimeAndFreeOnceItsHolderEnds) {
  webtest::ReportDir dir;
  const std::string data = dir.path() + "/spool/wbem";  // made on demand
  EXPECT_EQ(DaemonLockHeld(data.c_str()), 0);
  int fd = DaemonLockAcquire(data.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(DaemonLockHeld(data.c_str()), 1);
  EXPECT_EQ(DaemonLockAcquire(data.c_str()), -1);
  EXPECT_EQ(std::stol(webtest::ReadFile(data + "/kellid.pid")), static_cast<long>(getpid()));

  // A child of the holder (after exec it keeps no copy) cannot take it either.
  pid_t child = fork();
  if (child == 0) _exit(DaemonLockAcquire(data.c_str()) == -1 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  close(fd);
  EXPECT_EQ(DaemonLockHeld(data.c_str()), 0);
  fd = DaemonLockAcquire(data.c_str());
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(DaemonLock, SymbolicLinkInPlaceOfThePidFileIsNotFollowed) {
  webtest::ReportDir dir;
  const std::string target = dir.Put("elsewhere", "keep");
  ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/kellid.pid").c_str()), 0);
  EXPECT_EQ(DaemonLockAcquire(dir.path().c_str()), -2);
  EXPECT_EQ(webtest::ReadFile(target), "keep");
  EXPECT_EQ(DaemonLockHeld(""), 0);
  EXPECT_EQ(DaemonLockAcquire(nullptr), -2);
}

}  // namespace
