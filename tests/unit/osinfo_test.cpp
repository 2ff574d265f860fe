// Operating-system information: the distribution's vendor and version from
// the release files, the module configuration fallback, and the software
// sections at each level with their guards.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "survey/osinfo.h"
#include "survey/report_writer.h"
#include "survey/status.h"

using testimage::TempDir;

namespace {

// Points the module's file reads at a temp directory standing in for "/".
class FakeRoot : public TempDir {
 public:
  // The TempDir base is built first, so path() already names a real directory here. On the way out
  // the destructor body runs before the base is torn down, so the file root is reset before the
  // directory goes away.
  FakeRoot() { osinfo_testing::SetFileRoot(path().c_str()); }
  ~FakeRoot() { osinfo_testing::SetFileRoot(nullptr); }
};

// Takes ownership of a malloc'd text and frees it, so a call can be compared inside one EXPECT_EQ
// without leaking. A null becomes "<null>", since building a std::string from a null pointer is
// undefined behaviour.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// The section heading: a blank line, then the title between two rules of exactly 40 dashes. H3
// below underlines with as many dashes as its title has characters, so "Swap:" gets five. Headings
// relies on that difference.
std::string H2(const std::string& title) {
  return "\n" + std::string(40, '-') + "\n" + title + "\n" + std::string(40, '-') + "\n";
}
std::string H3(const std::string& title) { return "\n" + title + "\n" + std::string(title.size(), '-') + "\n"; }

// A record whose every text names itself.
void Fill(OSInfo* info) {
  // Text numbers are one above the array index, so "text 3" in an expected report is
  // info->text[2]. The copies come from strdup because the module releases the texts with the
  // record.
  for (int i = 0; i < kOSTextCount; ++i) {
    std::string t = "text " + std::to_string(i + 1) + "\n";
    info->text[i] = strdup(t.c_str());
  }
}

// Prints the record at the given level and puts the global filterLevel back, so one test's level
// doesn't leak into the next. Printing also releases the texts, so a record has to be filled again
// before each call.
std::string Print(OSInfo* info, int level) {
  int saved = filterLevel;
  filterLevel = level;
  std::string s = testimage::Capture([&](FILE* out) { PrintOSInfo(info, out); });
  filterLevel = saved;
  return s;
}

// The titles of the level-2 and level-3 headings, in order.
std::vector<std::string> Headings(const std::string& report) {
  // Splits the report into lines first, because a heading can only be told by its neighbours. A
  // last line without a newline is still kept, as its end is taken to be the end of the report.
  std::vector<std::string> lines, titles;
  size_t at = 0;
  while (at < report.size()) {
    size_t eol = report.find('\n', at);
    if (eol == std::string::npos) eol = report.size();
    lines.push_back(report.substr(at, eol - at));
    at = eol + 1;
  }
  // A title needs a line on each side, so the first and last lines are left out. Writing the bound
  // as i + 1 < size also keeps an empty report from wrapping the unsigned count.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& t = lines[i];
    // Without the empty check, two blank lines in a row would pass as a title with an underline of
    // length zero. Lines starting with a dash are the rules themselves.
    if (t.empty() || t[0] == '-') continue;
    bool underlined = lines[i + 1] == std::string(t.size(), '-') || lines[i + 1] == std::string(40, '-');
    // A level-3 title follows a blank line and a level-2 title follows a 40-dash rule. Body lines
    // such as "text 3" follow a heading's underline and have none of their own, so they are not
    // collected.
    if (underlined && (lines[i - 1].empty() || lines[i - 1] == std::string(40, '-'))) titles.push_back(t);
  }
  return titles;
}

// Shared by the rows for levels 1 and 2 in GuardsAtEachLevel, which expect the same headings in
// the same order.
const std::vector<std::string> kLevel1 = {
    "OS Information", "OS Vendor:", "OS Distribution:", "OS Name:", "OS Version:", "System Uptime:",
    "Modules", "Loaded Modules:", "FileSystem Information", "Mounted Filesystems:", "Network Information",
    "Configured Interfaces:", "Memory", "Memory Info:", "Swap:"};

}  // namespace

// Pins the precedence when several release files exist: .issue goes before SuSE-release, which
// goes before turbolinux-release, and the plain redhat-release gives way to the Mandrake,
// TurboLinux and SuSE files.
TEST(Getdistvendor, ReleaseFilesDecideTheVendor) {
  struct Case {
    std::vector<const char*> files;
    const char* vendor;
  } cases[] = {
      {{}, "Unknown\n"},
      {{"etc/redhat-release"}, "RedHat\n"},
      {{"etc/mandrake-release", "etc/redhat-release"}, "Mandrake\n"},
      {{"etc/turbolinux-release", "etc/redhat-release"}, "TurboLinux\n"},
      {{"etc/SuSE-release", "etc/redhat-release"}, "SuSE\n"},
      {{"etc/SuSE-release", "etc/turbolinux-release"}, "SuSE\n"},
      {{"etc/.issue", "etc/SuSE-release"}, "Caldera\n"},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    // Every file gets the same contents, so the vendor can only come from which files are there,
    // not from what they say.
    for (const char* f : c.files) root.Write(f, "release\n");
    // A value the call is not expected to produce, so the 0 checked below must have been written
    // by it.
    int status = -5;
    EXPECT_EQ(Take(Getdistvendor(&status)), c.vendor) << (c.files.empty() ? "none" : c.files[0]);
    EXPECT_EQ(status, 0);
  }
}

// The order here is not the vendor's. With both SuSE-release and redhat-release present the vendor
// is SuSE, but the version text is taken from redhat-release. A mandrake-release alone gives
// "Unknown", and a file that opens but is empty gives an empty text rather than "Unknown".
TEST(Getdistversion, FirstReleaseFileThatOpensGivesTheText) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> files;
    const char* version;
  } cases[] = {
      {{}, "Unknown\n"},
      {{{"etc/redhat-release", "Red Hat Linux release 7.3 (Valhalla)\n"}}, "Red Hat Linux release 7.3 (Valhalla)\n"},
      {{{"etc/SuSE-release", "SuSE Linux 8.0 (i386)\nVERSION = 8.0\n"}}, "SuSE Linux 8.0 (i386)\nVERSION = 8.0\n"},
      {{{"etc/SuSE-release", "suse\n"}, {"etc/redhat-release", "redhat\n"}}, "redhat\n"},
      {{{"etc/.issue", "caldera\n"}, {"etc/turbolinux-release", "turbo\n"}}, "turbo\n"},
      {{{"etc/mandrake-release", "mandrake\n"}}, "Unknown\n"},
      {{{"etc/redhat-release", ""}}, ""},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    for (const auto& [path, text] : c.files) root.Write(path, text);
    int status = -5;
    EXPECT_EQ(Take(Getdistversion(&status)), c.version);
    EXPECT_EQ(status, 0);
  }
}

// A directory can be opened for reading, but read() on it fails. That separates a failed read,
// which gives null and kStatusNothingRead, from a file that can't be opened, which is passed over
// and may end in "Unknown" with status 0.
TEST(Getdistversion, UnreadableReleaseFileGivesNoText) {
  FakeRoot root;
  ASSERT_EQ(mkdir((root.path() + "/etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root.path() + "/etc/redhat-release").c_str(), 0755), 0);  // opens, cannot be read
  int status = 0;
  EXPECT_EQ(Getdistversion(&status), nullptr);
  EXPECT_EQ(status, kStatusNothingRead);
}

TEST(OpenFileToRead, OpensReadOnlyOrGivesTheError) {
  FakeRoot root;
  root.Write("etc/fstab", "x");
  int fd = -1;
  EXPECT_EQ(OpenFileToRead(&fd, "/etc/missing"), ENOENT);
  EXPECT_EQ(OpenFileToRead(nullptr, "/etc/fstab"), kStatusBadArgument);
  ASSERT_EQ(OpenFileToRead(&fd, "/etc/fstab"), 0);
  // The write has to fail because of the descriptor's access mode, not the file's permissions, so
  // the check holds even when the tests run as root.
  EXPECT_EQ(write(fd, "y", 1), -1);
  close(fd);
}

// The modules.conf text wins when there is one, and conf.modules is the fallback for both an
// absent and an empty modules.conf. With neither, the text stays null.
TEST(GetOSInfo, FilesComeFromTheSystemAndModuleConfigFallsBack) {
  struct Case {
    const char* modulesConf;   // null = absent
    const char* confModules;
    const char* expected;      // null = absent text
  } cases[] = {
      {"alias eth0 e100\n", "alias eth0 old\n", "alias eth0 e100\n"},
      {nullptr, "alias eth0 tulip\n", "alias eth0 tulip\n"},
      {"", "alias eth0 eepro100\n", "alias eth0 eepro100\n"},  // an empty file gives no text
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    root.Write("proc/version", "Linux version 2.4.18\n");
    root.Write("etc/SuSE-release", "SuSE Linux 8.0\n");
    if (c.modulesConf) root.Write("etc/modules.conf", c.modulesConf);
    if (c.confModules) root.Write("etc/conf.modules", c.confModules);
    OSInfo info{};
    GetOSInfo(&info);
    if (c.expected) {
      EXPECT_STREQ(info.text[kOSModuleConfig], c.expected);
    } else {
      EXPECT_EQ(info.text[kOSModuleConfig], nullptr);
    }
    EXPECT_STREQ(info.text[kOSKernelVersion], "Linux version 2.4.18\n");
    EXPECT_STREQ(info.text[kOSDistVendor], "SuSE\n");
    EXPECT_STREQ(info.text[kOSDistVersion], "SuSE Linux 8.0\n");
    EXPECT_EQ(info.text[kOSFstab], nullptr) << "no /etc/fstab under the fake root";
    // This text depends on the machine running the tests and not on the fake root, so it is
    // checked only where /bin/uname can be run, and only for being there.
    if (access("/bin/uname", X_OK) == 0) {
      EXPECT_NE(info.text[kOSKernelNameLine], nullptr);
    }
    // Freeing must also clear the pointers, so a released record holds no dangling texts.
    FreeOSInfo(&info);
    for (char* t : info.text) EXPECT_EQ(t, nullptr);
  }
}

// Compares the whole report, so an extra section, a changed order or a stray blank line fails. The
// print order is not the array order: the first three texts come out as 3, 2, 1.
TEST(PrintOSInfo, LevelOneIsTheBasicBlocksExactly) {
  FakeRoot root;
  OSInfo info{};
  Fill(&info);
  std::string expected = H2("OS Information") + H3("OS Vendor:") + "text 3\n" + H3("OS Distribution:") + "text 2\n" +
                         H3("OS Name:") + "text 1\n" + H3("OS Version:") + "text 4\n" + H3("System Uptime:") +
                         "text 5\n" + H2("Modules") + H3("Loaded Modules:") + "text 12\n" +
                         H2("FileSystem Information") + H3("Mounted Filesystems:") + "text 7\n" +
                         H2("Network Information") + H3("Configured Interfaces:") + "text 11\n" + H2("Memory") +
                         H3("Memory Info:") + "text 16\n" + H3("Swap:") + "text 19\n";
  EXPECT_EQ(Print(&info, 1), expected);
  // Covers the texts level 1 never prints too, such as text 6: the whole record is released,
  // whatever the level.
  for (char* t : info.text) EXPECT_EQ(t, nullptr) << "released after printing";
}

TEST(PrintOSInfo, GuardsAtEachLevel) {
  std::vector<std::string> level3 = {
      "OS Information", "OS Vendor:", "OS Distribution:", "OS Name:", "OS Version:", "System Uptime:", "Modules",
      "Loaded Modules:", "FileSystem Information", "Mounted Filesystems:", "Filesystem usage:",
      "Filesytem static information:", "Network Information", "Configured Interfaces:", "Routing Information:",
      "Booting Log/Kernel Buffer", "Kernel Boot Ring Buffer:", "Kernel Ring Buffer:", "Memory", "Memory Info:",
      "Swap:", "Process Information", "Currently Running Processes:"};
  std::vector<std::string> level4 = level3;
  // Index 8 is "FileSystem Information", so the new heading lands right after "Loaded Modules:".
  // Adding a heading earlier in level3 means moving this index.
  level4.insert(level4.begin() + 8, "Module Configuration:");
  std::vector<std::string> level5 = level4;
  auto boot = std::find(level5.begin(), level5.end(), "Booting Log/Kernel Buffer");
  // The insert invalidates the old iterator, so boot takes the returned one, which points at
  // "Installed Packages". Three further on is the place just after "Booting Log/Kernel Buffer",
  // where "Boot Log:" goes.
  boot = level5.insert(boot, {"Installed Packages", "RedHat Package Manager:"});
  level5.insert(boot + 3, "Boot Log:");
  struct Case {
    int level;
    const std::vector<std::string>* headings;
  } cases[] = {{1, &kLevel1}, {2, &kLevel1}, {3, &level3}, {4, &level4}, {5, &level5}};
  for (const Case& c : cases) {
    FakeRoot root;
    OSInfo info{};
    // Each row needs a fresh fill, as the print before released its texts. The fake root is empty,
    // so no release file changes which headings appear.
    Fill(&info);
    EXPECT_EQ(Headings(Print(&info, c.level)), *c.headings) << "level " << c.level;
  }
}

TEST(PrintOSInfo, SuSEReleaseLeavesOutTheKernelBootRingBuffer) {
  FakeRoot root;
  root.Write("etc/SuSE-release", "SuSE Linux 8.0\n");
  OSInfo info{};
  Fill(&info);
  std::string report = Print(&info, 5);
  EXPECT_EQ(report.find("Kernel Boot Ring Buffer:"), std::string::npos);
  EXPECT_EQ(report.find("text 15\n"), std::string::npos);
  // Text 15 is filled in, so its absence comes from the SuSE release file alone. Matching the two
  // blocks back to back shows that nothing else took its place.
  EXPECT_NE(report.find(H3("Boot Log:") + "text 13\n" + H3("Kernel Ring Buffer:") + "text 14\n"), std::string::npos);
}

// Null and empty texts print differently: a null leaves the heading with nothing under it, while
// an empty string gets the "<Unable to display information>" line. Both replacements free the
// filled text first and stay on the heap, because printing frees them.
TEST(PrintOSInfo, MissingAndLetterlessTexts) {
  FakeRoot root;
  OSInfo info{};
  Fill(&info);
  std::free(info.text[kOSUptime]);
  info.text[kOSUptime] = nullptr;
  std::free(info.text[kOSDistVersion]);
  info.text[kOSDistVersion] = strdup("");
  std::string report = Print(&info, 1);
  EXPECT_NE(report.find(H3("System Uptime:") + H2("Modules")), std::string::npos) << "heading, then nothing";
  EXPECT_NE(report.find(H3("OS Distribution:") + "<Unable to display information>\n"), std::string::npos);
}

TEST(PrintOSInfo, PackagesInTwoColumns) {
  FakeRoot root;
  OSInfo info{};
  Fill(&info);
  std::free(info.text[kOSPackages]);
  info.text[kOSPackages] = strdup("bash-2.05\ncoreutils-4.1\nglibc-2.2.5\nrpm-4.0.4\n");
  // Packages are shown only from level 5. Names alternate between ending the line and being padded
  // to 40 characters, so "coreutils-4.1", 13 long, gets 27 blanks and "glibc-2.2.5" follows on the
  // same line, while "bash-2.05" stands alone.
  std::string report = Print(&info, 5);
  std::string block = H3("RedHat Package Manager:") + "bash-2.05\ncoreutils-4.1" + std::string(40 - 13, ' ') +
                      "glibc-2.2.5\nrpm-4.0.4" + std::string(40 - 9, ' ');
  EXPECT_NE(report.find(block), std::string::npos) << report;
}
