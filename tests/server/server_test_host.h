// A server instance for tests: its own data directory, ports the test chose
// from the system's free ones, and a request hook that answers every
// request with a fixed page. Plus small blocking client helpers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "server/http/request.h"
#include "server/http/startup.h"
#include "tests/server/server_test_dir.h"

namespace servertest {

// A listening socket on 127.0.0.1 at a port the system picks (for peers a
// test plays itself); the port goes to *port.
inline int ListenOnLoopback(uint16_t* port, int backlog = 8) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  listen(s, backlog);
  return s;
}

// A port nothing listens on right now (the system's choice).
inline uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A listener of the test's own that holds a port.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 5) == 0;
    socklen_t length = sizeof a;
    if (ok_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) port_ = ntohs(a.sin_port);
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool ok() const { return ok_; }
  // The port held; with 0 asked, the one the system chose.
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

constexpr char kFixedAnswer[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

inline int FixedAnswer(HTTPRequestPacket* request) {
  const char* p = kFixedAnswer;
  size_t left = sizeof kFixedAnswer - 1;
  while (left > 0) {
    ssize_t n = send(request->socket, p, left, MSG_NOSIGNAL);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 200;
}

inline RUVOStartupRecord TestRecord(const std::string& dataDirectory, uint16_t primary, uint16_t low, uint16_t high) {
  RUVOStartupRecord r{};
  r.size = kStartupRecordSize;
  r.flags = kStartupListenPrimary;
  snprintf(r.name, sizeof r.name, "%s", "Survey");
  snprintf(r.dataDirectory, sizeof r.dataDirectory, "%s", dataDirectory.c_str());
  snprintf(r.extensionBase, sizeof r.extensionBase, "%s", dataDirectory.c_str());
  r.primaryPort = primary;
  r.rangeLowPort = low;
  r.rangeHighPort = high;
  return r;
}

// Connects to 127.0.0.1:port; -1 on failure. recv time-out in seconds.
inline int Connect(uint16_t port, int receiveTimeoutSeconds = 30) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval t{receiveTimeoutSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool SendAll(int s, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Everything until the peer ends the connection (or the time-out).
inline std::string ReadAll(int s) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// One request on a fresh connection; the whole answer.
inline std::string Exchange(uint16_t port, const std::string& request) {
  int s = Connect(port);
  if (s < 0) return "";
  SendAll(s, request);
  std::string answer = ReadAll(s);
  close(s);
  return answer;
}

}  // namespace servertest
