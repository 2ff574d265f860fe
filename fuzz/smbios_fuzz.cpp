// Fuzzes the SMBIOS table reader over a memory view: the input supplies the
// entry point fields and the table; the view is the first megabyte plus the
// table, so addresses, lengths and counts may point anywhere. The section
// writers then read whatever structures came out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/le_bytes.h"
#include "survey/resilient_memory.h"
#include "survey/sections_system.h"
#include "survey/smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t kEntry = 0xF0000;
  constexpr std::size_t kTable = 0x100000;
  constexpr std::size_t kHeader = 27;  // entry point bytes 4..30 come from the input
  static std::vector<uint8_t> memory;
  if (size < kHeader) return 0;
  memory.assign(kTable + (size - kHeader), 0);
  std::memcpy(&memory[kEntry], "_SM_", 4);
  std::memcpy(&memory[kEntry + 4], data, kHeader);
  // Mostly keep the table where the input is, so the reader gets to it;
  // the low bit of byte 4 lets the input's own address stand.
  if (!(data[0] & 1)) {
    le::Store32(&memory[kEntry + 0x18], kTable);
  }
  std::memcpy(&memory[kTable], data + kHeader, size - kHeader);

  SmbiosMemoryView view{memory.data(), memory.size()};
  SmbiosTableInfo info;
  unsigned flags = 0x800 | ((data[1] & 7u) << 8) | (data[2] & 2u);
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // the pool message
  (void)quiet;
  int status = _smblist_SmbiosTableInfoOpenView(&info, flags, &view);
  char text[500];
  for (const SmbiosStructure* s = info.addressList; s; s = s->addrNext) {
    for (int n = 0; n < 4; ++n) GetSMBIOSString(s, n, text, sizeof text);
    GetSMBIOSString(s, 255, text, sizeof text);
  }
  // A failed open still leaves structures; let the writers see them too.
  static FILE* sink = std::fopen("/dev/null", "w");
  if (sink) {
    int shown = data[3] & 1 ? status : 0;
    PrintSystemInfo(nullptr, -1, &info, shown, "", -1, -1, sink);
    PrintVeltaEnclosureInformation(nullptr, 0, sink, &info, shown);
    PrintProcessorInfo(nullptr, -1, &info, shown, sink);
    PrintMemoryInfo(nullptr, -1, &info, shown, nullptr, -1, sink);
    PrintMicroCodeInfo(nullptr, -1, &info, shown, sink);
  }
  _smblist_SmbiosTableInfoClose(&info);
  return 0;
}
