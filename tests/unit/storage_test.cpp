// Storage records, command carriers, drive states and the storage section's
// writers, on records built in memory.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/sim_storage.h"
#include "survey/report_writer.h"
#include "survey/storage.h"
#include "survey/storage_internal.h"
#include "test_support.h"

namespace {

using Reply = std::vector<uint8_t>;

// Zero-filled, so a test sets just the bytes it cares about and each other field decodes to 0.
Reply Blank(std::size_t size = kStorageReplySize) { return Reply(size, 0); }

// The bytes must fit: nothing here grows the reply or checks the offset against its size.
void Put(Reply* r, std::size_t off, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), r->begin() + static_cast<std::ptrdiff_t>(off));
}

// Copies only the characters, without a terminating NUL, so text that fills its field runs
// straight into the next one, as it can in a real reply.
void PutText(Reply* r, std::size_t off, const std::string& s) {
  std::copy(s.begin(), s.end(), r->begin() + static_cast<std::ptrdiff_t>(off));
}

// Runs a writer into a memory stream at a verbosity level.
template <typename Fn>
std::string Written(int level, Fn fn) {
  // The level is a global that the writers read. It is put back afterwards so that one test's
  // level does not leak into the next.
  const int saved = filterLevel;
  filterLevel = level;
  std::string text = testimage::Capture(fn);
  filterLevel = saved;
  return text;
}

// A plain substring search. Tests that care about where a line starts or ends therefore put the
// newlines into the piece they look for.
bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// --- Reply copies ---

// Whether reading REPLY with each reader leaves a zeroed record all zero.
template <typename Record>
bool StaysZero(std::initializer_list<void (*)(Record*, const uint8_t*)> readers, const uint8_t* reply) {
  // Both records are cleared with memset, not by initialization, because the memcmp below also
  // compares padding bytes. The readers all run on the same record, so a single nonzero field from
  // any one of them fails the check.
  Record r, zero;
  std::memset(&r, 0, sizeof r);
  std::memset(&zero, 0, sizeof zero);
  for (auto read : readers) read(&r, reply);
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

// A reader that derives a value instead of copying it could turn zeros into something else. The
// longer status reply is used for each of them because the logical status reader goes as far as
// offset 987.
TEST(StorageRecords, ZeroReplyGivesZeroFields) {
  const Reply zero = Blank(kStorageStatusReplySize);
  EXPECT_TRUE(StaysZero<ControllerRecord>({GetControllerInfo, GetControllerParams, GetControllerSubSystem,
                                           GetRedControllerInfo, GetControllerCacheInfo},
                                          zero.data()));
  EXPECT_TRUE(StaysZero<LogicalDriveRecord>({GetLogicalDrive, GetLogicalStatus, GetLogicalConfiguration},
                                            zero.data()));
  EXPECT_TRUE(StaysZero<StorageBoxRecord>({GetBusParams, GetStorageBoxSubSystem, GetExternalBox}, zero.data()));
}

TEST(StorageRecords, NullRecordOrReplyIsIgnored) {
  // A nonzero fill, so that a copy made in spite of the null argument would be visible in the
  // record.
  const Reply r(kStorageStatusReplySize, 0xAB);
  ControllerRecord c{};
  GetControllerInfo(&c, nullptr);
  GetControllerInfo(nullptr, r.data());
  GetLogicalStatus(nullptr, r.data());
  GetBusParams(nullptr, nullptr);
  EXPECT_EQ(c.boardId, 0u);
  EXPECT_EQ(c.logicalDriveCount, 0);
}

// Written out by hand for a few telling fields: unaligned ones, the last element of an array and
// values with the top bit set. The pattern test further down covers the rest.
TEST(StorageRecords, FieldsAtTheirOffsetsLittleEndian) {
  Reply id = Blank();
  Put(&id, 0, {7});
  // Low byte first, so 00 10 61 92 reads as 0x92611000.
  Put(&id, 26, {0x00, 0x10, 0x61, 0x92});
  Put(&id, 31, {0x01, 0x02, 0x03, 0x04});  // unaligned
  Put(&id, 41, {0x80});
  Put(&id, 53, {16});
  Put(&id, 54, {0x34, 0x12});
  Put(&id, 68, {0x78, 0x56});  // word 7 of the big present map
  Put(&id, 113, {2});
  ControllerRecord c{};
  GetControllerInfo(&c, id.data());
  EXPECT_EQ(c.logicalDriveCount, 7);
  EXPECT_EQ(c.boardId, 0x92611000u);
  EXPECT_EQ(c.nonDiskMap, 0x04030201u);
  EXPECT_EQ(c.controllerFlags, 0x80);
  EXPECT_EQ(c.drivesPerScsiBus, 16);
  EXPECT_EQ(c.bigDrivePresentMap[0], 0x1234);
  EXPECT_EQ(c.bigDrivePresentMap[7], 0x5678);
  EXPECT_EQ(c.daughterCardType, 2);

  Reply cache = Blank();
  Put(&cache, 211, {0xEF, 0xBE, 0xAD, 0xDE});
  Put(&cache, 220, {0x05});
  // Goes into the same record as before; each reader fills its own fields, and a full controller
  // record is built by running them one after another.
  GetControllerCacheInfo(&c, cache.data());
  EXPECT_EQ(c.cacheFailureMap, 0xDEADBEEFu);
  EXPECT_EQ(c.simmStatus, 0x05);

  Reply status = Blank(kStorageStatusReplySize);
  // The status is one byte, so the 32-bit failure map starts at offset 1: 00 01 00 00 is 0x100.
  Put(&status, 0, {5, 0x00, 0x01, 0x00, 0x00});
  Put(&status, 539 + 14, {0x01, 0x80});  // big failure map word 7
  // Entry 127 lies at 555 + 254 = 809, the last word before the next map at 811.
  Put(&status, 555 + 2 * 127, {9, 0});   // last big remapped count
  Put(&status, 987, {0xFF});
  LogicalDriveRecord l{};
  GetLogicalStatus(&l, status.data());
  EXPECT_EQ(l.unitStatus, 5);
  EXPECT_EQ(l.driveFailureMap, 0x100u);
  EXPECT_EQ(l.bigDriveFailureMap[7], 0x8001);
  EXPECT_EQ(l.bigRemappedBlocks[127], 9);
  EXPECT_EQ(l.bigDriveRebuilding, 0xFF);

  Reply bus = Blank();
  Put(&bus, 37, {0x3F, 0, 0, 0x80});
  // A valid reply with a null record has to be ignored as well, not just the case where both are
  // null.
  GetBusParams(nullptr, bus.data());
  StorageBoxRecord b{};
  GetBusParams(&b, bus.data());
  EXPECT_EQ(b.installedDriveMap, 0x8000003Fu);
}

// Every copied field against its reply offset: a reply whose every byte
// differs from its neighbours shows a field read from the wrong place.
uint8_t PatternByte(std::size_t k) { return static_cast<uint8_t>(k * 7 + 3); }

Reply Pattern(std::size_t size = kStorageReplySize) {
  Reply r(size);
  for (std::size_t k = 0; k < size; ++k) r[k] = PatternByte(k);
  return r;
}

// Assembles the expected value from single bytes, independently of the decoder: P16(0) is 0x0A03,
// from bytes 3 and 10.
uint32_t P16(std::size_t off) { return PatternByte(off) | (PatternByte(off + 1) << 8); }
// The low half comes first, so P32(0) is 0x18110A03.
uint32_t P32(std::size_t off) { return P16(off) | (P16(off + 2) << 16); }

// The length is taken from the field itself, so the whole array is compared and a resized field is
// checked at its new size. The cast matters for char fields, where a pattern byte of 0x80 or more
// could otherwise compare as negative.
template <std::size_t N, typename T>
bool BytesAt(const T (&field)[N], std::size_t off) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<uint8_t>(field[i]) != PatternByte(off + i)) return false;
  return true;
}

// Word i is expected at off + 2 * i, low byte first.
template <std::size_t N>
bool WordsAt(const uint16_t (&field)[N], std::size_t off) {
  for (std::size_t i = 0; i < N; ++i)
    if (field[i] != P16(off + 2 * i)) return false;
  return true;
}

// Both members are plain unsigned, so 8-bit and 16-bit fields can share one table; the loop that
// walks the table decides which width to compare.
struct FieldAt {
  unsigned value;
  unsigned offset;
};

// A new field in a record belongs here with its offset. The offsets are repeated by hand on
// purpose: taking them from the decoder would make the check agree with any mistake in it.
TEST(StorageRecords, EveryFieldFromItsOffset) {
  // Only the logical status reader needs the longer reply; the others get the normal size.
  const Reply r = Pattern(), big = Pattern(kStorageStatusReplySize);
  ControllerRecord c{};
  GetControllerInfo(&c, r.data());
  EXPECT_EQ(c.logicalDriveCount, PatternByte(0));
  EXPECT_TRUE(BytesAt(c.firmwareRevision, 5));
  EXPECT_TRUE(BytesAt(c.romFirmwareRevision, 9));
  EXPECT_EQ(c.drivePresentMap, P32(18));
  EXPECT_EQ(c.externalDriveMap, P32(22));
  EXPECT_EQ(c.boardId, P32(26));
  EXPECT_EQ(c.configurationError, PatternByte(30));
  EXPECT_EQ(c.nonDiskMap, P32(31));
  EXPECT_EQ(static_cast<uint8_t>(c.marketingRevision), PatternByte(40));
  const FieldAt idBytes[] = {{c.controllerFlags, 41},         {c.expandDisable, 43},
                                {c.scsiChipCount, 44},           {c.drivesPerScsiBus, 53},
                                {c.busRedundancy, 104},          {c.redundantModesSupported, 105},
                                {c.currentRedundancyMode, 106},  {c.redundantStatus, 107},
                                {c.redundantFailureReason, 108}, {c.unsupportedStorageBox, 109},
                                {c.fibreChipCount, 112},         {c.daughterCardType, 113}};
  // The offset in the message tells which table entry failed, as the loop would otherwise report
  // the same source line for all of them.
  for (const auto& f : idBytes) EXPECT_EQ(f.value, PatternByte(f.offset)) << "offset " << f.offset;
  EXPECT_TRUE(WordsAt(c.bigDrivePresentMap, 54));
  EXPECT_TRUE(WordsAt(c.bigExternalDriveMap, 70));
  EXPECT_TRUE(WordsAt(c.bigNonDiskMap, 86));

  GetControllerParams(&c, r.data());
  const FieldAt params[] = {{c.transferMode, 12},      {c.rebuildPriority, 14},
                               {c.expandPriority, 15},    {c.overtempWarning, 128},
                               {c.overtempShutdown, 129}, {c.cancelOvertemp, 130}};
  for (const auto& f : params) EXPECT_EQ(f.value, PatternByte(f.offset)) << "offset " << f.offset;

  GetControllerSubSystem(&c, r.data());
  EXPECT_TRUE(BytesAt(c.lastPostedChassisSerial, 4));
  EXPECT_TRUE(BytesAt(c.loopWorldwideName, 36));
  EXPECT_TRUE(BytesAt(c.controllerSerial, 44));
  EXPECT_TRUE(BytesAt(c.cacheSerial, 76));
  EXPECT_TRUE(BytesAt(c.linkedWorldwideName, 108));
  EXPECT_TRUE(BytesAt(c.linkedControllerSerial, 116));
  EXPECT_TRUE(BytesAt(c.linkedCacheSerial, 148));

  GetRedControllerInfo(&c, r.data());
  const FieldAt red[] = {{c.otherRedundantModes, 0},    {c.linkedRedundancyMode, 1},
                            {c.linkedRedundantStatus, 2},  {c.linkedFailureReason, 3},
                            {c.currentControllerType, 112}, {c.linkedControllerType, 113}};
  for (const auto& f : red) EXPECT_EQ(f.value, PatternByte(f.offset)) << "offset " << f.offset;
  EXPECT_EQ(c.redundantOperationWarning, P32(4));
  EXPECT_TRUE(BytesAt(c.currentControllerId, 16));
  EXPECT_TRUE(BytesAt(c.linkControllerId, 48));
  EXPECT_TRUE(BytesAt(c.commonControllerId, 80));

  GetControllerCacheInfo(&c, r.data());
  EXPECT_EQ(c.driveCacheDisabledMap, P32(0));
  EXPECT_EQ(c.readCacheMemory, P16(4));
  EXPECT_EQ(c.writeCacheMemory, P16(6));
  EXPECT_EQ(c.cacheDisableFlag, PatternByte(8));
  EXPECT_EQ(c.cacheStatus, P32(32));
  // These are 16-bit fields, so the loop compares them with P16, unlike the byte tables above.
  const FieldAt cache16[] = {{c.cacheDisableCode, 36}, {c.cacheSize, 38},
                                 {c.batteryCount, 40},     {c.batteryStatus, 42},
                                 {c.readParityErrors, 44}, {c.writeParityErrors, 46},
                                 {c.failedBatteryMap, 208}};
  for (const auto& f : cache16) EXPECT_EQ(f.value, P16(f.offset)) << "offset " << f.offset;
  EXPECT_EQ(c.cacheBoardPresent, PatternByte(210));
  // A single byte at 210 precedes this map, so it starts at an odd offset and has to be put
  // together from bytes.
  EXPECT_EQ(c.cacheFailureMap, P32(211));
  EXPECT_EQ(c.simmStatus, PatternByte(220));

  LogicalDriveRecord l{};
  GetLogicalDrive(&l, r.data());
  EXPECT_EQ(l.blockSize, P16(0));
  EXPECT_EQ(l.blockCount, P32(2));
  EXPECT_EQ(l.faultTolerance, PatternByte(22));
  GetLogicalStatus(&l, big.data());
  EXPECT_EQ(l.unitStatus, PatternByte(0));
  EXPECT_EQ(l.driveFailureMap, P32(1));
  EXPECT_EQ(l.blocksLeftToRecover, P32(421));
  EXPECT_EQ(l.driveRebuilding, PatternByte(425));
  EXPECT_TRUE(WordsAt(l.remappedBlocks, 426));
  EXPECT_EQ(l.driveReplacementMap, P32(490));
  EXPECT_EQ(l.activeSpareMap, P32(494));
  EXPECT_EQ(l.spareStatus, PatternByte(498));
  EXPECT_TRUE(BytesAt(l.spareReplacement, 499));
  EXPECT_EQ(l.replacedMarkedOkMap, P32(531));
  const FieldAt status[] = {{l.mediaExchanged, 535}, {l.cacheFailed, 536},
                               {l.expandFailureCode, 537}, {l.unitFlags, 538}};
  for (const auto& f : status) EXPECT_EQ(f.value, PatternByte(f.offset)) << "offset " << f.offset;
  // The large fields follow one another without gaps: 539 + 16 = 555, 555 + 256 = 811, then 827,
  // 843, 971 and 987. A wrong element count in one of them would show as a wrong offset in the
  // next.
  EXPECT_TRUE(WordsAt(l.bigDriveFailureMap, 539));
  EXPECT_TRUE(WordsAt(l.bigRemappedBlocks, 555));
  EXPECT_TRUE(WordsAt(l.bigDriveReplacementMap, 811));
  EXPECT_TRUE(WordsAt(l.bigActiveSpareMap, 827));
  EXPECT_TRUE(BytesAt(l.bigSpareReplacement, 843));
  EXPECT_TRUE(WordsAt(l.bigReplacedMarkedOkMap, 971));
  EXPECT_EQ(l.bigDriveRebuilding, PatternByte(987));
  GetLogicalConfiguration(&l, r.data());
  EXPECT_EQ(l.physicalDriveCount, P16(10));
  EXPECT_EQ(l.driveAssignmentMap, P32(46));
  EXPECT_EQ(l.spareAssignmentMap, P32(52));
  EXPECT_TRUE(WordsAt(l.bigDriveAssignmentMap, 98));
  EXPECT_TRUE(WordsAt(l.bigSpareAssignmentMap, 114));

  PhysicalDriveRecord p{};
  GetPhysicalDrive(&p, r.data());
  EXPECT_EQ(p.bus, PatternByte(0));
  EXPECT_EQ(p.scsiId, PatternByte(1));
  EXPECT_EQ(p.blockSize, P16(2));
  EXPECT_EQ(p.blockCount, P32(4));
  EXPECT_EQ(p.reservedBlocks, P32(8));
  EXPECT_TRUE(BytesAt(p.model, 12));
  EXPECT_TRUE(BytesAt(p.serialNumber, 52));
  EXPECT_TRUE(BytesAt(p.firmwareRevision, 92));
  const FieldAt drive[] = {{p.inquiryBits, 100}, {p.makerMark, 101}, {p.lastFailureReason, 102},
                              {p.driveFlags1, 103}, {p.driveFlags2, 104}, {p.boxOnBus, 114},
                              {p.bayInBox, 115}};
  for (const auto& f : drive) EXPECT_EQ(f.value, PatternByte(f.offset)) << "offset " << f.offset;
  // The two connector bytes end where the box number begins at 114.
  EXPECT_TRUE(BytesAt(p.connector, 112));

  StorageBoxRecord b{};
  GetBusParams(&b, r.data());
  const FieldAt box[] = {{b.peripheralType, 0},     {b.removableMedium, 1},
                            {b.version, 2},            {b.misc, 3},
                            {b.busPresent, 36},        {b.alarmStatus, 107},
                            {b.temperatureStatus, 108}, {b.validAlarmBits, 109},
                            {b.alarmCount, 110},       {b.scsiDeviceRevision, 130},
                            {b.initiatorId, 212},      {b.targetId, 213},
                            {b.installedBoxMap, 264},  {b.connectionMode, 265},
                            {b.fastBusFaults, 308},    {b.ultra2BusFaults, 312},
                            {b.ultra3BusFaults, 316}};
  for (const auto& f : box) EXPECT_EQ(f.value, PatternByte(f.offset)) << "offset " << f.offset;
  EXPECT_EQ(b.installedDriveMap, P32(37));
  EXPECT_TRUE(WordsAt(b.alertCounts, 112));
  EXPECT_EQ(b.connectionInfo, P16(128));
  EXPECT_EQ(b.busBitMap, P32(200));
  EXPECT_EQ(b.ultraScsiBusFaults, P32(208));
  // The connector sits right before the map at 216, which is why its text form can run on into the
  // map's bytes.
  EXPECT_TRUE(BytesAt(b.connector, 214));
  EXPECT_TRUE(WordsAt(b.bigInstalledDriveMap, 216));
  EXPECT_TRUE(WordsAt(b.bigBusBitMap, 232));
  EXPECT_TRUE(WordsAt(b.bigBoxBitMap, 248));
  EXPECT_TRUE(BytesAt(b.chassisSerialRevision, 268));
  // Six serial numbers at steps of 32 bytes, from 180 to 340.
  GetStorageBoxSubSystem(&b, r.data());
  EXPECT_TRUE(BytesAt(b.systemControllerBoardSerial, 180));
  EXPECT_TRUE(BytesAt(b.powerBackplaneSerial, 212));
  EXPECT_TRUE(BytesAt(b.scsiDriveBackplaneSerial, 244));
  EXPECT_TRUE(BytesAt(b.fanModuleBoardSerial, 276));
  EXPECT_TRUE(BytesAt(b.powerSupply0Serial, 308));
  EXPECT_TRUE(BytesAt(b.powerSupply1Serial, 340));
  GetExternalBox(&b, r.data());
  // Six 32-bit values take offsets 0 to 23, the byte array follows at 24, and four more values
  // start at 28.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.externalWords[i], P32(4 * i));
  EXPECT_TRUE(BytesAt(b.externalBytes, 24));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.externalValues[i], P32(28 + 4 * i));
}

// Model, serial number and revision lie back to back (12 + 40 = 52, 52 + 40 = 92) and are filled
// completely. A writer that looked for a NUL instead of stopping at the field width would print
// them run together, which the newline after each run of letters rules out.
TEST(StorageRecords, FullWidthTextHasNoTerminator) {
  Reply r = Blank();
  PutText(&r, 12, std::string(40, 'M'));
  PutText(&r, 52, std::string(40, 'S'));
  PutText(&r, 92, std::string(8, 'F'));
  PhysicalDriveRecord pd{};
  GetPhysicalDrive(&pd, r.data());
  StorageRoot root{};
  root.family = kFamilyCiss;
  root.physicalDrives = &pd;
  const std::string text = Written(3, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_TRUE(Has(text, "Drive Model:\t\t" + std::string(40, 'M') + "\n"));
  EXPECT_TRUE(Has(text, "Drive SN:\t\t" + std::string(40, 'S') + "\n"));
  EXPECT_TRUE(Has(text, "Drive FW Revision:\t" + std::string(8, 'F') + "\n"));
}

// The text begins with the two connector bytes and continues until a NUL: "1I" at 214 and "ZZZZ"
// at 216 give "1IZZZZ".
TEST(StorageRecords, ConnectorTextRunsIntoFollowingBytesBounded) {
  Reply r = Blank();
  PutText(&r, 214, "1I");
  PutText(&r, 216, "ZZZZ");
  StorageBoxRecord b{};
  GetBusParams(&b, r.data());
  EXPECT_STREQ(b.connectorText, "1IZZZZ");
  // With no NUL anywhere in the reply, the length limit alone has to end the text. The record is
  // reused, so the earlier text must be replaced too.
  Reply all(kStorageReplySize, 'A');
  GetBusParams(&b, all.data());
  EXPECT_EQ(std::strlen(b.connectorText), kConnectorTextMax);
}

// --- Carriers ---

TEST(StorageCarriers, CissRecordLayout) {
  uint8_t rec[kCissRecordSize];
  // The buffer starts out dirty, so a byte the function forgets to clear stays 0xEE and fails the
  // zero checks at the end.
  std::memset(rec, 0xEE, sizeof rec);
  // The values after the length are unit 3, drive 9 and bus 5, all different so that a swap
  // between them is noticed.
  SetCcissPassThruCmd(rec, kOpSenseLogicalStatus, 1024, 3, 9, 5);
  // Byte 8 is the length of the 16-byte command block that starts at offset 12.
  EXPECT_EQ(rec[8], 16);
  EXPECT_EQ(rec[9], 0xA0);
  EXPECT_EQ(rec[10], 10);
  EXPECT_EQ(rec[11], 0);
  // The length appears twice in different byte orders: high byte first inside the command block
  // (04 00), low byte first in the record at offset 76 (00 04). Mixing them up would ask for 4
  // bytes instead of 1024.
  const uint8_t cdb[16] = {0x26, 3, 9, 0, 0, 5, 0x12, 0x04, 0x00};
  EXPECT_EQ(std::memcmp(rec + 12, cdb, 16), 0);
  EXPECT_EQ(rec[76], 0x00);
  EXPECT_EQ(rec[77], 0x04);
  // Samples the edges of the ranges that must stay zero: before the header, between the command
  // block and the length, and after the length.
  for (int i : {0, 7, 28, 75, 78, 83}) EXPECT_EQ(rec[i], 0) << i;
}

TEST(StorageCarriers, FibreCommandLayout) {
  uint8_t cmd[kFcCommandSize];
  // Dirty for the same reason as in the CISS test: what must be zero has to be written as zero.
  std::memset(cmd, 0xEE, sizeof cmd);
  SetPassThruCmd(cmd, kOpIdPhysicalDrive, 512, 1, 17);
  EXPECT_EQ(cmd[0], 0x26);
  EXPECT_EQ(cmd[1], 1);
  // The drive index is stored twice, here as a byte and again at offset 18 as a 16-bit value, so
  // both places have to change together.
  EXPECT_EQ(cmd[5], 17);
  EXPECT_EQ(cmd[6], 0x15);
  // 512 is stored high byte first here and low byte first at offset 20.
  EXPECT_EQ(cmd[7], 0x02);
  EXPECT_EQ(cmd[8], 0x00);
  EXPECT_EQ(cmd[16] | cmd[17] << 8, 0);
  EXPECT_EQ(cmd[18] | cmd[19] << 8, 17);
  EXPECT_EQ(cmd[20] | cmd[21] << 8, 512);
  EXPECT_EQ(cmd[24], 40);
  EXPECT_EQ(cmd[72], 0x26);
  for (int i : {2, 3, 4, 9, 15, 68, 71, 73, 75}) EXPECT_EQ(cmd[i], 0) << i;
}

// --- Drive states ---

struct DriveStateCase {
  const char* name;
  bool bigMaps;
  // Counts for the big maps only; small maps use a fixed 7 positions per bus, so those cases leave
  // it at 0.
  int drivesPerBus;
  int bus, id;
  uint32_t spareMap, failureMap;       // small maps
  // A word index and its bits for the spare map, then the same for the failure map. The other
  // words stay zero.
  int spareWord, spareBits, failWord, failBits;  // one word of the big maps
  int unitStatus, rebuilding;          // rebuilding position (big: raw value)
  // All three results are checked in each case, so a case also shows which states must not be set.
  int wantSpare, wantFailed, wantRebuilding;
};

class DriveStates : public ::testing::TestWithParam<DriveStateCase> {};

// Builds one controller, one logical drive and one physical drive, all with controller number 0,
// and lets the status check mark the physical one.
TEST_P(DriveStates, FromLogicalDriveMaps) {
  const DriveStateCase& t = GetParam();
  ControllerRecord ctl{};
  // Bit 0x80 of the controller's flags selects the big maps; the logical drive's own maps are both
  // filled in, whichever form is used.
  ctl.controllerFlags = t.bigMaps ? 0x80 : 0;
  ctl.drivesPerScsiBus = static_cast<uint8_t>(t.drivesPerBus);
  LogicalDriveRecord ld{};
  ld.spareAssignmentMap = t.spareMap;
  ld.driveFailureMap = t.failureMap;
  ld.bigSpareAssignmentMap[t.spareWord] = static_cast<uint16_t>(t.spareBits);
  ld.bigDriveFailureMap[t.failWord] = static_cast<uint16_t>(t.failBits);
  ld.unitStatus = static_cast<uint8_t>(t.unitStatus);
  // The same value goes into both the small and the big field, so the outcome depends on which one
  // the map form selects and on how it is read.
  ld.driveRebuilding = static_cast<uint8_t>(t.rebuilding);
  ld.bigDriveRebuilding = static_cast<uint8_t>(t.rebuilding);
  PhysicalDriveRecord pd{};
  pd.bus = static_cast<uint8_t>(t.bus);
  pd.scsiId = static_cast<uint8_t>(t.id);
  StorageRoot root{};
  root.controllers = &ctl;
  root.logicalDrives = &ld;
  root.physicalDrives = &pd;
  CheckDriveStatus(&root);
  EXPECT_EQ(pd.isSpare, t.wantSpare);
  EXPECT_EQ(pd.isFailed, t.wantFailed);
  EXPECT_EQ(pd.isRebuilding, t.wantRebuilding);
}

// Positions traced by hand: small bus 1 ID 2 is 9 and bus 2 ID 1 is 15; big bus 2 ID 5 with 14
// drives per bus is 33, so word 2, bit 1. The big rebuilding byte holds the position plus 128, so
// 17 is stored as 145 and the last position, 127, as 255. A rebuilding value of 99 matches no
// drive in these cases.
INSTANTIATE_TEST_SUITE_P(
    Storage, DriveStates,
    ::testing::Values(
        // small maps: p = bus x 7 + ID
        DriveStateCase{"SmallSpare", false, 0, 1, 2, 1u << 9, 0, 0, 0, 0, 0, 0, 99, 1, 0, 0},
        DriveStateCase{"SmallFailed", false, 0, 0, 3, 0, 1u << 3, 0, 0, 0, 0, 0, 99, 0, 1, 0},
        DriveStateCase{"SmallRebuilding", false, 0, 2, 1, 0, 0, 0, 0, 0, 0, 5, 15, 0, 0, 1},
        DriveStateCase{"SmallRebuildingNeedsStatus5", false, 0, 2, 1, 0, 0, 0, 0, 0, 0, 4, 15, 0, 0, 0},
        DriveStateCase{"SmallOtherBitOnly", false, 0, 0, 3, 1u << 4, 1u << 2, 0, 0, 0, 0, 5, 4, 0, 0, 0},
        // bus 4 ID 6 is position 34: past the 32-bit map, whatever its bits
        DriveStateCase{"SmallPastMapWidth", false, 0, 4, 6, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 99, 0, 0, 0},
        // big maps: p = drives per bus x bus + ID, bit p mod 16 of word p div 16
        DriveStateCase{"BigSpare", true, 16, 1, 2, 0, 0, 1, 1 << 2, 0, 0, 0, 0, 1, 0, 0},
        DriveStateCase{"BigFailed", true, 14, 2, 5, 0, 0, 0, 0, 2, 1 << 1, 0, 0, 0, 1, 0},
        DriveStateCase{"BigIgnoresSmallMaps", true, 16, 0, 3, 1u << 3, 1u << 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DriveStateCase{"BigRebuilding", true, 16, 1, 1, 0, 0, 0, 0, 0, 0, 5, 17 + 128, 0, 0, 1},
        DriveStateCase{"BigRebuildingNeedsStatus5", true, 16, 1, 1, 0, 0, 0, 0, 0, 0, 3, 17 + 128, 0, 0, 0},
        DriveStateCase{"BigLastPosition", true, 16, 7, 15, 0, 0, 7, 0x8000, 7, 0x8000, 5, 127 + 128, 1, 1, 1},
        // position 128 is past the eight words; p + 128 never fits the byte
        DriveStateCase{"BigPastEightWords", true, 16, 8, 0, 0, 0, 7, 0xFFFF, 7, 0xFFFF, 5, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DriveStateCase>& info) { return info.param.name; });

// The marks depend on the position alone, not on the controller number: a logical drive of
// controller 0 marks the drive at the same position on controller 1. Marks only accumulate, so the
// order of the logical drives does not matter.
TEST(DriveStates, MarkedAcrossControllersAndNeverCleared) {
  ControllerRecord c0{}, c1{};
  c0.controllerNumber = 0;
  c1.controllerNumber = 1;
  c0.next = &c1;
  LogicalDriveRecord marks{}, plain{};
  marks.controllerNumber = 0;
  marks.spareAssignmentMap = 1u << 2;
  marks.driveFailureMap = 1u << 2;
  marks.unitStatus = 5;
  marks.driveRebuilding = 2;
  plain.controllerNumber = 0;  // comes later and has no bits: must not clear
  marks.next = &plain;
  PhysicalDriveRecord pd{};
  pd.controllerNumber = 1;  // a drive of the other controller
  // Bus 0 ID 2 is position 2, the bit set in both maps and the value given as rebuilding.
  pd.scsiId = 2;
  StorageRoot root{};
  root.controllers = &c0;
  root.logicalDrives = &marks;
  root.physicalDrives = &pd;
  CheckDriveStatus(&root);
  EXPECT_EQ(pd.isSpare, 1);
  EXPECT_EQ(pd.isFailed, 1);
  EXPECT_EQ(pd.isRebuilding, 1);
}

// --- Writers ---

TEST(StorageReport, HierarchyMembership) {
  ControllerRecord c0{}, c1{};
  c0.controllerNumber = 0;
  c1.controllerNumber = 1;
  c0.next = &c1;
  LogicalDriveRecord l0{}, l1{};
  l0.controllerNumber = 0;
  l0.logicalDriveNumber = 0;
  // The small-map position is bus x 7 + ID, so bit 8 stands for bus 1 ID 1.
  l0.driveAssignmentMap = (1u << 1) | (1u << 8);  // bus 0 ID 1, bus 1 ID 1
  l1.controllerNumber = 1;
  l1.logicalDriveNumber = 4;
  l1.driveAssignmentMap = 1u << 1;
  l0.next = &l1;
  StorageBoxRecord b0{}, b1{}, b2{};
  b0.controllerNumber = 0;
  b0.boxNumber = 0;
  b0.bus = 0;
  // Bits 0 and 1. Sharing bit 1 with the logical drive's map is enough for the box to be listed
  // under it.
  b0.installedDriveMap = 0x3;
  b1.controllerNumber = 0;
  b1.boxNumber = 1;
  b1.bus = 1;
  b1.installedDriveMap = 1u << 8;
  b2.controllerNumber = 1;
  b2.boxNumber = 0;
  b2.bus = 0;
  // Bit 4 against bit 1 leaves no common bit, so this box does not appear in the tree even though
  // it belongs to the same controller as the logical drive.
  b2.installedDriveMap = 0x10;  // shares nothing with l1
  b0.next = &b1;
  b1.next = &b2;
  PhysicalDriveRecord p01{}, p02{}, p11{}, q01{};
  p01.controllerNumber = 0;
  p01.bus = 0;
  p01.scsiId = 1;
  p02.controllerNumber = 0;
  p02.bus = 0;
  p02.scsiId = 2;  // in the box, not in the logical drive
  p11.controllerNumber = 0;
  p11.bus = 1;
  p11.scsiId = 1;
  q01.controllerNumber = 1;
  q01.bus = 0;
  q01.scsiId = 1;
  p01.next = &p02;
  p02.next = &p11;
  p11.next = &q01;
  StorageRoot root{};
  root.family = kFamilyIda;
  root.controllers = &c0;
  root.logicalDrives = &l0;
  root.storageBoxes = &b0;
  root.physicalDrives = &p01;
  const std::string text = Written(1, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  // Cuts off the detailed sections, which name the same controllers and drives again and would
  // blur the comparison of the tree.
  const std::string view = text.substr(0, text.find("IDA Controller Information"));
  // Logical drive 4 of controller 1 still lists controller 0's box 0, which
  // holds bus 0 ID 1 of its map, under controller 0 without its own line.
  EXPECT_TRUE(Has(view,
                  "IDA Controller 0\n"
                  "---Logical Drive 0\n"
                  "------Storage Box 0\n"
                  "---------Physical Drive (Bus 0 ID 1)\n"
                  "------Storage Box 1\n"
                  "---------Physical Drive (Bus 1 ID 1)\n"
                  "------Storage Box 0\n"
                  "---------Physical Drive (Bus 0 ID 1)\n"
                  "IDA Controller 1\n"
                  "---Logical Drive 4\n"
                  "\n----------------------------------------\n"))
      << view;
}

TEST(StorageReport, HierarchyWithBigMaps) {
  ControllerRecord c{};
  // The flag and the drives per bus belong together: with 16 per bus, bus 1 ID 1 is position 17,
  // bit 1 of word 1.
  c.controllerFlags = 0x80;
  c.drivesPerScsiBus = 16;
  LogicalDriveRecord l{};
  l.bigMap = 1;
  l.bigDriveAssignmentMap[1] = 1 << 1;  // bus 1 ID 1 = position 17
  StorageBoxRecord b{};
  b.bigMap = 1;
  b.bus = 1;
  // Covers positions 16 and 17. The drive at 16 is in the box but not in the logical drive, so the
  // expected tree shows only ID 1.
  b.bigInstalledDriveMap[1] = 0x0003;
  PhysicalDriveRecord in{}, out{};
  in.bus = 1;
  in.scsiId = 1;
  out.bus = 1;
  out.scsiId = 0;
  in.next = &out;
  StorageRoot root{};
  root.family = kFamilyFibre;
  root.controllers = &c;
  root.logicalDrives = &l;
  root.storageBoxes = &b;
  root.physicalDrives = &in;
  // Set after the lists are linked, but before the report is written; it is the number printed
  // after "on SCSI Bus:".
  c.hostAdapter = 2;
  const std::string text = Written(1, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_TRUE(Has(text,
                  "FIBRE Controller 0 on SCSI Bus: 2\n---Logical Drive 0\n------Storage Box 0\n"
                  "---------Physical Drive (Bus 1 ID 1)\n\n"))
      << text;
}

TEST(StorageReport, FibreBoxHeadingHasNoColonAndHiddenConnectorSkipsBox) {
  StorageBoxRecord fibre{}, hidden{}, plain{};
  // This kind selects the Fibre Channel heading, which names the controller and, unlike the other
  // box heading, has no colon.
  fibre.kind = 2;
  fibre.controllerNumber = 3;
  // With this connector text the box is left out of the report. The box linked after it must still
  // be written, so skipping one cannot end the walk over the list.
  std::strcpy(hidden.connectorText, "1IZZZZ");
  hidden.boxNumber = 1;
  std::strcpy(plain.connectorText, "2E");
  plain.boxNumber = 2;
  fibre.next = &hidden;
  hidden.next = &plain;
  StorageRoot root{};
  root.family = kFamilyFibre;
  root.storageBoxes = &fibre;
  const std::string text = Written(1, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  const std::string heading = "Fibre Channel Storage Box for Controller 3";
  // The underline is exactly as long as the heading, so its length is computed from the text
  // instead of being typed out.
  EXPECT_TRUE(Has(text, "\n" + heading + "\n" + std::string(heading.size(), '-') + "\n"));
  EXPECT_FALSE(Has(text, heading + ":"));
  EXPECT_FALSE(Has(text, "Storage Box 1 Controller"));
  EXPECT_TRUE(Has(text, "\nStorage Box 2 Controller 0 Connector 2E:\n"));
}

TEST(StorageReport, ControllerLevelGatesAndDaughterCard) {
  ControllerRecord c{};
  // Copies four characters and no terminator, as the reply would deliver them.
  std::memcpy(c.firmwareRevision, "1.50", 4);
  c.marketingRevision = 'A';
  c.daughterCardType = 7;  // no text: the label stands alone
  c.scsiChipCount = 2;
  c.cacheSize = 64;
  c.boardId = 0x12345678;
  StorageRoot root{};
  root.family = kFamilyCiss;
  root.controllers = &c;
  const std::string l3 = Written(3, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  // A card type without text writes no newline either, so the next label continues on the same
  // line. The expected string pins this format.
  EXPECT_TRUE(Has(l3, "Daughter Card:\t\t\tSCSI Chip Count:\t\t2\n"));
  EXPECT_TRUE(Has(l3, "Cache Size:\t\t\t64KB\n"));  // board not in the megabyte list
  EXPECT_FALSE(Has(l3, "BoardID:"));
  const std::string l1 = Written(1, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_FALSE(Has(l1, "SCSI Chip Count"));
  EXPECT_FALSE(Has(l1, "Battery Count"));
  // Matching the three lines as one string shows that nothing else is written between them at
  // level 1.
  EXPECT_TRUE(Has(l1, "Logical Drives:\t\t\t0\nFirmware Revision:\t\t1.50\nMarketing Revision:\t\tA\n"));
  // Level 4 adds the board ID in hexadecimal, but the ROM revision is still held back; the next
  // test finds it at level 5.
  const std::string l4 = Written(4, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_TRUE(Has(l4, "BoardID:\t\t\t12345678\n"));
  EXPECT_FALSE(Has(l4, "ROM Firmware Revision"));
}

// A short revision is padded with NULs and a controller may leave a byte
// unset: neither reaches the report, where a NUL would end the line as text.
TEST(StorageReport, RevisionsWriteOnlyPrintableCharacters) {
  ControllerRecord c{};
  std::memcpy(c.firmwareRevision, "2.3\0", 4);
  // The literal is split because a hex escape takes every hex digit that follows: "\x011" would be
  // one escape instead of byte 1 and the character '1'. The two unprintable bytes are dropped and
  // "17" remains.
  std::memcpy(c.romFirmwareRevision, "\x01" "1\xff" "7", 4);
  c.marketingRevision = '\0';
  StorageRoot root{};
  root.family = kFamilyIda;
  root.controllers = &c;
  const std::string text = Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_TRUE(Has(text, "\nFirmware Revision:\t\t2.3\n"));
  EXPECT_TRUE(Has(text, "\nROM Firmware Revision:\t\t17\n"));
  // An unset revision leaves the value empty, but the label and its newline are still written.
  EXPECT_TRUE(Has(text, "\nMarketing Revision:\t\t\nDaughter Card:"));
}

// 32-bit block counts above 2^31 are counts, not negative numbers.
TEST(StorageReport, BlockCountsAreUnsigned) {
  // Each value has its top bit set, so printing it as signed would give a negative number;
  // 0xFFFFFFFE, for example, would come out as -2.
  LogicalDriveRecord ld{};
  ld.blockSize = 512;
  ld.blockCount = 0x80000000u;
  ld.blocksLeftToRecover = 0xFFFFFFFEu;
  PhysicalDriveRecord pd{};
  pd.blockSize = 512;
  pd.blockCount = 3000000000u;
  pd.reservedBlocks = 0x90000000u;
  StorageBoxRecord box{};
  box.ultraScsiBusFaults = 0xFFFFFFFFu;
  StorageRoot root{};
  root.family = kFamilyCiss;
  root.logicalDrives = &ld;
  root.physicalDrives = &pd;
  root.storageBoxes = &box;
  const std::string text = Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  // 2^31 blocks of 512 bytes are 2^40 bytes, or 1048576 MB, so the size calculation must not
  // overflow 32 bits or go negative.
  EXPECT_TRUE(Has(text, "\nBlocks:\t\t\t\t2147483648\nSize:\t\t\t\t1048576.00MB\n"));
  EXPECT_TRUE(Has(text, "\nBlocks left to recover:\t\t4294967294\n"));
  EXPECT_TRUE(Has(text, "\nBlocks:\t\t\t3000000000\n"));
  EXPECT_TRUE(Has(text, "\nReserved Blocks:\t2415919104\n"));
  EXPECT_TRUE(Has(text, "\nUltra-SCSI Bus Faults:\t\t4294967295\n"));
}

TEST(StorageReport, RebuildingLineOnlyForStatus5AndSpareMappingStaysInEntries) {
  LogicalDriveRecord ld{};
  ld.unitStatus = 4;
  ld.driveRebuilding = 3;
  // Both examples follow n = 7 x word + bit: word 0 bit 1 is 1, and word 4 bit 2 is 30.
  ld.bigActiveSpareMap[0] = 1 << 1;  // n = 1
  ld.bigActiveSpareMap[4] = 1 << 2;  // n = 30: past the 8 copied entries
  // Entry 1 takes bytes 2 and 3, low byte first: 0x1234 is 4660. Spare 30 has no entry to read and
  // is reported as 0, not with bytes from whatever follows the array.
  ld.spareReplacement[2] = 0x34;
  ld.spareReplacement[3] = 0x12;
  StorageRoot root{};
  root.family = kFamilyIda;
  root.logicalDrives = &ld;
  std::string text = Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  // The record still holds a rebuilding number, but at status 4 it has no meaning and must not be
  // printed.
  EXPECT_FALSE(Has(text, "Drive Rebuilding:"));
  EXPECT_TRUE(Has(text, "Spare 1 is mapped to 4660\nSpare 30 is mapped to 0\n"));
  ld.unitStatus = 5;
  text = Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_TRUE(Has(text, "Drive Rebuilding:\t3\n"));
  // Status 5 alone is not enough; the line also needs level 5.
  text = Written(4, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_FALSE(Has(text, "Drive Rebuilding:"));
}

TEST(StorageReport, MapForms) {
  LogicalDriveRecord ld{};
  ld.bigMap = 1;
  // A different value in each word makes the order visible: the highest word is printed first, as
  // four hex digits per word, so word 7 with value 8 leads with "0008".
  for (int w = 0; w < 8; ++w) ld.bigDriveFailureMap[w] = static_cast<uint16_t>(w + 1);
  StorageRoot root{};
  root.family = kFamilyCiss;
  root.logicalDrives = &ld;
  std::string text = Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  EXPECT_TRUE(Has(text, "Drive Failure Map:\t\t00080007000600050004000300020001h\n"));
  // The big words keep their values, so the output below also shows that they are ignored once the
  // record says small.
  ld.bigMap = 0;
  ld.driveFailureMap = 0xA;
  ld.driveAssignmentMap = 0xA;
  text = Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); });
  // The same value is padded to four digits in the failure map but not in the assignment map. The
  // two formats differ, and both are pinned here.
  EXPECT_TRUE(Has(text, "Drive Failure Map:\t\t000ah\n"));
  EXPECT_TRUE(Has(text, "Drive Assignment Map:\t\tah\n"));
}

// Headings belong to the records, not to the section, so an empty family leaves no trace even at
// the highest level tested.
TEST(StorageReport, EmptyRootWritesNothing) {
  StorageRoot root{};
  root.family = kFamilyIda;
  EXPECT_EQ(Written(5, [&](FILE* f) { PrintIDAStorageData(&root, f); }), "");
}

// --- Shell commands ---

// Paths reach the commands unchanged unless the shell would read them
// otherwise, so the commands on a real machine are the plain ones.
TEST(StorageShell, WordsQuotedOnlyWhenTheShellWouldReadThem) {
  // The empty word needs '' or it would vanish from the command line. Inside single quotes only
  // the quote itself is special, so it is written by closing the string, adding an escaped quote
  // and opening it again.
  const struct {
    const char* word;
    const char* shell;
  } cases[] = {
      {"/dev/", "/dev/"},
      {"/proc/scsi/vxlfcTS/", "/proc/scsi/vxlfcTS/"},
      {"/proc/scsi/sym53c8xx", "/proc/scsi/sym53c8xx"},
      {"/img/a-b_c.d+1,2:3=4@5%6/", "/img/a-b_c.d+1,2:3=4@5%6/"},
      {"", "''"},
      {"/image dir/dev/", "'/image dir/dev/'"},
      {"/proc/scsi/a;touch x;b", "'/proc/scsi/a;touch x;b'"},
      {"$HOME*?[a]", "'$HOME*?[a]'"},
      {"it's", "'it'\\''s'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellWord(c.word), c.shell) << c.word;
}

// A line longer than the limit is skipped whole, not split into pieces that
// would read as paths or names of their own; a last line without its
// newline still counts.
TEST(StorageShell, LinesOverTheLimitAreSkippedWhole) {
  std::vector<std::string> lines;
  // With a limit of 5, "abcde" just fits, the six characters of "abcdef" are dropped, and the
  // empty line is passed on like any other.
  ForEachCommandLine("printf 'abcde\\nabcdef\\n\\nxyz'", 5,
                     [&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"abcde", "", "xyz"}));
  lines.clear();
  // An overlong last line is dropped as well, even though no newline ever marks its end.
  ForEachCommandLine("printf 'abcdefgh'", 5, [&](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(lines.empty());

  std::string first;
  // A command that prints nothing gives false, which lets the caller tell "no output" from an
  // empty first line.
  EXPECT_FALSE(FirstCommandLine("true", &first));
  ASSERT_TRUE(FirstCommandLine("printf 'scsi2\\nscsi3\\n'", &first));
  EXPECT_EQ(first, "scsi2");
  // The command prints 100 zeros and 79 are kept: here a long line is shortened, whereas the line
  // loop above skips it.
  ASSERT_TRUE(FirstCommandLine("printf '%0100d\\n' 0", &first));
  EXPECT_EQ(first, std::string(79, '0'));
}

}  // namespace

// --- A recorded reply ---

// The main sample's CISS controller as its script records it, read the way
// the driver hands the replies back and decoded. The values are the ones the
// sample describes (two logical drives, six drives on IDs 0-5, the board of
// PCI subsystem 1000:9261, firmware 2.36, Ultra SCSI, two batteries, 128 MB
// of cache ...), written out here by hand rather than taken from the
// decoder's offsets.
class RecordedCissReply : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so a missing or broken script is
  // reported once instead of as a series of wrong values.
  void SetUp() override {
    const std::string text =
        testimage::ReadFile(std::string(SURVEY_SOURCE_DIR) + "/machines/sample-server/files/dev/cciss/c0d0");
    ASSERT_FALSE(text.empty());
    std::string error;
    ASSERT_EQ(platform::ParseControllerScript(text, &script_, &error), 0) << error;
  }
  // Drive and bus stay 0, since the requests made here differ only in opcode and unit. The failure
  // check is an EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns a reply.
  Reply Answer(int opcode, int unit = 0) {
    platform::ScriptAddress address;
    address.opcode = opcode;
    address.unit = unit;
    // Not zero-filled, so a field the simulator failed to write would not pass for an expected 0.
    Reply reply(kStorageStatusReplySize, 0xEE);
    EXPECT_EQ(platform::AnswerControllerCommand(script_, address, reply.data(), reply.size()), 0)
        << "opcode " << opcode;
    return reply;
  }
  platform::ControllerScript script_;
};

TEST_F(RecordedCissReply, DecodesToTheSamplesKnownValues) {
  ControllerRecord c{};
  // The temporary reply is gone at the end of the statement. That works because the record keeps
  // copies of the bytes, not pointers into the reply.
  GetControllerInfo(&c, Answer(0x11).data());
  EXPECT_EQ(c.logicalDriveCount, 2);
  // The length is given explicitly because the four characters fill the field and no terminator
  // can be relied on.
  EXPECT_EQ(std::string(c.firmwareRevision, 4), "2.36");
  EXPECT_EQ(std::string(c.romFirmwareRevision, 4), "2.36");
  EXPECT_EQ(c.drivePresentMap, 0x3Fu);  // IDs 0 to 5
  EXPECT_EQ(c.externalDriveMap, 0u);
  // The subsystem's device ID 9261 is in the high half and its vendor ID 1000 in the low half.
  EXPECT_EQ(c.boardId, 0x92611000u);
  EXPECT_EQ(c.marketingRevision, 'A');
  EXPECT_EQ(c.controllerFlags, 0x19);  // boot block ROM, more than 7 drives, daisy chaining
  EXPECT_EQ(c.controllerFlags & 0x80, 0) << "small drive maps";
  EXPECT_EQ(c.expandDisable, 0x01);
  EXPECT_EQ(c.scsiChipCount, 2);
  EXPECT_EQ(c.drivesPerScsiBus, 15);
  EXPECT_EQ(c.redundantModesSupported, 0x01);
  EXPECT_EQ(c.redundantStatus, 0x01);

  // The same record is carried on through the remaining controller replies, each adding its own
  // fields.
  GetControllerParams(&c, Answer(0x64).data());
  EXPECT_EQ(c.transferMode, 4);  // Ultra SCSI
  EXPECT_EQ(c.rebuildPriority, 128);
  EXPECT_EQ(c.expandPriority, 64);
  EXPECT_EQ(c.overtempWarning, 60);
  EXPECT_EQ(c.overtempShutdown, 70);
  EXPECT_EQ(c.cancelOvertemp, 55);

  GetControllerSubSystem(&c, Answer(0x66).data());
  // Compared as C strings, so the unused rest of each serial field has to read as NUL bytes,
  // unlike the revisions above.
  EXPECT_STREQ(c.lastPostedChassisSerial, "VXL2341A0042");
  EXPECT_STREQ(c.controllerSerial, "P56350DHQ3A0PD");
  EXPECT_STREQ(c.cacheSerial, "P56350DHQ3B1XC");

  GetControllerCacheInfo(&c, Answer(0xC1).data());
  EXPECT_EQ(c.readCacheMemory, 64);
  EXPECT_EQ(c.writeCacheMemory, 64);
  EXPECT_EQ(c.cacheStatus, 0x1u);  // configured and enabled
  // Equals the read and write parts above taken together, 64 + 64.
  EXPECT_EQ(c.cacheSize, 128);
  EXPECT_EQ(c.batteryCount, 2);
  EXPECT_EQ(c.batteryStatus, 0x3);  // both at good voltage
  EXPECT_EQ(c.cacheBoardPresent, 1);
  EXPECT_EQ(c.simmStatus, 0x01);

  LogicalDriveRecord ld{};
  GetLogicalDrive(&ld, Answer(0x10, 0).data());
  EXPECT_EQ(ld.blockSize, 512);
  // At 512 bytes a block this is about 36.4 billion bytes.
  EXPECT_EQ(ld.blockCount, 71132000u);
  EXPECT_EQ(ld.faultTolerance, 2);  // RAID 1
}
