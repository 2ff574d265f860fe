// Text tables of the storage report, as data: bit names from bit 0 upward and
// names of coded values with the fallback text for any other value.
#include "survey/storage_text.h"

namespace {

// Holds the place of a bit without a meaning of its own. Such entries cannot be removed, since the
// names after them would move to lower bits.
constexpr const char* kReserved = "Reserved bit";
// Serves both as a filler in the bit tables and as the fallback of several code tables below.
constexpr const char* kUnknown = "Unknown";

// The position is the bit number: a value of 0x05 has bits 0 and 2 set and stands for the first
// and third texts.
constexpr const char* kConfigurationError[] = {
    "Cables appear interchanged",
    "Drives appear rearanged",
    "Unsupported drive arrangement",
    "Drive rearrangement during expand",
    "Logical Volumes have been added from a configured array of drives",
    "Max logical volume count exceeded",
    "Drives configured on controller that supports more drives than the current controller",
    "Drive's configuration information is not Compatible with the current controller",
};

// Bit 7, the last entry, is the flag PrintController tests as 0x80 to choose between big and small
// drive maps, so the table and that test must agree.
constexpr const char* kControllerFlags[] = {
    "Boot block flash ROM installed",
    "Reserved Bit",
    "Reserved Bit",
    "Supports more than 7 drives",
    "Supports Daisy chaining of SCSI enclosures",
    "Supports SnapShot Commands",
    "Supports mixed drive capacity",
    "Big drive map supported",
};

// These are bits and not codes: "No expand needed" belongs to the value 0x01, while 0 has no bit
// set and selects none of the texts.
constexpr const char* kExpandDisable[] = {
    "No expand needed",        "Missing cache board",    "WCXC fatal cache",
    "Cache permenantly disabled", "RAM allocation failed", "Batteries discharged",
    "Reserved bit",            "Rebuild Running",
};

// Read for the modes supported by the controller and for those of the other controller. As a bit
// mask, 0x03 means both modes, unlike the single code in kRedundancyModeTexts.
constexpr const char* kRedundantModes[] = {
    "Active/Standby", "Primary/Seconday", kReserved, kReserved,
    kReserved,        kReserved,          kReserved, kReserved,
};

// Applied to the controller's own status and to that of the linked one, so "this controller" means
// whichever of the two the printed label names.
constexpr const char* kRedundantStatus[] = {
    "This is an Interal Controller",
    "A redundant controller is installed",
    "This controller is preferred",
    kReserved, kReserved, kReserved, kReserved, kReserved,
};

// Has eight entries to match the 0xFF mask PrintRedundancy puts on the value; naming a higher bit
// would require widening that mask as well.
constexpr const char* kOperationWarning[] = {
    "Cache is disabled on the Other controller",
    "Cache is disables on this controller",
    "Both controller appear to be in the same slot",
    kReserved, kReserved, kReserved, kReserved, kReserved,
};

// Eleven names and 21 reserved entries fill the 32 bits. With the size written out, a surplus
// entry fails to compile, but a missing one would silently become a null pointer at the end. Bits
// 1 and 2 are the ones PrintCache tests with 0x6 before it shows a disable code.
constexpr const char* kCacheStatus[32] = {
    "Currently configured and enabled",
    "Cache operations are temporarily disabled",
    "Cache operations are permanently disabled",
    "Valid data found in posted write buffer",
    "Batteries below sufficient voltage level(Possible data loss)",
    "Obsolete data sensed sue to drives being moved",
    "Obsolete data overwrote newer data on drive",
    "Obsolete data detected and discarded",
    "Unable to flush dirty cache line to drive",
    "Dirty cache lines count over limit",
    "Excessive ECC errors",
    kReserved, kReserved, kReserved, kReserved, kReserved, kReserved, kReserved,
    kReserved, kReserved, kReserved, kReserved, kReserved, kReserved, kReserved,
    kReserved, kReserved, kReserved, kReserved, kReserved, kReserved, kReserved,
};

// The upper four bits have null pointers instead of a reserved text, so code that reads this table
// has to cope with a missing name.
constexpr const char* kSimmStatus[] = {
    "SIMM attached", "SIMM POST Failed", "SIMM Run-time Failed", "Illegal SIMM type attached",
    nullptr,         nullptr,            nullptr,                nullptr,
};

// Describes the state of the spares; PrintLogicalDrive leaves the line out when no bit is set.
constexpr const char* kSpareStatus[] = {
    "At least one online spare", "Online spare rebuilding", "Online spare rebuilt",
    "Online spare failed",       "Online spare activated",  "Online spare NOT activated",
    kUnknown,                    kUnknown,
};

constexpr const char* kUnitFlags[] = {
    "Rebuild Aborted due to Read Error", "Rebuild Aborted due to Write Error",
    kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
};

// First of two flag fields of a physical drive. A value of 0x85 has bits 0, 2 and 7 set: present,
// wide transfers and Ultra-2 transfers.
constexpr const char* kDriveFlags1[] = {
    "Present and Operational",
    "Non-Disk Device",
    "Wide SCSI Tranfers Enabled",
    "Synchronous SCSI Transfers Enabled",
    "Drive is in a ORIEL drive tray",
    "Drive is wide but set to narrow",
    "Ultra SCSI Transfers Enabled",
    "Ultra-2 SCSI Transfers Enabled",
};

// Second flag field, with its own numbering from bit 0. A value of 0x60 has bits 5 and 6 set: part
// of a logical volume, and a spare.
constexpr const char* kDriveFlags2[] = {
    "Supports S.M.A.R.T. predictive Failure",
    "S.M.A.R.T. predictive Failure recorded in M&P data",
    "S.M.A.R.T. predictive Failure Enabled",
    "S.M.A.R.T. predictive Failure recorded in M&P data since power on",
    "Attached to External SCSI Connector",
    "Drive is part of a logical volume",
    "Drive is a spare",
    "Drive write cache WAS enabled",
};

// Covers the low eight bits, which is what PrintStorageBox passes after masking.
constexpr const char* kConnectionInfo[] = {
    "External SCSI Connector",
    "Internal SCSI Connector",
    "Wide Data Transfers Failed",
    "Tavonar Storage System Attached",
    "Unsupported Storage System",
    "Interrupt Test Failed",
    "SCSI chip for this bus NOT present",
    "Error, Backplane responding at multiple SCSI IDs",
};

// Bits 0 to 3 also index alertCounts in PrintStorageBox, so reordering these names would separate
// them from their counters.
constexpr const char* kAlarmStatus[] = {
    "Fan Alert", "Temperature Alert", "Door Alert", "Power Supply Alert",
    kUnknown,    kUnknown,            kUnknown,     kUnknown,
};

// Code 0 is the value for which PrintController skips the linked controller details.
constexpr CodeName kRedundancyModeTexts[] = {
    {0, "Not redundant"},
    {1, "Active/Standby"},
};

// Used for the controller's own failure reason and for that of the linked controller.
constexpr CodeName kFailureReasonTexts[] = {
    {0, "No Failure"},
    {1, "No redundant controller installed"},
    {2, "Other controller is a different model"},
    {3, "No Inter-controller link connection"},
    {4, "Other controller has different firmware version"},
    {5, "Other controller has different cache size"},
    {6, "Other controller indicates cache Failure"},
    {7, "This controller can't see drives the other controller can"},
    {8, "This controller can see drives the other controller can't"},
    {9, "Drive cannot support redundant controller operation"},
    {10, "Expand operation in progress"},
};

// Codes 0 and 2 share one text, as do 3 and 5, so the report line does not reveal which of the two
// codes was stored.
constexpr CodeName kTransferModeTexts[] = {
    {0, "Automatic Detection(Max reliable speed)"},
    {1, "Asynchronous(Max speed = 5MHz)"},
    {2, "Automatic Detection(Max reliable speed)"},
    {3, "Fast SCSI(Max speed = 10MHz)"},
    {4, "Ultra SCSI(Max speed = 20MHz)"},
    {5, "Fast SCSI(Max speed = 10MHz)"},
    {6, "Ultra-2 SCSI(Max speed = 40MHz)"},
};

// The codes are not in ascending order, 0x81 standing before 0x80, so a lookup must compare
// entries and not rely on sorting. 0xFF has a text of its own, distinct from the fallback for
// unlisted codes.
constexpr CodeName kControllerTypeTexts[] = {
    {0x00, "Vexlan Fibre Channel Storage Box"},
    {0x81, "Vexlan Fibre Channel Storage Box"},
    {0x80, "Vexlan Brisa Array M1 Controller"},
    {0xFF, "No type information available"},
};

// The codes jump from 9 to 16, and those between get the fallback text. They are decimal here,
// while PrintCache shows the number in hex: code 16 appears as "10h" ahead of its text.
constexpr CodeName kCacheDisableCodeTexts[] = {
    {0, "Data was found in posted write memory"},
    {1, "Less than 75% of battery packes are at sufficant voltage level"},
    {2, "Flush/Disable Posted Write Cache command recieved"},
    {3, "Insufficant resources for posted write operations"},
    {4, "Array accelerator board is not attached"},
    {5, "Array accelerater memory is inuse by expand operation"},
    {6, "Array accelerater memory is inuse by SnapShot operation"},
    {7, "Redundant controller batteries are low"},
    {8, "Cache size mismatch between Redundant controllers"},
    {9, "Cache failure detected on Redundant controller"},
    {16, "Mirror Data compare test failed"},
    {17, "Unrecoverable error reading data from cache"},
};

// The codes are not RAID levels: 1 stands for Raid 4, 2 for Raid 1 and 3 for Raid 5.
constexpr CodeName kFaultToleranceTexts[] = {
    {0, "Raid 0 (No fault tolerance)"},
    {1, "Raid 4 (Parity Ward)"},
    {2, "Raid 1 (Mirroring)"},
    {3, "Raid 5 (Distributed Parity Ward)"},
    {4, "Raid 5+1(Dist Parity Ward with Mirroring)"},
    {5, "APW (TERCEL)"},
};

// Code 5 is also compared as a plain number in PrintLogicalMaps, to decide whether the rebuilding
// drive is printed, so renumbering has to reach that test too.
constexpr CodeName kUnitStatusTexts[] = {
    {0, "OK"},
    {1, "Failed"},
    {2, "Not Configured"},
    {3, "Internal Recovery Mode"},
    {4, "Ready for recovery operation"},
    {5, "Currently Recovering"},
    {6, "Wrong physical drive was replaced"},
    {7, "Physical drive NOT properly connected"},
    {8, "Hardware is overheating"},
    {9, "Hardware has overheaded"},
    {10, "Logical drive currently expanding"},
    {11, "Logical drive not yet available"},
    {12, "Logical drive is queued for expanding"},
};

// There is no entry for 0 or for 33 to 47, so those values read "Unknown". PrintPhysicalDrive
// prints this line for 0 as well, so "Unknown" there need not mean that a failure was recorded.
constexpr CodeName kLastFailureReasonTexts[] = {
    {1, "Too Small in Load Configuration"},
    {2, "Error Erasing RIS"},
    {3, "Error Saving RIS"},
    {4, "Fiale Drive Command"},
    {5, "Mark Bad Failed"},
    {6, "Mark Bad Failed in Finish Remap"},
    {7, "Timeout"},
    {8, "Auto-Sense Failed"},
    {9, "Medium Error 1"},
    {10, "Medium Error 2"},
    {11, "Not Ready(Bad Sense)"},
    {12, "Not Ready"},
    {13, "Hardware Error"},
    {14, "Aborted Command"},
    {15, "Write Protected"},
    {16, "Spinup Failure in Recovery"},
    {17, "Rebuild Write Error"},
    {18, "Too Small in Hot Plug"},
    {19, "Bus Reset Recovery Aborted"},
    {20, "Removed in Hot Plug"},
    {21, "Init Request Sense Failed"},
    {22, "Init Start Unit Failed"},
    {23, "Inquiry Failed"},
    {24, "Non-Disk Device"},
    {25, "Read Capacity Failed"},
    {26, "Invalid Block Size"},
    {27, "Hot Plug Request Sense Failed"},
    {28, "Hot Plug Start Unit Failed"},
    {29, "Write Error after remap failed"},
    {30, "Init Reset Recovery Aborted"},
    {31, "Deffered Write Error"},
    {32, "Missing in Save RIS"},
    {48, "Invalid Target TSH"},
    {49, "Chim Hung bus"},
    {50, "Hot Plug Domain Validation Failed"},
    {51, "Init Domain Validation Failed"},
};

// Looked up just for nonzero codes, since PrintLogicalDrive reports 0 as "Operational". Listed
// codes start at 0x81; a lower nonzero one such as 0x01 reads "Unknown".
constexpr CodeName kExpandFailureCodeTexts[] = {
    {0x81, "Cache Board Missing"},
    {0x82, "Progress Data Invalid"},
    {0x83, "Fatal Error"},
    {0x84, "Set Configuration Issued"},
    {0x85, "Fatal Cache Error"},
};

}  // namespace

// The bit tables are built from plain arrays whose index is the bit number, and have no fallback
// text. A const object at namespace scope is private to its source file unless declared extern
// first, so these definitions depend on the declarations in the included header.
const NameTable kConfigurationErrorBits = NamesByCode(kConfigurationError, nullptr);
const NameTable kControllerFlagBits = NamesByCode(kControllerFlags, nullptr);
const NameTable kExpandDisableBits = NamesByCode(kExpandDisable, nullptr);
const NameTable kRedundantModeBits = NamesByCode(kRedundantModes, nullptr);
const NameTable kRedundantStatusBits = NamesByCode(kRedundantStatus, nullptr);
const NameTable kOperationWarningBits = NamesByCode(kOperationWarning, nullptr);
const NameTable kCacheStatusBits = NamesByCode(kCacheStatus, nullptr);
const NameTable kSimmStatusBits = NamesByCode(kSimmStatus, nullptr);
const NameTable kSpareStatusBits = NamesByCode(kSpareStatus, nullptr);
const NameTable kUnitFlagBits = NamesByCode(kUnitFlags, nullptr);
const NameTable kDriveFlags1Bits = NamesByCode(kDriveFlags1, nullptr);
const NameTable kDriveFlags2Bits = NamesByCode(kDriveFlags2, nullptr);
const NameTable kConnectionInfoBits = NamesByCode(kConnectionInfo, nullptr);
const NameTable kAlarmStatusBits = NamesByCode(kAlarmStatus, nullptr);

// These tables carry their codes explicitly, which allows gaps and any order. The second argument
// is the text for a code that is not listed.
const NameTable kRedundancyModes = NamesOfCodes(kRedundancyModeTexts, "Unknown Redundancy Mode");
const NameTable kFailureReasons = NamesOfCodes(kFailureReasonTexts, "Unknown Failure Reason");
const NameTable kTransferModes = NamesOfCodes(kTransferModeTexts, "Unknown Transfer Mode");
// Used for both the current and the linked controller type.
const NameTable kControllerTypes = NamesOfCodes(kControllerTypeTexts, "Unknown Type");
const NameTable kCacheDisableCodes = NamesOfCodes(kCacheDisableCodeTexts, "Unknown Disable Code");
// From here on the fallback is the plain "Unknown", without naming the kind of value; the label on
// the report line has to supply that.
const NameTable kFaultTolerances = NamesOfCodes(kFaultToleranceTexts, kUnknown);
const NameTable kUnitStatuses = NamesOfCodes(kUnitStatusTexts, kUnknown);
const NameTable kLastFailureReasons = NamesOfCodes(kLastFailureReasonTexts, kUnknown);
const NameTable kExpandFailureCodes = NamesOfCodes(kExpandFailureCodeTexts, kUnknown);
