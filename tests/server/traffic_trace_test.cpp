// Traces of network traffic with every debug category on: the hex dumps of
// received and sent bytes show header names but never a cookie, an
// authorization or a token value, even when a value is split over blocks.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/reader.h"
#include "server/http/response.h"
#include "server/http/startup.h"
#include "server/net/client.h"
#include "tests/server/server_test_host.h"
#include "tests/server/dumped_bytes.h"

namespace {

using namespace servertest;

// Values nothing else in an exchange could contain; the token is hex, as
// the system's tokens are.
const std::string kRequestCookie = "Zq7RequestCookieValue31x";
// The tests send this after "Basic" in an Authorization line and then search the trace for it as
// plain text.
const std::string kCredentials = "QmDevOFAKASbZVA0iFy1PX";
const std::string kToken = "9F3C1A7E5B2D4C6E8A0B1C2D3E4F5A6B";
// Longer than one send of the line writer, so it leaves in pieces.
const std::string kAnswerCookie = "Wk4AnswerCookie" + std::string(1500, 'v') + "88y";

using tracetest::DumpedBytes;

// Every category on and whole dumps into a file of the test's own while
// alive; the trace text afterwards.
class TraceFile {
 public:
  // The old settings are read in the initialiser list, before the body changes them. The file
  // limit of 64 MiB leaves room for dumps of complete exchanges.
  explicit TraceFile(const std::string& path) : path_(path), before_(DebugGetSettings()) {
    DebugSupportOpen(nullptr, path_.c_str(), -1);
    DebugSetMaximumFileSize(64u << 20);
    DebugSetByteLimit(0);
    DebugSetCategories(0xFFFFFFFFu);
  }
  // The settings go back first, then the file is closed and read, so the text returned is
  // complete. There is no destructor to do this, so each test has to call Close itself.
  std::string Close() {
    DebugSetCategories(before_.categories);
    DebugSetByteLimit(before_.byteLimit);
    DebugSetMaximumFileSize(before_.maximumFileSize);
    DebugSupportClose();
    return ReadBytes(path_);
  }

 private:
  std::string path_;
  DebugSettings before_;
};

// Two searches are needed: one for a value written as plain text, one for its bytes inside the hex
// dumps. Searching for the first 16 characters also finds a value that was cut off later on.
void ExpectHidden(const std::string& trace, const std::string& value) {
  EXPECT_EQ(trace.find(value.substr(0, 16)), std::string::npos) << value << " in the trace";
  EXPECT_EQ(DumpedBytes(trace).find(value.substr(0, 16)), std::string::npos) << value << " in a hex dump";
}

// An answer with a long cookie line and a page holding a token, sent the
// way extensions and the core send.
int AnswerWithSecrets(HTTPRequestPacket* request) {
  VxlRuvoSendHttpString(&request->socket, "HTTP/1.0 200 Ok");
  VxlRuvoSendHttpString(&request->socket, "Set-Cookie: %s", kAnswerCookie.c_str());
  VxlRuvoSendHttpString(&request->socket, "Content-type: text/html");
  // The empty line ends the header, so what follows counts as the page.
  VxlRuvoSendHttpString(&request->socket, "");
  const std::string page = "<input type=\"hidden\" name=\"FormToken\" value=\"" + kToken + "\">";
  VxlRuvoSendHttp(&request->socket, page.data(), static_cast<int>(page.size()), nullptr);
  return 200;
}

TEST(TrafficTrace, StartedServerDumpsNoSecretOfTheRequestOrTheAnswer) {
  TempDir dir;
  const uint16_t primary = FreePort();
  const uint16_t low = FreePort();
  // The record is filled from ports that were free a moment ago, so the test does not depend on
  // fixed port numbers.
  RUVOStartupRecord record = TestRecord(dir.path(), primary, low, low);
  RUVOWorkingSetHooks hooks{};
  hooks.processRequest = AnswerWithSecrets;
  RUVOWorkingSet* ws = nullptr;
  ASSERT_EQ(RUVOStartupHTTPServerWithHooks(&record, &hooks, &ws), 0);
  uint16_t port;
  {
    // The server's threads are already running, so the port is read under the working set's
    // section. The inner block releases it before the exchange starts. The word holds more than
    // the port, hence the mask.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    port = static_cast<uint16_t>(ws->portWord & kPortMask);
  }
  TraceFile trace(dir / "server.bug");
  const std::string body = "Go=1&FormToken=" + kToken;
  // One request carries three secrets: a cookie, credentials and a token in the body. The
  // handler's answer adds the long cookie and sends the token back.
  const std::string answer =
      Exchange(port, "POST /a.htm HTTP/1.0\r\nCookie: sid=" + kRequestCookie + "\r\nAuthorization: Basic " +
                         kCredentials + "\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // The server stops before the trace is closed, so its last dumps are in the file that gets read.
  RUVOShutdownHTTPServer(ws);
  const std::string text = trace.Close();

  // The secrets really went over the wire.
  EXPECT_NE(answer.find("Set-Cookie: " + kAnswerCookie), std::string::npos) << answer.substr(0, 200);
  EXPECT_NE(answer.find(kToken), std::string::npos);
  // These checks come before the search for secrets because an empty trace would hide everything
  // too. The names must be there while their values are not.
  const std::string dumped = DumpedBytes(text);
  EXPECT_NE(dumped.find("HTTP/1.0 200 Ok"), std::string::npos) << "no dump of the answer";
  EXPECT_NE(dumped.find("Set-Cookie:"), std::string::npos);
  EXPECT_NE(dumped.find("name=\"FormToken\" value=\""), std::string::npos);
  EXPECT_NE(dumped.find("Go=1&FormToken="), std::string::npos) << "no dump of the received body";
  // For the long cookie this covers just its start, so the check after it looks for a run of the
  // filler that the later pieces consist of.
  for (const std::string& value : {kRequestCookie, kCredentials, kToken, kAnswerCookie}) ExpectHidden(text, value);
  // Not a byte of the long value's filler either.
  EXPECT_EQ(dumped.find("vvvv"), std::string::npos);
}

TEST(TrafficTrace, ReaderDumpsNoValueOfAHeadSplitOverReads) {
  TempDir dir;
  auto ws = std::make_unique<RUVOWorkingSet>();
  snprintf(ws->clientCacheDirectory, sizeof ws->clientCacheDirectory, "%s", dir.path().c_str());
  VxlPoolGroup group = kPoolNewGroup;
  auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws->poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = ws.get();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both socket fields hold the same descriptor. After parsing, the test closes it only if the
  // request still has one.
  request->socket = request->acceptedSocket = pair[0];
  const int peer = pair[1];

  // Split inside a name, inside a value, and between name and value.
  const std::string pieces[] = {"GET /a.htm HTTP/1.0\r\nCoo",
                                "kie: sid=" + kRequestCookie.substr(0, 9),
                                kRequestCookie.substr(9) + "\r\nAuthorization",
                                ": Basic " + kCredentials + "\r\nX-Cookie: shown\r\n\r\n"};
  TraceFile trace(dir / "reader.bug");
  // The pauses give the reader time to take each piece in a read of its own, which is what puts
  // the cuts where the test wants them.
  std::thread writer([&] {
    for (const std::string& piece : pieces) {
      send(peer, piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // This ends the input for the reader but keeps the descriptor open until the test closes it.
    shutdown(peer, SHUT_WR);
  });
  VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                   &request->parsePosition);
  writer.join();
  const std::string text = trace.Close();
  close(peer);
  if (request->socket >= 0) close(request->socket);
  // Hiding the value in the trace must not alter what the reader stores: the cookie arrives whole
  // though it came in two pieces. The check has to come before the pool is cleared, since the
  // request lives there.
  EXPECT_STREQ(request->cookie, ("sid=" + kRequestCookie).c_str());
  VxlRuvoClearPool(ws->poolRoot, request->poolGroup, VXL_HERE);
  VxlRuvoFreePools(ws->poolRoot, VXL_HERE);

  EXPECT_NE(text.find("ReceiveHttp["), std::string::npos);
  const std::string dumped = DumpedBytes(text);
  EXPECT_NE(dumped.find("Cookie:"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("Authorization:"), std::string::npos) << dumped;
  // A header whose name merely ends in Cookie is not a cookie and stays readable.
  EXPECT_NE(dumped.find("X-Cookie: shown"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("sid="), std::string::npos) << dumped;
  // The cookie is searched for from its tenth character on, because that part came in a read of
  // its own without the header name in front.
  for (const std::string& value : {kRequestCookie.substr(9), kCredentials}) {
    EXPECT_EQ(dumped.find(value), std::string::npos) << value;
    EXPECT_EQ(text.find(value), std::string::npos) << value;
  }
}

TEST(TrafficTrace, ClientDumpsNoTokenOfAPeersAnswer) {
  TempDir dir;
  uint16_t peerPort = 0;
  const int listener = ListenOnLoopback(&peerPort);
  // The token is cut by the peer's two sends.
  const std::string page = "<p>FormToken=" + kToken + "</p>";
  const std::string head = "HTTP/1.0 200 OK\r\nSet-Cookie: sid=" + kRequestCookie +
                           "\r\nContent-length: " + std::to_string(page.size()) + "\r\n\r\n";
  std::thread peer([&] {
    int s = accept(listener, nullptr, nullptr);
    if (s < 0) return;
    char buffer[4096];
    std::string got;
    // The peer waits for the blank line that ends the request before it answers.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    // The page starts with 13 characters before the token. The second part covers positions 3 to
    // 19, so it ends after seven token digits and the other 25 come in the third.
    const std::string parts[] = {head + page.substr(0, 3), page.substr(3, 17), page.substr(20)};
    for (const std::string& part : parts) {
      send(s, part.data(), part.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    close(s);
  });
  auto ws = std::make_unique<RUVOWorkingSet>();
  ws->poolGroup = kPoolNewGroup;
  RUVOStartupRecord startup{};
  snprintf(ws->dataDirectory, sizeof ws->dataDirectory, "%s", dir.path().c_str());
  snprintf(ws->clientCacheDirectory, sizeof ws->clientCacheDirectory, "%s/", dir.path().c_str());
  ws->address = htonl(INADDR_LOOPBACK);
  ws->defaultPorts[0] = 2301;
  ws->portWord = 1;
  ws->startup = &startup;

  TraceFile trace(dir / "client.bug");
  const std::string url = "http://127.0.0.1:" + std::to_string(peerPort) + "/page.htm";
  EXPECT_EQ(RUVOClientGetUrl(ws.get(), url.c_str(), nullptr, nullptr), 0);
  // The thread accepts on the listener, so it has to finish before that descriptor is closed.
  peer.join();
  close(listener);
  const std::string text = trace.Close();
  VxlRuvoFreePools(ws->poolRoot, VXL_HERE);

  EXPECT_NE(text.find("CacheHttpClientContent["), std::string::npos) << "no dump of the answer's body";
  const std::string dumped = DumpedBytes(text);
  EXPECT_NE(dumped.find("GET /page.htm"), std::string::npos);
  EXPECT_NE(dumped.find("FormToken="), std::string::npos);
  for (const std::string& value : {kRequestCookie, kToken}) ExpectHidden(text, value);
  // The first 16 digits span the cut between two sends. The last 12 lie wholly in the third part,
  // where no name stands in front of them, so they are checked separately.
  EXPECT_EQ(dumped.find(kToken.substr(20)), std::string::npos);
}

}  // namespace
