// The saved extensions file: writing this instance's own extensions for the
// other instances of the host, reading and registering theirs for
// forwarding, matching a name in their files, and the working-set hooks
// that move forwarding paths and delete extension files.
#include "server/http/extension_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/shared_file.h"
#include "server/base/working_set.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"

namespace {

constexpr char kReloadName[] = "VxlRuvoReloadIsapiExtension";
constexpr char kSaveName[] = "VxlRuvoSaveIsapiExtension";
// Exceeding this size merely adds a line to the trace; kLargestStructure is the limit that refuses
// a write.
constexpr size_t kLargeStructure = 5000;
// Larger files are no extension list of a real instance; reading one would
// only tie up memory.
constexpr off_t kLargestFile = 16 * 1024 * 1024;
// A structure larger than this is a broken count, never real data.
constexpr uint64_t kLargestStructure = 1024 * 1024;
// Loads every instance's file whatever its host name or port state; the
// server never sets it.
constexpr bool kAlwaysLoadRuvo = false;

// Offsets read before a record is decoded whole.
constexpr size_t kOffHostName = 1736;
// Ties the host name's offset to the record size: the name field and the 40 bytes behind it must
// end exactly at the record's end, or the build stops.
static_assert(kOffHostName + kRuvoPathLength + 32 + 8 == kRuvoIsapiReferenceSize);

// ---- writing ----

int WriteAll(int fd, const void* data, size_t size) { return OSWriteAll(fd, data, size) == 0 ? 0 : -1; }

// Writes the fixed-size entries first and their names and messages afterwards, the order in which
// Reader::Entries takes them back. A null list with a count becomes that many zeroed entries and
// no texts.
int WriteProperties(uint32_t count, const RUVOPropertyList* list, int fd) {
  if (list == nullptr) return VxlRuvoWriteStructure(nullptr, uint64_t{count} * kRuvoPropertySize, fd, "properties");
  uint8_t bytes[kRuvoPropertySize];
  for (uint32_t i = 0; i < count; ++i) {
    VxlRuvoEncodeProperty(list[i], bytes);
    if (VxlRuvoWriteStructure(bytes, sizeof bytes, fd, "property") != 0) return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (WriteString(list[i].Name, fd) != 0 || WriteRUVOMessage(list[i].MessageCount, list[i].Messages, fd) != 0)
      return -1;
    // An entry of Size 0 closes the list, but its own texts are still written, because the reader
    // takes them before it looks at Size. With a count of 3 and the second entry closing, three
    // entries are followed by the texts of the first two.
    if (list[i].Size == 0) break;
  }
  return 0;
}

// Has the layout of WriteProperties with another entry encoding. One reader serves both, so the
// order of names and messages has to change in both or in neither.
int WriteStatus(uint32_t count, const RUVOStatusList* list, int fd) {
  if (list == nullptr) return VxlRuvoWriteStructure(nullptr, uint64_t{count} * kRuvoStatusSize, fd, "status");
  uint8_t bytes[kRuvoStatusSize];
  for (uint32_t i = 0; i < count; ++i) {
    VxlRuvoEncodeStatus(list[i], bytes);
    if (VxlRuvoWriteStructure(bytes, sizeof bytes, fd, "status entry") != 0) return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (WriteString(list[i].Name, fd) != 0 || WriteRUVOMessage(list[i].MessageCount, list[i].Messages, fd) != 0)
      return -1;
    if (list[i].Size == 0) break;
  }
  return 0;
}

// Nothing in the file marks where a section begins, so the order record, descriptions, properties,
// status is the format itself and must match VxlRuvoReadExtensionRecords.
int WriteExtension(const RUVOIsapiReference& r, int fd) {
  uint8_t bytes[kRuvoIsapiReferenceSize];
  VxlRuvoEncodeIsapiReference(r, bytes);
  if (VxlRuvoWriteStructure(bytes, sizeof bytes, fd, "extension") != 0) return -1;
  if (WriteRUVOMessage(r.DescriptionCount, r.Description, fd) != 0) return -1;
  if (WriteProperties(r.PropertiesCount, r.Properties, fd) != 0) return -1;
  return WriteStatus(r.StatusCount, r.Status, fd);
}

// "/Proxy/%d_%d_%d_%d/%d" of this server's address bytes and port word.
void OwnRedirect(const RUVOWorkingSet* ws, char* out, size_t size) {
  // The address is printed byte by byte as it lies in memory. The resulting path also serves as
  // the mark of this server's own extensions, which IsOwn compares with Redirect.
  const auto* a = reinterpret_cast<const uint8_t*>(&ws->address);
  snprintf(out, size, "/Proxy/%d_%d_%d_%d/%d", a[0], a[1], a[2], a[3], static_cast<int>(ws->portWord & kPortMask));
}

bool IsOwn(const RUVOIsapiReference* r, const char* ownRedirect) { return strcasecmp(r->Redirect, ownRedirect) == 0; }

// Whether this thread is inside a configuration update, which is always
// begun holding section 2: then section 2 is ours already.
bool InsideConfigurationUpdate(const RUVOWorkingSet* ws) {
  // The owner is a thread id, so an update running in another thread does not match and the caller
  // then takes the section as usual.
  return __atomic_load_n(&ws->configurationOwner, __ATOMIC_ACQUIRE) == static_cast<int>(gettid());
}

// Takes section 2 unless this thread holds it through an update.
class WorkingSetSection {
 public:
  // The decision is made once and kept in take_, so the destructor releases exactly what was taken
  // here, even if the update's owner has changed in between.
  explicit WorkingSetSection(const RUVOWorkingSet* ws) : take_(!InsideConfigurationUpdate(ws)) {
    if (take_) OSCriticalSection(kSectionWorkingSet, VXL_HERE);
  }
  ~WorkingSetSection() {
    if (take_) OSEndCriticalSection(kSectionWorkingSet, VXL_HERE);
  }
  WorkingSetSection(const WorkingSetSection&) = delete;
  WorkingSetSection& operator=(const WorkingSetSection&) = delete;

 private:
  bool take_;
};

// ---- reading ----

struct Reader {
  // The decoded lists and texts come from root and group, so a reader that gives up halfway frees
  // nothing: the caller clears the whole group.
  const uint8_t* bytes;
  size_t length;
  size_t at;
  unsigned* root;
  VxlPoolGroup* group;

  // Relies on the cursor never passing length. Every step forward follows a successful Fits, a
  // terminator found within the remaining bytes, or the caller's own size check.
  size_t left() const { return length - at; }

  // A NUL-terminated text at the cursor; false when it has no terminator.
  bool Text(char** out) {
    const void* end = memchr(bytes + at, '\0', left());
    if (end == nullptr) return false;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - (bytes + at));
    *out = static_cast<char*>(VxlRuvoCallocMemory(root, group, n + 1, 1, VXL_HERE));
    // One byte more than the text was allocated, and the terminator is that byte, which relies on
    // the memory coming zeroed.
    memcpy(*out, bytes + at, n);
    // Steps over the terminator as well, so an empty text still uses up one byte.
    at += n + 1;
    return true;
  }

  // COUNT entries of SIZE bytes fit behind the cursor.
  bool Fits(uint32_t count, uint32_t size) const { return uint64_t{count} * size <= left(); }

  // A message list as WriteRUVOMessage lays it out. PRESENT: the owner's
  // pointer was set; without it only the zero bytes follow.
  bool Messages(uint32_t* count, bool present, RUVOMessage** out) {
    *out = nullptr;
    if (*count == 0) return true;
    // Checked before anything is allocated, so a broken count fails against the bytes really left
    // instead of asking for a huge list.
    if (!Fits(*count, kRuvoMessageSize)) return false;
    if (!present) {
      // The writer put zeroed entries here for a null list and no texts behind them. They are
      // skipped, and the count drops to 0 to agree with the null pointer.
      at += size_t{*count} * kRuvoMessageSize;
      *count = 0;
      return true;
    }
    auto* list = VxlRuvoNew<RUVOMessage>(root, group, size_t{*count} + 1, VXL_HERE);
    // Remembers for each message whether its language and content pointers were set. The file
    // holds a text in either case, so these flags alone separate a null pointer from an empty
    // string.
    std::vector<std::pair<bool, bool>> has(*count);
    for (uint32_t i = 0; i < *count; ++i, at += kRuvoMessageSize)
      VxlRuvoDecodeMessage(bytes + at, &list[i], &has[i].first, &has[i].second);
    for (uint32_t i = 0; i < *count; ++i) {
      char *language = nullptr, *content = nullptr;
      // Both texts are read even when a flag says the pointer was null, because WriteString stores
      // a zero byte for null. Skipping it would shift everything that follows.
      if (!Text(&language) || !Text(&content)) return false;
      if (has[i].first) list[i].Language = language;
      if (has[i].second) list[i].Content = content;
      if (list[i].Size == 0) {
        // Entries behind the terminator carry no texts: drop them.
        memset(&list[i], 0, sizeof(RUVOMessage) * (*count - i));
        break;
      }
    }
    *out = list;
    return true;
  }

  // Property and status lists share their layout apart from the last two
  // words, so one reader serves both.
  template <typename Entry, uint32_t kSize, void (*Decode)(const uint8_t*, Entry*, bool*, bool*)>
  bool Entries(uint32_t count, Entry** out) {
    *out = nullptr;
    if (count == 0) return true;
    if (!Fits(count, kSize)) return false;
    // One entry more than the file holds leaves room for a closing entry behind a list whose
    // entries all have a Size.
    auto* list = VxlRuvoNew<Entry>(root, group, size_t{count} + 1, VXL_HERE);
    std::vector<std::pair<bool, bool>> has(count);
    for (uint32_t i = 0; i < count; ++i, at += kSize) Decode(bytes + at, &list[i], &has[i].first, &has[i].second);
    for (uint32_t i = 0; i < count; ++i) {
      char* name = nullptr;
      if (!Text(&name)) return false;
      if (has[i].first) list[i].Name = name;
      // The second flag says whether the entry had a message list, and so whether texts follow its
      // messages or just zero bytes.
      if (!Messages(&list[i].MessageCount, has[i].second, &list[i].Messages)) return false;
      if (list[i].Size == 0) {
        // Clears the closing entry and those behind it, which have no texts in the file. The
        // record's count stays as it was read, so walking the list has to stop at Size 0.
        memset(&list[i], 0, sizeof(Entry) * (count - i));
        break;
      }
    }
    *out = list;
    return true;
  }
};

// Has the exact signature that Entries takes as its Decode argument.
void DecodeProperty(const uint8_t* b, RUVOPropertyList* p, bool* named, bool* messages) {
  VxlRuvoDecodeProperty(b, p, named, messages);
}
void DecodeStatus(const uint8_t* b, RUVOStatusList* s, bool* named, bool* messages) {
  VxlRuvoDecodeStatus(b, s, named, messages);
}

bool ListError(const char* what, bool present, uint32_t count, size_t at) {
  // The pointer flag and the count must agree. A count of 3 without a list is an error, and so is
  // a list with a count of 0.
  if (present == (count != 0)) return false;
  if (DebugCategory(kDebugIsapi | kDebugBasic))
    DebugOutput("%s: %s error @%08X\n", kReloadName, what, static_cast<unsigned>(at));
  return true;
}

// The whole file into GROUP; null when it does not open with a length
// within 3 attempts a second apart. Written files appear whole by rename,
// so a plain open sees the old or the new file and needs no lock; the
// locked open would also create a file that is not there.
uint8_t* ReadWholeFile(const char* path, unsigned* root, VxlPoolGroup* group, size_t* length) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The wait comes before the second and third attempts, so a file that stays empty holds the
    // caller for about two seconds.
    if (attempt > 0) sleep(1);
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link; that counts as a
    // failed attempt and ends in null after the third.
    OSDescriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
      if (errno == ENOENT) return nullptr;  // a gone instance's file does not come back
      continue;
    }
    struct stat status{};
    // Something other than a regular file, or one over the size limit, will not improve by
    // waiting, so this gives up at once.
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kLargestFile) return nullptr;
    if (status.st_size == 0) continue;  // an instance starting up has not saved yet
    const auto size = static_cast<size_t>(status.st_size);
    auto* bytes = static_cast<uint8_t*>(VxlRuvoCallocMemory(root, group, size, 1, VXL_HERE));
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd.get(), bytes + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // An error or an early end stops the reading but keeps what was read. The length handed back
      // counts the bytes really present, and the record reader checks against that.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    *length = done;
    return bytes;
  }
  return nullptr;
}

// The first record's size and host name against the file and this host.
bool AcceptableFile(const RUVOWorkingSet* ws, const uint8_t* bytes, size_t length) {
  const uint32_t size = length >= 4 ? le::Load32(bytes) : 0;
  char host[kRuvoPathLength] = "";
  if (length >= kRuvoIsapiReferenceSize) {
    // The name in the file may fill its field without a terminator. Looking at one byte less than
    // the buffer holds leaves the zeroed last byte of host to end it.
    const size_t n = strnlen(reinterpret_cast<const char*>(bytes + kOffHostName), sizeof host - 1);
    memcpy(host, bytes + kOffHostName, n);
  }
  // Looks at the first record alone; the size words of later records are checked as
  // VxlRuvoReadExtensionRecords reaches them. The host name is compared ignoring case, and a file
  // too short for one record fails whatever it contains.
  const bool valid = length >= 4 && size <= length && length >= kRuvoIsapiReferenceSize &&
                     (kAlwaysLoadRuvo || strcasecmp(host, ws->hostName) == 0);
  if (!valid && DebugCategory(kDebugIsapi | kDebugBasic))
    DebugOutput("%s: invalid (%d > %d) || ('%s' != '%s')\n", kReloadName, static_cast<int>(size),
                static_cast<int>(length), host, ws->hostName);
  return valid;
}

// Handed through the record reader to RegisterReloaded. The port selects what happens to the
// records, and deleteFile carries the verdict back to VxlRuvoReloadIsapiExtension, which removes
// the file after the records are done.
struct ReloadContext {
  RUVOWorkingSet* ws;
  const char* path;
  int port;
  bool deleteFile;
};

// Returns 0 to go on with the next record and 1 to stop reading the file. Stopping does not by
// itself delete the file; that takes deleteFile.
int RegisterReloaded(void* context, RUVOIsapiReference* record) {
  auto* c = static_cast<ReloadContext*>(context);
  RUVOWorkingSet* ws = c->ws;
  // Port -1 marks the record with the text "-1", which DeleteGoneFiles later looks for. Its
  // address and redirect stay as the file gave them.
  if (c->port == -1) {
    snprintf(record->HostInetPort, sizeof record->HostInetPort, "%s", "-1");
  } else if (c->port == 0) {
    if (DebugCategory(kDebugIsapi | kDebugBasic)) DebugOutput("%s: port is 0\n", kReloadName);
    c->deleteFile = true;
    return 1;
  } else {
    // The saved address and redirect are dropped for a real port, and the port of this call
    // replaces the saved one before the record is registered.
    record->HostInetAddress[0] = '\0';
    record->Redirect[0] = '\0';
    snprintf(record->HostInetPort, sizeof record->HostInetPort, "%d", c->port);
    // A port that is not bound condemns the whole file: the first record stops the reading and
    // nothing is registered.
    if (!kAlwaysLoadRuvo && !VxlRuvoIsPortBound(static_cast<unsigned>(c->port), ws)) {
      c->deleteFile = true;
      return 1;
    }
    // This server's own port ends the reading as well, but deleteFile stays unset, so its own file
    // remains.
    if (static_cast<uint32_t>(c->port) == (ws->portWord & kPortMask)) return 1;  // already registered
  }
  return VxlRuvoRegisterIsapiReference(ws, record, nullptr) == kRegisterOk ? 0 : 1;
}

struct MatchContext {
  const RUVOIsapiReference* reference;
  bool found;
};

// The port is compared as text, so it must be written the same way on both sides; the name ignores
// case. The first match stops the reading.
int MatchRecord(void* context, RUVOIsapiReference* record) {
  auto* c = static_cast<MatchContext*>(context);
  if (strcmp(record->HostInetPort, c->reference->HostInetPort) == 0 &&
      strcasecmp(record->Name, c->reference->Name) == 0)
    c->found = true;
  return c->found ? 1 : 0;
}

// Frees a pool group when the scope ends.
class TemporaryGroup {
 public:
  explicit TemporaryGroup(unsigned root) : root_(root) {}
  ~TemporaryGroup() {
    // A group still at its starting value was never allocated from, so there is nothing to clear.
    if (group_ != kPoolNewGroup) VxlRuvoClearPool(root_, group_, VXL_HERE);
  }
  TemporaryGroup(const TemporaryGroup&) = delete;
  TemporaryGroup& operator=(const TemporaryGroup&) = delete;
  // Gives the address of a private copy of the root, so the allocating calls do not get at the
  // working set's own field.
  unsigned* root() { return &root_; }
  VxlPoolGroup* group() { return &group_; }

 private:
  unsigned root_;
  VxlPoolGroup group_ = kPoolNewGroup;
};

// ---- hooks ----

void DeleteOwnFiles(RUVOWorkingSet* ws) {
  char path[512];
  if (VxlRuvoExtensionFilePath(ws, ws->configurationId, path, sizeof path) == 0) unlink(path);
}

// Removes an extension's pages from every user cache directory. NAME is one
// path component; anything else is left alone.
void DeleteCachedPages(const RUVOWorkingSet* ws, const char* name) {
  // The name is joined to a path that is then removed with everything below it. An empty name or
  // "." would mean the user's whole directory, ".." the cache directory, and a slash could lead
  // elsewhere.
  if (name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
  namespace fs = std::filesystem;
  // The overloads with an error code report instead of throwing, so a missing cache directory just
  // leaves the loop unentered.
  std::error_code error;
  const fs::path cache = fs::path(ws->dataDirectory) / "cache";
  for (fs::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
    const std::string user = it->path().filename().string();
    // Takes names of exactly eight characters beginning with USER in either case: "user0001"
    // passes, "USER01" does not. The link test is separate because is_directory follows a link to
    // its target.
    if (user.size() != 8 || strncasecmp(user.c_str(), "USER", 4) != 0 || !it->is_directory(error) ||
        it->is_symlink(error))
      continue;
    // A separate error code keeps a failed removal for one user from ending the walk through the
    // others.
    std::error_code ignored;
    fs::remove_all(it->path() / name, ignored);  // never follows links
  }
}

void DeleteGoneFiles(RUVOWorkingSet* ws) {
  // The leading slash is taken off because DeleteCachedPages refuses names that contain one:
  // "/app" becomes "app", while "/a/b" still has a slash and is left alone.
  for (RUVOIsapiReference* r = ws->extensions; r != nullptr; r = r->Next)
    if (strcmp(r->HostInetPort, "-1") == 0) DeleteCachedPages(ws, r->Name[0] == '/' ? r->Name + 1 : r->Name);
}

void MoveForwardingPaths(RUVOWorkingSet* ws, const char* from, const char* to, int port) {
  if (to == nullptr) return;
  for (RUVOIsapiReference* r = ws->extensions; r != nullptr; r = r->Next) {
    // A null FROM moves every extension in the list; otherwise those whose Redirect equals it,
    // ignoring case.
    if (from != nullptr && strcasecmp(r->Redirect, from) != 0) continue;
    snprintf(r->Redirect, sizeof r->Redirect, "%s", to);
    snprintf(r->HostInetPort, sizeof r->HostInetPort, "%d", port);
  }
  // Saving comes after all paths have moved, because the save picks its records by comparing
  // Redirect with this server's own path.
  VxlRuvoSaveIsapiExtension(ws);
}

}  // namespace

int VxlRuvoWriteStructure(const void* data, size_t size, int fd, const char* label) {
  if (DebugCategory(kDebugConfiguration)) {
    DebugOutput("VxlRuvoWriteStructure[-]: %s %zu\n", label != nullptr ? label : "", size);
    if (size > kLargeStructure) DebugOutput("VxlRuvoWriteStructure, Size too large\n");
  }
  // Also bounds the zero filling below, where a broken count beside a null list would otherwise
  // write that many bytes.
  if (size > kLargestStructure) return -1;
  if (data != nullptr) return WriteAll(fd, data, size);
  static constexpr uint8_t kZeros[256] = {};
  while (size > 0) {
    // Zeros go out in blocks of at most 256 bytes: 600 bytes are written as 256, 256 and 88.
    const size_t n = size < sizeof kZeros ? size : sizeof kZeros;
    if (WriteAll(fd, kZeros, n) != 0) return -1;
    size -= n;
  }
  return 0;
}

int WriteString(const char* text, int fd) {
  // Null is stored as an empty text, so every text takes at least one byte and the reader can step
  // through without knowing which pointers were set.
  if (text == nullptr) return WriteAll(fd, "", 1);
  return WriteAll(fd, text, strlen(text) + 1);
}

// Message lists have the same two passes as property lists: fixed entries first, then language and
// content of each up to and including the one of Size 0. Reader::Messages depends on this order.
int WriteRUVOMessage(uint32_t count, const RUVOMessage* messages, int fd) {
  if (messages == nullptr) return VxlRuvoWriteStructure(nullptr, uint64_t{count} * kRuvoMessageSize, fd, "messages");
  uint8_t bytes[kRuvoMessageSize];
  for (uint32_t i = 0; i < count; ++i) {
    VxlRuvoEncodeMessage(messages[i], bytes);
    if (VxlRuvoWriteStructure(bytes, sizeof bytes, fd, "message") != 0) return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (WriteString(messages[i].Language, fd) != 0 || WriteString(messages[i].Content, fd) != 0) return -1;
    if (messages[i].Size == 0) break;
  }
  return 0;
}

int VxlRuvoExtensionFilePath(const RUVOWorkingSet* ws, uint32_t configurationId, char* path, size_t size) {
  if (ws == nullptr || path == nullptr || ws->dataDirectory[0] == '\0') return -1;
  char digits[8];
  VxlRuvoBase32Value(configurationId, digits, 6);
  // snprintf returns the length it needed, so a result of size or more means the path was cut, and
  // a negative one becomes huge in the cast. Both give -1, and the path must then not be used.
  return static_cast<size_t>(snprintf(path, size, "%s/EX%s.CFG", ws->dataDirectory, digits)) < size ? 0 : -1;
}

void VxlRuvoSaveIsapiExtension(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  char own[64];
  OwnRedirect(ws, own, sizeof own);
  const RUVOIsapiReference* first = ws->extensions;
  while (first != nullptr && !IsOwn(first, own)) first = first->Next;
  char path[512];
  // Without an extension of its own the server writes nothing, and a file saved earlier stays as
  // it is.
  if (first == nullptr || VxlRuvoExtensionFilePath(ws, ws->configurationId, path, sizeof path) != 0) return;
  if (DebugCategory(kDebugBasic)) DebugOutput("%s[%dw]: '%s'\n", kSaveName, ws->listenSocket, path);
  // The lock keeps other writers of this file out; readers see the old file
  // until the new one, flushed whole, is renamed over it.
  OSDescriptor lock(VxlRuvoOpenSharedFileWithWait(path, O_RDWR | O_CREAT, F_WRLCK, 0664, 3));
  if (lock.get() < 0) {
    if (DebugCategory(kDebugBasic)) DebugOutput("%s[%dw]: '%s' not opened\n", kSaveName, ws->listenSocket, path);
    return;
  }
  // The temporary file lies beside the final one because a rename replaces a file in one step only
  // within the same file system.
  std::string temporary = std::string(path) + ".XXXXXX";
  OSDescriptor out(mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) return;
  // mkostemp creates the file for its owner alone, and the rename carries that mode along, so the
  // group's and others' access is set before the file appears.
  bool ok = fchmod(out.get(), 0664) == 0;
  // Extensions with another redirect are left out; they may be ones registered from the files of
  // other instances.
  for (const RUVOIsapiReference* r = first; ok && r != nullptr; r = r->Next)
    if (IsOwn(r, own)) ok = WriteExtension(*r, out.get()) == 0;
  // The order matters: the data is flushed before the rename makes it visible. The descriptor is
  // released to close so that a failed close counts and the destructor does not close it again.
  // The first failure skips the rest.
  ok = ok && fsync(out.get()) == 0 && close(out.release()) == 0 && rename(temporary.c_str(), path) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    if (DebugCategory(kDebugBasic))
      DebugOutput("%s[%dw]: '%s' not written, error %d\n", kSaveName, ws->listenSocket, path, errno);
  }
}

// Visits the records in file order and returns how many were decoded whole, counting the one at
// which the visitor stopped. A damaged record ends the reading, but those before it have already
// been visited.
int VxlRuvoReadExtensionRecords(const uint8_t* image, size_t length, unsigned* root, VxlPoolGroup* group,
                                VxlExtensionRecordVisitor visit, void* context) {
  if (image == nullptr || root == nullptr || group == nullptr || visit == nullptr) return 0;
  Reader in{image, length, 0, root, group};
  int whole = 0;
  while (in.left() >= 4) {
    const size_t start = in.at;
    const uint32_t size = le::Load32(image + start);
    // A record's size word must equal the fixed size, as the lists behind it have no length of
    // their own. After a wrong size there is no way to find the next record.
    if (size != kRuvoIsapiReferenceSize || in.left() < kRuvoIsapiReferenceSize) {
      if (DebugCategory(kDebugIsapi | kDebugBasic))
        DebugOutput("%s: size %08X(%08X) error @%08X\n", kReloadName, size, kRuvoIsapiReferenceSize,
                    static_cast<unsigned>(start));
      break;
    }
    RUVOIsapiReference record{};
    VxlIsapiPresence present{};
    VxlRuvoDecodeIsapiReference(image + start, in.left(), &record, &present);
    in.at += kRuvoIsapiReferenceSize;
    // ListError runs first, so a count other than 0 here implies a list, and Messages can be told
    // that it is present.
    if (ListError("description", present.description, record.DescriptionCount, in.at) ||
        !in.Messages(&record.DescriptionCount, true, &record.Description))
      break;
    if (ListError("properties", present.properties, record.PropertiesCount, in.at) ||
        !in.Entries<RUVOPropertyList, kRuvoPropertySize, DecodeProperty>(record.PropertiesCount,
                                                                         &record.Properties))
      break;
    if (ListError("status", present.status, record.StatusCount, in.at) ||
        !in.Entries<RUVOStatusList, kRuvoStatusSize, DecodeStatus>(record.StatusCount, &record.Status))
      break;
    // Another process's entry points and links mean nothing here.
    record.Next = nullptr;
    record.Handle = nullptr;
    record.GetExtensionVersion = nullptr;
    record.HttpExtensionProc = nullptr;
    record.TerminateExtension = nullptr;
    ++whole;
    // The record itself lives for this one visit, and its lists until the caller clears the group,
    // so a visitor that keeps anything needs its own copy.
    if (visit(context, &record) != 0) break;
  }
  return whole;
}

void VxlRuvoReloadIsapiExtension(RUVOWorkingSet* ws, uint32_t configurationId, int port) {
  char path[512];
  if (ws == nullptr || VxlRuvoExtensionFilePath(ws, configurationId, path, sizeof path) != 0) return;
  if (DebugCategory(kDebugIsapi | kDebugBasic)) DebugOutput("%s[%dw]: '%s' %d\n", kReloadName, ws->listenSocket, path, port);
  // Holds the file image and the decoded lists, and is cleared on every way out of this function.
  TemporaryGroup scratch(ws->poolRoot);
  size_t length = 0;
  const uint8_t* bytes = ReadWholeFile(path, scratch.root(), scratch.group(), &length);
  if (bytes == nullptr) return;
  if (!AcceptableFile(ws, bytes, length)) {
    // A file that is too short, damaged at its start or saved under another host name is removed
    // here, before any record is read.
    unlink(path);
    return;
  }
  ReloadContext context{ws, path, port, false};
  {
    // Entered after the file has been read, so the waits in ReadWholeFile do not happen under a
    // section taken here.
    WorkingSetSection section(ws);
    VxlRuvoReadExtensionRecords(bytes, length, scratch.root(), scratch.group(), RegisterReloaded, &context);
  }
  // Done after the section is left; the visitor has merely noted its verdict.
  if (context.deleteFile) unlink(path);
}

// Returns 1 when a record has the reference's name and port, and 0 for no match as well as for a
// file that cannot be used. It registers nothing and takes no section, as the visitor just
// compares.
int VxlRuvoMatchIsapiName(RUVOWorkingSet* ws, uint32_t configurationId, const RUVOIsapiReference* reference) {
  char path[512];
  if (ws == nullptr || reference == nullptr || VxlRuvoExtensionFilePath(ws, configurationId, path, sizeof path) != 0)
    return 0;
  TemporaryGroup scratch(ws->poolRoot);
  size_t length = 0;
  const uint8_t* bytes = ReadWholeFile(path, scratch.root(), scratch.group(), &length);
  // A question about a file never deletes it: only the reload acts on one.
  if (bytes == nullptr || !AcceptableFile(ws, bytes, length)) return 0;
  MatchContext context{reference, false};
  VxlRuvoReadExtensionRecords(bytes, length, scratch.root(), scratch.group(), MatchRecord, &context);
  return context.found ? 1 : 0;
}

void VxlRuvoInstallExtensionFiles(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  RUVOWorkingSetHooks& h = ws->hooks;
  // Fills empty hooks alone, so one set earlier stays in force and a second call changes nothing.
  if (h.saveExtensions == nullptr) h.saveExtensions = VxlRuvoSaveIsapiExtension;
  if (h.reloadExtension == nullptr) h.reloadExtension = VxlRuvoReloadIsapiExtension;
  if (h.deleteGoneExtensionFiles == nullptr) h.deleteGoneExtensionFiles = DeleteGoneFiles;
  if (h.deleteOwnExtensionFiles == nullptr) h.deleteOwnExtensionFiles = DeleteOwnFiles;
  if (h.moveForwardingPaths == nullptr) h.moveForwardingPaths = MoveForwardingPaths;
}
