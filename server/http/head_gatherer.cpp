// The head gatherer: the listener's one poll loop over the listening socket
// and every connection whose request head is still incomplete. A request
// thread and its pool group are only started for a complete head, so
// clients that trickle or stay silent cost one descriptor and a bounded
// buffer each, never a thread or a pool, and cannot starve complete
// requests. Its buffers are ordinary heap memory on purpose: they must not
// count against the pool limit that refuses complete requests.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/reader.h"
#include "server/http/short_answer.h"

namespace {

constexpr const char* kFunction = "GatherHeads";
constexpr int kReceiveChunk = 4096;
constexpr int kBackoffFirstMs = 100;
constexpr int kBackoffLastMs = 1000;
// Descriptors kept free for request threads, body files and the server's
// own files when the gatherer is full.
constexpr long kDescriptorReserve = 64;

struct Pending {
  int socket;
  uint32_t address;
  uint16_t port;
  int64_t acceptedMs;
  std::vector<char> bytes;
  bool complete = false;  // waiting for room to start its request
};

int64_t NowMs() { return VxlRuvoMonotonicMs(); }

void SetNonBlocking(int socket) {
  int flags = fcntl(socket, F_GETFL);
  if (flags != -1) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

// Accept errors that say the system is short of something: wait and retry.
bool Exhausted(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Accept errors that concern only the connection that was being accepted.
bool Transient(int error) {
  return error == EINTR || error == ECONNABORTED || error == EPROTO || error == EPERM || error == ENETDOWN ||
         error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH ||
         error == EOPNOTSUPP || error == ENETUNREACH;
}

}  // namespace

struct VxlHeadGatherer {
  RUVOWorkingSet* ws = nullptr;
  int poll = -1;
  int registeredListen = -1;
  // Oldest first; the map finds a connection by descriptor.
  std::list<Pending> pending;
  std::unordered_map<int, std::list<Pending>::iterator> bySocket;
  size_t capacity = 0;
  int backoffMs = 0;
  int64_t backoffUntil = 0;
  int64_t lastSweep = 0;
  int waiting = 0;  // complete heads waiting for room
  uint32_t deadlineSeconds = kReaderDefaultHeadDeadline;
  VxlRequestThreads* threads = nullptr;

  ~VxlHeadGatherer() {
    for (Pending& p : pending) OSCloseSocket(p.socket);
    if (poll != -1) close(poll);
    VxlRuvoCloseRequestThreads(threads);
  }

  void Drop(std::list<Pending>::iterator it) {
    if (it->complete)
      --waiting;
    else
      epoll_ctl(poll, EPOLL_CTL_DEL, it->socket, nullptr);
    bySocket.erase(it->socket);
    OSCloseSocket(it->socket);
    pending.erase(it);
  }

  void Refuse(std::list<Pending>::iterator it, int status) {
    VxlRuvoSendShortAnswer(it->socket, status);
    Drop(it);
  }

  int64_t Deadline(const Pending& p) const { return p.acceptedMs + static_cast<int64_t>(deadlineSeconds) * 1000; }

  // Hands a complete head to a request thread; the socket goes with it.
  // Without room the connection waits, complete, until there is room or
  // its head deadline passes.
  void HandOn(std::list<Pending>::iterator it) {
    if (!it->complete) {
      it->complete = true;
      epoll_ctl(poll, EPOLL_CTL_DEL, it->socket, nullptr);
      ++waiting;
    }
    if (!VxlRuvoRoomForRequest(ws)) return;
    --waiting;
    bySocket.erase(it->socket);
    Pending p = std::move(*it);
    pending.erase(it);
    VxlRuvoStartRequest(ws, threads, p.socket, p.address, p.port, p.bytes.data(), static_cast<int>(p.bytes.size()),
                        Deadline(p));
  }

  void StartWaiting() {
    for (auto it = pending.begin(); waiting > 0 && it != pending.end();) {
      auto next = std::next(it);
      if (it->complete) {
        size_t before = pending.size();
        HandOn(it);
        if (pending.size() == before) break;  // still no room
      }
      it = next;
    }
  }

  void Receive(std::list<Pending>::iterator it) {
    Pending& p = *it;
    for (;;) {
      size_t room = static_cast<size_t>(kReaderHeadLimit) - p.bytes.size();
      if (room == 0) break;
      size_t old = p.bytes.size();
      size_t chunk = room < static_cast<size_t>(kReceiveChunk) ? room : static_cast<size_t>(kReceiveChunk);
      p.bytes.resize(old + chunk);
      ssize_t n = OSReceive(p.socket, p.bytes.data() + old, chunk, 0);
      if (n <= 0) {
        p.bytes.resize(old);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        Drop(it);  // ended or failed before a complete head: nothing to answer
        return;
      }
      p.bytes.resize(old + static_cast<size_t>(n));
      if (static_cast<size_t>(n) < chunk) break;
      // Body bytes stay in the socket for the reader once the head is whole:
      // the request then holds the body buffer it would have had anyway.
      if (VxlRuvoCheckHead(p.bytes.data(), p.bytes.size(), nullptr) != kHeadNeedMore) break;
    }
    VxlHeadVerdict verdict = VxlRuvoCheckHead(p.bytes.data(), p.bytes.size(), nullptr);
    if (verdict == kHeadComplete) {
      HandOn(it);
    } else if (verdict == kHeadBadRequest || verdict == kHeadUriTooLong) {
      Refuse(it, verdict);
    } else if (p.bytes.size() >= static_cast<size_t>(kReaderHeadLimit)) {
      Refuse(it, 400);
    }
  }

  // 0, or an accept error that counts.
  int Accept(int listenSocket) {
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      int s = OSAccept(listenSocket, reinterpret_cast<sockaddr*>(&from), &length);
      if (s < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return 0;
        if (Exhausted(error)) {
          backoffMs = backoffMs == 0 ? kBackoffFirstMs : (backoffMs * 2 > kBackoffLastMs ? kBackoffLastMs : backoffMs * 2);
          backoffUntil = NowMs() + backoffMs;
          if (DebugCategory(kDebugSocket | kDebugBasic))
            DebugOutput("%s[%dw]: error %d, retry in %d ms\n", kFunction, listenSocket, error, backoffMs);
          return 0;
        }
        int counted = Transient(error) ? 0 : OSGetLastSocketError("accept");
        if (counted == 0) {
          if (DebugCategory(kDebugSocket)) DebugOutput("%s[%dw]: ignore %d\n", "RUVOConnection", listenSocket, error);
          // An ignored error the socket keeps giving must not spin the loop.
          return error == EINVAL ? -1 : 0;
        }
        return counted;
      }
      backoffMs = 0;
      SetNonBlocking(s);
      if (DebugCategory(kDebugTiming)) {
        char stamp[64];
        VxlRuvoLocalTimeStamp(stamp, sizeof stamp);
        DebugOutput("%s[%d]: opened %s", "RUVOConnection", s, stamp);
      }
      if (pending.size() >= capacity && !pending.empty() && !pending.front().complete) {
        if (DebugCategory(kDebugSocket | kDebugBasic))
          DebugOutput("%s[%d]: descriptors low, closing the oldest incomplete head\n", kFunction, pending.front().socket);
        Drop(pending.begin());
      }
      pending.push_back(Pending{s, from.sin_addr.s_addr, ntohs(from.sin_port), NowMs(), {}});
      auto it = std::prev(pending.end());
      bySocket[s] = it;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = s;
      if (epoll_ctl(poll, EPOLL_CTL_ADD, s, &event) != 0) Drop(it);
    }
  }

  // The silent-connection rule and the head deadline; a complete head that
  // found no room by its deadline gets "503".
  void Sweep() {
    int64_t now = NowMs();
    if (waiting > 0) StartWaiting();
    if (now - lastSweep < 100) return;
    lastSweep = now;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      deadlineSeconds = ws->headDeadline != 0 ? ws->headDeadline : kReaderDefaultHeadDeadline;
    }
    for (auto it = pending.begin(); it != pending.end();) {
      auto next = std::next(it);
      int64_t age = now - it->acceptedMs;
      if (it->complete) {
        if (now > Deadline(*it)) Refuse(it, 503);
      } else if (it->bytes.empty() && age > kSilentSeconds * 1000) {
        if (DebugCategory(kDebugTiming | kDebugSocket)) DebugOutput("%s: %d timeout, closing\n", kFunction, it->socket);
        Drop(it);
      } else if (age > static_cast<int64_t>(deadlineSeconds) * 1000) {
        if (DebugCategory(kDebugTiming | kDebugSocket)) DebugOutput("%s: %d head deadline, closing\n", kFunction, it->socket);
        Refuse(it, 408);
      }
      it = next;
    }
  }
};

VxlHeadGatherer* VxlRuvoCreateGatherer(RUVOWorkingSet* ws) {
  auto* g = new VxlHeadGatherer;
  g->ws = ws;
  g->poll = epoll_create1(EPOLL_CLOEXEC);
  g->threads = VxlRuvoCreateRequestThreads();  // null: a thread per connection
  rlimit limit{};
  long descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) descriptors = static_cast<long>(limit.rlim_cur);
  // Each handed-on connection needs two descriptors; a held one needs one.
  long capacity = descriptors - kDescriptorReserve;
  g->capacity = capacity > 16 ? static_cast<size_t>(capacity) : 16;
  return g;
}

void VxlRuvoDestroyGatherer(VxlHeadGatherer* gatherer) { delete gatherer; }

void VxlRuvoGathererReleaseListener(VxlHeadGatherer* g) {
  if (g->registeredListen != -1) epoll_ctl(g->poll, EPOLL_CTL_DEL, g->registeredListen, nullptr);
  g->registeredListen = -1;
}

int VxlRuvoGathererCount(VxlHeadGatherer* gatherer) { return static_cast<int>(gatherer->pending.size()); }

VxlRequestThreads* VxlRuvoGathererThreads(VxlHeadGatherer* gatherer) { return gatherer->threads; }

int VxlRuvoGatherHeads(VxlHeadGatherer* g, int listenSocket, int timeoutMs) {
  if (g->poll == -1) return EBADF;
  int64_t now = NowMs();
  bool listenWanted = g->backoffUntil <= now;
  if (g->registeredListen != listenSocket || !listenWanted) {
    if (g->registeredListen != -1) {
      epoll_ctl(g->poll, EPOLL_CTL_DEL, g->registeredListen, nullptr);
      g->registeredListen = -1;
    }
  }
  if (listenWanted && g->registeredListen == -1) {
    SetNonBlocking(listenSocket);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = -2;  // marks the listening socket
    if (epoll_ctl(g->poll, EPOLL_CTL_ADD, listenSocket, &event) == 0) g->registeredListen = listenSocket;
  }
  if (!listenWanted && g->backoffUntil - now < timeoutMs) timeoutMs = static_cast<int>(g->backoffUntil - now);
  if (g->waiting > 0 && timeoutMs > 10) timeoutMs = 10;

  epoll_event events[64];
  int n = epoll_wait(g->poll, events, 64, timeoutMs);
  int error = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == -2) {
      int e = g->Accept(listenSocket);
      if (e != 0) error = e;
      continue;
    }
    auto found = g->bySocket.find(events[i].data.fd);
    if (found == g->bySocket.end()) continue;
    g->Receive(found->second);
  }
  g->Sweep();
  if (error == -1) {
    // The listening socket was shut down (EINVAL): report it once it is
    // no longer the working set's, else keep going.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    error = g->ws->listenSocket == listenSocket ? 0 : EINVAL;
  }
  return error;
}
