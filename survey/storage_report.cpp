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
  // Plain heading text handed to PrintHeader2, as are the other fields apart from controllerLine.
  const char* view;
  // Used as a printf format, not as plain text. PrintHierarchy passes controllerNumber and then
  // hostAdapter for every family; the fibre text alone has a second %d, and fprintf ignores the
  // surplus argument for the others. A new text may use at most these two values, in this order.
  const char* controllerLine;
  const char* controllers;
  const char* logicalDrives;
  const char* physicalDrives;
  const char* boxes;
};

// The row index is the family byte itself, so rows must not be moved: family 3 reads the CISS row.
// A further family needs both a row here and a wider range test in Family().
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

// The hierarchy has no indentation logic; depth is spelled out in the dashes, three per level:
// none for a controller, 3 for a logical drive, 6 for a box and 9 for a physical drive.
constexpr char kLogicalDriveLine[] = "---Logical Drive %d\n";
constexpr char kBoxLine[] = "------Storage Box %d\n";
constexpr char kDriveLine[] = "---------Physical Drive (Bus %d ID %d)\n";
constexpr char kControllerItem[] = "Controller %d:";
// Takes controllerNumber and then hostAdapter, while kControllerItem takes the controller number
// alone, so PrintController needs a separate call for each.
constexpr char kFibreControllerItem[] = "Fibre Box %d on Scsi %d:";
constexpr char kLogicalItem[] = "Logical Disk %d on Controller %d:";
// Takes the same two arguments in the same order as kLogicalItem, which lets PrintLogicalDrive
// pick one of them inside a single call. Keep the pair in step.
constexpr char kFibreLogicalItem[] = "Logical Disk %d on Fibre Box %d:";
constexpr char kPhysicalItem[] = "Physical Disk (Controller %d Bus %d SCSI ID %d):";
// Has no place for the bus, so it takes one argument fewer than kPhysicalItem.
constexpr char kFibrePhysicalItem[] = "Physical Disk (Fibre Box %d, SCSI ID %d):";
constexpr char kBoxItem[] = "Storage Box %d Controller %d Connector %s:";
constexpr char kFibreBoxItem[] = "Fibre Channel Storage Box for Controller %d";
// A box whose connectorText contains this text anywhere is left out by PrintStorageBox.
constexpr char kHiddenConnector[] = "ZZZZ";
constexpr char kNoData[] = "No Data Found";
constexpr char kUnknown[] = "Unknown";
constexpr char kMegabytes[] = "MB";

constexpr char kProcScsi[] = "/proc/scsi/";
constexpr char kScsiDeviceList[] = "/proc/scsi/scsi";
constexpr char kScsiControllers[] = "Configured SCSI Controller Information";
constexpr char kScsiDevices[] = "SCSI Device Information";
constexpr char kScsiHostItem[] = "%s SCSI %s:";
// Passed to ForEachCommandLine as the limit for driver and host names, and used again to size the
// title buffer in PrintSCSIData, so a change here carries over to both.
constexpr std::size_t kNameLineMax = 79;

// The maker's array controllers whose cache figures are in megabytes.
constexpr uint32_t kMegabyteCacheBoards[] = {0x92611000, 0x23121077};
// Counts characters without the terminating zero; the buffers are declared one longer.
constexpr std::size_t kBoardNameLength = 80;

// Family 0 and anything above 3 fall back to row 0, so an unexpected byte cannot index past the
// table.
const FamilyTexts& Family(const StorageRoot* root) {
  return root->family >= 1 && root->family <= 3 ? kFamilies[root->family] : kFamilies[0];
}

// The block count becomes a double before the multiplication, so a large drive cannot overflow an
// integer product. For example, 2048 blocks of 512 bytes are 1048576 bytes, which gives 1.0.
double Megabytes(uint64_t blocks, unsigned blockSize) {
  return static_cast<double>(blocks) * blockSize / 1048576.0;
}

const char* YesNo(int v) { return v ? "Yes" : "No"; }

// --- Block 1 ---

bool BoxHoldsDrives(const StorageBoxRecord* box, const LogicalDriveRecord* ld) {
  // The logical drive's flag decides which layout is read from both records. One shared bit is
  // enough: an installed map of 0x0C and an assignment map of 0x18 have 0x08 in common, so the box
  // counts as holding drives.
  if (!ld->bigMap) return (box->installedDriveMap & ld->driveAssignmentMap) != 0;
  // Words are compared at the same index in both maps, and the first one with a common bit ends
  // the search.
  for (int w = 0; w < 8; ++w)
    if (box->bigInstalledDriveMap[w] & ld->bigDriveAssignmentMap[w]) return true;
  return false;
}

// Turns the drive's bus and SCSI ID into one bit number and looks that bit up in the logical
// drive's assignment map. The two map layouts number their bits differently.
bool DriveInLogical(const PhysicalDriveRecord* pd, const LogicalDriveRecord* ld,
                    const ControllerRecord* ctl) {
  // Small maps give each bus seven consecutive bits, so bus 1, ID 3 is bit 1 * 7 + 3 = 10.
  if (!ld->bigMap) return SmallMapHas(ld->driveAssignmentMap, pd->bus * 7 + pd->scsiId);
  // Big maps take the step between buses from the controller instead of a fixed 7: with
  // drivesPerScsiBus at 16, bus 1, ID 3 is bit 19. The controller must therefore be the drive's
  // own, which PrintHierarchy checks before it calls.
  return BigMapHas(ld->bigDriveAssignmentMap, ctl->drivesPerScsiBus * pd->bus + pd->scsiId);
}

// The records sit in flat lists and are joined by controller number, bus and drive maps, not by
// pointers, so the inner lists are walked again for each outer record. A box can appear more than
// once, under each logical drive whose map shares a bit with it.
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
          // A drive goes under a box when both have the same controller and bus. The controller
          // test has to come before DriveInLogical, which reads the bus width from this
          // controller.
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

// The board's name from the names file, in NAME, or "Unknown".
const char* BoardName(uint32_t boardId, char (&name)[kBoardNameLength + 1]) {
  // Holds two groups of four hex digits and the terminating zero, 9 characters in all.
  char identifier[16];
  // The names file is keyed with the low half of the ID first: board 0x92611000 is looked up as
  // "10009261". The masks keep each half within four digits.
  std::snprintf(identifier, sizeof identifier, "%.4X%.4X", boardId & 0xFFFFu, boardId >> 16);
  // The result points either into the caller's buffer or at a constant text, so the buffer must
  // live as long as the returned pointer is used. Any nonzero result of the lookup gives
  // "Unknown".
  return getPciBoardname(identifier, name, kBoardNameLength) == 0 ? name : kUnknown;
}

// Called by PrintController when the current redundancy mode is not 0. The two controller type
// lines have no level test and appear on every call; the rest are gated in the order the report
// needs, not by rising level.
void PrintRedundancy(const ControllerRecord* c, FILE* out) {
  if (AtLevel(3)) {
    PrintFlags(out, "Other Controller Redundant Mode Supported:\t", c->otherRedundantModes,
              kRedundantModeBits);
    PrintCode(out, "Linked Controller Current Redundancy Mode:\t", kRedundancyModes,
              c->linkedRedundancyMode);
    PrintFlags(out, "Linked Redundant Controller Status:\t", c->linkedRedundantStatus,
              kRedundantStatusBits);
  }
  if (AtLevel(2)) {
    PrintCode(out, "Redundant Failure Reason:\t", kFailureReasons, c->linkedFailureReason);
    // Keeps the low eight bits, which is as many as kOperationWarningBits has names for.
    PrintFlags(out, "Redundant Operation Warning:\t", c->redundantOperationWarning & 0xFFu,
              kOperationWarningBits);
  }
  PrintCode(out, "Current Controller Type:\t\t", kControllerTypes, c->currentControllerType);
  PrintCode(out, "Linked Controller Type:\t\t", kControllerTypes, c->linkedControllerType);
  if (AtLevel(5)) {
    PrintBoundedText(out, "Common Controller ID:\t\t", c->commonControllerId, 32, kNoData);
    PrintBoundedText(out, "Current Controller ID:\t\t", c->currentControllerId, 32, kNoData);
    PrintBoundedText(out, "Link Controller ID:\t\t", c->linkControllerId, 32, kNoData);
  }
}

void PrintCache(const ControllerRecord* c, FILE* out) {
  // One lookup decides the unit for the read, write and total cache figures, so the three cannot
  // disagree.
  const bool mb = MegabyteCache(c->boardId);
  if (AtLevel(5)) PrintField(out, "Drive Cache Disabled Map:\t", "%2.2xh", c->driveCacheDisabledMap);
  if (AtLevel(3)) {
    // The stored number is printed as it is and just the unit changes: 64 appears as "64MB" for a
    // listed board and as "64KB" for any other.
    PrintField(out, "Memory for Read Cache:\t\t", mb ? "%dMB" : "%dKB", c->readCacheMemory);
    PrintField(out, "Memory for Write Cache:\t\t", mb ? "%dMB" : "%dKB", c->writeCacheMemory);
  }
  if (AtLevel(4))
    PrintField(out, "Cache Disable Flag:\t\t", "%s",
               c->cacheDisableFlag ? "No configuration Data for daughter board"
                                   : "Configuration data present");
  if (AtLevel(3)) {
    PrintFlags(out, "Cache Status:\t\t\t", c->cacheStatus, kCacheStatusBits);
    // Bits 1 and 2 are the temporarily and permanently disabled states in kCacheStatusBits. A
    // status of 0x1 skips the disable code, while 0x3 prints it.
    if (c->cacheStatus & 0x6u) {
      // The raw number comes first, so a code that kCacheDisableCodes does not name can still be
      // identified from the report.
      PrintField(out, "Cache Disable Code:\t", "%xh", c->cacheDisableCode);
      PrintCode(out, "", kCacheDisableCodes, c->cacheDisableCode);
    }
  }
  PrintField(out, "Cache Size:\t\t\t", mb ? "%dMB" : "%dKB", c->cacheSize);
  if (AtLevel(3)) PrintField(out, "Battery Count:\t\t\t", "%d", c->batteryCount);
  if (AtLevel(2)) {
    for (int n = 0; n < c->batteryCount; ++n) {
      // Bit n belongs to battery n: with three batteries and a status of 0x5, batteries 0 and 2
      // are good and battery 1 is not. The n < 16 test runs first, so the shift never goes beyond
      // 15.
      const bool good = n < 16 && ((c->batteryStatus >> n) & 1u);
      std::fprintf(out, "Battery %d Status:\t\t%s\n", n,
                   good ? "Good voltage level" : "below volage level");
    }
  }
  if (AtLevel(4)) {
    PrintField(out, "Read Parity Errors detected:\t", "%d", c->readParityErrors);
    PrintField(out, "Write Parity Errors detected:\t", "%d", c->writeParityErrors);
  }
  if (AtLevel(5)) PrintField(out, "Failed Battery Map:\t\t", "%xh", c->failedBatteryMap);
  if (AtLevel(3)) PrintField(out, "Cache Board Present:\t\t", "%s", YesNo(c->cacheBoardPresent));
  if (AtLevel(5)) PrintField(out, "Cache Failure Map:\t\t", "%xh", c->cacheFailureMap);
  // Has no level test: a nonzero status is reported at every verbosity.
  if (c->simmStatus) PrintFlags(out, "SIMM Status:\t\t", c->simmStatus, kSimmStatusBits);
}

void PrintController(const StorageRoot* root, const ControllerRecord* c, FILE* out) {
  if (root->family == kFamilyFibre) PrintHeader3Format(out, kFibreControllerItem, c->controllerNumber, c->hostAdapter);
  else PrintHeader3Format(out, kControllerItem, c->controllerNumber);
  // Bit 7 is the one kControllerFlagBits names "Big drive map supported". It selects the layout of
  // the three drive maps further down.
  const bool big = (c->controllerFlags & 0x80) != 0;
  // Backs the pointer BoardName may return, so it has to stay in scope until the product name is
  // printed.
  char board[kBoardNameLength + 1] = {};
  PrintField(out, "Product Name:\t\t\t", "%s", BoardName(c->boardId, board));
  // A board ID of 0 gets no line, whatever the level.
  if (AtLevel(4) && c->boardId) PrintField(out, "BoardID:\t\t\t", "%.8x", c->boardId);
  PrintField(out, "Logical Drives:\t\t\t", "%d", c->logicalDriveCount);
  PrintPrintable(out, "Firmware Revision:\t\t", c->firmwareRevision, 4);
  if (AtLevel(5)) PrintPrintable(out, "ROM Firmware Revision:\t\t", c->romFirmwareRevision, 4);
  PrintFlags(out, "Configuration Error:\t\t", c->configurationError, kConfigurationErrorBits);
  if (AtLevel(4)) PrintFlags(out, "Controller Flags:\t\t", c->controllerFlags, kControllerFlagBits);
  // The revision is a single character and not an array, hence its address with a length of 1.
  PrintPrintable(out, "Marketing Revision:\t\t", &c->marketingRevision, 1);
  std::fputs("Daughter Card:\t\t\t", out);
  // Indexed by daughterCardType. The texts end their own line because fputs adds no newline.
  static constexpr const char* kDaughterCards[] = {"No daughtercard present\n",
                                                   "SCSI daughtercard\n", "Fibre daughtercard\n"};
  if (c->daughterCardType < 3) std::fputs(kDaughterCards[c->daughterCardType], out);
  if (AtLevel(5)) PrintFlags(out, "Expand Disable Code:\t\t", c->expandDisable, kExpandDisableBits);
  if (AtLevel(3)) PrintField(out, "SCSI Chip Count:\t\t", "%d", c->scsiChipCount);
  if (AtLevel(5)) {
    PrintField(out, "Drives Per SCSI Bus:\t\t", "%d", c->drivesPerScsiBus);
    // Pairs each label with both layouts of the same map, so that the loop below makes the choice
    // in one place and a new map needs just one more row.
    const struct {
      const char* label;
      const uint16_t* words;
      uint32_t small;
    } maps[] = {{"Drive Present Map:\t\t", c->bigDrivePresentMap, c->drivePresentMap},
                {"External Drive Map:\t\t", c->bigExternalDriveMap, c->externalDriveMap},
                {"NonDisk Map:\t\t\t", c->bigNonDiskMap, c->nonDiskMap}};
    for (const auto& m : maps) {
      // Big maps print as eight words. The small form is padded to at least four hex digits, so
      // 0x3F appears as "003fh".
      if (big) PrintHexWords(out, m.label, m.words, 8);
      else PrintField(out, m.label, "%.4xh", m.small);
    }
  }
  if (AtLevel(3)) {
    PrintField(out, "Bus Redundancy:\t\t\t", "%xh", c->busRedundancy);
    PrintFlags(out, "Redundant Mode Supported:\t", c->redundantModesSupported, kRedundantModeBits);
    PrintCode(out, "Current Redundancy Mode:\t", kRedundancyModes, c->currentRedundancyMode);
    PrintFlags(out, "Redundant Controller Status:\t", c->redundantStatus, kRedundantStatusBits);
    PrintCode(out, "Redundant Failure Reason:\t", kFailureReasons, c->redundantFailureReason);
    // Zero means there is nothing to report, so the line is left out instead of printing "0h"; the
    // fibre chip count below is treated alike.
    if (c->unsupportedStorageBox)
      PrintField(out, "Unsupported Storage Box:\t", "%xh", c->unsupportedStorageBox);
    if (c->fibreChipCount) PrintField(out, "Fibre Chip Count:\t", "%xh", c->fibreChipCount);
  }
  if (AtLevel(4)) PrintCode(out, "Transfer Mode:\t\t\t", kTransferModes, c->transferMode);
  if (AtLevel(3)) {
    PrintField(out, "Rebuild Priority:\t\t", "%d (255 max priority)", c->rebuildPriority);
    PrintField(out, "Expand Priority:\t\t", "%d (255 max priority)", c->expandPriority);
  }
  if (AtLevel(5)) {
    // The three thresholds are printed when nonzero, so an unset value does not show up as "0 C".
    if (c->overtempWarning) PrintField(out, "Overtemp warning Threshold:\t", "%d C", c->overtempWarning);
    if (c->overtempShutdown)
      PrintField(out, "Overtemp Shutdown Threshold:\t", "%d C", c->overtempShutdown);
    if (c->cancelOvertemp) PrintField(out, "Cancel Overtemp Threshold:\t", "%d C", c->cancelOvertemp);
    PrintBoundedText(out, "Last Posted Chassis SN:\t\t", c->lastPostedChassisSerial, 32, kNoData);
    PrintBoundedText(out, "Controller SN:\t\t\t", c->controllerSerial, 32, kNoData);
    PrintHexBytes(out, "WW FCAL Loop Name:\t\t", c->loopWorldwideName, 8, kNoData);
    PrintBoundedText(out, "Cache SN:\t\t\t", c->cacheSerial, 32, kNoData);
    PrintHexBytes(out, "Linked Controller WW FCAL Name:\t", c->linkedWorldwideName, 8, kNoData);
    PrintBoundedText(out, "Linked Controller SN:\t\t", c->linkedControllerSerial, 32, kNoData);
    PrintBoundedText(out, "Linked Controller Cache SN:\t", c->linkedCacheSerial, 32, kNoData);
  }
  // Mode 0 is "Not redundant" in kRedundancyModes, and the details of a linked controller are then
  // skipped. The test is on the mode alone; PrintRedundancy applies the verbosity levels itself.
  if (c->currentRedundancyMode != 0) PrintRedundancy(c, out);
  PrintCache(c, out);
}

// --- Block 3 ---

void PrintLogicalMaps(const LogicalDriveRecord* ld, FILE* out) {
  // The two layouts are exclusive: the big one covers 128 drives and returns early, the small one
  // below covers 32. A map added to one branch usually needs its counterpart in the other.
  if (ld->bigMap) {
    PrintHexWords(out, "Drive Failure Map:\t\t", ld->bigDriveFailureMap, 8);
    // Drives with a count of 0 are skipped, which keeps this from writing 128 lines for a healthy
    // array.
    for (int d = 0; d < 128; ++d)
      if (ld->bigRemappedBlocks[d])
        std::fprintf(out, "Remapped Blocks (drive %d):\t%d\n", d, ld->bigRemappedBlocks[d]);
    PrintHexWords(out, "Drive Replacement Map:\t\t", ld->bigDriveReplacementMap, 8);
    PrintHexWords(out, "Spare Assignment Map:\t\t", ld->bigSpareAssignmentMap, 8);
    PrintHexWords(out, "Active Spare Map:\t\t", ld->bigActiveSpareMap, 8);
    PrintHexWords(out, "Replaced and Marked Ok Map:\t", ld->bigReplacedMarkedOkMap, 8);
    // Status 5 is "Currently Recovering" in kUnitStatuses; in other states no rebuilding drive is
    // named.
    if (ld->unitStatus == 5) PrintField(out, "Drive Rebuilding:\t", "%d", ld->bigDriveRebuilding);
    PrintHexWords(out, "Drive Assignment Map:\t\t", ld->bigDriveAssignmentMap, 8);
    return;
  }
  PrintField(out, "Drive Failure Map:\t\t", "%.4xh", ld->driveFailureMap);
  for (int d = 0; d < 32; ++d)
    if (ld->remappedBlocks[d])
      std::fprintf(out, "Remapped Blocks (drive %d):\t%d\n", d, ld->remappedBlocks[d]);
  PrintField(out, "Drive Replacement Map:\t\t", "%.4xh", ld->driveReplacementMap);
  PrintField(out, "Spare Assignment Map:\t\t", "%.4xh", ld->spareAssignmentMap);
  PrintField(out, "Active Spare Map:\t\t", "%.4xh", ld->activeSpareMap);
  // Only the first 16 bytes (8 entries) of the replacement table are kept;
  // later entries read as 0.
  for (int n = 0; n < 32; ++n) {
    if (!((ld->bigActiveSpareMap[n / 7] >> (n % 7)) & 1u)) continue;
    int value = 0;
    // Tests the second byte of the two-byte entry: entry 7 ends at byte 15 and is read, entry 8
    // would end at byte 17 and keeps the value 0. The cast keeps the comparison between signed
    // numbers.
    if (2 * n + 1 < static_cast<int>(sizeof ld->spareReplacement))
      value = le::Load16(ld->spareReplacement + 2 * n);
    std::fprintf(out, "Spare %d is mapped to %d\n", n, value);
  }
  PrintField(out, "Replaced and Marked Ok Map:\t", "%.4xh", ld->replacedMarkedOkMap);
  if (ld->unitStatus == 5) PrintField(out, "Drive Rebuilding:\t", "%d", ld->driveRebuilding);
  PrintField(out, "Drive Assignment Map:\t\t", "%xh", ld->driveAssignmentMap);
}

void PrintLogicalDrive(const StorageRoot* root, const LogicalDriveRecord* ld, FILE* out) {
  PrintHeader3Format(out, root->family == kFamilyFibre ? kFibreLogicalItem : kLogicalItem,
           ld->logicalDriveNumber, ld->controllerNumber);
  // A 32-bit count with all bits set is a marker that the real count is in blockCount64. With
  // 0x100000000 blocks of 512 bytes there, the size line reads 2097152.00MB.
  const uint64_t blocks = ld->blockCount == 0xFFFFFFFFu ? ld->blockCount64 : ld->blockCount;
  if (AtLevel(4)) PrintField(out, "Blocksize:\t\t\t", "%d", ld->blockSize);
  PrintField(out, "Blocks:\t\t\t\t", "%u", static_cast<unsigned>(static_cast<uint32_t>(blocks)));
  PrintField(out, "Size:\t\t\t\t", "%.2f%s", Megabytes(blocks, ld->blockSize), kMegabytes);
  PrintField(out, "Number of Physical Drives:\t", "%d", ld->physicalDriveCount);
  PrintCode(out, "Fault Tolerance:\t\t", kFaultTolerances, ld->faultTolerance);
  PrintCode(out, "Unit Status:\t\t\t", kUnitStatuses, ld->unitStatus);
  if (AtLevel(3)) {
    // Recovery progress, spare status, media exchange and unit flags appear just when nonzero, so
    // a drive in its normal state gets a short block.
    if (ld->blocksLeftToRecover)
      PrintField(out, "Blocks left to recover:\t\t", "%u", static_cast<unsigned>(ld->blocksLeftToRecover));
    if (ld->spareStatus) PrintFlags(out, "Spare Status:\t\t\t", ld->spareStatus, kSpareStatusBits);
    if (ld->mediaExchanged) std::fputs("MediaHasBeenExchanged:\t\tYes\n", out);
    PrintField(out, "Cache:\t\t\t\t", "%s", ld->cacheFailed ? "Failed" : "Operational");
    // Both expand lines hang on the same code: 0 reads "Operational" and ends there, anything else
    // reads "Failed" and is followed by the reason.
    PrintField(out, "Expand Status:\t\t\t", "%s", ld->expandFailureCode ? "Failed" : "Operational");
    if (ld->expandFailureCode)
      PrintCode(out, "Expand Failure Code:\t\t", kExpandFailureCodes, ld->expandFailureCode);
    if (ld->unitFlags) PrintFlags(out, "Unit Flag:\t\t\t", ld->unitFlags, kUnitFlagBits);
  }
  if (AtLevel(5)) PrintLogicalMaps(ld, out);
}

// --- Block 4 ---

void PrintPhysicalDrive(const StorageRoot* root, const PhysicalDriveRecord* pd, FILE* out) {
  // The fibre heading leaves out the bus, so the argument lists differ and the choice cannot be
  // made inside one call.
  if (root->family == kFamilyFibre) PrintHeader3Format(out, kFibrePhysicalItem, pd->controllerNumber, pd->scsiId);
  else PrintHeader3Format(out, kPhysicalItem, pd->controllerNumber, pd->bus, pd->scsiId);
  PrintBoundedText(out, "Drive Model:\t\t", pd->model, 40, kNoData);
  PrintField(out, "Size:\t\t\t", "%.2f%s", Megabytes(pd->blockCount, pd->blockSize), kMegabytes);
  // The same levels are tested several times in this function because the tests follow the order
  // of the report lines. Merging the blocks of one level would reorder the output.
  if (AtLevel(3)) {
    PrintBoundedText(out, "Drive SN:\t\t", pd->serialNumber, 40, kNoData);
    PrintBoundedText(out, "Drive FW Revision:\t", pd->firmwareRevision, 8, kNoData);
    PrintField(out, "Vexlan Part:\t\t", "%s", YesNo(pd->makerMark));
  }
  if (AtLevel(5)) {
    PrintField(out, "SCSI bus:\t\t", "%d", pd->bus);
    PrintField(out, "SCSI ID:\t\t", "%d", pd->scsiId);
  }
  if (AtLevel(3)) {
    PrintField(out, "Designated as Spare:\t", "%s", YesNo(pd->isSpare));
    PrintField(out, "Drive Failed:\t\t", "%s", YesNo(pd->isFailed));
    PrintField(out, "Drive Rebuilding:\t", "%s", YesNo(pd->isRebuilding));
  }
  if (AtLevel(4)) {
    PrintField(out, "Block Size:\t\t", "%d", pd->blockSize);
    PrintField(out, "Blocks:\t\t\t", "%u", static_cast<unsigned>(pd->blockCount));
  }
  if (AtLevel(5)) {
    PrintField(out, "Reserved Blocks:\t", "%u", static_cast<unsigned>(pd->reservedBlocks));
    PrintField(out, "SCSI Inquiry Bits:\t", "%xh", pd->inquiryBits);
  }
  if (AtLevel(3)) PrintCode(out, "Last Failure Reason:\t", kLastFailureReasons, pd->lastFailureReason);
  if (AtLevel(4)) {
    // Two separate flag fields share one label but use different name tables, so a drive can show
    // two "Drive Flags" entries.
    if (pd->driveFlags1) PrintFlags(out, "Drive Flags:\t\t", pd->driveFlags1, kDriveFlags1Bits);
    if (pd->driveFlags2) PrintFlags(out, "Drive Flags:\t\t", pd->driveFlags2, kDriveFlags2Bits);
    PrintBoundedText(out, "Physical Connector:\t", pd->connector, 2, kNoData);
  }
  if (AtLevel(3)) {
    PrintField(out, "Physical Box On Bus:\t", "%d", pd->boxOnBus);
    PrintField(out, "Physical Bay in Box:\t", "%d", pd->bayInBox);
  }
}

// --- Block 5 ---

void PrintBoxMaps(const StorageBoxRecord* b, FILE* out) {
  // The box's own flag picks the layout here, while BoxHoldsDrives goes by the flag of the logical
  // drive.
  if (b->bigMap) {
    PrintHexWords(out, "Installed Drive map:\t\t", b->bigInstalledDriveMap, 8);
    PrintHexWords(out, "Big Bus Bit map:\t\t", b->bigBusBitMap, 8);
    PrintHexWords(out, "Big Box Bit map:\t\t", b->bigBoxBitMap, 8);
    PrintField(out, "Installed Box Map:\t\t", "%xh", b->installedBoxMap);
  } else {
    PrintField(out, "Installed Drive map:\t\t", "%.4xh", b->installedDriveMap);
    PrintField(out, "Bus Bit map:\t\t\t", "%.4xh", b->busBitMap);
    PrintField(out, "Box Bit map:\t\t\t", "%.4xh", b->busBitMap);
  }
}

void PrintStorageBox(const StorageBoxRecord* b, FILE* out) {
  // Leaves before the heading, so a hidden box adds nothing to this section. PrintHierarchy has no
  // such test and can still list it.
  if (std::strstr(b->connectorText, kHiddenConnector)) return;
  // Kind 2 gets the fibre heading, which names the controller alone; other kinds also show the box
  // number and connector.
  if (b->kind == 2) {
    PrintHeader3Format(out, kFibreBoxItem, b->controllerNumber);
  } else {
    // Each %d can grow to 11 characters, as in -2147483648, and 12 are set aside for each. The
    // format's own size covers its fixed text and the terminating zero, and snprintf cuts off
    // anything longer.
    char title[sizeof kBoxItem + 2 * 12 + kConnectorTextMax];
    std::snprintf(title, sizeof title, kBoxItem, b->boxNumber, b->controllerNumber, b->connectorText);
    PrintHeader3(title, out);
  }
  if (AtLevel(5)) {
    PrintField(out, "Peripheral Type:\t\t", "%d", b->peripheralType);
    PrintField(out, "RMB:\t\t\t\t", "0x%x", b->removableMedium);
    PrintField(out, "Version:\t\t\t", "%d", b->version);
    PrintField(out, "Misc:\t\t\t\t", "%xh", b->misc);
  }
  PrintBoundedText(out, "Vendor ID:\t\t\t", b->vendorId, 8, kNoData);
  PrintBoundedText(out, "Product ID:\t\t\t", b->productId, 16, kNoData);
  PrintBoundedText(out, "Product Revision:\t\t", b->productRevision, 4, kNoData);
  // The whole value decides whether the line appears, but just its low eight bits, the ones with
  // names, are passed on.
  if (b->connectionInfo) PrintFlags(out, "Connection Info:\t\t", b->connectionInfo & 0xFFu, kConnectionInfoBits);
  if (AtLevel(3)) {
    PrintField(out, "SCSI Device Revision:\t\t", "%d", b->scsiDeviceRevision);
    PrintField(out, "Ultra-SCSI Bus Faults:\t\t", "%u", static_cast<unsigned>(b->ultraScsiBusFaults));
  }
  if (AtLevel(4)) {
    PrintField(out, "SCSI initiator ID:\t\t", "%d", b->initiatorId);
    PrintField(out, "SCSI Target ID:\t\t\t", "%d", b->targetId);
  }
  if (AtLevel(3)) PrintBoundedText(out, "Physical Connector:\t\t", b->connector, 2, kNoData);
  if (AtLevel(5)) PrintBoxMaps(b, out);
  // Bit 0 of connectionMode chooses the text. This is a different field from connectionInfo above,
  // although both lines carry the same label.
  PrintField(out, "Connection Info:\t\t", "%s",
             (b->connectionMode & 1) ? "LVD Mode" : "Single-Ended SCSI Mode");
  if (AtLevel(5)) {
    PrintBoundedText(out, "Chassis SN Revision:\t\t", b->chassisSerialRevision, 4, kNoData);
    // Bus fault counters from here on are printed when nonzero; the Ultra-SCSI counter above is
    // printed even at 0.
    if (b->fastBusFaults) PrintField(out, "Fast Bus Faults:\t", "%d", b->fastBusFaults);
  }
  if (AtLevel(3)) {
    if (b->ultra2BusFaults) PrintField(out, "Ultra-2 Bus Faults:\t", "%d", b->ultra2BusFaults);
    if (b->ultra3BusFaults) PrintField(out, "Ultra-3 Bus Faults:\t", "%d", b->ultra3BusFaults);
  }
  if (b->alarmStatus) PrintFlags(out, "Alarm Status:\t\t", b->alarmStatus, kAlarmStatusBits);
  if (AtLevel(5)) {
    PrintField(out, "Temperature Status:\t\t", "%xh", b->temperatureStatus);
    PrintField(out, "Valid Alarm Bits:\t\t", "%xh", b->validAlarmBits);
  }
  PrintField(out, "Alarm Count:\t\t\t", "%d", b->alarmCount);
  if (AtLevel(3)) {
    static constexpr const char* kAlertCounts[] = {
        "Fan Alerts Count:\t\t%d\n", "Temp Alerts Count:\t\t%d\n", "Door Alerts Count:\t\t%d\n",
        "Door Alerts Count:\t\t%d\n"};
    // Bit i of alarmStatus decides whether count i is shown: a status of 0x3 prints counts 0 and
    // 1, fan and temperature. The entries double as printf formats, so each needs exactly one %d.
    for (int i = 0; i < 4; ++i)
      if ((b->alarmStatus >> i) & 1u) std::fprintf(out, kAlertCounts[i], b->alertCounts[i]);
  }
  if (AtLevel(5)) {
    PrintBoundedText(out, "System Controller Board SN:\t", b->systemControllerBoardSerial, 32, kNoData);
    PrintBoundedText(out, "Power Backplane SN:\t\t", b->powerBackplaneSerial, 32, kNoData);
    PrintBoundedText(out, "SCSI Drive Backplane SN:\t", b->scsiDriveBackplaneSerial, 32, kNoData);
    PrintBoundedText(out, "Fan Module Board SN:\t\t", b->fanModuleBoardSerial, 32, kNoData);
    PrintBoundedText(out, "Power Supply 0 SN:\t\t", b->powerSupply0Serial, 32, kNoData);
  }
}

// --- SCSI tables ---

std::string ListCommand(const std::string& name) {
  // The grep drops each entry with "scsi" in its name. That keeps the device list /proc/scsi/scsi
  // out of the driver names; PrintSCSIData prints it on its own. Errors are discarded, so a
  // directory that does not exist gives an empty list.
  return "ls -1 " + ShellWord(platform::HardwarePath(kProcScsi) + name) +
         " 2>/dev/null| grep -v scsi 2>/dev/null";
}

std::string CatCommand(const std::string& path) {
  // The whole path goes through HardwarePath here, whereas ListCommand maps the directory and then
  // appends the name. An unreadable file yields no output because the error text is discarded.
  return "cat " + ShellWord(platform::HardwarePath(path.c_str())) + " 2>/dev/null";
}

// Copies the command's output into the report as text; `heading` is written
// before the first byte, if any.
void CopyCommandOutput(const std::string& command, const char* heading, FILE* out) {
  CommandPipe pipe(command);
  // A command that cannot be started leaves the report untouched, without even the heading.
  if (!pipe.started()) return;
  char buffer[4096];
  bool first = true;
  std::size_t n;
  // Reads blocks, not lines, and writes exactly n bytes, so long lines and embedded zero bytes are
  // copied unchanged. A result of 0 means end of output or a read error, and both end the loop.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.stream())) > 0) {
    // Writing the heading here, after the first successful read, is what keeps it out of the
    // report when the command prints nothing.
    if (first && heading) PrintHeader2(heading, out);
    first = false;
    std::fwrite(buffer, 1, n, out);
  }
}

}  // namespace

// Serves all families, not just IDA: the family byte in root picks the texts. Sections follow a
// fixed order, and an empty list drops its section together with the heading. The hierarchy needs
// controllers, so without them the drives and boxes still get their own blocks but no tree.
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
  // The heading depends on the list alone, so it is written even if PrintStorageBox then skips
  // each box as hidden.
  if (root->storageBoxes) {
    PrintHeader2(names.boxes, out);
    for (const StorageBoxRecord* b = root->storageBoxes; b; b = b->next) PrintStorageBox(b, out);
  }
}

// The record argument is unnamed and unused; the data is read through shell commands while the
// report is being written.
void PrintSCSIData(ScsiRecord*, FILE* out) {
  if (!out) return;
  bool first = true;
  // The empty name lists /proc/scsi/ itself, whose entries are taken as driver names. The heading
  // waits for the first of them, so a system without any gets no heading.
  ForEachCommandLine(ListCommand(""), kNameLineMax, [&](const std::string& driver) {
    if (first) PrintHeader2(kScsiControllers, out);
    first = false;
    // Lists the driver's directory, where each entry is taken as one host. An entry "0" under
    // "aic7xxx" gives the title "aic7xxx SCSI 0:" and the content of /proc/scsi/aic7xxx/0.
    ForEachCommandLine(ListCommand(driver), kNameLineMax, [&](const std::string& host) {
      // Room for two names of the maximum length plus the fixed text and terminating zero.
      char title[2 * kNameLineMax + sizeof kScsiHostItem];
      std::snprintf(title, sizeof title, kScsiHostItem, driver.c_str(), host.c_str());
      PrintHeader3(title, out);
      // No heading is passed because the title has just been written; it stays even if the file
      // turns out empty.
      CopyCommandOutput(CatCommand(std::string(kProcScsi) + driver + "/" + host), nullptr, out);
    });
  });
  // Comes last and does not depend on the loops above, so the device list is printed even when no
  // driver was found.
  CopyCommandOutput(CatCommand(kScsiDeviceList), kScsiDevices, out);
}
