// The storage section: for each controller family the hierarchical view and
// the controller, logical drive, physical drive and storage box blocks, then
// the operating system's SCSI tables. Lines are gated by the verbosity level:
// a line of level N is written when filterLevel is N or more.
#include <cstring>
#include <string>

#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"
#include "survey/storage.h"
#include "survey/storage_internal.h"
#include "survey/storage_text.h"

namespace {

// Headings and names per family byte; index 0 is any unknown family.
struct FamilyTexts {
  const char* view;
  const char* controllerLine;
  const char* controllers;
  const char* logicalDrives;
  const char* physicalDrives;
  const char* boxes;
};

constexpr FamilyTexts kFamilies[] = {
    {"Unknown Hierarchical Storage View", "Unknown Controller %d\n",
     "Unknown Controller Information", "Unknown Logical Drive Information",
     "Unknown Physical Drive Information", "Unknown Storage Box Information"},
    {"IDA Hierarchical Storage View", "IDA Controller %d\n", "IDA Controller Information",
     "IDA Logical Drive Information", "IDA Physical Drive Information",
     "IDA Storage Box Information"},
    {"Fibre Hierarchical Storage View", "FIBRE Controller %d on SCSI Bus: %d\n",
     "FIBRE Controller Information", "Fibre Logical Drive Information",
     "Fibre Physical Drive Information", "Fibre Storage Box Information"},
    {"CISS Hierarchical Storage View", "CISS Controller %d\n", "CISS Controller Information",
     "CISS Logical Drive Information", "CISS Physical Drive Information",
     "CISS Storage Box Information"},
};

constexpr char kLogicalDriveLine[] = "---Logical Drive %d\n";
constexpr char kBoxLine[] = "------Storage Box %d\n";
constexpr char kDriveLine[] = "---------Physical Drive (Bus %d ID %d)\n";
constexpr char kControllerItem[] = "Controller %d:";
constexpr char kFibreControllerItem[] = "Fibre Box %d on Scsi %d:";
constexpr char kLogicalItem[] = "Logical Disk %d on Controller %d:";
constexpr char kFibreLogicalItem[] = "Logical Disk %d on Fibre Box %d:";
constexpr char kPhysicalItem[] = "Physical Disk (Controller %d Bus %d SCSI ID %d):";
constexpr char kFibrePhysicalItem[] = "Physical Disk (Fibre Box %d, SCSI ID %d):";
constexpr char kBoxItem[] = "Storage Box %d Controller %d Connector %s:";
constexpr char kFibreBoxItem[] = "Fibre Channel Storage Box for Controller %d";
constexpr char kHiddenConnector[] = "ZZZZ";
constexpr char kNoData[] = "No Data Found";
constexpr char kUnknownLine[] = "Unknown\n";
constexpr char kMegabytes[] = "MB";

constexpr char kProcScsi[] = "/proc/scsi/";
constexpr char kScsiDeviceList[] = "/proc/scsi/scsi";
constexpr char kScsiControllers[] = "Configured SCSI Controller Information";
constexpr char kScsiDevices[] = "SCSI Device Information";
constexpr char kScsiHostItem[] = "%s SCSI %s:";
constexpr std::size_t kNameLineMax = 79;

// The maker's array controllers whose cache figures are in megabytes.
constexpr uint32_t kMegabyteCacheBoards[] = {0x92611000, 0x23121077};
constexpr std::size_t kBoardNameLength = 80;

const FamilyTexts& Family(const StorageRoot* root) {
  return root->family >= 1 && root->family <= 3 ? kFamilies[root->family] : kFamilies[0];
}

bool Level(int n) { return filterLevel >= n; }

// Characters up to a NUL or the width; "No Data Found" when there are none.
void PrintText(FILE* out, const char* label, const char* text, std::size_t width) {
  std::fputs(label, out);
  std::size_t n = 0;
  while (n < width && text[n] != '\0') std::fputc(text[n++], out);
  std::fprintf(out, "%s\n", n ? "" : kNoData);
}

void PrintWorldwideName(FILE* out, const char* label, const uint8_t* name) {
  std::fputs(label, out);
  std::size_t n = 0;
  while (n < 8 && name[n] != 0) std::fprintf(out, "%x", name[n++]);
  std::fprintf(out, "%s\n", n ? "" : kNoData);
}

void PrintBits(FILE* out, const char* label, uint32_t value, const StorageBitTable& table) {
  for (int bit = 0; bit < table.bits && bit < 32; ++bit) {
    if (!((value >> bit) & 1u)) continue;
    const char* text = table.texts[bit];
    std::fprintf(out, "%s%s\n", label, text ? text : "");
  }
}

void PrintCode(FILE* out, const char* label, const StorageCodeTable& table, unsigned value) {
  std::fprintf(out, "%s%s\n", label, StorageCodeName(table, value));
}

void PrintMap(FILE* out, const char* label, bool big, const uint16_t* words, uint32_t small) {
  std::fputs(label, out);
  if (big) {
    for (int w = 7; w >= 0; --w) std::fprintf(out, "%.4x", words[w]);
  } else {
    std::fprintf(out, "%.4x", small);
  }
  std::fputs("h\n", out);
}

void Heading3(FILE* out, const char* format, int a, int b = 0, int c = 0) {
  char title[128];
  std::snprintf(title, sizeof title, format, a, b, c);
  PrintHeader3(title, out);
}

double Megabytes(uint64_t blocks, unsigned blockSize) {
  return static_cast<double>(blocks) * blockSize / 1048576.0;
}

const char* YesNo(int v) { return v ? "Yes" : "No"; }

// --- Block 1 ---

bool BoxHoldsDrives(const StorageBoxRecord* box, const LogicalDriveRecord* ld) {
  if (!ld->bigMap) return (box->installedDriveMap & ld->driveAssignmentMap) != 0;
  for (int w = 0; w < 8; ++w)
    if (box->bigInstalledDriveMap[w] & ld->bigDriveAssignmentMap[w]) return true;
  return false;
}

bool DriveInLogical(const PhysicalDriveRecord* pd, const LogicalDriveRecord* ld,
                    const ControllerRecord* ctl) {
  if (!ld->bigMap) return SmallMapHas(ld->driveAssignmentMap, pd->bus * 7 + pd->scsiId);
  return BigMapHas(ld->bigDriveAssignmentMap, ctl->drivesPerScsiBus * pd->bus + pd->scsiId);
}

void PrintHierarchy(const StorageRoot* root, FILE* out) {
  const FamilyTexts& names = Family(root);
  PrintHeader2(names.view, out);
  for (const ControllerRecord* ctl = root->controllers; ctl; ctl = ctl->next) {
    std::fprintf(out, names.controllerLine, ctl->controllerNumber, ctl->hostAdapter);
    for (const LogicalDriveRecord* ld = root->logicalDrives; ld; ld = ld->next) {
      if (ld->controllerNumber == ctl->controllerNumber)
        std::fprintf(out, kLogicalDriveLine, ld->logicalDriveNumber);
      for (const StorageBoxRecord* box = root->storageBoxes; box; box = box->next) {
        if (box->controllerNumber != ctl->controllerNumber || !BoxHoldsDrives(box, ld)) continue;
        std::fprintf(out, kBoxLine, box->boxNumber);
        for (const PhysicalDriveRecord* pd = root->physicalDrives; pd; pd = pd->next) {
          if (pd->controllerNumber != ctl->controllerNumber || pd->bus != box->bus ||
              !DriveInLogical(pd, ld, ctl))
            continue;
          std::fprintf(out, kDriveLine, pd->bus, pd->scsiId);
        }
      }
    }
  }
}

// --- Block 2 ---

bool MegabyteCache(uint32_t boardId) {
  for (uint32_t id : kMegabyteCacheBoards)
    if (id == boardId) return true;
  return false;
}

void PrintProductName(FILE* out, uint32_t boardId) {
  char identifier[16];
  std::snprintf(identifier, sizeof identifier, "%.4X%.4X", boardId & 0xFFFFu, boardId >> 16);
  char name[kBoardNameLength + 1] = {};
  std::fputs("Product Name:\t\t\t", out);
  if (getPciBoardname(identifier, name, kBoardNameLength) == 0) std::fprintf(out, "%s\n", name);
  else std::fputs(kUnknownLine, out);
}

// A revision character as it is meant to read: a NUL (padding of a short
// revision) or any other unprintable byte writes nothing, so no control byte
// reaches the report.
void PrintRevisionChar(FILE* out, char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  if (byte >= 0x20 && byte < 0x7F) std::fputc(byte, out);
}

void PrintChars(FILE* out, const char* label, const char* chars) {
  std::fputs(label, out);
  for (int i = 0; i < 4; ++i) PrintRevisionChar(out, chars[i]);
  std::fputs("\n", out);
}

void PrintRedundancy(const ControllerRecord* c, FILE* out) {
  if (Level(3)) {
    PrintBits(out, "Other Controller Redundant Mode Supported:\t", c->otherRedundantModes,
              kRedundantModeBits);
    PrintCode(out, "Linked Controller Current Redundancy Mode:\t", kRedundancyModes,
              c->linkedRedundancyMode);
    PrintBits(out, "Linked Redundant Controller Status:\t", c->linkedRedundantStatus,
              kRedundantStatusBits);
  }
  if (Level(2)) {
    PrintCode(out, "Redundant Failure Reason:\t", kFailureReasons, c->linkedFailureReason);
    PrintBits(out, "Redundant Operation Warning:\t", c->redundantOperationWarning & 0xFFu,
              kOperationWarningBits);
  }
  PrintCode(out, "Current Controller Type:\t\t", kControllerTypes, c->currentControllerType);
  PrintCode(out, "Linked Controller Type:\t\t", kControllerTypes, c->linkedControllerType);
  if (Level(5)) {
    PrintText(out, "Common Controller ID:\t\t", c->commonControllerId, 32);
    PrintText(out, "Current Controller ID:\t\t", c->currentControllerId, 32);
    PrintText(out, "Link Controller ID:\t\t", c->linkControllerId, 32);
  }
}

void PrintCache(const ControllerRecord* c, FILE* out) {
  const bool mb = MegabyteCache(c->boardId);
  if (Level(5)) std::fprintf(out, "Drive Cache Disabled Map:\t%2.2xh\n", c->driveCacheDisabledMap);
  if (Level(3)) {
    std::fprintf(out, mb ? "Memory for Read Cache:\t\t%dMB\n" : "Memory for Read Cache:\t\t%dKB\n",
                 c->readCacheMemory);
    std::fprintf(out,
                 mb ? "Memory for Write Cache:\t\t%dMB\n" : "Memory for Write Cache:\t\t%dKB\n",
                 c->writeCacheMemory);
  }
  if (Level(4))
    std::fprintf(out, "Cache Disable Flag:\t\t%s\n",
                 c->cacheDisableFlag ? "No configuration Data for daughter board"
                                     : "Configuration data present");
  if (Level(3)) {
    PrintBits(out, "Cache Status:\t\t\t", c->cacheStatus, kCacheStatusBits);
    if (c->cacheStatus & 0x6u) {
      std::fprintf(out, "Cache Disable Code:\t%xh\n", c->cacheDisableCode);
      std::fprintf(out, "%s\n", StorageCodeName(kCacheDisableCodes, c->cacheDisableCode));
    }
  }
  std::fprintf(out, mb ? "Cache Size:\t\t\t%dMB\n" : "Cache Size:\t\t\t%dKB\n", c->cacheSize);
  if (Level(3)) std::fprintf(out, "Battery Count:\t\t\t%d\n", c->batteryCount);
  if (Level(2)) {
    for (int n = 0; n < c->batteryCount; ++n) {
      const bool good = n < 16 && ((c->batteryStatus >> n) & 1u);
      std::fprintf(out, "Battery %d Status:\t\t%s\n", n,
                   good ? "Good voltage level" : "below volage level");
    }
  }
  if (Level(4)) {
    std::fprintf(out, "Read Parity Errors detected:\t%d\n", c->readParityErrors);
    std::fprintf(out, "Write Parity Errors detected:\t%d\n", c->writeParityErrors);
  }
  if (Level(5)) std::fprintf(out, "Failed Battery Map:\t\t%xh\n", c->failedBatteryMap);
  if (Level(3)) std::fprintf(out, "Cache Board Present:\t\t%s\n", YesNo(c->cacheBoardPresent));
  if (Level(5)) std::fprintf(out, "Cache Failure Map:\t\t%xh\n", c->cacheFailureMap);
  if (c->simmStatus) PrintBits(out, "SIMM Status:\t\t", c->simmStatus, kSimmStatusBits);
}

void PrintController(const StorageRoot* root, const ControllerRecord* c, FILE* out) {
  if (root->family == kFamilyFibre) Heading3(out, kFibreControllerItem, c->controllerNumber, c->hostAdapter);
  else Heading3(out, kControllerItem, c->controllerNumber);
  const bool big = (c->controllerFlags & 0x80) != 0;
  PrintProductName(out, c->boardId);
  if (Level(4) && c->boardId) std::fprintf(out, "BoardID:\t\t\t%.8x\n", c->boardId);
  std::fprintf(out, "Logical Drives:\t\t\t%d\n", c->logicalDriveCount);
  PrintChars(out, "Firmware Revision:\t\t", c->firmwareRevision);
  if (Level(5)) PrintChars(out, "ROM Firmware Revision:\t\t", c->romFirmwareRevision);
  PrintBits(out, "Configuration Error:\t\t", c->configurationError, kConfigurationErrorBits);
  if (Level(4)) PrintBits(out, "Controller Flags:\t\t", c->controllerFlags, kControllerFlagBits);
  std::fputs("Marketing Revision:\t\t", out);
  PrintRevisionChar(out, c->marketingRevision);
  std::fputs("\n", out);
  std::fputs("Daughter Card:\t\t\t", out);
  static constexpr const char* kDaughterCards[] = {"No daughtercard present\n",
                                                   "SCSI daughtercard\n", "Fibre daughtercard\n"};
  if (c->daughterCardType < 3) std::fputs(kDaughterCards[c->daughterCardType], out);
  if (Level(5)) PrintBits(out, "Expand Disable Code:\t\t", c->expandDisable, kExpandDisableBits);
  if (Level(3)) std::fprintf(out, "SCSI Chip Count:\t\t%d\n", c->scsiChipCount);
  if (Level(5)) {
    std::fprintf(out, "Drives Per SCSI Bus:\t\t%d\n", c->drivesPerScsiBus);
    PrintMap(out, "Drive Present Map:\t\t", big, c->bigDrivePresentMap, c->drivePresentMap);
    PrintMap(out, "External Drive Map:\t\t", big, c->bigExternalDriveMap, c->externalDriveMap);
    PrintMap(out, "NonDisk Map:\t\t\t", big, c->bigNonDiskMap, c->nonDiskMap);
  }
  if (Level(3)) {
    std::fprintf(out, "Bus Redundancy:\t\t\t%xh\n", c->busRedundancy);
    PrintBits(out, "Redundant Mode Supported:\t", c->redundantModesSupported, kRedundantModeBits);
    PrintCode(out, "Current Redundancy Mode:\t", kRedundancyModes, c->currentRedundancyMode);
    PrintBits(out, "Redundant Controller Status:\t", c->redundantStatus, kRedundantStatusBits);
    PrintCode(out, "Redundant Failure Reason:\t", kFailureReasons, c->redundantFailureReason);
    if (c->unsupportedStorageBox)
      std::fprintf(out, "Unsupported Storage Box:\t%xh\n", c->unsupportedStorageBox);
    if (c->fibreChipCount) std::fprintf(out, "Fibre Chip Count:\t%xh\n", c->fibreChipCount);
  }
  if (Level(4)) PrintCode(out, "Transfer Mode:\t\t\t", kTransferModes, c->transferMode);
  if (Level(3)) {
    std::fprintf(out, "Rebuild Priority:\t\t%d (255 max priority)\n", c->rebuildPriority);
    std::fprintf(out, "Expand Priority:\t\t%d (255 max priority)\n", c->expandPriority);
  }
  if (Level(5)) {
    if (c->overtempWarning) std::fprintf(out, "Overtemp warning Threshold:\t%d C\n", c->overtempWarning);
    if (c->overtempShutdown)
      std::fprintf(out, "Overtemp Shutdown Threshold:\t%d C\n", c->overtempShutdown);
    if (c->cancelOvertemp) std::fprintf(out, "Cancel Overtemp Threshold:\t%d C\n", c->cancelOvertemp);
    PrintText(out, "Last Posted Chassis SN:\t\t", c->lastPostedChassisSerial, 32);
    PrintText(out, "Controller SN:\t\t\t", c->controllerSerial, 32);
    PrintWorldwideName(out, "WW FCAL Loop Name:\t\t", c->loopWorldwideName);
    PrintText(out, "Cache SN:\t\t\t", c->cacheSerial, 32);
    PrintWorldwideName(out, "Linked Controller WW FCAL Name:\t", c->linkedWorldwideName);
    PrintText(out, "Linked Controller SN:\t\t", c->linkedControllerSerial, 32);
    PrintText(out, "Linked Controller Cache SN:\t", c->linkedCacheSerial, 32);
  }
  if (c->currentRedundancyMode != 0) PrintRedundancy(c, out);
  PrintCache(c, out);
}

// --- Block 3 ---

void PrintLogicalMaps(const LogicalDriveRecord* ld, FILE* out) {
  if (ld->bigMap) {
    PrintMap(out, "Drive Failure Map:\t\t", true, ld->bigDriveFailureMap, 0);
    for (int d = 0; d < 128; ++d)
      if (ld->bigRemappedBlocks[d])
        std::fprintf(out, "Remapped Blocks (drive %d):\t%d\n", d, ld->bigRemappedBlocks[d]);
    PrintMap(out, "Drive Replacement Map:\t\t", true, ld->bigDriveReplacementMap, 0);
    PrintMap(out, "Spare Assignment Map:\t\t", true, ld->bigSpareAssignmentMap, 0);
    PrintMap(out, "Active Spare Map:\t\t", true, ld->bigActiveSpareMap, 0);
    PrintMap(out, "Replaced and Marked Ok Map:\t", true, ld->bigReplacedMarkedOkMap, 0);
    if (ld->unitStatus == 5) std::fprintf(out, "Drive Rebuilding:\t%d\n", ld->bigDriveRebuilding);
    PrintMap(out, "Drive Assignment Map:\t\t", true, ld->bigDriveAssignmentMap, 0);
    return;
  }
  PrintMap(out, "Drive Failure Map:\t\t", false, nullptr, ld->driveFailureMap);
  for (int d = 0; d < 32; ++d)
    if (ld->remappedBlocks[d])
      std::fprintf(out, "Remapped Blocks (drive %d):\t%d\n", d, ld->remappedBlocks[d]);
  PrintMap(out, "Drive Replacement Map:\t\t", false, nullptr, ld->driveReplacementMap);
  PrintMap(out, "Spare Assignment Map:\t\t", false, nullptr, ld->spareAssignmentMap);
  PrintMap(out, "Active Spare Map:\t\t", false, nullptr, ld->activeSpareMap);
  // Only the first 16 bytes (8 entries) of the replacement table are kept;
  // later entries read as 0.
  for (int n = 0; n < 32; ++n) {
    if (!((ld->bigActiveSpareMap[n / 7] >> (n % 7)) & 1u)) continue;
    int value = 0;
    if (2 * n + 1 < static_cast<int>(sizeof ld->spareReplacement))
      value = le::Load16(ld->spareReplacement + 2 * n);
    std::fprintf(out, "Spare %d is mapped to %d\n", n, value);
  }
  PrintMap(out, "Replaced and Marked Ok Map:\t", false, nullptr, ld->replacedMarkedOkMap);
  if (ld->unitStatus == 5) std::fprintf(out, "Drive Rebuilding:\t%d\n", ld->driveRebuilding);
  std::fprintf(out, "Drive Assignment Map:\t\t%xh\n", ld->driveAssignmentMap);
}

void PrintLogicalDrive(const StorageRoot* root, const LogicalDriveRecord* ld, FILE* out) {
  Heading3(out, root->family == kFamilyFibre ? kFibreLogicalItem : kLogicalItem,
           ld->logicalDriveNumber, ld->controllerNumber);
  const uint64_t blocks = ld->blockCount == 0xFFFFFFFFu ? ld->blockCount64 : ld->blockCount;
  if (Level(4)) std::fprintf(out, "Blocksize:\t\t\t%d\n", ld->blockSize);
  std::fprintf(out, "Blocks:\t\t\t\t%u\n", static_cast<unsigned>(static_cast<uint32_t>(blocks)));
  std::fprintf(out, "Size:\t\t\t\t%.2f%s\n", Megabytes(blocks, ld->blockSize), kMegabytes);
  std::fprintf(out, "Number of Physical Drives:\t%d\n", ld->physicalDriveCount);
  PrintCode(out, "Fault Tolerance:\t\t", kFaultTolerances, ld->faultTolerance);
  PrintCode(out, "Unit Status:\t\t\t", kUnitStatuses, ld->unitStatus);
  if (Level(3)) {
    if (ld->blocksLeftToRecover)
      std::fprintf(out, "Blocks left to recover:\t\t%u\n", static_cast<unsigned>(ld->blocksLeftToRecover));
    if (ld->spareStatus) PrintBits(out, "Spare Status:\t\t\t", ld->spareStatus, kSpareStatusBits);
    if (ld->mediaExchanged) std::fputs("MediaHasBeenExchanged:\t\tYes\n", out);
    std::fprintf(out, "Cache:\t\t\t\t%s\n", ld->cacheFailed ? "Failed" : "Operational");
    std::fprintf(out, "Expand Status:\t\t\t%s\n", ld->expandFailureCode ? "Failed" : "Operational");
    if (ld->expandFailureCode)
      PrintCode(out, "Expand Failure Code:\t\t", kExpandFailureCodes, ld->expandFailureCode);
    if (ld->unitFlags) PrintBits(out, "Unit Flag:\t\t\t", ld->unitFlags, kUnitFlagBits);
  }
  if (Level(5)) PrintLogicalMaps(ld, out);
}

// --- Block 4 ---

void PrintPhysicalDrive(const StorageRoot* root, const PhysicalDriveRecord* pd, FILE* out) {
  if (root->family == kFamilyFibre) Heading3(out, kFibrePhysicalItem, pd->controllerNumber, pd->scsiId);
  else Heading3(out, kPhysicalItem, pd->controllerNumber, pd->bus, pd->scsiId);
  PrintText(out, "Drive Model:\t\t", pd->model, 40);
  std::fprintf(out, "Size:\t\t\t%.2f%s\n", Megabytes(pd->blockCount, pd->blockSize), kMegabytes);
  if (Level(3)) {
    PrintText(out, "Drive SN:\t\t", pd->serialNumber, 40);
    PrintText(out, "Drive FW Revision:\t", pd->firmwareRevision, 8);
    std::fprintf(out, "Vexlan Part:\t\t%s\n", YesNo(pd->makerMark));
  }
  if (Level(5)) {
    std::fprintf(out, "SCSI bus:\t\t%d\n", pd->bus);
    std::fprintf(out, "SCSI ID:\t\t%d\n", pd->scsiId);
  }
  if (Level(3)) {
    std::fprintf(out, "Designated as Spare:\t%s\n", YesNo(pd->isSpare));
    std::fprintf(out, "Drive Failed:\t\t%s\n", YesNo(pd->isFailed));
    std::fprintf(out, "Drive Rebuilding:\t%s\n", YesNo(pd->isRebuilding));
  }
  if (Level(4)) {
    std::fprintf(out, "Block Size:\t\t%d\n", pd->blockSize);
    std::fprintf(out, "Blocks:\t\t\t%u\n", static_cast<unsigned>(pd->blockCount));
  }
  if (Level(5)) {
    std::fprintf(out, "Reserved Blocks:\t%u\n", static_cast<unsigned>(pd->reservedBlocks));
    std::fprintf(out, "SCSI Inquiry Bits:\t%xh\n", pd->inquiryBits);
  }
  if (Level(3)) PrintCode(out, "Last Failure Reason:\t", kLastFailureReasons, pd->lastFailureReason);
  if (Level(4)) {
    if (pd->driveFlags1) PrintBits(out, "Drive Flags:\t\t", pd->driveFlags1, kDriveFlags1Bits);
    if (pd->driveFlags2) PrintBits(out, "Drive Flags:\t\t", pd->driveFlags2, kDriveFlags2Bits);
    PrintText(out, "Physical Connector:\t", pd->connector, 2);
  }
  if (Level(3)) {
    std::fprintf(out, "Physical Box On Bus:\t%d\n", pd->boxOnBus);
    std::fprintf(out, "Physical Bay in Box:\t%d\n", pd->bayInBox);
  }
}

// --- Block 5 ---

void PrintBoxMaps(const StorageBoxRecord* b, FILE* out) {
  if (b->bigMap) {
    PrintMap(out, "Installed Drive map:\t\t", true, b->bigInstalledDriveMap, 0);
    PrintMap(out, "Big Bus Bit map:\t\t", true, b->bigBusBitMap, 0);
    PrintMap(out, "Big Box Bit map:\t\t", true, b->bigBoxBitMap, 0);
    std::fprintf(out, "Installed Box Map:\t\t%xh\n", b->installedBoxMap);
  } else {
    PrintMap(out, "Installed Drive map:\t\t", false, nullptr, b->installedDriveMap);
    PrintMap(out, "Bus Bit map:\t\t\t", false, nullptr, b->busBitMap);
    PrintMap(out, "Box Bit map:\t\t\t", false, nullptr, b->busBitMap);
  }
}

void PrintStorageBox(const StorageBoxRecord* b, FILE* out) {
  if (std::strstr(b->connectorText, kHiddenConnector)) return;
  if (b->kind == 2) {
    Heading3(out, kFibreBoxItem, b->controllerNumber);
  } else {
    char title[sizeof kBoxItem + 2 * 12 + kConnectorTextMax];
    std::snprintf(title, sizeof title, kBoxItem, b->boxNumber, b->controllerNumber, b->connectorText);
    PrintHeader3(title, out);
  }
  if (Level(5)) {
    std::fprintf(out, "Peripheral Type:\t\t%d\n", b->peripheralType);
    std::fprintf(out, "RMB:\t\t\t\t0x%x\n", b->removableMedium);
    std::fprintf(out, "Version:\t\t\t%d\n", b->version);
    std::fprintf(out, "Misc:\t\t\t\t%xh\n", b->misc);
  }
  PrintText(out, "Vendor ID:\t\t\t", b->vendorId, 8);
  PrintText(out, "Product ID:\t\t\t", b->productId, 16);
  PrintText(out, "Product Revision:\t\t", b->productRevision, 4);
  if (b->connectionInfo) PrintBits(out, "Connection Info:\t\t", b->connectionInfo & 0xFFu, kConnectionInfoBits);
  if (Level(3)) {
    std::fprintf(out, "SCSI Device Revision:\t\t%d\n", b->scsiDeviceRevision);
    std::fprintf(out, "Ultra-SCSI Bus Faults:\t\t%u\n", static_cast<unsigned>(b->ultraScsiBusFaults));
  }
  if (Level(4)) {
    std::fprintf(out, "SCSI initiator ID:\t\t%d\n", b->initiatorId);
    std::fprintf(out, "SCSI Target ID:\t\t\t%d\n", b->targetId);
  }
  if (Level(3)) PrintText(out, "Physical Connector:\t\t", b->connector, 2);
  if (Level(5)) PrintBoxMaps(b, out);
  std::fprintf(out, "Connection Info:\t\t%s\n",
               (b->connectionMode & 1) ? "LVD Mode" : "Single-Ended SCSI Mode");
  if (Level(5)) {
    PrintText(out, "Chassis SN Revision:\t\t", b->chassisSerialRevision, 4);
    if (b->fastBusFaults) std::fprintf(out, "Fast Bus Faults:\t%d\n", b->fastBusFaults);
  }
  if (Level(3)) {
    if (b->ultra2BusFaults) std::fprintf(out, "Ultra-2 Bus Faults:\t%d\n", b->ultra2BusFaults);
    if (b->ultra3BusFaults) std::fprintf(out, "Ultra-3 Bus Faults:\t%d\n", b->ultra3BusFaults);
  }
  if (b->alarmStatus) PrintBits(out, "Alarm Status:\t\t", b->alarmStatus, kAlarmStatusBits);
  if (Level(5)) {
    std::fprintf(out, "Temperature Status:\t\t%xh\n", b->temperatureStatus);
    std::fprintf(out, "Valid Alarm Bits:\t\t%xh\n", b->validAlarmBits);
  }
  std::fprintf(out, "Alarm Count:\t\t\t%d\n", b->alarmCount);
  if (Level(3)) {
    static constexpr const char* kAlertCounts[] = {
        "Fan Alerts Count:\t\t%d\n", "Temp Alerts Count:\t\t%d\n", "Door Alerts Count:\t\t%d\n",
        "Door Alerts Count:\t\t%d\n"};
    for (int i = 0; i < 4; ++i)
      if ((b->alarmStatus >> i) & 1u) std::fprintf(out, kAlertCounts[i], b->alertCounts[i]);
  }
  if (Level(5)) {
    PrintText(out, "System Controller Board SN:\t", b->systemControllerBoardSerial, 32);
    PrintText(out, "Power Backplane SN:\t\t", b->powerBackplaneSerial, 32);
    PrintText(out, "SCSI Drive Backplane SN:\t", b->scsiDriveBackplaneSerial, 32);
    PrintText(out, "Fan Module Board SN:\t\t", b->fanModuleBoardSerial, 32);
    PrintText(out, "Power Supply 0 SN:\t\t", b->powerSupply0Serial, 32);
  }
}

// --- SCSI tables ---

std::string ListCommand(const std::string& name) {
  return "ls -1 " + ShellWord(platform::HardwarePath(kProcScsi) + name) +
         " 2>/dev/null| grep -v scsi 2>/dev/null";
}

std::string CatCommand(const std::string& path) {
  return "cat " + ShellWord(platform::HardwarePath(path.c_str())) + " 2>/dev/null";
}

// Copies the command's output into the report as text; `heading` is written
// before the first byte, if any.
void CopyCommandOutput(const std::string& command, const char* heading, FILE* out) {
  CommandPipe pipe(command);
  if (!pipe.started()) return;
  char buffer[4096];
  bool first = true;
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.stream())) > 0) {
    if (first && heading) PrintHeader2(heading, out);
    first = false;
    std::fwrite(buffer, 1, n, out);
  }
}

}  // namespace

void PrintIDAStorageData(StorageRoot* root, FILE* out) {
  if (!root || !out) return;
  const FamilyTexts& names = Family(root);
  if (root->controllers) {
    PrintHierarchy(root, out);
    PrintHeader2(names.controllers, out);
    for (const ControllerRecord* c = root->controllers; c; c = c->next) PrintController(root, c, out);
  }
  if (root->logicalDrives) {
    PrintHeader2(names.logicalDrives, out);
    for (const LogicalDriveRecord* ld = root->logicalDrives; ld; ld = ld->next)
      PrintLogicalDrive(root, ld, out);
  }
  if (root->physicalDrives) {
    PrintHeader2(names.physicalDrives, out);
    for (const PhysicalDriveRecord* pd = root->physicalDrives; pd; pd = pd->next)
      PrintPhysicalDrive(root, pd, out);
  }
  if (root->storageBoxes) {
    PrintHeader2(names.boxes, out);
    for (const StorageBoxRecord* b = root->storageBoxes; b; b = b->next) PrintStorageBox(b, out);
  }
}

void PrintSCSIData(ScsiRecord*, FILE* out) {
  if (!out) return;
  bool first = true;
  ForEachCommandLine(ListCommand(""), kNameLineMax, [&](const std::string& driver) {
    if (first) PrintHeader2(kScsiControllers, out);
    first = false;
    ForEachCommandLine(ListCommand(driver), kNameLineMax, [&](const std::string& host) {
      char title[2 * kNameLineMax + sizeof kScsiHostItem];
      std::snprintf(title, sizeof title, kScsiHostItem, driver.c_str(), host.c_str());
      PrintHeader3(title, out);
      CopyCommandOutput(CatCommand(std::string(kProcScsi) + driver + "/" + host), nullptr, out);
    });
  });
  CopyCommandOutput(CatCommand(kScsiDeviceList), kScsiDevices, out);
}
