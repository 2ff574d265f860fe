// System, processor, memory and microcode sections: SMBIOS and SIT paths,
// version differences, formats, golden sections of every sample, and the
// sections of real tables against dmidecode's reading of them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "platform/le_bytes.h"
#include "smbios_fixture.h"
#include "survey/nvram.h"
#include "survey/report_writer.h"
#include "survey/resilient_memory.h"
#include "survey/sections_system.h"
#include "survey/sit.h"
#include "survey/smbios.h"

using namespace smbtest;

namespace {

const char kRule[] = "----------------------------------------\n";

std::string Heading(const std::string& title) { return "\n" + std::string(kRule) + title + "\n" + kRule; }

// An SMBIOS record opened over an in-memory table.
struct Smbios {
  SmbiosTableInfo info;
  int status = 0;
  // The memory image and its view end with this constructor, while info is read later by the
  // sections, so the opened record has to stand without them. The status is stored because ASSERT
  // macros cannot be used in a constructor; a test that depends on it asserts it itself.
  Smbios(const std::vector<Structure>& list, uint8_t major, uint8_t minor) {
    EntryPoint ep;
    ep.major = major;
    ep.minor = minor;
    ep.count = static_cast<uint16_t>(list.size());
    Memory m = Place(Table(list), ep);
    SmbiosMemoryView v = m.view();
    status = _smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v);
  }
  ~Smbios() { _smblist_SmbiosTableInfoClose(&info); }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// Writes a 16-bit value low byte first and lengthens the vector with zeros when it ends too early,
// so callers need not size it exactly.
void Word(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  le::Store16(b.data() + at, v);
}

// Type 4 data (after the header): socket 1, type, family, manufacturer 2,
// speed, status, cache handles.
Structure Processor(uint16_t handle, int type, int family, uint16_t mhz, bool populated,
                    uint16_t l1 = 0xFFFF, uint16_t l2 = 0xFFFF, uint16_t l3 = 0xFFFF) {
  // The vector leaves out the four header bytes, so a field at structure offset X goes to X - 4;
  // the builders below do the same. Status 0x41 has the populated bit (0x40) set, and a cache
  // handle of 0xFFFF means that there is none.
  std::vector<uint8_t> d(0x20 - 4, 0);
  d[0] = 1;
  d[1] = static_cast<uint8_t>(type);
  d[2] = static_cast<uint8_t>(family);
  d[3] = 2;
  Word(d, 0x16 - 4, mhz);
  d[0x18 - 4] = populated ? 0x41 : 0x00;
  Word(d, 0x1A - 4, l1);
  Word(d, 0x1C - 4, l2);
  Word(d, 0x1E - 4, l3);
  return {4, handle, d, {"CPU" + std::to_string(handle), "Intel"}};
}

// The same size goes into the maximum and the installed field. The speed byte is written even at
// the default length of 0x13, where the section does not print it; a test that wants nanoseconds
// has to pass a longer structure, as the 27-byte cache does.
Structure Cache(uint16_t handle, uint16_t config, uint16_t size, uint8_t ns = 0, std::size_t length = 0x13) {
  std::vector<uint8_t> d(length - 4, 0);
  d[0] = 1;
  Word(d, 5 - 4, config);
  Word(d, 7 - 4, size);
  Word(d, 9 - 4, size);
  d[0x0F - 4] = ns;
  return {7, handle, d, {"cache"}};
}

Structure Device(uint16_t handle, uint16_t array, uint16_t size, int form, int type, uint16_t detail,
                 uint16_t mhz) {
  std::vector<uint8_t> d(0x17 - 4, 0);
  // The array handle is what links a device to its type 16 structure and so to the error
  // correction text. The locator is string 1 and the bank string 2, but the section prints the
  // bank first.
  Word(d, 0, array);
  Word(d, 0x0C - 4, size);
  d[0x0E - 4] = static_cast<uint8_t>(form);
  d[0x10 - 4] = 1;
  d[0x11 - 4] = 2;
  d[0x12 - 4] = static_cast<uint8_t>(type);
  Word(d, 0x13 - 4, detail);
  Word(d, 0x15 - 4, mhz);
  return {17, handle, d, {"DIMM" + std::to_string(handle), "BANK"}};
}

Structure Array(uint16_t handle, int ecc) { return {16, handle, Bytes({3, 3, ecc, 0, 0, 0, 0, 0, 0, 0, 0}), {}}; }

std::string Processors(SITData* sit, int sitStatus, SmbiosTableInfo* s, int status) {
  return Capture([&](FILE* f) { PrintProcessorInfo(sit, sitStatus, s, status, f); });
}
// The trailing underscore keeps the name apart from the type Memory used above. The resilient
// status defaults to a failure, so the protection block stays out unless a test asks for it.
std::string Memory_(SITData* sit, int sitStatus, SmbiosTableInfo* s, int status,
                    ResilientMemoryInformation* r = nullptr, int rs = -1) {
  return Capture([&](FILE* f) { PrintMemoryInfo(sit, sitStatus, s, status, r, rs, f); });
}
std::string System(SITData* sit, int sitStatus, SmbiosTableInfo* s, int status, const char* serial,
                   int serialStatus, int varStatus) {
  return Capture([&](FILE* f) { PrintSystemInfo(sit, sitStatus, s, status, serial, serialStatus, varStatus, f); });
}

std::unique_ptr<SITData> EmptySit() { return std::make_unique<SITData>(); }

// The slot index is the record type itself. The length is stored in one byte, so data must have at
// most 255 bytes.
void SetSlot(SITData* sit, int type, const std::vector<uint8_t>& data) {
  sit->slot[type].type = static_cast<uint8_t>(type);
  sit->slot[type].length = static_cast<uint8_t>(data.size());
  std::memcpy(sit->slot[type].data, data.data(), data.size());
}

}  // namespace

TEST(ProcessorSection, SpeedsCachesAndSkippedTypes) {
  // Cache 0x10 has configuration 0x0180: level bits 0 for L1, mode 1 for write back. Its size
  // 0x8008 has the top bit set, so it counts in 64 KB steps: 8 * 64 = 512 KB. Level bits 3, as in
  // 0x0383, print no level number. 999 and 1000 MHz lie on either side of the switch to Ghz, 1023
  // and 1024 KB on either side of the switch to MB. Type 2 is no central processor and is left
  // out, and so is cache 0x14, which no processor names.
  Smbios s({Processor(1, 3, 17, 999, true, 0x10, 0x11, 0x12), Processor(2, 3, 200, 1000, true, 0x13),
            Processor(3, 2, 17, 500, true), Processor(4, 3, 17, 0, false),
            Cache(0x10, 0x0180, 0x8008), Cache(0x11, 0x0181, 0x8010), Cache(0x12, 0x0082, 1023, 7),
            Cache(0x13, 0x0383, 1024, 9, 27), Cache(0x14, 0x0180, 16)},
           2, 3);
  ASSERT_EQ(s.status, 0);
  EXPECT_EQ(Processors(nullptr, -1, &s.info, 0),
            Heading("Processor Information") +
                "Processor ID[CPU1]:\n"
                "     Intel Pentium(R) III 999Mhz\n"
                "     L1 Cache Installed - Write Back - 512 KB\n"
                "     L2 Cache Installed - Write Back - 1 MB\n"
                "     L3 Cache Installed - Write Through - 1023 KB\n"
                "Processor ID[CPU2]:\n"
                "     Intel Unknown 1.00Ghz\n"
                "     Cache Installed - Unknown - 1 MB - 9ns\n"
                "Processor ID[CPU4]:\n"
                "     Empty\n");
}

TEST(ProcessorSection, CacheLinesNeedAMinorVersion) {
  // The structures are the same both times, handles included, so the version alone decides.
  // Comparing two truth values lets one line demand the cache line at 2.1 and its absence at 2.0.
  for (int minor : {0, 1}) {
    Smbios s({Processor(1, 3, 5, 66, true, 0x10), Cache(0x10, 0x0180, 8)}, 2, static_cast<uint8_t>(minor));
    std::string out = Processors(nullptr, -1, &s.info, 0);
    EXPECT_EQ(out.find("L1 Cache Installed") != std::string::npos, minor == 1) << out;
    EXPECT_NE(out.find("     Intel 386 66Mhz\n"), std::string::npos);
  }
}

// Fields past a structure's formatted part are missing, not the string
// bytes that lie there: here "CP" would be handle 0x5043 and "DI" 18756 MHz.
TEST(SmbiosSections, ShortStructuresHaveNoFieldsPastTheirFormattedPart) {
  Structure cpu = Processor(1, 3, 17, 700, true);
  cpu.data.resize(0x1A - 4);  // no cache handles
  cpu.strings = {"CPU1", "Intel"};
  Structure dev = Device(2, 0x50, 64, 9, 15, 0, 0);
  dev.data.resize(0x15 - 4);  // a 2.1 memory device: no speed
  dev.strings = {"DIMM", "BANK"};
  Structure array = Array(0x50, 5);
  // The cache with handle 0x5043 is there to be found by mistake: a reader that ignored the length
  // would take "CP" for the L1 handle and print a cache line. The array is real, and the device
  // must still reach it, since its handle lies inside the shortened part.
  Smbios s({cpu, Cache(0x5043, 0x0180, 16), dev, array}, 2, 3);
  ASSERT_EQ(s.status, 0);
  EXPECT_EQ(Processors(nullptr, -1, &s.info, 0),
            Heading("Processor Information") + "Processor ID[CPU1]:\n     Intel Pentium(R) III 700Mhz\n");
  EXPECT_EQ(Memory_(nullptr, -1, &s.info, 0),
            Heading("Memory Information") + "Memory [BANK] [DIMM]:\n      DIMM - SDRAM - 64MB - Single-bit ECC\n");
}

TEST(ProcessorSection, SitFallbackAndNothing) {
  auto sit = EmptySit();
  // Thirteen bytes per processor. The first two are the speed, 0x03E7 = 999. Byte 4 selects the
  // maker and byte 5 the family. Bytes 6 to 8 are the L2 mode, its size in 64 KB steps (8 gives
  // 512 KB) and its nanoseconds; bytes 9 and 10 are the L3 mode and size. An L2 size of 0 drops
  // the size and the speed from the line. The last byte holds both numbers of the heading: 0x21 is
  // printed as 1:2, low half first.
  std::vector<uint8_t> cpus = {
      0xE7, 0x03, 1, 0, 0, 7, 0x25, 8, 5, 0x01, 16, 0, 0x10,   // 999 MHz, L2 wb shared, L3 wt
      0xE8, 0x03, 1, 0, 1, 9, 0x01, 0, 9, 0x00, 0, 0, 0x21,    // 1000 MHz AMD, L2 size 0
      0x00, 0x00, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x03,          // empty socket
  };
  SetSlot(sit.get(), 13, cpus);
  Smbios noCpu({Array(1, 5)}, 2, 3);  // SMBIOS read but without type 4
  std::string expected = Heading("Processor Information") +
                         "Processor 0:1:\n"
                         "     Intel Pentium(R) III 999Mhz\n"
                         "     L2 Cache Installed - Write Back - Shared - 512 KB - 5ns\n"
                         "     L3 Cache Installed - Write Through - 1024 KB\n"
                         "Processor 1:2:\n"
                         "     AMD Pentium(R) 4 1.00Ghz\n"
                         "     L2 Cache Installed - Write Through\n"
                         "Processor 3:0:\n"
                         " Empty\n";
  EXPECT_EQ(Processors(sit.get(), 0, &noCpu.info, 0), expected);
  // A failed SMBIOS read and one without processors lead to the same SIT output. The next two
  // lines show that with no usable SIT either, the heading is left out too.
  EXPECT_EQ(Processors(sit.get(), 0, &noCpu.info, -2404), expected);
  EXPECT_EQ(Processors(sit.get(), 34005, nullptr, -2701), "");
  EXPECT_EQ(Processors(EmptySit().get(), 0, nullptr, -2701), "");
}

TEST(MemorySection, SizesNamesSpeedsAndErrorCorrection) {
  // A size with the top bit set is in KB, so 0x8200 is 512KB; 0 and 0xFFFF both print as empty. In
  // the detail word bit 3 is fast-paged, bit 6 RAMBUS, bit 7 synchronous, bit 9 EDO and bit 12
  // non-volatile, while bit 0 adds no text. Array 0x51 has code 3 for no error correction, and
  // device 5 names an array that does not exist; neither gets an ECC suffix.
  std::vector<Structure> list = {Array(0x50, 6), Array(0x51, 3),
                                 Device(1, 0x50, 512, 9, 15, 0x0080, 133),
                                 Device(2, 0x50, 0x8200, 13, 17, (1 << 3) | (1 << 9) | (1 << 12) | 1, 0),
                                 Device(3, 0x51, 0, 9, 15, 0, 0), Device(4, 0x51, 0xFFFF, 9, 15, 0, 0),
                                 Device(5, 0x99, 64, 2, 2, 0, 66), Device(6, 0x51, 128, 11, 9, 1 << 6, 100)};
  struct Case {
    uint8_t minor;
    std::string speed1, speed5, speed6;
  } cases[] = {{3, " - 133Mhz", " - 66Mhz", " - 100Mhz"}, {1, "", "", ""}};
  // At 2.1 the speeds are dropped although the structures still contain them: the version rules,
  // not the length.
  for (const Case& c : cases) {
    Smbios s(list, 2, c.minor);
    EXPECT_EQ(Memory_(nullptr, -1, &s.info, 0),
              Heading("Memory Information") +
                  "Memory [BANK] [DIMM1]:\n"
                  "      DIMM - SDRAM - Synchronous - 512MB" + c.speed1 + " - Multi-bit ECC\n"
                  "Memory [BANK] [DIMM2]:\n"
                  "      SODIMM - RDRAM - Fast-paged - EDO - Non-volatile - 512KB - Multi-bit ECC\n"
                  "Memory [BANK] [DIMM3]:\n"
                  "     Empty\n"
                  "Memory [BANK] [DIMM4]:\n"
                  "     Empty\n"
                  "Memory [BANK] [DIMM5]:\n"
                  "      Unknown - Unknown - 64MB" + c.speed5 + "\n"
                  "Memory [BANK] [DIMM6]:\n"
                  "      Row of Chips - FLASH - RAMBUS - 128MB" + c.speed6 + "\n")
        << int(c.minor);
  }
}

TEST(MemorySection, SitSocketsAndTotal) {
  auto sit = EmptySit();
  // A count, then nine bytes per socket. Entry 2, 0, 0, 1 is socket 2 of group 0 with a
  // little-endian size of 0x0100 = 256MB. Then come nanoseconds, form, type and a parity flag; a
  // speed of 0 is not printed. Size 0 is an empty socket and adds nothing, so the total is 128 +
  // 256 = 384.
  SetSlot(sit.get(), 129, Bytes({3,
                                 1, 0, 128, 0, 60, 3, 3, 1, 0,
                                 2, 0, 0, 1, 0, 4, 1, 0, 0,
                                 3, 1, 0, 0, 0, 3, 3, 0, 0}));
  EXPECT_EQ(Memory_(sit.get(), 0, nullptr, -2701),
            Heading("Memory Information") +
                "Memory Socket 0:1:\n"
                "     DIMM - SDRAM - 128MB - 60ns - Parity\n"
                "Memory Socket 0:2:\n"
                "     S.O. DIMM - EDO - 256MB\n"
                "Memory Socket 1:3:\n"
                "     Empty\n"
                "Total System Memory: 384MB\n");
}

TEST(MemorySection, SitRecordAnnouncingMoreThanItHolds) {
  auto sit = EmptySit();
  std::vector<uint8_t> rec = {200, 1, 0, 64, 0, 0, 7, 9, 0, 0};
  rec.push_back(0xAA);  // a partial second entry
  SetSlot(sit.get(), 129, rec);
  // The count says 200, but the record holds 11 bytes: the count, one entry of nine and one stray
  // byte. This fill comes after SetSlot, so the stored length stays 11. A reader that went by the
  // count would turn these bytes into sockets of 0x0101 = 257MB and spoil the total.
  std::memset(sit->slot[129].data + rec.size(), 0x01, 256 - rec.size());  // stale bytes past the record
  EXPECT_EQ(Memory_(sit.get(), 0, nullptr, -1),
            Heading("Memory Information") +
                "Memory Socket 0:1:\n"
                "     Unknown - Unknown - 64MB\n"
                "Total System Memory: 64MB\n");
}

TEST(MemorySection, AdvancedMemoryProtectionBlock) {
  // Two limits, modules before cartridges, are followed by four supported and three configured
  // flags. The 2 and the 7 among the flags of the second record show that a flag counts only when
  // it is exactly 1.
  ResilientMemoryInformation all{4, 5, 1, 1, 1, 1, 1, 1, 1};
  ResilientMemoryInformation none{2, 0, 0, 2, 0, 0, 0, 0, 7};
  EXPECT_EQ(Memory_(nullptr, -1, nullptr, -1, &all, 0),
            Heading("Advanced Memory Protection Information") +
                "Maximum Memory Cartridges Supported:   5\n"
                "Maximum Memory Modules Allowed Per Cartridge: 4\n"
                "Supported Advanced Memory Protection Features:\n"
                "     Hot Plug Memory\n     Memory RAID\n     Memory On-Line Spare\n     Memory Mirroring\n"
                "\n"
                "Configured Advanced Memory Protection Features:\n"
                "     Memory RAID\n     Memory On-Line Spare\n     Memory Mirroring\n"
                "\n");
  EXPECT_EQ(Memory_(nullptr, -1, nullptr, -1, &none, 0),
            Heading("Advanced Memory Protection Information") +
                "Maximum Memory Cartridges Supported:   0\n"
                "Maximum Memory Modules Allowed Per Cartridge: 2\n"
                "No Supported Advanced Memory Protection Features detected.\n"
                "\n"
                "None of the Advanced Memory Protection Features have been configured.\n"
                "\n");
  EXPECT_EQ(Memory_(nullptr, -1, nullptr, -1, &all, 34004), "");
  EXPECT_EQ(Memory_(nullptr, -1, nullptr, -1, nullptr, 0), "");
}

TEST(SystemSection, SmbiosNameIdSerialAndEnclosureLines) {
  // The four bytes are string numbers; the name line joins the second and third. The serial number
  // ends at its first control character, and the "$" before the identifier is dropped. The SMBIOS
  // serial wins over the ROM one passed beside it.
  Structure system{1, 1, Bytes({1, 2, 3, 4}), {"Vexlan", "VS5800", "G2", "SER\x01junk"}};
  Structure id{195, 2, Bytes({1}), {"$0C5B"}};
  Structure enclosure{204, 3, Bytes({1, 2, 3, 0}), {"Rack", "Encl", "Model"}};
  Smbios s({system, id, enclosure}, 2, 3);
  std::string head = Heading("System Information") +
                     "System Name: VS5800 G2\n"
                     "System ID: 0C5B\n"
                     "Serial Number: SER\n";
  EXPECT_EQ(System(nullptr, -1, &s.info, 0, "ROMSERIAL", 0, 0), head);
  // The enclosure lines from type 204 appear with variable status 2 but not with 0. Its last
  // string number is 0, so the bay label has nothing after it.
  EXPECT_EQ(System(nullptr, -1, &s.info, 0, "ROMSERIAL", 0, 2),
            head + "Rack Name: Rack\nEnclosure Name: Encl\nEnclosure Model: Model\nEnclosure Bay Number: \n");
}

TEST(SystemSection, FallbacksToSitAndTheRomSerial) {
  auto sit = EmptySit();
  // The name stops at the zero, so "z" is not printed, and the space after it belongs to the
  // version that the SIT does not supply. In slot 15 the low two bits of byte 10 are 0, so the
  // identifier is reported as missing rather than read from the port.
  SetSlot(sit.get(), 16, Bytes({'B', 'o', 'x', 0, 'z'}));
  SetSlot(sit.get(), 15, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}));  // identifier not on the port
  Smbios s({Array(1, 3)}, 2, 3);  // no type 1, no type 195
  EXPECT_EQ(System(sit.get(), 0, &s.info, 0, "ROM\tSER", 0, 0),
            Heading("System Information") +
                "System Name: Box \n"
                "System ID: Unable to get data.\n"
                "Serial Number: ROM\n");
  // With both SMBIOS and SIT failed there is no identifier line at all, whereas name and serial
  // number keep their lines and say that the data is missing.
  EXPECT_EQ(System(nullptr, 34005, nullptr, -2701, "", 34004, -1),
            Heading("System Information") +
                "System Name: Unable to get data. \n"
                "Serial Number: Unable to get data.\n");
}

TEST(SystemSection, BoardIdentifierFromTheEisaPort) {
  TempDir dir;
  dir.Write("ports", "0xC80 0x21800C5B\n");
  MachineScope scope(dir.path());
  auto sit = EmptySit();
  SetSlot(sit.get(), 15, std::vector<uint8_t>(24, 0));
  sit->slot[15].data[10] = 0x05;  // low two bits 1
  std::string out = System(sit.get(), 0, nullptr, -2701, "S", 0, 0);
  EXPECT_NE(out.find("System ID: 21800C5B\n"), std::string::npos) << out;
}

TEST(MicrocodeSection, WholeEntriesOnlyAndSitFallback) {
  std::vector<uint8_t> d;
  // Each entry is three 32-bit values, low byte first: version, date and processor, printed as
  // eight hex digits. The two entries and the five stray bytes give 24 + 5 = 29 bytes, which is
  // also the length of the SIT copy further down, so both paths must drop the partial entry.
  for (uint32_t v : {0x11u, 0x20010614u, 0x6B1u, 0x12u, 0x20020103u, 0x6B4u}) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  d.insert(d.end(), {1, 2, 3, 4, 5});  // a partial third entry
  Smbios s({{199, 1, d, {}}}, 2, 3);
  std::string lines =
      "Patch Version: 00000011  Patch Date: 20010614 For Processor: 000006B1\n"
      "Patch Version: 00000012  Patch Date: 20020103 For Processor: 000006B4\n";
  EXPECT_EQ(Capture([&](FILE* f) { PrintMicroCodeInfo(nullptr, -1, &s.info, 0, f); }),
            Heading("Processor Microcode Information") + lines);
  auto sit = EmptySit();
  SetSlot(sit.get(), 18, std::vector<uint8_t>(d.begin(), d.begin() + 29));
  EXPECT_EQ(Capture([&](FILE* f) { PrintMicroCodeInfo(sit.get(), 0, &s.info, -2001, f); }),
            Heading("Processor Microcode Information") + lines);
  EXPECT_EQ(Capture([&](FILE* f) { PrintMicroCodeInfo(sit.get(), 5, nullptr, -2001, f); }), "");
}

// ----- every sample machine, as main collects and writes it -----

namespace {

std::string RenderSample(const std::string& name) {
  // The scope has to exist before the first collector runs, since everything below reads the
  // machine it selects.
  MachineScope scope(std::string(SURVEY_MACHINES_DIR) + "/" + name);
  auto sit = std::make_unique<SITData>();
  int sitStatus = GetSITData(sit.get());
  int resilientStatus = 0;
  ResilientMemoryInformation* resilient = GetResilientMemoryInformation(&resilientStatus);
  // No result without an error would look like success to the sections, which are given the status
  // beside the pointer. It becomes -1 here, and the same is done for the variables below.
  if (!resilient && resilientStatus == 0) resilientStatus = -1;
  int varStatus = 0;
  EVRecord* vars = GetEVData(&varStatus);
  if (!vars && varStatus == 0) varStatus = -1;
  char serial[18] = {};
  int serialStatus = GetSerialNumber(serial);
  SmbiosTableInfo smbios;
  int smbiosStatus = _smblist_SmbiosTableInfoOpen(&smbios, kSmbCaptureFlags);
  std::string out = Capture([&](FILE* f) {
    PrintSystemInfo(sit.get(), sitStatus, &smbios, smbiosStatus, serial, serialStatus, varStatus, f);
    PrintVeltaEnclosureInformation(vars, varStatus, f, &smbios, smbiosStatus);
    PrintProcessorInfo(sit.get(), sitStatus, &smbios, smbiosStatus, f);
    PrintMemoryInfo(sit.get(), sitStatus, &smbios, smbiosStatus, resilient, resilientStatus, f);
    PrintMicroCodeInfo(sit.get(), sitStatus, &smbios, smbiosStatus, f);
  });
  _smblist_SmbiosTableInfoClose(&smbios);
  // Released only after the capture, because the sections read these lists while they write.
  CleanUpEVData(vars);
  FreeResilientMemoryInformation(resilient);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class GoldenSystem : public testing::TestWithParam<const char*> {};

TEST_P(GoldenSystem, SectionsMatch) {
  std::string golden = std::string(SURVEY_SOURCE_DIR) + "/tests/golden/system/" + GetParam() + ".txt";
  std::string out = RenderSample(GetParam());
  // The stream is a temporary that is flushed and closed at the end of this statement, so the
  // comparison below reads the text just written and passes. A golden file that does not exist
  // reads as empty and fails.
  if (std::getenv("SURVEY_UPDATE_GOLDEN")) std::ofstream(golden) << out;
  EXPECT_EQ(out, ReadAll(golden));
}

// A machine has one identifier: the maker's SMBIOS structure and the EISA
// port behind the SIT give the same line.
TEST(SystemSection, SampleIdentifierAgreesAcrossSources) {
  for (const char* name : {"sample-server", "sample-blade"}) {
    MachineScope scope(std::string(SURVEY_MACHINES_DIR) + "/" + name);
    auto sit = std::make_unique<SITData>();
    ASSERT_EQ(GetSITData(sit.get()), 0) << name;
    SmbiosTableInfo smbios;
    ASSERT_EQ(_smblist_SmbiosTableInfoOpen(&smbios, kSmbCaptureFlags), 0) << name;
    // Runs the section on the same data with a chosen SMBIOS status: 0 takes the identifier from
    // the SMBIOS structure, -2701 forces the SIT and port path. If no line matches, the empty
    // result fails the length check, so two missing identifiers cannot pass as agreement.
    auto idLine = [&](int smbiosStatus) {
      std::istringstream in(System(sit.get(), 0, &smbios, smbiosStatus, "", 34004, -1));
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("System ID: ", 0) == 0) return line;
      }
      return std::string();
    };
    std::string fromSmbios = idLine(0);
    EXPECT_EQ(fromSmbios.size(), std::strlen("System ID: ") + 8) << name << ": " << fromSmbios;
    EXPECT_EQ(fromSmbios, idLine(-2701)) << name;
    _smblist_SmbiosTableInfoClose(&smbios);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, GoldenSystem,
                         testing::Values("sample-server", "sample-blade", "sample-smbios21", "sample-smbios20",
                                         "sample-sitonly"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "sample-server" becomes "sample_server". The cast keeps a negative
                           // char out of isalnum.
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// ----- real tables: the sections say what dmidecode says -----

namespace {

// dmidecode's decoded blocks: handle -> field -> value, in table order.
struct Block {
  uint16_t handle = 0;
  int type = 0;
  int length = 0;
  std::map<std::string, std::string> fields;
};

std::vector<Block> Decoded(const std::string& dump) {
  std::vector<Block> blocks;
  std::istringstream in(RunCommand("dmidecode --from-dump '" + dump + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    unsigned h = 0, t = 0, l = 0;
    if (std::sscanf(line.c_str(), "Handle 0x%x, DMI type %u, %u bytes", &h, &t, &l) == 3) {
      blocks.push_back({static_cast<uint16_t>(h), static_cast<int>(t), static_cast<int>(l), {}});
      continue;
    }
    // Fields are indented by one tab; two tabs mark the items of a list, which are not needed, and
    // lines before the first handle belong to no block. For a tab followed by "Size: 512 MB" the
    // colon is at 5, so the name is the four characters from 1 on and the value starts at 7.
    if (blocks.empty() || line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    blocks.back().fields[line.substr(1, colon - 1)] = line.substr(colon + 2);
  }
  return blocks;
}

std::string Mapped(const std::map<std::string, std::string>& table, const std::string& dmi) {
  auto it = table.find(dmi);
  return it == table.end() ? "Unknown" : it->second;
}

// dmidecode names of the family codes the section names. Code 179 is
// dmidecode's "Xeon"; the section calls it "Pentium(R) 4", while code 178,
// dmidecode's "Pentium 4", is not in the section's table.
const std::map<std::string, std::string> kFamilies = {
    {"80386", "386"}, {"80486", "486"}, {"Pentium", "Pentium(R)"}, {"Pentium MMX", "Pentium(R)"},
    {"Pentium Pro", "Pentium(R) Pro"}, {"Pentium II", "Pentium(R) II"},
    {"Pentium II Xeon", "Pentium(R) II Xeon(tm)"}, {"Pentium III", "Pentium(R) III"},
    {"Pentium III Xeon", "Pentium(R) III Xeon(tm)"}, {"Xeon", "Pentium(R) 4"}};
const std::map<std::string, std::string> kForms = {
    {"Other", "Other"}, {"SIMM", "SIMM"}, {"SIP", "SIP"}, {"Chip", "Chip"}, {"DIP", "DIP"}, {"ZIP", "ZIP"},
    {"Proprietary Card", "Proprietary Card"}, {"DIMM", "DIMM"}, {"TSOP", "TSOP"}, {"Row Of Chips", "Row of Chips"},
    {"RIMM", "RIMM"}, {"SODIMM", "SODIMM"}, {"SRIMM", "SRIMM"}};
const std::map<std::string, std::string> kMemTypes = {
    {"Other", "Other"}, {"DRAM", "DRAM"}, {"EDRAM", "EDRAM"}, {"VRAM", "VRAM"}, {"SRAM", "SRAM"}, {"RAM", "RAM"},
    {"ROM", "ROM"}, {"Flash", "FLASH"}, {"EEPROM", "EEPROM"}, {"FEPROM", "FEPROM"}, {"EPROM", "EPROM"},
    {"CDRAM", "CDRAM"}, {"3DRAM", "3DRAM"}, {"SDRAM", "SDRAM"}, {"SGRAM", "SGRAM"}, {"RDRAM", "RDRAM"}};
// A vector and not a map, because the order here is the order in which the section appends the
// texts.
const std::vector<std::pair<std::string, std::string>> kDetails = {
    {"Fast-paged", " - Fast-paged"}, {"Static Column", " - Static Column"}, {"Pseudo-static", " - Pseudo-static"},
    {"RAMBus", " - RAMBUS"}, {"Synchronous", " - Synchronous"}, {"CMOS", " - CMOS"}, {"EDO", " - EDO"},
    {"Window DRAM", " - Window DRAM"}, {"Cache DRAM", " - Cache DRAM"}, {"Non-Volatile", " - Non-volatile"}};
const std::map<std::string, std::string> kEcc = {
    {"Parity", " - Parity"}, {"Single-bit ECC", " - Single-bit ECC"}, {"Multi-bit ECC", " - Multi-bit ECC"},
    {"CRC", " - CRC"}};
const std::map<std::string, std::string> kModes = {
    {"Write Through", " - Write Through"}, {"Write Back", " - Write Back"},
    {"Varies With Memory Address", " - Varies with Memory Address"}, {"Unknown", " - Unknown"}};

// "N kB|MB|GB" in KB; anything else 0.
unsigned long Kilobytes(const std::string& v) {
  // "2 GB" gives 2097152. Text without a leading number, as for an empty socket, fails the scan
  // and gives 0, which the caller prints as empty.
  unsigned long n = 0;
  char unit[8] = {};
  if (std::sscanf(v.c_str(), "%lu %7s", &n, unit) != 2) return 0;
  std::string u = unit;
  return u == "kB" ? n : u == "MB" ? n * 1024 : u == "GB" ? n * 1024 * 1024 : 0;
}

unsigned Number(const std::string& v) { return static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10)); }

// The text of a string field; a string number 0 stands for "Not Specified".
std::string Text(const Block& b, const std::string& field, const DmiStructure& raw, std::size_t offset) {
  // The raw byte is checked first because dmidecode prints words of its own for string number 0,
  // where the section prints nothing. An offset past the structure, or the empty structure that
  // RawOf returns for an unknown handle, gives the same empty text.
  if (offset >= raw.bytes.size() || raw.bytes[offset] == 0) return "";
  auto it = b.fields.find(field);
  return it == b.fields.end() ? "" : it->second;
}

const DmiStructure& RawOf(const std::vector<DmiStructure>& raw, uint16_t handle) {
  for (const DmiStructure& s : raw) {
    if (s.handle == handle) return s;
  }
  static const DmiStructure none;
  return none;
}

// Builds the expected text from dmidecode's reading, so that the sections are checked against an
// independent decoder. Fields read with at() must be present: a missing one throws and fails the
// test instead of being skipped.
std::string ExpectedSections(const std::vector<Block>& blocks, const std::vector<DmiStructure>& raw) {
  std::string out = Heading("System Information");
  std::string name, version, serial = "Unable to get data.";
  for (const Block& b : blocks) {
    // Only the first type 1 structure counts. Without one the serial number keeps its message, but
    // one with an empty serial number clears it.
    if (b.type != 1) continue;
    const DmiStructure& r = RawOf(raw, b.handle);
    name = Text(b, "Product Name", r, 5);
    version = Text(b, "Version", r, 6);
    serial = Text(b, "Serial Number", r, 7);
    break;
  }
  out += "System Name: " + (name.empty() ? std::string("Unable to get data.") : name) + " " + version + "\n";
  out += "Serial Number: " + serial + "\n";

  std::string cpus;
  for (const Block& b : blocks) {
    if (b.type != 4 || b.fields.at("Type") != "Central Processor") continue;
    const DmiStructure& r = RawOf(raw, b.handle);
    cpus += "Processor ID[" + Text(b, "Socket Designation", r, 4) + "]:\n";
    if (b.fields.at("Status").rfind("Populated", 0) != 0) {
      cpus += "     Empty\n";
      continue;
    }
    unsigned mhz = Number(b.fields.at("Current Speed"));
    char speed[32];
    if (mhz >= 1000) std::snprintf(speed, sizeof speed, " %1.2fGhz\n", mhz / 1000.0);
    else std::snprintf(speed, sizeof speed, " %dMhz\n", mhz);
    cpus += "     " + Text(b, "Manufacturer", r, 7) + " " + Mapped(kFamilies, b.fields.at("Family")) + speed;
    std::vector<uint16_t> handles;
    for (const char* f : {"L1 Cache Handle", "L2 Cache Handle", "L3 Cache Handle"}) {
      auto it = b.fields.find(f);
      // Anything other than a hex handle becomes 0xFFFF, the value for no cache.
      handles.push_back(it != b.fields.end() && it->second.rfind("0x", 0) == 0
                            ? static_cast<uint16_t>(std::stoul(it->second, nullptr, 16)) : 0xFFFF);
    }
    // Goes through the table and not through the three handles, so the cache lines come in table
    // order, which need not be L1, L2, L3.
    for (const Block& c : blocks) {
      if (c.type != 7 || std::find(handles.begin(), handles.end(), c.handle) == handles.end()) continue;
      std::string config = c.fields.at("Configuration");
      // The level is the last character of the configuration text: "Level 2" gives 2 and so index
      // 1. The mask keeps the index within the four names, and level 4 gets the one without a
      // number.
      int level = config.back() - '0';
      static const char* const kLevels[4] = {"     L1 Cache Installed", "     L2 Cache Installed",
                                             "     L3 Cache Installed", "     Cache Installed"};
      cpus += kLevels[(level - 1) & 3];
      cpus += kModes.at(c.fields.at("Operational Mode"));
      unsigned long kb = Kilobytes(c.fields.at("Installed Size"));
      cpus += kb > 1023 ? " - " + std::to_string(kb / 1024) + " MB" : " - " + std::to_string(kb) + " KB";
      unsigned ns = Number(c.fields.at("Speed"));
      if (ns && c.length > 22) cpus += " - " + std::to_string(ns) + "ns";
      cpus += "\n";
    }
  }
  if (!cpus.empty()) out += Heading("Processor Information") + cpus;

  std::string memory;
  for (const Block& b : blocks) {
    if (b.type != 17) continue;
    const DmiStructure& r = RawOf(raw, b.handle);
    memory += "Memory [" + Text(b, "Bank Locator", r, 0x11) + "] [" + Text(b, "Locator", r, 0x10) + "]:\n";
    const std::string& size = b.fields.at("Size");
    unsigned long kb = Kilobytes(size);
    if (kb == 0) {
      memory += "     Empty\n";
      continue;
    }
    memory += "      " + Mapped(kForms, b.fields.at("Form Factor")) + " - " + Mapped(kMemTypes, b.fields.at("Type"));
    const std::string& detail = b.fields.at("Type Detail");
    for (const auto& [dmi, ours] : kDetails) {
      if (detail.find(dmi) != std::string::npos) memory += ours;
    }
    // Whole megabytes are printed as such, so 65536 gives 64MB, while 512 stays 512KB.
    memory += kb % 1024 ? " - " + std::to_string(kb) + "KB" : " - " + std::to_string(kb / 1024) + "MB";
    auto speed = b.fields.find("Speed");
    if (speed != b.fields.end() && Number(speed->second)) memory += " - " + std::to_string(Number(speed->second)) + "Mhz";
    uint16_t array = static_cast<uint16_t>(std::stoul(b.fields.at("Array Handle"), nullptr, 16));
    for (const Block& a : blocks) {
      if (a.type == 16 && a.handle == array) {
        auto ecc = kEcc.find(a.fields.at("Error Correction Type"));
        if (ecc != kEcc.end()) memory += ecc->second;
        break;
      }
    }
    memory += "\n";
  }
  if (!memory.empty()) out += Heading("Memory Information") + memory;
  return out;
}

}  // namespace

TEST(RealTables, SectionsAgreeWithDmidecode) {
  if (RunCommand("command -v dmidecode").empty()) GTEST_SKIP() << "dmidecode is not installed";
  int compared = 0, withoutSmbios = 0;
  for (const std::string& dump : RealDumps()) {
    SCOPED_TRACE(dump);
    TempDir dir;
    ASSERT_TRUE(BuildImage(dump, dir));
    MachineScope scope(dir.path() + "/img");
    SmbiosTableInfo info;
    int status = OpenQuietly(&info);
    // The SIT, the serial number and the protection data are all passed as failed, so each line
    // must come from SMBIOS or say that the data is missing.
    std::string ours = Capture([&](FILE* f) {
      PrintSystemInfo(nullptr, 34005, &info, status, "", 34004, -1, f);
      PrintProcessorInfo(nullptr, 34005, &info, status, f);
      PrintMemoryInfo(nullptr, 34005, &info, status, nullptr, 34004, f);
    });
    _smblist_SmbiosTableInfoClose(&info);
    if (status != 0) {
      // Read as if there were no SMBIOS at all.
      EXPECT_EQ(ours, Heading("System Information") +
                          "System Name: Unable to get data. \nSerial Number: Unable to get data.\n");
      ++withoutSmbios;
      continue;
    }
    EXPECT_EQ(ours, ExpectedSections(Decoded(dump), DmidecodeStructures(dump)));
    ++compared;
  }
  // Fixed counts keep the loop from passing with no dumps, or with readable ones that fail to
  // open. A dump added to the set has to be counted here.
  EXPECT_EQ(compared, 5);
  EXPECT_EQ(withoutSmbios, 5);
}
