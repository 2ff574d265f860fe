// The machine object: path resolution, the I/O privilege request, port
// input, device control requests with the simulated nodes' kept state, and
// the physical-memory reads every reader goes through.
#include "platform/machine.h"

#include <algorithm>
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

#include "platform/descriptor.h"
#include "platform/image/simulators.h"
#include "platform/recorder.h"

namespace platform {
namespace {

// Names of the image's own files (outside any hardware path).
constexpr char kPortsFile[] = "/ports";
constexpr char kIoplRefuseFile[] = "/iopl-refuse";
constexpr char kMemoryPath[] = "/dev/mem";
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

// The image path of an open descriptor relative to the image root, so
// simulators see "/dev/cciss/c0d0" whatever the image's own location.
std::string NodePathInImage(int fd, const std::string& prefix) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  std::string path(target);
  if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 &&
      (path.size() == prefix.size() || path[prefix.size()] == '/'))
    return path.substr(prefix.size());
  return path;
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
KeptNode* KeptNodeFor(std::vector<KeptNode>& kept, int fd, const struct stat& st) {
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

// The node path of a descriptor, remembered while the descriptor still
// names the same file: a log walk sends one request per entry on one
// descriptor.
struct RememberedPath {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

// "/dev/mem" of a machine, opened for each read.
class DeviceMemory : public PhysicalMemory {
 public:
  explicit DeviceMemory(Machine& machine) : machine_(machine) {}
  ssize_t ReadAt(uint64_t address, void* buffer, std::size_t count) override {
    UniqueFd fd(open(machine_.HardwarePath(kMemoryPath).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    return machine_.ReadMemory(fd.get(), address, buffer, count);
  }

 private:
  Machine& machine_;
};

Machine* current = nullptr;

}  // namespace

// What the machine keeps of its simulated nodes between requests.
struct Machine::NodeState {
  std::vector<KeptNode> kept;
  RememberedPath last;
};
void Machine::NodeStateDeleter::operator()(NodeState* s) const { delete s; }

Machine::Machine(std::string root)
    : root_(std::move(root)), simulators_(kSimulators), memory_(new DeviceMemory(*this)), nodes_(new NodeState) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  if (!root_.empty()) {
    // Worked out once: a capture sends hundreds of requests (one per log
    // entry, one per drive).
    char buf[PATH_MAX];
    resolvedRoot_ = realpath(root_.c_str(), buf) ? buf : "";
  }
}

Machine::~Machine() {
  if (current == this) current = nullptr;
}

std::unique_ptr<Machine> Machine::Real() { return std::unique_ptr<Machine>(new Machine("")); }

std::unique_ptr<Machine> Machine::Image(const std::string& root) { return std::unique_ptr<Machine>(new Machine(root)); }

std::unique_ptr<Machine> Machine::FromEnvironment() {
  const char* dir = std::getenv("SURVEY_MACHINE");
  return Image(dir ? dir : "");
}

void Machine::SetSimulatorTable(const SimulatorEntry* table) { simulators_ = table ? table : kSimulators; }

std::string Machine::HardwarePath(const char* path) const {
  if (!path) return "";
  if (root_.empty()) return path;
  return root_ + path;
}

int Machine::RequestIoPrivilege(int level) {
  if (IsImage()) {
    // An image grants the request unless it names the refusal to exercise.
    std::string text;
    if (!ReadImageFile(root_ + kIoplRefuseFile, &text)) return 0;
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

uint32_t Machine::PortIn32(uint16_t port) {
  uint32_t value = kFloatingBus;
  if (IsImage()) {
    std::string table;
    if (ReadImageFile(root_ + kPortsFile, &table)) LookUpImagePort(table, port, &value);
  } else {
#ifdef PLATFORM_HAS_PORT_IO
    value = inl(port);
#endif
  }
  if (recorder_) recorder_->Port(port, value);
  return value;
}

int Machine::DeviceControl(int fd, unsigned long request, void* arg) {
  int result;
  struct stat st;
  if (recorder_) recorder_->BeforeControl(fd, request, arg);
  if (IsImage() && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    result = -1;
    errno = ENOTTY;
    for (const SimulatorEntry* e = simulators_; e->answer; ++e) {
      if (e->request != request) continue;
      // The file is the device's state: a changed file is read again.
      KeptNode* kept = KeptNodeFor(nodes_->kept, fd, st);
      if (!kept) break;
      RememberedPath& last = nodes_->last;
      if (last.fd != fd || last.dev != st.st_dev || last.ino != st.st_ino) {
        last.path = NodePathInImage(fd, resolvedRoot_);
        last.fd = fd;
        last.dev = st.st_dev;
        last.ino = st.st_ino;
      }
      // The kept contents are lent to the request rather than copied: a
      // controller script is read by some hundred commands.
      SimulatedNode node;
      node.contents = std::move(kept->contents);
      node.path = last.path;
      node.parsed = kept->SlotFor(e->answer);
      result = e->answer(node, request, arg);
      kept->contents = std::move(node.contents);
      break;
    }
  } else {
    result = ioctl(fd, request, arg);
  }
  if (recorder_) {
    const int saved = errno;
    recorder_->Control(fd, request, arg, result);
    errno = saved;
  }
  return result;
}

ssize_t Machine::ReadMemory(int fd, uint64_t address, void* buffer, std::size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (recorder_ && done > 0) {
    const int saved = errno;
    recorder_->Memory(address, buffer, done);
    errno = saved;
  }
  return static_cast<ssize_t>(done);
}

ssize_t DescriptorMemory::ReadAt(uint64_t address, void* buffer, std::size_t count) {
  return machine_.ReadMemory(fd_, address, buffer, count);
}

ssize_t BufferMemory::ReadAt(uint64_t address, void* buffer, std::size_t count) {
  if (!data_ || address < base_ || address - base_ >= size_) return 0;
  const std::size_t from = static_cast<std::size_t>(address - base_);
  const std::size_t n = std::min(count, size_ - from);
  std::memcpy(buffer, data_ + from, n);
  return static_cast<ssize_t>(n);
}

bool MemoryCursor::Read(void* buffer, std::size_t count) {
  if (count == 0) return true;
  ssize_t n = memory_.ReadAt(at_, buffer, count);
  if (n < 0 || static_cast<std::size_t>(n) != count) return false;
  at_ += count;
  return true;
}

Machine& CurrentMachine() {
  if (current) return *current;
  static const std::unique_ptr<Machine> real = Machine::Real();
  return *real;
}

CurrentMachineScope::CurrentMachineScope(Machine& machine) : previous_(current) { current = &machine; }

CurrentMachineScope::~CurrentMachineScope() { current = previous_; }

}  // namespace platform
