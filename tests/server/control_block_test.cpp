// Extension control block: the block filled from parsed requests, the
// server variables behind GetServerVariable and its size protocol, storing
// and looking up variables, WriteClient and ReadClient over a socket pair,
// name space numbers and support function names.
#include "server/http/control_block.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "server/http/reader.h"
#include "tests/server/server_test_dir.h"

namespace {

// Stands in for the processRequest hook and reports 1 without looking at the request.
int Processed(HTTPRequestPacket*) { return 1; }

// Building a std::string from a null pointer is undefined, so null becomes a visible text. This
// also keeps a null field apart from an empty one, which several tests depend on.
std::string Text(const char* text) { return text ? text : "<null>"; }

// Gives each test a working set, a request allocated from its pools, and a connected socket pair.
// The request owns one end as its connection; peer_ is the client's end. Most tests call Parse
// first, which sends bytes through the pair and builds the control block, and then use the
// callbacks either through ecb_ or directly.
class ControlBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s", dir_.path().c_str());
    ws_->hooks.processRequest = Processed;
    VxlPoolGroup group = kPoolNewGroup;
    // The allocation replaces kPoolNewGroup in group with the group it made. That value is stored
    // in the request so TearDown can clear the same group.
    request_ = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request_);
    request_->poolGroup = group;
    request_->workingSet = ws_.get();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request_->socket = pair[0];
    // Both fields hold the same descriptor, so TearDown closes only one of them.
    request_->acceptedSocket = pair[0];
    peer_ = pair[1];
  }
  // The order matters. The thread goes first because it may still use the peer socket. The body
  // file is unlinked while the request can still be read, since the request itself lives in the
  // pool cleared afterwards. A socket may already be -1 if a test or WriteClient closed it.
  void TearDown() override {
    if (thread_.joinable()) thread_.join();
    if (request_->socket >= 0) close(request_->socket);
    if (peer_ >= 0) close(peer_);
    if (request_->bodyFileName) unlink(request_->bodyFileName);
    VxlRuvoClearPool(ws_->poolRoot, request_->poolGroup, VXL_HERE);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  // The reader parses BYTES as they would arrive; the block is built as
  // the request road builds it.
  void Parse(const std::string& bytes) {
    int peer = peer_;
    // Sending happens on a second thread because a large body does not fit in the socket buffers:
    // send would block until the reader takes bytes, and on one thread neither side would get any
    // further.
    std::thread writer([peer, bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed reader
        // into an error return instead of a SIGPIPE that would end the test program.
        ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Closes only the sending direction. The reader sees the end of input, while the peer can
      // still receive what WriteClient sends later.
      shutdown(peer, SHUT_WR);
    });
    VxlRuvoParseHttp(request_, &request_->receiveBuffer, &request_->receiveBufferSize, &request_->received,
                     &request_->parsePosition);
    writer.join();
    // The block is built from the fields the parser has just filled, so it has to come after the
    // parse. The ASSERT below only leaves this helper, not the test that called it.
    ecb_ = VxlRuvoInitControlBlock(request_);
    ASSERT_NE(ecb_, nullptr);
  }

  // GetServerVariable through the block, as an extension calls it.
  std::string Variable(const char* name) {
    // size goes in as the capacity. A refusal is returned as "<false>", so tests can tell it from
    // a variable with an empty value.
    char buffer[8192];
    DWORD size = sizeof buffer;
    if (!ecb_->GetServerVariable(ecb_->ConnID, name, buffer, &size)) return "<false>";
    return buffer;
  }

  // Declared first and therefore destroyed last, after the working set that refers to the
  // directory.
  servertest::TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  HTTPRequestPacket* request_ = nullptr;
  EXTENSION_CONTROL_BLOCK* ecb_ = nullptr;
  int peer_ = -1;
  // Kept as a member so TearDown can join it when a test stops early; destroying a thread that was
  // not joined ends the program.
  std::thread thread_;
};

constexpr char kGet[] =
    "GET /Survey/x.htm?a=b&c=d HTTP/1.0\r\n"
    "Accept-Language: de\r\n"
    "User-Agent: tester/1\r\n"
    "Cookie: Vexlan-RUVD=abc\r\n"
    "\r\n";

// ---- the block ----

TEST_F(ControlBlockTest, GetBlockCarriesTheRequestAndTheCallbacks) {
  Parse(kGet);
  EXPECT_EQ(ecb_->cbSize, 144u);
  EXPECT_EQ(ecb_->dwVersion, 0x00010000u);
  // The connection id is the request pointer itself. This is why tests below can pass request_
  // straight to GetServerVariable, WriteClient and ReadClient.
  EXPECT_EQ(ecb_->ConnID, request_);
  EXPECT_EQ(request_->controlBlock, ecb_);
  EXPECT_EQ(ecb_->dwHttpStatusCode, 0u);
  EXPECT_EQ(Text(ecb_->lpszMethod), "GET");
  EXPECT_EQ(Text(ecb_->lpszQueryString), "a=b&c=d");
  EXPECT_EQ(Text(ecb_->lpszPathInfo), "/Survey/x.htm");
  EXPECT_EQ(Text(ecb_->lpszContentType), "") << "no value gives an empty text";
  EXPECT_EQ(Text(ecb_->lpszPathTranslated), "");
  EXPECT_EQ(ecb_->cbTotalBytes, 0u);
  EXPECT_EQ(ecb_->cbAvailable, 0u);
  // A GET has no body, so both counts are 0, yet the data pointer is not null: it points at the
  // request's content, which holds the query string here.
  EXPECT_EQ(reinterpret_cast<char*>(ecb_->lpbData), request_->content);
  EXPECT_EQ(Text(reinterpret_cast<char*>(ecb_->lpbData)), "a=b&c=d");
  EXPECT_EQ(ecb_->GetServerVariable, &GetServerVariable);
  EXPECT_EQ(ecb_->WriteClient, &WriteClient);
  EXPECT_EQ(ecb_->ReadClient, &ReadClient);
  EXPECT_EQ(ecb_->ServerSupportFunction, &ServerSupportFunction);
}

TEST_F(ControlBlockTest, PostBlockCountsTheBodyHeldInMemory) {
  Parse("POST /Survey/p HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n"
        "name=value!");
  EXPECT_EQ(Text(ecb_->lpszMethod), "POST");
  EXPECT_EQ(Text(ecb_->lpszContentType), "application/x-www-form-urlencoded");
  EXPECT_EQ(ecb_->cbTotalBytes, 11u);
  EXPECT_EQ(ecb_->cbAvailable, 11u);
  ASSERT_NE(ecb_->lpbData, nullptr);
  // The length is given explicitly, as the body is counted by cbAvailable and need not be read as
  // a terminated string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ecb_->lpbData), 11), "name=value!");
}

TEST_F(ControlBlockTest, LargePostHoldsAtMostTheBodyBuffer) {
  // Two buffers plus 17 bytes cannot fit in memory at once. The total must still report the full
  // body, while the available count stays between 1 and the buffer size.
  std::string body(kReaderBodyBufferSize * 2 + 17, 'q');
  Parse("POST /Survey/p HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(ecb_->cbTotalBytes, body.size());
  EXPECT_GT(ecb_->cbAvailable, 0u);
  EXPECT_LE(ecb_->cbAvailable, static_cast<DWORD>(kReaderBodyBufferSize));
  EXPECT_LE(static_cast<int>(ecb_->cbAvailable), request_->bodyBufferSize);
}

TEST_F(ControlBlockTest, RawDataBlockPointsAtTheReceiveBuffer) {
  // These bytes contain no request method, so the request ends up with kMethodNone. The block then
  // offers everything received, straight from the receive buffer, and both counts equal the number
  // of received bytes.
  Parse("\x01\x02raw bytes\r\n\r\n");
  ASSERT_EQ(request_->method, kMethodNone);
  EXPECT_EQ(ecb_->cbTotalBytes, static_cast<DWORD>(request_->received));
  EXPECT_EQ(ecb_->cbAvailable, static_cast<DWORD>(request_->received));
  EXPECT_EQ(reinterpret_cast<char*>(ecb_->lpbData), request_->receiveBuffer);
  EXPECT_GT(ecb_->cbTotalBytes, 0u);
}

TEST_F(ControlBlockTest, TranslatedPathIsCutTo259Characters) {
  Parse(kGet);
  // 9 + 400 = 409 characters, of which the first 259 must remain in the block and in
  // request_->translatedPath.
  std::string longPath = "/opt/web/" + std::string(400, 'p');
  VxlRuvoPutServerVariable(request_, "PATH_TRANSLATED", nullptr, longPath.c_str(), 1);
  // Setting the variable does not change the block by itself. This call carries the value over and
  // has to be repeated after each change.
  VxlRuvoSetControlBlockPath(request_);
  EXPECT_EQ(Text(ecb_->lpszPathTranslated), longPath.substr(0, 259));
  EXPECT_EQ(std::string(request_->translatedPath), longPath.substr(0, 259));
  // A short path after a long one shows that nothing of the old text is left behind the new end.
  VxlRuvoPutServerVariable(request_, "PATH_TRANSLATED", nullptr, "/opt/web/survey/default.htm", 1);
  VxlRuvoSetControlBlockPath(request_);
  EXPECT_EQ(Variable("PATH_TRANSLATED"), "/opt/web/survey/default.htm");
  EXPECT_EQ(Text(ecb_->lpszPathTranslated), "/opt/web/survey/default.htm");
}

// ---- server variables ----

TEST_F(ControlBlockTest, EveryFilledVariableAfterAParsedRequest) {
  Parse("POST /Survey/form.htm HTTP/1.0\r\n"
        "Accept-Language: de\r\n"
        "User-Agent: tester/1\r\n"
        "Cookie: Vexlan-RUVD=abc\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Length: 3\r\n"
        "\r\n"
        "x=1");
  // The path is set by hand here; the block test above shows it empty after parsing alone.
  VxlRuvoPutServerVariable(request_, "PATH_TRANSLATED", nullptr, "/opt/web/survey/form.htm", 1);
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"REQUEST_METHOD", "POST"},
      {"QUERY_STRING", "<false>"},  // a POST's parameters are its body
      {"PATH_INFO", "/Survey/form.htm"},
      {"PATH_TRANSLATED", "/opt/web/survey/form.htm"},
      {"CONTENT_LENGTH", "3"},
      {"CONTENT_TYPE", "text/plain"},
      {"HTTP_COOKIE", "Vexlan-RUVD=abc"},
      {"USER_AGENT", "tester/1"},
      // Known names the server never fills.
      {"REMOTE_ADDR", "<false>"},
      {"SERVER_PORT", "<false>"},
      {"SCRIPT_NAME", "<false>"},
      // Not a variable at all; and prefixes are not names.
      {"HTTP_ACCEPT_LANGUAGE", "<false>"},
      {"PATH", "<false>"},
      {"", "<false>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Variable(c.name), c.value) << c.name;

  std::string all = Variable("ALL_HTTP");
  // rfind with position 0 can only match at the start, so this tests for a prefix. More header
  // lines may follow the first two.
  EXPECT_EQ(all.rfind("HTTP_ACCEPT_LANGUAGE: de\nHTTP_USER_AGENT: tester/1\n", 0), 0u) << all;
}

TEST_F(ControlBlockTest, GetVariablesAnyCase) {
  Parse(kGet);
  // Case is ignored, but the name must be complete: "PATH" alone is refused in the test above.
  EXPECT_EQ(Variable("query_string"), "a=b&c=d");
  EXPECT_EQ(Variable("Request_Method"), "GET");
}

TEST_F(ControlBlockTest, SizeProtocolNeverWritesPastTheCapacity) {
  Parse(kGet);  // QUERY_STRING "a=b&c=d": 7 characters, 8 with the terminator
  // In each case with a size pointer the size comes back as 8, the room needed with the
  // terminator, whether the call worked or not. A capacity of 7 fails because the terminator would
  // not fit, and nothing is copied in part.
  const struct {
    const char* label;
    bool nullBuffer;
    bool nullSize;
    DWORD capacity;
    BOOL result;
    DWORD sizeAfter;
    const char* copied;  // null: the buffer stays untouched
  } cases[] = {
      {"one more than the length", false, false, 8, kTrue, 8, "a=b&c=d"},
      {"larger", false, false, 100, kTrue, 8, "a=b&c=d"},
      {"exactly the length", false, false, 7, kFalse, 8, nullptr},
      {"one short of the length", false, false, 6, kFalse, 8, nullptr},
      {"one byte", false, false, 1, kFalse, 8, nullptr},
      {"zero", false, false, 0, kFalse, 8, nullptr},
      {"null buffer learns the size", true, false, 100, kFalse, 8, nullptr},
      {"null size", false, true, 0, kFalse, 0, nullptr},
  };
  for (const auto& c : cases) {
    char buffer[128];
    // The filler makes every written byte visible. After a success buffer[8] is the first byte
    // behind "a=b&c=d" and its terminator; after a failure all 128 bytes must still be '#'.
    memset(buffer, '#', sizeof buffer);
    DWORD size = c.capacity;
    BOOL result = GetServerVariable(request_, "QUERY_STRING", c.nullBuffer ? nullptr : buffer,
                                    c.nullSize ? nullptr : &size);
    EXPECT_EQ(result, c.result) << c.label;
    if (!c.nullSize) {
      EXPECT_EQ(size, c.sizeAfter) << c.label;
    }
    if (c.copied) {
      EXPECT_STREQ(buffer, c.copied) << c.label;
      EXPECT_EQ(buffer[8], '#') << c.label;
    } else {
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << c.label;
    }
  }
}

TEST_F(ControlBlockTest, MissingVariablesLeaveTheSizeAlone) {
  Parse(kGet);
  char buffer[16] = "untouched";
  // The three differ in kind but give the same answer: a known name that was never filled, an
  // unknown name, and a header this GET did not send. The size stays at 16, which lets a caller
  // tell a missing variable from a buffer that is too small.
  const char* names[] = {"REMOTE_ADDR", "NO_SUCH_NAME", "CONTENT_TYPE"};
  for (const char* name : names) {
    DWORD size = sizeof buffer;
    EXPECT_EQ(GetServerVariable(request_, name, buffer, &size), kFalse) << name;
    EXPECT_EQ(size, sizeof buffer) << name;
    EXPECT_STREQ(buffer, "untouched") << name;
  }
  DWORD size = sizeof buffer;
  EXPECT_EQ(GetServerVariable(request_, nullptr, buffer, &size), kFalse);
  EXPECT_EQ(GetServerVariable(nullptr, "QUERY_STRING", buffer, &size), kFalse);
}

TEST_F(ControlBlockTest, AllHttpHoldsOneLinePerHeader) {
  Parse("GET / HTTP/1.0\r\nAccept-Language: de\r\nUser-Agent: tester/1\r\n\r\n");
  // The whole value is compared here: lines are separated by a line feed, with none after the
  // last.
  EXPECT_EQ(Variable("ALL_HTTP"), "HTTP_ACCEPT_LANGUAGE: de\nHTTP_USER_AGENT: tester/1");
}

TEST_F(ControlBlockTest, PutServerVariableReplacesAppendsAndNamesHeaders) {
  Parse(kGet);
  // The first entry whose name begins with the given one.
  HttpCGIVariable* entry = VxlRuvoPutServerVariable(request_, "path_i", nullptr, "/a", 1);
  // The given name was a lower-case beginning, so this call matches by prefix and without regard
  // to case, unlike GetServerVariable. The result is the entry that changed; null means nothing
  // was changed, either because the text was equal or because the call was refused.
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, "PATH_INFO");
  EXPECT_EQ(Variable("PATH_INFO"), "/a");

  // An equal value is no change.
  EXPECT_EQ(VxlRuvoPutServerVariable(request_, "PATH_INFO", nullptr, "/a", 1), nullptr);
  EXPECT_EQ(Variable("PATH_INFO"), "/a");
  // With a prefix, the stored text is prefix + value; equal is judged on it.
  EXPECT_NE(VxlRuvoPutServerVariable(request_, "PATH_INFO", "/pre", "/a", 1), nullptr);
  EXPECT_EQ(Variable("PATH_INFO"), "/pre/a");
  EXPECT_EQ(VxlRuvoPutServerVariable(request_, "PATH_INFO", "/pre", "/a", 1), nullptr);

  // Without replace the text goes after a line feed.
  EXPECT_NE(VxlRuvoPutServerVariable(request_, "PATH_INFO", nullptr, "/b", 0), nullptr);
  EXPECT_EQ(Variable("PATH_INFO"), "/pre/a\n/b");
  // ... and into an empty variable without one.
  EXPECT_NE(VxlRuvoPutServerVariable(request_, "REMOTE_USER", nullptr, "joe", 0), nullptr);
  EXPECT_EQ(Variable("REMOTE_USER"), "joe");

  // Under "HTTP_" the header name is upper-cased with "_" for "-"; the
  // value keeps its case and its dashes.
  EXPECT_NE(VxlRuvoPutServerVariable(request_, "ALL_HTTP", "HTTP_", "X-Forwarded-For: a-b:C", 0), nullptr);
  // Takes the text after the last line feed, which is the line just added. "X-Forwarded-For"
  // became X_FORWARDED_FOR, while "a-b:C" after the colon is as given.
  EXPECT_EQ(Variable("ALL_HTTP").substr(Variable("ALL_HTTP").rfind('\n') + 1), "HTTP_X_FORWARDED_FOR: a-b:C");
  // Other prefixes change nothing.
  EXPECT_NE(VxlRuvoPutServerVariable(request_, "SERVER_NAME", "x-", "a-b: c-d", 1), nullptr);
  EXPECT_EQ(Variable("SERVER_NAME"), "x-a-b: c-d");

  EXPECT_EQ(VxlRuvoPutServerVariable(request_, "NO_SUCH", nullptr, "v", 1), nullptr);
  // A null value is refused and does not clear the variable.
  EXPECT_EQ(VxlRuvoPutServerVariable(request_, "PATH_INFO", nullptr, nullptr, 1), nullptr);
}

TEST_F(ControlBlockTest, LookupVariableByPrefixOrEmpty) {
  Parse(kGet);
  // "query" is enough to find QUERY_STRING. In place of null, a missing name, an unfilled variable
  // and even a null request all give an empty string, so callers can use the result directly.
  EXPECT_STREQ(VxlRuvoLookupVariable(request_, "query"), "a=b&c=d");
  EXPECT_STREQ(VxlRuvoLookupVariable(request_, "USER_AGENT"), "tester/1");
  EXPECT_STREQ(VxlRuvoLookupVariable(request_, "CONTENT_TYPE"), "");
  EXPECT_STREQ(VxlRuvoLookupVariable(request_, "NOT_THERE"), "");
  EXPECT_STREQ(VxlRuvoLookupVariable(nullptr, "URL"), "");
}

// ---- writing and reading ----

TEST_F(ControlBlockTest, WriteClientSendsEveryByteForReservedZeroAndOne) {
  Parse(kGet);
  // More than 3 MiB, so a single send is not expected to take it all and WriteClient has to carry
  // on after partial sends.
  std::string big(3 * 1024 * 1024 + 5, '\0');
  // i * 131 repeats every 256 bytes; adding i >> 12 shifts the pattern by one every 4096 bytes. A
  // block that was lost, doubled or swapped with its neighbour therefore changes the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  std::string received;
  int peer = peer_;
  // Someone has to read while WriteClient sends, or it would block on a full socket. The thread
  // fills received until the connection ends, and the test reads it only after the join.
  thread_ = std::thread([peer, &received] {
    char chunk[65536];
    for (;;) {
      ssize_t n = recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
    }
  });
  DWORD count = static_cast<DWORD>(big.size());
  EXPECT_EQ(WriteClient(request_, big.data(), &count, 0), kTrue);
  EXPECT_EQ(count, big.size());
  DWORD small = 5;
  EXPECT_EQ(WriteClient(request_, "tail!", &small, 1), kTrue);
  EXPECT_EQ(small, 5u);
  // Ends the stream so that recv returns 0 and the thread leaves its loop. Without this the join
  // would wait forever.
  shutdown(request_->socket, SHUT_WR);
  thread_.join();
  // Compares inside EXPECT_TRUE so a failure prints the received size and not megabytes of data.
  EXPECT_TRUE(received == big + "tail!") << received.size();
}

TEST_F(ControlBlockTest, WriteClientRefusals) {
  Parse(kGet);
  DWORD count = 4;
  // Only 0 and 1 are accepted as the reserved argument. The null count and null data are refused
  // too, and in the last case the count is set to 0.
  EXPECT_EQ(WriteClient(request_, "data", &count, 2), kFalse);
  EXPECT_EQ(WriteClient(request_, "data", nullptr, 0), kFalse);
  count = 4;
  EXPECT_EQ(WriteClient(request_, nullptr, &count, 0), kFalse);
  EXPECT_EQ(count, 0u);
  char probe[8];
  // With MSG_DONTWAIT an open but empty connection gives -1 at once, so this covers all three
  // refusals above. Sending zero bytes, by contrast, succeeds.
  EXPECT_EQ(recv(peer_, probe, sizeof probe, MSG_DONTWAIT), -1) << "nothing was sent";
  count = 0;
  EXPECT_EQ(WriteClient(request_, "", &count, 0), kTrue);
}

TEST_F(ControlBlockTest, WriteClientReportsAPeerThatWentAway) {
  Parse(kGet);
  close(peer_);
  // Set to -1 so TearDown does not close the number a second time, when it might belong to another
  // descriptor.
  peer_ = -1;
  std::string data(1 << 20, 'z');
  DWORD count = static_cast<DWORD>(data.size());
  EXPECT_EQ(WriteClient(request_, data.data(), &count, 0), kFalse);
  // On failure the count reports less than was asked for. The next call finds the socket at -1 and
  // fails with a count of 0.
  EXPECT_LT(count, data.size());
  EXPECT_EQ(request_->socket, -1) << "the failed connection is closed";
  count = 1;
  EXPECT_EQ(WriteClient(request_, "x", &count, 0), kFalse);
  EXPECT_EQ(count, 0u);
}

TEST_F(ControlBlockTest, ReadClientNeverReadsTheConnection) {
  Parse("POST /p HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody");
  // Bytes after the body, on a connection that is still open.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Parse has shut the old peer's sending side, so that connection could only show the end of
  // input. A fresh pair with five waiting bytes shows whether ReadClient takes any. It replaces
  // both old descriptors, so TearDown closes the new ones.
  close(request_->socket);
  request_->socket = pair[0];
  close(peer_);
  peer_ = pair[1];
  ASSERT_EQ(send(peer_, "extra", 5, 0), 5);

  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  DWORD size = sizeof buffer;
  // Succeeds with 0 bytes and writes just a terminator: buffer[0] becomes zero and buffer[1] keeps
  // its '#'.
  EXPECT_EQ(ReadClient(request_, buffer, &size), kTrue);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
  char left[16];
  EXPECT_EQ(recv(request_->socket, left, sizeof left, MSG_DONTWAIT), 5) << "the bytes are still unread";

  size = 0;
  EXPECT_EQ(ReadClient(request_, buffer, &size), kTrue) << "a zero-sized buffer is not written";
  EXPECT_EQ(buffer[1], '#');
  size = sizeof buffer;
  EXPECT_EQ(ReadClient(request_, nullptr, &size), kFalse);
  EXPECT_EQ(ReadClient(request_, buffer, nullptr), kFalse);
}

// ---- name spaces and names ----

TEST_F(ControlBlockTest, NameSpacesCountUpFromATwoDigitStart) {
  Parse(kGet);
  uint16_t first = VxlRuvoGetNameSpace(request_);
  // The start value may differ from run to run, so only its range of 10 to 99 is fixed; the calls
  // after it must count up by one.
  EXPECT_GE(first, 10);
  EXPECT_LE(first, 99);
  EXPECT_EQ(VxlRuvoGetNameSpace(request_), first + 1);
  EXPECT_EQ(VxlRuvoGetNameSpace(request_), first + 2);
  // The counter holds the last number given. From 65534 the next is 65535, the largest 16-bit
  // value, and the one after that starts again at 10 instead of wrapping to 0.
  request_->nameSpaceCounter = 65534;
  EXPECT_EQ(VxlRuvoGetNameSpace(request_), 65535);
  EXPECT_EQ(VxlRuvoGetNameSpace(request_), 10) << "0 to 9 are never handed out";
}

TEST(SupportFunctionNames, KnownCodesAndUnknownOnes) {
  const struct {
    DWORD code;
    const char* name;
  } cases[] = {
      {1, "HSE_REQ_SEND_URL_REDIRECT_RESP"}, {2, "HSE_REQ_SEND_URL"},
      {3, "HSE_REQ_SEND_RESPONSE_HEADER"},   {4, "HSE_REQ_DONE_WITH_SESSION"},
      {1001, "HSE_REQ_MAP_URL_TO_PATH"},     {1003, "HSE_APPEND_LOG_PARAMETER"},
      {1007, "HSE_REQ_REFRESH_ISAPI_ACL"},   {2000, "HSE_REQ_SEND_GENERIC_FILE"},
      {2005, "HSE_REQ_CHECK_SECURITY"},      {2013, "HSE_REQ_SEND_AS_FORM"},
      {2020, "HSE_REQ_GET_NAMESPACE"},
      // No name: the buffer is as it was.
      {2021, "before"}, {0, "before"}, {1008, "before"}, {2022, "before"}, {0xFFFFFFFFu, "before"},
  };
  for (const auto& c : cases) {
    char buffer[64] = "before";
    // The function returns the buffer it was given in both cases, so the result does not tell
    // whether the code is known. Only the text does: an unknown code leaves "before" in place,
    // which also means a caller must fill the buffer first.
    EXPECT_EQ(GetSupportFunction(c.code, buffer), buffer);
    EXPECT_STREQ(buffer, c.name) << c.code;
  }
}

}  // namespace
