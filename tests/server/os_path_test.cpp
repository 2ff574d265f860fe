// Splitting and joining paths, and character substitution.
#include "server/base/os_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The drive is cut off first, the directory runs through the last separator, and the extension
// starts at the last dot of what remains. Separators and dot stay with their parts, so joining the
// four parts gives the path again. For a network path the server and share together take the place
// of the drive.
TEST(OsPath, SplitTable) {
  struct Case {
    const char* path;
    const char *drive, *directory, *name, *extension;
  } cases[] = {
      {"C:\\dir\\sub\\file.txt", "C:", "\\dir\\sub\\", "file", ".txt"},
      {"file", "", "", "file", ""},
      {"/var/spool/x.tar.gz", "", "/var/spool/", "x.tar", ".gz"},
      {"\\\\server\\share\\dir\\f.ini", "\\\\server\\share", "\\dir\\", "f", ".ini"},
      {"//server/share", "//server/share", "", "", ""},
      {"a/b\\c/d.e", "", "a/b\\", "c/d", ".e"},  // the last backslash wins over later slashes
      {"/x:y/z.cfg", "", "/x:y/", "z", ".cfg"},   // a colon after a separator is no drive
      {"D:name.", "D:", "", "name", "."},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[32], directory[64], name[64], extension[16];
    // The sizes go in as capacities and come back as bytes needed, so they must be set anew for
    // each case. The terminator counts: "C:" reports 3 and an absent part 1.
    int ds = sizeof drive, dis = sizeof directory, ns = sizeof name, es = sizeof extension;
    EXPECT_EQ(OSSplitPath(c.path, drive, &ds, directory, &dis, name, &ns, extension, &es), 1) << c.path;
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
    EXPECT_EQ(ds, static_cast<int>(strlen(c.drive)) + 1) << c.path;
    EXPECT_EQ(dis, static_cast<int>(strlen(c.directory)) + 1) << c.path;
    EXPECT_EQ(ns, static_cast<int>(strlen(c.name)) + 1) << c.path;
    EXPECT_EQ(es, static_cast<int>(strlen(c.extension)) + 1) << c.path;
  }
}

TEST(OsPath, SplitReportsPartsThatDidNotFit) {
  char name[4] = "old";
  int nameSize = sizeof name;
  char extension[8];
  int extensionSize = sizeof extension;
  // "file" needs 5 bytes: not written, the size says so.
  EXPECT_EQ(OSSplitPath("C:\\d\\file.txt", nullptr, nullptr, nullptr, nullptr, name, &nameSize, extension,
                        &extensionSize),
            0);
  // A part that does not fit leaves its buffer as it was, with no shortened copy.
  EXPECT_STREQ(name, "old");
  EXPECT_EQ(nameSize, 5);
  // The failure of the name does not stop the extension, which is still stored.
  EXPECT_STREQ(extension, ".txt");
  // Parts without a buffer are not requested; a buffer without a size is
  // taken as large enough.
  char directory[32];
  EXPECT_EQ(OSSplitPath("C:\\d\\file.txt", nullptr, nullptr, directory, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_STREQ(directory, "\\d\\");
}

TEST(OsPath, MakeTable) {
  struct Case {
    const char *drive, *directory, *name, *extension;
    // Capacity on entry; afterwards sizeAfter is the space the whole path needs. "C:\dir\file.txt"
    // has 15 characters and so needs 16 bytes, whatever was offered, and a caller can retry with
    // that number.
    int size;
    int result;
    const char* text;
    int sizeAfter;
  } cases[] = {
      {"C:", "\\dir\\", "file", ".txt", 64, 1, "C:\\dir\\file.txt", 16},
      {nullptr, "/var/", "x", nullptr, 64, 1, "/var/x", 7},
      {"C:", "\\dir\\", "file", ".txt", 15, 0, "C:\\dir\\file", 16},  // the extension no longer fits
      {"C:", "\\dir\\", "file", ".txt", 16, 1, "C:\\dir\\file.txt", 16},
      {nullptr, nullptr, nullptr, nullptr, 8, 1, "", 1},
  };
  for (const Case& c : cases) {
    // Old content shows that four null parts still produce an empty string.
    char out[64] = "garbage";
    int size = c.size;
    EXPECT_EQ(OSMakePath(out, &size, c.drive, c.directory, c.name, c.extension), c.result) << c.text;
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(size, c.sizeAfter) << c.text;
  }
  char out[8];
  // Joining refuses a missing size, whereas splitting takes it as large enough.
  EXPECT_EQ(OSMakePath(out, nullptr, "a", nullptr, nullptr, nullptr), 0);
}

TEST(OsPath, CharSubstitution) {
  char text[] = "a\\b\\\\c";
  // Characters are replaced one for one, so the double backslash becomes two slashes and the
  // length stays.
  EXPECT_STREQ(VxlRuvoStringCharSubstitution(text, '\\', '/'), "a/b//c");
  EXPECT_EQ(VxlRuvoStringCharSubstitution(nullptr, 'a', 'b'), nullptr);
}

}  // namespace
