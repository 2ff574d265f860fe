// The storage report's text tables: names of bits and of coded values in the
// controllers' replies.
#pragma once
#include "survey/report_writer.h"

// Bit tables name bits from bit 0 (a null name writes the label alone);
// code tables name listed values, with a fallback for any other.
extern const NameTable kConfigurationErrorBits;
extern const NameTable kControllerFlagBits;
extern const NameTable kExpandDisableBits;
extern const NameTable kRedundantModeBits;
extern const NameTable kRedundantStatusBits;
extern const NameTable kOperationWarningBits;
extern const NameTable kCacheStatusBits;
extern const NameTable kSimmStatusBits;
extern const NameTable kSpareStatusBits;
extern const NameTable kUnitFlagBits;
extern const NameTable kDriveFlags1Bits;
extern const NameTable kDriveFlags2Bits;
extern const NameTable kConnectionInfoBits;
extern const NameTable kAlarmStatusBits;

extern const NameTable kRedundancyModes;
extern const NameTable kFailureReasons;
extern const NameTable kTransferModes;
extern const NameTable kControllerTypes;
extern const NameTable kCacheDisableCodes;
extern const NameTable kFaultTolerances;
extern const NameTable kUnitStatuses;
extern const NameTable kLastFailureReasons;
extern const NameTable kExpandFailureCodes;
