// "VXLRUVD.CFG": the record codec and the locked read-modify-write through
// which the server instances of one machine share their ports, identifiers
// and the machine-wide session counter.
#include "server/base/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/shared_file.h"
#include "server/base/working_set.h"

namespace {

// Header field offsets.
constexpr size_t kHeaderNode = 4;
constexpr size_t kHeaderMachine = 68;
constexpr size_t kHeaderCounter = 132;
constexpr size_t kHeaderTime = 136;
constexpr size_t kHeaderInstance = 140;
constexpr size_t kNameWidth = 64;
// The offsets add up without gaps: 4 + 64 = 68 for the second text, 68 + 64 = 132 for the counter,
// and three words from there end at 144.
static_assert(kHeaderInstance + 4 == kConfigHeaderLength, "header layout");

// Instance record field offsets.
constexpr size_t kRecordName = 4;
constexpr size_t kRecordNameWidth = 260;
constexpr size_t kRecordId = 264;
constexpr size_t kRecordPort = 268;
constexpr size_t kRecordTime = 272;
constexpr size_t kRecordTag = 276;
constexpr size_t kRecordVersion = 280;  // four words
constexpr size_t kRecordText = 296;
constexpr size_t kRecordTextWidth = 16;
constexpr size_t kRecordByte = 312;
constexpr size_t kRecordReserved = 340;  // two words
static_assert(kRecordName + kRecordNameWidth == kRecordId, "record layout");
static_assert(kRecordVersion + 16 == kRecordText, "record layout");
static_assert(kRecordText + kRecordTextWidth == kRecordByte, "record layout");
// The 27 bytes between the single byte at 312 and the reserved words at 340 have no field here;
// the encoder leaves them zero.
static_assert(kRecordByte + 1 + 27 == kRecordReserved, "record layout");
static_assert(kRecordReserved + 8 == kConfigRecordLength, "record layout");
// DecodeRecord accepts up to 259 characters plus the terminator from the file, so a narrower
// struct member would be overrun by its copy.
static_assert(sizeof(VxlConfigRecord::name) == kRecordNameWidth, "record name width");
static_assert(sizeof(VxlConfigHeader::nodeName) == kNameWidth, "header name width");

// Leaves at least four name bytes after the length word, and keeps the unsigned subtraction in
// DecodeRecord from wrapping.
constexpr size_t kMinimumRecordLength = 8;
// More than a machine's instances will ever need; larger files are read
// this far and rewritten from what was read.
constexpr size_t kMaximumFileSize = 1024 * 1024;
constexpr int kConfigWaitSeconds = 3;
// Other instances read the file; it holds no secrets.
constexpr mode_t kConfigMode = 0644;
constexpr int kIdentifierTries = 1000;

// A kernel thread id is positive, which leaves 0 free to mean that no update is in progress.
int ThreadId() { return static_cast<int>(gettid()); }
// Read without holding the section. Comparing with the caller's own id is still reliable, because
// a thread's id is stored by that thread alone.
int Owner(const RUVOWorkingSet* ws) { return __atomic_load_n(&ws->configurationOwner, __ATOMIC_ACQUIRE); }
void SetOwner(RUVOWorkingSet* ws, int id) { __atomic_store_n(&ws->configurationOwner, id, __ATOMIC_RELEASE); }

// A text field: at most WIDTH - 1 characters, zero-padded.
void StoreText(uint8_t* out, size_t width, const char* text) {
  memset(out, 0, width);
  if (!text) return;
  const size_t n = strnlen(text, width - 1);
  memcpy(out, text, n);
}

// Decodes a header text, always terminated within its buffer.
void LoadText(char* out, size_t outSize, const uint8_t* in, size_t width) {
  // The limit leaves room for the terminator: a 64-byte field going into a 64-byte buffer yields
  // at most 63 characters.
  const size_t n = strnlen(reinterpret_cast<const char*>(in), width < outSize ? width : outSize - 1);
  memcpy(out, in, n);
  out[n] = '\0';
}

// Shorter records are legal, and a field they don't fully contain reads as 0. With a length of 272
// the port at 268 is still read, while the time at 272 would need 276 bytes and becomes 0.
uint32_t Field32(const uint8_t* record, uint32_t length, size_t offset) {
  return offset + 4 <= length ? le::Load32(record + offset) : 0;
}

// One record of LENGTH bytes; false when its name has no terminator inside
// the record's part of the name field.
bool DecodeRecord(const uint8_t* data, uint32_t length, VxlConfigRecord* record) {
  memset(record, 0, sizeof *record);
  // Points into the caller's buffer rather than owning the bytes, so the record is valid only as
  // long as that image.
  record->raw = data;
  record->length = length;
  // The caller has checked that length is at least 8. A record of 100 bytes has 96 bytes of name
  // to search, and a full one is limited to 260 so that later fields are not taken for name text.
  const size_t available = length - kRecordName < kRecordNameWidth ? length - kRecordName : kRecordNameWidth;
  const uint8_t* name = data + kRecordName;
  const void* end = memchr(name, 0, available);
  if (!end) return false;
  // The terminator is not copied; the memset above already supplied it.
  memcpy(record->name, name, static_cast<const uint8_t*>(end) - name);
  record->configurationId = Field32(data, length, kRecordId);
  record->port = Field32(data, length, kRecordPort);
  record->writeTime = Field32(data, length, kRecordTime);
  record->formatTag = Field32(data, length, kRecordTag);
  for (int i = 0; i < 4; ++i) record->version[i] = Field32(data, length, kRecordVersion + 4 * i);
  if (length >= kRecordText + kRecordTextWidth)
    LoadText(record->recordText, sizeof record->recordText, data + kRecordText, kRecordTextWidth);
  if (length > kRecordByte) record->recordByte = data[kRecordByte];
  return true;
}

std::string DataPath(const RUVOWorkingSet* ws, const char* name) { return std::string(ws->dataDirectory) + "/" + name; }

std::string ExtensionFilePath(const RUVOWorkingSet* ws, uint32_t id) {
  char digits[8];
  VxlRuvoBase32Value(id, digits, 6);
  return std::string(ws->dataDirectory) + "/EX" + digits + ".CFG";
}

bool FileExists(const std::string& path) {
  struct stat status{};
  return OSFileStatistics(path.c_str(), &status) == 0;
}

const char* OwnName(const RUVOWorkingSet* ws) { return ws->startup ? ws->startup->name : ""; }

// The port is the low half of the word: 0x00011F90 gives 0x1F90, which is 8080.
uint32_t OwnPort(const RUVOWorkingSet* ws) { return ws->portWord & 0xFFFFu; }

// A maintenance start writes its record under the delete name. The next write that goes through
// the records then drops it and unlinks its extension file.
void AppendOwnRecord(const RUVOWorkingSet* ws, uint32_t now, std::vector<uint8_t>* image) {
  VxlConfigRecord own{};
  own.length = kConfigRecordLength;
  const bool maintenance = ws->startup && (ws->startup->flags & kStartupMaintenance);
  snprintf(own.name, sizeof own.name, "%s", maintenance ? kConfigDeleteName : OwnName(ws));
  own.configurationId = ws->configurationId;
  own.port = OwnPort(ws);
  own.writeTime = now;
  own.formatTag = kConfigFormatTag;
  for (int i = 0; i < 4; ++i) own.version[i] = static_cast<uint32_t>(ws->version[i]);
  if (ws->startup) {
    memcpy(own.recordText, ws->startup->recordText, sizeof own.recordText);
    own.recordByte = ws->startup->recordByte;
  }
  uint8_t bytes[kConfigRecordLength];
  VxlRuvoEncodeConfigRecord(own, bytes);
  image->insert(image->end(), bytes, bytes + sizeof bytes);
}

// The kept records of the copy, in order, with the drop rules applied.
// Returns how many were kept.
int AppendOtherRecords(RUVOWorkingSet* ws, const VxlConfigurationCopy* copy, std::vector<uint8_t>* image) {
  int kept = 0;
  for (const VxlConfigRecord* record = copy->records; record; record = record->next) {
    // Tested before the own name, so a record that VxlRuvoRemoveConfiguration has renamed is
    // dropped here even if it was this instance's own. The match is exact, unlike the name
    // comparison below.
    if (strcmp(record->name, kConfigDeleteName) == 0) {
      if (ws->hooks.reloadExtension) ws->hooks.reloadExtension(ws, record->configurationId, -1);
      if (ws->hooks.deleteGoneExtensionFiles) ws->hooks.deleteGoneExtensionFiles(ws);
      unlink(ExtensionFilePath(ws, record->configurationId).c_str());
      continue;
    }
    // When kWsRecordNotWritten is set nothing adds the record again, so this skip is also how an
    // instance withdraws from the file.
    if (strcasecmp(record->name, OwnName(ws)) == 0) continue;  // written last
    const std::string extension = ExtensionFilePath(ws, record->configurationId);
    // A record lives as long as its extension file does; once that file is gone, the record is
    // left out of the new image.
    if (!FileExists(extension)) {
      if (DebugCategory(kDebugStartup | kDebugInformation))
        DebugOutput("VxlRuvoWriteConfiguration[%dw]: '%s' not found\n                                '%s' removed\n",
                    ws->listenSocket, extension.c_str(), record->name);
      continue;
    }
    // An offset is kept instead of a pointer because the insert may move the vector's storage. The
    // raw bytes are copied, not re-encoded, so records of another length and bytes this code
    // doesn't decode survive unchanged.
    const size_t at = image->size();
    image->insert(image->end(), record->raw, record->raw + record->length);
    // The writing instance claims its port: another record holding the same number gets 0 instead.
    // The length test keeps the store inside records that end before the port field.
    if (record->length >= kRecordPort + 4 && record->port == OwnPort(ws))
      le::Store32(image->data() + at + kRecordPort, 0);
    ++kept;
  }
  return kept;
}

bool WriteImage(int fd, const std::vector<uint8_t>& image) {
  if (OSWriteAllAt(fd, image.data(), image.size(), 0) != 0) return false;
  // Cuts off what remains of a longer old file, for example from 840 bytes (two records) to 492
  // (one). The sync comes last so that it covers both the data and the new size.
  return ftruncate(fd, static_cast<off_t>(image.size())) == 0 && fsync(fd) == 0;
}

// Between the read and the write of an update that does not come from the
// start-up: the machine-wide counter in the file moves on whoever wrote it
// last, so writing this instance's older value back would hand out numbers
// twice. A file made anew starts lower: then this instance's value stays.
void AdoptSharedCounter(RUVOWorkingSet* ws) {
  // A counter from a file of another node is ignored. The test also ensures that the configuration
  // exists for the next line. With 120 in the file and 100 here, this instance continues at 120.
  if (!VxlRuvoConfigurationIsThisMachine(ws)) return;
  const uint32_t shared = ws->configuration->header.sessionCounter;
  if (shared > ws->sessionCounter) ws->sessionCounter = shared;
}

// Ends the update begun by VxlRuvoReadConfiguration on this thread.
void EndUpdate(RUVOWorkingSet* ws) {
  // Makes a repeated call harmless: after the first one the owner is 0, so the section is not left
  // twice.
  if (Owner(ws) != ThreadId()) return;
  // Closing the descriptor also gives up the file lock, so whatever has to be written must be
  // written before this. The decoded copy stays in the working set until the next read.
  if (ws->configurationFd >= 0) close(ws->configurationFd);
  ws->configurationFd = -1;
  // Cleared while the section is still held. Afterwards it could wipe out the id that the next
  // thread has just stored.
  SetOwner(ws, 0);
  OSEndCriticalSection(kSectionConfigFile, VXL_HERE);
}

}  // namespace

VxlConfigurationCopy* VxlRuvoDecodeConfiguration(unsigned* root, VxlPoolGroup* group, const uint8_t* data,
                                                 size_t size) {
  auto* copy = VxlRuvoNew<VxlConfigurationCopy>(root, group, 1, VXL_HERE);
  copy->usable = 1;
  copy->image = static_cast<uint8_t*>(VxlRuvoCallocMemory(root, group, size + 1, 1, VXL_HERE));
  if (data && size) memcpy(copy->image, data, size);
  copy->size = data ? size : 0;
  const uint8_t* image = copy->image;
  // The size is tested first, so the length word is not read from a shorter file. A file failing
  // either test yields a copy with no header and no records.
  if (copy->size < kConfigHeaderLength || le::Load32(image) != kConfigHeaderLength) return copy;
  copy->hasHeader = 1;
  VxlConfigHeader& header = copy->header;
  header.length = kConfigHeaderLength;
  LoadText(header.nodeName, sizeof header.nodeName, image + kHeaderNode, kNameWidth);
  LoadText(header.machineName, sizeof header.machineName, image + kHeaderMachine, kNameWidth);
  header.sessionCounter = le::Load32(image + kHeaderCounter);
  header.writeTime = le::Load32(image + kHeaderTime);
  header.instanceId = le::Load32(image + kHeaderInstance);

  VxlConfigRecord** tail = &copy->records;
  size_t offset = kConfigHeaderLength;
  // The offset never passes the size, because a step adds at most the remainder; the subtraction
  // therefore cannot wrap. With 492 bytes the offset goes from 144 to 492 and the loop ends at
  // remainder 0.
  while (copy->size - offset >= kMinimumRecordLength) {
    const uint32_t length = le::Load32(image + offset);
    if (length == 0) break;
    // Comparing with the remainder avoids adding an unchecked length to the offset. Records
    // decoded before a bad one are kept.
    if (length < kMinimumRecordLength || length > copy->size - offset) break;
    VxlConfigRecord decoded;
    if (!DecodeRecord(image + offset, length, &decoded)) break;
    auto* record = VxlRuvoNew<VxlConfigRecord>(root, group, 1, VXL_HERE);
    *record = decoded;
    *tail = record;
    // Appending at the tail preserves file order, which AppendOtherRecords carries over into the
    // rewritten file.
    tail = &record->next;
    offset += length;
  }
  return copy;
}

void VxlRuvoFreeConfiguration(VxlConfigurationCopy* copy) {
  if (!copy) return;
  for (VxlConfigRecord* record = copy->records; record;) {
    VxlConfigRecord* next = record->next;
    VxlRuvoFreeMemory(record, VXL_HERE);
    record = next;
  }
  // The records' raw pointers lead into this block, so no record may be used after this call.
  VxlRuvoFreeMemory(copy->image, VXL_HERE);
  VxlRuvoFreeMemory(copy, VXL_HERE);
}

void VxlRuvoEncodeConfigHeader(const VxlConfigHeader& header, uint8_t out[kConfigHeaderLength]) {
  le::Store32(out, kConfigHeaderLength);
  StoreText(out + kHeaderNode, kNameWidth, header.nodeName);
  StoreText(out + kHeaderMachine, kNameWidth, header.machineName);
  le::Store32(out + kHeaderCounter, header.sessionCounter);
  le::Store32(out + kHeaderTime, header.writeTime);
  le::Store32(out + kHeaderInstance, header.instanceId);
}

void VxlRuvoEncodeConfigRecord(const VxlConfigRecord& record, uint8_t out[kConfigRecordLength]) {
  // Clears the gap after the single byte and the reserved words, which no store below touches. The
  // length, next and raw members of the input are ignored; the full 348 bytes are produced.
  memset(out, 0, kConfigRecordLength);
  le::Store32(out, kConfigRecordLength);
  StoreText(out + kRecordName, kRecordNameWidth, record.name);
  le::Store32(out + kRecordId, record.configurationId);
  le::Store32(out + kRecordPort, record.port);
  le::Store32(out + kRecordTime, record.writeTime);
  le::Store32(out + kRecordTag, record.formatTag);
  for (int i = 0; i < 4; ++i) le::Store32(out + kRecordVersion + 4 * i, record.version[i]);
  // The member may fill all 16 bytes without a terminator, so it is copied into a buffer one byte
  // longer before being treated as a string. StoreText then keeps at most 15 characters.
  char text[kRecordTextWidth + 1] = {};
  memcpy(text, record.recordText, kRecordTextWidth);
  StoreText(out + kRecordText, kRecordTextWidth, text);
  out[kRecordByte] = record.recordByte;
}

int VxlRuvoConfigurationIsThisMachine(const RUVOWorkingSet* ws) {
  const VxlConfigurationCopy* copy = ws ? ws->configuration : nullptr;
  if (!copy || !copy->hasHeader) return 0;
  return strlen(copy->header.nodeName) == strlen(ws->systemName) &&
                 strcasecmp(copy->header.nodeName, ws->systemName) == 0
             ? 1
             : 0;
}

// The first match in file order wins, ignoring case. The record belongs to the copy and is gone
// after the next VxlRuvoReadConfiguration.
VxlConfigRecord* VxlRuvoFindConfigRecord(const VxlConfigurationCopy* copy, const char* name) {
  if (!copy || !name) return nullptr;
  for (VxlConfigRecord* record = copy->records; record; record = record->next)
    if (strcasecmp(record->name, name) == 0) return record;
  return nullptr;
}

void VxlRuvoReadConfiguration(RUVOWorkingSet* ws) {
  // The section keeps out the other threads of this process, the file lock the other processes.
  // Both stay held on every return below, even when the open fails, so the caller must still end
  // the update on this same thread.
  OSCriticalSection(kSectionConfigFile, VXL_HERE);
  SetOwner(ws, ThreadId());
  VxlRuvoFreeConfiguration(ws->configuration);
  ws->configuration = nullptr;
  const std::string path = DataPath(ws, kConfigFileName);
  ws->configurationFd =
      VxlRuvoOpenSharedFileWithWait(path.c_str(), O_RDWR | O_CREAT, F_WRLCK, kConfigMode, kConfigWaitSeconds);
  if (ws->configurationFd < 0) return;
  struct stat status{};
  // A newly created file is empty and leaves the configuration null, which
  // VxlRuvoWriteConfiguration takes as permission to build the file from scratch.
  if (fstat(ws->configurationFd, &status) != 0 || status.st_size <= 0) return;
  size_t size = static_cast<size_t>(status.st_size);
  if (size > kMaximumFileSize) size = kMaximumFileSize;
  std::vector<uint8_t> bytes(size);
  size_t have = 0;
  OSReadAll(ws->configurationFd, bytes.data(), size, 0, &have);
  ws->configuration = VxlRuvoDecodeConfiguration(&ws->poolRoot, &ws->poolGroup, bytes.data(), have);
  // After a short read the later records are unknown. Marking the copy keeps the write from
  // replacing the file with only the part that was read.
  if (have < size) ws->configuration->usable = 0;
}

void VxlRuvoWriteConfiguration(RUVOWorkingSet* ws) {
  if (Owner(ws) != ThreadId()) return;
  const VxlConfigurationCopy* copy = ws->configuration;
  // Counts the records in the new image. It decides below whether this was the last instance, so 0
  // must mean that none remain and nothing else.
  int written = 0;
  if (ws->configurationFd >= 0 && (!copy || copy->usable)) {
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    VxlConfigHeader header{};
    header.length = kConfigHeaderLength;
    snprintf(header.nodeName, sizeof header.nodeName, "%s", ws->systemName);
    snprintf(header.machineName, sizeof header.machineName, "%s", ws->machineName);
    // The counter comes from the working set, not from the copy; callers outside start-up must
    // therefore run AdoptSharedCounter between read and write.
    header.sessionCounter = ws->sessionCounter;
    header.writeTime = now;
    header.instanceId = ws->instanceId;
    std::vector<uint8_t> image(kConfigHeaderLength);
    VxlRuvoEncodeConfigHeader(header, image.data());
    // A file without a usable header is rebuilt from this instance alone.
    if (copy && copy->hasHeader) written += AppendOtherRecords(ws, copy, &image);
    if (!(ws->flags & kWsRecordNotWritten)) {
      AppendOwnRecord(ws, now, &image);
      ++written;
    }
    if (!WriteImage(ws->configurationFd, image) && DebugCategory(kDebugStartup | kDebugInformation))
      DebugOutput("VxlRuvoWriteConfiguration[%dw]: write failed, error %d\n", ws->listenSocket, errno);
  } else {
    written = -1;  // nothing was written, so nothing tells that no record remains
  }
  if (written == 0 && (ws->flags & kWsDeleteExtensionFiles)) {
    DeleteConfiguration(ws);
    return;
  }
  EndUpdate(ws);
}

// Ends the update without writing, so changes made to the decoded copy don't reach the file.
void CloseConfiguration(RUVOWorkingSet* ws) { EndUpdate(ws); }

void DeleteConfiguration(RUVOWorkingSet* ws) {
  // The update ends first, so the hook runs without the section and the file lock.
  EndUpdate(ws);
  if (ws->hooks.deleteOwnExtensionFiles) ws->hooks.deleteOwnExtensionFiles(ws);
}

void VxlRuvoUpdateConfiguration(RUVOWorkingSet* ws, int timeSlot) {
  if (timeSlot >= 0 && timeSlot < kWsTimeSlots) ws->timeSlots[timeSlot] = time(nullptr);
  // Besides leaving the work to the other update, this prevents a nested read on the same thread
  // from freeing the copy being changed.
  if (Owner(ws) != 0) return;  // the update in progress writes the file
  VxlRuvoReadConfiguration(ws);
  AdoptSharedCounter(ws);
  VxlRuvoWriteConfiguration(ws);
}

uint32_t VxlRuvoGetNextUser(RUVOWorkingSet* ws) {
  // Inside this thread's own update the counter goes out with that update.
  if (Owner(ws) == ThreadId()) return ws->sessionCounter++;
  // Taken before the configuration section, in the same order as in VxlRuvoRemoveConfiguration.
  // Reversing the order in one of them could deadlock the two.
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  VxlRuvoReadConfiguration(ws);
  AdoptSharedCounter(ws);
  // Incremented before the write so that the file holds the next free number: with 120 adopted,
  // this call returns 120 and stores 121 for the next instance.
  const uint32_t number = ws->sessionCounter++;
  VxlRuvoWriteConfiguration(ws);
  return number;
}

void VxlRuvoRemoveConfiguration(RUVOWorkingSet* ws, const char* name) {
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  VxlRuvoReadConfiguration(ws);
  AdoptSharedCounter(ws);
  if (VxlRuvoConfigurationIsThisMachine(ws)) {
    // Only the decoded name changes, not the raw bytes. That is enough, because the write checks
    // the decoded name and drops the record together with its extension file.
    if (VxlConfigRecord* record = VxlRuvoFindConfigRecord(ws->configuration, name))
      snprintf(record->name, sizeof record->name, "%s", kConfigDeleteName);
  }
  // Not cleared here, so later writes from this working set leave out its own record as well.
  ws->flags |= kWsRecordNotWritten;
  VxlRuvoWriteConfiguration(ws);
}

uint32_t VxlRuvoNewConfigurationId(RUVOWorkingSet* ws) {
  for (int attempt = 0; attempt < kIdentifierTries; ++attempt) {
    uint32_t random = 0;
    // Without random bytes the attempt number is spread over 32 bits instead, so repeated tries
    // within one second still give different identifiers. Attempt 0 yields the plain time.
    if (getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint32_t>(attempt) * 2654435761u;
    // Unsigned arithmetic wraps by definition: a time of 1000 minus 1001 gives 0xFFFFFFFF, a valid
    // identifier.
    const uint32_t id = static_cast<uint32_t>(time(nullptr)) - random;
    // 0 is the failure result and cannot be handed out.
    if (id == 0) continue;
    const std::string path = ExtensionFilePath(ws, id);
    // Exclusive creation is the reservation itself: of two instances trying the same identifier,
    // one creates the file and the other moves on to a new number.
    const int fd = VxlRuvoOpenSharedFileWithWait(path.c_str(), O_RDWR | O_CREAT | O_EXCL, F_WRLCK, kConfigMode, 0);
    if (fd >= 0) {
      // The empty file stays behind as the claim, and its existence is what lets other instances
      // keep the record when they rewrite the configuration.
      close(fd);
      return id;
    }
  }
  return 0;
}
