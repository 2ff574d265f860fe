// Writes what one capture read as a machine source directory. Memory bytes
// are kept once each (the image compiler refuses a byte written twice), so
// overlapping reads merge; health driver and controller answers are decoded
// from the request records the collector sent, as the image simulators read
// them, so a replay hands the collector the same bytes.
#include "platform/recording.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/le_bytes.h"
#include "platform/machine.h"
#include "platform/storage_request.h"

namespace platform {
namespace {

constexpr unsigned long kRomRequest = 0x4507;
constexpr unsigned long kProtectionRequest = 0x45;
// ROM service record.
constexpr std::size_t kRecService = 0, kRecReturn = 1, kRecIndex = 9, kRecSize = 18, kRecDataAddress = 36,
                      kRecDataLength = 41, kRecNameAddress = 45, kRecNameLength = 50, kRecFlags = 54;
constexpr uint16_t kSerialService = 0xD8A0, kReadService = 0xD8A4, kNameService = 0xD8A6;
constexpr uint8_t kNotFound = 0x87, kNoSuchIndex = 0x88, kBufferTooSmall = 0x89;
constexpr std::size_t kNameMax = 15, kSerialMax = 17;
// Memory protection command and its reply.
constexpr std::size_t kCmdLength = 0, kCmdCommand = 4, kCmdAddress = 12;
constexpr uint16_t kMemoryProtection = 0x06A4;
constexpr const char* kProtectionKeys[9] = {
    "max-modules-per-cartridge", "max-cartridges",          "hot-plug-supported",
    "raid-supported",            "online-spare-supported",  "mirroring-supported",
    "raid-configured",           "online-spare-configured", "mirroring-configured",
};
// Management log request: entry number @12, the event record from @16.
constexpr unsigned long kLogRequest = 0x51;
constexpr std::size_t kLogRequestSize = 312, kLogEntry = 12, kLogRecord = 16;
constexpr std::size_t kEventClass = 10, kEventCode = 12, kEventDate = 14, kEventDetail = 32;
constexpr std::size_t kEventDetailSize = kLogRequestSize - kLogRecord - kEventDetail;
// The detail reaches from offset 32 of the event record to the end of the request, 312 - 16 - 32 =
// 264 bytes, so EventLine can scan it whole without leaving the request.
static_assert(kEventDetailSize == 264);
// Array controller records (see platform/storage_request.h).
constexpr std::size_t kIdaReply = 272, kIdaRequestSize = 1296;
constexpr std::size_t kCissReplyPointer = 80, kFcCommandPointer = 16, kFcReplyPointer = 68,
                      kFcReplyPointer64 = 72;
// Must equal the size of identifier in Controller, which Control fills with a copy of this length.
constexpr std::size_t kIdentifierSize = 12;
constexpr int kErrnoMax = 4095;  // the largest errno a script line takes
constexpr std::size_t kConfigSize = 256;
constexpr char kProcScsi[] = "/proc/scsi";

// Driver records hold buffer addresses as 32 bits. The value is zero-extended and read in this
// process, so the caller's buffer must lie in the low 4 GB and still be mapped.
const uint8_t* At(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

// A zero-ended text of at most max bytes from a buffer of length bytes.
std::string BufferText(uint32_t address, uint32_t length, std::size_t max) {
  if (!address) return "";
  const uint8_t* p = At(address);
  std::string text;
  // The buffer need not be zero-ended: the copy stops at length, at max or at a zero, whichever
  // comes first. With length 20, max 15 and no zero, 15 characters come back.
  for (std::size_t i = 0; i < length && i < max && p[i]; ++i) text.push_back(static_cast<char>(p[i]));
  return text;
}

// A name the crom text can hold as a bare word.
bool BareWord(const std::string& w) {
  if (w.empty() || w.size() > kNameMax) return false;
  // Bytes from 0x80 up fail on either kind of char: where char is signed they are negative and so
  // below the space, otherwise they are above the tilde.
  for (char c : w)
    if (c <= ' ' || c > '~' || c == '#' || c == '"') return false;
  return true;
}

// A quoted text with the image formats' escapes.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters for the hex escape: a negative char would be widened and print as
  // eight digits instead of two. A newline comes out as \x0A.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
  std::string out;
  char b[4];
  // The separator goes before a byte and not after it, so {0x0A, 0xFF} gives "0A FF" with no
  // trailing space. A count of 0 gives an empty string.
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
    out += b;
  }
  return out;
}

// The address a pointer field of a driver record holds.
const uint8_t* PointerAt(const uint8_t* field, std::size_t width) {
  const uint64_t v = width == 8 ? le::Load64(field) : le::Load32(field);
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(v));
}

// Tells an image's node, which is a plain file, from a real device node, and with it which record
// layout arg has. The fstat may change errno, so callers that still need errno save it first.
bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A script line's errno: the one seen, or EIO where a line cannot hold it
// (the collector reads only that the command failed).
int ScriptErrno(int error) { return error > 0 && error <= kErrnoMax ? error : EIO; }

// The log source line of one delivered event record.
std::string EventLine(const uint8_t* record) {
  char head[80];
  // Four date bytes, where the last two join into one number: 12, 5, 20, 24 prints as 12/05/2024.
  // That reads back clearly just while they all fit two digits, hence the test below.
  const uint8_t* d = record + kEventDate;
  if (d[0] <= 99 && d[1] <= 99 && d[2] <= 99 && d[3] <= 99)
    std::snprintf(head, sizeof head, "event %u %u %02u/%02u/%02u%02u", le::Load16(record + kEventClass),
                  le::Load16(record + kEventCode), d[0], d[1], d[2], d[3]);
  else  // bytes that are no calendar date are written as they stand
    std::snprintf(head, sizeof head, "event %u %u %u/%u/%u/%u", le::Load16(record + kEventClass),
                  le::Load16(record + kEventCode), d[0], d[1], d[2], d[3]);
  std::string line = head;
  const uint8_t* detail = record + kEventDetail;
  // Trailing zeros are cut first: end becomes the index after the last nonzero byte, and a detail
  // of zeros adds nothing to the line.
  std::size_t end = kEventDetailSize;
  while (end > 0 && detail[end - 1] == 0) --end;
  // Texts (names, serial numbers) stay readable; long runs of zeros are
  // skipped with the cursor.
  auto runOf = [&](std::size_t from, bool (*is)(uint8_t)) {
    std::size_t to = from;
    while (to < end && is(detail[to])) ++to;
    return to - from;
  };
  // Every branch moves i forward by at least one byte, so the loop ends. The bytes 01, five zeros,
  // then ABCD give 01 @6 "ABCD"; a run of fewer than four zeros is written as hex.
  for (std::size_t i = 0; i < end;) {
    if (std::size_t zeros = runOf(i, [](uint8_t b) { return b == 0; }); zeros >= 4) {
      i += zeros;
      // The number after @ is the offset within the detail where writing resumes, not the count of
      // zeros skipped.
      line += " @" + std::to_string(i);
    } else if (std::size_t text = runOf(i, [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
               text >= 4 && std::isalnum(detail[i])) {
      // A text must start with a letter or digit. For a space followed by ABCD, the space goes out
      // as 20 and the next pass quotes the rest.
      line += " " + Quoted(std::string(reinterpret_cast<const char*>(detail + i), text));
      i += text;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", detail[i++]);
      line += hex;
    }
  }
  return line + "\n";
}

// A controller script's address words, the fields left out when 0.
std::string AddressWords(const ScriptAddress& a) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%02X", a.opcode);
  std::string words = text;
  // A field of 0 and a missing word mean the same: unit 1, drive 0, bus 2 gives "unit 1 bus 2"
  // after the opcode.
  if (a.unit) words += " unit " + std::to_string(a.unit);
  if (a.drive) words += " drive " + std::to_string(a.drive);
  if (a.bus) words += " bus " + std::to_string(a.bus);
  return words;
}

// Makes every folder of path below the recording (mode 0700).
int MakeFolders(const std::string& path) {
  // Starting at 1 keeps the leading slash of an absolute path from being tried as an empty name.
  // For "a/b/c" the folders made are a, a/b and a/b/c, the end of the string counting as a
  // separator.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    // An existing entry is accepted here, so repeated calls on the same path succeed. The stat
    // below then follows links and turns down anything that is not a folder.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st;
    if (stat(part.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

// Writes a whole file (mode 0600), replacing one from an earlier recording.
int WriteFile(const std::string& path, const std::string& text) {
  // The path must contain a slash. Without one, substr would return the whole path and a folder
  // would be made under the file's own name.
  std::size_t slash = path.rfind('/');
  if (int e = MakeFolders(path.substr(0, slash))) return e;
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link, so the text is not
  // written through to the link's target. Links among the parent folders are still followed.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno;
  // The mode given to open applies just to a newly created file; a file left by an earlier
  // recording would otherwise keep its old permissions.
  fchmod(fd.get(), 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as EIO, since retrying it could loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  // EINVAL means the target does not support syncing, which is no loss of data that can be
  // reported, so it is let pass.
  if (fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  // Closing by hand lets a late write error reach the caller. Release takes the descriptor from
  // the guard first, so it is not closed twice.
  if (close(fd.Release()) != 0) return errno;
  return 0;
}

bool ReadFile(const std::string& path, std::string* text) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[4096];
  ssize_t n;
  text->clear();
  while ((n = read(fd.get(), buf, sizeof buf)) > 0) text->append(buf, static_cast<std::size_t>(n));
  // A last read of 0 is the end of the file and a negative one an error, after which text holds a
  // partial content that callers must drop. The reading goes by end of file, not by size, because
  // /proc files report a size of 0.
  return n == 0;
}

// Copies the regular files under from (a /proc/scsi tree) to to.
int CopyTree(const std::string& from, const std::string& to, int depth = 0) {
  // The top folder has depth 0, so folders down to depth 4 are copied. Deeper ones are left out
  // without an error.
  if (depth > 4) return 0;
  DIR* d = opendir(from.c_str());
  if (!d) return 0;  // nothing there: nothing was read
  // Names are gathered and the folder closed before any recursion, so the walk holds one folder
  // open at a time.
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& n : names) {
    struct stat st;
    std::string src = from + "/" + n;
    // With lstat a symbolic link is neither folder nor regular file, so links are skipped and
    // cannot lead the walk in a circle. An entry that has vanished is skipped too, whereas a
    // failed write ends the copy.
    if (lstat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (int e = CopyTree(src, to + "/" + n, depth + 1)) return e;
    } else if (S_ISREG(st.st_mode)) {
      std::string text;
      if (!ReadFile(src, &text)) continue;
      if (int e = WriteFile(to + "/" + n, text)) return e;
    }
  }
  return 0;
}

}  // namespace

Recording::Recording(Machine& machine, std::string directory) : machine_(machine), directory_(std::move(directory)) {
  if (machine_.IsImage()) {
    char buf[PATH_MAX];
    // NodePath compares against targets from /proc/self/fd, which the kernel gives with links
    // resolved, so the root has to be resolved as well. If realpath fails the root stays empty and
    // NodePath returns no path for an image.
    if (realpath(machine_.ImageRoot().c_str(), buf)) resolvedRoot_ = buf;
  }
  machine_.SetRecorder(this);
}

// The hardware path of the node open on fd ("/dev/cciss/c0d0"), or empty
// when it is none the recording can hold.
std::string Recording::NodePath(int fd) const {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  // readlink adds no ending zero, so the string is built from the returned length.
  std::string path(target, static_cast<std::size_t>(n));
  if (machine_.IsImage()) {
    if (resolvedRoot_.empty() || path.compare(0, resolvedRoot_.size(), resolvedRoot_) != 0) return "";
    // With the root /tmp/img, /tmp/img/dev/cciss/c0d0 becomes /dev/cciss/c0d0. A sibling such as
    // /tmp/img2/dev/x also passes the prefix test but leaves 2/dev/x, which the /dev/ test below
    // turns away.
    path.erase(0, resolvedRoot_.size());
  }
  // Device nodes only, and nothing that could climb out of the recording.
  if (path.compare(0, 5, "/dev/") != 0 || path.find("/..") != std::string::npos) return "";
  // The result is both the key in controllers_ and the file name Finish appends below files, which
  // is why it must start with a slash and stay inside the recording.
  return path;
}

void Recording::ControllerAnswer(int fd, const ScriptAddress& address, int result, const uint8_t* reply,
                                 std::size_t length) {
  // Taken before anything else, because the readlink in NodePath can overwrite the errno of the
  // recorded command. Callers must therefore arrive with that errno still in place.
  const int error = errno;
  if (address.opcode > 255 || address.unit > 255 || address.drive > 255 || address.bus > 255) return;
  const std::string path = NodePath(fd);
  if (path.empty()) return;
  Controller& c = controllers_[path];
  for (const Answer& a : c.answers)
    if (a.address == address) return;  // a script lists an address once
  Answer a;
  a.address = address;
  // A nonzero error is what marks a failed answer in Finish. ScriptErrno does not return 0, so a
  // failure that left errno at 0 is stored as EIO and not mistaken for a success.
  if (result != 0) a.error = ScriptErrno(error);
  else if (reply) a.reply.assign(reply, reply + std::min(length, kScriptReplyMax));
  c.answers.push_back(std::move(a));
}

Recording::~Recording() {
  // Another recorder may have been installed since, and it must stay. Nothing is written here:
  // without a call to Finish the recorded data is lost.
  if (machine_.recorder() == this) machine_.SetRecorder(nullptr);
}

void Recording::Memory(uint64_t address, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // emplace leaves an address that is already present alone. Reads of 16 bytes at 0x100 and at
  // 0x108 thus leave 24 entries, the shared eight from the first read.
  for (std::size_t i = 0; i < count; ++i) memory_.emplace(address + i, p[i]);  // the first read stands
}

// As with memory, the first value read from a port is kept and later ones are dropped.
void Recording::Port(uint16_t port, uint32_t value) { ports_.emplace(port, value); }

void Recording::PciFunction(uint8_t bus, uint8_t devfn, const std::string& configPath) {
  std::string bytes;
  if (!ReadFile(configPath, &bytes)) return;
  // Rounded down to whole rows of 16, which Finish relies on when it prints: a file of 4096 bytes
  // gives 256, one of 100 gives 96.
  std::size_t size = std::min(bytes.size(), kConfigSize) / 16 * 16;
  if (size < 64) return;  // a dump holds at least the standard header
  // Here the latest copy replaces an earlier one, unlike memory and ports. Bus 2 with devfn 0x1A
  // has the key 0x021A.
  functions_[static_cast<uint16_t>(bus << 8 | devfn)].assign(bytes.begin(), bytes.begin() + size);
}

// Runs before the request is sent and leaves its address in a pending field for Control. There is
// one field per kind of request, so the matching Control must come before the next BeforeControl
// of that kind.
void Recording::BeforeControl(int fd, unsigned long request, const void* arg) {
  if (!arg) return;
  const auto* rec = static_cast<const uint8_t*>(arg);
  // Each answer may overwrite what addressed it (the ROM service code's high
  // byte takes the return code), so the address is taken before the call.
  switch (request) {
    case kRomRequest:
      pendingService_ = le::Load16(rec + kRecService);
      break;
    case kLogRequest:
      pendingEntry_ = le::Load32(rec + kLogEntry);
      break;
    case kIdaPassthru:
      pendingAddress_ = IdaCommandAddress(rec);
      break;
    case kCissPassthru:
      // On an image's node arg is a ControllerRequest that wraps the driver record; on a device
      // node arg is the record itself.
      if (IsRegularFile(fd)) pendingAddress_ = CissCommandAddress(static_cast<const ControllerRequest*>(arg)->record);
      else pendingAddress_ = CissCommandAddress(rec);
      break;
    case kCissPassthru64:
      pendingAddress_ = CissCommandAddress(rec);
      break;
    case kFcCommand:
      // On a device node this form carries a 4-byte pointer, so a 64-bit process takes no address
      // here, and Control likewise records no answer for that case.
      if (IsRegularFile(fd)) pendingAddress_ = FcCommandAddress(static_cast<const ControllerRequest*>(arg)->command);
      else if constexpr (sizeof(void*) == 4) pendingAddress_ = FcCommandAddress(PointerAt(rec + kFcCommandPointer, 4));
      break;
    case kFcCommand64:
      pendingAddress_ = FcCommandAddress(PointerAt(rec + kFcCommandPointer, 8));
      break;
    default:
      break;
  }
}

void Recording::Control(int fd, unsigned long request, const void* arg, int result) {
  if (!arg) return;
  const auto* rec = static_cast<const uint8_t*>(arg);
  // Saved at once, since the fstat in IsRegularFile may change errno before the failure is
  // recorded.
  const int error = errno;
  switch (request) {
    case kLogRequest: {
      // A repeated read of an entry overwrites its line, so the last outcome stands. Results above
      // 0 are kept as they are; of the negative ones just -1 takes errno, others become EIO.
      std::string& line = logLines_[pendingEntry_];
      if (result == 0) line = EventLine(rec + kLogRecord);
      else if (result > 0) line = "result " + std::to_string(result) + "\n";
      else line = "error " + std::to_string(ScriptErrno(result == -1 ? error : EIO)) + "\n";
      return;
    }
    case kIdaPassthru:
      // The reply lies inside the request record, so its length is fixed: 1296 - 272 = 1024 bytes.
      ControllerAnswer(fd, pendingAddress_, result, rec + kIdaReply, kIdaRequestSize - kIdaReply);
      return;
    case kCissPassthru:
    case kFcCommand:
      if (IsRegularFile(fd)) {
        const auto* req = static_cast<const ControllerRequest*>(arg);
        // The command may ask for more than the caller's buffer holds, so the smaller of the two
        // lengths is what can be read.
        const std::size_t asked = request == kCissPassthru ? CissReplyLength(req->record) : FcReplyLength(req->command);
        // ControllerAnswer reads errno itself, so the command's value is put back after the calls
        // above.
        errno = error;
        ControllerAnswer(fd, pendingAddress_, result, req->reply, std::min(asked, req->replySize));
      } else if constexpr (sizeof(void*) == 4) {
        // A 32-bit process hands the driver the records with 32-bit addresses.
        const uint8_t* command = request == kCissPassthru ? rec : PointerAt(rec + kFcCommandPointer, 4);
        const uint8_t* reply = request == kCissPassthru ? PointerAt(rec + kCissReplyPointer, 4)
                                                        : PointerAt(command + kFcReplyPointer, 4);
        errno = error;
        ControllerAnswer(fd, pendingAddress_, result, reply,
                         request == kCissPassthru ? CissReplyLength(rec) : FcReplyLength(command));
      }
      return;
    case kCissPassthru64:
      ControllerAnswer(fd, pendingAddress_, result, PointerAt(rec + kCissReplyPointer, 8), CissReplyLength(rec));
      return;
    case kFcCommand64: {
      // Two steps lead to the reply: the request points to the command record, and that record
      // points to the reply buffer.
      const uint8_t* command = PointerAt(rec + kFcCommandPointer, 8);
      ControllerAnswer(fd, pendingAddress_, result, PointerAt(command + kFcReplyPointer64, 8),
                       FcReplyLength(command));
      return;
    }
    case kScsiIdentifier: {
      const std::string path = NodePath(fd);
      if (path.empty()) return;
      Controller& c = controllers_[path];  // a node that refuses it is still a node
      if (result == 0 && !c.hasIdentifier) {
        c.hasIdentifier = true;
        std::memcpy(c.identifier, rec, kIdentifierSize);
      }
      return;
    }
    default:
      break;
  }
  if (request == kProtectionRequest) {
    if (le::Load16(rec + kCmdCommand) != kMemoryProtection) return;
    protectionSeen_ = true;
    // One refusal is final for the recording: the flag is not cleared by a later success, and
    // Finish then writes "refuse" in place of the values.
    if (result != 0) {
      protectionRefused_ = true;
      return;
    }
    uint32_t length = le::Load32(rec + kCmdLength), address = le::Load32(rec + kCmdAddress);
    // Value i needs 4 * (i + 1) bytes of reply. A length of 20 fills the first five values and
    // leaves the other four as they were, 0 at the start.
    for (int i = 0; i < 9; ++i)
      if (address && length >= 4u * (i + 1)) protection_[i] = le::Load32(At(address) + 4 * i);
    return;
  }
  if (request != kRomRequest) return;
  const uint16_t service = pendingService_;
  // A nonzero result means the request itself was refused. A service that ran and failed shows in
  // the flags of the record instead and is kept with its return code.
  if (result != 0) {
    refusedServices_.push_back(service);
    return;
  }
  const bool failed = rec[kRecFlags] & 0x01;
  const uint8_t code = rec[kRecReturn];
  const uint32_t nameAddress = le::Load32(rec + kRecNameAddress), nameLength = le::Load32(rec + kRecNameLength);
  switch (service) {
    case kSerialService:
      if (failed && code == kNotFound) serialAbsent = true;
      else if (failed) failedServices_[service] = code;
      else {
        serialKnown = true;
        serial_ = BufferText(nameAddress, nameLength, kSerialMax);
      }
      break;
    case kNameService:
      // Asking past the last index is the normal end of a listing, so that code is not recorded as
      // a failure. A success stores just the name; Finish finds the value by that name in values_.
      if (failed && code != kNoSuchIndex) failedServices_[service] = code;
      else if (!failed) variables_[le::Load16(rec + kRecIndex)].name = BufferText(nameAddress, nameLength, kNameMax);
      break;
    case kReadService: {
      if (failed && code != kBufferTooSmall) break;  // no such name: nothing to keep
      std::string name = BufferText(nameAddress, kNameMax, kNameMax);
      uint32_t size = le::Load32(rec + kRecSize), room = le::Load32(rec + kRecDataLength);
      uint32_t address = le::Load32(rec + kRecDataAddress);
      // The full size is kept even when the buffer was smaller: with size 40 and room 32, 32 bytes
      // are copied and the last 8 stay 0.
      std::vector<uint8_t> value(size, 0);  // bytes past the buffer were not seen
      if (address) std::memcpy(value.data(), At(address), std::min(size, room));
      // A later read replaces the value, so a retry with a larger buffer takes the place of a
      // cut-off first one.
      values_[name] = std::move(value);
      break;
    }
    default:
      if (failed) failedServices_[service] = code;
      break;
  }
}

int Recording::Finish(std::string* error) {
  if (finished_) return 0;
  // Set before any writing, so a second call returns 0 and writes nothing, even if the first one
  // failed.
  finished_ = true;
  // Detached first, so that nothing the machine does while the files are written is added to the
  // maps being walked.
  if (machine_.recorder() == this) machine_.SetRecorder(nullptr);
  auto fail = [&](int e, const std::string& what) {
    *error = what + ": " + std::strerror(e);
    return e;
  };
  if (int e = MakeFolders(directory_)) return fail(e, directory_);
  // MakeFolders accepts a folder that already exists with whatever mode it has, so the mode is set
  // again here.
  chmod(directory_.c_str(), 0700);

  // Memory: one run of consecutive bytes after each "at".
  std::string mem = "# Physical memory the capture read.\n";
  // The map is ordered by address, so neighbours are consecutive entries. Bytes 0x100 to 0x113
  // give one "at" with lines of 16 and 4 bytes; a further byte at 0x120 starts a new "at".
  for (auto it = memory_.begin(); it != memory_.end();) {
    char line[32];
    std::snprintf(line, sizeof line, "at 0x%llX\n", static_cast<unsigned long long>(it->first));
    mem += line;
    uint64_t next = it->first;
    std::vector<uint8_t> run;
    while (it != memory_.end() && it->first == next) {
      run.push_back(it->second);
      ++it;
      ++next;
      // A line is flushed when full, at the end of the map or at a gap. The end must be tested
      // before it->first is read.
      if (run.size() == 16 || it == memory_.end() || it->first != next) {
        mem += "bytes " + HexBytes(run.data(), run.size()) + "\n";
        run.clear();
      }
    }
  }
  if (!memory_.empty())
    if (int e = WriteFile(directory_ + "/memory/00-recorded.txt", mem)) return fail(e, directory_ + "/memory");

  if (!ports_.empty()) {
    std::string text = "# Ports the capture read.\n";
    for (const auto& [port, value] : ports_) {
      char line[48];
      std::snprintf(line, sizeof line, "0x%X 0x%X\n", port, value);
      text += line;
    }
    if (int e = WriteFile(directory_ + "/files/ports", text)) return fail(e, directory_ + "/files/ports");
  }

  if (!functions_.empty()) {
    std::string text;
    for (const auto& [key, bytes] : functions_) {
      char head[64];
      // Takes the key apart again: 0x021A prints as 02:03.2, since 0x1A >> 3 is 3 and 0x1A & 7 is
      // 2.
      std::snprintf(head, sizeof head, "%02x:%02x.%x Recorded function\n", key >> 8, (key & 0xFF) >> 3, key & 7);
      text += head;
      for (std::size_t at = 0; at < bytes.size(); at += 16) {
        char off[24];
        std::snprintf(off, sizeof off, "%02zx: ", at);
        std::string row = HexBytes(bytes.data() + at, 16);
        for (char& c : row) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text += off + row + "\n";
      }
      text += "\n";
    }
    if (int e = WriteFile(directory_ + "/pci/lspci.txt", text)) return fail(e, directory_ + "/pci");
  }

  if (serialKnown || serialAbsent || !variables_.empty() || !values_.empty() || !refusedServices_.empty() ||
      !failedServices_.empty()) {
    std::string text = "# Health driver ROM services as the capture read them.\n";
    if (serialKnown) text += "serial " + Quoted(serial_) + "\n";
    std::map<std::string, bool> written;
    auto variable = [&](const std::string& name) {
      // A name can come from the listing and from a read, so written keeps it to one line. Names
      // that are not bare words are left out.
      if (!BareWord(name) || written[name]) return;
      written[name] = true;
      auto v = values_.find(name);
      text += "variable " + name + " bytes";
      if (v != values_.end() && !v->second.empty()) text += " " + HexBytes(v->second.data(), v->second.size());
      text += "\n";
    };
    // Listed names go first, in index order, and names that were read but not listed follow. A
    // listed name with no stored value gets a line without bytes.
    for (const auto& [index, v] : variables_) variable(v.name);
    for (const auto& [name, value] : values_) variable(name);
    for (const auto& [service, code] : failedServices_) {
      char line[48];
      std::snprintf(line, sizeof line, "fail 0x%X 0x%X\n", service, code);
      text += line;
    }
    for (uint16_t service : refusedServices_) {
      char line[32];
      std::snprintf(line, sizeof line, "refuse 0x%X\n", service);
      text += line;
    }
    if (int e = WriteFile(directory_ + "/files/dev/vxlhealth/crom", text)) return fail(e, directory_ + "/files/dev");
  }
  if (protectionSeen_) {
    std::string text;
    if (protectionRefused_) text = "refuse\n";
    else
      for (int i = 0; i < 9; ++i) text += std::string(kProtectionKeys[i]) + " " + std::to_string(protection_[i]) + "\n";
    if (int e = WriteFile(directory_ + "/files/dev/vxlhealth/cdt", text)) return fail(e, directory_ + "/files/dev");
  }
  if (!logLines_.empty()) {
    std::string text = "# Management log as the capture read it, one entry a line.\n";
    // Past the last line the log ends by itself.
    while (!logLines_.empty() && logLines_.rbegin()->second == "result 1\n") logLines_.erase(std::prev(logLines_.end()));
    // The position of a line is its entry number. With 0, 1 and 3 read and 4 answering "result 1",
    // entry 4 is dropped, last is 3 and the gap at 2 is filled with "result 1".
    const uint32_t last = logLines_.empty() ? 0 : logLines_.rbegin()->first;
    for (uint32_t entry = 0; !logLines_.empty(); ++entry) {
      auto line = logLines_.find(entry);
      text += line != logLines_.end() ? line->second : "result 1\n";  // an entry never asked for
      // Leaving on equality, not by a loop bound, also ends correctly when last is the largest
      // 32-bit number, where entry <= last would always hold.
      if (entry == last) break;
    }
    if (int e = WriteFile(directory_ + "/files/dev/vxlhealth/cevt", text)) return fail(e, directory_ + "/files/dev");
  }
  for (const auto& [path, c] : controllers_) {
    std::string text = "# Replies of " + path + " as the capture read them.\n";
    if (c.hasIdentifier) text += "identifier " + HexBytes(c.identifier, kIdentifierSize) + "\n";
    for (const Answer& a : c.answers) {
      if (a.error) {
        text += "fail " + AddressWords(a.address) + " errno " + std::to_string(a.error) + "\n";
        continue;
      }
      text += "reply " + AddressWords(a.address) + "\n";
      for (std::size_t at = 0; at < a.reply.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, a.reply.size() - at);
        // Rows of zeros are left out; the others carry their own decimal offset. A 48-byte reply
        // with data just in its last row gives a single line starting with 32.
        if (std::all_of(a.reply.begin() + at, a.reply.begin() + at + n, [](uint8_t b) { return b == 0; })) continue;
        text += "    " + std::to_string(at) + " bytes " + HexBytes(a.reply.data() + at, n) + "\n";
      }
    }
    if (int e = WriteFile(directory_ + "/files" + path, text)) return fail(e, directory_ + "/files" + path);
  }
  // Copied as the tree stands now, not as it was during the capture. A missing tree counts as
  // success.
  if (int e = CopyTree(machine_.HardwarePath(kProcScsi), directory_ + "/files/proc/scsi"))
    return fail(e, directory_ + "/files/proc/scsi");
  return 0;
}

}  // namespace platform
