// The ROM/Misc, Legacy Port, ASR and IML Log sections: exact output for each
// source combination, the port byte encodings, the recovery variables, and
// values shorter than the bytes a writer reads.
#include "survey/sections_rom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine_image.h"
#include "survey/iml.h"
#include "survey/nvram.h"
#include "survey/report_writer.h"
#include "survey/sit.h"
#include "survey/smbios.h"
#include "survey/status.h"

namespace {

const std::string kRule(40, '-');
// The tests compare whole outputs against this text, so a section that prints its heading with no
// lines under it differs from one that prints nothing at all.
std::string Heading(const std::string& title) { return "\n" + kRule + "\n" + title + "\n" + kRule + "\n"; }

using testimage::Capture;

// A variable list built by the test; released with it.
class Variables {
 public:
  ~Variables() {
    while (head_) {
      EVRecord* next = head_->next;
      delete[] head_->data;
      delete head_;
      head_ = next;
    }
  }
  // Appends, so that the list keeps the order of the calls; the ASR test with two records of one
  // name depends on that. The record starts zeroed, which ends the list and leaves a terminator
  // behind a name cut to one less than the array's size.
  Variables& Add(const char* name, const std::vector<uint8_t>& value) {
    EVRecord* r = new EVRecord{};
    std::strncpy(r->name, name, sizeof r->name - 1);
    r->size = uint32_t(value.size());
    // Exactly the value's size, so that a sanitizer build catches a read past it.
    r->data = new uint8_t[value.empty() ? 1 : value.size()];
    if (!value.empty()) std::memcpy(r->data, value.data(), value.size());
    *tail_ = r;
    // tail_ holds the address of the pointer that the next record goes into: head_ while the list
    // is empty, afterwards the next field of the last record. The first Add needs no case of its
    // own, but the address can lie inside this object, so the object has to stay where it was
    // built.
    tail_ = &r->next;
    return *this;
  }
  Variables& Text(const char* name, const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return Add(name, v);
  }
  EVRecord* list() { return head_; }

 private:
  EVRecord* head_ = nullptr;
  EVRecord** tail_ = &head_;
};

// An SMBIOS table in a memory view: entry point at 0xF0000, structures at
// 0x1000.
class Smbios {
 public:
  Smbios() : memory_(0x100000, 0) {}
  ~Smbios() { _smblist_SmbiosTableInfoClose(&info_); }
  // Lays a structure out as SMBIOS does: formatted bytes, each string with its zero, then one more
  // zero. With no strings there are still two zeros. The length in byte 1 comes from the caller
  // and is not computed, which lets a test put bytes behind the stated length.
  Smbios& Add(const std::vector<uint8_t>& formatted, const std::vector<std::string>& strings) {
    table_.insert(table_.end(), formatted.begin(), formatted.end());
    for (const std::string& s : strings) {
      table_.insert(table_.end(), s.begin(), s.end());
      table_.push_back(0);
    }
    if (strings.empty()) table_.push_back(0);
    table_.push_back(0);
    ++count_;
    return *this;
  }
  SmbiosTableInfo* Open() {
    // The end-of-table structure, type 127 and four bytes long. It goes through Add and so enters
    // count_ and the table length below, which is why Open comes after the last Add and is called
    // once per object.
    Add({127, 4, 0xFF, 0xFF}, {});
    std::memcpy(memory_.data() + 0x1000, table_.data(), table_.size());
    uint8_t* ep = memory_.data() + 0xF0000;
    std::memcpy(ep, "_SM_", 4);
    // A 31-byte entry point for version 2.3. Checksum bytes 4 and 0x15 stay zero from the
    // constructor, and the open with these flags is still expected to return 0.
    ep[5] = 0x1F;
    ep[6] = 2;
    ep[7] = 3;
    std::memcpy(ep + 0x10, "_DMI_", 5);
    ep[0x16] = uint8_t(table_.size());
    ep[0x17] = uint8_t(table_.size() >> 8);
    ep[0x19] = 0x10;  // 0x1000
    ep[0x1C] = uint8_t(count_);
    SmbiosMemoryView view{memory_.data(), memory_.size()};
    EXPECT_EQ(_smblist_SmbiosTableInfoOpenView(&info_, kSmbCaptureFlags, &view), 0);
    return &info_;
  }

 private:
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> table_;
  int count_ = 0;
  SmbiosTableInfo info_;
};

// Type 0 with 20 bytes. Bytes 4, 5 and 8 are string numbers 1, 2 and 3 into kBiosStrings, so the
// version, printed as the ROM name, is "P31" and the release date is "01/15/2003".
std::vector<uint8_t> Bios() {
  return {0, 0x14, 0, 0, 1, 2, 0x00, 0xF0, 3, 0x0F, 0x90, 0x9E, 0xCB, 0x7F, 0, 0, 0, 0, 0x03, 0x00};
}
const std::vector<std::string> kBiosStrings = {"Vexlan", "P31", "01/15/2003"};

// Type 193: byte 4 redundant ROM flag, texts at 7 and 18.
std::vector<uint8_t> RomDates(uint8_t redundant) {
  // Seven leading bytes, two dates of 10 characters with their terminators and a closing zero make
  // 7 + 11 + 11 + 1 = 30, the length in byte 1. A date of another length would change that byte
  // and the offsets.
  std::vector<uint8_t> s = {193, 30, 0x00, 0xC1, redundant, 0, 0};
  const char redundantDate[] = "12/01/2002";  // 7..17
  const char bootblock[] = "11/11/2001";      // 18..28
  s.insert(s.end(), redundantDate, redundantDate + 11);
  s.insert(s.end(), bootblock, bootblock + 11);
  s.push_back(0);
  return s;
}

std::unique_ptr<SITData> Sit(bool withDate) {
  auto sit = std::make_unique<SITData>();
  std::memset(sit.get(), 0, sizeof *sit);
  SITSlot& rom = sit->slot[15];
  rom.type = 15;
  rom.length = 24;
  // Boot block date characters 0-3, 17-18, 4-5; LCD byte 11; name from 13;
  // hot plug byte 21.
  std::memcpy(rom.data, "0315", 4);
  std::memcpy(rom.data + 4, "02", 2);
  std::memcpy(rom.data + 17, "20", 2);
  rom.data[11] = 0x01;
  std::memcpy(rom.data + 13, "P29", 4);
  rom.data[21] = 0x01;
  if (withDate) {
    SITSlot& date = sit->slot[128];
    date.type = 128;
    date.length = 4;
    date.data[0] = 5;
    date.data[1] = 6;
    // 2002 is 0x07D2, stored low byte first as D2 07; with the 5 and 6 before it the record prints
    // as 05/06/2002.
    date.data[2] = 2002 & 0xFF;
    date.data[3] = 2002 >> 8;
  }
  return sit;
}

const int kNoData = kStatusMissingData;

TEST(PrintROMInfo, Sources) {
  const std::string smbiosBoth = "ROM Name: P31\nROM Date: 01/15/2003\nBootblock Date: 11/11/2001\n";
  const std::string sitLines =
      "ROM Name: P29\nROM Date: 05/06/2002\nBootblock Date: 03/15/2002\nSystem has LCD\n"
      "System supports PCI Hotplug\n";
  // The rows fix the order of preference. SMBIOS supplies the lines when types 0 and 193 are both
  // there, even beside a readable SIT. With type 0 alone a readable SIT comes first, and type 0 is
  // used only without one. A nonzero status rules its source out whatever the data holds: the last
  // row passes a full SIT with 34005 and gets the bare heading.
  struct Case {
    const char* name;
    bool bios, dates;
    uint8_t redundant;
    int smbiosStatus;
    bool sit, sitDate;
    int sitStatus;
    std::string expected;
  } cases[] = {
      {"types 0 and 193, redundant", true, true, 1, 0, true, true, 0,
       smbiosBoth + "Redundant ROM: Installed\nRedundant ROM Date: 12/01/2002\n"},
      {"types 0 and 193, single", true, true, 0, 0, false, false, kNoData,
       smbiosBoth + "Redundant ROM: Not Installed\n"},
      {"type 0 only, no SIT", true, false, 0, 0, false, false, kNoData,
       "ROM Name: P31\nROM Date: 01/15/2003\n"},
      {"type 0 only, SIT first", true, false, 0, 0, true, true, 0, sitLines},
      {"SIT only", false, false, 0, kNoData, true, true, 0, sitLines},
      {"SIT without a date record", false, false, 0, kNoData, true, false, 0,
       "ROM Name: P29\nBootblock Date: 03/15/2002\nSystem has LCD\nSystem supports PCI Hotplug\n"},
      {"SMBIOS failed", true, true, 1, -2701, false, false, kNoData, ""},
      {"SIT failed", false, false, 0, kNoData, true, true, 34005, ""},
  };
  for (const Case& c : cases) {
    Smbios smbios;
    if (c.bios) smbios.Add(Bios(), kBiosStrings);
    if (c.dates) smbios.Add(RomDates(c.redundant), {});
    SmbiosTableInfo* info = smbios.Open();
    auto sit = c.sit ? Sit(c.sitDate) : Sit(false);
    if (!c.sit) sit->slot[15].length = 0;
    const std::string text =
        Capture([&](FILE* out) { PrintROMInfo(sit.get(), c.sitStatus, info, c.smbiosStatus, nullptr, kNoData, out); });
    EXPECT_EQ(text, Heading("ROM/Misc Information") + c.expected) << c.name;
  }
}

// Records shorter than the bytes the section reads: bytes past a SIT
// record's length, or past a structure's formatted part, count as zero (zero
// date characters are left out), whatever lies behind them.
TEST(PrintROMInfo, ShortRecords) {
  {
    auto sit = Sit(true);
    sit->slot[15].length = 5;  // "0315" and '0'; the name, LCD and hot plug bytes lie beyond
    const std::string text =
        Capture([&](FILE* out) { PrintROMInfo(sit.get(), 0, nullptr, kNoData, nullptr, kNoData, out); });
    EXPECT_EQ(text, Heading("ROM/Misc Information") +
                        "ROM Name: \nROM Date: 05/06/2002\nBootblock Date: 03/15/0\n");
  }
  {
    // Type 0 ends before its release date byte (the strings start there,
    // and their first byte would name string 3); type 193 ends before its
    // redundant ROM byte.
    Smbios smbios;
    smbios.Add({0, 8, 0, 0, 1, 2, 0x00, 0xF0}, {"\x03", "P31", "01/15/2003"});
    // Byte 4 is 1, which would read as an installed redundant ROM, but the stated length of 4 ends
    // the formatted part just before it. The byte therefore counts as zero and the section prints
    // "Not Installed" and an empty boot block date.
    smbios.Add({193, 4, 0x00, 0xC1, 1, 0, 0}, {});
    const std::string text =
        Capture([&](FILE* out) { PrintROMInfo(nullptr, kNoData, smbios.Open(), 0, nullptr, kNoData, out); });
    EXPECT_EQ(text, Heading("ROM/Misc Information") +
                        "ROM Name: P31\nROM Date: \nBootblock Date: \nRedundant ROM: Not Installed\n");
  }
}

// The mode sits in bits 2 and 3 of byte 1: 0x04 is mapped, 0x08 full table, both together
// disabled, neither prints no line. 0xFC and 0xF3 set the other bits the opposite way to show that
// they do not count. A system block that is present decides alone, even when it is too short or
// yields nothing; the health block is used only in its absence.
TEST(PrintROMInfo, ApicMode) {
  struct Case {
    std::vector<uint8_t> system, health;  // empty vector with size marker below: absent
    bool hasSystem, hasHealth;
    int status;
    const char* expected;
  } cases[] = {
      {{0, 0x04}, {}, true, false, 0, "APIC Mode: Mapped\n"},
      {{0, 0x08}, {}, true, false, 0, "APIC Mode: Full Table\n"},
      {{0, 0xFC}, {0, 0x04}, true, true, 0, "APIC Mode: APIC Disabled\n"},
      {{0, 0xF3}, {0, 0x04}, true, true, 0, ""},
      {{}, {0, 0x08}, false, true, 0, "APIC Mode: Full Table\n"},
      {{0}, {0, 0x08}, true, true, 0, ""},  // one byte: byte 1 is past its size
      {{0, 0x04}, {}, true, false, kNoData, ""},
  };
  for (const Case& c : cases) {
    Variables vars;
    vars.Text("VXHSTS", "1");
    if (c.hasSystem) vars.Add("VXSBKT", c.system);
    if (c.hasHealth) vars.Add("VXHBKT", c.health);
    const std::string text =
        Capture([&](FILE* out) { PrintROMInfo(nullptr, kNoData, nullptr, kNoData, vars.list(), c.status, out); });
    EXPECT_EQ(text, Heading("ROM/Misc Information") + c.expected);
  }
}

// A machine image whose physical memory holds the BIOS data area's port
// address table.
class PortImage {
 public:
  explicit PortImage(const std::vector<uint16_t>& words) : image_(0x500) {
    std::vector<uint8_t> table;
    for (uint16_t w : words) table.insert(table.end(), {uint8_t(w), uint8_t(w >> 8)});
    image_.Put(0x400, table);
    image_.WriteMemory();
  }

 private:
  testimage::TempImage image_;
};

// Bytes 2, 3 and 4 describe UART 1, UART 2 and the parallel port, with the IRQ in the high four
// bits and the port code in the low three. 0x41 is COM 1 on IRQ 4 and 0x73 is LPT 3 on IRQ 7; 0x5C
// gives code 4, so bit 3 is ignored. Byte 5 holds the DMA channel in its low bits: 0xF1 gives 1.
TEST(PrintLegacyPortInfo, ConfigurationBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> system;
    std::vector<uint8_t> health;
    std::string expected;
  } cases[] = {
      {"the UART line", {0, 0, 0x41, 0x32, 0x73, 0x03}, {},
       "UART 1: COM 1  - IRQ 4\nUART 2: COM 2  - IRQ 3\nParallel Port: LPT 3  - IRQ 7  - DMA 3\n"},
      {"codes 5 and 6, IRQ undefined", {0, 0, 0x35, 0x06, 0x05, 0x00}, {},
       "UART 1: Disabled  - IRQ 3\nUART 2: - IRQ Undefined\nParallel Port: Disabled - IRQ Undefined - DMA Undefined\n"},
      {"codes 0 and 7, IRQ 15", {0, 0, 0xF0, 0x47, 0x5C, 0xF1}, {},
       "UART 1: Undefined  - IRQ 15\nUART 2:  - IRQ 4\nParallel Port: LPT 4  - IRQ 5  - DMA 1\n"},
      {"four bytes: no parallel bytes", {0, 0, 0x43, 0x44}, {},
       "UART 1: COM 3  - IRQ 4\nUART 2: COM 4  - IRQ 4\nParallel Port: Undefined - IRQ Undefined - DMA Undefined\n"},
      {"five bytes: no DMA byte", {0, 0, 0x43, 0x44, 0x71}, {},
       "UART 1: COM 3  - IRQ 4\nUART 2: COM 4  - IRQ 4\nParallel Port: LPT 1  - IRQ 7 - DMA Undefined\n"},
      {"system block too short, health block", {0, 0, 0x41}, {0, 0, 0x32, 0x41},
       "UART 1: COM 2  - IRQ 3\nUART 2: COM 1  - IRQ 4\n"},
      {"health block only", {}, {0, 0, 0x41, 0x00, 0x77},
       "UART 1: COM 1  - IRQ 4\nUART 2: Undefined - IRQ Undefined\n"},
  };
  for (const Case& c : cases) {
    Variables vars;
    // An empty vector means that the variable is absent. A system block needs four bytes to be
    // used, otherwise the health block takes over; that one gives no parallel port line, not even
    // when it has a fifth byte such as 0x77.
    if (!c.system.empty()) vars.Add("VXSBKT", c.system);
    if (!c.health.empty()) vars.Add("VXHBKT", c.health);
    const std::string text = Capture([&](FILE* out) { PrintLegacyPortInfo(vars.list(), 0, out); });
    EXPECT_EQ(text, Heading("Legacy Port Information") + c.expected) << c.name;
  }
}

TEST(PrintLegacyPortInfo, BiosDataAreaFallback) {
  // Four COM words come first, then three LPT words. A zero word is skipped but keeps its number,
  // so 0x3E8 in the third place is COM 3 although COM 2 is missing, and 0x3BC in the seventh is
  // LPT 3.
  PortImage image({0x3F8, 0, 0x3E8, 0x2E8, 0x378, 0, 0x3BC});
  const std::string expected = Heading("Legacy Port Information") +
                               "COM 1:\n     IO: 3F8h\nCOM 3:\n     IO: 3E8h\nCOM 4:\n     IO: 2E8h\n"
                               "LPT 1:\n     IO: 378h\nLPT 3:\n     IO: 3BCh\n";
  {
    const std::string text = Capture([&](FILE* out) { PrintLegacyPortInfo(nullptr, kNoData, out); });
    EXPECT_EQ(text, expected);
  }
  {
    // Variables, but neither block long enough.
    Variables vars;
    vars.Add("VXSBKT", {0, 0, 0x41}).Add("VXHBKT", {0, 0});
    const std::string text = Capture([&](FILE* out) { PrintLegacyPortInfo(vars.list(), 0, out); });
    EXPECT_EQ(text, expected);
  }
}

TEST(PrintASRInfo, EveryVariable) {
  Variables vars;
  vars.Text("VXHSTS", "1")
      .Text("VXHBSS", "30")
      .Text("VXHDIS", "0")
      .Text("VXHDOS", "1")
      .Text("VXHDON", "5551234")
      .Text("VXHPGN", "1")
      .Text("VXHPNM", "5559876")
      .Text("VXHRST", "1")
      .Text("VXHRCN", "2")
      .Text("VXHRLM", "05");
  const std::string text = Capture([&](FILE* out) { PrintASRInfo(vars.list(), 0, out); });
  EXPECT_EQ(text, Heading("ASR Information") +
                      "Automatic Server Recovery Status: Enabled\n"
                      "Automatic Server Recovery Timeout: 30\n"
                      "Dial In Status: Disabled\n"
                      "Dial Out Status: Enabled\n"
                      "Dial Out Number: 5551234\n"
                      "Pager Status: Enabled\n"
                      "Pager Number: 5559876\n"
                      "Last reboot was an Automatic Server Recovery Event\n"
                      "Automatic Server Recovery Count: 2\n"
                      "Automatic Server Recovery Limit: 05\n");
}

TEST(PrintASRInfo, DisabledMissingAndShort) {
  {
    // Dial-out disabled: no number even though it is stored.
    Variables vars;
    vars.Text("VXHSTS", "0")
        .Text("VXHDIS", "1")
        .Text("VXHDOS", "0")
        .Text("VXHDON", "5551234")
        .Text("VXHPGN", "0")
        .Text("VXHRST", "0");
    const std::string text = Capture([&](FILE* out) { PrintASRInfo(vars.list(), 0, out); });
    EXPECT_EQ(text, Heading("ASR Information") +
                        "Automatic Server Recovery Status: Disabled\n"
                        "Dial In Status: Enabled\n"
                        "Dial Out Status: Disabled\n"
                        "Pager Staus: Disabled\n"
                        "Last reboot was NOT an Automatic Server Recovery Event\n");
  }
  {
    // A dial-out number without a dial-out variable is not shown either;
    // status unknown without its variable; values shorter than read.
    Variables vars;
    // The timeout is read as a number that stops at the first other character, so "12x9" gives 12,
    // with no terminator to rely on. The count and limit are copied as text, so an empty value
    // leaves the label with nothing after it. An empty pager variable counts as disabled.
    vars.Text("VXHDON", "5551234")
        .Add("VXHBSS", {'1', '2', 'x', '9'})
        .Add("VXHRCN", {})
        .Add("VXHRLM", {'7'})
        .Add("VXHPGN", {});
    const std::string text = Capture([&](FILE* out) { PrintASRInfo(vars.list(), 0, out); });
    EXPECT_EQ(text, Heading("ASR Information") +
                        "Automatic Server Recovery Status: Unknown\n"
                        "Automatic Server Recovery Timeout: 12\n"
                        "Pager Staus: Disabled\n"
                        "Automatic Server Recovery Count: \n"
                        "Automatic Server Recovery Limit: 7\n");
  }
  {
    Variables vars;
    // Twelve nines do not fit a 32-bit int; the printed timeout stops at the largest one instead
    // of wrapping.
    vars.Add("VXHBSS", {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'});
    const std::string text = Capture([&](FILE* out) { PrintASRInfo(vars.list(), 0, out); });
    EXPECT_NE(text.find("Automatic Server Recovery Timeout: 2147483647\n"), std::string::npos);
  }
  {
    Variables vars;
    vars.Text("VXHSTS", "1");
    // Both calls write into one capture, so the empty result shows that neither a missing nor a
    // failed variable source prints even the heading.
    const std::string text = Capture([&](FILE* out) {
      PrintASRInfo(vars.list(), kNoData, out);
      PrintASRInfo(vars.list(), 2, out);
    });
    EXPECT_EQ(text, "");
  }
  {
    // The first variable of a name counts.
    Variables vars;
    vars.Text("VXHSTS", "0").Text("VXHSTS", "1").Text("VXHSTSX", "1");
    const std::string text = Capture([&](FILE* out) { PrintASRInfo(vars.list(), 0, out); });
    EXPECT_EQ(text, Heading("ASR Information") + "Automatic Server Recovery Status: Disabled\n");
  }
}

TEST(PrintIMLInfo, EntriesAndEmptyLog) {
  char first[] = "System Overheating (Zone 2, Location CPU, Temperature 40C)";
  char second[] = "Unknown Event (Class 12, Code 1)";
  // b comes first because a links to it, and the output follows the links from a. The four date
  // bytes are month, day, century and year, so {3, 4, 20, 2} prints as 03/04/2002.
  IMLEntry b{nullptr, {11, 30, 19, 99}, second};
  IMLEntry a{&b, {3, 4, 20, 2}, first};
  {
    const std::string text = Capture([&](FILE* out) { PrintIMLInfo(&a, 0, out); });
    EXPECT_EQ(text, Heading("IML Log") +
                        "[03/04/2002 System Overheating (Zone 2, Location CPU, Temperature 40C)]\n"
                        "[11/30/1999 Unknown Event (Class 12, Code 1)]\n");
  }
  for (int status : {int(kStatusLogEmpty), int(kStatusLogResult3), int(kStatusOpenFailed),
                     int(kStatusSourceFailed), kNoData}) {
    // Apart from the missing-data case, the list passed is valid, so it is the status alone that
    // keeps the section silent.
    const std::string text = Capture([&](FILE* out) { PrintIMLInfo(status == kNoData ? nullptr : &a, status, out); });
    EXPECT_EQ(text, "") << status;
  }
}

}  // namespace
