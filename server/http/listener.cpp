// The listener thread, port binding and probes, and the request threads:
// one detached thread and one pool group per complete request, the active
// list that shows where each request is, connection statistics and held
// URLs. A connection's descriptor is closed by its own thread only; other
// threads shut it down, so a descriptor number is never reused under them.
//
// Creating a thread and mapping its stack for every connection costs more
// than the request itself, so a request thread that has finished its
// connection parks for a while and is handed the next one. A connection
// still has one thread to itself for its whole life.
#include "server/http/listener.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <sched.h>
#include <linux/futex.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "server/base/config_file.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/semaphore.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/request.h"
#include "server/http/short_answer.h"
#include "server/http/startup.h"

namespace {

// One accept loop serves every connection: a queue of 5 would drop
// connection attempts that arrive together, each then waiting a second
// for the client's retry.
constexpr int kListenBacklog = 128;

// The address the server binds and probes: the record's with flag 0x40.
uint32_t BindAddress(const RUVOWorkingSet* ws) {
  if (ws->startup != nullptr && (ws->startup->flags & kStartupHostFromRecord) && ws->startup->address[0] != '\0') {
    in_addr a{};
    if (inet_pton(AF_INET, ws->startup->address, &a) == 1) return a.s_addr;
  }
  return htonl(INADDR_ANY);
}

uint32_t ProbeAddress(const RUVOWorkingSet* ws) {
  uint32_t a = BindAddress(ws);
  return a == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : a;
}

sockaddr_in SocketAddress(uint32_t address, unsigned port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// The probes registered with the OS layer get the working set of the one
// instance that registered them last; each instance answers for its own
// address.
int ProbeBound(uint32_t address, unsigned port) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = SocketAddress(address, port);
  int r = OSBind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int error = r != 0 ? errno : 0;
  OSCloseSocket(s);
  return r != 0 && OSSocketPortInUse(error) ? 1 : 0;
}

int ProbeListening(uint32_t address, unsigned port) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = SocketAddress(address, port);
  int r = OSConnect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int error = r != 0 ? errno : 0;
  OSCloseSocket(s);
  if (r == 0) return 1;
  return OSSocketTimedOut(error) || OSSocketPortInUse(error) ? 1 : 0;
}

int OSBoundProbe(uint32_t address, unsigned port) { return ProbeBound(address, port); }
int OSListeningProbe(uint32_t address, unsigned port) { return ProbeListening(address, port); }

uint32_t PortOf(const RUVOWorkingSet* ws) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->portWord & kPortMask;
}

bool ShuttingDown(RUVOWorkingSet* ws) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return (ws->flags & (kWsShutdownInProgress | kWsShutDown)) != 0;
}

void TimeStamp(char* buffer, size_t size) { VxlRuvoLocalTimeStamp(buffer, size); }

// Parked request threads: at most this many wait for a connection, each
// for at most this long before it ends.
constexpr int kParkedThreadLimit = 64;
constexpr int kParkedSeconds = 10;

// A parked thread's wake-up word: parked (maybe still watching it),
// asleep on it, or handed a connection (or the end).
constexpr int kWordParked = 0;
constexpr int kWordWoken = 1;
constexpr int kWordSleeping = 2;
// How long a parked thread watches its word before it sleeps.
constexpr int kParkedSpinMicroseconds = 50;

// Sleeps while *word is VALUE, at most timeoutMs (negative: no limit); may
// return early. A plain futex: the library's semaphore spins and yields
// before it sleeps, which under load costs more than the sleep it saves.
void WaitWord(std::atomic<int>* word, int value, int64_t timeoutMs) {
  timespec limit{};
  timespec* until = nullptr;
  if (timeoutMs >= 0) {
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    until = &limit;
  }
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, until, nullptr, 0);
}

// Gives the word its woken value; calls the kernel only for a sleeper.
void WakeWord(std::atomic<int>* word) {
  if (word->exchange(kWordWoken, std::memory_order_acq_rel) == kWordSleeping)
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// One request thread that may serve several connections in turn. Heap
// memory, not pool memory: a parked thread outlives the requests and may
// outlive the working set's pools at shutdown.
//
// The listener only hands a connection over; the thread sets its request
// up itself, so the listener never waits for the pools. The connection
// fields are written by whoever holds the worker off the idle list (the
// listener before the wake-up, which publishes them) and read by the
// thread after it. threads, parked and next are under section 2.
struct VxlRequestWorker {
  VxlRequestThreads* threads;  // null: one connection only, no parking
  RUVOWorkingSet* ws;
  void* handle;             // the thread marker the requests carry
  VxlRequestWorker* next;   // in the idle list
  bool parked;
  bool connection;          // a connection was handed over (below)
  int socket;
  uint32_t address;
  uint16_t port;
  int64_t deadline;
  std::vector<char> head;   // the bytes the gatherer received
  std::atomic<int> woken{0};
  // The thread's own reference, and one of a waker between taking the
  // worker off the idle list and its wake-up call.
  std::atomic<int> refs{1};
};

// The threads of one listener. Shared by the listener and every worker;
// the last one to let go deletes it. Under section 2 except refs.
struct VxlRequestThreads {
  VxlRequestWorker* idle = nullptr;  // most recently parked first
  int idleCount = 0;
  bool closed = false;  // no more parking: the listener has ended
  std::atomic<int> refs{1};
};

namespace {

void ReleaseThreads(VxlRequestThreads* threads) {
  if (threads != nullptr && threads->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete threads;
}

void DropWorker(VxlRequestWorker* worker) {
  if (worker->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  VxlRequestThreads* threads = worker->threads;
  delete worker;
  ReleaseThreads(threads);
}

// Section 2 held.
void Unpark(VxlRequestThreads* threads, VxlRequestWorker* worker) {
  for (VxlRequestWorker** link = &threads->idle; *link != nullptr; link = &(*link)->next) {
    if (*link == worker) {
      *link = worker->next;
      break;
    }
  }
  worker->next = nullptr;
  worker->parked = false;
  threads->idleCount--;
}

// Section 2 held: the thread's connection is over; it parks unless the
// listener has ended or enough threads wait already. Whether it parked.
bool ParkLocked(VxlRequestWorker* worker) {
  VxlRequestThreads* threads = worker->threads;
  worker->connection = false;
  if (threads == nullptr || threads->closed || threads->idleCount >= kParkedThreadLimit) return false;
  worker->parked = true;
  worker->next = threads->idle;
  threads->idle = worker;
  threads->idleCount++;
  return true;
}

// A parked thread waits for its next connection: true when it got one.
// Under load the next connection comes within microseconds, so the thread
// first watches its word for a short while: a hand-over that finds it
// awake costs no wake-up call. Only a thread that sleeps marks its word.
bool WaitForConnection(VxlRequestWorker* worker) {
  const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kParkedSpinMicroseconds);
  for (int i = 1; worker->woken.load(std::memory_order_acquire) == kWordParked; ++i) {
    __builtin_ia32_pause();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() > spinUntil) break;
  }
  int64_t until = VxlRuvoMonotonicMs() + static_cast<int64_t>(kParkedSeconds) * 1000;
  for (;;) {
    int word = kWordParked;
    if (!worker->woken.compare_exchange_strong(word, kWordSleeping, std::memory_order_acquire) &&
        word == kWordWoken) {
      worker->woken.store(kWordParked, std::memory_order_relaxed);
      return worker->connection;
    }
    if (until < 0) {
      WaitWord(&worker->woken, kWordSleeping, -1);
      continue;
    }
    int64_t left = until - VxlRuvoMonotonicMs();
    if (left > 0) {
      WaitWord(&worker->woken, kWordSleeping, left);
      continue;
    }
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      if (worker->parked) {
        Unpark(worker->threads, worker);  // nobody came: end
        return false;
      }
    }
    // Taken off the list by a hand-over or by the listener's end after the
    // wait gave up: its wake-up is on the way.
    until = -1;
  }
}

// The request thread's own part of starting a connection, outside
// section 2: the socket set up for blocking reads and timed sends, and the
// request record in a pool group of its own. Null when the connection
// could not be set up (it is then closed).
HTTPRequestPacket* OpenRequest(VxlRequestWorker* worker) {
  RUVOWorkingSet* ws = worker->ws;
  const int socket = worker->socket;
  int flags = fcntl(socket, F_GETFL);
  if (flags != -1) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  struct timeval timeout = {kSendTimeoutSeconds, 0};
  OSSetSocketOptions(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // The reader gets its own descriptor for the connection: it may close it
  // whenever it likes, while the thread's own one keeps the number reserved
  // for the shutdowns of other threads until the thread ends.
  int readerSocket = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (readerSocket < 0) {
    OSCloseSocket(socket);
    return nullptr;
  }
  // The root exists since start-up and stays until every request has
  // ended (the listener counted this one), so it is read without section 2.
  unsigned root = ws->poolRoot;
  VxlPoolGroup group = kPoolNewGroup;
  auto* request = VxlRuvoNew<HTTPRequestPacket>(&root, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->socket = readerSocket;
  request->acceptedSocket = socket;
  request->clientAddress = worker->address;
  request->clientPort = worker->port;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&worker->address);
  snprintf(request->clientAddressText, sizeof request->clientAddressText, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  request->workingSet = ws;
  VxlRuvoNamePool(root, group, request->clientAddressText, VXL_HERE);
  if (!worker->head.empty()) VxlRuvoPreloadRequest(request, worker->head.data(), static_cast<int>(worker->head.size()));
  request->readDeadline = worker->deadline;
  return request;
}

bool RunRequest(HTTPRequestPacket* request, VxlRequestWorker* worker);

void RequestWorker(void* argument) {
  auto* worker = static_cast<VxlRequestWorker*>(argument);
  bool serve = true;  // the first connection came with the thread
  while (serve) {
    bool parked;
    if (HTTPRequestPacket* request = OpenRequest(worker)) {
      parked = RunRequest(request, worker);
    } else {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      if (worker->ws->activeRequestCount > 0) worker->ws->activeRequestCount--;
      parked = ParkLocked(worker);
    }
    serve = parked && WaitForConnection(worker);
    if (serve && DebugCategory(kDebugThreads))
      DebugOutput("%s[%d]: parked thread reused\n", "HTTPRequestThread", worker->socket);
  }
  DropWorker(worker);
}

}  // namespace

VxlRequestThreads* VxlRuvoCreateRequestThreads() { return new (std::nothrow) VxlRequestThreads; }

void VxlRuvoCloseRequestThreads(VxlRequestThreads* threads) {
  if (threads == nullptr) return;
  std::vector<VxlRequestWorker*> ended;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    threads->closed = true;
    while (VxlRequestWorker* worker = threads->idle) {
      Unpark(threads, worker);
      worker->connection = false;
      worker->refs.fetch_add(1, std::memory_order_relaxed);
      ended.push_back(worker);
    }
  }
  for (VxlRequestWorker* worker : ended) {
    WakeWord(&worker->woken);
    DropWorker(worker);
  }
  ReleaseThreads(threads);
}

int VxlRuvoParkedRequestThreads(VxlRequestThreads* threads) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return threads != nullptr ? threads->idleCount : 0;
}

void VxlRuvoRegisterPortProbes(RUVOWorkingSet*) { OSSetPortProbes(OSBoundProbe, OSListeningProbe); }

int VxlRuvoIsPortBound(unsigned port, RUVOWorkingSet* ws) {
  int bound = ProbeBound(BindAddress(ws), port);
  if (DebugCategory(kDebugPort)) DebugOutput("%s[%d]: %s\n", "VxlRuvoIsPortBound", port, bound ? "yes" : "no");
  return bound;
}

int AreWeListening(unsigned port, RUVOWorkingSet* ws) {
  int listening = ProbeListening(ProbeAddress(ws), port);
  if (DebugCategory(kDebugPort)) {
    if (listening)
      DebugOutput("%s[%d]: connected 127.0.0.1:%u %s\n", "AreWeListening", port, port, "yes");
    else
      DebugOutput("%s[%d]: error %d\n", "AreWeListening", port, errno);
  }
  return listening;
}

void WaitTillNetworkUp(RUVOWorkingSet* ws) {
  for (;;) {
    int s = OSSocket(AF_INET, SOCK_STREAM, 0);
    if (s >= 0) {
      OSCloseSocket(s);
      if (DebugCategory(kDebugPort)) DebugOutput("%s[%d]: ok\n", "WaitTillNetworkUp", s);
      return;
    }
    if (DebugCategory(kDebugPort)) DebugOutput("%s[%d]: error %d\n", "WaitTillNetworkUp", -1, errno);
    if (ShuttingDown(ws)) return;
    OSSleep(1000);
  }
}

int ConnectPort(RUVOWorkingSet* ws) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    int error = errno;
    if (DebugCategory(kDebugPort | kDebugBasic)) DebugOutput("%s[%dw]: error %d\n", "ConnectPort", s, error);
    return error;
  }
  const uint32_t address = BindAddress(ws);
  bool retry = false;
  if (ws->portWord & kPortRetry) {
    ws->portWord &= ~kPortRetry;
    retry = true;
  }
  int error = 0;
  int failures = 0;
  bool listening = false;
  while (SelectPort(ws)) {
    unsigned port = ws->portWord & kPortMask;
    sockaddr_in a = SocketAddress(address, port);
    if (OSBind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      if (OSListen(s, kListenBacklog) == 0) {
        error = 0;
        listening = true;
        if (DebugCategory(kDebugPort | kDebugBasic))
          DebugOutput("%s[%dw]: listening at %d\n", "ConnectPort", s, static_cast<int>(ws->portWord));
        break;
      }
      error = errno;
      break;
    }
    error = errno;
    if (!OSSocketPortInUse(error)) break;
    if (!retry) continue;
    if (++failures > 10) break;
    if (DebugCategory(kDebugPort)) DebugOutput("%s[%dw]: retry %d of %d\n", "ConnectPort", s, failures, 10);
    // Section 2 is the caller's; the wait must not hold other threads up.
    OSEndCriticalSection(kSectionWorkingSet, VXL_HERE);
    OSSleep(1000);
    OSCriticalSection(kSectionWorkingSet, VXL_HERE);
    ws->portWord |= kPortKeep;
  }
  if (!listening) {
    OSCloseSocket(s);
    if (error == 0) error = EADDRINUSE;
    return error;
  }
  ws->avoidPort = 0;
  ws->listenSocket = s;
  ws->flags |= kWsListenerPrepared;
  return 0;
}

// ---------------------------------------------------------------------------
// Request records.

VxlConnectionStats* OpenConnectionStatistics(RUVOWorkingSet* ws, HTTPRequestPacket* request) {
  time_t now = time(nullptr);
  VxlConnectionStats* entry = nullptr;
  VxlConnectionStats** tail = &ws->connectionStats;
  // The walk ends at the first free entry of the address: the list's tail
  // is only needed for a new entry.
  for (VxlConnectionStats* e = ws->connectionStats; e != nullptr; e = e->next) {
    if (e->clientAddress == request->clientAddress && e->request == nullptr) {
      entry = e;
      break;
    }
    tail = &e->next;
  }
  if (entry == nullptr) {
    entry = VxlRuvoNew<VxlConnectionStats>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
    entry->clientAddress = request->clientAddress;
    entry->created = now;
    *tail = entry;
  }
  entry->clientPort = request->clientPort;
  entry->lastRequest = now;
  entry->request = request;
  entry->counter = 0;
  if (entry->buffer != nullptr && VxlRuvoCheckMemory(entry->buffer, VXL_HERE)) VxlRuvoFreeMemory(entry->buffer, VXL_HERE);
  entry->buffer = nullptr;
  return entry;
}

void PruneConnectionStatistics(RUVOWorkingSet* ws, time_t now, int idleSeconds) {
  VxlConnectionStats** link = &ws->connectionStats;
  while (*link != nullptr) {
    VxlConnectionStats* e = *link;
    if (e->request == nullptr && now - e->lastRequest > idleSeconds) {
      *link = e->next;
      if (e->buffer != nullptr && VxlRuvoCheckMemory(e->buffer, VXL_HERE)) VxlRuvoFreeMemory(e->buffer, VXL_HERE);
      VxlRuvoFreeMemory(e, VXL_HERE);
    } else {
      link = &e->next;
    }
  }
}

namespace {

// Where a request is: written by its own thread without section 2, read
// by the walkers of the active list under section 2. The entry cannot go
// away under either: only the request's own thread unlinks it, under
// section 2 and only while no walker holds the request-free block count.
// A walker may see the three fields from different steps; they are shown
// and compared with a time-out only.
void StoreState(VxlActiveRequest* entry, const char* file, int line) {
  __atomic_store_n(&entry->file, file, __ATOMIC_RELAXED);
  __atomic_store_n(&entry->line, line, __ATOMIC_RELAXED);
  __atomic_store_n(&entry->time, time(nullptr), __ATOMIC_RELAXED);
}

// Section 2 held. Lists the request with the given entry.
void ListActive(HTTPRequestPacket* request, VxlActiveRequest* entry) {
  RUVOWorkingSet* ws = request->workingSet;
  entry->request = request;
  StoreState(entry, VXL_HERE);
  entry->socket = request->acceptedSocket;
  entry->previous = nullptr;
  entry->next = ws->activeList;
  if (entry->next != nullptr) entry->next->previous = entry;
  ws->activeList = entry;
  request->activeEntry = entry;
}

// Section 2 held. Takes the request's entry off the active list; the entry
// itself is the caller's.
VxlActiveRequest* UnlistActive(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  VxlActiveRequest* found = request->activeEntry;
  if (found != nullptr) {
    if (found->previous != nullptr)
      found->previous->next = found->next;
    else if (ws->activeList == found)
      ws->activeList = found->next;
    if (found->next != nullptr) found->next->previous = found->previous;
    found->next = found->previous = nullptr;
  }
  request->activeEntry = nullptr;
  return found;
}

}  // namespace

void AddRequestToActive(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  ListActive(request, VxlRuvoNew<VxlActiveRequest>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE));
}

// Section 2 held.
void RemoveRequestFromActive(HTTPRequestPacket* request) {
  if (VxlActiveRequest* entry = UnlistActive(request)) VxlRuvoFreeMemory(entry, VXL_HERE);
}

// Section 2 held.
void FreeHttpRequest(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  RemoveRequestFromActive(request);
  VxlRuvoClearPool(ws->poolRoot, request->poolGroup, VXL_HERE);
}

// Called at every step of a request, so it takes no section (see
// StoreState).
void VxlRuvoUpdateRequestState(HTTPRequestPacket* request, const char* file, int line) {
  VxlActiveRequest* entry = request != nullptr ? request->activeEntry : nullptr;
  if (entry == nullptr) {
    if (DebugCategory(kDebugHttp | kDebugBasic))
      DebugOutput("%s[-]: error %s#%d\n", "VxlRuvoUpdateRequestState", file != nullptr ? file : "unknown", line);
    return;
  }
  StoreState(entry, file != nullptr ? file : "unknown", line);
}

namespace {

// Section 2 held: whether the request's URL is on the hold list.
bool HeldLocked(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  if (ws->heldUrls == nullptr || (ws->flags & kWsShutdownInProgress)) return false;
  const char* url = request->url;
  if (url == nullptr) return false;
  size_t n = strlen(url);
  for (VxlHeldUrl* h = ws->heldUrls; h != nullptr; h = h->next)
    if (h->url != nullptr && strlen(h->url) == n && strncasecmp(h->url, url, n) == 0) return true;
  return false;
}

}  // namespace

void HoldRequest(HTTPRequestPacket* request) {
  for (;;) {
    bool held;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      held = HeldLocked(request);
    }
    if (!held) return;
    OSSleep(1000);
  }
}

// ---------------------------------------------------------------------------
// Request threads.

bool VxlRuvoRoomForRequest(RUVOWorkingSet* ws) {
  unsigned long pools = VxlRuvoPoolCount(ws->poolRoot);
  if (pools <= kPoolLimit) return true;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  if (!(ws->flags & kWsReleaseMemoryNow) && DebugCategory(kDebugMemory | kDebugBasic))
    DebugOutput("%s[%dw]: Lot of memory held (%d pools), release now\n", "RUVOConnection", ws->listenSocket,
                static_cast<int>(pools));
  ws->flags |= kWsReleaseMemoryNow;
  // Pools of finished requests are free and taken again by new ones: only
  // as many requests as the limit allows hold pools at once.
  return static_cast<unsigned long>(ws->activeRequestCount) < kPoolLimit;
}

int VxlRuvoStartRequest(RUVOWorkingSet* ws, VxlRequestThreads* threads, int socket, uint32_t address, uint16_t port,
                        const char* bytes, int n, int64_t deadline) {
  // The listener's part is only the hand-over: counting the request and
  // choosing its thread. The thread sets the request up itself.
  VxlRequestWorker* worker = nullptr;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->activeRequestCount++;
    if (threads != nullptr && threads->idle != nullptr) {
      worker = threads->idle;
      Unpark(threads, worker);
      worker->refs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  auto give = [&](VxlRequestWorker* w) {
    w->ws = ws;
    w->connection = true;
    w->socket = socket;
    w->address = address;
    w->port = port;
    w->deadline = deadline;
    w->head.assign(bytes, bytes + (n > 0 ? n : 0));
  };
  if (worker != nullptr) {
    // Off the idle list, the worker is the listener's until the wake-up.
    give(worker);
    WakeWord(&worker->woken);
    DropWorker(worker);
    return 0;
  }
  worker = new (std::nothrow) VxlRequestWorker{};
  if (worker != nullptr) {
    worker->threads = threads;
    if (threads != nullptr) threads->refs.fetch_add(1, std::memory_order_relaxed);
    give(worker);
    // The thread reads its marker under section 2, so it is stored before
    // the thread can get there.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    worker->handle =
        OSStartThread("HTTPRequestThread", RequestWorker, static_cast<size_t>(ws->threadStackSize), worker);
    if (worker->handle != nullptr) return 0;
  }
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (ws->activeRequestCount > 0) ws->activeRequestCount--;
  }
  if (worker != nullptr) DropWorker(worker);
  OSCloseSocket(socket);
  return -1;
}

void HTTPRequestThread(void* argument) { RunRequest(static_cast<HTTPRequestPacket*>(argument), nullptr); }

namespace {

// Serves one connection. With a worker, the request's statistics entry and
// thread marker are set at the start, and the thread parks at the end, each
// in the acquisition of section 2 the request needs anyway; whether it
// parked.
bool RunRequest(HTTPRequestPacket* request, VxlRequestWorker* worker) {
  RUVOWorkingSet* ws = request->workingSet;
  // The active entry lives on this stack: it is unlinked before the thread
  // leaves, and no pool lock is taken for it.
  VxlActiveRequest entry{};
  for (;;) {
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      if (worker != nullptr && request->thread == nullptr) {
        request->connectionStats = OpenConnectionStatistics(ws, request);
        request->thread = worker->handle;
      }
      if (request->thread != nullptr) {
        ListActive(request, &entry);
        break;
      }
    }
    sched_yield();
  }
  const int ownSocket = request->acceptedSocket;
  bool ownOpen = true;
  VxlRuvoUpdateRequestState(request, VXL_HERE);
  int status = 0;
  bool first = true;
  bool holdAtRelease = false;
  for (;;) {
    if (!first) request->keepAlive = 0;
    first = false;
    int result = VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize,
                                  &request->received, &request->parsePosition);
    status = request->requestStatus != 0 ? request->requestStatus : result;
    VxlRuvoUpdateRequestState(request, VXL_HERE);
    // A reader that closed its descriptor ended the connection: the peer
    // sees the end now, not when the thread has finished.
    if (request->socket == -1 && ownOpen) shutdown(ownSocket, SHUT_RDWR);
    // When the reader has closed the connection and left no body file, and
    // no status reaches the server, nothing happens between the hold and
    // the release of the request: the hold is then looked at in the
    // acquisition of section 2 that releases it.
    holdAtRelease = request->socket == -1 && request->bodyFd == -1 && status != kStatusShutdownServer &&
                    status != kStatusShutdownRelay && status != kStatusReconfigure;
    if (!holdAtRelease) HoldRequest(request);
    if (request->bodyFd != -1) {
      close(request->bodyFd);
      request->bodyFd = -1;
      if (request->bodyFileName != nullptr) unlink(request->bodyFileName);
    }
    if (status == kStatusShutdownServer || (request->socket != -1 && !request->keepAlive)) {
      CloseHttp(&request->socket);
      if (DebugCategory(kDebugTiming)) {
        char stamp[64];
        TimeStamp(stamp, sizeof stamp);
        DebugOutput("%s[%d]: closed %s", "HTTPRequestThread", ownSocket, stamp);
      }
    } else if (request->socket != -1) {
      if (DebugCategory(kDebugSocket)) DebugOutput("%s[%d]: keep alive\n", "HTTPRequestThread", ownSocket);
    }
    // The reader stores the count the same way, outside section 2.
    __atomic_store_n(&request->received, 0, __ATOMIC_RELAXED);  // the scheduler reads it
    request->parsePosition = 0;
    if (!(request->keepAlive && request->socket != -1) || status == kStatusShutdownServer) break;
    VxlRuvoUpdateRequestState(request, VXL_HERE);
  }
  // The descriptor is closed under section 2 with the entry's socket
  // cleared, so that no walker shuts down a number reused meanwhile. In
  // the common case this is done with the release of the request below,
  // in one acquisition; a shutdown or reconfiguration is signalled after
  // the close, as before.
  auto closeOwn = [&] {
    entry.socket = -1;
    OSCloseSocket(ownSocket);
    ownOpen = false;
  };
  const bool signals =
      status == kStatusShutdownServer || status == kStatusShutdownRelay || status == kStatusReconfigure;
  if (signals) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    closeOwn();
  }

  if (status == kStatusShutdownServer) {
    if (PortOf(ws) != static_cast<uint32_t>(ws->defaultPorts[kDefaultPrimary])) RUVOSignalShutdown(ws);
  } else if (status == kStatusShutdownRelay) {
    RUVOSignalShutdown(ws);
  } else if (status == kStatusReconfigure) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->flags |= kWsReconfigureRequested;
  }

  unsigned root = 0;
  VxlPoolGroup group = 0;
  bool parked = false;
  for (;;) {
    bool held = false;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      held = holdAtRelease && HeldLocked(request);
      if (!held && ownOpen) closeOwn();
      if (!held && ws->requestFreeBlock == 0) {
        if (request->connectionStats != nullptr) {
          request->connectionStats->request = nullptr;
          request->connectionStats->lastRequest = time(nullptr);
        }
        UnlistActive(request);
        if (ws->activeRequestCount > 0) ws->activeRequestCount--;
        root = ws->poolRoot;
        group = request->poolGroup;
        // While shutting down, the memory goes back before the count that
        // shutdown waits for is seen dropping.
        if (ws->flags & kWsShutdownInProgress) {
          VxlRuvoClearPool(root, group, VXL_HERE);
          group = 0;
        }
        // Parked before the memory goes back: a hand-over meanwhile only
        // sets the wake-up word, which is looked at after the clearing.
        if (worker != nullptr) parked = ParkLocked(worker);
        break;
      }
    }
    if (held) {
      OSSleep(1000);
      continue;
    }
    if (DebugCategory(kDebugHttpSummary)) DebugOutput("%s[%d]: blocking\n", "HTTPRequestThread", ownSocket);
    sched_yield();
    OSSleep(10);
  }
  // Unlisted, the request is reachable from no other thread, so its memory
  // goes back without section 2: the listener need not wait for it.
  if (group != 0) VxlRuvoClearPool(root, group, VXL_HERE);
  return parked;
}

}  // namespace

// ---------------------------------------------------------------------------
// The listener thread.

void RUVOConnection(void* argument) {
  auto* ws = static_cast<RUVOWorkingSet*>(argument);
  int listenSocket;
  unsigned long started;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    listenSocket = ws->listenSocket;
    started = ws->semListenerStarted;
  }
  if (DebugCategory(kDebugStartup)) DebugOutput("%s[%dw]: signaling\n", "RUVOConnection", listenSocket);
  OSSignalSemaphoreEvent(started, VXL_HERE);

  VxlHeadGatherer* gatherer = VxlRuvoCreateGatherer(ws);
  for (;;) {
    uint32_t flags, word;
    int current;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      flags = ws->flags;
      word = ws->portWord;
      current = ws->listenSocket;
    }
    if (flags & kWsShutdownInProgress) break;
    // Another thread gave the socket up (reconfiguration, shutdown): it only
    // shut it down; closing is ours.
    if (listenSocket != -1 && current != listenSocket) {
      VxlRuvoGathererReleaseListener(gatherer);
      OSCloseSocket(listenSocket);
      listenSocket = -1;
    }
    if (listenSocket == -1) {
      if ((word & (kPortKeep | kPortReset)) || (flags & kWsReconfiguring)) {
        if (DebugCategory(kDebugPort | kDebugSocket)) DebugOutput("%s[%dw]: reconfiguring\n", "RUVOConnection", -1);
        WaitTillNetworkUp(ws);
        if (ShuttingDown(ws)) break;
        int result = 0;
        int passFlags = kConfigureConnect | kConfigureNoReload | ((flags & kWsRebuildListener) ? kConfigureReconnect : 0);
        VxlRuvoConfigureHTTPServer(ws, passFlags, &result);
        {
          OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
          listenSocket = ws->listenSocket;
        }
        if (listenSocket == -1) OSSleep(1000);
        continue;
      }
      if (DebugCategory(kDebugPort | kDebugSocket)) DebugOutput("%s[%dw]: not reconfiguring\n", "RUVOConnection", -1);
      break;
    }
    int error = VxlRuvoGatherHeads(gatherer, listenSocket, 200);
    if (error != 0) {
      if (DebugCategory(kDebugSocket | kDebugBasic)) DebugOutput("%s[%dw]: error %d\n", "RUVOConnection", listenSocket, error);
      {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        if (ws->listenSocket == listenSocket) ws->listenSocket = -1;
      }
      VxlRuvoGathererReleaseListener(gatherer);
      OSCloseSocket(listenSocket);
      listenSocket = -1;
    }
  }
  VxlRuvoGathererReleaseListener(gatherer);
  VxlRuvoDestroyGatherer(gatherer);
  if (listenSocket != -1) OSCloseSocket(listenSocket);

  unsigned long stopped;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (ws->listenSocket == listenSocket) ws->listenSocket = -1;
    stopped = ws->semListenerStopped;
  }
  VxlRuvoUpdateConfiguration(ws, kWsTimeConfiguration);
  if (DebugCategory(kDebugShutdown | kDebugStartup)) DebugOutput("%s[%dw]: shutdown\n", "RUVOConnection", listenSocket);
  OSSignalSemaphoreEvent(stopped, VXL_HERE);
}
