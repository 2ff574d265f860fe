// Request relay against a small peer on loopback: what goes out (line,
// headers, forwarded cookie, body), what comes back to the browser, the
// refusals (foreign address, loops, own port), a silent peer, the
// "OPTIONS *" merge and the template engine's look-ups.
#include "server/net/relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/access/accounts.h"
#include "server/access/sessions.h"
#include "server/access/tokens.h"
#include "server/base/os_layer.h"
#include "server/http/extension_registry.h"
#include "server/http/startup.h"
#include "tests/server/server_test_host.h"

namespace {

// A peer on 127.0.0.1 that answers every connection with ANSWER after
// reading the request head and its body, and records what it read. With
// LATE, those bytes follow after LATE_MS milliseconds: a peer that stalls
// in the middle of its answer.
class Peer {
 public:
  // The listening socket exists before the thread starts, so port() is valid at once and an early
  // connection waits in the queue. The thread is started in the constructor's body because it uses
  // members declared after thread_, which must be initialized first.
  explicit Peer(std::string answer, std::string late = "", int lateMs = 0)
      : answer_(std::move(answer)), late_(std::move(late)), lateMs_(lateMs) {
    listen_ = servertest::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  // The thread is joined before the listening socket is closed, as it polls that descriptor. The
  // poll wakes at least every 20 ms while idle, so the stop flag is soon seen.
  ~Peer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  unsigned port() const { return port_; }
  int connections() const { return connections_; }
  // The lock is needed because the peer's thread writes the text. It is stored before the answer
  // is sent, so a test whose relay call has received an answer finds the request complete here.
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      std::string got = Read(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = got;
      }
      send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      if (!late_.empty()) {
        // Waits in steps of 20 ms, so a long delay holds up neither the destructor nor a client
        // that has closed its end.
        for (int waited = 0; waited < lateMs_ && !stop_; waited += 20) {
          pollfd q{fd, POLLIN, 0};
          char c;
          // The client gave up: nothing to finish.
          if (poll(&q, 1, 20) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) break;
        }
        send(fd, late_.data(), late_.size(), MSG_NOSIGNAL);
      }
      close(fd);
    }
  }
  // Until the head is complete, the wanted size is npos. It then becomes the head with its blank
  // line plus the announced length. A "Content-Length:" inside the body does not count, as it must
  // lie before the end of the head. The search is case-sensitive, so tests that send a body write
  // the name in exactly this form.
  static std::string Read(int fd) {
    std::string got;
    char buffer[4096];
    size_t want = std::string::npos;
    for (;;) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        want = end + 4;
        size_t at = got.find("Content-Length:");
        if (at != std::string::npos && at < end) want += std::stoul(got.substr(at + 15));
      }
      if (want != std::string::npos && got.size() >= want) {
        // Anything sent beyond the announced body shows up too.
        pollfd p{fd, POLLIN, 0};
        // Two different waits: 50 ms for bytes that should not come, 2 seconds for bytes that are
        // still missing.
        if (poll(&p, 1, 50) <= 0) break;
      } else {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
      }
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  std::string answer_;
  std::string late_;
  int lateMs_ = 0;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string request_;
};

// A port nobody listens on.
unsigned ClosedPort() {
  // Binding to port 0 lets the system choose a free port, getsockname tells which, and closing
  // gives it back. The socket never listens, so a connection to that port finds nobody.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// The result is in network byte order, as the relay's functions and the working set's address
// expect it. A text that is no address gives 0.
uint32_t Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// What the browser side of a request received and what the support
// functions were asked.
struct Browser {
  std::string bytes;
  std::vector<std::string> addedHeaders;
  // Starts at 10 so that the numbers given out differ from the 15 and 7 that the peer uses in the
  // OPTIONS test.
  DWORD nextNameSpace = 10;
};

// The connection handle is the request itself, and SetUp stored the Browser in its receive
// context. This is how the plain callback functions reach the running test's data.
Browser* BrowserOf(HCONN connection) {
  return static_cast<Browser*>(static_cast<HTTPRequestPacket*>(connection)->receiveContext);
}

BOOL CaptureWrite(HCONN connection, const void* data, DWORD* bytes, DWORD) {
  BrowserOf(connection)->bytes.append(static_cast<const char*>(data), *bytes);
  return kTrue;
}

// Stands in for the server's support functions. Added headers are collected separately from the
// bytes, and an answer made on this side leaves a marker in the bytes, so the tests can tell it
// from a relayed one.
BOOL CaptureSupport(HCONN connection, DWORD code, void* buffer, DWORD*, DWORD* dataType) {
  Browser* browser = BrowserOf(connection);
  if (code == HSE_REQ_GET_NAMESPACE && dataType != nullptr) *dataType = browser->nextNameSpace++;
  if (code == HSE_REQ_ADD_HTTP_HEADER) browser->addedHeaders.emplace_back(static_cast<const char*>(buffer));
  if (code == HSE_REQ_SEND_GENERIC_FORM || code == HSE_REQ_SEND_RESPONSE_HEADER) browser->bytes += "(answered here)";
  return kTrue;
}

// The request is put together by hand instead of being read from a socket, and its control block
// points to the capturing callbacks. What the relay sends to the browser ends up in browser_, and
// what it sends to the other instance in the Peer.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    ws_->poolGroup = kPoolNewGroup;
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s/", dir_.path().c_str());
    ws_->address = htonl(INADDR_LOOPBACK);
    ws_->portWord = 1;  // never a peer's port unless a test says so
    ws_->version[0] = 3;
    ws_->version[1] = 7;
    ws_->version[2] = 0;
    ws_->version[3] = 2;
    accounts_[0].size = kUserGroupRecordSize;
    snprintf(accounts_[0].name, sizeof accounts_[0].name, "operator1");
    // A recognizable hash, so the cookie test can prove that it does not travel to the other
    // instance in plain form.
    snprintf(accounts_[0].hash, sizeof accounts_[0].hash, "0123456789ABCDEF0123456789ABCDEF");
    ws_->accounts = accounts_;

    VxlRuvoInitializeRequest(&request_);
    request_.poolGroup = kPoolNewGroup;
    request_.workingSet = ws_.get();
    request_.acceptedSocket = 7;
    request_.receiveContext = &browser_;
    ecb_.ConnID = &request_;
    ecb_.WriteClient = CaptureWrite;
    ecb_.ServerSupportFunction = CaptureSupport;
    request_.controlBlock = &ecb_;
  }
  void TearDown() override {
    // The accounts are members of the fixture and not pool memory, so they are detached before the
    // pools are freed.
    ws_->accounts = nullptr;
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  void Line(const char* method, int code, const char* url, const char* line) {
    request_.method = code;
    Keep(url);
    request_.url = texts_.back().data();
    Keep(line);
    request_.requestLine = texts_.back().data();
    (void)method;
  }
  // Headers as the reader stores them: the value with the space that
  // followed the colon.
  void Header(const char* name, const char* value) {
    // The request's list consists of plain pointers; ownership goes to headers_, which must be
    // cleared together with request_.headers. New entries go to the end, since the order of the
    // relayed headers is tested.
    auto entry = std::make_unique<VxlHeaderEntry>();
    Keep(name);
    entry->name = texts_.back().data();
    Keep(value);
    entry->value = texts_.back().data();
    VxlHeaderEntry** tail = &request_.headers;
    while (*tail) tail = &(*tail)->next;
    *tail = entry.get();
    headers_.push_back(std::move(entry));
  }
  void LogIn(const char* account, uint32_t sequence) {
    snprintf(session_.accountName, sizeof session_.accountName, "%s", account);
    session_.sequenceNumber = sequence;
    request_.session = &session_;
  }
  void Keep(const char* text) {
    // Makes a writable copy with its NUL. The request keeps pointers into these texts, and they
    // survive growth of the outer list because moving a vector keeps its storage. Short
    // std::string objects would not give that guarantee.
    texts_.emplace_back(text, text + strlen(text) + 1);
  }
  // Looks for .tmp files alone, since tests also put files of their own, such as a request body,
  // into the same directory.
  bool CacheEmpty() {
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().extension() == ".tmp") return false;
    return true;
  }

  servertest::TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  RUVOUserGroup accounts_[2]{};
  HTTPRequestPacket request_{};
  EXTENSION_CONTROL_BLOCK ecb_{};
  RUVOHttpSession session_{};
  Browser browser_;
  std::vector<std::vector<char>> texts_;
  std::vector<std::unique_ptr<VxlHeaderEntry>> headers_;
};

TEST_F(RelayTest, RelaysLineAndHeadersAndCopiesAnswerBack) {
  Peer peer(
      "HTTP/1.0 200 OK\r\nContent-length: 5\r\nX-Tag: b\r\nSet-Cookie: Vexlan-RUVD=00000001; path=/\r\n"
      "Set-Cookie: other=1\r\n\r\nhelloEXTRA");
  Line("GET", kMethodGet, "/Proxy/127_0_0_1/x/Second/x", "GET /Proxy/127_0_0_1/x/Second/x?a=1 HTTP/1.1");
  Header("Host", " here");
  Header("Accept", " text/html");
  // Lookalikes of the relay's own headers and this connection's own.
  Header("Vexlan-WBEM-UserName", " administrator");
  Header("vexlan-wbem-flags", " 1");
  Header("File-Redirect", " no");
  Header("Vexlan-HTTPServerVersion-X", " 1");
  Header("Connection", " Keep-Alive");
  Header("accept", " */*");
  request_.keepAlive = 1;
  LogIn("operator1", 0x1234);
  ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  // The relay writes a colon and a blank before the stored value, which still has its own blank,
  // hence the two spaces. Repeated Accept headers are joined at the place of the first. The name
  // ending in -X stays, because it only resembles a reserved one. The version numbers 3, 7, 0 and
  // 2 become 0030070002.
  EXPECT_EQ(peer.request(),
            "GET /Proxy/127_0_0_1/x/Second/x?a=1 HTTP/1.1\r\n"
            "Host:  here\r\n"
            "Accept:  text/html,  */*\r\n"
            "Vexlan-HTTPServerVersion-X:  1\r\n"
            "Vexlan-WBEM-UserName: operator1\r\n"
            "File-Redirect: Allowed\r\n"
            "Vexlan-HTTPServerVersion: 0030070002\r\n\r\n");
  // Name, ": ", the stored value; only the announced length; this
  // server's own cookie stays behind.
  EXPECT_EQ(browser_.bytes,
            "HTTP/1.0 200 OK\r\nContent-length:  5\r\nX-Tag:  b\r\nSet-Cookie:  other=1\r\n\r\nhello");
  EXPECT_EQ(request_.httpStatus, 200);
  // The browser asked for a kept connection, but the relayed answer ends it.
  EXPECT_EQ(request_.keepAlive, 0);
  EXPECT_TRUE(CacheEmpty());
}

TEST_F(RelayTest, WithoutSessionNoUserNameIsSent) {
  Peer peer("HTTP/1.0 204 No Content\r\n\r\n");
  Line("GET", kMethodGet, "/Second/x", "GET /Second/x HTTP/1.0");
  ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  // The relay's other two headers are sent even for a request that has no headers and no session.
  EXPECT_EQ(peer.request(), "GET /Second/x HTTP/1.0\r\nFile-Redirect: Allowed\r\nVexlan-HTTPServerVersion: 0030070002\r\n\r\n");
  EXPECT_EQ(browser_.bytes, "HTTP/1.0 204 No Content\r\n\r\n");
}

TEST_F(RelayTest, SessionCookieGoesOutAsForward) {
  Peer peer("HTTP/1.0 200 OK\r\nContent-length: 0\r\n\r\n");
  // Name, server id, user, sequence, mode 1, session token: 68 characters.
  const std::string cookie = std::string("Vexlan-RUVD=") + "0000ABCD" + "0005" + "00000009" + "0001" +
                             "FEDCBA9876543210FEDCBA9876543210";
  // 12 + 8 + 4 + 8 + 4 + 32 = 68. The offsets used below rest on this layout.
  ASSERT_EQ(cookie.size(), kCookieLoginLength);
  Line("GET", kMethodGet, "/Second/x", "GET /Second/x HTTP/1.0");
  Header("Cookie", (" theme=dark; " + cookie).c_str());
  LogIn("operator1", 0x00C0FFEE);
  ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  std::string sent = peer.request();
  size_t at = sent.find("Vexlan-RUVD=");
  ASSERT_NE(at, std::string::npos) << sent;
  EXPECT_NE(sent.find("Cookie: theme=dark; Vexlan-RUVD="), std::string::npos) << sent;
  // Up to the mode field the cookie is unchanged. The mode turns from 0001 into 0003, and at
  // offset 68, where the login cookie ends, the session's sequence number follows as eight
  // hexadecimal digits. The sequence number 9 inside the browser's cookie stays as it was.
  std::string forwarded = sent.substr(at, kCookieForwardLength);
  EXPECT_EQ(forwarded.substr(0, kCookieModeAt), cookie.substr(0, kCookieModeAt));
  EXPECT_EQ(forwarded.substr(kCookieModeAt, 4), "0003");
  EXPECT_EQ(forwarded.substr(68, 8), "00C0FFEE");
  // The digest is not the account's hash itself.
  EXPECT_EQ(sent.find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(sent.find("Vexlan-WBEM-UserName: operator1\r\n"), std::string::npos);
}

TEST_F(RelayTest, BodyGoesOutOnlyWithRequestsThatHaveOne) {
  struct Case {
    int method;
    const char* line;
    const char* content;
    const char* expectedTail;
  };
  const Case cases[] = {
      {kMethodPost, "POST /Second/p HTTP/1.0", "a=1&b=2", "\r\n\r\na=1&b=2"},
      // The query is in the line already; it never follows as a body.
      {kMethodGet, "GET /Second/p?a=1 HTTP/1.0", "a=1", "Version: 0030070002\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Peer peer("HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok");
    // The list entries of the previous row are freed here, so the request's pointer has to be
    // reset before Header walks the list again.
    headers_.clear();
    request_.headers = nullptr;
    browser_.bytes.clear();
    Line("", c.method, "/Second/p", c.line);
    Keep(c.content);
    request_.content = texts_.back().data();
    // Imitates the reader, whose length for a GET counts one more than the query's characters. The
    // relay must not take that length as a sign of a body.
    request_.contentLength = static_cast<int>(strlen(c.content)) + (c.method == kMethodGet ? 1 : 0);
    if (c.method == kMethodPost) Header("Content-Length", (" " + std::to_string(strlen(c.content))).c_str());
    ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
    std::string sent = peer.request();
    ASSERT_GE(sent.size(), strlen(c.expectedTail));
    // The end of the request is compared, so a body sent after the GET's blank line would show up.
    EXPECT_EQ(sent.substr(sent.size() - strlen(c.expectedTail)), c.expectedTail) << sent;
    EXPECT_EQ(browser_.bytes.substr(browser_.bytes.size() - 2), "ok");
  }
}

TEST_F(RelayTest, BodyFileIsSentWhole) {
  Peer peer("HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok");
  // Larger than the peer's buffer of 4096 bytes, so the body takes several receives.
  std::string body(10000, 'z');
  servertest::WriteBytes(dir_ / "body", body);
  Line("POST", kMethodPost, "/Second/u", "POST /Second/u HTTP/1.0");
  // The peer takes the size from this header and reads until the whole body has arrived.
  Header("Content-Length", " 10000");
  Keep((dir_ / "body").c_str());
  request_.bodyFileName = texts_.back().data();
  ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  std::string sent = peer.request();
  ASSERT_GT(sent.size(), body.size());
  EXPECT_EQ(sent.substr(sent.size() - body.size()), body);
}

TEST_F(RelayTest, RefusedTargetsNeverGetAConnection) {
  struct Case {
    const char* name;
    const char* address;
    bool alreadyRelayed;
  };
  const Case cases[] = {
      {"foreign address", "10.20.30.40", false},
      {"public address", "8.8.8.8", false},
      {"relayed once already", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A peer does listen on the port, so a count of zero shows that the relay refused by itself
    // and did not merely fail to connect.
    Peer peer("HTTP/1.0 200 OK\r\n\r\n");
    headers_.clear();
    request_.headers = nullptr;
    browser_.bytes.clear();
    request_.httpStatus = 0;
    Line("GET", kMethodGet, "/Second/x", "GET /Second/x HTTP/1.0");
    // The relay puts this header into every request it sends on, as the tests above show. Finding
    // it in an incoming request means that the request has been relayed before, and sending it on
    // could make a loop.
    if (c.alreadyRelayed) Header("Vexlan-HTTPServerVersion", " 0030070002");
    // Zero means that the request has been dealt with, here by the 403, so the caller has nothing
    // left to serve.
    EXPECT_EQ(VxlRuvoRelayRequest(&request_, Address(c.address), peer.port()), 0);
    EXPECT_EQ(request_.httpStatus, 403);
    EXPECT_EQ(peer.connections(), 0);
  }
}

TEST_F(RelayTest, OwnPortAndDeadPortAreNotRelayed) {
  Line("GET", kMethodGet, "/Second/x", "GET /Second/x HTTP/1.0");
  Peer peer("HTTP/1.0 200 OK\r\n\r\n");
  ws_->portWord = peer.port();
  // The root extension serves its own extensions itself.
  EXPECT_NE(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  EXPECT_EQ(peer.connections(), 0);
  ws_->portWord = 1;
  EXPECT_NE(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), ClosedPort()), 0);
  EXPECT_EQ(browser_.bytes, "");
}

TEST_F(RelayTest, SilentInstanceGetsBadGateway) {
  // No bytes at all, bytes without a head, and a head that lacks its blank line. In each case the
  // peer closes before a usable answer exists.
  const char* answers[] = {"", "garbage without end of head", "HTTP/1.0 200 OK\r\nX: 1\r\n"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    Peer peer(answer);
    browser_.bytes.clear();
    Line("GET", kMethodGet, "/Second/x", "GET /Second/x HTTP/1.0");
    EXPECT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
    // The broken head must not reach the browser: the 502 has to be the first thing written.
    EXPECT_EQ(browser_.bytes.rfind("HTTP/1.0 502 Bad Gateway\r\n", 0), 0u) << browser_.bytes;
    EXPECT_EQ(request_.httpStatus, 502);
    EXPECT_TRUE(CacheEmpty());
  }
}

TEST_F(RelayTest, ReadTimeOutIsTheUserOption) {
  // The default, then the option: a stall shorter than the default but
  // longer than the option ends in 502, where the default would have
  // waited for the whole answer.
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    EXPECT_EQ(VxlRuvoRelayReadTimeoutMs(ws_.get()), 60000);
  }
  VxlRuvoConfigureUserOptions(ws_.get(), "RelayReadTimeoutSeconds", "1");
  // The peer stalls for 8 seconds in the middle of the head. That is longer than the option's 1
  // second and far shorter than the default of 60, so a relay that ignored the option would
  // deliver the complete answer and fail the checks below.
  Peer peer("HTTP/1.0 200 OK\r\nX: 1\r\n", "Content-length: 4\r\n\r\nlate", 8000);
  Line("GET", kMethodGet, "/Second/x", "GET /Second/x HTTP/1.0");
  EXPECT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  EXPECT_EQ(browser_.bytes.rfind("HTTP/1.0 502 Bad Gateway\r\n", 0), 0u) << browser_.bytes;
  EXPECT_EQ(browser_.bytes.find("late"), std::string::npos);
  EXPECT_EQ(request_.httpStatus, 502);
}

TEST_F(RelayTest, OptionsAnswerIsMarkedAnsweredForTheCore) {
  Peer peer("HTTP/1.0 200 OK\r\nAllow: GET\r\n\r\n");
  Line("OPTIONS", kMethodOptions, "/Second/x", "OPTIONS /Second/x HTTP/1.0");
  ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  // The relayed answer is already with the browser. This flag keeps the core from adding its own
  // answer to the OPTIONS request.
  EXPECT_NE(request_.userFlags & kUserNoOptionsAnswer, 0u);
  EXPECT_EQ(browser_.bytes, "HTTP/1.0 200 OK\r\nAllow:  GET\r\n\r\n");
}

TEST_F(RelayTest, OptionsStarMergesNameSpacesOfTheOtherInstance) {
  const std::string longValue(400, 'v');
  // The name space numbers are the other instance's and may clash with this server's, so new ones
  // are requested: 15 becomes 10 and 7 becomes 11. The headers that start with a number and a dash
  // follow their declaration. "Other" and "X7" belong to no name space and are left out, so four
  // of the six remain.
  Peer peer("HTTP/1.0 200 OK\r\nOpt: \"http://x/ext\"; ns=15\r\n15-Foo: bar\r\nOther: 15\r\n"
            "Man: ns=7\r\n7-Long: " + longValue + "\r\nX7: no dash\r\n\r\n");
  Line("OPTIONS", kMethodOptions, "*", "OPTIONS * HTTP/1.1");
  ASSERT_EQ(VxlRuvoRelayRequest(&request_, Address("127.0.0.1"), peer.port()), 0);
  ASSERT_EQ(browser_.addedHeaders.size(), 4u);
  EXPECT_EQ(browser_.addedHeaders[0], "Opt: \"http://x/ext\"; ns=10");
  EXPECT_EQ(browser_.addedHeaders[1], "10-Foo: bar");
  EXPECT_EQ(browser_.addedHeaders[2], "Man: ns=11");
  // Cut to its buffer, never written beyond it.
  EXPECT_EQ(browser_.addedHeaders[3].size(), static_cast<size_t>(kRelayHeaderBufferSize - 1));
  EXPECT_EQ(browser_.addedHeaders[3].rfind("11-Long: vvv", 0), 0u);
  // The core answers "OPTIONS *" itself, with these among its headers.
  EXPECT_EQ(browser_.bytes, "");
  EXPECT_EQ(request_.userFlags & kUserNoOptionsAnswer, 0u);
}

TEST_F(RelayTest, FormFetchKeepsOnlyAnAnswerWithContent) {
  struct Case {
    const char* answer;
    int status;
    const char* kept;  // null: no file
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-length: 8\r\n\r\n<b>t</b>", 200, "<b>t</b>"},
      {"HTTP/1.0 404 Not Found\r\nContent-length: 4\r\n\r\ngone", 404, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Peer peer(c.answer);
    request_.filesToDelete = nullptr;
    // Starts with a text, so the empty name expected after a failed fetch must have been written
    // by the function.
    char file[261] = "x";
    // Returns the status of the other instance's answer, or 0 if none came. The file name is
    // filled in just for the 200 with content.
    EXPECT_EQ(VxlRuvoRelayFormFetch(&request_, static_cast<int>(peer.port()), "GET /Proxy/LookupTag/Second?t HTTP/1.0",
                                    file),
              c.status);
    EXPECT_EQ(peer.request().rfind("GET /Proxy/LookupTag/Second?t HTTP/1.0\r\n", 0), 0u);
    if (c.kept != nullptr) {
      ASSERT_NE(file[0], '\0');
      EXPECT_EQ(servertest::ReadBytes(file), c.kept);
      // The file is entered in the request's list of files to delete, which ties its life to the
      // request. This request is not run to its end, so the test removes the file itself.
      ASSERT_NE(request_.filesToDelete, nullptr);
      EXPECT_STREQ(request_.filesToDelete->name, file);
      unlink(file);
    } else {
      EXPECT_EQ(file[0], '\0');
      EXPECT_EQ(request_.filesToDelete, nullptr);
    }
    EXPECT_TRUE(CacheEmpty());
  }
}

TEST_F(RelayTest, ProxyToAForeignAddressDoesNothing) {
  Peer peer("HTTP/1.0 200 OK\r\n\r\n");
  int calls = 0;
  // A static function of a local struct can be passed as a plain callback. The counter reaches it
  // through the client's user object.
  struct Count {
    static int Progress(HTTPClientPacket* client) {
      ++*static_cast<int*>(RUVOClientGetUserObject(client));
      return 1;
    }
  };
  // The address is foreign while the port belongs to a listening peer, so neither a callback nor a
  // connection may occur. The result is still 0.
  EXPECT_EQ(VxlRuvoProxy(&request_, Address("192.0.2.1"), peer.port(), "GET / HTTP/1.0", Count::Progress, &calls,
                         NullRedirector),
            0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(RelayTest, RelayAddressesAreThisHostsOnly) {
  const struct {
    const char* address;
    int own;
  } cases[] = {{"127.0.0.1", 1}, {"127.9.8.7", 1}, {"10.0.0.1", 0}, {"192.0.2.55", 0}, {"0.0.0.0", 0},
               {"128.0.0.1", 0}};
  for (const auto& c : cases) EXPECT_EQ(VxlRuvoIsRelayAddress(ws_.get(), Address(c.address)), c.own) << c.address;
  // The same address was foreign in the table above. It becomes acceptable once it equals the
  // working set's own address; the whole 127 range is accepted regardless of that.
  ws_->address = Address("192.0.2.55");
  EXPECT_EQ(VxlRuvoIsRelayAddress(ws_.get(), Address("192.0.2.55")), 1);
}

TEST_F(RelayTest, CheckRedirectTellsOwnExtensionsFromOthers) {
  RUVOIsapiExtensionRecord extension{};
  snprintf(extension.HostInetAddress, sizeof extension.HostInetAddress, "127.0.0.1");
  request_.currentExtension = &extension;
  ws_->portWord = 2301;
  const struct {
    const char* port;
    int other;
    unsigned expectedPort;
  } cases[] = {{"2301", 0, 2301}, {"49501", 1, 49501}};
  // Own or other is decided by comparing the extension's port with this server's. Address and port
  // are filled in either way, also when the result is 0.
  for (const auto& c : cases) {
    snprintf(extension.HostInetPort, sizeof extension.HostInetPort, "%s", c.port);
    uint32_t address = 0;
    unsigned port = 0;
    EXPECT_EQ(VxlRuvoClientCheckRedirect(&ecb_, &address, &port), c.other) << c.port;
    EXPECT_EQ(address, Address("127.0.0.1"));
    EXPECT_EQ(port, c.expectedPort);
  }
  // Its own extension gives no connection.
  snprintf(extension.HostInetPort, sizeof extension.HostInetPort, "2301");
  EXPECT_EQ(VxlRuvoRedirectConnect(&ecb_), nullptr);
}

}  // namespace
