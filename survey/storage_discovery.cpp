// Finds the array controllers of the three families through their device
// nodes, sends them the controller commands and builds the record lists of
// one storage root each; derives the physical drives' states from the
// logical drives' maps; releases the roots.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/storage_request.h"
#include "survey/physmem.h"
#include "survey/status.h"
#include "survey/storage.h"
#include "survey/storage_internal.h"

namespace {

// Node names and the diagnostics written to standard output.
constexpr char kIdaNode[] = "/dev/ida/c%dd%d";
constexpr char kCissNode[] = "/dev/cciss/c%dd0";
constexpr char kDevDirectory[] = "/dev/";
constexpr char kFcProcDirectory[] = "/proc/scsi/vxlfcTS/";
constexpr char kFindDisksTail[] = " -name \"sd[a-z]\" 2>/dev/null";
// The leading * directly follows the quoted directory path, so the shell expands it to the entries
// below. Eight two-digit hex fields spell the key for grep, and cut keeps the second
// space-separated word of a matching line.
constexpr char kFcKeyFormat[] =
    "* 2>/dev/null | grep -i %.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x 2>/dev/null | cut -d' ' -f2 "
    "2>/dev/null";
constexpr char kHostPrefix[] = "scsi";

constexpr char kMsgIdController[] = "ID Controller rc = %x\n";
constexpr char kMsgControllerParams[] = "Sense Controller Params rc = %x\n";
constexpr char kMsgSubSystem[] = "Sense SubSystem rc = %x\n";
constexpr char kMsgRedundant[] = "Sense Redundant rc = %x\n";
constexpr char kMsgCacheConfig[] = "Sense Cache Config rc = %x\n";
constexpr char kMsgIdLogicalDrive[] = "ID Logical Drive rc = %x\n";
constexpr char kMsgLogicalStatus[] = "Sense Logical Drive status rc = %x\n";
constexpr char kMsgLogicalConfig[] = "Sense Logical Drive configuration rc = %x\n";
constexpr char kMsgBusParams[] = "Sense Bus Parameters rc = %x\n";
constexpr char kMsgExternalBox[] = "Sense external Box rc = %x\n";

// Exit status for memory failure in the CISS and Fibre Channel scans; the IDA scan reports
// kStatusNoMemory through the root instead.
constexpr int kOutOfMemoryExit = 3;
constexpr int kMaxControllers = 256;  // far beyond any driver; keeps the scans finite
constexpr int kPhysicalDriveScan = 128;
constexpr int kBusScan = 8;
constexpr int kLineMax = 79;          // a pipe line, as the commands print them
constexpr std::size_t kIdentifierSize = 12;
constexpr std::size_t kKeySize = 8;

using Fd = platform::UniqueFd;

// Value-initialises the record, so fields whose command fails keep a defined starting value.
// Returns null when memory runs out, which leaves the caller to unwind (IDA) or exit
// (NewRecordOrExit).
template <typename T>
T* NewRecord() {
  return new (std::nothrow) T{};
}

// Appends at the tail so the lists keep discovery order.
template <typename T>
void Append(T** head, T* rec) {
  while (*head) head = &(*head)->next;
  *head = rec;
}

template <typename T>
void Release(T** head) {
  T* p = *head;
  while (p) {
    // The link must be read before the delete, since it lives in the record being freed.
    T* next = p->next;
    delete p;
    p = next;
  }
  *head = nullptr;
}

// The format must hold exactly one %x, which is why rc is converted to unsigned: an rc of -1
// prints as ffffffff. The flush puts the line out before the next command is sent.
void Report(const char* format, int rc) {
  std::printf(format, static_cast<unsigned>(rc));
  std::fflush(stdout);
}

// Both numbers are passed for either format; kCissNode has one %d, so printf ignores the second
// argument there. With controller numbers below kMaxControllers the longest path is far shorter
// than the buffer.
std::string NodePath(const char* format, int c, int d) {
  char path[64];
  std::snprintf(path, sizeof path, format, c, d);
  return path;
}

// --- IDA family: the 1296-byte request carries the reply inline. ---

struct IdaChannel {
  // Borrowed: GetIDAInfo opens a node per controller and closes it after the scan, so the channel
  // must not close it.
  int fd;
  uint8_t request[kIdaRequestSize];
  const uint8_t* reply() const { return request + kIdaReplyOffset; }
};

// A failing command leaves a cleared reply.
bool IdaCommand(IdaChannel* ch, uint8_t opcode, int unit, uint32_t block) {
  // The same buffer serves every command, so the previous reply and arguments are wiped before the
  // new ones are filled in.
  std::memset(ch->request, 0, sizeof ch->request);
  ch->request[0] = opcode;
  ch->request[2] = static_cast<uint8_t>(unit);
  le::Store32(ch->request + 4, block);
  if (platform::DeviceControl(ch->fd, platform::kIdaPassthru, ch->request) == 0) return true;
  std::memset(ch->request + kIdaReplyOffset, 0, kIdaRequestSize - kIdaReplyOffset);
  return false;
}

// Puts the drive number with its high bit set into the top byte: index 3 gives 0x83000000, which
// Store32 places as 0x83 in request byte 7. Indexes 0 to 127 fit; 128 would shift out to zero.
uint32_t IdaDriveBlock(int index) { return static_cast<uint32_t>(0x80 + index) << 24; }

// Returns false when memory ran out.
bool ScanIdaController(StorageRoot* root, IdaChannel* ch, int c, bool* more) {
  *more = false;
  // Returning true with *more still false tells GetIDAInfo to stop without an error, whereas false
  // means out of memory. This failure is not added to failedCommands.
  if (!IdaCommand(ch, kOpIdController, 0, 0)) return true;  // the family's scan ends
  auto* ctl = NewRecord<ControllerRecord>();
  if (!ctl) return false;
  ctl->controllerNumber = c;
  ctl->hostAdapter = -1;
  GetControllerInfo(ctl, ch->reply());
  // Appended before the remaining commands, so the root already owns the record if a later
  // allocation fails and CleanUpStorageData can free it.
  Append(&root->controllers, ctl);
  using CopyFn = void (*)(ControllerRecord*, const uint8_t*);
  const struct {
    uint8_t opcode;
    CopyFn copy;
  } senses[] = {{kOpSenseControllerParams, GetControllerParams},
                {kOpSenseSubSystem, GetControllerSubSystem},
                {kOpSenseRedundant, GetRedControllerInfo},
                {kOpSenseCacheConfig, GetControllerCacheInfo}};
  for (const auto& s : senses) {
    // The copy runs after a failure too; IdaCommand has cleared the reply by then, so those fields
    // become zero.
    if (!IdaCommand(ch, s.opcode, 0, 0)) ++root->failedCommands;
    s.copy(ctl, ch->reply());
  }
  // Bit 7 of the flags selects the big drive maps over the 32-bit ones. The choice is stored in
  // each logical drive and box record, and CheckDriveStatus tests the same bit.
  const int bigMap = (ctl->controllerFlags & 0x80) ? 1 : 0;
  // IDA units are numbered from 1, so a count of 3 asks for units 1, 2 and 3; PassLogicalDrives
  // counts the same drives from 0.
  for (int u = 1; u <= ctl->logicalDriveCount; ++u) {
    // A unit that cannot be identified gets no record and is not counted as a failed command; only
    // the two sense commands below count.
    if (!IdaCommand(ch, kOpIdLogicalDriveIda, u, 0)) continue;
    auto* ld = NewRecord<LogicalDriveRecord>();
    if (!ld) return false;
    ld->controllerNumber = c;
    ld->logicalDriveNumber = u;
    ld->bigMap = bigMap;
    GetLogicalDrive(ld, ch->reply());
    Append(&root->logicalDrives, ld);
    // Each command overwrites the shared reply, so it has to be copied into the record before the
    // next one is sent.
    if (IdaCommand(ch, kOpSenseLogicalStatus, u, 0)) GetLogicalStatus(ld, ch->reply());
    else ++root->failedCommands;
    if (IdaCommand(ch, kOpSenseLogicalConfig, u, 0)) GetLogicalConfiguration(ld, ch->reply());
    else ++root->failedCommands;
  }
  for (int i = 0; i < kPhysicalDriveScan; ++i) {
    // Bit 0 of reply byte 103 gates the record; GetPhysicalDrive later stores that byte as
    // driveFlags1. All 128 indexes are tried because drives may leave gaps, and a miss is skipped
    // without being counted.
    if (!IdaCommand(ch, kOpIdPhysicalDrive, 0, IdaDriveBlock(i)) || !(ch->reply()[103] & 1))
      continue;
    auto* pd = NewRecord<PhysicalDriveRecord>();
    if (!pd) return false;
    pd->controllerNumber = c;
    pd->driveIndex = i;
    GetPhysicalDrive(pd, ch->reply());
    Append(&root->physicalDrives, pd);
  }
  for (int b = 0; b < kBusScan; ++b) {
    // The bus number travels in the block field here. A zero in reply byte 36, which GetBusParams
    // stores as busPresent, means no box record for this bus.
    if (!IdaCommand(ch, kOpSenseBusParams, 0, static_cast<uint32_t>(b)) || ch->reply()[36] == 0)
      continue;
    auto* box = NewRecord<StorageBoxRecord>();
    if (!box) return false;
    box->controllerNumber = c;
    // Box and bus numbers are equal in this family, so a skipped bus leaves a gap; CissBoxes
    // numbers its boxes consecutively instead.
    box->boxNumber = b;
    box->bus = b;
    box->bigMap = bigMap;
    GetBusParams(box, ch->reply());
    Append(&root->storageBoxes, box);
    if (IdaCommand(ch, kOpSenseSubSystem, 0, static_cast<uint32_t>(b)))
      GetStorageBoxSubSystem(box, ch->reply());
    else ++root->failedCommands;
    if (IdaCommand(ch, kOpSenseExternalBox, 0, static_cast<uint32_t>(b)))
      GetExternalBox(box, ch->reply());
    else ++root->failedCommands;
  }
  *more = true;
  return true;
}

// --- CISS and Fibre Channel: records that name a separate reply buffer. ---

struct PassChannel {
  // Borrowed from the UniqueFd of the scanning function, which must outlive every command sent on
  // the channel.
  int fd;
  bool fibre;  // Fibre Channel command record, else CISS pass-through
  // The CISS path uses only this record; the Fibre Channel path uses argument and command instead.
  // The reply buffer is shared and sized for the longest reply.
  uint8_t record[kCissRecordSize];
  uint8_t argument[kFcArgumentSize];
  uint8_t command[kFcCommandSize];
  uint8_t reply[kStorageStatusReplySize];
  // Result of the latest command. The next PassCommand overwrites it, so a failure has to be
  // reported before another command goes out.
  int rc;
};

// index: the physical drive index (CDB byte 2) or, for Fibre Channel, the
// index argument (drive index or bus). The reply is cleared first.
bool PassCommand(PassChannel* ch, uint8_t opcode, int logicalDrive, int index, int bus) {
  // Logical drive status is copied from offsets as high as 987, so that command asks for the
  // longer reply; the others use the shorter length.
  const std::size_t length =
      opcode == kOpSenseLogicalStatus ? kStorageStatusReplySize : kStorageReplySize;
  std::memset(ch->reply, 0, sizeof ch->reply);
  platform::ControllerRequest req{};
  req.reply = ch->reply;
  req.replySize = length;
  unsigned long code;
  if (ch->fibre) {
    std::memset(ch->argument, 0, sizeof ch->argument);
    // The bus argument is not forwarded on this path; Fibre Channel callers pass 0 for it.
    SetPassThruCmd(ch->command, opcode, length, logicalDrive, index);
    req.record = ch->argument;
    req.recordSize = sizeof ch->argument;
    req.command = ch->command;
    req.commandSize = sizeof ch->command;
    code = platform::kFcCommand;
  } else {
    SetCcissPassThruCmd(ch->record, opcode, length, logicalDrive, index, bus);
    req.record = ch->record;
    req.recordSize = sizeof ch->record;
    code = platform::kCissPassthru;
  }
  ch->rc = platform::ControllerRequestControl(ch->fd, code, &req);
  return ch->rc == 0;
}

// Ends the process without unwinding, so code after NewRecordOrExit can use the pointer unchecked.
[[noreturn]] void OutOfMemory() { std::exit(kOutOfMemoryExit); }

template <typename T>
T* NewRecordOrExit() {
  T* rec = NewRecord<T>();
  if (!rec) OutOfMemory();
  return rec;
}

// Controller commands common to CISS and Fibre Channel; `count` says whether
// failures count as failed commands. Returns the record, not yet appended.
ControllerRecord* PassControllerInfo(StorageRoot* root, PassChannel* ch, int c, bool count) {
  // Without an identify reply there is no drive count or flags to work from, so the caller gets
  // null and drops this controller.
  if (!PassCommand(ch, kOpIdController, 0, 0, 0)) {
    Report(kMsgIdController, ch->rc);
    return nullptr;
  }
  auto* ctl = NewRecordOrExit<ControllerRecord>();
  ctl->controllerNumber = c;
  ctl->hostAdapter = -1;
  GetControllerInfo(ctl, ch->reply);
  using CopyFn = void (*)(ControllerRecord*, const uint8_t*);
  // The table pairs each command with its copy function and message. A cache configuration failure
  // is printed but not counted, even when `count` is true.
  const struct {
    uint8_t opcode;
    CopyFn copy;
    const char* message;
    bool counted;
  } senses[] = {{kOpSenseControllerParams, GetControllerParams, kMsgControllerParams, true},
                {kOpSenseSubSystem, GetControllerSubSystem, kMsgSubSystem, true},
                {kOpSenseRedundant, GetRedControllerInfo, kMsgRedundant, true},
                {kOpSenseCacheConfig, GetControllerCacheInfo, kMsgCacheConfig, false}};
  for (const auto& s : senses) {
    // The copy happens only on success, so a failed command leaves its fields at their initial
    // values and the loop goes on to the next command.
    if (PassCommand(ch, s.opcode, 0, 0, 0)) {
      s.copy(ctl, ch->reply);
    } else {
      if (count && s.counted) ++root->failedCommands;
      Report(s.message, ch->rc);
    }
  }
  return ctl;
}

void PassLogicalDrives(StorageRoot* root, PassChannel* ch, const ControllerRecord* ctl, bool count) {
  const int bigMap = (ctl->controllerFlags & 0x80) ? 1 : 0;
  // Drives are numbered from 0 here: a count of 3 asks for 0, 1 and 2. The three commands are
  // independent, so a failure in one is reported and the next is still sent.
  for (int l = 0; l < ctl->logicalDriveCount; ++l) {
    auto* ld = NewRecordOrExit<LogicalDriveRecord>();
    Append(&root->logicalDrives, ld);
    if (PassCommand(ch, kOpIdLogicalDrive, l, 0, 0)) {
      ld->controllerNumber = ctl->controllerNumber;
      ld->logicalDriveNumber = l;
      ld->bigMap = bigMap;
      GetLogicalDrive(ld, ch->reply);
    } else {
      if (count) ++root->failedCommands;
      Report(kMsgIdLogicalDrive, ch->rc);
    }
    if (PassCommand(ch, kOpSenseLogicalStatus, l, 0, 0)) {
      GetLogicalStatus(ld, ch->reply);
    } else {
      if (count) ++root->failedCommands;
      Report(kMsgLogicalStatus, ch->rc);
    }
    if (PassCommand(ch, kOpSenseLogicalConfig, l, 0, 0)) {
      GetLogicalConfiguration(ld, ch->reply);
    } else {
      if (count) ++root->failedCommands;
      Report(kMsgLogicalConfig, ch->rc);
    }
  }
}

void PassPhysicalDrives(StorageRoot* root, PassChannel* ch, int c) {
  for (int i = 0; i < kPhysicalDriveScan; ++i) {
    // Byte 103 is tested only after a successful command. Failures are skipped without a message
    // or a count, since the scan probes every index whether or not a drive sits there.
    if (!PassCommand(ch, kOpIdPhysicalDrive, 0, i, 0) || !(ch->reply[103] & 1)) continue;
    auto* pd = NewRecordOrExit<PhysicalDriveRecord>();
    pd->controllerNumber = c;
    pd->driveIndex = i;
    GetPhysicalDrive(pd, ch->reply);
    Append(&root->physicalDrives, pd);
  }
}

void CissBoxes(StorageRoot* root, PassChannel* ch, const ControllerRecord* ctl) {
  const int bigMap = (ctl->controllerFlags & 0x80) ? 1 : 0;
  // Numbers only the buses that hold a box: if buses 1 and 4 answer, they become boxes 0 and 1,
  // while the bus field keeps 1 and 4.
  int found = 0;
  for (int b = 0; b < kBusScan; ++b) {
    if (!PassCommand(ch, kOpSenseBusParams, 0, 0, b)) {
      Report(kMsgBusParams, ch->rc);
      continue;
    }
    // An empty bus is skipped silently; only a failed command prints a message.
    if (ch->reply[36] == 0) continue;
    auto* box = NewRecordOrExit<StorageBoxRecord>();
    box->controllerNumber = ctl->controllerNumber;
    box->boxNumber = found++;
    box->bus = b;
    box->bigMap = bigMap;
    // Must come before the next PassCommand, which clears the reply.
    GetBusParams(box, ch->reply);
    Append(&root->storageBoxes, box);
    if (PassCommand(ch, kOpSenseSubSystem, 0, 0, b)) {
      GetStorageBoxSubSystem(box, ch->reply);
    } else {
      ++root->failedCommands;
      Report(kMsgSubSystem, ch->rc);
    }
    if (PassCommand(ch, kOpSenseExternalBox, 0, 0, b)) {
      GetExternalBox(box, ch->reply);
    } else {
      ++root->failedCommands;
      Report(kMsgExternalBox, ch->rc);
    }
  }
}

// --- Fibre Channel controller list ---

struct FcController {
  // Append and Release work through this link, as they do for the storage records.
  FcController* next;
  std::string node;
  // Identifies the controller behind a disk node; the list holds each key once.
  uint8_t key[kKeySize];
  // Number from the matching "scsiN" line, or -1 when none was found; copied to the controller's
  // hostAdapter.
  int host;
};

// Several disk nodes can return the same key, and this check keeps the later ones from adding the
// controller again. An empty list gives false.
bool KeySeen(const FcController* list, const uint8_t* key) {
  for (; list; list = list->next)
    if (std::memcmp(list->key, key, kKeySize) == 0) return true;
  return false;
}

// "scsiN" on the first line of the command's output gives N; else -1.
int HostAdapterFor(const uint8_t* key) {
  // Each four-character %.2x becomes two hex digits, so the finished text is shorter than the
  // format and cannot be cut off.
  char tail[sizeof kFcKeyFormat + 16];
  std::snprintf(tail, sizeof tail, kFcKeyFormat, key[0], key[1], key[2], key[3], key[4], key[5],
                key[6], key[7]);
  std::string command = "cat " + ShellWord(platform::HardwarePath(kFcProcDirectory)) + tail;
  std::string line;
  if (!FirstCommandLine(command, &line)) return -1;
  if (line.compare(0, 4, kHostPrefix) != 0) return -1;
  const char* digits = line.c_str() + 4;
  // strtol would accept blanks or a sign here, so the first character must be a digit. "scsi3"
  // gives 3, while "scsi-3" gives -1.
  if (*digits < '0' || *digits > '9') return -1;
  errno = 0;
  char* end = nullptr;
  long host = std::strtol(digits, &end, 10);
  // A value too large for long sets errno; where long is wider than int, the second test catches
  // the rest before the cast. Text after the digits is ignored.
  if (errno != 0 || host > 0x7FFFFFFF) return -1;
  return static_cast<int>(host);
}

FcController* FindFcControllers() {
  FcController* list = nullptr;
  // The name pattern matches one letter after sd, so it finds whole disks sda to sdz and leaves
  // out partitions such as sda1.
  std::string command = "find " + ShellWord(platform::HardwarePath(kDevDirectory)) + kFindDisksTail;
  // Paths under an image are longer by the image directory.
  const std::size_t maxLine = kLineMax + platform::ImageRoot().size();
  ForEachCommandLine(command, maxLine, [&](const std::string& node) {
    uint8_t id[kIdentifierSize] = {};
    {
      // The inner block closes the disk node before HostAdapterFor starts its own command. A node
      // that cannot be opened or gives no identifier is skipped.
      Fd fd(open(node.c_str(), O_RDONLY));
      if (fd.get() < 0) return;
      if (platform::DeviceControl(fd.get(), platform::kScsiIdentifier, id) != 0) return;
    }
    // The key is the last eight of the twelve identifier bytes, offsets 4 to 11.
    const uint8_t* key = id + 4;
    // The first node found for a key is the one kept, and ScanFcController later opens that node
    // to reach the controller.
    if (KeySeen(list, key)) return;
    auto* entry = new (std::nothrow) FcController{};
    if (!entry) OutOfMemory();
    entry->node = node;
    std::memcpy(entry->key, key, kKeySize);
    entry->host = HostAdapterFor(key);
    Append(&list, entry);
  });
  return list;
}

void ScanFcController(StorageRoot* root, const FcController* entry, int* c) {
  Fd fd(open(entry->node.c_str(), O_RDONLY));
  if (fd.get() < 0) return;
  PassChannel ch{};
  ch.fd = fd.get();
  ch.fibre = true;
  // Passing false means the controller's sense failures are printed but not counted. On null, *c
  // is unchanged, so the next entry uses the same number.
  ControllerRecord* ctl = PassControllerInfo(root, &ch, *c, false);
  if (!ctl) return;
  ctl->hostAdapter = entry->host;
  Append(&root->controllers, ctl);
  PassLogicalDrives(root, &ch, ctl, false);
  PassPhysicalDrives(root, &ch, *c);
  if (!PassCommand(&ch, kOpSenseBusParams, 0, 0, 0)) {
    Report(kMsgBusParams, ch.rc);
    return;
  }
  if (ch.reply[36] != 0) {
    auto* box = NewRecordOrExit<StorageBoxRecord>();
    box->controllerNumber = *c;
    box->boxNumber = 0;
    box->bus = 0;
    // Only this path sets kind; IDA and CISS boxes keep the initial value.
    box->kind = 2;
    box->bigMap = (ctl->controllerFlags & 0x80) ? 1 : 0;
    GetBusParams(box, ch.reply);
    if (PassCommand(&ch, kOpSenseSubSystem, 0, 0, 0)) {
      GetStorageBoxSubSystem(box, ch.reply);
    } else {
      ++root->failedCommands;
      Report(kMsgSubSystem, ch.rc);
    }
    Append(&root->storageBoxes, box);
  }
  ++*c;
}

}  // namespace

// The range test comes first because shifting a 32-bit value by a negative count or by 32 and more
// is undefined. Map 0x5 holds positions 0 and 2.
bool SmallMapHas(uint32_t map, int p) { return p >= 0 && p < 32 && ((map >> p) & 1u); }

// Position 37 is bit 5 of word 2. The limit of eight words admits positions 0 to 127, and the sign
// test must precede the indexing.
bool BigMapHas(const uint16_t* words, int p) {
  return p >= 0 && p / 16 < 8 && ((words[p / 16] >> (p % 16)) & 1u);
}

// Opens c0d0 first to tell an absent family (present 0, error 0) from a failing scan. The status
// fields are reset but the lists are not, so a second call without CleanUpStorageData appends the
// same records again.
void GetIDAInfo(StorageRoot* root) {
  if (!root) return;
  root->family = kFamilyIda;
  root->present = 1;
  root->error = 0;
  root->failedCommands = 0;
  int fd = -1;
  if (OpenDevice(&fd, NodePath(kIdaNode, 0, 0).c_str()) != 0) {
    root->present = 0;
    return;
  }
  close(fd);
  IdaChannel* ch = new (std::nothrow) IdaChannel{};
  if (!ch) {
    root->error = kStatusNoMemory;
    return;
  }
  for (int c = 0; c < kMaxControllers; ++c) {
    int rc = OpenDevice(&fd, NodePath(kIdaNode, c, 0).c_str());
    if (rc != 0) {
      // The first node that does not open ends the scan, and its code stays in root->error even
      // when earlier controllers were recorded.
      root->error = rc;
      break;
    }
    // Takes ownership of the descriptor, closing it at the end of each pass, including those that
    // leave the loop by break.
    Fd node(fd);
    ch->fd = fd;
    bool more = false;
    if (!ScanIdaController(root, ch, c, &more)) {
      root->error = kStatusNoMemory;
      break;
    }
    if (!more) break;
  }
  delete ch;
}

// Walks the nodes c0d0, c1d0 and so on until one does not open. Of the root's status fields it
// sets only family, and it adds to failedCommands without resetting it.
void GetCcissInfo(StorageRoot* root) {
  if (!root) return;
  root->family = kFamilyCiss;
  PassChannel* ch = new (std::nothrow) PassChannel{};
  if (!ch) OutOfMemory();
  for (int c = 0; c < kMaxControllers; ++c) {
    Fd node(open(platform::HardwarePath(NodePath(kCissNode, c, 0).c_str()).c_str(), O_RDONLY));
    if (node.get() < 0) break;
    ch->fd = node.get();
    ch->fibre = false;
    ControllerRecord* ctl = PassControllerInfo(root, ch, c, true);
    // A node that opens but fails to identify is skipped rather than ending the scan, so
    // controller numbers follow the nodes and may have gaps.
    if (!ctl) continue;
    Append(&root->controllers, ctl);
    PassLogicalDrives(root, ch, ctl, true);
    PassPhysicalDrives(root, ch, c);
    CissBoxes(root, ch, ctl);
  }
  delete ch;
}

void GetFibreChannelInfo(StorageRoot* root) {
  if (!root) return;
  root->family = kFamilyFibre;
  FcController* list = FindFcControllers();
  int c = 0;
  for (const FcController* entry = list; entry; entry = entry->next) ScanFcController(root, entry, &c);
  Release(&list);
}

// Needs the lists already filled by one of the scans. It turns each physical drive's bus and SCSI
// id into a map position and looks that up in the logical drives' maps.
void CheckDriveStatus(StorageRoot* root) {
  if (!root) return;
  for (const ControllerRecord* ctl = root->controllers; ctl; ctl = ctl->next) {
    const bool big = (ctl->controllerFlags & 0x80) != 0;
    for (const LogicalDriveRecord* ld = root->logicalDrives; ld; ld = ld->next) {
      for (PhysicalDriveRecord* pd = root->physicalDrives; pd; pd = pd->next) {
        bool spare, failed, rebuilding;
        if (!big) {
          // Small maps allot seven positions to a bus: bus 1, id 3 is position 10.
          const int p = pd->bus * 7 + pd->scsiId;
          spare = SmallMapHas(ld->spareAssignmentMap, p);
          failed = SmallMapHas(ld->driveFailureMap, p);
          rebuilding = ld->driveRebuilding == p && ld->unitStatus == 5;
        } else {
          // Big maps use the width the controller reported: with 16 drives per bus, bus 2, id 5 is
          // position 37.
          const int p = ctl->drivesPerScsiBus * pd->bus + pd->scsiId;
          spare = BigMapHas(ld->bigSpareAssignmentMap, p);
          failed = BigMapHas(ld->bigDriveFailureMap, p);
          // The big map's rebuild field is compared with 128 added: position 37 matches 165, and
          // position 127 matches 255, the top of a byte.
          rebuilding = ld->bigDriveRebuilding == p + 128 && ld->unitStatus == 5;
        }
        // Flags are set here but not cleared, so a mark from one logical drive survives the passes
        // for the others.
        if (spare) pd->isSpare = 1;
        if (failed) pd->isFailed = 1;
        if (rebuilding) pd->isRebuilding = 1;
      }
    }
  }
}

// Frees the records but not the root. Release leaves each head null, so a repeated call does
// nothing and the root can be filled again.
void CleanUpStorageData(StorageRoot* root) {
  if (!root) return;
  Release(&root->controllers);
  Release(&root->logicalDrives);
  Release(&root->physicalDrives);
  Release(&root->storageBoxes);
}
