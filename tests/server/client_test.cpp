// Outgoing HTTP client against a small peer on loopback: request bytes,
// answers with and without length, the cache file and the callback's say
// over it, the own-port rule, URLs, header joins, the login redirect limit,
// the instance check and notification, and hostile peers (garbage, no
// status line, endless headers, endless bodies, huge cookies, stalls).
#include "server/net/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/net/cookie_jar.h"
#include "tests/server/server_test_host.h"
#include "tests/server/dumped_bytes.h"

namespace {

// One canned answer: bytes sent after the request head, then either the
// connection closes or it is held open until the client goes away. With
// REPEAT the bytes are sent again and again until the client stops reading.
struct Canned {
  std::string bytes;
  bool holdOpen = false;
  bool repeat = false;
};

// A peer on 127.0.0.1 at a port the system picks; answers each connection
// with the next canned answer (the last one again when they run out) and
// records each request it saw.
class Peer {
 public:
  // The answers must hold at least one entry, since Run indexes the last one by size minus one.
  explicit Peer(std::vector<Canned> answers) : answers_(std::move(answers)) {
    listen_ = servertest::ListenOnLoopback(&port_);
    // The thread starts in the constructor body because stop_, connections_ and mutex_ are
    // declared after thread_. Started from the initializer list, Run could touch them before they
    // exist. port_ is already filled in here, so port() needs no lock.
    thread_ = std::thread([this] { Run(); });
  }
  ~Peer() {
    // The order matters: Run sees stop_ when its 20 ms poll ends, the join waits for it, and only
    // then is the listening socket closed, so the thread never polls a descriptor that is gone.
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  unsigned port() const { return port_; }
  std::vector<std::string> requests() {
    // Returns a copy under the lock, because the peer thread may append while the test reads.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void Run() {
    // Connections are served strictly one after another, so an answer to a later connection means
    // the earlier ones are finished and counted.
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      // The index is taken before the increment. With two answers, connections 0, 1, 2 and 3 get
      // entries 0, 1, 1 and 1.
      const Canned& answer = answers_[std::min<size_t>(connections_, answers_.size() - 1)];
      ++connections_;
      std::string request = ReadRequest(fd);
      {
        // The request is recorded before the answer goes out, so a test that has received its
        // answer will find the request in requests(). The lock is dropped before sending, which
        // may take long.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      do {
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error return; otherwise
        // SIGPIPE would end the whole test process. That error is also what ends a repeating
        // answer. Empty bytes send nothing, and the loop runs once.
        if (send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL) < 0) break;
      } while (answer.repeat && !stop_);
      if (answer.holdOpen) {
        // Until the client closes (or the test ends).
        char c;
        while (!stop_) {
          pollfd q{fd, POLLIN, 0};
          // Bytes the client still sends are read and dropped; only an end of stream or an error
          // ends the wait.
          if (poll(&q, 1, 20) > 0 && recv(fd, &c, 1, 0) <= 0) break;
        }
      }
      close(fd);
    }
  }
  // The head and, when it names a length, the body.
  std::string ReadRequest(int fd) {
    std::string got;
    char buffer[4096];
    // npos means the head is not complete yet, so the total length is still unknown.
    size_t want = std::string::npos;
    for (;;) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        want = end + 4;
        size_t at = got.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end. For a 4 byte
        // body the total is the position of the blank line plus 4 for its bytes plus 4 for the
        // body. Requiring at < end keeps a match inside the body from counting.
        if (at != std::string::npos && at < end) want += std::stoul(got.substr(at + 16));
      }
      if (want != std::string::npos && got.size() >= want) break;
      pollfd p{fd, POLLIN, 0};
      // Two seconds without data give up and return what has arrived, so a client that sends too
      // little shows up as a short request and not as a hanging test.
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  std::vector<Canned> answers_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// What a progress callback saw of one exchange.
struct Seen {
  std::vector<int> states;
  // Stays -1 when the exchange never reached kClientComplete.
  int status = -1;
  std::string body;
  std::string cacheFile;
  bool cacheExists = false;
  int cacheError = 0;
  int stopAt = -1;       // the callback answers 0 in this state
  std::vector<std::string> setCookies;
};

// Notes every state in order and takes its snapshot at kClientComplete, while the cache file still
// exists. Waiting until after the last call would be too late, since the file is removed unless
// the callback answers 0 there. The strings are copied, so Seen stays usable after the client is
// gone.
int Record(HTTPClientPacket* client) {
  auto* seen = static_cast<Seen*>(RUVOClientGetUserObject(client));
  int state = RUVOClientState(client);
  seen->states.push_back(state);
  if (state == kClientComplete) {
    seen->status = RUVOClientStatus(client);
    seen->cacheError = client->cacheError;
    seen->cacheFile = RUVOClientCacheFileName(client) ? RUVOClientCacheFileName(client) : "";
    struct stat s{};
    seen->cacheExists = !seen->cacheFile.empty() && stat(seen->cacheFile.c_str(), &s) == 0;
    if (seen->cacheExists) seen->body = servertest::ReadBytes(seen->cacheFile);
    // Walks the whole list, because repeated Set-Cookie lines stay separate entries. Values keep
    // the blank that follows the colon, as in " a=1".
    for (VxlHeaderEntry* h = client->responseHeaders; h; h = h->next)
      if (strcasecmp(h->name, "Set-Cookie") == 0) seen->setCookies.push_back(h->value);
  }
  // What a 0 means depends on the state: at kClientCacheCreating it declines the cache file, at
  // kClientLastCall it keeps it.
  return state == seen->stopAt ? 0 : 1;
}

bool Has(const std::vector<int>& states, int state) {
  for (int s : states)
    if (s == state) return true;
  return false;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    ws_->poolGroup = kPoolNewGroup;
    // Data and cache directory are the same temporary directory, so COOKIE.DAT and the cache files
    // lie side by side. The cache directory is given with a trailing slash, the data directory
    // without.
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s/", dir_.path().c_str());
    ws_->address = htonl(INADDR_LOOPBACK);
    ws_->defaultPorts[0] = 2301;
    ws_->portWord = 1;  // never a peer's port unless a test says so
    ws_->startup = &startup_;
    // The blank and the ampersand are there for the instance check, which has to escape both in
    // its query.
    snprintf(startup_.name, sizeof startup_.name, "Own Name&x");
  }
  void TearDown() override { VxlRuvoFreePools(ws_->poolRoot, VXL_HERE); }

  std::string Url(const Peer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
  }
  // The cache directory holds no file any more.
  bool CacheEmpty() {
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().extension() == ".tmp") return false;
    return true;
  }

  servertest::TempDir dir_;
  // Declared before ws_, which holds a pointer to it, so it is destroyed after the working set.
  RUVOStartupRecord startup_{};
  std::unique_ptr<RUVOWorkingSet> ws_;
};

TEST_F(ClientTest, GetSendsRequestAndReadsAnswerIntoCacheFile) {
  Peer peer({{"HTTP/1.0 200 OK\r\nContent-length: 5\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\nhello"}});
  Seen seen;
  EXPECT_EQ(RUVOClientGetUrl(ws_.get(), Url(peer, "/x/y.htm?q=1").c_str(), Record, &seen), 0);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], "GET /x/y.htm?q=1 HTTP/1.0\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body, "hello");
  EXPECT_EQ(seen.setCookies, (std::vector<std::string>{" a=1", " b=2"}));
  // Opened, connected, sent, answered, in that order.
  std::vector<int> expected = {kClientOpened, kClientConnected, kClientLineSent, kClientSendingHeader,
                               kClientHeadersSent, kClientRequestDone, kClientStatusRead, kClientHeaderRead,
                               kClientHeaderRead, kClientHeaderRead, kClientCacheCreating, kClientCacheCreated,
                               kClientChunk};
  // Only the beginning is compared, because the number of states after the first chunk can depend
  // on how the body arrives. The size check must come first, or the iterator below could run past
  // the end. The three kClientHeaderRead entries stand for the three header lines of the answer.
  ASSERT_GE(seen.states.size(), expected.size());
  EXPECT_EQ(std::vector<int>(seen.states.begin(), seen.states.begin() + expected.size()), expected);
  EXPECT_EQ(seen.states.back(), kClientLastCall);
  // Without a 0 at the last call the cache file is gone.
  EXPECT_TRUE(CacheEmpty());
}

TEST_F(ClientTest, BodyEndsAtLengthOrAtClose) {
  struct Case {
    const char* name;
    Canned answer;
    const char* body;
  };
  const Case cases[] = {
      // The peer keeps the connection open: the length alone ends the body.
      {"length, held open", {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true}, "abc"},
      {"no length, closed", {"HTTP/1.0 200 OK\r\n\r\nto the end"}, "to the end"},
      {"empty lines before status", {"\r\n\r\nHTTP/1.0 201 Made\r\n\r\nz"}, "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer({c.answer});
    Seen seen;
    seen.stopAt = kClientLastCall;  // keep the file
    EXPECT_EQ(RUVOClientGetUrl(ws_.get(), Url(peer, "/b").c_str(), Record, &seen), 0);
    EXPECT_EQ(seen.body, c.body);
    EXPECT_TRUE(seen.cacheExists);
    // A file kept by the 0 at the last call is left to the caller to remove.
    unlink(seen.cacheFile.c_str());
  }
}

TEST_F(ClientTest, CallbackDecidesOverCacheFile) {
  Peer peer({{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  Seen none;
  // Declining the file does not stop the exchange: the status still arrives, but no file is made.
  none.stopAt = kClientCacheCreating;
  RUVOClientGetUrl(ws_.get(), Url(peer, "/a").c_str(), Record, &none);
  EXPECT_EQ(none.status, 200);
  EXPECT_FALSE(none.cacheExists);
  EXPECT_FALSE(Has(none.states, kClientCacheCreated));
  EXPECT_TRUE(CacheEmpty());

  Seen kept;
  kept.stopAt = kClientLastCall;
  RUVOClientGetUrl(ws_.get(), Url(peer, "/a").c_str(), Record, &kept);
  EXPECT_TRUE(kept.cacheExists);
  EXPECT_EQ(servertest::ReadBytes(kept.cacheFile), "ok");
  struct stat s{};
  ASSERT_EQ(stat(kept.cacheFile.c_str(), &s), 0);
  // The kept file holds what the server answered, so only its owner may read or write it.
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  unlink(kept.cacheFile.c_str());
}

TEST_F(ClientTest, StatusLineForms) {
  struct Case {
    const char* line;
    int status;
  };
  // The protocol name matches in any case. A line with another name, or without a readable number,
  // counts as status 500 and still completes the exchange.
  const Case cases[] = {{"HTTP/1.1 404 Not Found", 404},
                        {"http/1.0 302 Found", 302},
                        {"ICY 200 OK", 500},
                        {"HTTP/1.0", 500},
                        {"HTTP/1.0 abc", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Peer peer({{std::string(c.line) + "\r\n\r\n"}});
    Seen seen;
    RUVOClientGetUrl(ws_.get(), Url(peer, "/").c_str(), Record, &seen);
    EXPECT_EQ(seen.status, c.status);
  }
}

TEST_F(ClientTest, HostilePeersEndTheAnswerWithoutCompleting) {
  struct Case {
    const char* name;
    Canned answer;
  };
  std::string endless = "HTTP/1.0 200 OK\r\n";
  // Running up to and including the limit gives kClientHeaderLimit + 1 lines, one more than
  // allowed.
  for (int i = 0; i <= kClientHeaderLimit; ++i) endless += "X-" + std::to_string(i) + ": y\r\n";
  endless += "\r\n";
  const Case cases[] = {
      {"garbage without line ends", {std::string(20000, '\x01')}},
      {"nothing at all", {""}},
      {"head cut short", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n"}},
      {"too many header lines", {endless}},
      {"a megabyte cookie", {"HTTP/1.0 200 OK\r\nSet-Cookie: a=" + std::string(1 << 20, 'v') + "\r\n\r\n"}},
      {"header lines that never end", {"X-More: y\r\n", false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer({c.answer});
    Seen seen;
    // The return value is 0 here just as after a good exchange, so a caller can tell the failure
    // only from the missing kClientComplete and kClientLastCall states.
    EXPECT_EQ(RUVOClientGetUrl(ws_.get(), Url(peer, "/").c_str(), Record, &seen), 0);
    EXPECT_FALSE(Has(seen.states, kClientComplete));
    EXPECT_FALSE(Has(seen.states, kClientLastCall));
  }
  // The huge cookie never reached the jar.
  struct stat s{};
  EXPECT_TRUE(stat((dir_ / "COOKIE.DAT").c_str(), &s) != 0 || s.st_size == 0);
}

TEST_F(ClientTest, EndlessBodyStopsAtTheBodyLimit) {
  ws_->bodyLimit = 64 * 1024;
  // The repetition sends the status line again too, and the client takes it as body. The first
  // round brings 8192 body bytes and each later one 8211, so the eighth round brings the total to
  // 65669 and crosses the limit of 65536.
  Peer peer({{"HTTP/1.0 200 OK\r\n\r\n" + std::string(8192, 'b'), false, true}});
  Seen seen;
  seen.stopAt = kClientLastCall;
  RUVOClientGetUrl(ws_.get(), Url(peer, "/").c_str(), Record, &seen);
  EXPECT_EQ(seen.status, 200);
  // A body cut off at the limit still completes with status 200; cacheError and the write-failed
  // state are what mark it as incomplete.
  EXPECT_EQ(seen.cacheError, EFBIG);
  EXPECT_TRUE(Has(seen.states, kClientCacheWriteFailed));
  EXPECT_LE(seen.body.size(), 64u * 1024);
  unlink(seen.cacheFile.c_str());
}

TEST_F(ClientTest, StallingPeerTimesOut) {
  Peer peer({{"HTTP/1.0 200 OK\r\n", true}});
  // Built step by step, because the read timeout must be set on the packet before the request
  // runs. The order is open, set callback and user object, connect, open request, send, free.
  HTTPClientPacket* client = ClientOpen(ws_.get());
  ASSERT_NE(client, nullptr);
  client->readTimeoutMs = 100;
  Seen seen;
  ClientSetProgress(client, Record);
  ClientSetUserObject(client, &seen);
  // Given an existing packet, the connect uses it and returns the same pointer; given null it
  // returns a new one, as in the own-port test.
  ASSERT_EQ(VxlRuvoClientConnect(ws_.get(), client, htonl(INADDR_LOOPBACK), peer.port()), client);
  VxlRuvoClientOpenRequest(client, "GET", "/", nullptr, nullptr);
  // Sending also reads the answer, so the timeout has already struck when this returns and the
  // socket is closed and set to -1.
  VxlRuvoClientSendRequest(client, nullptr, 0, nullptr);
  EXPECT_EQ(client->socket, -1);
  EXPECT_TRUE(Has(seen.states, kClientStatusRead));
  EXPECT_FALSE(Has(seen.states, kClientComplete));
  VxlRuvoClientFreeResources(client);
}

TEST_F(ClientTest, OwnPortOnlyWithTheFlagAndEveryAttemptClearsIt) {
  Peer peer({{"HTTP/1.0 200 OK\r\n\r\n"}});
  // Makes the peer's port count as the server's own port, so that the rule applies to it.
  ws_->portWord = peer.port();
  // Address 0 and loopback both mean this machine, so both are refused, as is port 0.
  for (uint32_t address : {htonl(INADDR_LOOPBACK), 0u}) {
    EXPECT_EQ(VxlRuvoClientConnect(ws_.get(), nullptr, address, peer.port()), nullptr);
    EXPECT_EQ(VxlRuvoClientConnect(ws_.get(), nullptr, address, 0), nullptr);
  }
  ws_->flags |= kWsOwnPortAllowed;
  HTTPClientPacket* client = VxlRuvoClientConnect(ws_.get(), nullptr, 0, peer.port());
  ASSERT_NE(client, nullptr);
  // The permission lives in the working set alone and is not handed on to the new client's flags.
  EXPECT_EQ(client->flags, 0u);
  EXPECT_EQ(ws_->flags & kWsOwnPortAllowed, 0u);
  VxlRuvoClientFreeResources(client);
  // The flag is consumed by any attempt, even one to another port.
  ws_->flags |= kWsOwnPortAllowed;
  EXPECT_EQ(VxlRuvoClientConnect(ws_.get(), nullptr, htonl(INADDR_LOOPBACK), 1), nullptr);
  EXPECT_EQ(ws_->flags & kWsOwnPortAllowed, 0u);
  EXPECT_EQ(VxlRuvoClientConnect(ws_.get(), nullptr, 0, peer.port()), nullptr);
  // GET sets the flag itself.
  Seen seen;
  EXPECT_EQ(RUVOClientGetUrl(ws_.get(), Url(peer, "/own").c_str(), Record, &seen), 0);
  EXPECT_EQ(seen.status, 200);
  // One connection comes from the direct connect with the flag, one from the GET; the refused
  // attempts never reached the peer.
  EXPECT_EQ(peer.connections(), 2);
}

TEST_F(ClientTest, RefusedUrlsOpenNoConnection) {
  Peer peer({{"HTTP/1.0 200 OK\r\n\r\n"}});
  const std::string port = std::to_string(peer.port());
  // The .invalid domain is reserved and never resolves, so that URL fails at the name lookup. The
  // others fail at the scheme or the missing second slash.
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/", std::string("http:/x"),
                                 "http://no-such-host.invalid:" + port + "/"}) {
    SCOPED_TRACE(url);
    Seen seen;
    EXPECT_EQ(RUVOClientGetUrl(ws_.get(), url.c_str(), Record, &seen), 0);
    // The callback is not called even once, so a caller waiting for a state would learn nothing of
    // the refusal.
    EXPECT_TRUE(seen.states.empty());
  }
  EXPECT_EQ(peer.connections(), 0);
  // Any case of the scheme is accepted.
  Seen seen;
  RUVOClientGetUrl(ws_.get(), ("HtTp://127.0.0.1:" + port + "/").c_str(), Record, &seen);
  EXPECT_EQ(seen.status, 200);
}

TEST(ClientUrl, Parts) {
  struct Case {
    const char* url;
    int ok;
    uint32_t address;  // host order
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://10.1.2.3:8080/a/b?c", 1, 0x0A010203, 8080, "/a/b?c"},
      {"HTTP://127.0.0.1/x", 1, 0x7F000001, 77, "/x"},
      {"http://1.2.3.4:65537/", 1, 0x01020304, 1, "/"},
      {"http://localhost:9", 1, 0x7F000001, 9, "<none>"},
      {"https://1.2.3.4/", 0, 0, 77, "<none>"},
      {"http://", 0, 0, 77, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    uint32_t address = 0;
    // A URL without a port leaves this value as it was, so callers put their default in first. A
    // port beyond 16 bits wraps: 65537 - 65536 = 1.
    uint16_t port = 77;
    const char* path = nullptr;
    EXPECT_EQ(VxlRuvoParseUrl(c.url, &address, &port, &path), c.ok);
    if (!c.ok) continue;
    // The address comes back in network order, while the table is in host order.
    EXPECT_EQ(ntohl(address), c.address);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(std::string(path ? path : "<none>"), c.path);
  }
  const char *host, *path;
  int hostLength, pathLength;
  ASSERT_EQ(ParseUrlString("http://H:2301/y/z", &host, &hostLength, &path, &pathLength), 1);
  // The host part includes the port. Host and path come as pointer and length, so they must not be
  // read as terminated strings.
  EXPECT_EQ(std::string(host, hostLength), "H:2301");
  EXPECT_EQ(std::string(path, pathLength), "/y/z");
  ASSERT_EQ(ParseUrlString("http://h", &host, &hostLength, &path, &pathLength), 1);
  EXPECT_EQ(pathLength, 0);
  EXPECT_EQ(ParseUrlString("file:///etc", &host, &hostLength, &path, &pathLength), 0);
}

TEST_F(ClientTest, HeadersJoinOnlyUnderTheWholeName) {
  HTTPClientPacket* client = ClientOpen(ws_.get());
  VxlRuvoClientOpenRequest(client, "GET", "/", nullptr, nullptr);
  VxlRuvoClientAddHeader(client, "Accept-Language", "de", nullptr);
  VxlRuvoClientAddHeader(client, "accept", "text/html", nullptr);
  // With a null name the line is split at its colon and the value keeps its leading blank. "de"
  // plus "; " plus " fr" therefore gives two blanks in "de;  fr". A line without a colon, like the
  // next one, is dropped.
  VxlRuvoClientAddHeader(client, nullptr, "Accept-Language: fr", "; ");
  VxlRuvoClientAddHeader(client, nullptr, "no colon here", nullptr);
  std::vector<std::string> lines;
  for (VxlHeaderEntry* h = client->requestHeaders; h; h = h->next) lines.push_back(std::string(h->name) + "=" + h->value);
  // "accept" joins the Accept entry made by the open request, ignoring case and with ", " as the
  // default separator. Accept-Language stays apart although it begins with the same letters.
  EXPECT_EQ(lines, (std::vector<std::string>{"Accept=*/*, text/html", "Accept-Language=de;  fr"}));
  // Answer headers are never merged.
  VxlHeaderEntry* list = nullptr;
  VxlRuvoAddHeaderToTable(-1, &ws_->poolRoot, &client->poolGroup, &list, nullptr, "Set-Cookie: a=1");
  VxlRuvoAddHeaderToTable(-1, &ws_->poolRoot, &client->poolGroup, &list, nullptr, "Set-Cookie: b=2");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->value, " b=2");
  client->responseHeaders = list;
  EXPECT_EQ(VxlRuvoClientFindHeader(client, "Set"), nullptr);
  // With several entries of one name the first is returned.
  EXPECT_STREQ(VxlRuvoClientFindHeader(client, "set-cookie"), " a=1");
  VxlRuvoClientFreeResources(client);
}

int ChangeHeader(HTTPClientPacket* client) {
  if (RUVOClientState(client) == kClientSendingHeader) {
    const char *name, *value;
    RUVOClientWhichHeader(client, &name, &value);
    // This state comes once per header line, before the line is sent, so the new value replaces
    // the old one on the wire.
    if (strcmp(name, "Accept") == 0) RUVOClientUpdateHeader(client, "text/plain");
  } else if (RUVOClientState(client) == kClientHeadersSent) {
    // At this point the blank line that ends the head is still to come, so extra lines can be
    // added, each with its own line end. 12 counts the ten visible characters and the two of the
    // line end.
    RUVOClientSendBytes(client, "X-Extra: 1\r\n", 12, nullptr);
  }
  return 1;
}

TEST_F(ClientTest, PostSendsBodyAndCallbackShapesHeaders) {
  Peer peer({{"HTTP/1.0 200 OK\r\n\r\n"}});
  EXPECT_EQ(RUVOClientPostUrlEx(ws_.get(), Url(peer, "/p").c_str(), "text/xml", nullptr, "<a/>", 4, ChangeHeader,
                                nullptr),
            0);
  std::string file = dir_ / "body";
  servertest::WriteBytes(file, std::string(10000, 'f'));
  // The length is taken from the file. Without a content type no such line is sent, and a null
  // callback is allowed.
  EXPECT_EQ(RUVOClientPostUrlEx(ws_.get(), Url(peer, "/f").c_str(), nullptr, file.c_str(), nullptr, 0, nullptr,
                                nullptr),
            0);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "POST /p HTTP/1.0\r\nAccept: text/plain\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n"
            "X-Extra: 1\r\n\r\n<a/>");
  EXPECT_EQ(requests[1], "POST /f HTTP/1.0\r\nAccept: */*\r\nContent-Length: 10000\r\n\r\n" + std::string(10000, 'f'));
}

TEST_F(ClientTest, LoginRedirectLoopEndsAfterOneRepetition) {
  Peer peer({{"HTTP/1.0 302 Found\r\nLocation: /vxllogin.htm?x\r\n\r\n"}});
  Seen seen;
  // The peer redirects every request, the login page included, so only the client's own limit can
  // end this. The caller sees kClientLoginRedirect instead of 0.
  EXPECT_EQ(RUVOClientGetUrl(ws_.get(), Url(peer, "/a").c_str(), Record, &seen), kClientLoginRedirect);
  auto requests = peer.requests();
  // Two attempts, each followed by the login page fetch.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].substr(0, 19), "GET /a HTTP/1.0\r\nAc");
  EXPECT_EQ(requests[1].substr(0, 28), "GET /vxllogin.htm?x HTTP/1.0");
  EXPECT_EQ(requests[2].substr(0, 6), "GET /a");
}

TEST_F(ClientTest, InstanceCheckAsksTheOtherInstanceByName) {
  struct Case {
    const char* answer;
    int result;
  };
  for (const Case& c : {Case{"HTTP/1.0 200 OK\r\n\r\n", 5}, Case{"HTTP/1.0 404 No\r\n\r\n", 0}}) {
    Peer peer({{c.answer}});
    ws_->portWord = peer.port();
    // 9 is neither of the expected results, so the check below proves that the call wrote the
    // field.
    ws_->checkResult = 9;
    // Port 0 stands for the working set's own port and the null name for the startup record's
    // name. The ampersand arrives escaped twice: & becomes %26, and its percent sign becomes %25,
    // giving %2526.
    EXPECT_EQ(VxlRuvoCheckActive(ws_.get(), 0, nullptr), c.result);
    EXPECT_EQ(ws_->checkResult, c.result);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].substr(0, peer.requests()[0].find("\r\n")),
              "GET /Proxy/Verify?Name=Own+Name%2526x HTTP/1.0");
  }
  // Nobody on the port: 0 at once.
  unsigned free;
  {
    // Lets the system pick a port and gives it back at the end of the block, so that nobody is
    // listening there.
    Peer gone({{""}});
    free = gone.port();
  }
  ws_->checkResult = 9;
  EXPECT_EQ(VxlRuvoCheckActive(ws_.get(), free, "x"), 0);
  // Without a connection the stored result keeps its old value, although the call itself returns
  // 0.
  EXPECT_EQ(ws_->checkResult, 9);
}

TEST_F(ClientTest, NotificationOfThePrimary) {
  Peer peer({{"HTTP/1.0 200 OK\r\n\r\n"}});
  // The notification goes to the first default port, so the peer takes that place.
  ws_->defaultPorts[0] = static_cast<int>(peer.port());
  // Flag clear: nothing.
  EXPECT_EQ(VxlRuvoNotifyProxy(ws_.get()), 0);
  EXPECT_EQ(peer.connections(), 0);
  // A secondary instance never notifies.
  startup_.flags = kStartupSecondary;
  ws_->flags |= kWsNotifyPrimary;
  EXPECT_EQ(VxlRuvoNotifyProxy(ws_.get()), 0);
  EXPECT_EQ(peer.connections(), 0);
  startup_.flags = 0;
  ws_->proxyNotification = 0;
  // The flag set above is not set again, so this also shows that the refused call for the
  // secondary left it in place.
  EXPECT_EQ(VxlRuvoNotifyProxy(ws_.get()), 1);
  EXPECT_EQ(ws_->proxyNotification, 1);
  EXPECT_EQ(ws_->flags & kWsNotifyPrimary, 0u);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].substr(0, 32), "GET /Proxy/Registration HTTP/1.0");
  // Installed as the working set's hooks.
  RUVOWorkingSet other{};
  VxlRuvoInstallNetworking(&other);
  EXPECT_NE(other.hooks.checkActive, nullptr);
  EXPECT_NE(other.hooks.notifyProxy, nullptr);
}

TEST_F(ClientTest, NoConnectionLeavesNotificationPending) {
  unsigned free;
  {
    Peer gone({{""}});
    free = gone.port();
  }
  ws_->defaultPorts[0] = static_cast<int>(free);
  ws_->flags |= kWsNotifyPrimary;
  ws_->proxyNotification = 0;
  EXPECT_EQ(VxlRuvoNotifyProxy(ws_.get()), 0);
  EXPECT_EQ(ws_->proxyNotification, 0);
}

using tracetest::DumpedBytes;

TEST_F(ClientTest, TracesShowNoCookieValue) {
  // Values no other text of the exchange could contain.
  const std::string received = "Zq7ReceivedCookieValue31x";
  const std::string stored = "Wk4StoredCookieValue88y";
  Peer peer({{"HTTP/1.0 200 OK\r\nSet-Cookie: sid=" + received + "; path=/\r\nContent-length: 2\r\n\r\nok"},
             {"HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok"}});
  // A cookie already in the jar for this peer, and one the peer sets.
  const std::string url = Url(peer, "/jar/page.htm");
  // This client never connects. It only needs the URL, which tells the jar the host and path the
  // cookie belongs to.
  HTTPClientPacket* keeper = ClientOpen(ws_.get());
  ASSERT_NE(keeper, nullptr);
  ClientSetUrl(keeper, url.c_str());
  VxlRuvoClientManageCookie(keeper, (" kept=" + stored + "; path=/jar").c_str());
  VxlRuvoClientFreeResources(keeper);

  const std::string trace = dir_ / "client.bug";
  // The trace settings are shared by the whole process, so they are saved here and put back before
  // the first assertion that could leave the test early.
  const DebugSettings before = DebugGetSettings();
  DebugSupportOpen(nullptr, trace.c_str(), -1);
  DebugSetMaximumFileSize(64u << 20);
  DebugSetByteLimit(0);  // whole hex dumps
  DebugSetCategories(0xFFFFFFFFu);
  Seen first, second;
  EXPECT_EQ(RUVOClientGetUrl(ws_.get(), url.c_str(), Record, &first), 0);
  EXPECT_EQ(RUVOClientGetUrl(ws_.get(), url.c_str(), Record, &second), 0);
  DebugSetCategories(before.categories);
  DebugSetByteLimit(before.byteLimit);
  DebugSetMaximumFileSize(before.maximumFileSize);
  // Closed before the file is read below, so that the trace is complete.
  DebugSupportClose();

  // The values really went over the wire both ways.
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  ASSERT_EQ(peer.requests().size(), 2u);
  // Without this proof that the values were really sent, their absence from the trace would mean
  // nothing. The second request must carry the cookie that the first answer set.
  EXPECT_NE(peer.requests()[0].find("Cookie: kept=" + stored), std::string::npos) << peer.requests()[0];
  EXPECT_NE(peer.requests()[1].find("sid=" + received), std::string::npos) << peer.requests()[1];
  const std::string text = servertest::ReadBytes(trace);
  // The trace was written at all, hex dumps included.
  EXPECT_NE(text.find("VxlRuvoClientConnect["), std::string::npos);
  EXPECT_NE(text.find("VxlRuvoClientManageCookie["), std::string::npos);
  // A value inside a hex dump would not be found by a plain text search, so the dumped bytes are
  // searched separately. Finding the request line in them shows that this search works.
  const std::string dumped = DumpedBytes(text);
  EXPECT_NE(dumped.find("GET /jar/page.htm"), std::string::npos) << "no hex dump of the request in the trace";
  for (const std::string& value : {received, stored}) {
    EXPECT_EQ(text.find(value), std::string::npos) << value << " in the trace";
    EXPECT_EQ(dumped.find(value), std::string::npos) << value << " in a hex dump";
  }
}

}  // namespace
