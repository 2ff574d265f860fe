// Backend selection and path resolution of the machine access layer, the
// I/O privilege request, port input and device control requests.
#include "platform/machine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PLATFORM_HAS_PORT_IO 1
#endif

#include "platform/simulators.h"

namespace platform {
namespace {

// Names of the image's own files (outside any hardware path).
constexpr char kPortsFile[] = "/ports";
constexpr char kIoplRefuseFile[] = "/iopl-refuse";
constexpr uint32_t kFloatingBus = 0xFFFFFFFFu;  // what an unanswered port reads

// Reads a small text file of the image whole; false when it cannot be opened.
bool ReadImageFile(const std::string& path, std::string* contents) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char buf[4096];
  size_t n;
  contents->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contents->append(buf, n);
  std::fclose(f);
  return true;
}

// Reads everything from an open descriptor from offset 0 without moving it;
// sizeHint (the file's size) lets one read do for the whole file.
bool ReadWholeDescriptor(int fd, off_t sizeHint, std::string* contents) {
  contents->clear();
  std::size_t chunk = sizeHint > 0 ? static_cast<std::size_t>(sizeHint) + 1 : 8192;
  off_t at = 0;
  for (;;) {
    std::size_t used = contents->size();
    contents->resize(used + chunk);
    ssize_t n = pread(fd, contents->data() + used, chunk, at);
    if (n < 0) {
      contents->resize(used);
      if (errno == EINTR) continue;
      return false;
    }
    contents->resize(used + static_cast<std::size_t>(n));
    if (n == 0 || static_cast<std::size_t>(n) < chunk) return true;  // a regular file's end
    at += n;
    chunk = 8192;
  }
}

// Parses one unsigned number with strtoull's base rules (0x-hex or decimal
// here); false for trailing garbage or overflow.
bool ParseNumber(const char* text, int base, unsigned long long* value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, base);
  if (errno != 0 || end == text || *end != '\0') return false;
  *value = v;
  return true;
}

// The image root with its links resolved, worked out once per root: a
// capture sends hundreds of requests (one per log entry, one per drive).
const std::string& ResolvedImageRoot() {
  static std::string root, resolved;
  const std::string& now = ImageRoot();
  if (now != root) {
    root = now;
    char buf[PATH_MAX];
    resolved = realpath(root.c_str(), buf) ? buf : "";
  }
  return resolved;
}

// The image path of an open descriptor relative to the image root, so
// simulators see "/dev/cciss/c0d0" whatever the image's own location.
std::string NodePathInImage(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  std::string path(target);
  const std::string& prefix = ResolvedImageRoot();
  if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 &&
      (path.size() == prefix.size() || path[prefix.size()] == '/'))
    return path.substr(prefix.size());
  return path;
}

// The node path of a descriptor, remembered while the descriptor still
// names the same file of the same image: a log walk sends one request per
// entry on one descriptor.
const std::string& CachedNodePath(int fd, const struct stat& st) {
  struct Remembered {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string root, path;
  };
  static Remembered last;
  const std::string& root = ImageRoot();
  if (last.fd != fd || last.dev != st.st_dev || last.ino != st.st_ino || last.root != root) {
    last.path = NodePathInImage(fd);
    last.fd = fd;
    last.dev = st.st_dev;
    last.ino = st.st_ino;
    last.root = root;
  }
  return last.path;
}

// One "PORT VALUE" line of the image's port table, both in hex.
bool LookUpImagePort(const std::string& table, uint16_t port, uint32_t* value) {
  size_t at = 0;
  while (at < table.size()) {
    size_t eol = table.find('\n', at);
    if (eol == std::string::npos) eol = table.size();
    std::string line = table.substr(at, eol - at);
    at = eol + 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    char portText[32], valueText[32], extra[2];
    int fields = std::sscanf(line.c_str(), "%31s %31s %1s", portText, valueText, extra);
    if (fields != 2) continue;  // blank, comment or malformed line
    unsigned long long p = 0, v = 0;
    if (!ParseNumber(portText, 16, &p) || !ParseNumber(valueText, 16, &v)) continue;
    if (p != port || v > 0xFFFFFFFFull) continue;
    *value = static_cast<uint32_t>(v);
    return true;
  }
  return false;
}

const SimulatorEntry* simulatorTable = kSimulators;

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
bool Same(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// What the layer keeps of one simulated node between requests: its file's
// contents and the simulators' parsed forms of them, valid while the
// file's stamp (device, inode, size, change times) stays the same.
struct KeptNode {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec modified {}, changed {};
  // Whether any later write must change the stamp: the file was last
  // written before the clock tick in which it was read. A file written in
  // that very tick could be written again without a new stamp, so its
  // contents are read and compared on every request.
  bool stampDecides = false;
  std::string contents;
  std::vector<std::pair<SimulatorFn, ParsedSlot>> parsed;

  bool SameStamp(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size && Same(modified, st.st_mtim) &&
           Same(changed, st.st_ctim);
  }
  ParsedSlot* SlotFor(SimulatorFn answer) {
    for (auto& p : parsed)
      if (p.first == answer) return &p.second;
    parsed.emplace_back(answer, ParsedSlot{});
    return &parsed.back().second;
  }
};

// A handful of nodes per image; a test process that makes many images
// drops the oldest.
constexpr std::size_t kKeptNodesMax = 32;

// The kept state of the node open on fd, brought up to date with its file;
// null when the file cannot be read.
KeptNode* KeptNodeFor(int fd, const struct stat& st) {
  static std::vector<KeptNode> kept;
  KeptNode* node = nullptr;
  for (KeptNode& k : kept)
    if (k.dev == st.st_dev && k.ino == st.st_ino) node = &k;
  if (node && node->SameStamp(st) && node->stampDecides) return node;

  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);  // the clock file times come from
  std::string contents;
  if (!ReadWholeDescriptor(fd, st.st_size, &contents)) return nullptr;
  if (!node) {
    if (kept.size() >= kKeptNodesMax) kept.erase(kept.begin());
    kept.emplace_back();
    node = &kept.back();
  }
  if (contents != node->contents) node->parsed.clear();  // the models depend on nothing else
  node->dev = st.st_dev;
  node->ino = st.st_ino;
  node->size = st.st_size;
  node->modified = st.st_mtim;
  node->changed = st.st_ctim;
  node->stampDecides = Before(st.st_mtim, now) && Before(st.st_ctim, now);
  node->contents = std::move(contents);
  return node;
}

}  // namespace

void SetSimulatorTableForTesting(const SimulatorEntry* table) { simulatorTable = table ? table : kSimulators; }

const std::string& ImageRoot() {
  // Read on every call so a test can point one process at several images;
  // the collector sets the variable once before it starts.
  static std::string root;
  const char* dir = std::getenv("SURVEY_MACHINE");
  root = dir ? dir : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string HardwarePath(const char* path) {
  if (!path) return "";
  const std::string& root = ImageRoot();
  if (root.empty()) return path;
  return root + path;
}

int RequestIoPrivilege(int level) {
  if (UsingImage()) {
    // An image grants the request unless it names the refusal to exercise.
    std::string text;
    if (!ReadImageFile(ImageRoot() + kIoplRefuseFile, &text)) return 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
      text.pop_back();
    unsigned long long err = 0;
    if (!ParseNumber(text.c_str(), 10, &err) || err == 0 || err > INT_MAX) return EPERM;
    return static_cast<int>(err);
  }
#ifdef PLATFORM_HAS_PORT_IO
  if (iopl(level) != 0) return errno ? errno : EPERM;
  return 0;
#else
  (void)level;
  return ENOSYS;
#endif
}

uint32_t PortIn32(uint16_t port) {
  if (UsingImage()) {
    std::string table;
    uint32_t value = kFloatingBus;
    if (ReadImageFile(ImageRoot() + kPortsFile, &table)) LookUpImagePort(table, port, &value);
    return value;
  }
#ifdef PLATFORM_HAS_PORT_IO
  return inl(port);
#else
  return kFloatingBus;
#endif
}

int DeviceControl(int fd, unsigned long request, void* arg) {
  struct stat st;
  if (UsingImage() && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (const SimulatorEntry* e = simulatorTable; e->answer; ++e) {
      if (e->request != request) continue;
      // The file is the device's state: a changed file is read again.
      KeptNode* kept = KeptNodeFor(fd, st);
      if (!kept) return -1;
      // The kept contents are lent to the request rather than copied: a
      // controller script is read by some hundred commands.
      SimulatedNode node;
      node.contents = std::move(kept->contents);
      node.path = CachedNodePath(fd, st);
      node.parsed = kept->SlotFor(e->answer);
      int result = e->answer(node, request, arg);
      kept->contents = std::move(node.contents);
      return result;
    }
    errno = ENOTTY;
    return -1;
  }
  return ioctl(fd, request, arg);
}

}  // namespace platform
