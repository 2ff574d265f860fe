// The PCI image compiler: lspci dumps into configuration space files, the
// routing source into a "$PIR" table, and rejection of damaged sources with
// the line named.
#include <gtest/gtest.h>

#include "pci_test_support.h"

namespace {

struct Result {
  int exitCode;
  std::string errors;
};

// Runs the compiler as a separate process on a source folder in a temporary directory. Tests write
// inputs with Source, call Run, then look at the exit code, the error text and the files in the
// image.
class PciImage : public ::testing::Test {
 protected:
  // Standard error goes to a file that each run truncates, so the returned text belongs to this
  // run alone. WEXITSTATUS extracts the tool's own exit code from what system returns.
  Result Run() {
    std::string tool = std::string(SURVEY_BINARY_DIR) + "/tools-bin/pciimage";
    std::string log = dir.path() + "/errors";
    int rc = std::system((tool + " " + source + " " + image + " 2>" + log).c_str());
    return Result{WEXITSTATUS(rc), pcitest::ReadFile(log)};
  }
  void Source(const std::string& name, const std::string& text) { pcitest::WriteFile(source + "/pci/" + name, text); }
  std::string Config(const std::string& function) {
    return pcitest::ReadFile(image + "/sys/bus/pci/devices/" + function + "/config");
  }
  pcitest::TempDir dir;
  // Both paths are built from dir, so they have to be declared after it.
  std::string source = dir.path() + "/src", image = dir.path() + "/image";
};

// Writes lspci-style hex lines in which each byte equals the low byte of its own offset, so
// misplaced data shows up. The second argument is the first line's number: Lines(1, 2) gives one
// line that starts "20: 20 21".
std::string Lines(int count, int first = 0) {
  std::string s;
  char b[80];
  for (int i = first; i < first + count; ++i) {
    std::snprintf(b, sizeof b, "%02x:", i * 16);
    s += b;
    for (int j = 0; j < 16; ++j) {
      // The mask makes the pattern repeat after 256 bytes, so long dumps still print two digits a
      // byte.
      std::snprintf(b, sizeof b, " %02x", (i * 16 + j) & 0xFF);
      s += b;
    }
    s += "\n";
  }
  return s;
}

// A source tree without PCI input is valid: the tool succeeds and leaves no sysfs tree in the
// image.
TEST_F(PciImage, NothingWithoutAPciFolder) {
  std::filesystem::create_directories(source);
  Result r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_FALSE(std::filesystem::exists(image + "/sys"));
}

TEST_F(PciImage, DumpsBecomeConfigFiles) {
  // Mixes the accepted forms: headers with and without a domain, decoded lspci text between the
  // dumps, a CRLF line end and a function in domain 1. A header without a domain belongs to domain
  // 0000.
  Source("a.txt", "00:00.0 Host bridge: Intel Corporation 440FX - 82441FX PMC [Natoma] (rev 02)\n" + Lines(16) +
                      "\tControl: I/O- Mem+ BusMaster+\n        Status: Cap- 66MHz-\n\n"
                      "0000:01:1f.7 Ethernet controller: x\r\n" +
                      Lines(4) + "\n0001:02:00.0 Bridge: other domain\n" + Lines(4));
  Source("b.lspci", "02:03.1 VGA: y\n" + Lines(256));  // 4096 bytes (lspci -xxxx)
  Result r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // The bytes 0 to 255 in order, which is what sixteen generated lines hold.
  std::string expected;
  for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
  EXPECT_EQ(Config("0000:00:00.0"), expected);
  // The output file is as long as the dump, with no padding: four lines give 64 bytes, and 256
  // lines give 4096.
  EXPECT_EQ(Config("0000:01:1f.7"), expected.substr(0, 64));
  EXPECT_EQ(Config("0001:02:00.0").size(), 64u);
  EXPECT_EQ(Config("0000:02:03.1").size(), 4096u);
}

// Each row gives a damaged dump, the line to be blamed and a part of the message. Line numbers
// count from 1 and include blank lines: in "function twice" the header and four hex lines take 1
// to 5, the blank is 6 and the second header is 7. A function with too few bytes is reported at
// its header, not where the shortage is noticed.
TEST_F(PciImage, MalformedDumpsNameTheLine) {
  struct Case {
    const char* what;
    std::string dump;
    const char* line;
    const char* says;
  } cases[] = {
      {"bytes before a header", Lines(4), ":1:", "before any function header"},
      {"bad hex byte", "00:00.0 x\n00: 86 80 zz 12 00 00 00 00 00 00 00 00 00 00 00 00\n", ":2:", "16 bytes"},
      {"short line", "00:00.0 x\n" + Lines(1) + "10: 00 00\n", ":3:", "16 bytes"},
      {"long line", "00:00.0 x\n00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", ":2:", "more than 16"},
      {"gap in offsets", "00:00.0 x\n" + Lines(1) + Lines(1, 2), ":3:", "out of sequence"},
      {"offset beyond 4 KiB", "00:00.0 x\n" + Lines(256) + Lines(1, 256), ":258:", "beyond 4096"},
      {"device above 31", "00:20.0 x\n" + Lines(4), ":1:", "neither"},
      {"function above 7", "00:00.8 x\n" + Lines(4), ":1:", "neither"},
      {"stray text", "00:00.0 x\n" + Lines(4) + "garbage here\n", ":6:", "neither"},
      {"too few bytes", "00:00.0 x\n" + Lines(2) + "\n00:01.0 y\n" + Lines(4), ":1:", "at least 64"},
      {"header only (lspci without -x)", "00:00.0 Host bridge: x\n00:01.0 PCI bridge: y\n", ":1:", "at least 64"},
      {"function twice", "00:00.0 x\n" + Lines(4) + "\n00:00.0 y\n" + Lines(4), ":7:", "twice"},
      {"empty file", "", ":1:", "no function"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's dump, so the run sees only this one.
    std::filesystem::remove_all(source);
    Source("machine.txt", c.dump);
    Result r = Run();
    EXPECT_EQ(r.exitCode, 1) << c.what;
    // The name and line are matched together, as in "machine.txt:3:", so a right number for
    // another file does not pass.
    EXPECT_NE(r.errors.find(std::string("machine.txt") + c.line), std::string::npos) << c.what << ": " << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.what << ": " << r.errors;
  }
}

// Duplicates are also detected across files. The message blames the later dump, b.txt, and points
// to where the function was first given.
TEST_F(PciImage, SameFunctionInTwoDumpsIsRejected) {
  Source("a.txt", "00:00.0 x\n" + Lines(4));
  Source("b.txt", "00:00.0 y\n" + Lines(4));
  Result r = Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("b.txt:1: function 0000:00:00.0 already given at"), std::string::npos) << r.errors;
}

TEST_F(PciImage, RoutingSourceBecomesPirTable) {
  Source("routing.txt",
         "# comment\nrouter 00:1f.0 8086:3a16\nexclusive 0x0c20\nat 0xFC000\n"
         "slot 0 00:1f\nslot 3 02:00 60/def8 61/def8 62/def8 63/def8\nslot 0x80 90:1f\n");
  Result r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  std::string mem = pcitest::ReadFile(image + "/dev/mem");
  // With no memory in the source, the tool creates a full first megabyte to hold the table.
  ASSERT_EQ(mem.size(), 0x100000u);
  // The table is searched for in the last 64 KiB of that megabyte, so 0xFC000 is offset 0xC000
  // from here.
  const uint8_t* rom = reinterpret_cast<const uint8_t*>(mem.data()) + 0xF0000;
  std::vector<uint8_t> entries;
  uint16_t exclusive = 0;
  ASSERT_TRUE(platform::FindPirTable(rom, 0x10000, &entries, &exclusive));
  EXPECT_EQ(mem.substr(0xFC000, 4), "$PIR");
  EXPECT_EQ(exclusive, 0x0C20);
  // Three slot lines at 16 bytes each, kept in source order.
  ASSERT_EQ(entries.size(), 48u);
  EXPECT_EQ(static_cast<uint8_t>(mem[0xFC008]), 0x00);               // router bus
  // 0x1F * 8 is 0xF8, which does not fit a signed char; the cast keeps the comparison unsigned.
  EXPECT_EQ(static_cast<uint8_t>(mem[0xFC009]), 0x1F << 3);          // router devfn
  EXPECT_EQ(entries[16 + 0], 0x02);
  EXPECT_EQ(entries[16 + 1], 0x00);
  // Bytes 2 to 13 hold four pins of three bytes: a link value, then a 16-bit IRQ mask with its low
  // byte first. "60/def8" therefore becomes 60 F8 DE, and the slot number follows at 14.
  EXPECT_EQ(entries[16 + 2], 0x60);
  EXPECT_EQ(entries[16 + 3] | entries[16 + 4] << 8, 0xDEF8);
  EXPECT_EQ(entries[16 + 14], 3);
  EXPECT_EQ(entries[32 + 0], 0x90);
  EXPECT_EQ(entries[32 + 1], 0x1F << 3);
  // Slot numbers use the full byte, and the 0x prefix is accepted.
  EXPECT_EQ(entries[32 + 14], 0x80);
}

TEST_F(PciImage, ExistingMemoryIsExtendedAndNotOverwritten) {
  // A larger image keeps its size and content; the table's bytes must be free.
  std::string mem(0x200000, '\0');
  // A marker in the last byte shows both that the image was not cut and that its content was kept.
  mem[0x1FFFFF] = 0x55;
  pcitest::WriteFile(image + "/dev/mem", mem);
  Source("routing.txt", "slot 1 00:03\n");
  ASSERT_EQ(Run().exitCode, 0);
  std::string after = pcitest::ReadFile(image + "/dev/mem");
  EXPECT_EQ(after.size(), 0x200000u);
  EXPECT_EQ(after[0x1FFFFF], 0x55);
  // The source has no "at" line, so this is the address the tool takes when none is given.
  EXPECT_EQ(after.substr(0xFB000, 4), "$PIR");

  // A smaller one grows to the first megabyte.
  pcitest::WriteFile(image + "/dev/mem", std::string(0x1000, '\x11'));
  ASSERT_EQ(Run().exitCode, 0);
  after = pcitest::ReadFile(image + "/dev/mem");
  EXPECT_EQ(after.size(), 0x100000u);
  // The last byte of the original 4 KiB, which growing the file must not disturb.
  EXPECT_EQ(after[0x0FFF], 0x11);

  // Bytes already in use are refused.
  Result r = Run();
  // This run starts from the image the previous one wrote, so the place for the table already
  // holds one. Running the tool twice on the same image is therefore an error, not a silent
  // rewrite.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("already in use"), std::string::npos) << r.errors;
}

TEST_F(PciImage, MalformedRoutingNamesTheLine) {
  struct Case {
    std::string text;
    const char* line;
  } cases[] = {
      {"slot 1\n", ":1:"},
      {"\nslot 1 00:20\n", ":2:"},          // device above 31
      {"slot 300 00:01\n", ":1:"},          // slot above 255
      {"slot 1 00:01 60/def8\n", ":1:"},    // pins are four or none
      {"slot 1 00:01 60 61 62 63\n", ":1:"},
      {"at 0xE0000\n", ":1:"},              // outside the search area
      {"at 0xF0008\n", ":1:"},              // not on a 16-byte boundary
      {"exclusive 0x10000\n", ":1:"},
      {"router 00:1f\n# fine\nrouter zz\n", ":3:"},
      {"slots 1 00:01\n", ":1:"},
  };
  for (const Case& c : cases) {
    // Gives each case a fresh image, so a failure can only come from the source text. The source
    // file itself is simply overwritten.
    std::filesystem::remove_all(dir.path() + "/image");
    Source("routing.txt", c.text);
    Result r = Run();
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_NE(r.errors.find(std::string("routing.txt") + c.line), std::string::npos) << c.text << ": " << r.errors;
  }
}

// Every whole-machine dump of the shared data compiles, one file a function.
TEST_F(PciImage, RealDumpsDropIn) {
  for (const char* name : {"tree-asus-p6t6", "tree-fujitsu-p8010", "tree-fsl-p2020", "PCI-X-bridges-and-domains",
                           "cap-pcie-1", "cap-dvsec-cxl"}) {
    // Both trees are cleared for each dump, because the count below covers whatever is in the
    // image's device directory.
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(image);
    std::string dump = std::string(SURVEY_SHARED_DATA) + "/pci/" + name;
    std::filesystem::create_directories(source + "/pci");
    // Links the shared dump under its own name, so the tool reads the real file and no extension
    // is needed.
    std::filesystem::create_symlink(dump, source + "/pci/" + name);
    Result r = Run();
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.errors;
    std::vector<platform::PciDumpFunction> functions;
    std::string error;
    // Parses the same dump with the library to get the expected functions. The two counts agree
    // only if each parsed function got a directory of its own.
    ASSERT_TRUE(platform::ParsePciDump(pcitest::ReadFile(dump), &functions, &error)) << error;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(image + "/sys/bus/pci/devices")) {
      EXPECT_TRUE(std::filesystem::exists(e.path() / "config"));
      ++files;
    }
    EXPECT_EQ(files, functions.size()) << name;
    // The first function's bytes survive unchanged.
    const auto& f = functions.front();
    EXPECT_EQ(Config(platform::PciSysfsName(f.domain, f.bus, f.device, f.function)),
              std::string(f.config.begin(), f.config.end()))
        << name;
  }
}

}  // namespace
