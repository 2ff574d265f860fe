// Request reader: raw requests written into a socket pair, read back as
// parsed fields; the limits against hostile clients; the body file; the
// head checker and preloading used by the head gatherer; Base64, dates and
// the short answers.
#include "server/http/reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http/listener.h"
#include "server/http/short_answer.h"
#include "tests/server/server_test_dir.h"

namespace {

// Counts the hook's calls. SetUp sets it back to zero, so a table row that rebuilds the fixture
// can expect exactly 1 or 0.
std::atomic<int> processedCount{0};

// The return value differs from the 0 of a refused request, so a 77 from Parse shows that the hook
// ran and that its result came back through the parser.
int CountProcessing(HTTPRequestPacket*) {
  ++processedCount;
  return 77;
}

// Keeps a null field apart from an empty one in comparisons. The script in capitals, for instance,
// leaves an empty URL, while an unknown method leaves a null one.
std::string Text(const char* text) { return text ? text : "<null>"; }

// The request owns one end of a socket pair and the test plays the client on the other. Table
// tests call TearDown and SetUp by hand for each row, so both must work repeatedly on one fixture
// object. The directory is not renewed between rows, so a body file left by one row would still be
// there in the next.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processedCount = 0;
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s", dir_.path().c_str());
    ws_->hooks.processRequest = CountProcessing;
    NewRequest();
  }
  // The writer is joined before its descriptor is closed, as a closed number could be given out
  // again while the thread still sends to it. The request was allocated in the pool group, so its
  // sockets are dealt with before that group is cleared. A reader that has closed the connection
  // leaves -1, which prevents a second close.
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    if (request_->socket >= 0) close(request_->socket);
    if (peer_ >= 0) close(peer_);
    VxlRuvoClearPool(ws_->poolRoot, request_->poolGroup, VXL_HERE);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
    peer_ = -1;
  }

  // The allocation puts the number of the new pool group into the local variable. It is stored in
  // the request after VxlRuvoInitializeRequest, together with the other fields, so that the
  // initialization cannot undo them. Both socket fields name the same descriptor, which is why
  // TearDown closes just one of them.
  void NewRequest() {
    VxlPoolGroup group = kPoolNewGroup;
    request_ = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request_);
    request_->poolGroup = group;
    request_->workingSet = ws_.get();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request_->socket = pair[0];
    request_->acceptedSocket = pair[0];
    peer_ = pair[1];
  }

  // Writes the bytes from a thread (they may exceed the socket buffer),
  // ending the stream after them unless keepOpen.
  void Send(std::string bytes, bool keepOpen = false) {
    // The thread gets its own copy of the descriptor and takes over the string, so it depends
    // neither on the fixture's members nor on the caller's argument.
    int peer = peer_;
    writer_ = std::thread([peer, bytes = std::move(bytes), keepOpen] {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A reader that refuses the request closes its end early. MSG_NOSIGNAL turns the resulting
        // SIGPIPE into an error return, so the thread ends here and the join in Parse can finish.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Closes the sending direction only: the reader sees the end of the stream, while Answer can
      // still receive on the same descriptor.
      if (!keepOpen) shutdown(peer, SHUT_WR);
    });
  }

  // The parser gets the addresses of the request's buffer fields because it may replace or grow
  // the buffer. Joining the writer afterwards lets a test look at the results, or call Send again,
  // with no thread still running.
  int Parse() {
    int result = VxlRuvoParseHttp(request_, &request_->receiveBuffer, &request_->receiveBufferSize,
                                  &request_->received, &request_->parsePosition);
    if (writer_.joinable()) writer_.join();
    return result;
  }

  int Parse(const std::string& bytes, bool keepOpen = false) {
    Send(bytes, keepOpen);
    return Parse();
  }

  // What the reader sent back on the connection.
  std::string Answer() {
    // Reads without waiting, so a reader that sent nothing gives an empty string instead of a
    // hang. Call it after Parse has returned. The bytes are consumed, so a second call does not
    // see them again.
    std::string all;
    char chunk[4096];
    for (;;) {
      ssize_t n = recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }

  // Null means that the request did not set the variable.
  const char* Variable(int index) { return request_->serverVariables[index].value; }

  std::vector<std::string> CacheFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  servertest::TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  HTTPRequestPacket* request_ = nullptr;
  int peer_ = -1;
  std::thread writer_;
};

// A null text means that the field must stay unset, which differs from an empty string.
struct LineCase {
  const char* name;
  std::string raw;
  int method;
  const char* url;
  const char* script;
  const char* query;  // QUERY_STRING
  const char* content;
  int contentLength;
  int major, minor;
};

TEST_F(ReaderTest, RequestLinesGiveTheirFields) {
  // For a GET the query doubles as the content, and the length counts one more than its
  // characters: "a=1&b=2" has 7 and gives 8, "x=1" gives 4 even though the header says 999. The
  // row with a NUL passes its size of 31 explicitly, since a plain string constructor would stop
  // at the NUL.
  const LineCase cases[] = {
      {"query GET", "GET /Survey/x.htm?a=1&b=2 HTTP/1.0\r\n\r\n", 1, "/Survey/x.htm", nullptr, "a=1&b=2",
       "a=1&b=2", 8, 1, 0},
      {"lower-case method", "get /a HTTP/1.1\r\n\r\n", 1, "/a", nullptr, nullptr, nullptr, 0, 1, 1},
      {"LF-only lines", "GET /lf?q HTTP/1.0\nHost: x\n\n", 1, "/lf", nullptr, "q", "q", 2, 1, 0},
      {"script with extra path", "GET /script/tool.cgi/extra HTTP/1.0\r\n\r\n", 1, "/extra", "/tool.cgi", nullptr,
       nullptr, 0, 1, 0},
      {"script in capitals", "POST /SCRIPT/Tool.DLL HTTP/1.0\r\n\r\n", 2, "", "/Tool.DLL", nullptr, nullptr, 0, 1,
       0},
      {"script prefix without a script", "GET /script/notes.txt/x HTTP/1.0\r\n\r\n", 1, "/notes.txt/x", nullptr,
       nullptr, nullptr, 0, 1, 0},
      {"HEAD keeps /script", "HEAD /script/tool.cgi HTTP/1.0\r\n\r\n", 3, "/script/tool.cgi", nullptr, nullptr,
       nullptr, 0, 1, 0},
      {"missing version", "GET /nov\r\n\r\n", 1, "/nov", nullptr, nullptr, nullptr, 0, 0, 0},
      {"garbled version", "GET /v HTTP/x.y\r\n\r\n", 1, "/v", nullptr, nullptr, nullptr, 0, 0, 0},
      {"empty lines first", "\r\n\nGET /e HTTP/1.0\r\n\r\n", 1, "/e", nullptr, nullptr, nullptr, 0, 1, 0},
      {"NUL ends the line", std::string("GET /n\0ul HTTP/1.0\r\nHost: a\r\n\r\n", 31), 1, "/n", nullptr, nullptr,
       nullptr, 0, 0, 0},
      {"GET length from the query only", "GET /g?x=1 HTTP/1.0\r\nContent-length: 999\r\n\r\n", 1, "/g", nullptr,
       "x=1", "x=1", 4, 1, 0},
      {"POST query", "POST /p?k=v HTTP/1.0\r\n\r\n", 2, "/p", nullptr, "k=v", nullptr, 0, 1, 0},
      {"HEAD length from the header", "HEAD /h HTTP/1.0\r\nContent-Length: 10\r\n\r\n", 3, "/h", nullptr,
       nullptr, nullptr, 10, 1, 0},
      {"unknown method", "BREW /pot HTTP/1.0\r\n\r\n", 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Releases the previous row's request and sockets before SetUp overwrites the pointers to
    // them. The first row discards the fixture that the framework had set up.
    TearDown();
    SetUp();
    // Even the unknown method reaches the hook, with method 0 and no URL: turning it down is left
    // to the processing, not to the reader.
    EXPECT_EQ(Parse(c.raw), 77);
    EXPECT_EQ(processedCount.load(), 1);
    EXPECT_EQ(request_->method, c.method);
    EXPECT_EQ(Text(request_->url), Text(c.url));
    EXPECT_EQ(Text(request_->scriptName), Text(c.script));
    EXPECT_EQ(Text(Variable(kCgiQueryString)), Text(c.query));
    EXPECT_EQ(Text(request_->content), Text(c.content));
    EXPECT_EQ(request_->contentLength, c.contentLength);
    EXPECT_EQ(request_->versionMajor, c.major);
    EXPECT_EQ(request_->versionMinor, c.minor);
    // PATH_INFO is compared just for rows with a non-empty URL, so the script without an extra
    // path and the unknown method make no claim about it.
    if (c.url && *c.url) {
      EXPECT_EQ(Text(Variable(kCgiPathInfo)), Text(c.url));
    }
    EXPECT_EQ(request_->readerAnswer, 0);
  }
}

TEST_F(ReaderTest, SevenMethodsInAnyCase) {
  // The variable gets the method's name in capitals, whatever the client wrote, while the stored
  // request line keeps the client's spelling.
  const struct {
    const char* written;
    int method;
    const char* name;
  } cases[] = {{"gEt", 1, "GET"},         {"PoSt", 2, "POST"},   {"hEAD", 3, "HEAD"}, {"put", 4, "PUT"},
               {"oPtIoNs", 5, "OPTIONS"}, {"m-gEt", 6, "M-GET"}, {"M-pOsT", 7, "M-POST"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TearDown();
    SetUp();
    Parse(std::string(c.written) + " /m HTTP/1.0\r\n\r\n");
    EXPECT_EQ(request_->method, c.method);
    EXPECT_EQ(Text(Variable(kCgiRequestMethod)), c.name);
    EXPECT_EQ(Text(request_->requestLine), std::string(c.written) + " /m HTTP/1.0");
  }
}

TEST_F(ReaderTest, HeadersFillTheirFieldsAndVariables) {
  Parse(
      "POST /h HTTP/1.0\r\n"
      "Accept-Language: de\r\n"
      "Cookie: first=1\r\n"
      "cookie:   second=2\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\n"
      "Content-Type: text/plain\r\n"
      "If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
      "Connection: keep-alive\r\n"
      "Vexlan-WBEM-UserName: 0123456789abcdef0123456789abcdefXYZ\r\n"
      "Vexlan-WBEM-AccountName: acct\r\n"
      "Vexlan-HTTPServerVersion: 5\r\n"
      "Vexlan-HTTPServerVersion: 2\r\n"
      "File-Redirect: yes\r\n"
      "User-Agent: tester/1\r\n"
      "X-Unknown\r\n"
      "\r\n");
  // A POST without a Content-length is complete at the end of its head, so the reader does not
  // wait for a body.
  EXPECT_EQ(processedCount.load(), 1);
  // Two cookie lines are treated in two ways: the request's field holds the last one, the variable
  // joins both with a line feed in the order received.
  EXPECT_EQ(Text(request_->cookie), "second=2");
  EXPECT_EQ(Text(Variable(kCgiHttpCookie)), "first=1\nsecond=2");
  EXPECT_EQ(Text(request_->credentials), "user:pass");
  EXPECT_EQ(Text(request_->contentType), "text/plain");
  EXPECT_EQ(Text(Variable(kCgiContentType)), "text/plain");
  EXPECT_EQ(Text(request_->ifModifiedSince), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(request_->keepAlive, 1);
  // The header carries 35 characters and the field keeps the first 32, so the trailing XYZ is cut.
  EXPECT_STREQ(request_->userNameHeader, "0123456789abcdef0123456789abcdef");
  EXPECT_STREQ(request_->accountNameHeader, "acct");
  // Repeated version headers add up instead of replacing each other: 5 and 2 give 7. File-Redirect
  // contributes its own flag.
  EXPECT_EQ(request_->requestFlags, 7u | kRequestFileRedirect);
  EXPECT_EQ(Text(Variable(kCgiUserAgent)), "tester/1");

  std::string all = Text(Variable(kCgiAllHttp));
  // Names get the prefix HTTP_, capitals, and underscores for dashes. The first line has no line
  // feed before it and is tested at position 0; the later searches include the line feed, so they
  // match at the start of a line and not inside a value.
  EXPECT_EQ(all.rfind("HTTP_ACCEPT_LANGUAGE: de\nHTTP_COOKIE: first=1\n", 0), 0u) << all;
  EXPECT_NE(all.find("\nHTTP_VEXLAN_WBEM_USERNAME: 0123"), std::string::npos) << all;
  EXPECT_NE(all.find("\nHTTP_X_UNKNOWN"), std::string::npos) << all;

  // The list keeps every line in order; values keep their leading blanks.
  std::vector<std::pair<std::string, std::string>> list;
  for (VxlHeaderEntry* e = request_->headers; e; e = e->next) list.emplace_back(Text(e->name), Text(e->value));
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list[0], std::make_pair(std::string("Accept-Language"), std::string(" de")));
  EXPECT_EQ(list[2], std::make_pair(std::string("cookie"), std::string("   second=2")));
  // A line without a colon is kept as a name with an empty value, not dropped.
  EXPECT_EQ(list[13], std::make_pair(std::string("X-Unknown"), std::string("")));
}

TEST_F(ReaderTest, GetDoesNotFillPostOnlyVariables) {
  // The announced 5 bytes are never sent, so the test also shows that a GET does not wait for a
  // body. The Connection value has to be the keep-alive word alone: with ", x" after it the
  // connection is not kept.
  Parse("GET /g HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: 5\r\nConnection: Keep-Alive, x\r\n\r\n");
  EXPECT_EQ(Text(request_->contentType), "text/plain");
  EXPECT_EQ(Variable(kCgiContentType), nullptr);
  EXPECT_EQ(Variable(kCgiContentLength), nullptr);
  EXPECT_EQ(request_->contentLength, 0);
  EXPECT_EQ(request_->keepAlive, 0);
}

TEST(HttpDate, NormalisedTowardsTheFirstForm) {
  // Two-digit years from 70 up belong to the 1900s and lower ones to the 2000s: 70 gives 1970, 69
  // gives 2069. The weekday is shortened to three letters, not recalculated. A date with a long
  // weekday but no dashes gets the short weekday and keeps its year as written.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Saturday, 05-Mar-05 01:02:03 GMT", "Sat, 05 Mar 2005 01:02:03 GMT"},
      {"Thursday, 01-Jan-70 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"Wednesday, 01-Jan-69 00:00:00 GMT", "Wed, 01 Jan 2069 00:00:00 GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT; length=12", "Sun, 06 Nov 1994 08:49:37 GMT; length=12"},
      {"Sunday, 06 Nov 94", "Sun, 06 Nov 94"},
      {"Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Sun Nov 16 08:49:37 1994", "Sun, 16 Nov 1994 08:49:37 GMT"},
      {"Sun Nov 16 08:49:37 1994; x", "Sun, 16 Nov 1994 08:49:37 GMT; x"},
      {"Sun Nov  6 08:49:37", "Sun Nov  6 08:49:37"},  // cut short: kept
      {"garbage", "garbage"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[256];
    VxlRuvoNormalizeHttpDate(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // The value has 30 + 180 = 210 characters, fewer than 255, so the expected text is the whole
  // input: a value this long is copied as it is, weekday and year included.
  std::string longValue = "Sunday, 06-Nov-94 08:49:37 GMT" + std::string(180, 'x');
  char out[256];
  VxlRuvoNormalizeHttpDate(longValue.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), longValue.substr(0, 255));
}

TEST(Base64, DecodesThePublishedAlphabet) {
  // Decoding works on whole groups of four characters: "TWFuTQ" has one group and a rest of two,
  // which is dropped. Padding ends the output, so what follows the "=" in "TWFu=AAATWFu" is
  // ignored.
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"TQ==", "M"},
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"dXNlcjpwYXNz", "user:pass"},
      {"TWFuTQ", "Man"},  // cut to whole groups
      {"=AAA", ""},
      {"TWFu=AAATWFu", "Man"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string("\0\0\0", 3)},
      {"TW!u", ""},  // a character outside the alphabet ends decoding
  };
  for (const auto& c : cases) {
    char out[64];
    // Filled with a visible character, so the NUL checked after the decoded bytes must have been
    // written by the decoder.
    memset(out, 'z', sizeof out);
    int n = Base64Decode(c.in, out, static_cast<int>(strlen(c.in)));
    // Compared by count because decoded data may contain NULs: "AAAA" gives three of them.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out) << c.in;
    EXPECT_EQ(out[n], '\0') << c.in;
  }
  // Source and target may be the same buffer, since four characters become at most three bytes and
  // writing does not overtake reading: 12 characters give 9 bytes.
  char inPlace[] = "dXNlcjpwYXNz";
  EXPECT_EQ(Base64Decode(inPlace, inPlace, 12), 9);
  EXPECT_STREQ(inPlace, "user:pass");
}

// A refused request: no processing, the short answer on the wire, the
// connection closed.
struct RefusalCase {
  const char* name;
  std::string raw;
  int answer;
};

TEST_F(ReaderTest, LimitsRefuseWithShortAnswers) {
  // One line more than the hundred that LimitsAcceptWhatFitsExactly gets through. The lines are
  // short, so neither the line limit nor the head limit can be the cause.
  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 101; ++i) manyHeaders += "X-H: " + std::to_string(i) + "\r\n";
  // 90 lines of 809 bytes make 72810, more than 65536, while the number of lines and the length of
  // each stay within their limits. That leaves the total size as the one reason to refuse.
  std::string bigHead = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 90; ++i) bigHead += "X-Big: " + std::string(800, 'b') + "\r\n";
  // A request line that never ends must be refused by its length alone, without waiting for the
  // line feed. 67108865 is 64 MiB plus one byte. A bad length is refused for a GET too, although a
  // GET takes its length from the query.
  const RefusalCase cases[] = {
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n", 414},
      {"long request line never ended", "GET /" + std::string(200000, 'a'), 414},
      {"long header line", "GET / HTTP/1.0\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", 400},
      {"101 header lines", manyHeaders + "\r\n", 400},
      {"head over 64 KiB", bigHead + "\r\n", 400},
      {"negative length", "POST / HTTP/1.0\r\nContent-length: -5\r\n\r\nabc", 413},
      {"length not digits", "POST / HTTP/1.0\r\nContent-length: 12x\r\n\r\nabc", 413},
      {"length empty", "POST / HTTP/1.0\r\nContent-length:\r\n\r\n", 413},
      {"length overflowing", "POST / HTTP/1.0\r\nContent-length: 99999999999999999999999\r\n\r\nx", 413},
      {"length over the default limit", "POST / HTTP/1.0\r\nContent-length: 67108865\r\n\r\nx", 413},
      {"GET with a bad length", "GET / HTTP/1.0\r\nContent-length: -1\r\n\r\n", 413},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(Parse(c.raw), 0);
    EXPECT_EQ(processedCount.load(), 0);
    EXPECT_EQ(request_->readerAnswer, c.answer);
    // The reader closes the connection itself after the short answer and marks the socket, so
    // nobody can send on it afterwards.
    EXPECT_EQ(request_->socket, -1);
    EXPECT_EQ(Answer(), VxlRuvoShortAnswerText(c.answer));
    EXPECT_TRUE(CacheFiles().empty());
    // Reading the head never holds more than its limit and one growth step.
    EXPECT_LE(request_->receiveBufferSize, kReaderHeadLimit + kReaderGrowthStep);
  }
}

TEST_F(ReaderTest, LimitsAcceptWhatFitsExactly) {
  std::string hundred = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 100; ++i) hundred += "X-H: " + std::to_string(i) + "\r\n";
  // The sample line has 14 characters, one of them the slash that the path replaces: 8192 - 14 + 1
  // = 8179 for the path, and 4 + 8179 + 9 = 8192 for the line. The line end is not counted. The
  // header row works the same way, with 3 characters for its name, colon and blank.
  std::string path(kReaderLineLimit - strlen("GET / HTTP/1.0") + 1, 'p');
  path[0] = '/';
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"100 header lines", hundred + "\r\n"},
      {"request line of 8192 bytes", "GET " + path + " HTTP/1.0\r\n\r\n"},
      {"header line of 8192 bytes, LF only", "GET / HTTP/1.0\nX: " + std::string(kReaderLineLimit - 3, 'x') + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Parse(c.raw);
    EXPECT_EQ(processedCount.load(), 1);
    EXPECT_EQ(request_->readerAnswer, 0);
  }
}

TEST_F(ReaderTest, BodyLimitIsAUserOption) {
  ws_->bodyLimit = 1000;
  Parse("POST / HTTP/1.0\r\nContent-length: 1001\r\n\r\n" + std::string(1001, 'b'));
  EXPECT_EQ(request_->readerAnswer, 413);
  EXPECT_EQ(processedCount.load(), 0);
  EXPECT_TRUE(CacheFiles().empty());

  TearDown();
  SetUp();
  // SetUp made a new working set, so the option has to be set again.
  ws_->bodyLimit = 1000;
  // Blanks around the number are accepted, and the variable gets the bare digits. A length equal
  // to the limit still passes.
  Parse("POST / HTTP/1.0\r\nContent-length:  1000 \r\n\r\n" + std::string(1000, 'b'));
  EXPECT_EQ(request_->readerAnswer, 0);
  EXPECT_EQ(processedCount.load(), 1);
  EXPECT_EQ(Text(Variable(kCgiContentLength)), "1000");
}

TEST_F(ReaderTest, LargeBodyGoesToAPrivateFileWithItsStartInMemory) {
  std::string body;
  // The repeating alphabet makes lost, doubled or swapped blocks visible, which a body of one
  // repeated character would hide.
  for (int i = 0; i < 100000; ++i) body += static_cast<char>('a' + i % 26);
  // Bytes after the body belong to no request and never reach the file.
  Parse("POST /up HTTP/1.0\r\nContent-length: 100000\r\n\r\n" + body + "TRAILING");
  ASSERT_EQ(processedCount.load(), 1);
  ASSERT_NE(request_->bodyFileName, nullptr);
  // The file is closed but keeps its name, through which the later code finds the body.
  EXPECT_EQ(request_->bodyFd, -1);
  struct stat status;
  ASSERT_EQ(stat(request_->bodyFileName, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(servertest::ReadBytes(request_->bodyFileName), body);
  EXPECT_EQ(request_->bodyReceived, 100000);
  EXPECT_EQ(request_->bodyInBuffer, kReaderBodyBufferSize);
  // The content is the request's own buffer with the first part of the body, ended by a NUL.
  // Longer bodies must be read from the file: of these 100000 bytes just kReaderBodyBufferSize are
  // in memory.
  ASSERT_EQ(request_->content, request_->bodyBuffer);
  EXPECT_EQ(std::string(request_->content), body.substr(0, kReaderBodyBufferSize));
  EXPECT_EQ(std::filesystem::path(request_->bodyFileName).parent_path().string(), dir_.path());
}

TEST_F(ReaderTest, SmallBodyArrivingWithTheHeadIsCutAtItsLength) {
  Parse("POST /s HTTP/1.0\r\nContent-length: 5\r\n\r\nhelloEXTRA");
  ASSERT_EQ(processedCount.load(), 1);
  EXPECT_EQ(Text(request_->content), "hello");
  EXPECT_EQ(request_->bodyInBuffer, 5);
  // Even a body that fits in memory gets its file, so the file has the full body whatever its
  // size.
  EXPECT_EQ(servertest::ReadBytes(request_->bodyFileName), "hello");
}

TEST_F(ReaderTest, BodyCutShortLeavesNoRequestAndNoFile) {
  // 500 bytes are announced and 9 arrive before the stream ends. The reader must take that as a
  // failure and not hand on a short body.
  Parse("POST /s HTTP/1.0\r\nContent-length: 500\r\n\r\nonly this");
  EXPECT_EQ(processedCount.load(), 0);
  EXPECT_EQ(request_->socket, -1);
  EXPECT_NE(request_->bodyError, 0);
  EXPECT_EQ(request_->bodyFileName, nullptr);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(ReaderTest, BodyFileThatCannotBeCreatedEndsTheRequest) {
  // The directory does not exist, so creating the body file fails with ENOENT, and that error
  // number is what the request reports.
  snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s/missing", dir_.path().c_str());
  Parse("POST /s HTTP/1.0\r\nContent-length: 3\r\n\r\nabc");
  EXPECT_EQ(processedCount.load(), 0);
  EXPECT_EQ(request_->bodyError, ENOENT);
  EXPECT_EQ(request_->socket, -1);
}

TEST_F(ReaderTest, FullDiskRemovesThePartialBody) {
  // A file size limit stands in for a full disk: writes come back short,
  // then fail.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
  // limit fails with EFBIG, which is the error expected below.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers the soft limit and leaves the hard one alone, so the saved value can be put back
  // without privileges.
  small.rlim_cur = 10000;
  setrlimit(RLIMIT_FSIZE, &small);
  Parse("POST /s HTTP/1.0\r\nContent-length: 60000\r\n\r\n" + std::string(60000, 'd'));
  // Restored before the checks, so the small limit does not affect files written by the test run
  // itself.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(processedCount.load(), 0);
  EXPECT_EQ(request_->bodyError, EFBIG);
  EXPECT_EQ(request_->socket, -1);
  EXPECT_EQ(request_->bodyFileName, nullptr);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(ReaderTest, TricklingBodyIsCutBelowTheMinimumRate) {
  ws_->headDeadline = 1;
  // Ten bytes of 100000 arrive and the connection then stays open and silent. It is therefore the
  // minimum rate, not an end of the stream, that must stop the reader.
  ws_->bodyMinimumRate = 100000;
  Parse("POST /s HTTP/1.0\r\nContent-length: 100000\r\n\r\n0123456789", true);
  EXPECT_EQ(processedCount.load(), 0);
  EXPECT_EQ(request_->bodyError, ETIMEDOUT);
  EXPECT_EQ(request_->readerAnswer, 408);
  EXPECT_EQ(Answer(), VxlRuvoShortAnswerText(408));
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(ReaderTest, IncompleteHeadIsCutAtTheDeadline) {
  ws_->headDeadline = 1;
  // The blank line is missing and the stream stays open, so nothing but the deadline can end this
  // read.
  Parse("GET / HTTP/1.0\r\nHost: x\r\n", true);
  EXPECT_EQ(processedCount.load(), 0);
  EXPECT_EQ(request_->readerAnswer, 408);
  EXPECT_EQ(request_->socket, -1);
  EXPECT_EQ(Answer(), VxlRuvoShortAnswerText(408));
}

TEST_F(ReaderTest, EndedReceivesAreNeverRequests) {
  // Here the client ends the stream itself. Unlike a missed deadline, which is answered with 408,
  // the connection is just closed and nothing is sent.
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"nothing sent", ""},
      {"raw bytes without a line end", "GARBAGE"},
      {"request line only", "GET / HTTP/1.0\r\n"},
      {"headers unfinished", "GET / HTTP/1.0\r\nHost: x\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(Parse(c.raw), 0);
    EXPECT_EQ(processedCount.load(), 0);
    EXPECT_EQ(request_->socket, -1);
    EXPECT_EQ(Answer(), "");
  }
}

TEST_F(ReaderTest, UrlIsCopiedIntoTheConnectionStatistics) {
  VxlConnectionStats stats{};
  request_->connectionStats = &stats;
  Parse("GET /Survey/stats.htm?x=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(stats.counter, 1);
  ASSERT_NE(stats.buffer, nullptr);
  EXPECT_STREQ(static_cast<char*>(stats.buffer), "/Survey/stats.htm");
  // The copy is the working set's, not the request's: clearing the
  // request's group leaves it intact.
  VxlRuvoClearPool(ws_->poolRoot, request_->poolGroup, VXL_HERE);
  // Checks that the block is still a valid allocation before its text is read.
  EXPECT_EQ(VxlRuvoCheckMemory(stats.buffer, VXL_HERE), 1);
  EXPECT_STREQ(static_cast<char*>(stats.buffer), "/Survey/stats.htm");
}

TEST_F(ReaderTest, NothingIsProcessedWithoutAHook) {
  ws_->hooks.processRequest = nullptr;
  // The head is parsed as usual, which the method shows; just the call at the end is left out, and
  // 0 is returned.
  EXPECT_EQ(Parse("GET / HTTP/1.0\r\n\r\n"), 0);
  EXPECT_EQ(request_->method, 1);
}

TEST_F(ReaderTest, KeptAliveConnectionParsesEachRequestAfresh) {
  Send("GET /one?a HTTP/1.0\r\nCookie: c=1\r\nConnection: Keep-Alive\r\n\r\n"
       "POST /two HTTP/1.0\r\nContent-length: 2\r\n\r\nok");
  Parse();
  EXPECT_EQ(Text(request_->url), "/one");
  EXPECT_EQ(request_->keepAlive, 1);
  // The request thread resets the counters between requests, dropping what
  // followed; here the second request is handed in again.
  std::string second = "POST /two HTTP/1.0\r\nContent-length: 2\r\n\r\nok";
  // Preloading replaces the buffer's content and restarts the parsing for the next request on the
  // same connection.
  ASSERT_EQ(VxlRuvoPreloadRequest(request_, second.data(), static_cast<int>(second.size())), 0);
  Parse();
  EXPECT_EQ(processedCount.load(), 2);
  EXPECT_EQ(Text(request_->url), "/two");
  EXPECT_EQ(request_->method, 2);
  // The second request has no cookie, query or keep-alive header, so anything found here would be
  // left over from the first.
  EXPECT_EQ(request_->cookie, nullptr);
  EXPECT_EQ(request_->keepAlive, 0);
  EXPECT_EQ(Variable(kCgiQueryString), nullptr);
  EXPECT_EQ(Text(Variable(kCgiAllHttp)), "HTTP_CONTENT_LENGTH: 2");
  EXPECT_EQ(Text(request_->content), "ok");
}

TEST_F(ReaderTest, PreloadedHeadParsesLikeAReceivedOne) {
  std::string head = "POST /pre?q=1 HTTP/1.0\r\nContent-length: 6\r\n\r\nab";
  ASSERT_EQ(VxlRuvoPreloadRequest(request_, head.data(), static_cast<int>(head.size())), 0);
  EXPECT_EQ(request_->received, static_cast<int>(head.size()));
  // The bytes count as received but not yet parsed, so the next Parse starts at the request line.
  EXPECT_EQ(request_->parsePosition, 0);
  // Two of the six announced body bytes came with the preloaded head. The reader has to count them
  // and take four more from the socket.
  Parse("cdef");  // the rest of the body arrives on the socket
  ASSERT_EQ(processedCount.load(), 1);
  EXPECT_EQ(Text(request_->url), "/pre");
  EXPECT_EQ(Text(request_->postQuery), "q=1");
  EXPECT_EQ(Text(request_->content), "abcdef");

  // A single byte over the head limit is enough to be refused.
  std::string tooBig(kReaderHeadLimit + 1, 'x');
  EXPECT_EQ(VxlRuvoPreloadRequest(request_, tooBig.data(), static_cast<int>(tooBig.size())), kReaderRefused);
}

TEST(HeadCheck, VerdictsForAGatherer) {
  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 101; ++i) manyHeaders += "X: 1\r\n";
  std::string bigHead = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 90; ++i) bigHead += "X: " + std::string(800, 'b') + "\r\n";
  // The length covers the head with its blank line: 16 + 9 + 2 = 27 in the first row, with the
  // body left out. A line with an unknown method is a complete head by itself, so no headers are
  // awaited. This is also why a line of 8192 times "G" is complete at 8194, its line end included.
  const struct {
    const char* name;
    std::string bytes;
    VxlHeadVerdict verdict;
    size_t headLength;
  } cases[] = {
      {"complete head", "GET / HTTP/1.0\r\nHost: x\r\n\r\nbody", kHeadComplete, 27},
      {"LF-only head", "GET / HTTP/1.0\n\n", kHeadComplete, 16},
      {"head not ended", "GET / HTTP/1.0\r\nHost: x\r\n", kHeadNeedMore, 0},
      {"nothing yet", "", kHeadNeedMore, 0},
      {"empty lines only", "\r\n\r\n", kHeadNeedMore, 0},
      {"unknown method line", "BREW /pot\r\nmore", kHeadComplete, 11},
      {"lower-case method", "post / HTTP/1.0\r\n\r\n", kHeadComplete, 19},
      {"long request line", "GET /" + std::string(9000, 'a'), kHeadUriTooLong, 0},
      {"long header line", "GET / HTTP/1.0\r\nX: " + std::string(9000, 'a'), kHeadBadRequest, 0},
      {"101 header lines", manyHeaders, kHeadBadRequest, 0},
      {"head over 64 KiB", bigHead, kHeadBadRequest, 0},
      {"request line of 8192 bytes", std::string(kReaderLineLimit, 'G') + "\r\n", kHeadComplete,
       static_cast<size_t>(kReaderLineLimit) + 2},
      {"request line of 8193 bytes", std::string(kReaderLineLimit + 1, 'G') + "\r\n", kHeadUriTooLong, 0},
  };
  for (const auto& c : cases) {
    size_t length = 0;
    EXPECT_EQ(VxlRuvoCheckHead(c.bytes.data(), c.bytes.size(), &length), c.verdict) << c.name;
    // The length has a meaning only for a complete head; the zeros in the other rows are not
    // compared.
    if (c.verdict == kHeadComplete) {
      EXPECT_EQ(length, c.headLength) << c.name;
    }
  }
}

TEST(ShortAnswer, EachIsACompleteResponse) {
  for (int status : {400, 408, 413, 414, 503}) {
    SCOPED_TRACE(status);
    const char* text = VxlRuvoShortAnswerText(status);
    ASSERT_NE(text, nullptr);
    std::string answer = text;
    EXPECT_EQ(answer.rfind("HTTP/1.0 " + std::to_string(status) + " ", 0), 0u);
    size_t split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // Keeps the line end of the last header, so the searches with a line end on both sides also
    // find a header in last place.
    std::string head = answer.substr(0, split + 2);
    std::string body = answer.substr(split + 4);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Type: text/html\r\n"), std::string::npos);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(VxlRuvoSendShortAnswer(pair[0], status), 0);
    char buffer[512];
    ssize_t n = recv(pair[1], buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), answer);
    close(pair[0]);
    close(pair[1]);
  }
  // 200 has no short text. An invalid socket gives -1 instead of a crash.
  EXPECT_EQ(VxlRuvoShortAnswerText(200), nullptr);
  EXPECT_EQ(VxlRuvoSendShortAnswer(-1, 400), -1);
}

TEST(CloseHttp, ClosesOnceAndMarksTheSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int socket = pair[0];
  CloseHttp(&socket);
  EXPECT_EQ(socket, -1);
  char c;
  // A receive of zero bytes is the end of the stream, so the descriptor was really closed and not
  // just set to -1.
  EXPECT_EQ(recv(pair[1], &c, 1, 0), 0);  // the peer sees the end
  CloseHttp(&socket);                     // a closed socket stays -1
  EXPECT_EQ(socket, -1);
  close(pair[1]);
}

}  // namespace
