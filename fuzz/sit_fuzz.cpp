// Fuzzes the System Information Table reader: the input is physical memory
// from the table pointer at 0xF8026 on, so the pointer, the signature and
// every record come from the fuzzer. The table sits in its own allocation so
// AddressSanitizer sees any write outside it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "survey/sit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = std::make_unique<SITData>();
  PhysicalMemoryView view{data, size, 0xF8026};
  int status = ParseSITData(view, table.get());
  if (status == 0) {
    // Every stored record stays inside its slot.
    for (int type = 0; type < kSITSlotCount; ++type) {
      const SITSlot& s = table->slot[type];
      if (s.length != 0 && s.type != type) __builtin_trap();
    }
  }
  return 0;
}
