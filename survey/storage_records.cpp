// Copies the used bytes of each controller command reply into the storage
// records, and builds the CISS and Fibre Channel command carriers. Every
// offset read lies inside the reply size the command uses.
#include <cctype>
#include <cstring>

#include "platform/le_bytes.h"
#include "survey/storage.h"

namespace {

// The word count comes from the destination array, so resizing a record field also changes how
// many reply bytes are read. An eight-word map at offset 114 covers bytes 114 to 129.
template <std::size_t N>
void LoadWords(uint16_t (&dst)[N], const uint8_t* p, std::size_t off) {
  for (std::size_t i = 0; i < N; ++i) dst[i] = le::Load16(p + off + 2 * i);
}

// Copies exactly as many bytes as the field holds and adds no terminator, so text fields loaded
// this way must be read with their length.
template <std::size_t N, typename T>
void LoadBytes(T (&dst)[N], const uint8_t* p, std::size_t off) {
  static_assert(sizeof(T) == 1);
  std::memcpy(dst, p + off, N);
}

// The highest byte each copy reads must stay inside its reply.
static_assert(113 < kStorageReplySize && 987 < kStorageStatusReplySize);
// Covers GetStorageBoxSubSystem: six serial fields spaced 32 bytes apart from offset 180 end at
// 372.
static_assert(180 + 6 * 32 <= kStorageReplySize);

}  // namespace

// Has to run before the drive scans, which depend on its values: the count bounds the logical
// drive loops and the flags choose the map format.
void GetControllerInfo(ControllerRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->logicalDriveCount = r[0];
  LoadBytes(rec->firmwareRevision, r, 5);
  LoadBytes(rec->romFirmwareRevision, r, 9);
  rec->drivePresentMap = le::Load32(r + 18);
  rec->externalDriveMap = le::Load32(r + 22);
  rec->boardId = le::Load32(r + 26);
  rec->configurationError = r[30];
  // Multi-byte values sit at odd offsets in places, here bytes 31 to 34, so they are assembled
  // with the little-endian loaders rather than read through a wider pointer.
  rec->nonDiskMap = le::Load32(r + 31);
  rec->marketingRevision = static_cast<char>(r[40]);
  // Bit 7 is the one tested during discovery; it selects the big maps.
  rec->controllerFlags = r[41];
  rec->expandDisable = r[43];
  rec->scsiChipCount = r[44];
  // Multiplier that CheckDriveStatus uses to turn a bus and SCSI id into a big-map position.
  rec->drivesPerScsiBus = r[53];
  LoadWords(rec->bigDrivePresentMap, r, 54);
  LoadWords(rec->bigExternalDriveMap, r, 70);
  LoadWords(rec->bigNonDiskMap, r, 86);
  rec->busRedundancy = r[104];
  rec->redundantModesSupported = r[105];
  rec->currentRedundancyMode = r[106];
  rec->redundantStatus = r[107];
  rec->redundantFailureReason = r[108];
  rec->unsupportedStorageBox = r[109];
  rec->fibreChipCount = r[112];
  rec->daughterCardType = r[113];
}

void GetControllerParams(ControllerRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->transferMode = r[12];
  rec->rebuildPriority = r[14];
  rec->expandPriority = r[15];
  rec->overtempWarning = r[128];
  rec->overtempShutdown = r[129];
  rec->cancelOvertemp = r[130];
}

// Copies serials and worldwide names as raw bytes. GetStorageBoxSubSystem reads the same command's
// reply at other offsets when it is sent for a box's bus.
void GetControllerSubSystem(ControllerRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  LoadBytes(rec->lastPostedChassisSerial, r, 4);
  LoadBytes(rec->loopWorldwideName, r, 36);
  LoadBytes(rec->controllerSerial, r, 44);
  LoadBytes(rec->cacheSerial, r, 76);
  LoadBytes(rec->linkedWorldwideName, r, 108);
  LoadBytes(rec->linkedControllerSerial, r, 116);
  LoadBytes(rec->linkedCacheSerial, r, 148);
}

// Fills the fields about the linked controller beside those of the current one; the three
// identifiers start 32 bytes apart, at 16, 48 and 80.
void GetRedControllerInfo(ControllerRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->otherRedundantModes = r[0];
  rec->linkedRedundancyMode = r[1];
  rec->linkedRedundantStatus = r[2];
  rec->linkedFailureReason = r[3];
  rec->redundantOperationWarning = le::Load32(r + 4);
  LoadBytes(rec->currentControllerId, r, 16);
  LoadBytes(rec->linkControllerId, r, 48);
  LoadBytes(rec->commonControllerId, r, 80);
  rec->currentControllerType = r[112];
  rec->linkedControllerType = r[113];
}

// The fields are not contiguous: the main block ends at byte 47, and the battery, board and module
// details resume at 208.
void GetControllerCacheInfo(ControllerRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->driveCacheDisabledMap = le::Load32(r);
  rec->readCacheMemory = le::Load16(r + 4);
  rec->writeCacheMemory = le::Load16(r + 6);
  rec->cacheDisableFlag = r[8];
  rec->cacheStatus = le::Load32(r + 32);
  rec->cacheDisableCode = le::Load16(r + 36);
  rec->cacheSize = le::Load16(r + 38);
  rec->batteryCount = le::Load16(r + 40);
  rec->batteryStatus = le::Load16(r + 42);
  rec->readParityErrors = le::Load16(r + 44);
  rec->writeParityErrors = le::Load16(r + 46);
  rec->failedBatteryMap = le::Load16(r + 208);
  rec->cacheBoardPresent = r[210];
  rec->cacheFailureMap = le::Load32(r + 211);
  rec->simmStatus = r[220];
}

void GetLogicalDrive(LogicalDriveRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->blockSize = le::Load16(r);
  rec->blockCount = le::Load32(r + 2);
  rec->faultTolerance = r[22];
}

// Reads up to byte 987, so it needs the longer status reply; the ordinary reply length is not
// guaranteed to reach these offsets.
void GetLogicalStatus(LogicalDriveRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  // CheckDriveStatus accepts a rebuilding drive only while this value is 5.
  rec->unitStatus = r[0];
  rec->driveFailureMap = le::Load32(r + 1);
  rec->blocksLeftToRecover = le::Load32(r + 421);
  // Compared directly with the small-map position of a drive; the big-map counterpart at byte 987
  // is compared with 128 added.
  rec->driveRebuilding = r[425];
  // The next field begins at 490, which leaves room for 32 words from offset 426.
  LoadWords(rec->remappedBlocks, r, 426);
  rec->driveReplacementMap = le::Load32(r + 490);
  rec->activeSpareMap = le::Load32(r + 494);
  rec->spareStatus = r[498];
  LoadBytes(rec->spareReplacement, r, 499);
  rec->replacedMarkedOkMap = le::Load32(r + 531);
  rec->mediaExchanged = r[535];
  rec->cacheFailed = r[536];
  rec->expandFailureCode = r[537];
  rec->unitFlags = r[538];
  // From here the reply repeats the drive maps in their wide form. Both forms are loaded whatever
  // the controller's flags say, and readers pick one by the big-map setting.
  LoadWords(rec->bigDriveFailureMap, r, 539);
  LoadWords(rec->bigRemappedBlocks, r, 555);
  LoadWords(rec->bigDriveReplacementMap, r, 811);
  LoadWords(rec->bigActiveSpareMap, r, 827);
  LoadBytes(rec->bigSpareReplacement, r, 843);
  LoadWords(rec->bigReplacedMarkedOkMap, r, 971);
  rec->bigDriveRebuilding = r[987];
}

// Supplies the spare maps that CheckDriveStatus tests, in both widths; the failure maps come from
// GetLogicalStatus.
void GetLogicalConfiguration(LogicalDriveRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->physicalDriveCount = le::Load16(r + 10);
  rec->driveAssignmentMap = le::Load32(r + 46);
  rec->spareAssignmentMap = le::Load32(r + 52);
  LoadWords(rec->bigDriveAssignmentMap, r, 98);
  LoadWords(rec->bigSpareAssignmentMap, r, 114);
}

void GetPhysicalDrive(PhysicalDriveRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  // Bus and SCSI id together give the drive's map position, so both must be loaded before
  // CheckDriveStatus runs.
  rec->bus = r[0];
  rec->scsiId = r[1];
  rec->blockSize = le::Load16(r + 2);
  rec->blockCount = le::Load32(r + 4);
  rec->reservedBlocks = le::Load32(r + 8);
  LoadBytes(rec->model, r, 12);
  LoadBytes(rec->serialNumber, r, 52);
  LoadBytes(rec->firmwareRevision, r, 92);
  rec->inquiryBits = r[100];
  rec->makerMark = r[101];
  rec->lastFailureReason = r[102];
  // Bit 0 of this byte is what the scans test before they create the record.
  rec->driveFlags1 = r[103];
  rec->driveFlags2 = r[104];
  LoadBytes(rec->connector, r, 112);
  rec->boxOnBus = r[114];
  rec->bayInBox = r[115];
}

// Callers have already checked that byte 36 is nonzero, so busPresent is nonzero in the boxes they
// record.
void GetBusParams(StorageBoxRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  rec->peripheralType = r[0];
  rec->removableMedium = r[1];
  rec->version = r[2];
  rec->misc = r[3];
  rec->busPresent = r[36];
  rec->installedDriveMap = le::Load32(r + 37);
  rec->alarmStatus = r[107];
  rec->temperatureStatus = r[108];
  rec->validAlarmBits = r[109];
  rec->alarmCount = r[110];
  LoadWords(rec->alertCounts, r, 112);
  rec->connectionInfo = le::Load16(r + 128);
  rec->scsiDeviceRevision = r[130];
  rec->busBitMap = le::Load32(r + 200);
  rec->ultraScsiBusFaults = le::Load32(r + 208);
  rec->initiatorId = r[212];
  rec->targetId = r[213];
  LoadBytes(rec->connector, r, 214);
  // The connector's printable run, which may continue past its two bytes;
  // bounded by the record field and the reply.
  std::size_t n = 0;
  // The limits are tested before the byte is read. Bytes 'J', '1', 0 give "J1"; a first byte that
  // is not printable gives an empty string. A longer run takes in bytes from 216 on, which are
  // also loaded as a drive map below.
  while (n < kConnectorTextMax && 214 + n < kStorageReplySize &&
         std::isprint(static_cast<unsigned char>(r[214 + n]))) {
    rec->connectorText[n] = static_cast<char>(r[214 + n]);
    ++n;
  }
  // n can equal kConnectorTextMax here, so the field needs one byte more than that limit.
  rec->connectorText[n] = '\0';
  LoadWords(rec->bigInstalledDriveMap, r, 216);
  LoadWords(rec->bigBusBitMap, r, 232);
  LoadWords(rec->bigBoxBitMap, r, 248);
  rec->installedBoxMap = r[264];
  rec->connectionMode = r[265];
  LoadBytes(rec->chassisSerialRevision, r, 268);
  rec->fastBusFaults = r[308];
  rec->ultra2BusFaults = r[312];
  rec->ultra3BusFaults = r[316];
}

// Each serial starts 32 bytes after the previous one, the layout that the assertion near the top
// of the file bounds.
void GetStorageBoxSubSystem(StorageBoxRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  LoadBytes(rec->systemControllerBoardSerial, r, 180);
  LoadBytes(rec->powerBackplaneSerial, r, 212);
  LoadBytes(rec->scsiDriveBackplaneSerial, r, 244);
  LoadBytes(rec->fanModuleBoardSerial, r, 276);
  LoadBytes(rec->powerSupply0Serial, r, 308);
  LoadBytes(rec->powerSupply1Serial, r, 340);
}

void GetExternalBox(StorageBoxRecord* rec, const uint8_t* r) {
  if (!rec || !r) return;
  // The six words fill bytes 0 to 23, three single bytes follow at 24 to 26, byte 27 is skipped,
  // and the four values occupy 28 to 43.
  for (int i = 0; i < 6; ++i) rec->externalWords[i] = le::Load32(r + 4 * i);
  rec->externalBytes[0] = r[24];
  rec->externalBytes[1] = r[25];
  rec->externalBytes[2] = r[26];
  for (int i = 0; i < 4; ++i) rec->externalValues[i] = le::Load32(r + 28 + 4 * i);
}

// Builds the CISS record with the command block at offset 12. Drive, index and bus have separate
// bytes here, whereas SetPassThruCmd has one index for either drive or bus.
void SetCcissPassThruCmd(uint8_t* rec, uint8_t opcode, std::size_t replyLength, int logicalDrive,
                         int index, int bus) {
  if (!rec) return;
  // Clearing first leaves the leading eight bytes and the unused command bytes at zero and removes
  // the previous command's values.
  std::memset(rec, 0, kCissRecordSize);
  rec[8] = 16;    // CDB length
  rec[9] = 0xA0;  // type 0, attribute simple, direction read
  le::Store16(rec + 10, 10);
  uint8_t* cdb = rec + 12;
  cdb[0] = 0x26;
  cdb[1] = static_cast<uint8_t>(logicalDrive);
  cdb[2] = static_cast<uint8_t>(index);
  cdb[5] = static_cast<uint8_t>(bus);
  cdb[6] = opcode;
  // The command block takes the length high byte first, while the record's own copy at offset 76
  // is little-endian. A length of 1024 is 04 00 here and 00 04 there, and both must agree. Only 16
  // bits are kept.
  cdb[7] = static_cast<uint8_t>(replyLength >> 8);
  cdb[8] = static_cast<uint8_t>(replyLength);
  le::Store16(rec + 76, static_cast<uint16_t>(replyLength));
}

void SetPassThruCmd(uint8_t* cmd, uint8_t opcode, std::size_t replyLength, int logicalDrive,
                    int index) {
  if (!cmd) return;
  std::memset(cmd, 0, kFcCommandSize);
  cmd[0] = 0x26;
  cmd[1] = static_cast<uint8_t>(logicalDrive);
  // The index goes into the command block here and again as a 16-bit value at offset 18; callers
  // pass a drive index or a bus through it.
  cmd[5] = static_cast<uint8_t>(index);
  cmd[6] = opcode;
  cmd[7] = static_cast<uint8_t>(replyLength >> 8);
  cmd[8] = static_cast<uint8_t>(replyLength);
  le::Store16(cmd + 16, 0);
  le::Store16(cmd + 18, static_cast<uint16_t>(index));
  // Repeats the length from bytes 7 and 8 as a 32-bit little-endian value, so a change to one has
  // to be made to both.
  le::Store32(cmd + 20, static_cast<uint32_t>(replyLength));
  le::Store32(cmd + 24, 40);
  cmd[72] = 0x26;
}
