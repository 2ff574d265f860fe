// The file side of the operating-system layer: searches with shell
// patterns, the locked open across processes and descriptors, directory
// building, the string helpers and path splitting.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "server/base/os_layer.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::TempDir;

using servertest::WriteBytes;

// Every entry of one search, name -> attributes.
std::map<std::string, uint32_t> Search(const std::string& pattern, intptr_t* first = nullptr) {
  // The map orders the names, so results do not depend on the order in which the directory lists
  // them.
  std::map<std::string, uint32_t> found;
  OSFindRecord record;
  intptr_t handle = OSFindFirstFile(pattern.c_str(), &record);
  // The handle is passed out for comparison with -1 only; a valid one is already closed when
  // Search returns.
  if (first != nullptr) *first = handle;
  if (handle == -1) return found;
  // The first call has already filled the record, so it is stored before the next entry is asked
  // for.
  do found[record.name] = record.attributes;
  while (OSFindNextFile(handle, &record) == 0);
  OSFindClose(handle);
  return found;
}

// Gives each test a fresh directory with four files, one of them hidden and one without an
// extension, and a subdirectory with a file of its own. The names differ in case and in their dots
// so that a pattern matching too much or too little shows up.
class FileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no search runs on an
    // empty path.
    ASSERT_FALSE(dir.path().empty());
    WriteBytes(dir / "a.ini", "alpha");
    WriteBytes(dir / "b.INI", "bravo!");
    WriteBytes(dir / ".hidden.ini", "h");
    WriteBytes(dir / "readme", "r");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // The patterns applied to the parent directory must not return this file, which shows that a
    // search does not descend.
    WriteBytes(dir / "sub/inner.ini", "i");
  }
  TempDir dir;
};

TEST_F(FileSearch, PatternsSelectEntries) {
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.ini", {"a.ini"}},  // case-sensitive, leading dot not matched by '*'
      {"*.INI", {"b.INI"}},
      {"*.*", {"a.ini", "b.INI", "readme", "sub"}},  // "*.*" means every name
      {"*", {"a.ini", "b.INI", "readme", "sub"}},
      {".*.ini", {".hidden.ini"}},
      {"?.ini", {"a.ini"}},
      {"[ab].*", {"a.ini", "b.INI"}},
      {"sub", {"sub"}},
  };
  for (const Case& c : cases) {
    auto found = Search(dir / c.pattern);
    std::vector<std::string> names;
    for (auto& [name, attributes] : found) names.push_back(name);
    std::vector<std::string> expected = c.names;
    // The names found come out of the map in sorted order, so the expected list has to be sorted
    // as well.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.pattern;
  }
}

TEST_F(FileSearch, NoMatchOrMissingDirectoryIsMinusOne) {
  // Three ways to find nothing: no matching name, no such directory, and a directory whose one
  // file has another extension.
  for (const std::string& pattern : {dir / "*.none", dir / "missing/*", dir / "sub/*.txt"}) {
    // Starting from 0 makes sure that the -1 checked below was set by the search.
    intptr_t handle = 0;
    EXPECT_TRUE(Search(pattern, &handle).empty()) << pattern;
    EXPECT_EQ(handle, -1) << pattern;
  }
}

TEST_F(FileSearch, RecordCarriesFlagsSizeAndTimes) {
  // Access and write time get different values so that swapping them would be noticed.
  ASSERT_EQ(OSSetFileTime((dir / "b.INI").c_str(), 1000000, 2000000), 0);
  auto found = Search(dir / "*");
  ASSERT_EQ(found.count("sub"), 1u);
  EXPECT_EQ(found["sub"] & kFindDirectory, kFindDirectory);
  for (const char* file : {"a.ini", "b.INI", "readme"})
    EXPECT_EQ(found[file] & (kFindReadOnly | kFindHidden | kFindSystem | kFindDirectory), 0u) << file;

  OSFindRecord record;
  // The pattern fits b.INI alone, so the next step has to report the end with -1. The handle stays
  // open after that and still needs closing.
  intptr_t handle = OSFindFirstFile((dir / "b.*").c_str(), &record);
  ASSERT_NE(handle, -1);
  EXPECT_STREQ(record.name, "b.INI");
  // The six bytes are those of "bravo!" written in SetUp.
  EXPECT_EQ(record.size, 6u);
  EXPECT_EQ(record.accessTime, 1000000);
  EXPECT_EQ(record.writeTime, 2000000);
  EXPECT_STREQ(record.directory, dir.path().c_str());
  EXPECT_EQ(OSFindNextFile(handle, &record), -1);
  OSFindClose(handle);
}

TEST_F(FileSearch, LinkToDirectoryIsNotADirectory) {
  // Recursive deletes follow the directory flag; a link must not lead them
  // out of the tree.
  ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
  auto found = Search(dir / "link");
  ASSERT_EQ(found.count("link"), 1u);
  EXPECT_EQ(found["link"] & kFindDirectory, 0u);
}

TEST_F(FileSearch, RelativePatternSearchesCurrentDirectory) {
  char saved[4096];
  ASSERT_NE(OSGetCurrentDirectory(saved, sizeof saved), nullptr);
  ASSERT_EQ(OSSetCurrentDirectory((dir / "sub").c_str()), 0);
  auto found = Search("*.ini");
  // The old directory is restored before the results are checked, as the setting is shared by the
  // whole process.
  EXPECT_EQ(OSSetCurrentDirectory(saved), 0);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found.count("inner.ini"), 1u);
}

TEST(FileSearchHandle, CloseIgnoresNonPositiveHandles) {
  OSFindClose(0);
  OSFindClose(-1);
  OSFindRecord record;
  EXPECT_EQ(OSFindNextFile(-1, &record), -1);
}

// sopen ------------------------------------------------------------------

// Runs body in a child process; its exit status.
template <typename Body>
int InChild(Body body) {
  pid_t child = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise run or be written twice.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal counts as 255, so a crash cannot pass for the 0 that the callers
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(LockedOpen, ConflictsWithAnotherProcess) {
  TempDir dir;
  std::string path = dir / "shared.cfg";
  int fd = sopen(path.c_str(), O_RDWR | O_CREAT, F_WRLCK, 0664);
  ASSERT_GE(fd, 0);
  // Another process: write and read locks fail at once; a classic POSIX lock
  // conflicts too.
  EXPECT_EQ(InChild([&] { return sopen(path.c_str(), O_RDWR, F_WRLCK, 0) == -1 && errno == EAGAIN ? 0 : 1; }), 0);
  EXPECT_EQ(InChild([&] { return sopen(path.c_str(), O_RDWR, F_RDLCK, 0) == -1 ? 0 : 1; }), 0);
  // The zeroed lock has start 0 and length 0, which covers the file to its end however far it
  // grows. F_SETLK returns at once instead of waiting, so a conflict shows as -1.
  EXPECT_EQ(InChild([&] {
              int other = open(path.c_str(), O_RDWR);
              struct flock lock = {};
              lock.l_type = F_RDLCK;
              lock.l_whence = SEEK_SET;
              return fcntl(other, F_SETLK, &lock) == -1 ? 0 : 1;
            }),
            0);
  // The earlier children inherited copies of this descriptor, but InChild waited for them to exit,
  // so this close drops the last copy and with it the lock.
  close(fd);
  EXPECT_EQ(InChild([&] {
              int again = sopen(path.c_str(), O_RDWR, F_WRLCK, 0);
              return again >= 0 ? 0 : 1;
            }),
            0);
}

TEST(LockedOpen, ReadLocksShareAcrossProcesses) {
  TempDir dir;
  std::string path = dir / "shared.ini";
  int fd = sopen(path.c_str(), O_RDWR | O_CREAT, F_RDLCK, 0664);
  ASSERT_GE(fd, 0);
  // The child's own read lock ends with the child, so the write attempt below is refused because
  // of the parent's lock.
  EXPECT_EQ(InChild([&] { return sopen(path.c_str(), O_RDWR, F_RDLCK, 0) >= 0 ? 0 : 1; }), 0);
  EXPECT_EQ(InChild([&] { return sopen(path.c_str(), O_RDWR, F_WRLCK, 0) == -1 ? 0 : 1; }), 0);
  close(fd);
}

TEST(LockedOpen, LockSurvivesClosingAnotherDescriptor) {
  TempDir dir;
  std::string path = dir / "shared.cfg";
  int fd = sopen(path.c_str(), O_RDWR | O_CREAT, F_WRLCK, 0664);
  ASSERT_GE(fd, 0);
  int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  close(reader);  // a classic process lock would be dropped here
  EXPECT_EQ(InChild([&] { return sopen(path.c_str(), O_RDWR, F_WRLCK, 0) == -1 ? 0 : 1; }), 0);
  // A second locked open in this process conflicts as well: the lock is the
  // descriptor's, not the process's.
  EXPECT_EQ(sopen(path.c_str(), O_RDWR, F_WRLCK, 0), -1);
  close(fd);
}

TEST(LockedOpen, TruncatesOnlyOnceLocked) {
  TempDir dir;
  std::string path = dir / "shared.cfg";
  // The text is 13 bytes long, the length checked after the refused open.
  WriteBytes(path, "configuration");
  int fd = sopen(path.c_str(), O_RDWR, F_WRLCK, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(InChild([&] { return sopen(path.c_str(), O_RDWR | O_TRUNC, F_WRLCK, 0) == -1 ? 0 : 1; }), 0);
  EXPECT_EQ(filelength(fd), 13);  // the blocked open did not cut the holder's file
  close(fd);
  // With the lock free again the same flags do cut the file, so the earlier unchanged length was
  // due to the lock.
  fd = sopen(path.c_str(), O_RDWR | O_TRUNC, F_WRLCK, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(filelength(fd), 0);
  close(fd);
}

TEST(LockedOpen, CreationModes) {
  TempDir dir;
  // Under this mask a plain open with 0664 would create 0644. Expecting 0664 shows that the umask
  // does not take part in the result.
  mode_t old = umask(022);
  struct Case {
    const char* name;
    int permission;
    mode_t mode;
  };
  // A permission of 0 yields the default 0664. The others come out as if masked with 0664: 0777
  // loses its execute bits and the write bit for others, and 0600 stays as it is.
  const Case cases[] = {
      {"default", 0664, 0664}, {"unset", 0, 0664}, {"secret", 0600, 0600}, {"wider", 0777, 0664},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    int fd = sopen(path.c_str(), O_RDWR | O_CREAT, F_WRLCK, c.permission);
    ASSERT_GE(fd, 0) << c.name;
    struct stat status;
    ASSERT_EQ(fstat(fd, &status), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, c.mode) << c.name;
    close(fd);
  }
  // An existing file keeps its mode.
  std::string secret = dir / "secret";
  // This file was created with 0600 by the loop above, so asking for 0664 here must change
  // nothing.
  int fd = sopen(secret.c_str(), O_RDWR | O_CREAT, F_WRLCK, 0664);
  ASSERT_GE(fd, 0);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  close(fd);
  // The umask belongs to the process and would otherwise affect the files of later tests.
  umask(old);
}

TEST(LockedOpen, RefusesLinksAndReportsExclusiveCreation) {
  TempDir dir;
  std::string target = dir / "target";
  WriteBytes(target, "keep");
  std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // O_TRUNC is part of the flags so that following the link would empty the target; the text read
  // back shows whether that happened.
  EXPECT_EQ(sopen(link.c_str(), O_RDWR | O_CREAT | O_TRUNC, F_WRLCK, 0664), -1);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");

  EXPECT_EQ(sopen(target.c_str(), O_RDWR | O_CREAT | O_EXCL, F_WRLCK, 0664), -1);
  EXPECT_EQ(errno, EEXIST);
  // Only the file itself may be created by the open; a missing parent directory is an error.
  EXPECT_EQ(sopen((dir / "missing/x").c_str(), O_RDWR | O_CREAT, F_WRLCK, 0664), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(LockedOpen, DescriptorIsCloseOnExec) {
  TempDir dir;
  int fd = sopen((dir / "f").c_str(), O_RDWR | O_CREAT, F_WRLCK, 0664);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

// Descriptors ---------------------------------------------------------------

TEST(Descriptors, LengthOffsetAndSize) {
  TempDir dir;
  std::string path = dir / "f";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  EXPECT_EQ(filelength(fd), 5);
  EXPECT_EQ(tell(fd), 5);
  EXPECT_EQ(chsize(fd, 2), 0);
  EXPECT_EQ(filelength(fd), 2);
  // The size can be raised as well as cut: 2 bytes become 100.
  EXPECT_EQ(chsize(fd, 100), 0);
  EXPECT_EQ(filelength(fd), 100);
  EXPECT_EQ(chsize(fd, -1), -1);
  close(fd);
  // No file is opened after the close, so the number cannot have been reused and must be invalid.
  EXPECT_EQ(filelength(fd), -1);
}

// Reading the descriptor flags changes nothing and fails for a closed number. Check before opening
// anything else, since a new file may get the same number.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Descriptors, OwnerClosesReleasesAndResets) {
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    OSDescriptor owner(first);
    EXPECT_EQ(owner.get(), first);
    owner.Reset(second);  // the old one goes, the new one is held
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(owner.get(), second);
  }
  EXPECT_FALSE(IsOpen(second));

  int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  {
    OSDescriptor owner(kept);
    // Releasing hands the descriptor to the caller and leaves -1 in the owner, so the end of the
    // block must not close it.
    EXPECT_EQ(owner.release(), kept);
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_TRUE(IsOpen(kept));
  close(kept);
  OSDescriptor empty;  // nothing to close
  EXPECT_EQ(empty.get(), -1);
}

TEST(Descriptors, WriteAllGoesOnAfterPartialWrites) {
  // More than a pipe holds: the writer blocks and sees partial writes
  // while the reader drains it.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string data(1 << 20, '\0');
  // Since 4096 is not a multiple of 26, a lost block of that size would shift the letters by 14
  // and be seen in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string got;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the child kept the read end, its writes could block forever instead of failing once the
    // parent's end is gone.
    close(ends[0]);
    _exit(OSWriteAll(ends[1], data.data(), data.size()) == 0 ? 0 : 1);
  }
  // The parent has to give up its write end, or the read loop below would never see the end of the
  // data.
  close(ends[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  // The wait comes after the draining, because a child blocked on a full pipe could not exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A plain truth check keeps a failure from printing a megabyte of text twice.
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";
}

TEST(Descriptors, WriteAllSaysWhyItFailed) {
  // The error number is the return value itself, with 0 for success, so errno is not consulted.
  EXPECT_EQ(OSWriteAll(-1, "x", 1), EBADF);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  // The device may be missing on some systems, and the check for a full disk is then left out.
  if (full >= 0) {
    EXPECT_EQ(OSWriteAll(full, "x", 1), ENOSPC);
    close(full);
  }
  int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(OSWriteAll(readOnly, "x", 1), EBADF);
  EXPECT_EQ(OSWriteAll(readOnly, "", 0), 0);  // nothing to write is not a failure
  close(readOnly);
}

TEST(Descriptors, PositionedWritesAndReadsLeaveTheFilePositionAlone) {
  TempDir dir;
  std::string path = dir / "f";
  OSDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(OSWriteAll(fd.get(), "0123456789", 10), 0);
  // Two bytes at offset 3 turn the content into "012ab56789".
  EXPECT_EQ(OSWriteAllAt(fd.get(), "ab", 2, 3), 0);
  EXPECT_EQ(tell(fd.get()), 10);

  char buffer[16] = {};
  // The odd starting value shows that the count is really set by the call.
  size_t have = 99;
  EXPECT_EQ(OSReadAll(fd.get(), buffer, 4, 2, &have), 0);
  EXPECT_EQ(have, 4u);
  EXPECT_EQ(std::string(buffer, 4), "2ab5");
  // A read past the end hands back what there was and says the file ended.
  EXPECT_EQ(OSReadAll(fd.get(), buffer, sizeof buffer, 6, &have), ENODATA);
  // From offset 6 a file of 10 bytes has 4 left, although 16 were asked for.
  EXPECT_EQ(have, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(tell(fd.get()), 10);

  // Without an offset the file position is used and moves on.
  ASSERT_EQ(lseek(fd.get(), 8, SEEK_SET), 8);
  // Reading two bytes from 8 moves the position to 10, the end of the file, so the single byte
  // asked for next gives ENODATA.
  EXPECT_EQ(OSReadAll(fd.get(), buffer, 2), 0);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(OSReadAll(fd.get(), buffer, 1), ENODATA);
  EXPECT_EQ(OSReadAll(-1, buffer, 1, 0, &have), EBADF);
  // The count is set on failure too and does not keep the 4 of the earlier read.
  EXPECT_EQ(have, 0u);
}

// Directories ---------------------------------------------------------------

TEST(Directories, MkdirSetsModeDespiteUmask) {
  TempDir dir;
  // A plain mkdir with 0775 would end up as 0700 under this mask, so the mode has to be set
  // independently of it.
  mode_t old = umask(077);
  std::string path = dir / "made";
  EXPECT_EQ(_mkdir(path.c_str()), 0);
  // The mask is put back before the fatal assertion, which could leave the test early.
  umask(old);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0775u);
  // An existing directory is an error here, whereas VxlRuvoBuildDirectory accepts parts that
  // already exist.
  EXPECT_EQ(_mkdir(path.c_str()), -1);
}

TEST(Directories, BuildCreatesDirectoryPartOnly) {
  TempDir dir;
  struct Case {
    std::string path;
    std::vector<std::string> directories;
    std::string notCreated;
  };
  // What follows the last separator is taken as a file name and not created, so "d//e/" makes e
  // but "a/b/again" does not make again. Backslashes separate like slashes, and a doubled slash
  // counts as one.
  const Case cases[] = {
      {dir / "a/b/c/file.txt", {"a", "a/b", "a/b/c"}, "a/b/c/file.txt"},
      {dir / "x\\y\\name", {"x", "x/y"}, "x/y/name"},
      {dir / "d//e/", {"d", "d/e"}, ""},
      {dir / "a/b/again", {"a/b"}, "a/b/again"},  // existing parts are fine
  };
  // The cases share one directory and depend on their order: the last one finds a/b already made
  // by the first.
  for (const Case& c : cases) {
    EXPECT_EQ(VxlRuvoBuildDirectory(c.path.c_str()), 0) << c.path;
    for (const std::string& d : c.directories) {
      struct stat status;
      EXPECT_TRUE(stat((dir / d).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) << d;
    }
    if (!c.notCreated.empty()) {
      struct stat status;
      EXPECT_NE(stat((dir / c.notCreated).c_str(), &status), 0) << c.notCreated;
    }
  }
}

TEST(Directories, BuildFailsWhenAFileIsInTheWay) {
  TempDir dir;
  WriteBytes(dir / "plain", "x");
  EXPECT_NE(VxlRuvoBuildDirectory((dir / "plain/sub/file").c_str()), 0);
  EXPECT_NE(VxlRuvoUnsafeBuildDirectoryEx((dir / "plain/sub/file").c_str(), 1), 0);
  EXPECT_EQ(VxlRuvoUnsafeBuildDirectory((dir / "ok/file").c_str()), 0);
  // A bare name has no directory part, so there is nothing to create and the call succeeds.
  EXPECT_EQ(VxlRuvoUnsafeBuildDirectory("bare-name"), 0);
}

// String helpers ------------------------------------------------------------

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(StringHelpers, CaseInsensitiveComparisonWithLengthRule) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    // When the letters themselves differ, the size of the result is left open and just its sign is
    // compared.
    int result;      // exact value when exact, else only its sign
    bool exact;
  };
  // A string that ends within n makes the result the difference of the full lengths, not of the
  // compared parts: "" against "xyz" with n = 5 gives 0 - 3 = -3. With n = 0 nothing is compared
  // and the result is 0.
  const Case cases[] = {
      {"Content-Type", "content-TYPE", 100, 0, true},
      {"ab", "abcd", 3, -2, true},  // "ab" ends within 3: difference of the whole lengths
      {"abcd", "ab", 3, 2, true},
      {"ab", "abcd", 2, 0, true},  // neither ends within 2
      {"abc", "abd", 3, -1, false},
      {"abD", "abc", 3, 1, false},
      {"", "xyz", 5, -3, true},
      {"same", "SAME", 4, 0, true},
      {"x", "y", 0, 0, true},
  };
  for (const Case& c : cases) {
    int result = strnicmp(c.a, c.b, c.n);
    if (c.exact)
      EXPECT_EQ(result, c.result) << c.a << " " << c.b << " " << c.n;
    else
      EXPECT_EQ(Sign(result), Sign(c.result)) << c.a << " " << c.b << " " << c.n;
  }
  EXPECT_EQ(stricmp("Host", "HOST"), 0);
  EXPECT_EQ(stricmp("ab", "abcd"), -2);
  // The shorter string matches as far as it goes, so the lengths decide: 5 - 2 = 3.
  EXPECT_EQ(stricmp("abcde", "AB"), 3);
  EXPECT_LT(stricmp("GET", "POST"), 0);
}

TEST(StringHelpers, CaseChangesInPlace) {
  // An array is needed because the functions write into the text they are given; a literal must
  // not be modified. The second call works on the lower-case result of the first.
  char text[] = "MiXed 1.2_z";
  EXPECT_STREQ(strlwr(text), "mixed 1.2_z");
  EXPECT_STREQ(strupr(text), "MIXED 1.2_Z");
}

TEST(StringHelpers, SplitDirectoryAndFile) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  // A path without a slash gets "." as its directory, a file in the root keeps "/", and a trailing
  // slash leaves the name empty.
  const Case cases[] = {
      {"/var/spool/x.ini", "/var/spool", "x.ini"},
      {"plain.txt", ".", "plain.txt"},
      {"dir/", "dir", ""},
      {"/root.txt", "/", "root.txt"},
      {"a/b/c", "a/b", "c"},
  };
  for (const Case& c : cases) {
    // GetDirFile is given no buffer sizes, so both buffers must have the 260 bytes it works with.
    char directory[260], name[260];
    GetDirFile(c.path, directory, name);
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
  // The directory part has 300 characters and cannot fit in 260 bytes, while the name after it is
  // still returned.
  std::string longPath(300, 'd');
  longPath += "/n";
  char directory[260], name[260];
  GetDirFile(longPath.c_str(), directory, name);
  EXPECT_STREQ(directory, "");  // does not fit: left empty instead of overrunning
  EXPECT_STREQ(name, "n");
}

TEST(Volumes, OnlyTheRoot) {
  char buffer[16];
  EXPECT_EQ(OSFindFirstVolume(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "/");
  // The 1 passed in is the value the first call returned; 0 says that no further volume follows.
  EXPECT_EQ(OSFindNextVolume(1, buffer, sizeof buffer), 0);
  EXPECT_EQ(OSGetDriveType("/anything"), 3);
  struct stat status;
  EXPECT_EQ(OSFileStatistics("/", &status), 0);
  EXPECT_EQ(OSFileStatistics("/no/such/file/here", &status), -1);
}

}  // namespace
