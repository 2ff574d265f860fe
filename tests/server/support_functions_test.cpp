// Server support functions as an extension calls them through its control
// block: the answers codes 1, 3, 2000-2015 send (exact bytes, Date
// normalised), the two copy protocols with sizes that fit, fall short or
// are missing, the access check over a registered extension list, uploads,
// the values codes 2007-2021 hand back, unknown codes, and calls on closed
// or raw connections. One test extension calls every code in one request.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/http/control_block.h"
#include "server/http/extension_registry.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/response.h"
#include "server/http/startup.h"
#include "tests/server/server_test_dir.h"
#include "tests/server/server_test_host.h"

namespace {

using servertest::TempDir;
using servertest::WriteBytes;

// Stands in for request processing. The tests call the support function themselves, so it only
// reports 1 and leaves the request alone.
int Processed(HTTPRequestPacket*) { return 1; }

// Replaces the value up to the carriage return, so an answer can be compared byte for byte
// whatever the clock says, while a missing Date line still shows.
std::string NormaliseDate(const std::string& answer) {
  return std::regex_replace(answer, std::regex("Date: [^\r]*\r\n"), "Date: <date>\r\n");
}

// What the fake layers above saw and give back.
struct Seen {
  int engineCalls = 0;
  int engineMode = -1;
  int engineSearch = -1;
  std::string enginePath;
  const RUVOHtmlTag* engineTags = nullptr;
  int engineResult = 0;
  std::string spaces = "<none>";
  char parsedText[32] = "a=1&b=2";
  std::vector<std::pair<std::string, std::string>> tags;
  std::string boundary;
  std::string uploadPrefix, uploadDirectory;
  uint32_t uploadFlags = 0;
  int32_t uploadStatus = 0;
  std::string uploadPath = "/tmp/up/file.bin";
  std::string userPath = "/data/cache/USER0001/PORT08FD/";
  std::vector<std::string> rightsAskedFor;
  int accessLists = 0;
};
// The hooks are plain functions without an argument for test data, so they reach the current
// test's record through this pointer. It must be set before a call that can end in a hook; except
// for AccessList they use it unchecked.
Seen* seen = nullptr;

// Records its arguments and leaves the page file as it is, so the bytes a test finds in the answer
// are those it wrote. engineResult picks success (0) or failure.
int Engine(HTTPRequestPacket*, int mode, int search, char* path, const RUVOHtmlTag* tags, uint32_t*) {
  ++seen->engineCalls;
  seen->engineMode = mode;
  seen->engineSearch = search;
  seen->enginePath = path;
  seen->engineTags = tags;
  return seen->engineResult;
}
// A null argument is stored as "<null>", because a std::string cannot be built from a null
// pointer. The result points into Seen, which lets a test compare addresses and not just text.
char* ParseMethod(EXTENSION_CONTROL_BLOCK*, const char* spaces) {
  seen->spaces = spaces ? spaces : "<null>";
  return seen->parsedText;
}
int PushTag(HTTPRequestPacket*, const char* name, const char* value) {
  seen->tags.emplace_back(name, value);
  return 0;
}
// Reports the status and path the test chose. An empty uploadPath writes just the terminator,
// which is how a receiver that names no file is played. The 260 is the room it assumes behind
// path.
void MultiForm(EXTENSION_CONTROL_BLOCK*, const char* boundary, uint32_t flags, const char* prefix,
               const char* directory, int32_t* status, char* path) {
  seen->boundary = boundary;
  seen->uploadFlags = flags;
  seen->uploadPrefix = prefix ? prefix : "<null>";
  seen->uploadDirectory = directory ? directory : "<null>";
  *status = seen->uploadStatus;
  snprintf(path, 260, "%s", seen->uploadPath.c_str());
}
int UserPath(HTTPRequestPacket*, char* buffer, int size) {
  snprintf(buffer, static_cast<size_t>(size), "%s", seen->userPath.c_str());
  return 0;
}
// Gives 3 for "SurveySample" in exactly this case and 1 for other names. A test that asks for
// "surveysample" and gets 3 therefore proves that the hook received the registered property and
// not the caller's spelling.
uint32_t Rights(HTTPRequestPacket*, const RUVOPropertyList* property) {
  seen->rightsAskedFor.push_back(property->Name);
  return strcmp(property->Name, "SurveySample") == 0 ? 3u : 1u;
}
// Counts configuration passes for the started-server test; the fixture below does not install it.
void AccessList(RUVOWorkingSet*) {
  if (seen) ++seen->accessLists;
}

// A test builds a request with Request or Get, then uses Call for the support function and Sent
// for what reached the client. The working set is filled by hand with fake hooks, so no server is
// started. Tests that need several requests run TearDown themselves between rounds and reset the
// members it leaves behind.
class SupportFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &seen_;
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->defaultLanguage, sizeof ws_->defaultLanguage, "%s", "ENG");
    ws_->hooks.processRequest = Processed;
    ws_->hooks.processHtmlForm = Engine;
    ws_->hooks.parseMethod = ParseMethod;
    ws_->hooks.pushTag = PushTag;
    ws_->hooks.processMultiFormData = MultiForm;
    ws_->hooks.buildUserPath = UserPath;
    ws_->hooks.accessRights = Rights;
  }
  void TearDown() override {
    // The request lives in the pool group that is cleared last here, so its socket and body file
    // name have to be read before that. The socket is -1 when it was closed during the test, and
    // request_ is null when a loop has already cleaned up.
    if (request_ != nullptr) {
      if (request_->socket >= 0) close(request_->socket);
      if (request_->bodyFileName) unlink(request_->bodyFileName);
      VxlRuvoClearPool(ws_->poolRoot, request_->poolGroup, VXL_HERE);
    }
    if (peer_ >= 0) close(peer_);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
    seen = nullptr;
  }

  // A parsed request and its control block, as the road hands them over.
  void Request(const std::string& bytes) {
    // The allocation takes the group by address, so the group to store is known only afterwards.
    // It goes into the request after the initialising call, and later copies such as the language
    // or the cookie are allocated from it.
    VxlPoolGroup group = kPoolNewGroup;
    request_ = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request_);
    request_->poolGroup = group;
    request_->workingSet = ws_.get();
    // One end plays the accepted connection and the other the client, so the code under test reads
    // and writes a real socket without a port.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request_->socket = pair[0];
    request_->acceptedSocket = pair[0];
    peer_ = pair[1];
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // Everything runs on one thread, so the request is queued and the writing side closed before
    // parsing starts: a reader that wants more finds the end of the stream instead of waiting. The
    // client end can still receive the answer.
    shutdown(peer_, SHUT_WR);
    VxlRuvoParseHttp(request_, &request_->receiveBuffer, &request_->receiveBufferSize, &request_->received,
                     &request_->parsePosition);
    request_->httpStatus = 200;
    ecb_ = VxlRuvoInitControlBlock(request_);
    ASSERT_NE(ecb_, nullptr);
  }
  void Get() { Request("GET /Survey/x.htm?q=1 HTTP/1.0\r\nUser-Agent: t\r\n\r\n"); }

  // The arguments follow the order the calls below need most: code, buffer, size, data type. The
  // casts let literals and typed pointers through; whether a code writes to one of them depends on
  // the code.
  BOOL Call(DWORD code, const void* buffer = nullptr, DWORD* size = nullptr, void* dataType = nullptr) {
    return ecb_->ServerSupportFunction(ecb_->ConnID, code, const_cast<void*>(buffer), size,
                                       static_cast<DWORD*>(dataType));
  }

  // What arrived on the peer so far.
  std::string Sent() {
    // Reading takes the bytes off the socket, so a second Sent shows just what was written since
    // the first. MSG_DONTWAIT ends the loop when nothing is queued, which works because the calls
    // send before they return.
    std::string all;
    char chunk[4096];
    for (;;) {
      ssize_t n = recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return NormaliseDate(all);
  }

  Seen seen_;
  TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  HTTPRequestPacket* request_ = nullptr;
  EXTENSION_CONTROL_BLOCK* ecb_ = nullptr;
  int peer_ = -1;
};

constexpr char kServerLine[] = "Server: VexlanHTTPServer/2.1\r\n";

// ---- codes 1 and 3: heads written by the extension ----

TEST_F(SupportFunctionTest, RedirectSendsTheHeadOnly) {
  // Without extra headers the server closes the head with an empty line; with them their own empty
  // line ends it. "X-A: 1" plus two line ends is 10 bytes, so the size 10 cuts off "IGNORED".
  const struct {
    const char* label;
    const char* url;
    const char* extra;
    DWORD extraSize;  // 0: no size given
    std::string expected;
  } cases[] = {
      {"url, no headers", "/x.htm", nullptr, 0,
       std::string("HTTP/1.0 302 Moved Temporarily\r\nDate: <date>\r\n") + kServerLine + "Location: /x.htm\r\n\r\n"},
      {"no url", nullptr, nullptr, 0, std::string("HTTP/1.0 302 Moved Temporarily\r\nDate: <date>\r\n") + kServerLine + "\r\n"},
      {"extra headers by their text", "/y", "X-A: 1\r\n\r\n", 0,
       std::string("HTTP/1.0 302 Moved Temporarily\r\nDate: <date>\r\n") + kServerLine + "Location: /y\r\nX-A: 1\r\n\r\n"},
      {"extra headers by the size", "/y", "X-A: 1\r\n\r\nIGNORED", 10,
       std::string("HTTP/1.0 302 Moved Temporarily\r\nDate: <date>\r\n") + kServerLine + "Location: /y\r\nX-A: 1\r\n\r\n"},
      {"a size beyond the text stops at its end", "/y", "X-B: 2\r\n\r\n", 4000,
       std::string("HTTP/1.0 302 Moved Temporarily\r\nDate: <date>\r\n") + kServerLine + "Location: /y\r\nX-B: 2\r\n\r\n"},
      {"a url with a line break gets no Location", "/a\r\nSet-Cookie: evil=1", nullptr, 0,
       std::string("HTTP/1.0 302 Moved Temporarily\r\nDate: <date>\r\n") + kServerLine + "\r\n"},
  };
  for (const auto& c : cases) {
    Get();
    DWORD size = c.extraSize;
    // An extraSize of 0 passes no size pointer at all, which is a different case from a pointer to
    // 0: the extra headers are then taken up to their terminator.
    EXPECT_EQ(Call(HSE_REQ_SEND_URL_REDIRECT_RESP, c.url, c.extraSize ? &size : nullptr,
                   const_cast<char*>(c.extra)),
              kTrue)
        << c.label;
    std::string sent = Sent();
    // The phrase is the response writer's; only the code is pinned here.
    sent = std::regex_replace(sent, std::regex("^HTTP/1.0 302 [^\r]*"), "HTTP/1.0 302 Moved Temporarily");
    EXPECT_EQ(sent, c.expected) << c.label;
    EXPECT_EQ(ecb_->dwHttpStatusCode, 302u) << c.label;
    if (c.extraSize) {
      // The size comes back as the number of bytes used, the smaller of text and given size: 10
      // for the 17-byte text with size 10, and 10 again for the 10-byte text with size 4000.
      EXPECT_EQ(size, strlen(c.extra) < c.extraSize ? strlen(c.extra) : c.extraSize) << c.label;
    }
    // Each round needs a fresh connection. TearDown closes the sockets and frees the pools but
    // leaves the members pointing at them, so they are reset here; otherwise the TearDown that
    // ends the test would use them again. It also clears seen, which the next round needs.
    TearDown();
    request_ = nullptr;
    peer_ = -1;
    seen = &seen_;
  }
}

// The extension sets no status of its own, so the block still holds 0 when the call is made. The
// line sent comes from the text, and Date and Server are added.
TEST_F(SupportFunctionTest, ResponseHeaderFromTheStatusText) {
  Get();
  EXPECT_EQ(Call(HSE_REQ_SEND_RESPONSE_HEADER, "200 OK"), kTrue);
  EXPECT_EQ(Sent(), std::string("HTTP/1.0 200 OK\r\nDate: <date>\r\n") + kServerLine + "\r\n");
  EXPECT_EQ(ecb_->dwHttpStatusCode, 200u) << "0 becomes 200";
}

TEST_F(SupportFunctionTest, ResponseHeaderWithItsOwnStatusAndHeaders) {
  Get();
  // A status set by the extension before the call is kept and decides which headers the server
  // adds. The text supplies the phrase, even one that is not the usual phrase for 404.
  ecb_->dwHttpStatusCode = 404;
  const char extra[] = "Content-type: text/plain\r\n\r\n";
  EXPECT_EQ(Call(HSE_REQ_SEND_RESPONSE_HEADER, "404 Gone Fishing", nullptr, const_cast<char*>(extra)), kTrue);
  EXPECT_EQ(Sent(), "HTTP/1.0 404 Gone Fishing\r\nContent-type: text/plain\r\n\r\n") << "Date and Server only for 200";

  // Without a text the status line is the writer's own.
  ecb_->dwHttpStatusCode = 404;
  EXPECT_EQ(Call(HSE_REQ_SEND_RESPONSE_HEADER), kTrue);
  std::string sent = Sent();
  EXPECT_EQ(sent.rfind("HTTP/1.0 404 ", 0), 0u) << sent;
  // With neither text nor headers given, the head must still end with an empty line, or a client
  // would go on waiting for headers.
  EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
  EXPECT_EQ(sent.find("Date:"), std::string::npos) << sent;

  // A status text with a line break is not sent.
  EXPECT_EQ(Call(HSE_REQ_SEND_RESPONSE_HEADER, "200 OK\r\nSet-Cookie: x=1"), kTrue);
  // Pinned here is that the injected header does not reach the client; what goes out in its place
  // is left open.
  EXPECT_EQ(Sent().find("Set-Cookie"), std::string::npos);
}

// ---- codes 2000, 2001, 2013 and 2015: whole answers ----

TEST_F(SupportFunctionTest, SendFileGivesTheFileAfterTheEngine) {
  Get();
  std::string page = dir_ / "page.htm";
  WriteBytes(page, "<html>hello</html>");
  // A made-up address is enough: the fake engine stores the pointer without reading through it,
  // and the test only compares it.
  const RUVOHtmlTag* tags = reinterpret_cast<const RUVOHtmlTag*>(0x1234);
  // The size says how much of the name counts; a larger one stops at its end.
  std::string named = page + "IGNORED";
  // The size counts the characters of the path without "IGNORED". Had the whole buffer been taken
  // as the name, the file would not be found and the answer would not be 200.
  DWORD size = static_cast<DWORD>(page.size());
  EXPECT_EQ(Call(HSE_REQ_SEND_GENERIC_FORM, tags, &size, named.data()), kTrue);
  EXPECT_EQ(seen_.engineCalls, 1);
  EXPECT_EQ(seen_.engineMode, 2001);
  EXPECT_EQ(seen_.engineSearch, 1);
  EXPECT_EQ(seen_.enginePath, page);
  EXPECT_EQ(seen_.engineTags, tags);
  // The tags must also be left on the request, not just passed to the engine.
  EXPECT_EQ(request_->tagTable, tags);
  std::string sent = Sent();
  EXPECT_EQ(sent.rfind("HTTP/1.0 200 ", 0), 0u) << sent;
  EXPECT_NE(sent.find("Content-type: text/html\r\n"), std::string::npos) << sent;
  // "<html>hello</html>" is 6 + 5 + 7 = 18 bytes, the same count used to cut the body off the end
  // of the answer.
  EXPECT_NE(sent.find("Content-length: 18\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 18), "<html>hello</html>");
}

TEST_F(SupportFunctionTest, SendFileDefaultsToTheTranslatedPath) {
  // Both codes also go through the engine, which receives the code itself as its mode.
  const DWORD codes[] = {HSE_REQ_SEND_GENERIC_FILE, HSE_REQ_SEND_AS_FORM};
  for (DWORD code : codes) {
    Get();
    std::string page = dir_ / "default.txt";
    WriteBytes(page, "plain");
    // The control block already exists at this point, so changing the variable is followed by a
    // call that sets the block's path anew. That path is what the send falls back to.
    VxlRuvoPutServerVariable(request_, "PATH_TRANSLATED", nullptr, page.c_str(), 1);
    VxlRuvoSetControlBlockPath(request_);
    // A size of 0 means that no character of the given name counts, so "/not/used" is passed over
    // in favour of the translated path.
    DWORD zero = 0;
    EXPECT_EQ(Call(code, nullptr, &zero, const_cast<char*>("/not/used")), kTrue);
    EXPECT_EQ(seen_.engineMode, static_cast<int>(code));
    EXPECT_EQ(seen_.enginePath, page);
    std::string sent = Sent();
    EXPECT_EQ(sent.substr(sent.size() - 5), "plain") << code;
    TearDown();
    request_ = nullptr;
    peer_ = -1;
    seen = &seen_;
  }
}

TEST_F(SupportFunctionTest, SendFileFailuresAnswerWithTheServersPage) {
  Get();
  std::string page = dir_ / "form.htm";
  WriteBytes(page, "<!.Secret> raw template");
  DWORD size = static_cast<DWORD>(page.size());
  // A nonzero engine result must stop the send: the client gets a 500 page and no byte of the
  // unprocessed template, whose markers are not meant to be seen.
  seen_.engineResult = 1;
  EXPECT_EQ(Call(HSE_REQ_SEND_GENERIC_FORM, nullptr, &size, page.data()), kTrue);
  std::string sent = Sent();
  EXPECT_EQ(sent.rfind("HTTP/1.0 500 ", 0), 0u) << sent;
  EXPECT_EQ(sent.find("raw template"), std::string::npos);

  // The server's own page without an engine.
  ws_->hooks.processHtmlForm = nullptr;
  std::string missing = dir_ / "missing.htm";
  size = static_cast<DWORD>(missing.size());
  EXPECT_EQ(Call(HSE_REQ_SEND_GENERIC_FILE, nullptr, &size, missing.data()), kTrue);
  sent = Sent();
  EXPECT_EQ(sent.rfind("HTTP/1.0 404 ", 0), 0u) << sent << request_->socket;
}

// The only call in these tests that is expected to return kFalse. The client end is closed before
// the send begins, and the file is 4 MiB (4 << 20 bytes).
TEST_F(SupportFunctionTest, SendFileToAPeerThatWentAwayFails) {
  Get();
  std::string page = dir_ / "big.txt";
  WriteBytes(page, std::string(4 << 20, 'b'));
  close(peer_);
  // Marks the end as closed, so that TearDown does not close the same descriptor number a second
  // time.
  peer_ = -1;
  DWORD size = static_cast<DWORD>(page.size());
  EXPECT_EQ(Call(HSE_REQ_SEND_GENERIC_FILE, nullptr, &size, page.data()), kFalse);
  // Later calls find the connection closed and do nothing.
  DWORD address = 77;
  // A call on a connection that is gone still returns kTrue, so the unchanged 77 is the only sign
  // that it did nothing.
  EXPECT_EQ(Call(HSE_REQ_CLIENT_ADDRESS, nullptr, nullptr, &address), kTrue);
  EXPECT_EQ(address, 77u);
}

TEST_F(SupportFunctionTest, BufferFormSendsTheTextAsAPage) {
  Get();
  ws_->hooks.processHtmlForm = nullptr;  // a text without markers goes out as it is
  const char text[] = "<p>buffered</p>TAIL";
  // "<p>buffered</p>" is 3 + 8 + 4 = 15 bytes, so "TAIL" stays out of both the length and the
  // body. The last 19 bytes checked below are the empty line (4) and the body.
  DWORD size = 15;
  EXPECT_EQ(Call(HSE_REQ_SEND_BUFFER_FORM, nullptr, &size, const_cast<char*>(text)), kTrue);
  std::string sent = Sent();
  EXPECT_EQ(sent.rfind("HTTP/1.0 200 ", 0), 0u) << sent;
  EXPECT_NE(sent.find("Content-type: text/html\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Content-length: 15\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 19), "\r\n\r\n<p>buffered</p>");
}

// ---- the copy protocols ----

// Codes 2004, 2017, 2018, 2019 with sizes that fit, fall short or are not
// given: the text is copied only whole, and the size always says what is
// needed.
TEST_F(SupportFunctionTest, SizeProtocolTable) {
  Get();
  // Gives the request a language other than the working set's "ENG", so that the two language
  // codes cannot be mistaken for each other.
  VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &request_->language, "GER", VXL_HERE);
  const struct {
    DWORD code;
    std::string text;
  } codes[] = {
      {HSE_REQ_USER_DIRECTORY, seen_.userPath},
      {HSE_REQ_CONFIGURATION_BASE, dir_.path()},
      {HSE_REQ_DEFAULT_LANGUAGE, "ENG"},
      {HSE_REQ_LANGUAGE, "GER"},
  };
  for (const auto& c : codes) {
    // The terminator is counted: "ENG" needs 4. With 4 it is copied, with 3 nothing is copied, and
    // in both cases the size comes back as 4.
    DWORD needed = static_cast<DWORD>(c.text.size() + 1);
    const struct {
      const char* label;
      DWORD capacity;
      bool nullBuffer;
      bool copied;
    } sizes[] = {
        {"exact", needed, false, true},   {"larger", needed + 50, false, true},
        {"one short", needed - 1, false, false}, {"one", 1, false, false},
        {"zero", 0, false, false},       {"no buffer", 500, true, false},
    };
    for (const auto& s : sizes) {
      char buffer[600];
      // The fill shows what was written: an untouched first byte means no partial copy, and an
      // untouched byte just after the terminator means no write beyond the text.
      memset(buffer, '#', sizeof buffer);
      DWORD size = s.capacity;
      EXPECT_EQ(Call(c.code, nullptr, &size, s.nullBuffer ? nullptr : buffer), kTrue);
      EXPECT_EQ(size, needed) << c.code << " " << s.label;
      if (s.copied) {
        EXPECT_EQ(std::string(buffer), c.text) << c.code << " " << s.label;
        EXPECT_EQ(buffer[needed], '#') << c.code << " " << s.label;
      } else {
        EXPECT_EQ(buffer[0], '#') << c.code << " " << s.label;
      }
    }
    // Without a size the room in the buffer is unknown, so nothing may be copied, even though this
    // buffer would hold "ENG".
    char buffer[8] = "keep";
    EXPECT_EQ(Call(c.code, nullptr, nullptr, buffer), kTrue) << "no size: nothing";
    EXPECT_STREQ(buffer, "keep");
  }
  EXPECT_EQ(Sent(), "") << "none of them writes to the client";
}

// Codes 2006 and 2010: a text that fits is copied, else the first word of
// the buffer gets the length needed (0 without a text).
TEST_F(SupportFunctionTest, LengthInBufferTable) {
  Request("POST /Survey/p HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc");
  // The cookie has 22 characters and needs 23 bytes. A capacity of 22 is therefore one short and
  // puts 23 in the word, while 23 is enough. The body file name has 19 characters, hence the 20 in
  // its row.
  const std::string cookie = "Vexlan-RUVD=0123456789";
  const struct {
    const char* label;
    DWORD code;
    const char* text;  // what the request holds
    DWORD capacity;
    bool copied;
    uint32_t word;  // the buffer's word when not copied
  } cases[] = {
      {"cookie fits", HSE_REQ_GET_COOKIE, cookie.c_str(), 100, true, 0},
      {"cookie exact length", HSE_REQ_GET_COOKIE, cookie.c_str(), static_cast<DWORD>(cookie.size()), false,
       static_cast<uint32_t>(cookie.size() + 1)},
      {"cookie one more", HSE_REQ_GET_COOKIE, cookie.c_str(), static_cast<DWORD>(cookie.size() + 1), true, 0},
      {"cookie zero", HSE_REQ_GET_COOKIE, cookie.c_str(), 0, false, static_cast<uint32_t>(cookie.size() + 1)},
      {"no cookie", HSE_REQ_GET_COOKIE, nullptr, 100, false, 0},
      {"body file fits", HSE_REQ_CACHE_FILE, "/cache/AB12CD34.tmp", 100, true, 0},
      {"body file short", HSE_REQ_CACHE_FILE, "/cache/AB12CD34.tmp", 5, false, 20},
      {"no body file", HSE_REQ_CACHE_FILE, nullptr, 100, false, 0},
  };
  for (const auto& c : cases) {
    char** field = c.code == HSE_REQ_GET_COOKIE ? &request_->responseCookie : &request_->bodyFileName;
    // The POST may have left a body file on disk. Its name is about to be replaced, and TearDown
    // removes only the file named last, so it has to go now.
    if (c.code == HSE_REQ_CACHE_FILE && request_->bodyFileName) unlink(request_->bodyFileName);
    VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, field, c.text, VXL_HERE);
    // The word goes in as the buffer argument and the text comes out through the data type
    // argument. The start value tells an untouched word, expected after a copy, from a written 0,
    // expected when there is no text.
    uint32_t word = 0xDEADBEEF;
    char buffer[128];
    memset(buffer, '#', sizeof buffer);
    DWORD size = c.capacity;
    EXPECT_EQ(Call(c.code, &word, &size, buffer), kTrue) << c.label;
    if (c.copied) {
      EXPECT_EQ(std::string(buffer), c.text) << c.label;
      EXPECT_EQ(word, 0xDEADBEEFu) << c.label;
    } else {
      EXPECT_EQ(buffer[0], '#') << c.label;
      EXPECT_EQ(word, c.word) << c.label;
    }
  }
  // Without a buffer for the word nothing is written anywhere.
  char buffer[4] = "abc";
  DWORD size = 1;
  EXPECT_EQ(Call(HSE_REQ_GET_COOKIE, nullptr, &size, buffer), kTrue);
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(SupportFunctionTest, DebugFileNameStaysInsideItsBuffer) {
  Get();
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  // Less than the buffer really has, so the last four bytes can show an overrun. This code cuts
  // the name to fit, at most three characters and a terminator here, where the size protocol above
  // copies all or nothing.
  DWORD size = 4;
  EXPECT_EQ(Call(HSE_REQ_ISAPI_DEBUG, nullptr, &size, buffer), kTrue);
  EXPECT_LT(strlen(buffer), 4u);
  EXPECT_EQ(std::string(buffer + 4, 4), "####");
  char whole[300];
  char direct[300];
  size = sizeof whole;
  EXPECT_EQ(Call(HSE_REQ_ISAPI_DEBUG, nullptr, &size, whole), kTrue);
  // The support function must give the same name as the direct call; both get 300 bytes, so
  // neither is cut differently.
  VxlRuvoHTTPGetDebugFile(request_, direct, sizeof direct);
  EXPECT_STREQ(whole, direct);
  // With no room, not even a terminator may be written.
  size = 0;
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Call(HSE_REQ_ISAPI_DEBUG, nullptr, &size, buffer), kTrue);
  EXPECT_EQ(buffer[0], '#');
}

// ---- the access check ----

class AccessCheckTest : public SupportFunctionTest {
 protected:
  // Links three extensions in the order root, survey, later, each with one property of its own.
  // The order matters, because a bare property name is looked up from the current extension
  // onwards.
  void SetUp() override {
    SupportFunctionTest::SetUp();
    Make(&root_, "/", "-1", rootProperties_, "RootOnly");
    Make(&survey_, "/Survey", "2301", surveyProperties_, "SurveySample");
    Make(&later_, "/Later", "2301", laterProperties_, "LaterProperty");
    root_.Next = &survey_;
    survey_.Next = &later_;
    ws_->extensions = &root_;
  }
  void Make(RUVOIsapiExtensionRecord* ref, const char* name, const char* port, RUVOPropertyList* list,
            const char* property) {
    snprintf(ref->Name, sizeof ref->Name, "%s", name);
    snprintf(ref->HostInetPort, sizeof ref->HostInetPort, "%s", port);
    list[0] = {kRuvoPropertySize, const_cast<char*>(property), 0, nullptr, 1, 3};
    list[1] = {0, nullptr, 0, nullptr, 0, 0};
    ref->Properties = list;
    // The count includes the empty closing element, as for a registered list.
    ref->PropertiesCount = 2;
  }
  uint32_t Check(const char* name) {
    // Starts with a value no case expects, so a result of 0 proves that the call wrote it when
    // nothing matched.
    DWORD rights = 0xFFFF;
    EXPECT_EQ(Call(HSE_REQ_CHECK_SECURITY, name, nullptr, &rights), kTrue);
    return rights;
  }
  RUVOIsapiExtensionRecord root_{}, survey_{}, later_{};
  RUVOPropertyList rootProperties_[2], surveyProperties_[2], laterProperties_[2];
};

// A bare name is searched from the current extension along the list, so survey finds LaterProperty
// but later does not find SurveySample, and without a current extension nothing is found. A name
// with a colon gives port, extension and property and does not depend on the current one:
// ":-1//RootOnly" is port -1, extension "/", property RootOnly.
TEST_F(AccessCheckTest, BareAndQualifiedNames) {
  Get();
  const struct {
    const char* label;
    RUVOIsapiExtensionRecord* current;
    const char* name;
    uint32_t rights;
  } cases[] = {
      {"own property", &survey_, "SurveySample", 3},
      {"any case", &survey_, "surveysample", 3},
      {"shorter is no match", &survey_, "SurveySampl", 0},
      {"longer is no match", &survey_, "SurveySampleX", 0},
      {"a later extension's property", &survey_, "LaterProperty", 1},
      {"an earlier extension's property", &later_, "SurveySample", 0},
      {"no current extension", nullptr, "SurveySample", 0},
      {"qualified from another extension", &later_, ":2301/Survey/SurveySample", 3},
      {"qualified without a current one", nullptr, ":2301/survey/surveysample", 3},
      {"qualified on a port of every port", &survey_, ":-1//RootOnly", 1},
      {"qualified with the wrong port", &survey_, ":2302/Survey/SurveySample", 0},
      {"qualified, bare form", &survey_, ":SurveySample", 0},
  };
  for (const auto& c : cases) {
    request_->currentExtension = c.current;
    EXPECT_EQ(Check(c.name), c.rights) << c.label;
  }
}

TEST_F(AccessCheckTest, PropertyCountBoundsTheWalk) {
  Get();
  // A list whose terminator is missing: the count still ends it.
  surveyProperties_[1] = {kRuvoPropertySize, const_cast<char*>("Beyond"), 0, nullptr, 1, 1};
  survey_.PropertiesCount = 1;
  // Cutting off the next extension leaves this list as the only place a match could come from.
  survey_.Next = nullptr;
  request_->currentExtension = &survey_;
  EXPECT_EQ(Check("SurveySample"), 3u);
  EXPECT_EQ(Check("Beyond"), 0u);
  // Without an answer from access control the word stays 0.
  ws_->hooks.accessRights = nullptr;
  EXPECT_EQ(Check("SurveySample"), 0u);
  EXPECT_EQ(Call(HSE_REQ_CHECK_SECURITY, "SurveySample"), kTrue) << "no word: nothing";
}

// ---- uploads ----

TEST_F(SupportFunctionTest, UploadNeedsAMultipartPostWithABoundary) {
  const struct {
    const char* label;
    std::string request;
    int32_t hookStatus;
    const char* hookPath;
    DWORD capacity;
    int32_t status;
    const char* path;  // copied into the path buffer, or null
  } cases[] = {
      {"a whole upload",
       "POST /u HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1\r\n\r\nx", 0,
       "/tmp/up/file.bin", 100, 0, "/tmp/up/file.bin"},
      {"content type in any case",
       "POST /u HTTP/1.0\r\nContent-Type: Multipart/Form-Data; BOUNDARY=XyZ\r\nContent-Length: 1\r\n\r\nx", 0,
       "/tmp/up/file.bin", 100, 0, "/tmp/up/file.bin"},
      {"path does not fit",
       "POST /u HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1\r\n\r\nx", 0,
       "/tmp/up/file.bin", 16, kUploadFailed, nullptr},
      {"no path written",
       "POST /u HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1\r\n\r\nx", 0, "",
       100, kUploadFailed, nullptr},
      {"the receiver's status stays",
       "POST /u HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1\r\n\r\nx", 5,
       "/tmp/up/file.bin", 100, 5, nullptr},
      {"no boundary", "POST /u HTTP/1.0\r\nContent-Type: multipart/form-data;\r\nContent-Length: 1\r\n\r\nx", 0,
       "/tmp/up/file.bin", 100, kUploadFailed, nullptr},
      {"not multipart", "POST /u HTTP/1.0\r\nContent-Type: text/plain; boundary=XyZ\r\nContent-Length: 1\r\n\r\nx",
       0, "/tmp/up/file.bin", 100, kUploadFailed, nullptr},
      {"not a POST", "GET /u HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n\r\n", 0,
       "/tmp/up/file.bin", 100, kUploadFailed, nullptr},
  };
  for (const auto& c : cases) {
    Request(c.request);
    // Cleared so that a boundary recorded in an earlier round cannot satisfy this round's check.
    seen_.boundary.clear();
    seen_.uploadStatus = c.hookStatus;
    seen_.uploadPath = c.hookPath;
    // The status starts at -7, a value no row expects, so the check also proves that it was
    // written. Flags, prefix and directory must reach the receiver unchanged.
    VxlUploadRequest upload{0x5, "file_", "/tmp/up", -7};
    char path[260];
    memset(path, '#', sizeof path);
    DWORD size = c.capacity;
    EXPECT_EQ(Call(HSE_REQ_PARSE_MULTIFORM, &upload, &size, path), kTrue) << c.label;
    EXPECT_EQ(upload.status, c.status) << c.label;
    if (c.path) {
      EXPECT_STREQ(path, c.path) << c.label;
      EXPECT_EQ(seen_.boundary, "XyZ") << c.label;
      EXPECT_EQ(seen_.uploadFlags, 0x5u);
      EXPECT_EQ(seen_.uploadPrefix, "file_");
      EXPECT_EQ(seen_.uploadDirectory, "/tmp/up");
    } else {
      // The path is handed over only with status 0. On failure the caller's buffer is not touched,
      // not even when the receiver did write a path.
      EXPECT_EQ(path[0], '#') << c.label;
    }
    TearDown();
    request_ = nullptr;
    peer_ = -1;
    seen = &seen_;
  }
}

// ---- values handed back and response fields ----

TEST_F(SupportFunctionTest, ValuesAndResponseFields) {
  Get();
  // Set by hand, since a socket pair has no network address to take it from.
  request_->clientAddress = 0x0100007F;
  VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &request_->tagArgument, "arg", VXL_HERE);

  char* text = nullptr;
  EXPECT_EQ(Call(HSE_REQ_PARSE_METHOD, "+", nullptr, &text), kTrue);
  // Compares addresses: the extension gets the pointer the hook returned, not a copy of the text.
  EXPECT_EQ(text, seen_.parsedText);
  EXPECT_EQ(seen_.spaces, "+");
  EXPECT_EQ(Call(HSE_REQ_PARSE_METHOD, nullptr, nullptr, &text), kTrue);
  EXPECT_EQ(seen_.spaces, "<null>");

  char* value = nullptr;
  EXPECT_EQ(Call(HSE_REQ_GET_FORM_VALUE, nullptr, nullptr, &value), kTrue);
  EXPECT_STREQ(value, "arg");

  RUVOWorkingSet* handle = nullptr;
  EXPECT_EQ(Call(HSE_REQ_GET_HTTP_HANDLE, nullptr, nullptr, &handle), kTrue);
  EXPECT_EQ(handle, ws_.get());

  DWORD address = 0;
  EXPECT_EQ(Call(HSE_REQ_CLIENT_ADDRESS, nullptr, nullptr, &address), kTrue);
  EXPECT_EQ(address, 0x0100007Fu);

  // Successive calls count up by one, which gives each caller a number of its own. Only the first
  // is held to the range 10 to 99.
  DWORD first = 0, second = 0, third = 0;
  Call(HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &first);
  Call(HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &second);
  Call(HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &third);
  EXPECT_GE(first, 10u);
  EXPECT_LE(first, 99u);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);

  EXPECT_EQ(Call(HSE_REQ_SET_CONTENT_TYPE, "text/x-survey"), kTrue);
  EXPECT_STREQ(request_->contentTypeOut, "text/x-survey");
  EXPECT_EQ(Call(HSE_REQ_SET_CONTENT_TYPE, "text/html\r\nSet-Cookie: a=b"), kTrue);
  // The refused type returns kTrue as well, so the extension cannot tell from the result; the type
  // set before stays in force.
  EXPECT_STREQ(request_->contentTypeOut, "text/x-survey") << "a type with a line break is refused";

  // Each line is split at its first colon: "X-Four:a:b" gives the value "a:b", and "X-One: 1"
  // keeps the space in " 1". Lines without a colon, without a name or with a line break are
  // dropped, still with kTrue.
  EXPECT_EQ(Call(HSE_REQ_ADD_HTTP_HEADER, "X-One: 1"), kTrue);
  EXPECT_EQ(Call(HSE_REQ_ADD_HTTP_HEADER, "NoColon"), kTrue);
  EXPECT_EQ(Call(HSE_REQ_ADD_HTTP_HEADER, ": no name"), kTrue);
  EXPECT_EQ(Call(HSE_REQ_ADD_HTTP_HEADER, "X-Two:2\r\nX-Three: 3"), kTrue);
  EXPECT_EQ(Call(HSE_REQ_ADD_HTTP_HEADER, "X-Four:a:b"), kTrue);
  std::vector<std::pair<std::string, std::string>> headers;
  for (VxlHeaderEntry* e = request_->responseHeaders; e; e = e->next) headers.emplace_back(e->name, e->value);
  std::vector<std::pair<std::string, std::string>> expected = {{"X-One", " 1"}, {"X-Four", "a:b"}};
  EXPECT_EQ(headers, expected);

  EXPECT_EQ(Call(HSE_REQ_SET_FORM_TAG, "Name", nullptr, const_cast<char*>("value")), kTrue);
  // Without a value the tag is not passed on, so the hook records just the first one.
  EXPECT_EQ(Call(HSE_REQ_SET_FORM_TAG, "Alone"), kTrue);
  std::vector<std::pair<std::string, std::string>> tags = {{"Name", "value"}};
  EXPECT_EQ(seen_.tags, tags);
  // Setting fields and reading values must not start the answer, or headers added later would come
  // too late.
  EXPECT_EQ(Sent(), "");
}

TEST_F(SupportFunctionTest, MissingLayersGiveNothingFound) {
  Get();
  // Removes the fake layers that SetUp installed, as on a server where they are not present; only
  // request processing stays.
  ws_->hooks = RUVOWorkingSetHooks{};
  ws_->hooks.processRequest = Processed;
  // A pointer that is neither null nor valid, so a null afterwards shows that the call wrote it.
  char* text = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(Call(HSE_REQ_PARSE_METHOD, "+", nullptr, &text), kTrue);
  EXPECT_EQ(text, nullptr);
  char buffer[16] = "keep";
  DWORD size = sizeof buffer;
  EXPECT_EQ(Call(HSE_REQ_USER_DIRECTORY, nullptr, &size, buffer), kTrue);
  EXPECT_STREQ(buffer, "keep");
  // Without a directory to report, the size is left as it was, unlike the size protocol, which
  // writes the length needed.
  EXPECT_EQ(size, sizeof buffer);
  VxlUploadRequest upload{0, "p", "d", 0};
  EXPECT_EQ(Call(HSE_REQ_PARSE_MULTIFORM, &upload, &size, buffer), kTrue);
  EXPECT_EQ(upload.status, kUploadFailed);
  EXPECT_EQ(Call(HSE_REQ_ISAPI_REGISTRATION), kTrue) << "no started server: no pass";
}

// ---- codes that do nothing, and calls that find nobody to answer ----

TEST_F(SupportFunctionTest, UnknownAndEmptyCodesChangeNothing) {
  // Holds numbers below, between and just above the codes in use, and the largest DWORD. Size,
  // word and buffer are all valid, so a code that did act would leave a trace in one of them, in
  // the answer or in the status.
  const DWORD codes[] = {0, 2, 4, 5, 999, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1500, 1999, 2022, 3000,
                         0xFFFFFFFFu};
  for (DWORD code : codes) {
    Get();
    uint32_t word = 0xABCDEF01;
    DWORD size = 4;
    char buffer[8] = "same";
    EXPECT_EQ(Call(code, buffer, &size, &word), kTrue) << code;
    EXPECT_EQ(word, 0xABCDEF01u) << code;
    EXPECT_EQ(size, 4u) << code;
    EXPECT_STREQ(buffer, "same") << code;
    EXPECT_EQ(Sent(), "") << code;
    EXPECT_EQ(ecb_->dwHttpStatusCode, 0u) << code;
    TearDown();
    request_ = nullptr;
    peer_ = -1;
    seen = &seen_;
  }
}

TEST_F(SupportFunctionTest, ClosedOrRawConnectionsGetNothingDone) {
  // The bytes do not begin with a request method, so the parser leaves the method at kMethodNone;
  // the ASSERT keeps the rest from testing the wrong thing.
  Request("\x01\x02raw\r\n\r\n");
  ASSERT_EQ(request_->method, kMethodNone);
  DWORD address = 5;
  // Differs from the 5 in address, so a written value can be told from an untouched one.
  request_->clientAddress = 9;
  EXPECT_EQ(Call(HSE_REQ_CLIENT_ADDRESS, nullptr, nullptr, &address), kTrue);
  EXPECT_EQ(address, 5u) << "raw data is not HTTP/1.x";
  EXPECT_EQ(Call(HSE_REQ_SEND_RESPONSE_HEADER, "200 OK"), kTrue);
  EXPECT_EQ(Sent(), "");

  TearDown();
  request_ = nullptr;
  peer_ = -1;
  seen = &seen_;
  Get();
  close(request_->socket);
  // Follows the close at once, so that later calls see a closed connection and TearDown does not
  // close the descriptor again.
  request_->socket = -1;
  request_->clientAddress = 9;
  EXPECT_EQ(Call(HSE_REQ_CLIENT_ADDRESS, nullptr, nullptr, &address), kTrue);
  EXPECT_EQ(address, 5u) << "closed";
  EXPECT_EQ(Call(HSE_REQ_SEND_BUFFER_FORM, nullptr, nullptr, const_cast<char*>("x")), kTrue);
}

// ---- one extension, every code ----

struct ExtensionLog {
  // One pair of code and return value for each call, in the order made.
  std::vector<std::pair<DWORD, BOOL>> results;
};
// The extension function receives nothing but its control block, so the log has to be reached from
// outside, as with seen.
ExtensionLog* extensionLog = nullptr;

// An extension as the survey pages are written: it learns about the
// request through the block and answers with a form.
DWORD TestExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  // Stores the result instead of checking it; the test looks through the log once the extension
  // has returned.
  auto call = [ecb](DWORD code, const void* buffer, DWORD* size, void* dataType) {
    BOOL r = ecb->ServerSupportFunction(ecb->ConnID, code, const_cast<void*>(buffer), size,
                                        static_cast<DWORD*>(dataType));
    extensionLog->results.emplace_back(code, r);
  };
  char text[300];
  DWORD size = sizeof text;
  uint32_t word = 0;
  DWORD value = 0;
  void* pointer = nullptr;
  call(HSE_REQ_ISAPI_DEBUG, nullptr, &size, text);
  // Codes that take a size may overwrite it with the length needed, so it is set back to the full
  // room before each such call.
  size = sizeof text;
  call(HSE_REQ_USER_DIRECTORY, nullptr, &size, text);
  call(HSE_REQ_CHECK_SECURITY, "SurveySample", nullptr, &value);
  size = sizeof text;
  call(HSE_REQ_GET_COOKIE, &word, &size, text);
  call(HSE_REQ_PARSE_METHOD, "+", nullptr, &pointer);
  call(HSE_REQ_GET_FORM_VALUE, nullptr, nullptr, &pointer);
  call(HSE_REQ_GET_HTTP_HANDLE, nullptr, nullptr, &pointer);
  size = sizeof text;
  call(HSE_REQ_CACHE_FILE, &word, &size, text);
  call(HSE_REQ_SET_CONTENT_TYPE, "text/html", nullptr, nullptr);
  call(HSE_REQ_ADD_HTTP_HEADER, "X-Extension: survey", nullptr, nullptr);
  VxlUploadRequest upload{0, "f", "/tmp", 0};
  size = sizeof text;
  call(HSE_REQ_PARSE_MULTIFORM, &upload, &size, text);
  call(HSE_REQ_SET_FORM_TAG, "Tag", nullptr, const_cast<char*>("v"));
  for (DWORD code : {HSE_REQ_CONFIGURATION_BASE, HSE_REQ_DEFAULT_LANGUAGE, HSE_REQ_LANGUAGE}) {
    size = sizeof text;
    call(code, nullptr, &size, text);
  }
  call(HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &value);
  call(HSE_REQ_CLIENT_ADDRESS, nullptr, nullptr, &value);
  call(HSE_REQ_ISAPI_REGISTRATION, nullptr, nullptr, nullptr);
  // Read only now, from the block, as an extension finds the page it was asked for. The test has
  // to set this path before it runs the function.
  const char* form = static_cast<const char*>(ecb->lpszPathTranslated);
  DWORD length = static_cast<DWORD>(strlen(form));
  // Comes last because it sends the answer: the content type and the extra header set above must
  // be in place by then.
  call(HSE_REQ_SEND_GENERIC_FORM, nullptr, &length, const_cast<char*>(form));
  return HSE_STATUS_SUCCESS;
}

// Uses a started server instead of the fixture's hand-filled working set, because the registration
// code runs a configuration pass only there. The request is still built by hand and handed
// straight to the extension.
TEST(SupportFunctionExtension, EveryCodeInOneRequestOfAStartedServer) {
  TempDir dir;
  Seen local;
  seen = &local;
  ExtensionLog log;
  extensionLog = &log;
  // Several hooks stay unset, among them those for parsing, uploads and access rights. Their codes
  // are called all the same and must return kTrue.
  RUVOWorkingSetHooks hooks{};
  hooks.processRequest = Processed;
  hooks.readAccessList = AccessList;
  hooks.processHtmlForm = Engine;
  hooks.buildUserPath = UserPath;
  uint16_t primary = servertest::FreePort(), low = servertest::FreePort();
  RUVOStartupRecord record = servertest::TestRecord(dir.path(), primary, low, low);
  RUVOWorkingSet* ws = nullptr;
  ASSERT_EQ(RUVOStartupHTTPServerWithHooks(&record, &hooks, &ws), 0);
  ASSERT_NE(ws, nullptr);
  // Starting up may read the access lists too, so the pass made by the registration code is
  // counted from here.
  int listsAtStart = local.accessLists;

  VxlPoolGroup group = kPoolNewGroup;
  auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws->poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = ws;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  request->socket = pair[0];
  request->acceptedSocket = pair[0];
  std::string bytes = "GET /Survey/page.htm HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(pair[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  shutdown(pair[1], SHUT_WR);
  VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                   &request->parsePosition);
  request->httpStatus = 200;
  std::string page = dir / "page.htm";
  WriteBytes(page, "page body");
  EXTENSION_CONTROL_BLOCK* ecb = VxlRuvoInitControlBlock(request);
  ASSERT_NE(ecb, nullptr);
  VxlRuvoPutServerVariable(request, "PATH_TRANSLATED", nullptr, page.c_str(), 1);
  VxlRuvoSetControlBlockPath(request);

  EXPECT_EQ(TestExtensionProc(ecb), HSE_STATUS_SUCCESS);
  // One entry for each call in TestExtensionProc: fifteen up to the end of its loop, then four
  // more.
  ASSERT_EQ(log.results.size(), 19u);
  for (const auto& [code, result] : log.results) EXPECT_EQ(result, kTrue) << code;
  EXPECT_EQ(local.accessLists, listsAtStart + 1) << "the registration code ran a configuration pass";
  EXPECT_EQ(local.engineMode, 2001);

  std::string answer;
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 ", 0), 0u) << answer;
  // Two spaces are right here: the stored value keeps the space after the colon, and writing the
  // header puts another in front of it.
  EXPECT_NE(answer.find("X-Extension:  survey\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 9), "page body");

  close(pair[1]);
  if (request->socket >= 0) close(request->socket);
  // The request lies in this group, so its socket is read and closed first. The group belongs to
  // the server's pools and is cleared while the working set still exists, before the shutdown.
  VxlRuvoClearPool(ws->poolRoot, request->poolGroup, VXL_HERE);
  EXPECT_EQ(RUVOShutdownHTTPServer(ws), 0);
  // Both point at locals of this test. They are cleared after the shutdown, so a hook called while
  // the server stops still finds its record.
  seen = nullptr;
  extensionLog = nullptr;
}

}  // namespace
