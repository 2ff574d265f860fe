// Response writer: raw sends, the header line writer and its refusals, the
// status phrases, whole answers as exact bytes (Date normalised), pages
// built from text bodies with and without a template engine, streamed file
// bodies, peers that go away, and the files that are never served.
#include "server/http/response.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/os_layer.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// The pattern stops at the carriage return, so just the value of the Date line is replaced and the
// lines around it stay exact. FileAnswerHasTheHeadersInOrderAndTheBytes checks the form of the
// real date separately.
std::string NormaliseDate(const std::string& answer) {
  return std::regex_replace(answer, std::regex("Date: [^\r]*\r\n"), "Date: <date>\r\n");
}

// The head and the body of an answer.
std::string Head(const std::string& answer) {
  // The first blank line splits the answer. Adding 4 keeps its CR LF CR LF with the head, so Head
  // followed by Body gives the whole answer back. Without a blank line everything counts as head
  // and the body is empty.
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(0, end + 4);
}
std::string Body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Bytes with no repeating period a lost or doubled chunk could hide in.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The fixed seed makes the bytes the same on each run, so a test can compare against a second
  // copy. The unsigned arithmetic wraps at 32 bits by definition.
  uint32_t x = 0x12345678u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // The byte is taken from bits 23 to 30, because the low bits of such a generator repeat
    // quickly: its lowest eight would start over after 256 bytes, and a lost chunk of that size
    // would go unseen.
    bytes[i] = static_cast<char>(x >> 23);
  }
  return bytes;
}

// A stand-in template engine: the form beside the page name (".frm" for
// ".htm") is copied to the page with every "<!.Name>" marker replaced by
// "[Name]"; the mode says how it misbehaves.
enum class EngineMode { kExpand, kFail, kFailExtensionForms, kLeaveNoPage };
// The engine hook is a plain function without a context argument, so the wanted behaviour and the
// observed calls pass through these globals. They outlive a test, which is why SetUp resets them.
EngineMode engineMode = EngineMode::kExpand;
int engineCalls = 0;
int engineSearch = -1;

// Returns 0 for success and 1 for failure. The call is counted and its search argument kept before
// anything can fail, so tests can also count refused calls.
int FakeEngine(HTTPRequestPacket*, int mode, int search, char* path, const RUVOHtmlTag*, uint32_t* changes) {
  ++engineCalls;
  engineSearch = search;
  if (mode != kHttpSendForm) return 1;
  std::string page = path;
  // The path has to end in a four-character extension: "a.htm" loses ".htm" and becomes "a.frm".
  // The form must already be on disk when the engine is called.
  std::string form = page.substr(0, page.size() - 4) + ".frm";
  std::string text = ReadBytes(form);
  if (engineMode == EngineMode::kFail) return 1;
  // A form that does not contain "vxlhsrf" fails, while the server's own response page, whose
  // template carries that name, is still built. This lets a test see the error page go through the
  // engine after the first form failed.
  if (engineMode == EngineMode::kFailExtensionForms && text.find("vxlhsrf") == std::string::npos) return 1;
  if (engineMode == EngineMode::kLeaveNoPage) {
    // Pages of earlier cases stay (the request road removes them): gone.
    std::filesystem::remove(page);
    // Success is reported although no page exists, so the caller can notice it only by looking for
    // the file.
    return 0;
  }
  // The rest of a marker up to ">" is dropped, so "<!.StringHttpRequest=StatusCode>" becomes
  // "[StringHttpRequest]". Markers of the "<!=Name>" kind do not match and stay in the page as
  // they are.
  std::string out = std::regex_replace(text, std::regex("<!\\.([A-Za-z]+)[^>]*>"), "[$1]");
  WriteBytes(page, out);
  *changes |= 1;
  return 0;
}

// The value is handed back without looking at the record, so a test may pass a pointer that is no
// real extension record.
uint32_t extensionFlagsValue = 0;
uint32_t ExtensionFlags(const RUVOIsapiExtensionRecord*) { return extensionFlagsValue; }

// Holds one request at a time, joined to the test by a socket pair: the writer sends on the
// request's socket and the test reads from peer_. Small sends can be checked with Pending. Whole
// answers need the order StartReading, send, Finish, which Respond wraps up.
class ResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engineMode = EngineMode::kExpand;
    engineCalls = 0;
    engineSearch = -1;
    extensionFlagsValue = 0;
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->realm, sizeof ws_->realm, "%s", "Survey Realm");
    // The port shows up in the cache directory name as four hex digits: 2301 is 0x08FD, hence the
    // "PORT08FD" in the expected paths.
    ws_->portWord = 2301;
    NewRequest();
  }
  void TearDown() override { EndRequest(); }

  void NewRequest() {
    // The allocation gets the address of the group and the resulting value is kept in the request.
    // Strings stored later go into that same group, so EndRequest can clear them together with the
    // request.
    VxlPoolGroup group = kPoolNewGroup;
    request_ = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request_);
    request_->poolGroup = group;
    request_->workingSet = ws_.get();
    // The defaults describe a plain HTTP/1.0 GET that succeeded. They are set after
    // VxlRuvoInitializeRequest so that it cannot overwrite them, and tests change just the fields
    // they are about.
    request_->method = kMethodGet;
    request_->versionMajor = 1;
    request_->versionMinor = 0;
    request_->httpStatus = 200;
    int pair[2];
    // A failed ASSERT_EQ leaves this function but not the test that called it, and it compiles
    // here because the function returns void.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request_->socket = pair[0];
    request_->acceptedSocket = pair[0];
    peer_ = pair[1];
  }

  void EndRequest() {
    if (reader_.joinable()) reader_.join();
    if (request_ == nullptr) return;
    // A response page leaves the form lock held after the answer, as
    // ResponsePageIsANamedFormUnderTheFormLock checks. It has to be given back here before another
    // request starts.
    if (request_->formLockHeld) OSEndCriticalSection(kSectionForms, VXL_HERE);
    // Finish has often closed the socket already; this call covers tests that end without it.
    CloseHttp(&request_->socket);
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
    // The group is read from the request, so this must come before the pointer is dropped. Setting
    // request_ to null afterwards makes a second EndRequest return early.
    VxlRuvoClearPool(ws_->poolRoot, request_->poolGroup, VXL_HERE);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
    request_ = nullptr;
  }

  // Gives a fresh request on the same working set and directory. Files written earlier, installed
  // hooks and engineCalls carry over, so a test that counts calls per round must reset the counter
  // itself.
  void Renew() {
    EndRequest();
    NewRequest();
  }

  // Reads everything the writer sends, from a thread, since answers may
  // exceed the socket buffer.
  void StartReading() {
    // The thread works on its own copy of the descriptor, so it does not read peer_ while the test
    // may change it.
    int peer = peer_;
    reader_ = std::thread([this, peer] {
      char chunk[65536];
      for (;;) {
        // The loop ends when recv gives 0, which happens once the writer's end is closed, or on an
        // error. Until then the thread waits for more.
        ssize_t n = recv(peer, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received_.append(chunk, static_cast<size_t>(n));
      }
    });
  }
  // Ends the connection as the request's end does and gives what arrived.
  std::string Finish() {
    // The close must come before the join: the reader stops at the end of the stream, and joining
    // first would wait forever. After the join received_ belongs to this thread alone and needs no
    // lock. Swapping it out leaves it empty for the next answer.
    CloseHttp(&request_->socket);
    if (reader_.joinable()) reader_.join();
    std::string all;
    all.swap(received_);
    return all;
  }

  // The writer's return value is left in result_ for the tests that check it; the return value
  // here is the bytes that arrived.
  std::string Respond() {
    StartReading();
    result_ = SendHttpResponse(request_);
    return Finish();
  }

  void Path(const std::string& path) {
    snprintf(request_->translatedPath, sizeof request_->translatedPath, "%s", path.c_str());
  }
  // Text, length and kind are set together, since a body in memory needs all three. Tests that
  // want another kind must change bodyKind after this call.
  void TextBody(const char* text) {
    VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &request_->body, text, VXL_HERE);
    request_->responseLength = static_cast<int>(strlen(text));
    request_->bodyKind = kBodyText;
  }
  void Store(char** target, const char* text) {
    VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, target, text, VXL_HERE);
  }
  void AddHeader(const char* name, const char* value) {
    auto* entry = VxlRuvoNew<VxlHeaderEntry>(&ws_->poolRoot, &request_->poolGroup, 1, VXL_HERE);
    VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &entry->name, name, VXL_HERE);
    VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &entry->value, value, VXL_HERE);
    // Walking the links instead of the entries lets an empty list and a filled one be handled
    // alike. Appending keeps the order of the calls, which the expected header order relies on.
    VxlHeaderEntry** tail = &request_->responseHeaders;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
  }
  // What arrived on the peer without waiting.
  std::string Pending() {
    std::string all;
    char chunk[4096];
    for (;;) {
      // Without waiting, an empty queue gives an error and ends the loop while the connection
      // stays open. This suits small sends made without the reader thread, which would otherwise
      // compete for the same bytes.
      ssize_t n = recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }
  // The names are copied and nothing is deleted, so a test can still read the files afterwards.
  std::vector<std::string> DeleteStack() {
    std::vector<std::string> names;
    for (VxlFileNameEntry* e = request_->filesToDelete; e; e = e->next) names.push_back(e->name);
    return names;
  }

  TempDir dir_;
  // The request comes from this set's pools, so it has to be ended in TearDown, before the set is
  // destroyed with the fixture.
  std::unique_ptr<RUVOWorkingSet> ws_;
  HTTPRequestPacket* request_ = nullptr;
  int peer_ = -1;
  int result_ = -1;
  std::thread reader_;
  std::string received_;
};

// ---- status phrases ----

TEST(StatusPhrase, TableCodesAndClassTexts) {
  // Codes with a row give its exact wording. Others get a text built from their hundreds: 299 is
  // Success and 415 is Client Error, while values outside 100 to 599, such as 42, 600 and 777, are
  // Reserved.
  const struct {
    int code;
    const char* phrase;
  } cases[] = {
      {100, "Continue"},
      {101, "Switching Protocol"},
      {200, "Ok"},
      {203, "Non Authoritative Information"},
      {206, "Partial Content"},
      {302, "Moved Temporarily"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Length Required"},
      {411, "Precondition Failed"},
      {412, "Request Entity Too Large"},
      {413, "Request Uri Too Large"},
      {414, "Unsupported Media Type"},
      {450, "Elm Login Required"},
      {500, "Internal Server Error"},
      {503, "Service unavailable"},
      {505, "Version Not Supported"},
      {510, "Not Extended"},
      {299, "Status Code Class, Success, Code 299"},
      {777, "Status Code Class, Reserved, Code 777"},
      {150, "Status Code Class, Informational, Code 150"},
      {399, "Status Code Class, Redirection, Code 399"},
      {415, "Status Code Class, Client Error, Code 415"},
      {599, "Status Code Class, Server Error, Code 599"},
      {42, "Status Code Class, Reserved, Code 42"},
      {600, "Status Code Class, Reserved, Code 600"},
  };
  for (const auto& c : cases) {
    char buffer[kHttpPhraseSize];
    EXPECT_STREQ(VxlRuvoGetHttpStatusPhrase(c.code, buffer), c.phrase) << c.code;
  }
  // Without a buffer the thread's own one holds the phrase.
  EXPECT_STREQ(VxlRuvoGetHttpStatusPhrase(404, nullptr), "Not Found");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal
  // before the minus is applied. With its sign it is also the longest number the phrase can hold.
  EXPECT_STREQ(VxlRuvoGetHttpStatusPhrase(-2147483647 - 1, nullptr),
               "Status Code Class, Reserved, Code -2147483648");
}

// ---- raw sends and the line writer ----

TEST_F(ResponseTest, RawSendResults) {
  // The count starts at -1 to prove that a send on a closed connection writes 0 into it and does
  // not leave it alone.
  int sent = -1;
  int closed = -1;
  EXPECT_EQ(VxlRuvoSendHttp(&closed, "x", 1, &sent), 1);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(VxlRuvoSendHttp(&request_->socket, "x", 0, &sent), 0);
  EXPECT_EQ(VxlRuvoSendHttpBytes(&request_->socket, "abc", 3, &sent), 0);
  EXPECT_EQ(sent, 3);
  // Nothing stands before "abc", so the send of length 0 succeeded without putting a byte on the
  // connection.
  EXPECT_EQ(Pending(), "abc");
}

TEST_F(ResponseTest, RawSendFinishesBeyondTheSocketBuffer) {
  // Three megabytes do not fit the socket buffer, so the writer must carry on after partial sends,
  // and the reader has to run before the send starts or the send could not finish.
  const std::string bytes = Pattern(3 * 1024 * 1024);
  StartReading();
  int sent = 0;
  EXPECT_EQ(VxlRuvoSendHttp(&request_->socket, bytes.data(), static_cast<int>(bytes.size()), &sent), 0);
  EXPECT_EQ(sent, static_cast<int>(bytes.size()));
  // Compared as a truth value, so a failure does not print megabytes of bytes.
  EXPECT_TRUE(Finish() == bytes);
}

TEST_F(ResponseTest, StalledReaderIsGivenUpAfterTheSendTimeOut) {
  // The limit is 200 milliseconds, given in microseconds. No reader is started, so the buffer
  // fills up and the send runs into this limit.
  timeval limit{0, 200 * 1000};
  ASSERT_EQ(setsockopt(request_->socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
  const std::string bytes = Pattern(4 * 1024 * 1024);
  int sent = 0;
  int result = VxlRuvoSendHttp(&request_->socket, bytes.data(), static_cast<int>(bytes.size()), &sent);
  EXPECT_EQ(result, ETIMEDOUT);
  // The first bytes still fit the buffer before the stall, so the count must lie strictly between
  // zero and the full size.
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(bytes.size()));
  // The connection is closed and marked with -1, so nothing more can be added to an answer that
  // was cut in the middle.
  EXPECT_EQ(request_->socket, -1);
  // Later sends on the closed connection are dropped at once.
  EXPECT_EQ(VxlRuvoSendHttp(&request_->socket, "x", 1, nullptr), 1);
  // The two senders report in opposite ways: the raw one gives 0 for success, the line writer
  // gives 1 for a sent line and 0 for one that was not sent.
  EXPECT_EQ(VxlRuvoSendHttpString(&request_->socket, "Date: %s", "x"), 0);
}

TEST_F(ResponseTest, GonePeerIsAnErrorNotTheEndOfTheProcess) {
  // With the default disposition a stray SIGPIPE would end the test.
  struct sigaction standard {}, previous {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, &previous);
  close(peer_);
  peer_ = -1;
  int result = VxlRuvoSendHttp(&request_->socket, "hello", 5, nullptr);
  // The earlier disposition is put back before the checks, so it is restored whatever they find.
  sigaction(SIGPIPE, &previous, nullptr);
  // Which of the two errors the system reports for a closed peer can vary, so both are accepted.
  EXPECT_TRUE(result == EPIPE || result == ECONNRESET) << result;
  EXPECT_EQ(request_->socket, -1);
}

TEST_F(ResponseTest, LineWriterConversionsAndRefusals) {
  const std::string longText(5000, 'v');
  // These two strings sit on either side of a limit: 483 literal characters before a number are
  // written, 484 are refused. Text passed through %s has no such limit here, as the 5000-character
  // argument shows.
  const std::string longLiteral = std::string(484, 'L') + "%d";
  const std::string fitLiteral = std::string(483, 'L') + "%d";
  const struct {
    const char* name;
    // The line writer takes variable arguments, so each case wraps its call in a lambda. Only a
    // lambda without captures converts to a function pointer, which is why the long strings come
    // in as parameters: the long text, the literal over the limit and the one that fits.
    int (*send)(int*, const std::string&, const std::string&, const std::string&);
    int result;
    std::string bytes;
  } cases[] = {
      {"text", [](int* s, const std::string&, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, "Content-type: %s", "text/html");
       }, 1, "Content-type: text/html\r\n"},
      {"numbers", [](int* s, const std::string&, const std::string&, const std::string&) {
         // A width of 3 pads on the left: the 5 becomes two spaces and a digit, and with the space
         // of the format that makes three spaces.
         return VxlRuvoSendHttpString(s, "HTTP/%d.%d %3d %s", 1, 0, 5, "x");
       }, 1, "HTTP/1.0   5 x\r\n"},
      {"negative and wide", [](int* s, const std::string&, const std::string&, const std::string&) {
         // The width is a minimum, so 12345 is written in full.
         return VxlRuvoSendHttpString(s, "%d|%3d", -12, 12345);
       }, 1, "-12|12345\r\n"},
      {"empty line", [](int* s, const std::string&, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, "");
       }, 1, "\r\n"},
      {"long argument", [](int* s, const std::string& text, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, "X: %s;", text.c_str());
       }, 1, "X: " + longText + ";\r\n"},
      {"literal at the number limit", [](int* s, const std::string&, const std::string&, const std::string& fit) {
         return VxlRuvoSendHttpString(s, fit.c_str(), 7);
       }, 1, std::string(483, 'L') + "7\r\n"},
      {"literal over the number limit", [](int* s, const std::string&, const std::string& over, const std::string&) {
         return VxlRuvoSendHttpString(s, over.c_str(), 7);
       }, 0, ""},
      {"unsupported conversion", [](int* s, const std::string&, const std::string&, const std::string&) {
         // The part before the bad conversion is fine on its own, yet no byte arrives: a line is
         // either sent whole or not at all.
         return VxlRuvoSendHttpString(s, "Before %s then %x", "sent?", 1);
       }, 0, ""},
      {"two-digit width", [](int* s, const std::string&, const std::string&, const std::string&) {
         // The case name means a width of two. %2d is refused although %3d is accepted above.
         return VxlRuvoSendHttpString(s, "A %2d", 1);
       }, 0, ""},
      {"percent at the end", [](int* s, const std::string&, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, "100%");
       }, 0, ""},
      {"null format", [](int* s, const std::string&, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, nullptr);
       }, 0, ""},
      {"null text argument", [](int* s, const std::string&, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, "A: %s", static_cast<const char*>(nullptr));
       }, 0, ""},
      {"carriage return in an argument", [](int* s, const std::string&, const std::string&, const std::string&) {
         // A line break inside an argument would start a header line of its own, so the whole line
         // is refused. The same holds for a lone carriage return here and for a lone line feed in
         // the next case.
         return VxlRuvoSendHttpString(s, "Set-Cookie: %s", "a=1\rInjected: yes");
       }, 0, ""},
      {"line feed in a later argument", [](int* s, const std::string&, const std::string&, const std::string&) {
         return VxlRuvoSendHttpString(s, "%s: %s", "Location", "/x\nSet-Cookie: evil");
       }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(&request_->socket, longText, longLiteral, fitLiteral), c.result);
    // Reading after each case empties the connection, so bytes of one case cannot be taken for
    // those of the next.
    EXPECT_EQ(Pending(), c.bytes);
    // A refused line leaves the connection open, unlike a failed send, and the remaining cases use
    // the same socket.
    EXPECT_NE(request_->socket, -1);
  }
}

// ---- types ----

TEST(MimeTypes, PrefixRowsInOrderAndTheEndRow) {
  // Extensions match by prefix and without regard to case: ".html" is found through ".htm", but
  // ".jpeg" does not begin with ".jpg" and falls to the end row. Order matters as well, since
  // ".json" also begins with ".js" and must still get its own type.
  const struct {
    const char* path;
    const char* type;
    int kind;
  } cases[] = {
      {"/h/index.htm", "text/html", kBodyText},
      {"/h/index.html", "text/html", kBodyText},
      {"/h/INDEX.HTM", "text/html", kBodyText},
      {"report.HTML", "text/html", kBodyText},
      {"/h/notes.txt", "text/plain", kBodyText},
      {"/h/logo.GIF", "image/gif", kBodyBinary},
      {"/h/photo.jpg", "image/jpeg", kBodyBinary},
      {"/h/photo.jpeg", "text/html", kBodyUnknown},
      {"/h/a.idi", "application/x-survey-idi", kBodyBinary},
      {"/h/a.dll", "application/octet-stream", kBodyBinary},
      {"/h/a.pdf", "application/pdf", kBodyBinary},
      {"/h/a.xls", "application/vnd.ms-excel", kBodyBinary},
      {"/h/site.css", "text/css", kBodyText},
      {"/h/app.js", "application/javascript", kBodyText},
      {"/h/data.json", "application/json", kBodyText},
      {"/h/icon.png", "image/png", kBodyBinary},
      {"/h/icon.svg", "image/svg+xml", kBodyText},
      {"/h/favicon.ico", "image/x-icon", kBodyBinary},
      {"archive.zip", "text/html", kBodyUnknown},
      {"/h/README", "text/html", kBodyUnknown},
      {"/h.d/README", "text/html", kBodyUnknown},
      {"", "text/html", kBodyUnknown},
  };
  for (const auto& c : cases) {
    // The row is used without a null check, because a path that matches nothing, even an empty
    // one, gives the end row: text/html with an unknown body kind.
    const VxlMimeType* row = VxlRuvoFindMimeType(c.path);
    EXPECT_STREQ(row->contentType, c.type) << c.path;
    EXPECT_EQ(row->bodyKind, c.kind) << c.path;
  }
}

// ---- whole answers ----

TEST_F(ResponseTest, FileAnswerHasTheHeadersInOrderAndTheBytes) {
  const std::string gif = Pattern(10000);
  WriteBytes(dir_ / "logo.gif", gif);
  Path(dir_ / "logo.gif");
  // Preparation comes first: it settles the status that SendHttpResponse then writes.
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  EXPECT_EQ(request_->httpStatus, 200);
  std::string answer = Respond();
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(NormaliseDate(Head(answer)),
            "HTTP/1.0 200 Ok\r\n"
            "Date: <date>\r\n"
            "Server: VexlanHTTPServer/2.1\r\n"
            "Content-type: image/gif\r\n"
            "Content-length: 10000\r\n"
            "\r\n");
  EXPECT_TRUE(Body(answer) == gif);
  // NormaliseDate hides the real value above, so the form of the date is checked here on the raw
  // answer.
  EXPECT_TRUE(std::regex_search(answer, std::regex("Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} "
                                                   "[A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n")));
}

TEST_F(ResponseTest, UnchangedFileIsA304WithoutBodyOrContentHeaders) {
  for (const char* name : {"logo.gif", "page.htm"}) {
    SCOPED_TRACE(name);
    Renew();
    WriteBytes(dir_ / name, "content");
    Path(dir_ / name);
    ASSERT_EQ(ProcessHttpFile(request_), 0);
    ASSERT_NE(request_->lastModified, nullptr);
    // The string lives in the pool of the current request, so it is copied before Renew ends that
    // request.
    std::string since = request_->lastModified;
    // The date goes back in lower case and with a length added, and must still match. The length
    // is the true one: "content" has 7 bytes.
    for (char& c : since) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    since += "; length=7";

    Renew();
    Path(dir_ / name);
    VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &request_->ifModifiedSince, since.c_str(), VXL_HERE);
    ASSERT_EQ(ProcessHttpFile(request_), 0);
    EXPECT_EQ(request_->httpStatus, 304);
    EXPECT_EQ(NormaliseDate(Respond()),
              "HTTP/1.0 304 Not Modified\r\n"
              "Date: <date>\r\n"
              "Server: VexlanHTTPServer/2.1\r\n"
              "\r\n");
  }
  // An older date is not a match: the file is sent.
  Renew();
  Path(dir_ / "logo.gif");
  VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &request_->ifModifiedSince,
                    "Sun, 06 Nov 1994 08:49:37 GMT", VXL_HERE);
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  EXPECT_EQ(request_->httpStatus, 200);
  EXPECT_EQ(Body(Respond()), "content");
}

TEST_F(ResponseTest, MethodNotAllowedHasHeadersOnlyForHead) {
  // A GET of the same status shows the page that HEAD only announces.
  request_->httpStatus = 405;
  // The size of this page is the Content-length the HEAD answer must announce below, so both
  // requests have to lead to a page of the same size.
  std::string page = Body(Respond());
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("HTTP Status 405, Method Not Allowed"), std::string::npos);

  Renew();
  request_->method = kMethodHead;
  request_->httpStatus = 405;
  EXPECT_EQ(NormaliseDate(Respond()),
            "HTTP/1.0 405 Method Not Allowed\r\n"
            "Date: <date>\r\n"
            "Server: VexlanHTTPServer/2.1\r\n"
            "Content-type: text/html\r\n"
            "Content-length: " +
                std::to_string(page.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "Allow: GET, POST, OPTIONS\r\n"
                "\r\n");
}

TEST_F(ResponseTest, UnauthorizedCarriesTheRealmAndNoContentHeaders) {
  request_->httpStatus = 401;
  VxlRuvoCopyString(&ws_->poolRoot, &request_->poolGroup, &request_->responseCookie, "Vexlan-RUVD=abc; path=/",
                    VXL_HERE);
  std::string answer = Respond();
  // The answer has a body but neither a type nor a length, so the client finds the end of the body
  // by the connection closing.
  EXPECT_EQ(NormaliseDate(Head(answer)),
            "HTTP/1.0 401 Unauthorized\r\n"
            "WWW-Authenticate: Basic realm=\"Survey Realm\"\r\n"
            "Date: <date>\r\n"
            "Server: VexlanHTTPServer/2.1\r\n"
            "Cache-Control: no-store\r\n"
            "Set-Cookie: Vexlan-RUVD=abc; path=/\r\n"
            "\r\n");
  EXPECT_NE(Body(answer).find("HTTP Status 401, Unauthorized"), std::string::npos);
}

TEST_F(ResponseTest, TextBodyWithCookieAndExtraHeadersInListOrder) {
  TextBody("<HTML>plain</HTML>");
  Store(&request_->contentTypeOut, "text/html");
  Store(&request_->lastModified, "Tue, 01 Jan 2002 00:00:00 GMT");
  Store(&request_->responseCookie, "k=v");
  AddHeader("X-First", "1");
  // The value holds a line break. The expected answer lacks this header completely, not just the
  // part after the break, and the header after it is still sent.
  AddHeader("X-Split", "a\r\nInjected: 1");
  AddHeader("X-Last", "2");
  // This entry is made by hand because AddHeader would give it a name. It is hung behind the three
  // others and must be passed over without leaving a line in the answer.
  auto* nameless = VxlRuvoNew<VxlHeaderEntry>(&ws_->poolRoot, &request_->poolGroup, 1, VXL_HERE);
  request_->responseHeaders->next->next->next = nameless;
  std::string answer = Respond();
  EXPECT_EQ(NormaliseDate(answer),
            "HTTP/1.0 200 Ok\r\n"
            "Date: <date>\r\n"
            "Server: VexlanHTTPServer/2.1\r\n"
            "Content-type: text/html\r\n"
            "Content-length: 18\r\n"
            "Last-modified: Tue, 01 Jan 2002 00:00:00 GMT\r\n"
            "Set-Cookie: k=v\r\n"
            "X-First: 1\r\n"
            "X-Last: 2\r\n"
            "\r\n"
            "<HTML>plain</HTML>");
}

TEST_F(ResponseTest, VersionOfTheStatusLine) {
  // The request's minor version only for extensions that ask for it.
  const struct {
    uint32_t flags;
    bool extension;
    int minor;
    const char* line;
  } cases[] = {
      {32, true, 1, "HTTP/1.1 200 Ok\r\n"},
      {64, true, 1, "HTTP/1.1 200 Ok\r\n"},
      {16, true, 1, "HTTP/1.0 200 Ok\r\n"},
      {32, false, 1, "HTTP/1.0 200 Ok\r\n"},
  };
  // The hook belongs to the working set and not to the request, so it survives the Renew of each
  // round.
  ws_->hooks.extensionFlags = ExtensionFlags;
  for (const auto& c : cases) {
    Renew();
    extensionFlagsValue = c.flags;
    // The address serves just as a non-null mark that an extension is running; ExtensionFlags does
    // not look at it.
    request_->currentExtension = c.extension ? reinterpret_cast<RUVOIsapiExtensionRecord*>(ws_.get()) : nullptr;
    request_->versionMinor = c.minor;
    TextBody("x");
    std::string answer = Respond();
    EXPECT_EQ(answer.substr(0, strlen(c.line)), c.line) << c.flags;
  }
}

TEST_F(ResponseTest, RequestWithoutVersionGetsNothing) {
  request_->versionMajor = 0;
  // A 405 otherwise brings a page, as MethodNotAllowedHasHeadersOnlyForHead shows, so the empty
  // answer here comes from the missing version.
  request_->httpStatus = 405;
  EXPECT_EQ(Respond(), "");
}

TEST_F(ResponseTest, BinaryBodyInMemoryIsNeverSent) {
  TextBody("binary?");
  request_->bodyKind = kBodyBinary;
  StartReading();
  // The refusal is reported by a result code of its own, and no part of the body leaves before it.
  EXPECT_EQ(SendHttpContent(request_), kHttpBodyNotText);
  EXPECT_EQ(Finish(), "");
}

TEST_F(ResponseTest, MethodsWithoutBody) {
  for (int method : {kMethodHead, kMethodPut, kMethodOptions, kMethodNone}) {
    Renew();
    request_->method = method;
    // A body is ready to send, so an empty result is due to the method alone. Sending nothing is a
    // success here, not an error.
    TextBody("body");
    StartReading();
    EXPECT_EQ(SendHttpContent(request_), 0);
    EXPECT_EQ(Finish(), "") << method;
  }
}

// ---- pages without a template engine ----

TEST_F(ResponseTest, MissingFileGetsTheFallbackPageWithTheTextEscaped) {
  Path(dir_ / "absent.htm");
  // A missing file is not a failure of the call: it returns 0 and the outcome is in httpStatus.
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  EXPECT_EQ(request_->httpStatus, 404);
  // What comes back is the unfilled template; the text passed in shows up, escaped, once the page
  // has been built.
  EXPECT_EQ(VxlRuvoGetHttpServerResponse(request_, "<b>\"x\" & 'y'</b>"), HttpServerResponseFormat);
  std::string answer = Respond();
  EXPECT_EQ(answer.substr(0, 24), "HTTP/1.0 404 Not Found\r\n");
  std::string body = Body(answer);
  EXPECT_NE(body.find("HTTP Status 404, Not Found"), std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;&quot;x&quot; &amp; &#039;y&#039;&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(body.find("<b>"), std::string::npos);
  EXPECT_EQ(body.find("<!."), std::string::npos);
  // The length is that of the finished page, after markers were filled in and characters such as
  // "<" grew to "&lt;".
  EXPECT_NE(Head(answer).find("Content-type: text/html\r\nContent-length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
}

TEST_F(ResponseTest, WithoutEngineOnlyBodiesWithoutEngineMarkersAreSent) {
  // A document type and a comment also begin with "<!", but neither is an engine marker, so this
  // body goes out unchanged.
  TextBody("<!DOCTYPE HTML><!-- note --><P>as written</P>");
  std::string answer = Respond();
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 Ok\r\n");
  EXPECT_EQ(Body(answer), "<!DOCTYPE HTML><!-- note --><P>as written</P>");
  EXPECT_EQ(answer.find("Cache-Control"), std::string::npos);

  // One form for each of the marker kinds that need an engine: a dot, a caret, an equals sign and
  // a number sign after "<!".
  for (const char* form : {"<P><!.Greeting></P>", "<!^name=default>", "<!=Title>T<!/Title>", "<!#inc.htm>"}) {
    SCOPED_TRACE(form);
    Renew();
    TextBody(form);
    answer = Respond();
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.0 500 Internal Server Error\r\n");
    EXPECT_NE(Body(answer).find("HTTP Status 500"), std::string::npos);
    // The first "<!" in the answer must be the document type of the 500 page, so no marker stands
    // before it.
    EXPECT_EQ(answer.find("<!"), answer.find("<!DOCTYPE"));
  }
}

// ---- pages with a template engine ----

TEST_F(ResponseTest, TextBodyIsBuiltIntoAPageFile) {
  ws_->hooks.processHtmlForm = FakeEngine;
  TextBody("<P><!.Greeting></P>");
  std::string answer = Respond();
  EXPECT_EQ(engineCalls, 1);
  EXPECT_EQ(engineSearch, 0);
  // The length 17 belongs to the built page "<P>[Greeting]</P>", not to the 19 bytes of the form.
  // Cache-Control appears here but not for a body sent as written.
  EXPECT_EQ(NormaliseDate(answer),
            "HTTP/1.0 200 Ok\r\n"
            "Date: <date>\r\n"
            "Server: VexlanHTTPServer/2.1\r\n"
            "Content-type: text/html\r\n"
            "Content-length: 17\r\n"
            "Cache-Control: no-store\r\n"
            "\r\n"
            "<P>[Greeting]</P>");
  // The form file written for the engine is removed at the request's end.
  std::vector<std::string> stack = DeleteStack();
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].substr(0, (dir_ / "cache/USER0000/PORT08FD/").size()), dir_ / "cache/USER0000/PORT08FD/");
  EXPECT_EQ(stack[0].substr(stack[0].size() - 4), ".frm");
  EXPECT_EQ(ReadBytes(stack[0]), "<P><!.Greeting></P>");
  // A body without a form name does not take the form lock, in contrast to the named response page
  // in the next test.
  EXPECT_FALSE(request_->formLockHeld);
}

TEST_F(ResponseTest, ResponsePageIsANamedFormUnderTheFormLock) {
  ws_->hooks.processHtmlForm = FakeEngine;
  request_->httpStatus = 403;
  std::string answer = Respond();
  // The search argument is 1 for a form with a name of its own and 0 for the unnamed body in the
  // test before.
  EXPECT_EQ(engineSearch, 1);
  EXPECT_TRUE(request_->formLockHeld);
  EXPECT_EQ(answer.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n");
  std::string body = Body(answer);
  EXPECT_NE(body.find("[StringHttpRequest]"), std::string::npos);
  EXPECT_EQ(body.find("<!."), std::string::npos);
  std::vector<std::string> stack = DeleteStack();
  ASSERT_EQ(stack.size(), 1u);
  // The file name comes from the "<!.DOCFORM=vxlhsrf>" marker in the template. With a fixed name,
  // requests would write to the same file, unlike the body form above.
  EXPECT_EQ(stack[0], dir_ / "cache/USER0000/PORT08FD/vxlhsrf.frm");
  EXPECT_EQ(ReadBytes(stack[0]), HttpServerResponseFormat);
}

TEST_F(ResponseTest, PageThatFailsToBuildIsA500NeverARawTemplate) {
  const struct {
    const char* name;
    EngineMode mode;
    const char* body;
    // The mark tells which road built the page: "[StringHttpRequest]" comes from the fake engine,
    // while "HTTP Status 500" in one piece comes from the page filled in without it, because the
    // engine's copy still has a "<!/HttpStatus>" in between.
    const char* bodyMark;  // found only in the page that was sent
  } cases[] = {
      {"engine fails, its 500 page built", EngineMode::kFailExtensionForms, "<P><!.Greeting></P>",
       "[StringHttpRequest]"},
      {"engine fails always", EngineMode::kFail, "<P><!.Greeting></P>", "HTTP Status 500, Internal Server Error"},
      {"engine leaves no page", EngineMode::kLeaveNoPage, "<P><!.Greeting></P>",
       "HTTP Status 500, Internal Server Error"},
      {"form name leaving the directory", EngineMode::kExpand, "<!.DOCFORM=../x><P>x</P>", "[StringHttpRequest]"},
      {"empty form name", EngineMode::kExpand, "<!.DOCFORM=><P>x</P>", "[StringHttpRequest]"},
  };
  ws_->hooks.processHtmlForm = FakeEngine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    engineMode = c.mode;
    TextBody(c.body);
    std::string answer = Respond();
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.0 500 Internal Server Error\r\n");
    // No success line may appear anywhere, so the page has to be built before the status line is
    // sent.
    EXPECT_EQ(answer.find("200 Ok"), std::string::npos);
    std::string body = Body(answer);
    EXPECT_NE(body.find(c.bodyMark), std::string::npos);
    EXPECT_EQ(body.find("<!."), std::string::npos);
    EXPECT_NE(Head(answer).find("Content-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  }
  // The name "../x" would have led from the PORT08FD directory to this file one level up.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cache/USER0000/x.frm"));
}

TEST_F(ResponseTest, FormMarkerWithoutItsEndIsNeverSentRaw) {
  for (bool engine : {true, false}) {
    SCOPED_TRACE(engine);
    Renew();
    // Renew leaves the counter alone, so it is cleared for each round.
    engineCalls = 0;
    ws_->hooks.processHtmlForm = engine ? FakeEngine : nullptr;
    TextBody("<!.DOCFORM=namelonger9><P>x</P>");
    std::string answer = Respond();
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.0 500 Internal Server Error\r\n");
    // The form's text must not reach the client in any way, not even quoted inside the error page.
    EXPECT_EQ(answer.find("namelonger9"), std::string::npos);
    // Only the server's own 500 page went through the engine.
    EXPECT_EQ(engineCalls, engine ? 1 : 0);
  }
}

// ---- files ----

TEST_F(ResponseTest, LargeFileArrivesWhole) {
  // The odd 123 bytes keep the size off any round chunk size, so the last piece is a partial one.
  // In total that is 5242880 + 123 = 5243003, the length expected below.
  const std::string bytes = Pattern(5 * 1024 * 1024 + 123);
  WriteBytes(dir_ / "big.pdf", bytes);
  Path(dir_ / "big.pdf");
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  std::string answer = Respond();
  EXPECT_EQ(result_, 0);
  EXPECT_NE(Head(answer).find("Content-length: 5243003\r\n"), std::string::npos);
  std::string body = Body(answer);
  EXPECT_EQ(body.size(), bytes.size());
  EXPECT_TRUE(body == bytes);
}

TEST_F(ResponseTest, FileFromAnOffset) {
  WriteBytes(dir_ / "a.txt", "0123456789");
  Path(dir_ / "a.txt");
  // Sending starts at byte 4 and runs to the end of the file, so of ten digits the last six
  // arrive.
  request_->fileOffset = 4;
  StartReading();
  EXPECT_EQ(SendHttpContent(request_), 0);
  EXPECT_EQ(Finish(), "456789");
}

TEST_F(ResponseTest, PeerClosingMidFileEndsTheSendOnly) {
  struct sigaction standard {}, previous {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, &previous);
  WriteBytes(dir_ / "big.gif", Pattern(8 * 1024 * 1024));
  Path(dir_ / "big.gif");
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  int peer = peer_;
  size_t got = 0;
  reader_ = std::thread([peer, &got] {
    char chunk[65536];
    // The reader takes at least 300000 of the 8 megabytes and then closes its end, so the writer
    // is still in the middle of the file when the peer goes away.
    while (got < 300000) {
      ssize_t n = recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(peer);
  });
  int result = SendHttpResponse(request_);
  // The counter is shared with the thread without a lock, so it may be read only after this join.
  reader_.join();
  // The thread has closed the descriptor already; without this EndRequest would close the same
  // number again, which may belong to something else by then.
  peer_ = -1;
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(result == EPIPE || result == ECONNRESET) << result;
  EXPECT_EQ(request_->socket, -1);
  EXPECT_GE(got, 300000u);
}

TEST_F(ResponseTest, PathsThatAreNotServableFilesAre404) {
  std::filesystem::create_directories(dir_ / "sub.htm");
  std::filesystem::create_directories(dir_ / ".hidden");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a server
  // that simply opened the path would hang.
  ASSERT_EQ(mkfifo((dir_ / "pipe.htm").c_str(), 0600), 0);
  for (const char* name : {"VXLRUVD.CFG", "vxlruvd.ini", "a.Ini", "VXLRUVD.ACL", "COOKIE.DAT", "console.bug",
                           ".hidden/page.htm", ".htaccess", "real.htm"})
    WriteBytes(dir_ / name, "secret");
  // The target is served under its own name at the end of this test, so the refusal is due to the
  // link.
  std::filesystem::create_symlink(dir_ / "real.htm", dir_ / "link.htm");
  const std::vector<std::string> paths = {
      dir_ / "sub.htm",       dir_ / "pipe.htm",          dir_ / "VXLRUVD.CFG", dir_ / "vxlruvd.ini",
      dir_ / "a.Ini",         dir_ / "VXLRUVD.ACL",       dir_ / "COOKIE.DAT",  dir_ / "console.bug",
      dir_ / ".htaccess",     dir_ / ".hidden/page.htm",  dir_ / "link.htm",    dir_ / "../x/real.htm",
      dir_ / "missing.htm",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Renew();
    Path(path);
    ASSERT_EQ(ProcessHttpFile(request_), 0);
    EXPECT_EQ(request_->httpStatus, 404);
    EXPECT_EQ(request_->responseLength, 0);
    std::string answer = Respond();
    EXPECT_EQ(answer.substr(0, 24), "HTTP/1.0 404 Not Found\r\n");
    // All the files written above contain this word, so finding it would mean that one of them was
    // sent.
    EXPECT_EQ(answer.find("secret"), std::string::npos);
  }
  // A translated path that filled its whole buffer was cut: never served.
  Renew();
  // The buffer is filled to its last byte and has no terminator, the state of a path that did not
  // fit. The real directory is then laid over its start, so the beginning of the path is valid.
  memset(request_->translatedPath, 'a', sizeof request_->translatedPath);
  memcpy(request_->translatedPath, dir_.path().c_str(), dir_.path().size());
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  EXPECT_EQ(request_->httpStatus, 404);
  // The same file under a plain name is served.
  Renew();
  Path(dir_ / "real.htm");
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  EXPECT_EQ(request_->httpStatus, 200);
  EXPECT_EQ(Body(Respond()), "secret");
}

TEST_F(ResponseTest, FileReplacedByAFifoAfterPreparationSendsNoBody) {
  WriteBytes(dir_ / "swap.htm", "text");
  Path(dir_ / "swap.htm");
  ASSERT_EQ(ProcessHttpFile(request_), 0);
  std::filesystem::remove(dir_ / "swap.htm");
  // The swap happens after the file was prepared, so that check no longer describes what is at the
  // path. The send has to look again at what it opens, and must neither wait on the pipe nor
  // report an error.
  ASSERT_EQ(mkfifo((dir_ / "swap.htm").c_str(), 0600), 0);
  StartReading();
  EXPECT_EQ(SendHttpContent(request_), 0);
  EXPECT_EQ(Finish(), "");
}

// ---- the response page template ----

TEST(ResponsePage, LinesAndMarkersInOrder) {
  const std::string page = HttpServerResponseFormat;
  // CR LF after every line but the last; no bare line feeds.
  EXPECT_EQ(page.find("\n"), page.find("\r\n") + 1);
  // Together with the check above this covers each line feed in the page: the one found must
  // follow a carriage return.
  for (size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1)) EXPECT_EQ(page[at - 1], '\r');
  EXPECT_NE(page.substr(page.size() - 2), "\r\n");
  EXPECT_EQ(page.substr(0, page.find("\r\n")), "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">");
  const char* pieces[] = {
      "<!.DOCFORM=vxlhsrf>",
      "<!=Title>Vexlan HTTP Server Response<!/Title>",
      "\"pragma\" CONTENT=\"no-cache\"",
      "\"expires\" CONTENT=\"Tue, 01 Jan 1981 01:00:00 GMT\"",
      "\"content-type\" CONTENT=\"text/html; charset=<!=CharSet>iso-8859-1<!/CharSet>\"",
      "BGCOLOR=\"#FFFFFF\" BACKGROUND=\"/webbum.gif\"",
      "<!=HttpStatus>HTTP Status<!/HttpStatus> <!.StringHttpRequest=StatusCode>, <!.StringHttpRequest=StatusPhrase>",
      "<!=User>User:<!/User>",
      "<!.StringHttpRequest=UserId>",
      "<!=Group>Group: <!/Group>",
      "<!.StringHttpRequest=UserGroup>",
      "<!=Request>Request: <!/Request>",
      "<!.StringHttpRequest=Url>",
      "<!.StringSystemName>",
      "<!.ObjectIpAddresses>",
      "NetworkIpAddressCount",
      "NetworkIpAddresses[i].Address",
      "<!.DebugFormAvailable>",
      "<A HREF=\"/\"><!=DeviceHome>Device Home<!/DeviceHome></A>",
      "history.back()",
      "<!=PreviousPage>Previous Page<!/PreviousPage>",
      "<!.StringHttpRequest=Response>",
      "<HR>",
      "<!=Copyright>",
      "<!.StringWorkingSet=HTTPServerVersion>",
      "<!/Copyright>",
  };
  size_t at = 0;
  for (const char* piece : pieces) {
    // Each search starts behind the previous match, so the pieces must appear in this order and
    // one place cannot count twice. After a miss the position stays, so the remaining pieces are
    // still checked.
    size_t found = page.find(piece, at);
    EXPECT_NE(found, std::string::npos) << piece;
    if (found != std::string::npos) at = found + strlen(piece);
  }
}

}  // namespace
