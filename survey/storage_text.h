// The storage report's text tables: names of bits and of coded values in the
// controllers' replies.
#pragma once
#include <cstddef>

// One text per bit from bit 0; a null text writes the label alone.
struct StorageBitTable {
  const char* const* texts;
  int bits;
};

struct StorageCodeText {
  unsigned value;
  const char* text;
};

struct StorageCodeTable {
  const StorageCodeText* entries;
  std::size_t count;
  const char* fallback;  // any value not listed
};

const char* StorageCodeName(const StorageCodeTable& table, unsigned value);

extern const StorageBitTable kConfigurationErrorBits;
extern const StorageBitTable kControllerFlagBits;
extern const StorageBitTable kExpandDisableBits;
extern const StorageBitTable kRedundantModeBits;
extern const StorageBitTable kRedundantStatusBits;
extern const StorageBitTable kOperationWarningBits;
extern const StorageBitTable kCacheStatusBits;
extern const StorageBitTable kSimmStatusBits;
extern const StorageBitTable kSpareStatusBits;
extern const StorageBitTable kUnitFlagBits;
extern const StorageBitTable kDriveFlags1Bits;
extern const StorageBitTable kDriveFlags2Bits;
extern const StorageBitTable kConnectionInfoBits;
extern const StorageBitTable kAlarmStatusBits;

extern const StorageCodeTable kRedundancyModes;
extern const StorageCodeTable kFailureReasons;
extern const StorageCodeTable kTransferModes;
extern const StorageCodeTable kControllerTypes;
extern const StorageCodeTable kCacheDisableCodes;
extern const StorageCodeTable kFaultTolerances;
extern const StorageCodeTable kUnitStatuses;
extern const StorageCodeTable kLastFailureReasons;
extern const StorageCodeTable kExpandFailureCodes;
