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

constexpr char kRomName[] = "ROM Name: %s\n";
constexpr char kRomDateText[] = "ROM Date: %s\n";
constexpr char kRomDateNumbers[] = "ROM Date: %02d/%02d/%04d\n";
constexpr char kBootblockText[] = "Bootblock Date: %s\n";
constexpr char kBootblockChars[] = "Bootblock Date: %s/%s/%s\n";  // two, two and four characters
constexpr char kRedundantInstalled[] = "Redundant ROM: Installed\n";
constexpr char kRedundantDate[] = "Redundant ROM Date: %s\n";
constexpr char kRedundantNotInstalled[] = "Redundant ROM: Not Installed\n";
constexpr char kHasLcd[] = "System has LCD\n";
constexpr char kPciHotplug[] = "System supports PCI Hotplug\n";
const char* const kApicModes[] = {nullptr, "APIC Mode: Mapped\n", "APIC Mode: Full Table\n",
                                  "APIC Mode: APIC Disabled\n"};

constexpr char kUart1[] = "UART 1:";
constexpr char kUart2[] = "UART 2:";
constexpr char kParallel[] = "Parallel Port:";
constexpr char kPortUndefined[] = " Undefined";
constexpr char kSerialPort[] = " COM %d";
constexpr char kParallelPort[] = " LPT %d";
constexpr char kPortDisabled[] = " Disabled";
constexpr char kIrqUndefined[] = " - IRQ Undefined";
constexpr char kIrq[] = "  - IRQ %d";
constexpr char kDmaUndefined[] = " - DMA Undefined";
constexpr char kDma[] = "  - DMA %d";
constexpr char kComLine[] = "COM %d:\n";
constexpr char kLptLine[] = "LPT %d:\n";
constexpr char kIoLine[] = "     IO: %Xh\n";

constexpr char kAsrEnabled[] = "Automatic Server Recovery Status: Enabled\n";
constexpr char kAsrDisabled[] = "Automatic Server Recovery Status: Disabled\n";
constexpr char kAsrUnknown[] = "Automatic Server Recovery Status: Unknown\n";
constexpr char kAsrTimeout[] = "Automatic Server Recovery Timeout: %d\n";
constexpr char kDialInEnabled[] = "Dial In Status: Enabled\n";
constexpr char kDialInDisabled[] = "Dial In Status: Disabled\n";
constexpr char kDialOutEnabled[] = "Dial Out Status: Enabled\n";
constexpr char kDialOutDisabled[] = "Dial Out Status: Disabled\n";
constexpr char kDialOutNumber[] = "Dial Out Number: %s\n";
constexpr char kPagerEnabled[] = "Pager Status: Enabled\n";
constexpr char kPagerDisabled[] = "Pager Staus: Disabled\n";
constexpr char kPagerNumber[] = "Pager Number: %s\n";
constexpr char kLastRebootAsr[] = "Last reboot was an Automatic Server Recovery Event\n";
constexpr char kLastRebootNotAsr[] = "Last reboot was NOT an Automatic Server Recovery Event\n";
constexpr char kAsrCount[] = "Automatic Server Recovery Count: ";
constexpr char kAsrLimit[] = "Automatic Server Recovery Limit: ";

constexpr char kLogLine[] = "[%02d/%02d/%02d%02d %s]\n";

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
constexpr int kFirstParallelPortNumber = 5;

// Byte `i` of a variable's value, 0 past its size.
uint8_t VarByte(const EVRecord* v, std::size_t i) { return v && i < v->size ? v->data[i] : 0; }
bool FirstByteIsOne(const EVRecord* v) { return VarByte(v, 0) == '1'; }
const EVRecord* Find(const EVRecord* list, const char* name) { return FindEVariable(list, name); }

// Byte `at` of a structure's formatted part, 0 past it.
uint8_t FormattedByte(const SmbiosStructure* s, std::size_t at) {
  return at < smb_FormattedLength(s) ? smb_Byte(s, at) : 0;
}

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
  for (std::size_t i = at; i < slot.length && i < sizeof slot.data && slot.data[i]; ++i)
    text += char(slot.data[i]);
  return text;
}

bool PrintRomFromSmbios(SmbiosTableInfo* smbios, bool needDates, FILE* out) {
  const SmbiosStructure* bios = smb_FirstOfType(smbios, kSmbiosBios);
  const SmbiosStructure* dates = smb_FirstOfType(smbios, kSmbiosRomDates);
  if (!bios || (needDates && !dates)) return false;
  std::fprintf(out, kRomName, SmbiosString(bios, 5).c_str());
  std::fprintf(out, kRomDateText, SmbiosString(bios, 8).c_str());
  if (!needDates) return true;
  std::fprintf(out, kBootblockText, SmbiosInlineText(dates, 18).c_str());
  if (FormattedByte(dates, 4) != 0) {
    std::fputs(kRedundantInstalled, out);
    std::fprintf(out, kRedundantDate, SmbiosInlineText(dates, 7).c_str());
  } else {
    std::fputs(kRedundantNotInstalled, out);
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

bool PrintRomFromSit(const SITData* sit, FILE* out) {
  const SITSlot& rom = sit->slot[kSitRom];
  if (rom.length == 0) return false;
  auto d = [&rom](std::size_t i) { return SitByte(rom, i); };
  std::fprintf(out, kRomName, SitText(rom, 13).c_str());
  // Without a ROM date record the line is left out.
  const SITSlot& date = sit->slot[kSitRomDate];
  if (date.length != 0)
    std::fprintf(out, kRomDateNumbers, SitByte(date, 0), SitByte(date, 1),
                 SitByte(date, 2) | SitByte(date, 3) << 8);
  std::fprintf(out, kBootblockChars, Chars({d(0), d(1)}).c_str(), Chars({d(2), d(3)}).c_str(),
               Chars({d(17), d(18), d(4), d(5)}).c_str());
  if (d(11) & 1) std::fputs(kHasLcd, out);
  if (d(21) & 1) std::fputs(kPciHotplug, out);
  return true;
}

// A port byte: bits 0-2 the port code, bits 4-7 the interrupt.
void PrintPort(uint8_t port, const char* numbered, FILE* out) {
  int code = port & 0x07;
  if (code == 0) std::fputs(kPortUndefined, out);
  else if (code <= 4) std::fprintf(out, numbered, code);
  else if (code == 5) std::fputs(kPortDisabled, out);
  int irq = port >> 4;
  if (irq == 0) std::fputs(kIrqUndefined, out);
  else std::fprintf(out, kIrq, irq);
}

void PrintUarts(const EVRecord* block, FILE* out) {
  std::fputs(kUart1, out);
  PrintPort(VarByte(block, 2), kSerialPort, out);
  std::fputc('\n', out);
  std::fputs(kUart2, out);
  PrintPort(VarByte(block, 3), kSerialPort, out);
  std::fputc('\n', out);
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

// Up to `count` characters of a value, leaving out zero bytes.
void PrintChars(const EVRecord* v, std::size_t count, FILE* out) {
  for (std::size_t i = 0; i < count && i < v->size; ++i)
    if (v->data[i]) std::fputc(v->data[i], out);
}

}  // namespace

void PrintROMInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                  EVRecord* variables, int variablesStatus, FILE* out) {
  PrintHeader2(kRomHeading, out);
  bool smbiosOk = smbios && smbiosStatus == 0;
  if (!(smbiosOk && PrintRomFromSmbios(smbios, true, out)) &&
      !(sit && sitStatus == 0 && PrintRomFromSit(sit, out)) && smbiosOk) {
    PrintRomFromSmbios(smbios, false, out);
  }
  if (variablesStatus != 0) return;
  const EVRecord* block = Find(variables, kSystemBlock);
  if (!block) block = Find(variables, kHealthBlock);
  const char* mode = kApicModes[(VarByte(block, 1) >> 2) & 0x03];
  if (mode) std::fputs(mode, out);
}

void PrintLegacyPortInfo(EVRecord* variables, int variablesStatus, FILE* out) {
  const EVRecord* system = variablesStatus == 0 ? Find(variables, kSystemBlock) : nullptr;
  const EVRecord* health = variablesStatus == 0 ? Find(variables, kHealthBlock) : nullptr;
  PrintHeader2(kPortHeading, out);
  if (system && system->size >= 4) {
    PrintUarts(system, out);
    std::fputs(kParallel, out);
    PrintPort(VarByte(system, 4), kParallelPort, out);
    int dma = VarByte(system, 5) & 0x0F;
    if (dma == 0) std::fputs(kDmaUndefined, out);
    else std::fprintf(out, kDma, dma);
    std::fputc('\n', out);
    return;
  }
  if (health && health->size >= 4) {
    PrintUarts(health, out);
    return;
  }
  // No configuration block: the port addresses of the BIOS data area.
  for (int n = 1; n <= kSerialPorts; ++n) {
    uint16_t address = 0;
    if (GetComPortInfo(n, &address) == 0 && address != 0) {
      std::fprintf(out, kComLine, n);
      std::fprintf(out, kIoLine, address);
    }
  }
  for (int n = 1; n <= kParallelPorts; ++n) {
    uint16_t address = 0;
    if (GetComPortInfo(kFirstParallelPortNumber + n - 1, &address) == 0 && address != 0) {
      std::fprintf(out, kLptLine, n);
      std::fprintf(out, kIoLine, address);
    }
  }
}

void PrintASRInfo(EVRecord* variables, int variablesStatus, FILE* out) {
  if (variablesStatus != 0) return;
  PrintHeader2(kAsrHeading, out);
  const EVRecord* v = Find(variables, kAsrStatus);
  std::fputs(!v ? kAsrUnknown : FirstByteIsOne(v) ? kAsrEnabled : kAsrDisabled, out);
  if ((v = Find(variables, kAsrTimeoutVar))) std::fprintf(out, kAsrTimeout, TimeoutValue(v));
  if ((v = Find(variables, kDialIn))) std::fputs(FirstByteIsOne(v) ? kDialInEnabled : kDialInDisabled, out);
  const EVRecord* dialOut = Find(variables, kDialOut);
  if (dialOut) std::fputs(FirstByteIsOne(dialOut) ? kDialOutEnabled : kDialOutDisabled, out);
  if (dialOut && FirstByteIsOne(dialOut) && (v = Find(variables, kDialOutNumberVar)))
    std::fprintf(out, kDialOutNumber, EVariableText(v).c_str());
  if ((v = Find(variables, kPager))) std::fputs(FirstByteIsOne(v) ? kPagerEnabled : kPagerDisabled, out);
  if ((v = Find(variables, kPagerNumberVar))) std::fprintf(out, kPagerNumber, EVariableText(v).c_str());
  if ((v = Find(variables, kLastReboot)))
    std::fputs(FirstByteIsOne(v) ? kLastRebootAsr : kLastRebootNotAsr, out);
  if ((v = Find(variables, kAsrCountVar))) {
    std::fputs(kAsrCount, out);
    PrintChars(v, 1, out);
    std::fputc('\n', out);
  }
  if ((v = Find(variables, kAsrLimitVar))) {
    std::fputs(kAsrLimit, out);
    PrintChars(v, 2, out);
    std::fputc('\n', out);
  }
}

void PrintIMLInfo(IMLEntry* log, int logStatus, FILE* out) {
  if (logStatus != 0) return;
  PrintHeader2(kLogHeading, out);
  for (const IMLEntry* e = log; e; e = e->next)
    std::fprintf(out, kLogLine, e->date[0], e->date[1], e->date[2], e->date[3],
                 e->message ? e->message : "");
}
