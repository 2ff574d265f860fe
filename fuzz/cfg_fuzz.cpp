// Random bytes through the configuration file decoder, and every decoded
// record back through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/base/config_file.h"
#include "server/base/pool.h"

// Decodes the input into a pool-backed copy, walks its linked records to check that each lies
// inside the image, and encodes each into one scratch buffer whose contents are not compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned root = 0;
  VxlPoolGroup group = kPoolNewGroup;
  VxlConfigurationCopy* copy = VxlRuvoDecodeConfiguration(&root, &group, data, size);
  uint8_t bytes[kConfigRecordLength];
  size_t total = copy->hasHeader ? kConfigHeaderLength : 0;
  for (const VxlConfigRecord* record = copy->records; record; record = record->next) {
    if (record->length < 8 || record->raw < copy->image || record->raw + record->length > copy->image + copy->size)
      __builtin_trap();  // a record outside the file
    if (strlen(record->name) >= sizeof record->name) __builtin_trap();
    total += record->length;
    VxlRuvoEncodeConfigRecord(*record, bytes);
  }
  // Each record may be in bounds and the chain still too long, so the lengths, header included,
  // are summed and may not exceed the input.
  if (total > size) __builtin_trap();
  if (copy->hasHeader) VxlRuvoEncodeConfigHeader(copy->header, bytes);
  VxlRuvoFreeConfiguration(copy);
  VxlRuvoFreePools(root, VXL_HERE);
  return 0;
}
