// The interface listing is another program's output: any text must give at
// most the asked number of addresses, ended by 0, without reading past a
// line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "server/base/os_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (input == nullptr) return 0;
  const int maximum = 1 + data[0] % 14;
  uint32_t addresses[15];
  int count = OSParseMachineAddresses(input, addresses, maximum);
  fclose(input);
  if (count < 0 || count > maximum || addresses[count] != 0) abort();
  for (int i = 0; i < count; ++i)
    if (addresses[i] == 0 || addresses[i] == 0x0100007Fu) abort();  // neither the end mark nor the loopback
  return 0;
}
