// Sockets of the operating-system layer: thin wrappers over the BSD calls,
// the error classes the server acts on, host look-up with the machine's own
// addresses, and the listener's port probes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "server/base/debug.h"
#include "server/base/os_layer.h"

namespace {

constexpr int kMaximumMachineAddresses = 14;
constexpr int kMaximumLineLength = 80;
constexpr char kDefaultAddressCommand[] = "/sbin/ifconfig -a 2>/dev/null";
constexpr char kLoopback[] = "127.0.0.1";

// The machine's own addresses. Filled once, by the first look-up that finds
// any (at start-up, before other threads run); the mutex keeps a late
// concurrent caller from reading a half-written list, and also guards the
// command text that tests replace.
std::mutex machineMutex;
uint32_t machineAddresses[kMaximumMachineAddresses + 1];
std::atomic<int> machineAddressCount{0};
std::string machineAddressCommand = kDefaultAddressCommand;

// The port probes of the listener, set once by the HTTP core.
std::atomic<OSPortProbe> portBoundProbe{nullptr};
std::atomic<OSPortProbe> listeningProbe{nullptr};

// Each thread's own host entry: the entry stays valid until that thread's
// next look-up, and no other thread's look-up overwrites it while its
// caller copies it.
constexpr int kMaximumEntryAddresses = 32;
struct HostEntryCopy {
  struct hostent entry;
  char name[1025];
  char* aliases[1];
  unsigned char addresses[kMaximumEntryAddresses][16];
  char* addressList[kMaximumEntryAddresses + 1];
};
thread_local HostEntryCopy hostCopy;

void ResetEntry(HostEntryCopy* copy, const char* name, int family, int length) {
  snprintf(copy->name, sizeof copy->name, "%s", name != nullptr ? name : "");
  copy->aliases[0] = nullptr;
  copy->addressList[0] = nullptr;
  copy->entry.h_name = copy->name;
  copy->entry.h_aliases = copy->aliases;
  copy->entry.h_addrtype = family;
  copy->entry.h_length = length;
  copy->entry.h_addr_list = copy->addressList;
}

void AddAddress(HostEntryCopy* copy, int* count, const void* address, size_t length) {
  if (*count >= kMaximumEntryAddresses) return;
  memcpy(copy->addresses[*count], address, length);
  copy->addressList[*count] = reinterpret_cast<char*>(copy->addresses[*count]);
  copy->addressList[++*count] = nullptr;
}

bool IsAddressCharacter(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The first dotted-decimal IPv4 address after "inet" on the line; false when
// the line has none (IPv6 lines, link lines).
bool AddressOnLine(const char* line, uint32_t* address) {
  const char* at = strstr(line, "inet");
  if (at == nullptr) return false;
  for (at += 4; *at != '\0'; ++at) {
    if (!IsAddressCharacter(*at) || IsAddressCharacter(at[-1])) continue;
    size_t length = 0;
    while (IsAddressCharacter(at[length])) ++length;
    if (length < 7 || length > 15) continue;
    char word[16];
    memcpy(word, at, length);
    word[length] = '\0';
    struct in_addr parsed;
    if (inet_pton(AF_INET, word, &parsed) == 1) {
      *address = parsed.s_addr;
      return true;
    }
  }
  return false;
}

struct PipeCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) pclose(f);
  }
};

// Runs the address command once the list is empty; the caller holds the
// mutex.
void GatherMachineAddresses() {
  if (machineAddressCount.load(std::memory_order_acquire) > 0) return;
  std::unique_ptr<FILE, PipeCloser> output(popen(machineAddressCommand.c_str(), "re"));
  if (output == nullptr) return;
  uint32_t found[kMaximumMachineAddresses + 1];
  int count = OSParseMachineAddresses(output.get(), found, kMaximumMachineAddresses);
  for (int i = 0; i < count; ++i) machineAddresses[i] = found[i];
  machineAddresses[count] = 0;
  machineAddressCount.store(count, std::memory_order_release);
}

bool Ignored(int error) {
  return error == ENOENT || error == EINVAL || error == EMFILE || error == EPROTO || error == ECONNRESET;
}

struct AddressInfoFree {
  void operator()(struct addrinfo* list) const {
    if (list != nullptr) freeaddrinfo(list);
  }
};

}  // namespace

int OSParseMachineAddresses(FILE* input, uint32_t* addresses, int maximum) {
  if (input == nullptr || addresses == nullptr || maximum <= 0) return 0;
  uint32_t loopback = inet_addr(kLoopback);
  int count = 0;
  char line[kMaximumLineLength + 2];
  bool skipping = false;  // inside a line longer than the limit
  while (fgets(line, sizeof line, input) != nullptr) {
    size_t length = strlen(line);
    bool complete = length > 0 && line[length - 1] == '\n';
    if (skipping || (!complete && length > kMaximumLineLength)) {
      // A long line is dropped whole, its tail included.
      skipping = !complete;
      continue;
    }
    uint32_t address;
    // 0.0.0.0 (an interface without an address) would read as the list's end.
    if (count < maximum && AddressOnLine(line, &address) && address != loopback && address != 0)
      addresses[count++] = address;
  }
  addresses[count] = 0;
  return count;
}

void OSSetMachineAddressCommand(const char* command) {
  std::lock_guard<std::mutex> lock(machineMutex);
  machineAddressCommand = command != nullptr ? command : kDefaultAddressCommand;
  machineAddressCount.store(0, std::memory_order_release);
  machineAddresses[0] = 0;
}

const uint32_t* OSMachineAddresses() {
  static const uint32_t kNone[1] = {0};
  if (machineAddressCount.load(std::memory_order_acquire) == 0) return kNone;
  return machineAddresses;
}

int OSInitializeSocket() {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0 ? 0 : errno;
}

int OSSocket(int domain, int type, int protocol) { return socket(domain, type | SOCK_CLOEXEC, protocol); }

int OSAccept(int socket, struct sockaddr* address, socklen_t* length) {
  return accept4(socket, address, length, SOCK_CLOEXEC);
}

int OSConnect(int socket, const struct sockaddr* address, socklen_t length) {
  return connect(socket, address, length);
}

int OSListen(int socket, int backlog) { return listen(socket, backlog); }

ssize_t OSReceive(int socket, void* buffer, size_t length, int flags) { return recv(socket, buffer, length, flags); }

ssize_t OSSend(int socket, const void* buffer, size_t length, int flags) {
  return send(socket, buffer, length, flags | MSG_NOSIGNAL);
}

ssize_t OSReceiveFrom(int socket, void* buffer, size_t length, int flags, struct sockaddr* from,
                      socklen_t* fromLength) {
  return recvfrom(socket, buffer, length, flags, from, fromLength);
}

ssize_t OSSendTo(int socket, const void* buffer, size_t length, int flags, const struct sockaddr* to,
                 socklen_t toLength) {
  return sendto(socket, buffer, length, flags | MSG_NOSIGNAL, to, toLength);
}

int OSSetSocketOptions(int socket, int level, int name, const void* value, socklen_t length) {
  return setsockopt(socket, level, name, value, length);
}

int OSCloseSocket(int socket) { return close(socket); }

int OSBind(int socket, const struct sockaddr* address, socklen_t length) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return bind(socket, address, length);
}

int OSShutdownSocket(int socket) {
  if (socket == -1) return 0;
  shutdown(socket, SHUT_RDWR);
  if (close(socket) != 0) return OSGetLastSocketError("closesocket");
  return 0;
}

int OSReleaseSocket() { return 0; }

int OSGetLastSocketError(const char* function) {
  int error = errno;
  bool ignored = Ignored(error);
  if (DebugCategory(kDebugSocket) || (ignored && DebugCategory(kDebugPort)))
    DebugOutput("Error: Function '%s' failure(%d)\n", function != nullptr ? function : "", error);
  return ignored ? 0 : error;
}

bool OSSocketPortInUse(int error) { return error == EACCES || error == EADDRINUSE; }
bool OSSocketNotOpen(int error) { return error == ENOTSOCK || error == ECONNABORTED; }
bool OSSocketTimedOut(int error) { return error == ETIMEDOUT; }

int OSSocketErrorHandler(int* error) {
  if (error == nullptr || *error != EBADF) return 0;
  if (DebugCategory(kDebugSocket)) DebugOutput("RECV Error: SocketErrorHandler(%d)\n", *error);
  return *error;
}

uint16_t OShtons(uint16_t value) { return htons(value); }
uint32_t OShtonl(uint32_t value) { return htonl(value); }
uint32_t OSntohl(uint32_t value) { return ntohl(value); }

uint32_t OSGetLocalNodeIpAddress(const char* dotted) {
  struct in_addr parsed;
  if (dotted == nullptr || inet_pton(AF_INET, dotted, &parsed) != 1) return INADDR_NONE;
  return parsed.s_addr;
}

int OSGetHostName(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return -1;
  if (gethostname(buffer, static_cast<size_t>(length)) != 0) {
    buffer[0] = '\0';
    return -1;
  }
  buffer[length - 1] = '\0';
  return 0;
}

// Resolves through getaddrinfo (the old resolver entry is not thread-safe).
// While the machine's own address list is empty the address command runs;
// once it has addresses they replace the entry's list, as the server wants
// its own addresses for its host name. Without them the resolver's
// addresses stay, so a look-up is never emptied by a silent command.
struct hostent* OSGetHostByName(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* raw = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &raw) != 0) {
    if (raw != nullptr) freeaddrinfo(raw);
    return nullptr;
  }
  std::unique_ptr<struct addrinfo, AddressInfoFree> list(raw);
  HostEntryCopy* copy = &hostCopy;
  ResetEntry(copy, list->ai_canonname != nullptr ? list->ai_canonname : name, AF_INET, 4);
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(machineMutex);
    GatherMachineAddresses();
    int own = machineAddressCount.load(std::memory_order_relaxed);
    for (int i = 0; i < own; ++i) AddAddress(copy, &count, &machineAddresses[i], 4);
  }
  if (count == 0)
    for (const struct addrinfo* at = list.get(); at != nullptr; at = at->ai_next) {
      if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
      const auto* in = reinterpret_cast<const struct sockaddr_in*>(at->ai_addr);
      AddAddress(copy, &count, &in->sin_addr, 4);
    }
  return &copy->entry;
}

struct hostent* OSGetHostByAddr(const void* address, socklen_t length, int family) {
  if (address == nullptr) return nullptr;
  struct sockaddr_storage storage;
  memset(&storage, 0, sizeof storage);
  socklen_t size;
  if (family == AF_INET && length == 4) {
    auto* in = reinterpret_cast<struct sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    memcpy(&in->sin_addr, address, 4);
    size = sizeof *in;
  } else if (family == AF_INET6 && length == 16) {
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    memcpy(&in6->sin6_addr, address, 16);
    size = sizeof *in6;
  } else {
    return nullptr;
  }
  HostEntryCopy* copy = &hostCopy;
  char host[sizeof copy->name];
  if (getnameinfo(reinterpret_cast<struct sockaddr*>(&storage), size, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return nullptr;
  ResetEntry(copy, host, family, static_cast<int>(length));
  int count = 0;
  AddAddress(copy, &count, address, length);
  return &copy->entry;
}

void OSSetPortProbes(OSPortProbe isPortBound, OSPortProbe areWeListening) {
  portBoundProbe.store(isPortBound, std::memory_order_release);
  listeningProbe.store(areWeListening, std::memory_order_release);
}

int OSVxlRuvoIsPortBound(uint32_t address, unsigned port) {
  OSPortProbe probe = portBoundProbe.load(std::memory_order_acquire);
  return probe != nullptr ? probe(address, port) : 0;
}

int OSAreWeListening(uint32_t address, unsigned port) {
  OSPortProbe probe = listeningProbe.load(std::memory_order_acquire);
  return probe != nullptr ? probe(address, port) : 0;
}
