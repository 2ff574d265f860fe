// Storage survey: array controllers of three families, their logical and
// physical drives and storage boxes, and the storage section. Discovery fills
// one StorageRoot per family from the controllers' command replies; the
// writers print the roots; CleanUpStorageData releases them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reply buffer sizes of the controller commands.
constexpr std::size_t kStorageReplySize = 512;
constexpr std::size_t kStorageStatusReplySize = 1024;  // Sense Logical Drive status

// Command opcodes.
enum StorageOpcode : uint8_t {
  kOpIdLogicalDrive = 0x10,
  kOpIdLogicalDriveIda = 0x18,
  kOpIdController = 0x11,
  kOpSenseLogicalStatus = 0x12,
  kOpIdPhysicalDrive = 0x15,
  kOpSenseLogicalConfig = 0x50,
  kOpSenseControllerParams = 0x64,
  kOpSenseBusParams = 0x65,
  kOpSenseSubSystem = 0x66,
  kOpSenseExternalBox = 0x67,
  kOpSenseRedundant = 0x82,
  kOpSenseCacheConfig = 0xC1,
};

// Text fields are fixed-width and need not end with a NUL.
struct ControllerRecord {
  ControllerRecord* next;
  int controllerNumber;  // c of the device node, counted from 0
  int hostAdapter;       // SCSI host adapter number (Fibre Channel), else -1
  // ID Controller
  uint8_t logicalDriveCount;
  char firmwareRevision[4];
  char romFirmwareRevision[4];
  uint32_t drivePresentMap;
  uint32_t externalDriveMap;
  uint32_t boardId;
  uint8_t configurationError;
  uint32_t nonDiskMap;
  char marketingRevision;
  uint8_t controllerFlags;  // bit 7: big drive maps
  uint8_t expandDisable;
  uint8_t scsiChipCount;
  uint8_t drivesPerScsiBus;
  uint16_t bigDrivePresentMap[8];
  uint16_t bigExternalDriveMap[8];
  uint16_t bigNonDiskMap[8];
  uint8_t busRedundancy;
  uint8_t redundantModesSupported;
  uint8_t currentRedundancyMode;
  uint8_t redundantStatus;
  uint8_t redundantFailureReason;
  uint8_t unsupportedStorageBox;
  uint8_t fibreChipCount;
  uint8_t daughterCardType;
  // Sense Controller Params
  uint8_t transferMode;
  uint8_t rebuildPriority;
  uint8_t expandPriority;
  uint8_t overtempWarning;
  uint8_t overtempShutdown;
  uint8_t cancelOvertemp;
  // Sense SubSystem
  char lastPostedChassisSerial[32];
  uint8_t loopWorldwideName[8];
  char controllerSerial[32];
  char cacheSerial[32];
  uint8_t linkedWorldwideName[8];
  char linkedControllerSerial[32];
  char linkedCacheSerial[32];
  // Sense Redundant
  uint8_t otherRedundantModes;
  uint8_t linkedRedundancyMode;
  uint8_t linkedRedundantStatus;
  uint8_t linkedFailureReason;
  uint32_t redundantOperationWarning;
  char currentControllerId[32];
  char linkControllerId[32];
  char commonControllerId[32];
  uint8_t currentControllerType;
  uint8_t linkedControllerType;
  // Sense Cache Config
  uint32_t driveCacheDisabledMap;
  uint16_t readCacheMemory;
  uint16_t writeCacheMemory;
  uint8_t cacheDisableFlag;
  uint32_t cacheStatus;
  uint16_t cacheDisableCode;
  uint16_t cacheSize;
  uint16_t batteryCount;
  uint16_t batteryStatus;
  uint16_t readParityErrors;
  uint16_t writeParityErrors;
  uint16_t failedBatteryMap;
  uint8_t cacheBoardPresent;
  uint32_t cacheFailureMap;
  uint8_t simmStatus;
};

struct LogicalDriveRecord {
  LogicalDriveRecord* next;
  int controllerNumber;
  int logicalDriveNumber;
  int bigMap;  // the controller's flags bit 7
  // ID Logical Drive
  uint16_t blockSize;
  uint32_t blockCount;
  uint64_t blockCount64;  // used when blockCount is all ones; no reply carries it
  uint8_t faultTolerance;
  // Sense Logical Drive status
  uint8_t unitStatus;
  uint32_t driveFailureMap;
  uint32_t blocksLeftToRecover;
  uint8_t driveRebuilding;
  uint16_t remappedBlocks[32];
  uint32_t driveReplacementMap;
  uint32_t activeSpareMap;
  uint8_t spareStatus;
  uint8_t spareReplacement[16];
  uint32_t replacedMarkedOkMap;
  uint8_t mediaExchanged;
  uint8_t cacheFailed;
  uint8_t expandFailureCode;
  uint8_t unitFlags;
  uint16_t bigDriveFailureMap[8];
  uint16_t bigRemappedBlocks[128];
  uint16_t bigDriveReplacementMap[8];
  uint16_t bigActiveSpareMap[8];
  uint8_t bigSpareReplacement[128];
  uint16_t bigReplacedMarkedOkMap[8];
  uint8_t bigDriveRebuilding;  // position plus 128
  // Sense Logical Drive configuration
  uint16_t physicalDriveCount;
  uint32_t driveAssignmentMap;
  uint32_t spareAssignmentMap;
  uint16_t bigDriveAssignmentMap[8];
  uint16_t bigSpareAssignmentMap[8];
};

struct PhysicalDriveRecord {
  PhysicalDriveRecord* next;
  int controllerNumber;
  int driveIndex;
  // Set by CheckDriveStatus; each 0 or 1.
  int isSpare;
  int isFailed;
  int isRebuilding;
  // ID Physical Drive
  uint8_t bus;
  uint8_t scsiId;
  uint16_t blockSize;
  uint32_t blockCount;
  uint32_t reservedBlocks;
  char model[40];
  char serialNumber[40];
  char firmwareRevision[8];
  uint8_t inquiryBits;
  uint8_t makerMark;  // non-zero: a part of the server's maker
  uint8_t lastFailureReason;
  uint8_t driveFlags1;
  uint8_t driveFlags2;
  char connector[2];
  uint8_t boxOnBus;
  uint8_t bayInBox;
};

// Longest connector text kept for a box heading.
constexpr std::size_t kConnectorTextMax = 64;

struct StorageBoxRecord {
  StorageBoxRecord* next;
  int controllerNumber;
  int boxNumber;
  int bus;
  int kind;    // 2: the Fibre Channel storage box
  int bigMap;  // the controller's flags bit 7
  // Sense Bus Parameters
  uint8_t peripheralType;
  uint8_t removableMedium;
  uint8_t version;
  uint8_t misc;
  uint8_t busPresent;
  uint32_t installedDriveMap;
  uint8_t alarmStatus;
  uint8_t temperatureStatus;
  uint8_t validAlarmBits;
  uint8_t alarmCount;
  uint16_t alertCounts[4];  // fan, temperature, door, fourth
  uint16_t connectionInfo;
  uint8_t scsiDeviceRevision;
  uint32_t busBitMap;
  uint32_t ultraScsiBusFaults;
  uint8_t initiatorId;
  uint8_t targetId;
  char connector[2];
  // The printable run that starts at the connector and may go on into the
  // reply bytes behind it, NUL-terminated (the box heading uses it).
  char connectorText[kConnectorTextMax + 1];
  uint16_t bigInstalledDriveMap[8];
  uint16_t bigBusBitMap[8];
  uint16_t bigBoxBitMap[8];
  uint8_t installedBoxMap;
  uint8_t connectionMode;  // bit 0: LVD
  char chassisSerialRevision[4];
  uint8_t fastBusFaults;
  uint8_t ultra2BusFaults;
  uint8_t ultra3BusFaults;
  // Not filled by any reply (they would lie past the bytes copied).
  char vendorId[8];
  char productId[16];
  char productRevision[4];
  // Sense SubSystem for the box
  char systemControllerBoardSerial[32];
  char powerBackplaneSerial[32];
  char scsiDriveBackplaneSerial[32];
  char fanModuleBoardSerial[32];
  char powerSupply0Serial[32];
  char powerSupply1Serial[32];
  // Sense external Box (not shown in the report)
  uint32_t externalWords[6];
  uint8_t externalBytes[3];
  uint32_t externalValues[4];
};

// The operating system's SCSI tables are read by PrintSCSIData itself; the
// list main passes is empty.
struct ScsiRecord {
  ScsiRecord* next;
  char name[80];
};

struct StorageRoot {
  ControllerRecord* controllers;
  LogicalDriveRecord* logicalDrives;
  PhysicalDriveRecord* physicalDrives;
  StorageBoxRecord* storageBoxes;
  int present;
  int error;
  int failedCommands;
  unsigned char family;  // 1 IDA, 2 Fibre Channel, 3 CISS
};

enum StorageFamily : unsigned char {
  kFamilyIda = 1,
  kFamilyFibre = 2,
  kFamilyCiss = 3,
};

// Copy functions: each takes the record and a reply of kStorageReplySize
// bytes (kStorageStatusReplySize for GetLogicalStatus) and does nothing when
// either is null.
void GetControllerInfo(ControllerRecord* rec, const uint8_t* reply);
void GetControllerParams(ControllerRecord* rec, const uint8_t* reply);
void GetControllerSubSystem(ControllerRecord* rec, const uint8_t* reply);
void GetRedControllerInfo(ControllerRecord* rec, const uint8_t* reply);
void GetControllerCacheInfo(ControllerRecord* rec, const uint8_t* reply);
void GetLogicalDrive(LogicalDriveRecord* rec, const uint8_t* reply);
void GetLogicalStatus(LogicalDriveRecord* rec, const uint8_t* reply);
void GetLogicalConfiguration(LogicalDriveRecord* rec, const uint8_t* reply);
void GetPhysicalDrive(PhysicalDriveRecord* rec, const uint8_t* reply);
void GetBusParams(StorageBoxRecord* rec, const uint8_t* reply);
void GetStorageBoxSubSystem(StorageBoxRecord* rec, const uint8_t* reply);
void GetExternalBox(StorageBoxRecord* rec, const uint8_t* reply);

// Command carriers. The CISS record is 84 bytes and the Fibre Channel command
// record 76; their reply-buffer pointer fields stay zero here: the access
// layer's controller request carries the buffer beside the record.
constexpr std::size_t kCissRecordSize = 84;
constexpr std::size_t kFcCommandSize = 76;
constexpr std::size_t kFcArgumentSize = 20;
constexpr std::size_t kIdaRequestSize = 1296;
constexpr std::size_t kIdaReplyOffset = 272;
void SetCcissPassThruCmd(uint8_t* record, uint8_t opcode, std::size_t replyLength,
                         int logicalDrive, int index, int bus);
void SetPassThruCmd(uint8_t* command, uint8_t opcode, std::size_t replyLength, int logicalDrive,
                    int index);

void GetIDAInfo(StorageRoot* root);
void GetFibreChannelInfo(StorageRoot* root);
void GetCcissInfo(StorageRoot* root);
void CheckDriveStatus(StorageRoot* root);
void CleanUpStorageData(StorageRoot* root);
void PrintIDAStorageData(StorageRoot* root, FILE* out);
void PrintSCSIData(ScsiRecord* list, FILE* out);
