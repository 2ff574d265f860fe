// Real machines' configuration space dumps drop into images unchanged: the
// PCI section built from each agrees with `lspci -F DUMP -vv -n` on vendor,
// device, class, the 32-bit registers, bridge bus numbers and windows. A
// 64-bit register pair is not joined in the section: its low half and its
// upper half are compared under their own indexes.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "pci_test_support.h"

namespace {

// An address window with both ends included, as both listings print it. The equality operator is
// what lets EXPECT_EQ compare two of them.
struct Range {
  uint64_t low = 0, high = 0;
  bool operator==(const Range& o) const { return low == o.low && high == o.high; }
};

// What one PCI function looks like in either listing. FromLspci and FromSection each fill this
// from their own text, so the test compares values and not formatting. The window keys must be
// spelled the same in both parsers.
struct FunctionFacts {
  unsigned vendor = 0, device = 0, classCode = 0, progIf = 0;  // classCode: base << 8 | sub
  std::map<int, uint64_t> memory, io;                           // by register index
  std::set<int> wide;                                           // lspci's 64-bit regions
  bool bridge = false;
  unsigned primary = 0, secondary = 0, subordinate = 0;
  std::map<std::string, Range> windows;  // "io", "memory", "prefetchable"
};

// Throws when the string doesn't start with a number, so it is called on text a pattern has
// already matched as hex digits.
uint64_t Hex(const std::string& s) { return std::stoull(s, nullptr, 16); }

using testimage::RunCommand;

// lspci's view, domain 0 only, keyed "BB:DD.F".
std::map<std::string, FunctionFacts> FromLspci(const std::string& text) {
  std::map<std::string, FunctionFacts> all;
  FunctionFacts* f = nullptr;
  // The domain prefix is optional because lspci leaves it out when it only has domain 0 to show.
  // An absent prefix is therefore read as domain 0.
  std::regex header(R"(^(?:([0-9a-f]{4}):)?([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) ([0-9a-f]{4}): ([0-9a-f]{4}):([0-9a-f]{4}))");
  std::regex progIf(R"(\(prog-if ([0-9a-f]{2}))");
  // A region counts only when a hex address follows. One shown with some other word in that place
  // doesn't match, so it is left out of the comparison.
  std::regex region(R"(^\s+Region (\d): (Memory at|I/O ports at) ([0-9a-f]+)(?: \((32|64)-bit)?)");
  std::regex bus(R"(^\s+Bus: primary=([0-9a-f]+), secondary=([0-9a-f]+), subordinate=([0-9a-f]+))");
  std::regex window(R"(^\s+(I/O|Memory|Prefetchable memory) behind bridge: ([0-9a-f]+)-([0-9a-f]+))");
  std::istringstream in(text);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, header)) {
      // Cleared before the domain check, so the detail lines of a function in another domain are
      // dropped instead of being added to the function before it.
      f = nullptr;
      if (m[1].matched && m[1].str() != "0000") continue;
      f = &all[m[2].str()];
      f->classCode = static_cast<unsigned>(Hex(m[3]));
      f->vendor = static_cast<unsigned>(Hex(m[4]));
      f->device = static_cast<unsigned>(Hex(m[5]));
      // This search overwrites m, so it has to come after the class, vendor and device have been
      // taken from the header match.
      if (std::regex_search(line, m, progIf)) f->progIf = static_cast<unsigned>(Hex(m[1]));
      // 0604 is a PCI-to-PCI bridge and 0609 a semi-transparent one.
      f->bridge = (f->classCode == 0x0604 || f->classCode == 0x0609);
      continue;
    }
    if (!f) continue;
    if (std::regex_search(line, m, region)) {
      int index = std::stoi(m[1]);
      if (m[2].str() == "Memory at") {
        f->memory[index] = Hex(m[3]);
        if (m[4].matched && m[4].str() == "64") f->wide.insert(index);
      } else {
        f->io[index] = Hex(m[3]);
      }
    } else if (std::regex_search(line, m, bus)) {
      f->primary = static_cast<unsigned>(Hex(m[1]));
      f->secondary = static_cast<unsigned>(Hex(m[2]));
      f->subordinate = static_cast<unsigned>(Hex(m[3]));
    } else if (std::regex_search(line, m, window)) {
      std::string kind = m[1].str() == "I/O" ? "io" : m[1].str() == "Memory" ? "memory" : "prefetchable";
      f->windows[kind] = Range{Hex(m[2]), Hex(m[3])};
    }
  }
  return all;
}

// Keeps only the hex digits, so "0000B000h" gives 0xB000: the trailing 'h' isn't one. Text without
// any digits gives 0.
uint64_t Digits(const std::string& s) {  // "0000B000h" and the like
  std::string d;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) d += c;
  return d.empty() ? 0 : Hex(d);
}

// The section's view, keyed "bb:dd.f" like lspci.
std::map<std::string, FunctionFacts> FromSection(const std::string& text) {
  std::map<std::string, FunctionFacts> all;
  FunctionFacts* f = nullptr;
  std::regex slot(R"(^Slot: \S+ Bus: ([0-9A-F]{2})h Device: ([0-9A-F]{2})h Function: ([0-9A-F]{2})h)");
  std::regex id(R"(^Vendor: ([0-9A-F]{4})h Device: ([0-9A-F]{4})h Revision: [0-9A-F]{4}h Class: ([0-9A-F]{2})h:([0-9A-F]{2})h:([0-9A-F]{2})h)");
  std::regex memory(R"(^Memory at\(BAR(\d)\): +([0-9A-F]+)h \((\w+) - )");
  std::regex io(R"(^I/O at\(BAR(\d)\): ([0-9A-F]+)h$)");
  std::regex bus(R"(^Primary Bus: ([0-9A-F]+)h Secondary Bus: ([0-9A-F]+)h Subordinate Bus: ([0-9A-F]+)h$)");
  std::regex io16(R"(^I/O at: ([0-9A-F]+)h - ([0-9A-F]+)h \(16bit\)$)");
  std::regex io32(R"(^IO at: ([0-9A-F]+)h-([0-9A-F]+)h \(32bit\)$)");
  // The anchor right after the final 'h' keeps prefetchable windows out of this pattern, since
  // their lines go on with a width in parentheses.
  std::regex memoryWindow(R"(^Memory at: ([0-9A-F]+)h-([0-9A-F]+)h$)");
  std::regex prefetchWindow(R"(^Memory at: ([0-9A-F]+)h-([0-9A-F]+)h \((32|64)bit - +prefetchable\)$)");
  std::istringstream in(text);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, slot)) {
      char key[16];
      // The section prints upper-case hex with a two-digit function, while lspci uses lower case
      // and one digit. Bus 0Ah, Device 1Fh, Function 02h becomes "0a:1f.2", so both maps share
      // their keys.
      std::snprintf(key, sizeof key, "%02x:%02x.%x", static_cast<unsigned>(Hex(m[1])), static_cast<unsigned>(Hex(m[2])),
                    static_cast<unsigned>(Hex(m[3])));
      f = &all[key];
      f->bridge = line.find(" BRIDGE") != std::string::npos;
      continue;
    }
    if (!f) continue;
    if (std::regex_search(line, m, id)) {
      f->vendor = static_cast<unsigned>(Hex(m[1]));
      f->device = static_cast<unsigned>(Hex(m[2]));
      // Joins base class and sub-class the way lspci prints them: 06h and 04h give 0x0604.
      f->classCode = static_cast<unsigned>(Hex(m[3]) << 8 | Hex(m[4]));
      f->progIf = static_cast<unsigned>(Hex(m[5]));
    } else if (std::regex_search(line, m, memory)) {
      f->memory[std::stoi(m[1])] = Hex(m[2]);
      if (m[3].str() == "64bit") f->wide.insert(std::stoi(m[1]));
    } else if (std::regex_search(line, m, io)) {
      f->io[std::stoi(m[1])] = Hex(m[2]);
    } else if (std::regex_search(line, m, bus)) {
      f->primary = static_cast<unsigned>(Hex(m[1]));
      f->secondary = static_cast<unsigned>(Hex(m[2]));
      f->subordinate = static_cast<unsigned>(Hex(m[3]));
    } else if (std::regex_search(line, m, io16) || std::regex_search(line, m, io32)) {
      f->windows["io"] = Range{Digits(m[1]), Digits(m[2])};
    } else if (std::regex_search(line, m, prefetchWindow)) {
      f->windows["prefetchable"] = Range{Digits(m[1]), Digits(m[2])};
    } else if (std::regex_search(line, m, memoryWindow)) {
      f->windows["memory"] = Range{Digits(m[1]), Digits(m[2])};
    }
  }
  return all;
}

// The functions the walk must find: domain 0, buses 0..254, function 0
// first, further functions only while each one so far is multi-function.
std::set<std::string> Walkable(const std::vector<platform::PciDumpFunction>& dump) {
  std::map<unsigned, const platform::PciDumpFunction*> byAddress;
  // Packs the address as bus, five device bits and three function bits: bus 2, device 1F, function
  // 3 gives 0x2FB. The lookup in the loops below must use the same packing.
  for (const auto& f : dump)
    if (f.domain == 0) byAddress[f.bus << 8 | f.device << 3 | f.function] = &f;
  std::set<std::string> found;
  for (unsigned bus = 0; bus <= 254; ++bus)
    for (unsigned dev = 0; dev < 32; ++dev)
      for (unsigned fn = 0; fn < 8; ++fn) {
        auto it = byAddress.find(bus << 8 | dev << 3 | fn);
        // A vendor of FFFF means nothing is there, just like an absent entry. Leaving the function
        // loop means a gap hides everything behind it: without function 0, the device's other
        // functions are not expected either.
        if (it == byAddress.end() || (it->second->config[0] == 0xFF && it->second->config[1] == 0xFF)) break;
        char key[16];
        std::snprintf(key, sizeof key, "%02x:%02x.%x", bus, dev, fn);
        found.insert(key);
        // Bit 7 of the header type at 0x0E marks a multi-function device. It is checked on every
        // function, so one without it ends the device.
        if (!(it->second->config[0x0E] & 0x80)) break;
      }
  return found;
}

class RealDump : public ::testing::TestWithParam<const char*> {};

TEST_P(RealDump, SectionAgreesWithLspci) {
  if (access("/usr/bin/lspci", X_OK) != 0) GTEST_SKIP() << "lspci (Debian's pciutils) is not installed";
  // The shared whole-machine dumps, and this VM's own in the sample-vm source.
  std::string dump = std::string(GetParam()) == "sample-vm"
                         ? std::string(SURVEY_SOURCE_DIR) + "/machines/sample-vm/pci/lspci.txt"
                         : std::string(SURVEY_SHARED_DATA) + "/pci/" + GetParam();
  pcitest::TempDir dir;
  std::string source = dir.path() + "/src", image = dir.path() + "/image";
  std::filesystem::create_directories(source + "/pci");
  // The link lets the tool read the dump in place, unchanged, from the pci directory of a
  // temporary source tree.
  std::filesystem::create_symlink(dump, source + "/pci/" + GetParam());
  std::string tool = std::string(SURVEY_BINARY_DIR) + "/tools-bin/pciimage";
  ASSERT_EQ(std::system((tool + " " + source + " " + image).c_str()), 0);
  pcitest::WriteMemory(image, nullptr);
  pcitest::MachineScope machine(image);
  pcitest::UseNames names(pcitest::GeneratedNames());
  int status = -2;
  std::string section = pcitest::Section(5, &status);
  ASSERT_EQ(status, 0);

  std::vector<platform::PciDumpFunction> functions;
  std::string error;
  // Parses the same dump a second time, to get the raw register bytes that decide below what the
  // section should show.
  ASSERT_TRUE(platform::ParsePciDump(pcitest::ReadFile(dump), &functions, &error)) << error;
  std::map<std::string, FunctionFacts> ours = FromSection(section);
  std::map<std::string, FunctionFacts> theirs = FromLspci(RunCommand("lspci -F " + dump + " -vv -n 2>/dev/null"));
  // The command throws away lspci's error output, so a failed run would otherwise show up only as
  // missing functions.
  ASSERT_FALSE(theirs.empty());

  std::set<std::string> shown;
  for (const auto& [key, facts] : ours) shown.insert(key);
  // Compared with the walkable set and not with lspci's list, which may hold functions the walk
  // doesn't reach.
  EXPECT_EQ(shown, Walkable(functions));

  std::map<std::string, const platform::PciDumpFunction*> raw;
  // Drops the five characters of "0000:", so the raw bytes are found under the same keys as the
  // two listings.
  for (const auto& f : functions)
    if (f.domain == 0) raw[platform::PciSysfsName(0, f.bus, f.device, f.function).substr(5)] = &f;

  int bars = 0, windows = 0;
  for (const auto& [key, o] : ours) {
    SCOPED_TRACE(std::string(GetParam()) + " " + key);
    ASSERT_TRUE(theirs.count(key));
    const FunctionFacts& t = theirs.at(key);
    EXPECT_EQ(o.vendor, t.vendor);
    EXPECT_EQ(o.device, t.device);
    EXPECT_EQ(o.classCode, t.classCode);
    EXPECT_EQ(o.progIf, t.progIf);
    const uint8_t* c = raw.at(key)->config.data();
    // The mask takes off the multi-function bit, leaving the header layout: 0 for ordinary
    // functions, 1 for bridges.
    if ((c[0x0E] & 0x7F) > 1) {
      // CardBus and other header types: the section shows no resources.
      EXPECT_TRUE(o.memory.empty() && o.io.empty() && o.windows.empty());
      continue;
    }
    for (const auto& [index, address] : t.io) {
      // A missing register is given as all ones, which can never equal the expected value because
      // its low four bits are cleared. That makes a missing register fail as a plain mismatch
      // instead of throwing from at().
      EXPECT_EQ(o.io.count(index) ? o.io.at(index) : ~0ull, address & ~0xFull) << "I/O BAR" << index;
      ++bars;
    }
    for (const auto& [index, address] : t.memory) {
      // A 64-bit pair: the low half under its index, the upper under the next.
      EXPECT_EQ(o.memory.count(index) ? o.memory.at(index) : ~0ull, address & 0xFFFFFFF0ull) << "BAR" << index;
      EXPECT_EQ(o.wide.count(index), t.wide.count(index)) << "BAR" << index;
      // An address of 0x2FF0000000 is expected as F0000000 under its own index and, with the low
      // four bits of 0x2F cleared, as 0x20 under the next. When the upper half is 0, nothing is
      // asked of the next index.
      if (t.wide.count(index) && (address >> 32)) {
        EXPECT_EQ(o.memory.count(index + 1) ? o.memory.at(index + 1) : ~0ull, (address >> 32) & ~0xFull);
      }
      ++bars;
    }
    // Bus numbers and windows are compared only where both listings call the function a bridge.
    if (!t.bridge || !o.bridge) continue;
    EXPECT_EQ(o.primary, t.primary);
    EXPECT_EQ(o.secondary, t.secondary);
    EXPECT_EQ(o.subordinate, t.subordinate);
    for (const auto& [kind, range] : t.windows) {
      // The section leaves a window out when its base register is 0.
      bool baseZero = kind == "io" ? c[0x1C] == 0 : kind == "memory" ? (c[0x20] | c[0x21]) == 0 : (c[0x24] | c[0x25]) == 0;
      // In a bridge header the I/O base is the byte at 0x1C, the memory base the word at 0x20 and
      // the prefetchable base the word at 0x24. When that base is 0, the window must be absent
      // even though lspci prints one.
      if (baseZero) {
        EXPECT_EQ(o.windows.count(kind), 0u) << kind;
        continue;
      }
      ASSERT_TRUE(o.windows.count(kind)) << kind;
      EXPECT_EQ(o.windows.at(kind), range) << kind;
      ++windows;
    }
  }
  // Fails a run in which no register was compared, which the loops above would let through. The
  // counts recorded below go into GoogleTest's XML output and show how much each dump covers.
  EXPECT_GT(bars, 0);
  RecordProperty("registers_compared", bars);
  RecordProperty("windows_compared", windows);
}

INSTANTIATE_TEST_SUITE_P(Trees, RealDump, ::testing::Values("tree-asus-p6t6", "tree-fujitsu-p8010", "tree-fsl-p2020", "sample-vm"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "sample-vm" becomes "sample_vm".
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
