// The PCI BIOS emulator: registers and return codes of each function over a
// machine image, and the routing buffer protocol.
#include <gtest/gtest.h>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/pci_bios_memory.h"
#include "pci_test_support.h"

namespace {

using pcitest::Config;

// The register block is a byte array with little-endian fields. Offset 0 is EAX, 4 is EBX, 8 is
// ECX, 12 is EDX, 16 is EDI, and 24 holds the 16-bit ES. Single bytes are tested directly, so
// regs[0] is AL and regs[1] is AH.
uint32_t Reg(const uint8_t* regs, int at) { return le::Load32(regs + at); }
void SetReg(uint8_t* regs, int at, uint32_t v) { le::Store32(regs + at, v); }

// Fills a B10Eh descriptor: buffer size, offset and segment.
void Describe(uint8_t* descriptor, uint16_t size, const void* buffer, uint16_t segment) {
  le::Store16(descriptor, size);
  // The descriptor holds a 32-bit address, not a host pointer, so the buffer has to come from
  // AllocateBiosMemory for the emulator to find it again.
  le::Store32(descriptor + 2, platform::BiosAddressOf(buffer));
  le::Store16(descriptor + 6, segment);
}

// Runs the emulator over a small image: functions on buses 0 and 2, one function with a truncated
// config file, and a routing table of two slots. The tests go through Call and then inspect regs,
// which keeps the reply until the next call.
class PciBiosEmulator : public ::testing::Test {
 protected:
  // Reads withRouting while writing the memory image, so a derived fixture has to change the flag
  // before calling this.
  void SetUp() override {
    platform::PirTable routing;
    routing.exclusiveIrqs = 0x0C20;
    routing.entries = {pcitest::Slot(3, 0, 2), pcitest::Slot(5, 2, 0)};
    pcitest::WriteMemory(dir.path(), withRouting ? &routing : nullptr);
    // The value at 0x10 is stored low byte first as 08 00 BF FE, which gives each byte its own
    // value for the narrow reads. Bus 1 stays empty, so the last bus number 2 is not a count of
    // populated buses.
    pcitest::WriteFunctions(dir.path(), {{0, 0, 0, Config().id(0x8086, 0x1237).u32(0x10, 0xFEBF0008)},
                                         {2, 0, 0, Config().id(0x14E4, 0x1639)}});
    // A short config file, as the kernel gives an unprivileged reader.
    pcitest::WriteFile(dir.path() + "/sys/bus/pci/devices/0000:00:05.0/config", std::string("\x86\x80\x10\x10", 4));
  }
  // Clears the whole block first, so nothing from an earlier reply leaks into a request. A test
  // that needs a returned register, such as ES, must save it before the next call. The result is
  // the emulator's return value, which ConfigurationReads also compares with AH.
  int Call(uint8_t function, uint32_t ebx = 0, uint32_t edi = 0) {
    std::memset(regs, 0, sizeof regs);
    regs[0] = function;
    // AH carries the PCI BIOS identifier on entry and the return code on exit, so it has to be set
    // again for each call.
    regs[1] = 0xB1;
    SetReg(regs, 4, ebx);
    SetReg(regs, 16, edi);
    return platform::PciBiosEmulate(regs);
  }
  bool withRouting = true;
  pcitest::TempDir dir;
  // Must be declared after dir: members are built in order, and the machine takes its root from
  // the directory's path.
  pcitest::MachineScope machine{dir.path()};
  uint8_t regs[26];
};

// The BIOS32 directory takes the service name in EAX and a selector in EBX, and answers in AL.
// Call cannot be used here because it would put a function number and B1h into EAX.
TEST_F(PciBiosEmulator, DirectoryAnswersPciServiceOnly) {
  struct Case {
    uint32_t service, selector;
    uint8_t al;
  } cases[] = {
      {0x49435024, 0, 0x00},  // "$PCI"
      {0x4D435024, 0, 0x80},  // "$PCM": unknown service
      {0x49435024, 1, 0x81},  // nonzero selector
  };
  for (const Case& c : cases) {
    std::memset(regs, 0, sizeof regs);
    SetReg(regs, 0, c.service);
    SetReg(regs, 4, c.selector);
    platform::PciBiosEmulate(regs);
    EXPECT_EQ(regs[0], c.al) << std::hex << c.service;
    if (c.al == 0) {
      uint32_t base = Reg(regs, 4), length = Reg(regs, 8), entry = Reg(regs, 12);
      EXPECT_GE(base, 0xE0000u);
      EXPECT_LE(base + length, 0x100000u);  // inside the ROM area an image has
      // The entry point is an offset from the service's base, not an address, so it is checked
      // against the length.
      EXPECT_LT(entry, length);
    }
  }
}

TEST_F(PciBiosEmulator, InstallationCheck) {
  EXPECT_EQ(Call(0x01), 0);
  // EDX spells the signature from its low byte up: 50 43 49 20 is "PCI" and a space.
  EXPECT_EQ(Reg(regs, 12), 0x20494350u);  // "PCI "
  EXPECT_EQ(regs[0] & 1, 1);              // configuration mechanism #1
  // BH and BL give the interface version in BCD, here 2.10.
  EXPECT_EQ(regs[5], 0x02);
  EXPECT_EQ(regs[4], 0x10);
  EXPECT_EQ(regs[8], 2);                  // last bus of the image
  EXPECT_NE(regs[24] | regs[25], 0);      // the flat selector for ES
}

// Functions 08h, 09h and 0Ah read a byte, a word and a dword. An absent device is not an error:
// the call succeeds with all ones, as on a real bus. Only a misaligned or out-of-range register
// gives 87h. The mask limits the comparison to the width that was read. For example, the byte at
// 0x13 is the top byte of 0xFEBF0008, so 0xFE is expected.
TEST_F(PciBiosEmulator, ConfigurationReads) {
  struct Case {
    uint8_t function;
    uint8_t bus, devfn;
    uint16_t reg;
    uint8_t ah;
    uint32_t value, mask;
  } cases[] = {
      {0x0A, 0, 0x00, 0x00, 0x00, 0x12378086, 0xFFFFFFFF},
      {0x09, 0, 0x00, 0x02, 0x00, 0x1237, 0xFFFF},
      {0x08, 0, 0x00, 0x13, 0x00, 0xFE, 0xFF},
      {0x0A, 0, 0x00, 0x10, 0x00, 0xFEBF0008, 0xFFFFFFFF},
      {0x0A, 2, 0x00, 0x00, 0x00, 0x163914E4, 0xFFFFFFFF},
      {0x09, 0, 0x08, 0x00, 0x00, 0xFFFF, 0xFFFF},            // absent function
      {0x09, 3, 0x00, 0x00, 0x00, 0xFFFF, 0xFFFF},            // absent bus
      {0x0A, 0, 0x28, 0x00, 0x00, 0x10108086, 0xFFFFFFFF},    // short file: present bytes
      {0x09, 0, 0x28, 0x04, 0x00, 0xFFFF, 0xFFFF},            // ... and beyond them
      {0x09, 0, 0x00, 0x01, 0x87, 0, 0},                      // odd word
      {0x0A, 0, 0x00, 0x02, 0x87, 0, 0},                      // unaligned dword
      {0x08, 0, 0x00, 0x100, 0x87, 0, 0},                     // beyond 256 bytes
  };
  for (const Case& c : cases) {
    // BH is the bus and BL packs the device and function as device * 8 + function. Bus 2 with
    // devfn 0 gives 0x0200, and devfn 0x28 on bus 0 is 00:05.0, the truncated file.
    int ah = Call(c.function, static_cast<uint32_t>(c.bus) << 8 | c.devfn, c.reg);
    EXPECT_EQ(ah, c.ah) << std::hex << int(c.function) << " " << int(c.bus) << ":" << int(c.devfn) << " @" << c.reg;
    EXPECT_EQ(regs[1], c.ah);
    // A refused read has no defined value, so ECX is checked only after success.
    if (c.ah == 0) {
      EXPECT_EQ(Reg(regs, 8) & c.mask, c.value) << std::hex << c.reg;
    }
  }
}

// Configuration space is read once a survey, but never served stale: a file
// that changes size or time is read again when the reads come back to it,
// and every installation check starts afresh.
TEST_F(PciBiosEmulator, ChangedConfigurationFilesAreReadAgain) {
  const std::string file = dir.path() + "/sys/bus/pci/devices/0000:00:00.0/config";
  auto vendorDevice = [&] {
    EXPECT_EQ(Call(0x0A, 0x0000, 0x00), 0);
    return Reg(regs, 8);
  };
  // Reading another function moves the emulator away from 00:00.0, so the next vendorDevice call
  // counts as coming back to it.
  auto elsewhere = [&] { Call(0x09, 0x0200, 0x00); };  // a read of 02:00.0
  // Fixes both file times to a whole second, so a rewrite shows in the time only when a case asks
  // for it.
  auto setTime = [&](time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  setTime(1000000000);
  ASSERT_EQ(Call(0x01), 0);
  EXPECT_EQ(vendorDevice(), 0x12378086u);
  // While the file is long, offset 0x40 reads as zero. The cases below cut the file to 64 bytes,
  // where the same read must give all ones, so a leftover of the old content would show.
  EXPECT_EQ(Call(0x0A, 0x0000, 0x40), 0);  // the second block of 256 bytes
  EXPECT_EQ(Reg(regs, 8), 0u);

  // The rows build on each other, so their order matters. The first changes the size but not the
  // time, the second the time but not the size. The third changes neither, so only the
  // installation check can bring the new content in.
  struct Case {
    const char* what;
    Config config;
    std::size_t size;
    time_t seconds;
    bool installationCheck;
    uint32_t seen;
  } cases[] = {
      {"another size", Config().id(0x8086, 0x2222), 64, 1000000000, false, 0x22228086},
      {"another time", Config().id(0x8086, 0x3333), 64, 1000000001, false, 0x33338086},
      {"same size and time, new survey", Config().id(0x8086, 0x4444), 64, 1000000001, true, 0x44448086},
  };
  for (const Case& c : cases) {
    pcitest::WriteFile(file, std::string(reinterpret_cast<const char*>(c.config.b), c.size));
    // Has to follow the write, which itself sets the modification time to the present.
    setTime(c.seconds);
    if (c.installationCheck) {
      ASSERT_EQ(Call(0x01), 0);
    }
    elsewhere();
    EXPECT_EQ(vendorDevice(), c.seen) << c.what;
    // Beyond a 64-byte file: all ones, not the bytes of the longer file.
    EXPECT_EQ(Call(0x0A, 0x0000, 0x40), 0);
    EXPECT_EQ(Reg(regs, 8), 0xFFFFFFFFu) << c.what;
  }
}

// With EBX, ECX and EDI zero, a write function that took effect would store zeros over the vendor
// ID of 00:00.0. The file's first four bytes are therefore read back after the calls.
TEST_F(PciBiosEmulator, UnsupportedFunctionsWriteNothing) {
  for (uint8_t f : {0x02, 0x03, 0x06, 0x0B, 0x0C, 0x0D, 0x0F}) EXPECT_EQ(Call(f), 0x81) << int(f);
  std::string config = pcitest::ReadFile(dir.path() + "/sys/bus/pci/devices/0000:00:00.0/config");
  EXPECT_EQ(config.substr(0, 4), std::string("\x86\x80\x37\x12", 4));
}

TEST_F(PciBiosEmulator, RoutingTwoCallProtocol) {
  Call(0x01);
  // Saved now because the next Call clears the register block, and the descriptor needs this
  // selector.
  uint16_t es = le::Load16(regs + 24);
  uint8_t* descriptor = static_cast<uint8_t*>(platform::AllocateBiosMemory(8));
  ASSERT_NE(descriptor, nullptr);
  // The first call only asks for the size. It returns 89h, buffer too small, and stores the needed
  // size in the descriptor: 2 entries of 16 bytes are 32.
  EXPECT_EQ(Call(0x0E, 0, platform::BiosAddressOf(descriptor)), 0x89);
  EXPECT_EQ(le::Load16(descriptor), 32);  // two entries

  // One byte short: still too small.
  uint8_t* buffer = static_cast<uint8_t*>(platform::AllocateBiosMemory(32));
  Describe(descriptor, 31, buffer, es);
  EXPECT_EQ(Call(0x0E, 0, platform::BiosAddressOf(descriptor)), 0x89);

  // Setting the low byte is enough, since the high byte of the size is zero for both 31 and 32.
  descriptor[0] = 32;
  EXPECT_EQ(Call(0x0E, 0, platform::BiosAddressOf(descriptor)), 0x00);
  EXPECT_EQ(descriptor[0], 32);
  // BX returns the table's exclusive IRQ mask; 0x0C20 has bits 5, 10 and 11 set.
  EXPECT_EQ(le::Load16(regs + 4), 0x0C20);  // IRQs dedicated to PCI
  // Each entry is 16 bytes: bus at 0, device * 8 at 1, slot number at 14. The second entry starts
  // at 16, so its slot number is at 30.
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 2 << 3);
  EXPECT_EQ(buffer[14], 3);
  EXPECT_EQ(buffer[16], 2);
  EXPECT_EQ(buffer[30], 5);

  // A segment other than the one the installation check gave is refused.
  descriptor[6] ^= 0xFF;
  // Flipping the low byte with XOR gives a different segment whatever value the installation check
  // returned.
  EXPECT_EQ(Call(0x0E, 0, platform::BiosAddressOf(descriptor)), 0x81);
  platform::FreeBiosMemory(buffer);
  platform::FreeBiosMemory(descriptor);
}

TEST_F(PciBiosEmulator, RoutingRefusesAddressesOutsideBiosMemory) {
  uint8_t local[8] = {};
  // A stack address was not handed out by AllocateBiosMemory, so it must be refused rather than
  // followed.
  EXPECT_EQ(Call(0x0E, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(local))), 0x81);
  EXPECT_EQ(Call(0x0E, 0, 0), 0x81);

  // A buffer smaller than its descriptor claims is not written past.
  Call(0x01);
  uint8_t* descriptor = static_cast<uint8_t*>(platform::AllocateBiosMemory(8));
  uint8_t* buffer = static_cast<uint8_t*>(platform::AllocateBiosMemory(16));
  // ES is still in regs because the installation check was the last call. The claimed 32 bytes
  // would satisfy the size test, but the block holds only 16, so the result is 81h and not 89h.
  Describe(descriptor, 32, buffer, le::Load16(regs + 24));
  EXPECT_EQ(Call(0x0E, 0, platform::BiosAddressOf(descriptor)), 0x81);
  platform::FreeBiosMemory(buffer);
  platform::FreeBiosMemory(descriptor);
}

class PciBiosEmulatorWithoutTable : public PciBiosEmulator {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which decides from this flag whether the image gets a table.
    withRouting = false;
    PciBiosEmulator::SetUp();
  }
};

// Zero entries fit into any buffer, so the first call already succeeds with size 0 instead of
// reporting 89h.
TEST_F(PciBiosEmulatorWithoutTable, NoTableMeansNoEntries) {
  uint8_t* descriptor = static_cast<uint8_t*>(platform::AllocateBiosMemory(8));
  EXPECT_EQ(Call(0x0E, 0, platform::BiosAddressOf(descriptor)), 0x00);
  EXPECT_EQ(le::Load16(descriptor), 0);
  platform::FreeBiosMemory(descriptor);
}

TEST(PirTable, FoundOnlyWithSignatureSizeAndChecksum) {
  platform::PirTable t;
  t.entries = {pcitest::Slot(1, 0, 3)};
  std::vector<uint8_t> bytes = platform::EncodePirTable(t);
  // A 32-byte header plus one 16-byte slot entry.
  ASSERT_EQ(bytes.size(), 48u);
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);

  // A table counts only on a 16-byte boundary with a valid size and checksum. Offset 0x10000 - 48
  // is 0xFFD0, where the table ends exactly at the end of the area. Byte 40 lies in the slot
  // entry, and byte 6 is the low byte of the size, so 48 becomes 49.
  struct Case {
    const char* what;
    std::size_t at;  // where the table sits in the 64 KiB area
    int corrupt;     // byte to change, or -1
    bool found;
  } cases[] = {
      {"aligned", 0x1000, -1, true},
      {"last paragraph fits", 0x10000 - 48, -1, true},
      {"not on a 16-byte boundary", 0x1008, -1, false},
      {"checksum broken", 0x1000, 40, false},
      {"size field broken", 0x1000, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rom(0x10000, 0);
    std::memcpy(&rom[c.at], bytes.data(), bytes.size());
    if (c.corrupt >= 0) rom[c.at + c.corrupt] ^= 0x01;
    std::vector<uint8_t> entries;
    uint16_t exclusive;
    EXPECT_EQ(platform::FindPirTable(rom.data(), rom.size(), &entries, &exclusive), c.found) << c.what;
    if (c.found) {
      // The entries come back as raw bytes without the header, so one slot is 16 bytes.
      EXPECT_EQ(entries.size(), 16u) << c.what;
    }
  }
}

TEST(BiosMemory, BlocksLieBelowFourGigabytes) {
  void* p = platform::AllocateBiosMemory(100);
  ASSERT_NE(p, nullptr);
  // The emulator's registers and descriptors carry 32-bit addresses, so a block above 4 GiB could
  // not be named.
  EXPECT_LT(reinterpret_cast<uintptr_t>(p), 0x100000000ull);
  uint32_t a = platform::BiosAddressOf(p);
  EXPECT_EQ(platform::BiosMemoryAt(a, 100), p);
  // The whole requested range has to lie in the block: 50 + 50 ends exactly at 100, while 50 + 51
  // is one byte too many.
  EXPECT_EQ(platform::BiosMemoryAt(a + 50, 50), static_cast<uint8_t*>(p) + 50);
  EXPECT_EQ(platform::BiosMemoryAt(a + 50, 51), nullptr);
  platform::FreeBiosMemory(p);
  EXPECT_EQ(platform::BiosMemoryAt(a, 1), nullptr);
}

}  // namespace

namespace {

// The real backend reads the kernel's own configuration space.
TEST(PciBiosEmulatorRealMachine, ReadsKernelSysfs) {
  const char* saved = getenv("SURVEY_MACHINE");
  // Copied because the pointer from getenv need not survive unsetenv. Afterwards saved only tells
  // whether the variable was set.
  std::string keep = saved ? saved : "";
  unsetenv("SURVEY_MACHINE");
  int compared = 0;
  std::error_code ec;
  // With the error code overload a missing directory gives an empty loop instead of an exception,
  // and the test then ends as skipped.
  for (const auto& e : std::filesystem::directory_iterator("/sys/bus/pci/devices", ec)) {
    unsigned domain, bus, device, function;
    // The BIOS call names only a bus and devfn, so functions outside domain 0 cannot be addressed
    // and are passed over.
    if (std::sscanf(e.path().filename().c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 || domain)
      continue;
    std::string config = pcitest::ReadFile((e.path() / "config").string());
    if (config.size() < 4) continue;
    uint8_t regs[26] = {0x0A, 0xB1};
    regs[5] = static_cast<uint8_t>(bus);
    regs[4] = static_cast<uint8_t>(device << 3 | function);
    ASSERT_EQ(platform::PciBiosEmulate(regs), 0);
    // ECX is stored low byte first, the same order as the config file, so the raw bytes can be
    // compared directly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(regs + 8), 4), config.substr(0, 4)) << e.path();
    ++compared;
  }
  if (saved) setenv("SURVEY_MACHINE", keep.c_str(), 1);
  if (compared == 0) GTEST_SKIP() << "no PCI functions in this machine's sysfs";
}

}  // namespace
