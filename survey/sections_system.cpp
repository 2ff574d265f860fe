// System, processor, memory and microcode sections. Each prefers the SMBIOS
// structures and falls back to the ROM's System Information Table.
#include "survey/sections_system.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/le_bytes.h"
#include "survey/identity.h"
#include "survey/report_writer.h"
#include "survey/resilient_memory.h"
#include "survey/sit.h"
#include "survey/smbios.h"

namespace {

// Headings and fixed texts.
constexpr char kSystemHeading[] = "System Information";
constexpr char kProcessorHeading[] = "Processor Information";
constexpr char kMemoryHeading[] = "Memory Information";
constexpr char kProtectionHeading[] = "Advanced Memory Protection Information";
constexpr char kMicrocodeHeading[] = "Processor Microcode Information";
constexpr char kNoData[] = "Unable to get data.";
constexpr char kUnknown[] = "Unknown";

// SMBIOS structure types and offsets.
constexpr int kTypeSystem = 1;
constexpr int kTypeProcessor = 4;
constexpr int kTypeCache = 7;
constexpr int kTypeMemoryArray = 16;
constexpr int kTypeMemoryDevice = 17;
constexpr int kTypeSystemId = 195;
constexpr int kTypeMicrocode = 199;
constexpr int kTypeEnclosure = 204;

// SIT record types.
constexpr int kSitProcessors = 13;
constexpr int kSitRomInfo = 15;
constexpr int kSitSystemName = 16;
constexpr int kSitMicrocode = 18;
constexpr int kSitMemory = 129;

constexpr std::size_t kSitProcessorEntry = 13;
constexpr std::size_t kSitMemoryEntry = 9;
constexpr std::size_t kMicrocodeEntry = 12;
constexpr std::size_t kStringBuffer = 500;
// SMBIOS uses 0xFFFF in a cache handle field for no such cache, so giving it as the default makes
// a field past the structure's end read the same way.
constexpr uint16_t kNoHandle = 0xFFFF;

constexpr CodeName kSmbiosFamilyRows[] = {
    {5, "386"}, {6, "486"}, {11, "Pentium(R)"}, {14, "Pentium(R)"}, {12, "Pentium(R) Pro"},
    {13, "Pentium(R) II"}, {16, "Pentium(R) II Xeon(tm)"}, {17, "Pentium(R) III"},
    {176, "Pentium(R) III Xeon(tm)"}, {179, "Pentium(R) 4"},
};
const NameTable kSmbiosFamily = NamesOfCodes(kSmbiosFamilyRows, kUnknown);

const char* const kSitFamily[16] = {
    "386", "486", "Pentium(R)", "Pentium(R) Pro", "Pentium(R) II", "Pentium(R) II Xeon(tm)",
    "Pentium(R) II", "Pentium(R) III", "Pentium(R) III Xeon(tm)", "Pentium(R) 4",
    kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
};

constexpr CodeName kSitVendorRows[] = {{0, "Intel"}, {1, "AMD"}, {2, "Cyrix"}, {3, "TI"}};
const NameTable kSitVendor = NamesOfCodes(kSitVendorRows, kUnknown);

constexpr char kL2Cache[] = "     L2 Cache Installed";
constexpr char kL3Cache[] = "     L3 Cache Installed";
// Indexed by the low two bits of the cache configuration word, which count levels from 0: value 1
// is L2.
const char* const kCacheLevel[4] = {"     L1 Cache Installed", kL2Cache, kL3Cache,
                                    "     Cache Installed"};

const char* const kCacheMode[4] = {
    " - Write Through", " - Write Back", " - Varies with Memory Address", " - Unknown",
};

constexpr CodeName kMemoryFormFactorRows[] = {
    {1, "Other"}, {3, "SIMM"}, {4, "SIP"}, {5, "Chip"}, {6, "DIP"}, {7, "ZIP"},
    {8, "Proprietary Card"}, {9, "DIMM"}, {10, "TSOP"}, {11, "Row of Chips"}, {12, "RIMM"},
    {13, "SODIMM"}, {14, "SRIMM"},
};
const NameTable kMemoryFormFactor = NamesOfCodes(kMemoryFormFactorRows, kUnknown);

constexpr CodeName kMemoryTypeRows[] = {
    {1, "Other"}, {3, "DRAM"}, {4, "EDRAM"}, {5, "VRAM"}, {6, "SRAM"}, {7, "RAM"}, {8, "ROM"},
    {9, "FLASH"}, {10, "EEPROM"}, {11, "FEPROM"}, {12, "EPROM"}, {13, "CDRAM"}, {14, "3DRAM"},
    {15, "SDRAM"}, {16, "SGRAM"}, {17, "RDRAM"},
};
const NameTable kMemoryType = NamesOfCodes(kMemoryTypeRows, kUnknown);

// Type detail bits, in bit order.
constexpr CodeName kMemoryTypeDetailRows[] = {
    {3, " - Fast-paged"}, {4, " - Static Column"}, {5, " - Pseudo-static"}, {6, " - RAMBUS"},
    {7, " - Synchronous"}, {8, " - CMOS"}, {9, " - EDO"}, {10, " - Window DRAM"},
    {11, " - Cache DRAM"}, {12, " - Non-volatile"},
};
const NameTable kMemoryTypeDetail = NamesOfCodes(kMemoryTypeDetailRows, nullptr);

constexpr CodeName kErrorCorrectionRows[] = {
    {4, " - Parity"}, {5, " - Single-bit ECC"}, {6, " - Multi-bit ECC"}, {7, " - CRC"},
};
const NameTable kErrorCorrection = NamesOfCodes(kErrorCorrectionRows, "");

constexpr CodeName kSitFormFactorRows[] = {
    {0, "SIMM"}, {1, "PCMICA Memory Card"}, {2, "Vexlan Specific Memory"}, {3, "DIMM"},
    {4, "S.O. DIMM"},
};
const NameTable kSitFormFactor = NamesOfCodes(kSitFormFactorRows, kUnknown);

constexpr CodeName kSitTechnologyRows[] = {{0, "FPM"}, {1, "EDO"}, {2, "BEDO"}, {3, "SDRAM"}};
const NameTable kSitTechnology = NamesOfCodes(kSitTechnologyRows, kUnknown);

constexpr char kSupportedHeading[] = "Supported Advanced Memory Protection Features:";
constexpr char kNoneSupported[] = "No Supported Advanced Memory Protection Features detected.";
constexpr char kConfiguredHeading[] = "Configured Advanced Memory Protection Features:";
constexpr char kNoneConfigured[] =
    "None of the Advanced Memory Protection Features have been configured.";
constexpr char kFeatureIndent[] = "     ";
const char* const kSupportedFeatureNames[] = {"Hot Plug Memory", "Memory RAID",
                                              "Memory On-Line Spare", "Memory Mirroring"};
const NameTable kSupportedFeatures = NamesByCode(kSupportedFeatureNames, nullptr);
const char* const kConfiguredFeatureNames[] = {"Memory RAID", "Memory On-Line Spare",
                                               "Memory Mirroring"};
const NameTable kConfiguredFeatures = NamesByCode(kConfiguredFeatureNames, nullptr);

// The first structure of a type when the table was read, else null.
const SmbiosStructure* Usable(const SmbiosTableInfo* smbios, int status, int type) {
  if (status != 0 || !smbios) return nullptr;
  return smb_FirstOfType(smbios, type);
}

// Null means the table was not read. A record that is merely absent comes back with length 0, so
// callers that would print a heading test the length as well. The type indexes the slots without a
// range check.
const SITSlot* SitRecord(const SITData* sit, int status, int type) {
  if (status != 0 || !sit) return nullptr;
  return &sit->slot[type];
}

// String whose number is the byte at offset. Fields are read from the
// formatted part only: a short structure's missing field is 0 (no string,
// no speed, not populated), never the string bytes behind it.
void StringAt(const SmbiosStructure* s, std::size_t offset, char (&buffer)[kStringBuffer]) {
  GetSMBIOSString(s, smb_FieldByte(s, offset), buffer, sizeof buffer);
}

using le::Load16;
using le::Load32;

bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

// A clock speed: whole megahertz below 1000, else gigahertz to two places.
std::string SpeedText(unsigned mhz) {
  // 999 gives 999Mhz and 1400 gives 1.40Ghz.
  return mhz >= 1000 ? Formatted("%1.2fGhz", mhz / 1000.0) : Formatted("%dMhz", static_cast<int>(mhz));
}

// Walks the table's cache structures and keeps those whose handle the processor names, so the
// lines follow table order, not the order of the three handles.
void PrintSmbiosCaches(const SmbiosTableInfo* smbios, const SmbiosStructure* cpu, FILE* out) {
  // A structure too short for a handle has no such cache.
  const uint16_t handles[3] = {smb_FieldWord(cpu, 0x1A, kNoHandle), smb_FieldWord(cpu, 0x1C, kNoHandle),
                               smb_FieldWord(cpu, 0x1E, kNoHandle)};
  for (const SmbiosStructure* c = smb_FirstOfType(smbios, kTypeCache); c; c = c->typeNext) {
    uint16_t h = smb_Handle(c);
    if (h != handles[0] && h != handles[1] && h != handles[2]) continue;
    uint16_t config = smb_FieldWord(c, 5);
    uint16_t size = smb_FieldWord(c, 9);
    // Bit 15 sets the unit, 64 KB when set and 1 KB when clear, and the other 15 bits hold the
    // count. 0x8010 is 16 * 64 = 1024 KB, printed as 1 MB; 0x0200 is printed as 512 KB.
    unsigned kb = (size & 0x8000) ? (size & 0x7FFFu) * 64u : (size & 0x7FFFu);
    std::string line = kCacheMode[(config >> 8) & 3];
    line += kb > 1023 ? Formatted(" - %d MB", static_cast<int>(kb / 1024))
                      : Formatted(" - %d KB", static_cast<int>(kb));
    uint8_t speed = smb_FieldByte(c, 0x0F);
    if (speed != 0 && smb_FormattedLength(c) > 22) line += Formatted(" - %dns", speed);
    PrintField(out, kCacheLevel[config & 3], "%s", line.c_str());
  }
}

// A ROM cache entry's line, when its flags say the cache is installed.
void PrintSitCache(const char* label, uint8_t flags, uint8_t size, uint8_t speed, FILE* out) {
  // Bit 0 says the cache is installed, bit 2 that it is write back, bit 5 that it is shared.
  if (!(flags & 0x01)) return;
  std::string line = (flags & 0x04) ? " - Write Back" : " - Write Through";
  if (flags & 0x20) line += " - Shared";
  // Size is in units of 64 KB, so 8 prints 512 KB. With size 0 the speed is left out too.
  if (size != 0) {
    line += Formatted(" - %d KB", size * 64);
    if (speed != 0) line += Formatted(" - %dns", speed);
  }
  PrintField(out, label, "%s", line.c_str());
}

// Reads 12 bytes at e, so callers must check that a whole entry remains. The words are
// little-endian and shown in hex: date bytes 03 20 05 06 print as 06052003.
void PrintMicrocodeEntry(const uint8_t* e, FILE* out) {
  PrintField(out, "Patch Version: ", "%08X  Patch Date: %08X For Processor: %08X", Load32(e),
             Load32(e + 4), Load32(e + 8));
}

// One feature list: its heading when any flag is 1 (else the none line), a
// line for each flag that is, and an empty line.
template <std::size_t N>
void PrintFeatures(const uint32_t (&flags)[N], const NameTable& names, const char* any,
                   const char* none, FILE* out) {
  // Packs the flags into a bit set in which bit i stands for entry i of names; only the value 1
  // counts as set. Supported flags 1, 0, 1, 0 give 5, which selects Hot Plug Memory and Memory
  // On-Line Spare.
  uint32_t set = 0;
  for (std::size_t i = 0; i < N; ++i)
    if (flags[i] == 1) set |= 1u << i;
  PrintLine(out, set ? any : none);
  PrintFlags(out, kFeatureIndent, set, names);
  PrintLine(out, "");
}

}  // namespace

// Name, ID and serial number each pick their own source and fall back separately, so one report
// can mix SMBIOS and ROM data. variablesStatus is used only to decide on the enclosure lines.
void PrintSystemInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                     const char* serial, int serialStatus, int variablesStatus, FILE* out) {
  PrintHeader2(kSystemHeading, out);

  char name[kStringBuffer] = {};
  char version[kStringBuffer] = {};
  const SmbiosStructure* system = Usable(smbios, smbiosStatus, kTypeSystem);
  const SITSlot* sitName = SitRecord(sit, sitStatus, kSitSystemName);
  // In the SMBIOS system structure, bytes 5, 6 and 7 hold the string numbers of product name,
  // version and serial number. Once the structure exists the SIT name is not tried, even if the
  // string is empty.
  if (system) {
    StringAt(system, 5, name);
    StringAt(system, 6, version);
  } else if (sitName) {
    std::size_t n = sitName->length;
    // The SIT name may fill its record with no closing zero, so memchr is bounded by the length
    // and the copy relies on name being zeroed for its terminator. The record must be shorter than
    // name for that to hold.
    const void* zero = std::memchr(sitName->data, 0, n);
    if (zero) n = static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - sitName->data);
    std::memcpy(name, sitName->data, n);
  }
  std::fprintf(out, "System Name: %s %s\n", name[0] ? name : kNoData, version);

  // The maker's identification structure keeps a one-character prefix.
  if (const SmbiosStructure* id = Usable(smbios, smbiosStatus, kTypeSystemId)) {
    char text[kStringBuffer];
    StringAt(id, 4, text);
    // Skips the prefix, so "X1234" prints 1234. The test keeps an empty string from being read
    // past its terminator.
    std::fprintf(out, "System ID: %s\n", text[0] ? text + 1 : text);
  } else if (sitStatus == 0 && sit) {
    const SITSlot& rom = sit->slot[kSitRomInfo];
    uint32_t board = 0;
    // Byte 10 must lie within the record, and its low two bits must equal 1, before GetSIDNumber
    // is asked. Otherwise board stays 0, and a 0 from either path prints the no-data text.
    if (rom.length > 10 && (rom.data[10] & 3) == 1) board = GetSIDNumber();
    if (board != 0) {
      std::fprintf(out, "System ID: %X\n", board);
    } else {
      std::fprintf(out, "System ID: %s\n", kNoData);
    }
  }

  char number[kStringBuffer] = {};
  if (system) {
    StringAt(system, 7, number);
  } else if (serialStatus == 0 && serial) {
    std::strncpy(number, serial, sizeof number - 1);
  } else {
    std::strncpy(number, kNoData, sizeof number - 1);
  }
  // Cuts the number at its first unprintable byte. The closing zero counts as unprintable too, so
  // the loop ends there at the latest.
  for (std::size_t i = 0; i < sizeof number; ++i) {
    if (!Printable(number[i])) {
      number[i] = '\0';
      break;
    }
  }
  std::fprintf(out, "Serial Number: %s\n", number);

  // Without the NVRAM variables the enclosure comes from SMBIOS alone.
  const SmbiosStructure* enclosure = Usable(smbios, smbiosStatus, kTypeEnclosure);
  if (enclosure && variablesStatus != 0) {
    static const char* const kLabels[4] = {"Rack Name", "Enclosure Name", "Enclosure Model",
                                           "Enclosure Bay Number"};
    for (int i = 0; i < 4; ++i) {
      char text[kStringBuffer];
      // Bytes 4 to 7 hold the string numbers in the order of kLabels, so reordering the labels
      // would mislabel the values.
      StringAt(enclosure, 4 + i, text);
      std::fprintf(out, "%s: %s\n", kLabels[i], text);
    }
  }
}

// SMBIOS and the SIT aren't mixed: once a processor structure exists the function returns after
// that list, even if no entry passed the checks.
void PrintProcessorInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                        FILE* out) {
  if (const SmbiosStructure* first = Usable(smbios, smbiosStatus, kTypeProcessor)) {
    PrintHeader2(kProcessorHeading, out);
    // The cache handles at 0x1A and up came with SMBIOS 2.1, so a 2.0 table gets no cache lines.
    bool caches = smb_MajorVersion(smbios) >= 2 && smb_MinorVersion(smbios) != 0;
    for (const SmbiosStructure* cpu = first; cpu; cpu = cpu->typeNext) {
      // Type 3 is a central processor in SMBIOS; other kinds, such as DSPs, are passed over
      // without a line.
      if (smb_FieldByte(cpu, 5) != 3) continue;
      char text[kStringBuffer];
      StringAt(cpu, 4, text);
      std::fprintf(out, "Processor ID[%s]:\n", text);
      // Bit 6 of the status byte says the socket is populated. A structure too short for the byte
      // reads 0 and is shown as Empty.
      if (!(smb_FieldByte(cpu, 0x18) & 0x40)) {
        std::fputs("     Empty\n", out);
        continue;
      }
      StringAt(cpu, 7, text);
      PrintField(out, "     ", "%s %s %s", text, NameOf(kSmbiosFamily, smb_FieldByte(cpu, 6)),
                 SpeedText(smb_FieldWord(cpu, 0x16)).c_str());
      if (caches) PrintSmbiosCaches(smbios, cpu, out);
    }
    return;
  }

  const SITSlot* cpus = SitRecord(sit, sitStatus, kSitProcessors);
  if (!cpus || cpus->length == 0) return;
  PrintHeader2(kProcessorHeading, out);
  // Only whole entries are read: with length 30 the loop takes offsets 0 and 13 and leaves the
  // last 4 bytes alone.
  for (std::size_t i = 0; i + kSitProcessorEntry <= cpus->length; i += kSitProcessorEntry) {
    const uint8_t* e = cpus->data + i;
    // One byte holds both numbers, low half first: 0x21 prints 1:2.
    std::fprintf(out, "Processor %d:%d:\n", e[12] & 0x0F, e[12] >> 4);
    if (Load16(e + 2) == 0) {
      std::fputs(" Empty\n", out);
      continue;
    }
    PrintField(out, "     ", "%s %s %s", NameOf(kSitVendor, e[4] & 7), kSitFamily[e[5] & 0x0F],
               SpeedText(Load16(e)).c_str());
    PrintSitCache(kL2Cache, e[6], e[7], e[8], out);
    PrintSitCache(kL3Cache, e[9], e[10], e[11], out);
  }
}

// Two separate parts: the module list, from SMBIOS or else the SIT, and the protection features,
// which are printed from resilient even when no module list was available. The total line exists
// only on the SIT path.
void PrintMemoryInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                     ResilientMemoryInformation* resilient, int resilientStatus, FILE* out) {
  if (const SmbiosStructure* first = Usable(smbios, smbiosStatus, kTypeMemoryDevice)) {
    PrintHeader2(kMemoryHeading, out);
    bool speeds = smb_MajorVersion(smbios) >= 2 && smb_MinorVersion(smbios) >= 3;
    for (const SmbiosStructure* dev = first; dev; dev = dev->typeNext) {
      char bank[kStringBuffer], locator[kStringBuffer];
      StringAt(dev, 0x11, bank);
      StringAt(dev, 0x10, locator);
      std::fprintf(out, "Memory [%s] [%s]:\n", bank, locator);
      // In SMBIOS 0 means no module and 0xFFFF an unknown size. Both must be caught before the
      // unit test below, where 0xFFFF would print as 32767KB.
      uint16_t size = smb_FieldWord(dev, 0x0C);
      if (size == 0 || size == 0xFFFF) {
        std::fputs("     Empty\n", out);
        continue;
      }
      std::fprintf(out, "      %s - %s", NameOf(kMemoryFormFactor, smb_FieldByte(dev, 0x0E)),
                   NameOf(kMemoryType, smb_FieldByte(dev, 0x12)));
      uint16_t detail = smb_FieldWord(dev, 0x13);
      // Bits without a name are skipped, since fputs can't take the table's null fallback. A
      // detail word of 0x0280 has bits 7 and 9 and adds " - Synchronous - EDO".
      for (unsigned bit = 0; bit < 16; ++bit) {
        if ((detail >> bit) & 1u && TableHolds(kMemoryTypeDetail, bit))
          std::fputs(NameOf(kMemoryTypeDetail, bit), out);
      }
      // Bit 15 marks kilobytes: 0x8200 is 512KB, 0x0100 is 256MB.
      if (size & 0x8000) {
        std::fprintf(out, " - %dKB", size & 0x7FFF);
      } else {
        std::fprintf(out, " - %dMB", size);
      }
      uint16_t speed = smb_FieldWord(dev, 0x15);
      if (speeds && speed != 0) std::fprintf(out, " - %dMhz", speed);
      // Error correction belongs to the memory array, not the module, so the array is found by the
      // handle at byte 4. If none matches, nothing is added to the line.
      uint16_t array = smb_FieldWord(dev, 4, kNoHandle);
      for (const SmbiosStructure* a = smb_FirstOfType(smbios, kTypeMemoryArray); a; a = a->typeNext) {
        if (smb_Handle(a) == array) {
          std::fputs(NameOf(kErrorCorrection, smb_FieldByte(a, 6)), out);
          break;
        }
      }
      std::fputc('\n', out);
    }
  } else if (const SITSlot* mem = SitRecord(sit, sitStatus, kSitMemory); mem && mem->length != 0) {
    PrintHeader2(kMemoryHeading, out);
    // Only the entries the record really holds, whatever byte 0 announces.
    std::size_t held = (mem->length - 1u) / kSitMemoryEntry;
    // Takes the smaller of the announced and the held count. A 28-byte record holds (28 - 1) / 9 =
    // 3 entries, so an announced 8 is read as 3. The nonzero length tested above keeps the
    // subtraction from wrapping.
    std::size_t count = mem->data[0] < held ? mem->data[0] : held;
    unsigned total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* e = mem->data + 1 + i * kSitMemoryEntry;
      std::fprintf(out, "Memory Socket %d:%d:\n", e[1], e[0]);
      uint16_t size = Load16(e + 2);
      if (size == 0) {
        std::fputs("     Empty\n", out);
        continue;
      }
      std::fprintf(out, "     %s - %s - %dMB", NameOf(kSitFormFactor, e[5] & 0x0F),
                   NameOf(kSitTechnology, e[6] & 0x0F), size);
      if (e[4] != 0) std::fprintf(out, " - %dns", e[4]);
      if (e[7] & 0x01) std::fputs(" - Parity", out);
      std::fputc('\n', out);
      total += size;
    }
    std::fprintf(out, "Total System Memory: %dMB\n", static_cast<int>(total));
  }

  if (resilientStatus != 0 || !resilient) return;
  const ResilientMemoryInformation& r = *resilient;
  // The order here must match kSupportedFeatureNames, because PrintFeatures turns positions into
  // names. The configured list has no hot plug entry, so its position 0 is RAID.
  const uint32_t supported[4] = {r.hotPlugSupported, r.raidSupported, r.onlineSpareSupported,
                                 r.mirroringSupported};
  const uint32_t configured[3] = {r.raidConfigured, r.onlineSpareConfigured, r.mirroringConfigured};
  PrintHeader2(kProtectionHeading, out);
  std::fprintf(out, "Maximum Memory Cartridges Supported:   %d\n", static_cast<int>(r.maxCartridges));
  std::fprintf(out, "Maximum Memory Modules Allowed Per Cartridge: %d\n",
               static_cast<int>(r.maxModulesPerCartridge));
  PrintFeatures(supported, kSupportedFeatures, kSupportedHeading, kNoneSupported, out);
  PrintFeatures(configured, kConfiguredFeatures, kConfiguredHeading, kNoneConfigured, out);
}

void PrintMicroCodeInfo(SITData* sit, int sitStatus, SmbiosTableInfo* smbios, int smbiosStatus,
                        FILE* out) {
  if (const SmbiosStructure* list = Usable(smbios, smbiosStatus, kTypeMicrocode)) {
    PrintHeader2(kMicrocodeHeading, out);
    std::size_t formatted = smb_FormattedLength(list);
    // Entries start after the 4-byte structure header and end with the formatted part, so the
    // strings behind it aren't taken for microcode. A formatted length of 28 gives entries at 4
    // and 16.
    for (std::size_t at = 4; at + kMicrocodeEntry <= formatted; at += kMicrocodeEntry) {
      PrintMicrocodeEntry(list->copy + at, out);
    }
    return;
  }
  const SITSlot* codes = SitRecord(sit, sitStatus, kSitMicrocode);
  if (!codes || codes->length == 0) return;
  PrintHeader2(kMicrocodeHeading, out);
  // A SIT record's data has no header to skip, so entries start at 0; a partial last entry is
  // ignored.
  for (std::size_t at = 0; at + kMicrocodeEntry <= codes->length; at += kMicrocodeEntry) {
    PrintMicrocodeEntry(codes->data + at, out);
  }
}
