// Name lookups in the names file: keyword and identifier matching, line
// ends, blanks, the name's end and cut, class matching order, and damaged
// files.
#include <gtest/gtest.h>

#include "pci_test_support.h"

namespace {

// Each test gets its own directory, names file path and lookup scope. The members are built in
// declaration order, and path needs dir while names needs path, so they can't be reordered. The
// file itself doesn't exist until a test calls Use.
class NamesFile : public ::testing::Test {
 protected:
  // The index is read once; a rewritten file is read again after Forget.
  void Use(const std::string& contents) {
    pcitest::WriteFile(path, contents);
    ForgetPciNames();
  }
  std::string Board(const char* id, std::size_t length = 100) {
    char name[256];
    std::memset(name, 'X', sizeof name);
    // The lookup is told the caller's length, not the buffer's real size, so the cut can be tested
    // at lengths below 256.
    int rc = getPciBoardname(id, name, length);
    return rc == 0 ? std::string(name) : "<none>";
  }
  std::string Class(const char* b, const char* s, const char* p) {
    char name[100];
    int rc = getPciClassname(name, sizeof name, b, s, p);
    return rc == 0 ? std::string(name) : "<none>";
  }
  pcitest::TempDir dir;
  std::string path = dir.path() + "/survey.ids";
  pcitest::UseNames names{path};
};

// A malformed PCIBOARD entry stops the lookup instead of being skipped: after "PCIBOARD 2222" a
// good entry for 22222222 is no longer found. An entry matched before the malformed one still
// counts, and a malformed PCICLASS line doesn't disturb board lookups.
TEST_F(NamesFile, BoardLines) {
  struct Case {
    const char* what;
    // Names end at the first control character, tab included, while bytes from 0x80 up are kept.
    // When editing these strings, note that a \x escape swallows every hex digit after it:
    // "\x01three" works only because 't' isn't one.
    std::string file;
    // Eight hex digits, compared without regard to case. When the file lists the same identifier
    // twice, even in different cases, the first line wins.
    const char* id;
    const char* name;
  } cases[] = {
      {"plain", "PCIBOARD 80861237 Intel 440FX\n", "80861237", "Intel 440FX"},
      {"keyword and hex in lower case", "pcIboard 10de06dd Quadro 4000\n", "10DE06DD", "Quadro 4000"},
      {"blanks before the keyword and fields", " \t PCIBOARD\t \t10DE06DD \t Quadro\n", "10DE06DD", "Quadro"},
      {"no blank after the keyword", "PCIBOARD10DE06DD Quadro\n", "10DE06DD", "Quadro"},
      {"keyword compared over its own length", "PCIBOARDS 10DE06DD Quadro\n", "10DE06DD", "<none>"},
      {"first match wins", "PCIBOARD 10DE06DD First\nPCIBOARD 10DE06DD Second\n", "10DE06DD", "First"},
      {"other keywords skipped", "PCICLASS 10DE06DD x\nBOARD 10DE06DD y\nPCIBOARD 10DE06DD z\n", "10DE06DD", "z"},
      {"CR LF line ends", "PCIBOARD 11111111 One\r\nPCIBOARD 22222222 Two\r\n", "22222222", "Two"},
      {"CR line ends", "PCIBOARD 11111111 One\rPCIBOARD 22222222 Two\r", "22222222", "Two"},
      {"VT line ends", "PCIBOARD 11111111 One\vPCIBOARD 22222222 Two\v", "22222222", "Two"},
      {"FF line ends", "PCIBOARD 11111111 One\fPCIBOARD 22222222 Two\f", "22222222", "Two"},
      {"name ends at a control character", "PCIBOARD 22222222 Two\x01three\n", "22222222", "Two"},
      {"name keeps inner spaces and high bytes", "PCIBOARD 22222222 A  B \xC3\xA9\n", "22222222", "A  B \xC3\xA9"},
      {"a tab is a control character too", "PCIBOARD 22222222 A\tB\n", "22222222", "A"},
      {"name at the end of the file", "PCIBOARD 22222222 Last", "22222222", "Last"},
      {"empty name", "PCIBOARD 22222222\n", "22222222", ""},
      {"not listed", "PCIBOARD 11111111 One\n", "22222222", "<none>"},
      {"keyword without fields ends the lookup", "PCIBOARD\nPCIBOARD 22222222 Two\n", "22222222", "<none>"},
      {"short identifier ends the lookup", "PCIBOARD 2222\nPCIBOARD 22222222 Two\n", "22222222", "<none>"},
      {"a bare class keyword does not end a board lookup", "PCICLASS\nPCIBOARD 22222222 Two\n", "22222222", "Two"},
      {"a line of several kilobytes", std::string("PCIBOARD 11111111 ") + std::string(8000, 'n') +
                                          "\nPCIBOARD 22222222 Two\n",
       "22222222", "Two"},
      {"comment lines", "# PCIBOARD 22222222 commented\nPCIBOARD 22222222 Two\n", "22222222", "Two"},
      {"a short entry after the match does not matter", "PCIBOARD 22222222 Two\nPCIBOARD 22\n", "22222222", "Two"},
      {"a short entry ends misses too", "PCIBOARD 11111111 One\nPCIBOARD 22\n", "33333333", "<none>"},
      {"identifier folded, first of both cases wins", "PCIBOARD 1af41045 lower\nPCIBOARD 1AF41045 upper\n", "1Af41045", "lower"},
  };
  for (const Case& c : cases) {
    Use(c.file);
    EXPECT_EQ(Board(c.id), c.name) << c.what;
  }
}

// The length includes the terminator, so 100 leaves room for 99 characters and 1 leaves an empty
// string. A name that is cut still counts as found.
TEST_F(NamesFile, NameIsCutAtTheCallersLength) {
  Use("PCIBOARD 22222222 " + std::string(300, 'n') + "\n");
  EXPECT_EQ(Board("22222222", 100), std::string(99, 'n'));
  EXPECT_EQ(Board("22222222", 81), std::string(80, 'n'));
  EXPECT_EQ(Board("22222222", 1), "");
}

TEST_F(NamesFile, ClassMatchingOrder) {
  // Looking up 02 00 01 here passes the Ethernet line, whose last field differs, and falls through
  // to the FF line, giving "Unknown class". Looking up 01 06 00 misses the SATA line the same way
  // and stops at the 01 line with wildcards.
  const std::string ordered =
      "PCICLASS 01 06 01 SATA controller (AHCI 1.0)\n"
      "PCICLASS 01 ?? ?? Mass storage controller\n"
      "PCICLASS 02 00 00 Ethernet controller\n"
      "pciclass 0c 03 20 USB controller (EHCI)\n"
      "PCICLASS FF ?? ?? Unknown class\n";
  struct Case {
    std::string file;
    const char *b, *s, *p, *name;
  } cases[] = {
      {ordered, "01", "06", "01", "SATA controller (AHCI 1.0)"},
      {ordered, "01", "06", "00", "Mass storage controller"},  // ?? takes any sub-class
      {ordered, "01", "80", "7F", "Mass storage controller"},
      {ordered, "02", "00", "00", "Ethernet controller"},
      {ordered, "02", "00", "01", "Unknown class"},            // interface must match
      {ordered, "0C", "03", "20", "USB controller (EHCI)"},    // fields in any case
      {ordered, "13", "00", "00", "Unknown class"},
      {"PCICLASS FF ?? ?? Anything\nPCICLASS 02 00 00 Ethernet controller\n", "02", "00", "00", "Anything"},
      {"PCICLASS 02 00 00 Ethernet controller\n", "03", "00", "00", "<none>"},
      {"PCICLASS 02 ?? ?? Network\n", "03", "00", "00", "<none>"},
      {"PCICLASS 02 00\nPCICLASS FF ?? ?? Anything\n", "02", "00", "00", "<none>"},  // fields end early
      {"PCICLASS\nPCICLASS FF ?? ?? Anything\n", "02", "00", "00", "<none>"},
      {"PCIBOARD\nPCICLASS FF ?? ?? Anything\n", "02", "00", "00", "Anything"},
      {"PCICLASS 02 00 00 Exact\nPCICLASS 02 ?? ?? Any\nPCICLASS FF ?? ?? All\n", "02", "00", "00", "Exact"},
      {"PCICLASS 02 ?? ?? Any\nPCICLASS 02 00 00 Exact\n", "02", "00", "00", "Any"},
      {"PCICLASS 02 00 00 Exact\nPCICLASS 02\n", "02", "00", "00", "Exact"},  // cut after the match
      {"PCICLASS 02 00 00 Exact\nPCICLASS 02\nPCICLASS 03 ?? ?? Late\n", "03", "00", "00", "<none>"},
      {"PCICLASS 02 ?x ?? Not a wildcard\n", "02", "00", "00", "<none>"},
      {"PCICLASS 0a 0b 0c Folded\n", "0A", "0B", "0C", "Folded"},
  };
  for (const Case& c : cases) {
    Use(c.file);
    EXPECT_EQ(Class(c.b, c.s, c.p), c.name) << c.b << c.s << c.p << " in\n" << c.file;
  }
}

TEST_F(NamesFile, DamagedOrMissingFiles) {
  std::string binary;
  // Since 131 is odd, each run of 256 bytes holds every byte value once, so the 4096 bytes include
  // zeros, line ends, blanks and high bytes.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
  struct Case {
    const char* what;
    bool exists;
    std::string file;
  } cases[] = {
      {"missing", false, ""},
      {"empty", true, ""},
      {"binary", true, binary},
      {"only blanks", true, std::string(10000, ' ')},
      {"keyword at the very end", true, "PCIBOARD"},
      {"keyword and blanks at the end", true, "PCICLASS   "},
      {"identifier cut by the end", true, "PCIBOARD 2222"},
  };
  for (const Case& c : cases) {
    // Both steps are needed for the missing-file row: removing the file alone would leave the
    // index read for an earlier row to answer.
    std::remove(path.c_str());
    ForgetPciNames();
    if (c.exists) Use(c.file);
    EXPECT_EQ(Board("22222222"), "<none>") << c.what;
    EXPECT_EQ(Class("02", "00", "00"), "<none>") << c.what;
  }
  // A directory in place of the file.
  pcitest::UseNames other(dir.path());
  EXPECT_EQ(Board("22222222"), "<none>");
}

// Loaded once: a rewrite is seen after ForgetPciNames, or when the
// lookups are pointed at another file.
TEST_F(NamesFile, FileIsReadOncePerName) {
  Use("PCIBOARD 22222222 Old\n");
  EXPECT_EQ(Board("22222222"), "Old");
  pcitest::WriteFile(path, "PCIBOARD 22222222 New\n");
  // The file on disk already says New, but the index read by the first lookup still answers.
  EXPECT_EQ(Board("22222222"), "Old");
  ForgetPciNames();
  EXPECT_EQ(Board("22222222"), "New");

  const std::string second = dir.path() + "/other.ids";
  pcitest::WriteFile(second, "PCIBOARD 22222222 Other\n");
  {
    pcitest::UseNames other(second);
    EXPECT_EQ(Board("22222222"), "Other");
  }
  // Leaving the inner scope points the lookups back at the fixture's file, and its name is found
  // again.
  EXPECT_EQ(Board("22222222"), "New");
}

// The file is well formed and its FF line would match any class, so the class lookups can only
// fail because of their arguments. Identifiers must be eight characters long and class fields two.
TEST_F(NamesFile, BadArguments) {
  Use("PCIBOARD 22222222 Two\nPCICLASS FF ?? ?? Any\n");
  char name[8];
  EXPECT_EQ(getPciBoardname(nullptr, name, sizeof name), -1);
  EXPECT_EQ(getPciBoardname("2222", name, sizeof name), -1);
  EXPECT_EQ(getPciBoardname("22222222", nullptr, 8), -1);
  EXPECT_EQ(getPciClassname(nullptr, 8, "02", "00", "00"), -1);
  EXPECT_EQ(getPciClassname(name, sizeof name, "2", "00", "00"), -1);
}

// The generated file: pci.ids names with the identifiers the section forms.
TEST(GeneratedNames, NamesFromPciIds) {
  pcitest::UseNames names(pcitest::GeneratedNames());
  char name[100];
  struct Case {
    const char* id;
    const char* name;
  } boards[] = {
      {"80863406", "Intel Corporation 5520 I/O Hub to ESI Port"},
      {"10009261", "Broadcom / LSI MegaRAID SAS 9260-8i"},  // a subsystem
      {"1AF41045", "Red Hat, Inc. Virtio 1.0 memory balloon"},
      {"1f5a0101", "Vexlan Embedded Dual Port Gigabit Server Adapter"},  // a sample board
  };
  // A failed lookup ends the test before the name is compared, so the buffer is read only after a
  // success.
  for (const auto& b : boards) {
    ASSERT_EQ(getPciBoardname(b.id, name, sizeof name), 0) << b.id;
    EXPECT_STREQ(name, b.name);
  }
  // An identifier the generated file doesn't list must fail rather than give some nearby name.
  EXPECT_EQ(getPciBoardname("10EC0000", name, sizeof name), -1);
  struct ClassCase {
    const char *b, *s, *p, *name;
  } classes[] = {
      {"01", "06", "01", "SATA controller (AHCI 1.0)"}, {"01", "04", "00", "RAID bus controller"},
      {"01", "04", "05", "Mass storage controller"},    {"06", "00", "00", "Host bridge"},
      {"42", "00", "00", "Unassigned class"},
  };
  // The rows reach three kinds of entry: exact ones such as 01 06 01, the wildcard line of a known
  // class for 01 04 05, and the catch-all for class 42, which has no line of its own.
  for (const auto& c : classes) {
    ASSERT_EQ(getPciClassname(name, sizeof name, c.b, c.s, c.p), 0) << c.b << c.s << c.p;
    EXPECT_STREQ(name, c.name);
  }
}

}  // namespace
