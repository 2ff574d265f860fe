// The ROM/Misc, Legacy Port, ASR and IML Log sections of the report. Every
// variable and firmware record is read within its own size: bytes past a
// variable's value or a structure's formatted part count as zero.
#include "survey/sections_rom.h"

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "survey/identity.h"
#include "survey/iml.h"
#include "survey/nvram.h"
#include "survey/report_writer.h"
#include "survey/sit.h"
#include "survey/smbios.h"

namespace {

// Headings and lines, as the report shows them.
constexpr char kRomHeading[] = "ROM/Misc Information";
constexpr char kPortHeading[] = "Legacy Port Information";
constexpr char kAsrHeading[] = "ASR Information";
constexpr char kLogHeading[] = "IML Log";

constexpr char kRomName[] = "ROM Name: ";
constexpr char kRomDate[] = "ROM Date: ";
constexpr char kRomDateNumbers[] = "%02d/%02d/%04d";
constexpr char kBootblockDate[] = "Bootblock Date: ";
constexpr char kBootblockChars[] = "%s/%s/%s";  // two, two and four characters
constexpr char kRedundantInstalled[] = "Redundant ROM: Installed";
constexpr char kRedundantDate[] = "Redundant ROM Date: ";
constexpr char kRedundantNotInstalled[] = "Redundant ROM: Not Installed";
constexpr char kHasLcd[] = "System has LCD";
constexpr char kPciHotplug[] = "System supports PCI Hotplug";
const char* const kApicModes[] = {nullptr, "APIC Mode: Mapped", "APIC Mode: Full Table",
                                  "APIC Mode: APIC Disabled"};

constexpr char kUart1[] = "UART 1:";
constexpr char kUart2[] = "UART 2:";
constexpr char kParallel[] = "Parallel Port:";
constexpr char kSerialPort[] = " COM %d";
constexpr char kParallelPort[] = " LPT %d";
// Codes 1 to 4 don't reach this table, since PortText formats them as numbered ports. Codes 6 and
// 7 have no row and take the empty fallback.
constexpr CodeName kPortStateRows[] = {{0, " Undefined"}, {5, " Disabled"}};
const NameTable kPortStates = NamesOfCodes(kPortStateRows, "");
constexpr int kLastPortNumber = 4;
constexpr char kIrqUndefined[] = " - IRQ Undefined";
constexpr char kIrq[] = "  - IRQ %d";
constexpr char kDmaUndefined[] = " - DMA Undefined";
constexpr char kDma[] = "  - DMA %d";
constexpr char kComLine[] = "COM %d:";
constexpr char kLptLine[] = "LPT %d:";
constexpr char kIoLabel[] = "     IO: ";
constexpr char kIoAddress[] = "%Xh";

constexpr char kAsrEnabled[] = "Automatic Server Recovery Status: Enabled";
constexpr char kAsrDisabled[] = "Automatic Server Recovery Status: Disabled";
constexpr char kAsrUnknown[] = "Automatic Server Recovery Status: Unknown";
constexpr char kAsrTimeout[] = "Automatic Server Recovery Timeout: ";
constexpr char kDialInEnabled[] = "Dial In Status: Enabled";
constexpr char kDialInDisabled[] = "Dial In Status: Disabled";
constexpr char kDialOutEnabled[] = "Dial Out Status: Enabled";
constexpr char kDialOutDisabled[] = "Dial Out Status: Disabled";
constexpr char kDialOutNumber[] = "Dial Out Number: ";
constexpr char kPagerEnabled[] = "Pager Status: Enabled";
constexpr char kPagerDisabled[] = "Pager Staus: Disabled";
constexpr char kPagerNumber[] = "Pager Number: ";
constexpr char kLastRebootAsr[] = "Last reboot was an Automatic Server Recovery Event";
constexpr char kLastRebootNotAsr[] = "Last reboot was NOT an Automatic Server Recovery Event";
constexpr char kAsrCount[] = "Automatic Server Recovery Count: ";
constexpr char kAsrLimit[] = "Automatic Server Recovery Limit: ";

// The last two date bytes are printed side by side as one four-digit year: 12, 31, 19, 99 gives
// 12/31/1999.
constexpr char kLogLine[] = "[%02d/%02d/%02d%02d %s]";

// Variable names.
constexpr char kSystemBlock[] = "VXSBKT";
constexpr char kHealthBlock[] = "VXHBKT";
constexpr char kAsrStatus[] = "VXHSTS";
constexpr char kAsrTimeoutVar[] = "VXHBSS";
constexpr char kDialIn[] = "VXHDIS";
constexpr char kDialOut[] = "VXHDOS";
constexpr char kDialOutNumberVar[] = "VXHDON";
constexpr char kPager[] = "VXHPGN";
constexpr char kPagerNumberVar[] = "VXHPNM";
constexpr char kLastReboot[] = "VXHRST";
constexpr char kAsrCountVar[] = "VXHRCN";
constexpr char kAsrLimitVar[] = "VXHRLM";

constexpr int kSmbiosBios = 0;
constexpr int kSmbiosRomDates = 193;
constexpr int kSitRom = 15;
constexpr int kSitRomDate = 128;
constexpr std::size_t kStringBuffer = 500;
constexpr int kSerialPorts = 4;
constexpr int kParallelPorts = 3;
// GetComPortInfo numbers serial and parallel ports in one series: 1 to 4 are the COM ports, 5 to 7
// the LPT ports.
constexpr int kFirstParallelPortNumber = 5;

// Byte `i` of a variable's value, 0 past its size.
uint8_t VarByte(const EVRecord* v, std::size_t i) { return v && i < v->size ? v->data[i] : 0; }
// Flags are kept as text, so the test is for the character '1', not the number 1. A null or empty
// variable reads as byte 0 and gives false.
bool FirstByteIsOne(const EVRecord* v) { return VarByte(v, 0) == '1'; }
const EVRecord* Find(const EVRecord* list, const char* name) { return FindEVariable(list, name); }

// Byte `at` of a structure's formatted part, 0 past it.
uint8_t FormattedByte(const SmbiosStructure* s, std::size_t at) {
  return at < smb_FormattedLength(s) ? smb_Byte(s, at) : 0;
}

// The byte at numberAt is a string number, not text; GetSMBIOSString looks the text up. A
// structure too short for that byte passes number 0.
std::string SmbiosString(const SmbiosStructure* s, std::size_t numberAt) {
  char buffer[kStringBuffer] = {};
  GetSMBIOSString(s, FormattedByte(s, numberAt), buffer, sizeof buffer);
  return buffer;
}

// The zero-terminated text at byte `at` of a structure's formatted part.
std::string SmbiosInlineText(const SmbiosStructure* s, std::size_t at) {
  std::string text;
  std::size_t end = smb_FormattedLength(s);
  for (std::size_t i = at; i < end && i < kSmbCopySize && s->copy[i]; ++i) text += char(s->copy[i]);
  return text;
}

// The zero-terminated text from byte `at` of a SIT record's data.
std::string SitText(const SITSlot& slot, std::size_t at) {
  std::string text;
  // Both the record's own length and the size of the data array bound the read, so a text without
  // a closing zero stops at the end.
  for (std::size_t i = at; i < slot.length && i < sizeof slot.data && slot.data[i]; ++i)
    text += char(slot.data[i]);
  return text;
}

// Both structures are looked up before anything is written, so false means no output and the
// caller can try another source. With needDates false the ROM date structure isn't required, and
// only the name and date lines are printed.
bool PrintRomFromSmbios(SmbiosTableInfo* smbios, bool needDates, FILE* out) {
  const SmbiosStructure* bios = smb_FirstOfType(smbios, kSmbiosBios);
  const SmbiosStructure* dates = smb_FirstOfType(smbios, kSmbiosRomDates);
  if (!bios || (needDates && !dates)) return false;
  PrintField(out, kRomName, "%s", SmbiosString(bios, 5).c_str());
  PrintField(out, kRomDate, "%s", SmbiosString(bios, 8).c_str());
  if (!needDates) return true;
  // The dates structure holds its texts in the formatted part itself, at bytes 7 and 18, so they
  // are read in place rather than through string numbers.
  PrintField(out, kBootblockDate, "%s", SmbiosInlineText(dates, 18).c_str());
  if (FormattedByte(dates, 4) != 0) {
    PrintLine(out, kRedundantInstalled);
    PrintField(out, kRedundantDate, "%s", SmbiosInlineText(dates, 7).c_str());
  } else {
    PrintLine(out, kRedundantNotInstalled);
  }
  return true;
}

// Byte `i` of a SIT record's data, 0 past its length.
uint8_t SitByte(const SITSlot& slot, std::size_t i) {
  return i < slot.length && i < sizeof slot.data ? slot.data[i] : 0;
}

// A date character; a zero byte is left out rather than written as a NUL.
std::string Chars(std::initializer_list<uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes)
    if (b) text += char(b);
  return text;
}

// Records are found by using their type as the slot index, and length 0 marks one that is absent.
// False is returned before any line is written, which PrintROMInfo relies on for its fallback.
bool PrintRomFromSit(const SITData* sit, FILE* out) {
  const SITSlot& rom = sit->slot[kSitRom];
  if (rom.length == 0) return false;
  auto d = [&rom](std::size_t i) { return SitByte(rom, i); };
  PrintField(out, kRomName, "%s", SitText(rom, 13).c_str());
  // Without a ROM date record the line is left out.
  const SITSlot& date = sit->slot[kSitRomDate];
  // This date is held as numbers, with the year low byte first: 7, 15, 0xD2, 0x07 gives year
  // 0x07D2 and prints as 07/15/2002.
  if (date.length != 0)
    PrintField(out, kRomDate, kRomDateNumbers, SitByte(date, 0), SitByte(date, 1),
               SitByte(date, 2) | SitByte(date, 3) << 8);
  // The bootblock date is held as characters and its year is split: bytes 17 and 18 come before
  // bytes 4 and 5. With '071502' at 0 to 5 and '20' at 17 the line reads 07/15/2002; if 17 and 18
  // are zero the year is just 02.
  PrintField(out, kBootblockDate, kBootblockChars, Chars({d(0), d(1)}).c_str(),
             Chars({d(2), d(3)}).c_str(), Chars({d(17), d(18), d(4), d(5)}).c_str());
  if (d(11) & 1) PrintLine(out, kHasLcd);
  if (d(21) & 1) PrintLine(out, kPciHotplug);
  return true;
}

// A port byte: bits 0-2 the port code (1 to 4 a numbered port), bits 4-7
// the interrupt.
std::string PortText(uint8_t port, const char* numbered) {
  // Byte 0x41 has code 1 and interrupt 4, so with the COM format it gives " COM 1  - IRQ 4". Byte
  // 0x05 gives " Disabled - IRQ Undefined", as interrupt 0 is shown as undefined.
  const unsigned code = port & 0x07u;
  std::string text = code >= 1 && code <= kLastPortNumber ? Formatted(numbered, int(code))
                                                          : NameOf(kPortStates, code);
  const int irq = port >> 4;
  text += irq == 0 ? std::string(kIrqUndefined) : Formatted(kIrq, irq);
  return text;
}

void PrintUarts(const EVRecord* block, FILE* out) {
  PrintField(out, kUart1, "%s", PortText(VarByte(block, 2), kSerialPort).c_str());
  PrintField(out, kUart2, "%s", PortText(VarByte(block, 3), kSerialPort).c_str());
}

// The recovery time-out is kept as decimal digits ("10" is ten); the
// digits before the first other byte count, none gives 0.
int TimeoutValue(const EVRecord* v) {
  long value = 0;
  for (std::size_t i = 0; i < v->size && v->data[i] >= '0' && v->data[i] <= '9'; ++i) {
    value = value * 10 + (v->data[i] - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return int(value);
}

// LABEL and up to COUNT characters of a value, leaving out zero bytes.
void PrintChars(const char* label, const EVRecord* v, std::size_t count, FILE* out) {
  PrintNonzeroChars(out, label, v->data, count < v->size ? count : v->size);
}

}  // namespace

// The heading is printed whatever the sources give. ROM lines come from SMBIOS or the SIT, while
// the APIC line depends on the NVRAM variables alone.
void PrintROMInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                  EVRecord* variables, int variablesStatus, FILE* out) {
  PrintHeader2(kRomHeading, out);
  bool smbiosOk = smbios && smbiosStatus == 0;
  // The order of this condition is the fallback order, and the calls print as they are tested. If
  // the BIOS structure exists but type 193 doesn't, the first call prints nothing and the SIT gets
  // its turn; only when that fails too is the shorter SMBIOS output accepted.
  if (!(smbiosOk && PrintRomFromSmbios(smbios, true, out)) &&
      !(sit && sitStatus == 0 && PrintRomFromSit(sit, out)) && smbiosOk) {
    PrintRomFromSmbios(smbios, false, out);
  }
  if (variablesStatus != 0) return;
  const EVRecord* block = Find(variables, kSystemBlock);
  if (!block) block = Find(variables, kHealthBlock);
  // Bits 2 and 3 of byte 1 choose the mode: 0x08 gives index 2, Full Table. If neither block was
  // found, VarByte returns 0 for the null pointer, the entry is null and no line appears.
  const char* mode = kApicModes[(VarByte(block, 1) >> 2) & 0x03];
  if (mode) PrintLine(out, mode);
}

void PrintLegacyPortInfo(EVRecord* variables, int variablesStatus, FILE* out) {
  const EVRecord* system = variablesStatus == 0 ? Find(variables, kSystemBlock) : nullptr;
  const EVRecord* health = variablesStatus == 0 ? Find(variables, kHealthBlock) : nullptr;
  PrintHeader2(kPortHeading, out);
  // Four bytes are enough for the UARTs. A block of exactly 4 bytes has no bytes 4 and 5, which
  // then read as 0, so the parallel line shows port, IRQ and DMA as undefined.
  if (system && system->size >= 4) {
    PrintUarts(system, out);
    const int dma = VarByte(system, 5) & 0x0F;
    PrintField(out, kParallel, "%s%s", PortText(VarByte(system, 4), kParallelPort).c_str(),
               dma == 0 ? kDmaUndefined : Formatted(kDma, dma).c_str());
    return;
  }
  // This block supplies only the UART lines, so no parallel port line is printed from it.
  if (health && health->size >= 4) {
    PrintUarts(health, out);
    return;
  }
  // No configuration block: the port addresses of the BIOS data area.
  for (int n = 1; n <= kSerialPorts; ++n) {
    uint16_t address = 0;
    if (GetComPortInfo(n, &address) == 0 && address != 0) {
      PrintField(out, "", kComLine, n);
      PrintField(out, kIoLabel, kIoAddress, address);
    }
  }
  for (int n = 1; n <= kParallelPorts; ++n) {
    uint16_t address = 0;
    if (GetComPortInfo(kFirstParallelPortNumber + n - 1, &address) == 0 && address != 0) {
      PrintField(out, "", kLptLine, n);
      PrintField(out, kIoLabel, kIoAddress, address);
    }
  }
}

// Unreadable variables drop the whole section, heading included, unlike the ROM and port sections.
// Below, a missing variable leaves its line out, except for the status, which is then shown as
// Unknown.
void PrintASRInfo(EVRecord* variables, int variablesStatus, FILE* out) {
  if (variablesStatus != 0) return;
  PrintHeader2(kAsrHeading, out);
  const EVRecord* v = Find(variables, kAsrStatus);
  PrintLine(out, !v ? kAsrUnknown : FirstByteIsOne(v) ? kAsrEnabled : kAsrDisabled);
  if ((v = Find(variables, kAsrTimeoutVar))) PrintField(out, kAsrTimeout, "%d", TimeoutValue(v));
  if ((v = Find(variables, kDialIn))) PrintLine(out, FirstByteIsOne(v) ? kDialInEnabled : kDialInDisabled);
  // Kept in its own pointer because the number line depends on this status and v is overwritten by
  // that lookup. The dial out number is shown only when dial out is on; the pager number further
  // down is shown whatever the pager status.
  const EVRecord* dialOut = Find(variables, kDialOut);
  if (dialOut) PrintLine(out, FirstByteIsOne(dialOut) ? kDialOutEnabled : kDialOutDisabled);
  if (dialOut && FirstByteIsOne(dialOut) && (v = Find(variables, kDialOutNumberVar)))
    PrintField(out, kDialOutNumber, "%s", EVariableText(v).c_str());
  if ((v = Find(variables, kPager))) PrintLine(out, FirstByteIsOne(v) ? kPagerEnabled : kPagerDisabled);
  if ((v = Find(variables, kPagerNumberVar))) PrintField(out, kPagerNumber, "%s", EVariableText(v).c_str());
  if ((v = Find(variables, kLastReboot)))
    PrintLine(out, FirstByteIsOne(v) ? kLastRebootAsr : kLastRebootNotAsr);
  // The count is taken from one character and the limit from up to two, both written as text
  // rather than converted.
  if ((v = Find(variables, kAsrCountVar))) PrintChars(kAsrCount, v, 1, out);
  if ((v = Find(variables, kAsrLimitVar))) PrintChars(kAsrLimit, v, 2, out);
}

void PrintIMLInfo(IMLEntry* log, int logStatus, FILE* out) {
  if (logStatus != 0) return;
  PrintHeader2(kLogHeading, out);
  // A null message is printed as empty text, because passing null for %s is undefined. An empty
  // log gives the heading alone.
  for (const IMLEntry* e = log; e; e = e->next)
    PrintField(out, "", kLogLine, e->date[0], e->date[1], e->date[2], e->date[3],
               e->message ? e->message : "");
}
