// Request road: raw requests through a socketpair into the reader, with a
// test extension registered under a prefix; the exact answers, what the
// extension saw, default documents, guards, the login redirect, language
// negotiation, serialisation, OPTIONS and HEAD, raw data and the core's
// own file answers.
#include "server/http/request_road.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "tests/server/server_test_dir.h"

// Drives the HTTP reader in-process: a test registers extensions on its own working set, raw bytes
// go in at one end of a socket pair, and the answer is read back from the same end. Send chains
// the three steps that make, run and close a request; the serialisation test calls them separately
// so that two requests can overlap. Handlers are plain functions without a context argument, so
// they report through file-level variables, which the fixture clears before its tests. A request
// and its pool memory are gone once its exchange is finished, so handlers copy out what the checks
// need.
extern std::atomic<int> VxlRuvoForceBadPostFailure;

namespace {

using servertest::TempDir;
using servertest::WriteBytes;

// What the test extension saw on its last call, and what it answers.
struct Seen {
  // Adds up over the requests of one test, so a second successful Send is expected to give 2, and
  // an unchanged count shows that the handler was not reached.
  int calls = 0;
  std::string method, query, pathInfo, translated, language;
  DWORD total = 0, available = 0;
  bool hadConnection = false;
};
Seen seen;
// Returned by TestExtension as its result. A test sets it before Send to steer what happens after
// the handler, such as the login redirect.
DWORD answer = HSE_STATUS_SUCCESS;

// Copies strings instead of keeping pointers, because Finish clears the request's pool group
// before the test looks at them. A null pointer is recorded as "<null>", so it can be told from an
// empty string.
DWORD TestExtension(EXTENSION_CONTROL_BLOCK* ecb) {
  ++seen.calls;
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  // Checks the link in both directions: the block leads to the request, and the request must lead
  // back to this same block.
  seen.hadConnection = request != nullptr && request->controlBlock == ecb;
  seen.method = ecb->lpszMethod ? ecb->lpszMethod : "<null>";
  seen.query = ecb->lpszQueryString ? ecb->lpszQueryString : "<null>";
  seen.pathInfo = ecb->lpszPathInfo ? ecb->lpszPathInfo : "<null>";
  seen.translated = ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "<null>";
  seen.language = request->language ? request->language : "<null>";
  seen.total = ecb->cbTotalBytes;
  seen.available = ecb->cbAvailable;
  return answer;
}

// A second raw extension, to see the walk go on after "not mine".
int rawSecondCalls = 0;
// Returns a different success code from TestExtension's default, so the raw data test can tell
// whose result ended up in the request.
DWORD RawSecond(EXTENSION_CONTROL_BLOCK*) {
  ++rawSecondCalls;
  return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

class RoadTest : public ::testing::Test {
 protected:
  // The working set must be filled in and the directories made before the first Register call.
  // Tests change flags, hooks and language afterwards, which affects only their own working set.
  void SetUp() override {
    seen = Seen{};
    answer = HSE_STATUS_SUCCESS;
    rawSecondCalls = 0;
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->extensionBase, sizeof ws_->extensionBase, "%s", dir_.path().c_str());
    snprintf(ws_->defaultLanguage, sizeof ws_->defaultLanguage, "%s", "ENG");
    snprintf(ws_->systemName, sizeof ws_->systemName, "%s", "testhost");
    snprintf(ws_->hostName, sizeof ws_->hostName, "%s", "testhost");
    ws_->address = htonl(0x7F000001);
    ws_->portWord = 2301;
    // No listener is needed, since requests get their sockets from NewRequest.
    ws_->listenSocket = -1;
    ws_->flags = 0x80;  // UrlSynchronization off, as by default
    ws_->hooks.processRequest = ProcessHttpRequest;
    ws_->hooks.extensionFlags = VxlRuvoExtensionFlags;
    std::filesystem::create_directories(dir_ / "root");
    std::filesystem::create_directories(dir_ / "test");
    // The root entry has no handler, and its files are answered by the core. The same null handler
    // under another prefix gives 404, as the /Bare case shows.
    Register("/", dir_ / "root", 0, nullptr);
  }
  // Both calls need the working set, so they run here, before the fixture's members are destroyed.
  void TearDown() override {
    VxlRuvoRemoveIsapiExtensions(ws_.get());
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  // The urlBase argument is a directory on disk, not a URL. The assertion leaves only this helper
  // when registration fails, so the calling test still runs on.
  void Register(const std::string& name, const std::string& urlBase, uint32_t flags,
                VxlHttpExtensionProcFunction proc) {
    RUVOIsapiExtension e{};
    e.Size = kRuvoIsapiExtensionSize;
    snprintf(e.Name, sizeof e.Name, "%s", name.c_str());
    snprintf(e.UrlBase, sizeof e.UrlBase, "%s", urlBase.c_str());
    e.Flags = flags;
    e.HttpExtensionProc = proc;
    ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &e), 0);
  }

  struct Exchange {
    std::string answer;
    // False once the request's socket field has become -1, that is, when the core closed the
    // connection itself.
    bool socketOpen;
    int keepAlive;
    int requestStatus;
  };

  // One connection: the request bytes in, the answer out.
  HTTPRequestPacket* NewRequest(int* peer) {
    VxlPoolGroup group = kPoolNewGroup;
    // The allocation replaces kPoolNewGroup with a real group through the pointer. The request
    // itself lives in that group, which is why the group is stored in it and cleared last.
    auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request);
    request->poolGroup = group;
    request->workingSet = ws_.get();
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request->socket = pair[0];
    request->acceptedSocket = pair[0];
    *peer = pair[1];
    return request;
  }

  // Call it after the parser has returned, when the answer is already in the socket buffer.
  // Reading without waiting matters for connections left open: a blocking recv would hang there,
  // as no end of stream comes.
  static std::string Drain(int peer) {
    std::string all;
    char chunk[4096];
    for (;;) {
      ssize_t n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }

  // Sends from a second thread so that a request larger than the socket buffer cannot block both
  // sides: the parser reads on the calling thread while the writer is still sending.
  void Run(HTTPRequestPacket* request, int peer, const std::string& bytes, bool keepOpen) {
    std::thread writer([peer, bytes, keepOpen] {
      size_t done = 0;
      while (done < bytes.size()) {
        // The core may answer and close before it has read everything. MSG_NOSIGNAL turns the
        // resulting SIGPIPE, which would end the test process, into an error that stops the loop.
        ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Closing only the sending half gives the reader an end of input, while the answer can still
      // come back on the same socket.
      if (!keepOpen) shutdown(peer, SHUT_WR);
    });
    VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                     &request->parsePosition);
    writer.join();
  }

  // The order matters: the result is collected first, then the sockets are closed, and the pool
  // group goes last because the request lives in it. The request pointer is invalid afterwards.
  Exchange Finish(HTTPRequestPacket* request, int peer) {
    Exchange e{Drain(peer), request->socket != -1, request->keepAlive, request->requestStatus};
    CloseHttp(&request->socket);
    close(peer);
    VxlRuvoClearPool(ws_->poolRoot, request->poolGroup, VXL_HERE);
    return e;
  }

  Exchange Send(const std::string& bytes, bool keepOpen = false) {
    int peer = -1;
    HTTPRequestPacket* request = NewRequest(&peer);
    Run(request, peer, bytes, keepOpen);
    return Finish(request, peer);
  }

  static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  // Gives an empty string both for an empty body and when the blank line is missing, so a test
  // that cares about the difference looks for the blank line itself.
  static std::string Body(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }
  // The name must match in case. The leading line break keeps it from matching inside a longer
  // header name, and the offset skips that break and the colon with its space: 8 + 4 = 12
  // characters for "Location".
  static std::string Header(const std::string& answer, const std::string& name) {
    size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 4;
    return answer.substr(at, answer.find("\r\n", at) - at);
  }

  // Declared before ws_, so it is destroyed after it and the directory outlives the working set
  // that refers to it.
  TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
};

TEST_F(RoadTest, ExtensionUnderPrefixReceivesItsRequestWithTheControlBlockFilled) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  Send("GET /Test/page.htm?a=b&c=d HTTP/1.0\r\nHost: x\r\n\r\n");
  ASSERT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.hadConnection);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.query, "a=b&c=d");
  EXPECT_EQ(seen.pathInfo, "/Test/page.htm");
  // The prefix is replaced by the registered directory, so /Test/page.htm becomes page.htm under
  // "test", while lpszPathInfo above keeps the full URL path.
  EXPECT_EQ(seen.translated, dir_ / "test" + "/page.htm");
  EXPECT_EQ(seen.language, "ENG");
  // A lower-case URL is the same extension's; a longer first component is not.
  Send("GET /test/other.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 2);
  Send("GET /TestMore/x.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 2);
}

TEST_F(RoadTest, PostBodyCountsReachTheExtension) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  // The body "x=1&y=2" is 7 bytes long, matching the header, so the declared total and the bytes
  // already at hand must agree.
  Send("POST /Test/form.htm HTTP/1.0\r\nContent-Length: 7\r\n\r\nx=1&y=2");
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.total, 7u);
  EXPECT_EQ(seen.available, 7u);
}

TEST_F(RoadTest, DirectoryUrlsMapToTheDefaultDocuments) {
  Register("/Survey", dir_ / "test", 0, TestExtension);
  // A default document outranks an index document even if it exists only as .frm, and a .frm file
  // is reported under its .htm name. With default.frm and index.htm present, the result is
  // default.htm, which is not on disk. An empty directory also gives default.htm.
  struct Case {
    std::vector<std::string> files;
    std::string url;
    std::string mapped;
  } cases[] = {
      {{"default.htm", "index.htm"}, "/Survey/", "default.htm"},
      {{"default.frm", "index.htm"}, "/Survey/", "default.htm"},
      {{"index.htm"}, "/Survey/", "index.htm"},
      {{"index.frm"}, "/Survey/", "index.htm"},
      {{}, "/Survey/", "default.htm"},
      {{"index.htm"}, "/Survey", "index.htm"},
      {{}, "/Survey", "default.htm"},
      {{"index.frm"}, "/survey", "index.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.files.size()));
    // The cases share one directory, so files left by the case before would change the choice.
    for (const char* name : {"default.htm", "default.frm", "index.htm", "index.frm"})
      std::filesystem::remove(dir_ / "test" + "/" + name);
    for (const std::string& f : c.files) WriteBytes(dir_ / "test" + "/" + f, "x");
    Send("GET " + c.url + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(seen.translated, dir_ / "test" + "/" + c.mapped);
  }
}

TEST_F(RoadTest, OverLongPathIsAnswered413WithoutTheExtension) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  // One tail is a file name and the other a directory, since directory URLs take the default
  // document route.
  for (const std::string& tail : {std::string(300, 'a') + ".htm", std::string(300, 'b') + "/"}) {
    Exchange e = Send("GET /Test/" + tail + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(e.answer).substr(0, 13), "HTTP/1.0 413 ") << e.answer.substr(0, 80);
    EXPECT_NE(Body(e.answer).find("TooLongExplanation"), std::string::npos);
    EXPECT_FALSE(e.socketOpen);
  }
  EXPECT_EQ(seen.calls, 0);
  // Just inside the limit the extension is called.
  size_t room = kRoadPathLimit - 10 - (dir_ / "test").size() - 1;
  // The translated path is the directory, one slash and the filler, so it comes to kRoadPathLimit
  // - 10 characters. The limit is about this path, not the URL, which is why the length of the
  // temporary directory is taken off.
  Send("GET /Test/" + std::string(room, 'c') + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(RoadTest, ParentReferencesAndSecretFilesAre403WithoutTheExtension) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  // The file really exists, so a 403 cannot be mistaken for a missing file, and its content would
  // show up in the answer if it were served. The last URL in the list leads back to this same file
  // through the parent directory.
  WriteBytes(dir_ / "root" + "/vxlruvd.ini", "secret=1");
  for (const char* url : {"/Test/../etc", "/Test/a..b", "/Test/%2e%2e/etc", "/Test/.%2E/x", "/Test/.hidden",
                          "/Test/conf.INI", "/Test/VXLRUVD.CFG", "/Test/x.acl", "/Test/COOKIE.DAT", "/Test/d.bug",
                          "/vxlruvd.ini", "/../root/vxlruvd.ini"}) {
    SCOPED_TRACE(url);
    Exchange e = Send(std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(Body(e.answer).find("ForbiddenExplanation"), std::string::npos);
    EXPECT_EQ(e.answer.find("secret=1"), std::string::npos);
  }
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(RoadTest, AnonymousAccessOffRedirectsToTheLoginPage) {
  Register("/Survey", dir_ / "test", 0, TestExtension);
  ws_->flags |= 0x10;
  // In the query, "=" is encoded twice: a=b becomes a%3Db and then a%253Db, whereas "<" is encoded
  // once to %3C. A GET without a query still gets an empty RedirectQueryString, and a POST gets
  // none.
  struct Case {
    std::string request;
    std::string location;
  } cases[] = {
      {"GET /Survey/x.htm?a=b HTTP/1.0\r\n\r\n", "/vxllogin.htm?RedirectUrl=/Survey/x.htm&RedirectQueryString=a%253Db"},
      {"GET /Survey/x.htm HTTP/1.0\r\n\r\n", "/vxllogin.htm?RedirectUrl=/Survey/x.htm&RedirectQueryString="},
      {"POST /Survey/x.htm HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b", "/vxllogin.htm?RedirectUrl=/Survey/x.htm"},
      // Quotes, angle brackets and non-ASCII never reach the header as they are.
      {"GET /Survey/\"<x>\xC3\xA9.htm?q=<b> HTTP/1.0\r\n\r\n",
       "/vxllogin.htm?RedirectUrl=/Survey/%22%3Cx%3E%C3%A9.htm&RedirectQueryString=q%253D%3Cb%3E"},
  };
  for (const Case& c : cases) {
    Exchange e = Send(c.request);
    EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 302 Moved Temporarily") << e.answer;
    EXPECT_EQ(Header(e.answer, "Location"), c.location);
  }
  EXPECT_EQ(seen.calls, 0);
  // A login URL or local access passes.
  ws_->hooks.isLocalAccess = [](HTTPRequestPacket*) { return 1; };
  // The 0x10 bit is still set, so the hook returning 1 is what lets through a URL that was
  // redirected a moment ago.
  Send("GET /Survey/x.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(RoadTest, LoginRequiredResultRedirectsAndDropsTheLoginEntryOfOptionPages) {
  Register("/Survey", dir_ / "test", 0, TestExtension);
  // Anonymous access is left alone here: the handler is called and its own result causes the
  // redirect, hence the count of 1 below.
  answer = kRoadLoginRequired;
  Exchange e = Send("GET /Survey/vxlopts.htm?Login=abc;x=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 302 Moved Temporarily");
  // Entries are split at semicolons: "Login=abc;x=1" loses its first entry, and the remaining x=1
  // is encoded twice like other queries.
  EXPECT_EQ(Header(e.answer, "Location"), "/vxllogin.htm?RedirectUrl=/Survey/vxlopts.htm&RedirectQueryString=x%253D1");
}

TEST_F(RoadTest, AcceptLanguageChoosesThePageLanguage) {
  Register("/Survey", dir_ / "test", 0, TestExtension);
  // The default language wins if the list names it, even behind another: "de,en;q=0.5" gives ENG.
  // With a space, as in "de, en", the result is GER. Otherwise the first known entry counts, so
  // "af,fi,sv" gives SE, and case and region are ignored. An unknown or empty list falls back to
  // the default.
  struct Case {
    const char* header;
    const char* defaultLanguage;
    const char* language;
  } cases[] = {
      {"de,en;q=0.5", "ENG", "ENG"}, {"de,fr", "ENG", "GER"}, {"xx", "ENG", "ENG"}, {"ja", "ENG", "jpn"},
      {"de, en", "ENG", "GER"},      {"DE-CH", "ENG", "GER"}, {"af,fi,sv", "ENG", "SE"}, {"en-us", "", "ENG"},
      {"", "GER", "GER"},            {"es;q=0.9", "ENG", "SPA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    snprintf(ws_->defaultLanguage, sizeof ws_->defaultLanguage, "%s", c.defaultLanguage);
    Send(std::string("GET /Survey/x.htm HTTP/1.0\r\nAccept-Language: ") + c.header + "\r\n\r\n");
    EXPECT_EQ(seen.language, c.language);
  }
}

TEST_F(RoadTest, EnglishOnlyExtensionIgnoresAcceptLanguage) {
  Register("/Survey", dir_ / "test", kIsapiEnglishOnly, TestExtension);
  // Neither the default nor the header asks for English, so ENG can only come from the
  // registration flag.
  snprintf(ws_->defaultLanguage, sizeof ws_->defaultLanguage, "%s", "GER");
  Send("GET /Survey/x.htm HTTP/1.0\r\nAccept-Language: ja\r\n\r\n");
  EXPECT_EQ(seen.language, "ENG");
}

// Serialisation: request A waits inside the extension until released; B
// arrives while A is active.
std::mutex orderMutex;
// Guarded by orderMutex while the two request threads run. The test reads it without the lock, but
// only after joining both.
std::vector<std::string> order;
std::atomic<bool> releaseFirst{false};
std::atomic<int> entered{0};

// Only the first request to enter waits. A second one runs straight through, so in the cases
// without serialisation it can come in while the first is held.
DWORD OrderedExtension(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  std::string url = request->url;
  int me = ++entered;
  {
    // The lock covers just the entry and is released before the wait below; held longer, it would
    // stop the second request from recording its own entry.
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back("in " + url);
  }
  while (me == 1 && !releaseFirst) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.push_back("out " + url);
  }
  return HSE_STATUS_SUCCESS;
}

TEST_F(RoadTest, SerialisedRequestsRunOneAfterTheOther) {
  // Serialising by name holds back even different URLs under one prefix, whereas the URL-based
  // forms hold back only equal ones. The last row shows that the extension's own flag works with
  // the global setting off.
  struct Case {
    uint32_t extensionFlags;
    bool urlSynchronization;
    std::string first, second;
    bool serialised;
  } cases[] = {
      {kIsapiSerializeByName, false, "/Ser/a.htm", "/Ser/b.htm", true},
      {0, true, "/Ser/a.htm", "/Ser/a.htm", true},
      {0, true, "/Ser/a.htm", "/Ser/b.htm", false},
      {0, false, "/Ser/a.htm", "/Ser/a.htm", false},
      {kIsapiSerializeByUrl, false, "/Ser/a.htm", "/Ser/a.htm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second + " " + std::to_string(c.extensionFlags));
    // The prefix is registered again with other flags in each case, so the earlier entry has to go
    // first.
    VxlRuvoRemoveIsapiExtensions(ws_.get());
    Register("/Ser", dir_ / "test", c.extensionFlags, OrderedExtension);
    // The bit means off, so switching synchronisation on clears it.
    ws_->flags = c.urlSynchronization ? 0 : 0x80;
    order.clear();
    releaseFirst = false;
    entered = 0;
    int peerA = -1, peerB = -1;
    HTTPRequestPacket* a = NewRequest(&peerA);
    HTTPRequestPacket* b = NewRequest(&peerB);
    // A is put on the active list before its thread starts, so that B finds it there when it
    // arrives.
    AddRequestToActive(a);
    std::thread ta([&] { Run(a, peerA, "GET " + c.first + " HTTP/1.0\r\n\r\n", false); });
    while (entered < 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A has already entered the handler at this point, which fixes who is first in every case.
    AddRequestToActive(b);
    std::thread tb([&] { Run(b, peerB, "GET " + c.second + " HTTP/1.0\r\n\r\n", false); });
    // Without serialisation B must get in while A is still held, so the test waits for exactly
    // that; if B were held back, this loop would not end.
    if (!c.serialised) {
      while (entered < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      // Nothing is expected to happen here, so there is no event to wait for. The pause gives B
      // time to enter wrongly, which would then show in the order.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    releaseFirst = true;
    ta.join();
    {
      // As the request thread does when its request ends.
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      // Must come before joining B's thread: a serialised B may be waiting for A to leave the
      // active list, and the join would then never return.
      RemoveRequestFromActive(a);
    }
    tb.join();
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      RemoveRequestFromActive(b);
    }
    // Both requests are off the active list by now, so clearing their memory leaves no stale entry
    // there.
    Finish(a, peerA);
    Finish(b, peerB);
    // Stops the test if an entry is missing, as the checks below index into the vector.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "in " + c.first);
    if (c.serialised) {
      EXPECT_EQ(order[1], "out " + c.first);
      EXPECT_EQ(order[2], "in " + c.second);
    } else {
      // Only the second entry is compared, because after the release the two "out" entries may
      // come in either order.
      EXPECT_EQ(order[1], "in " + c.second);
    }
  }
}

TEST_F(RoadTest, OptionsToAnExtensionWithoutExtendedMethodsIs510Once) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  Exchange e = Send("OPTIONS /Test/x.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 510 Not Extended");
  // The search starts at position 1 to skip the first status line, so any hit would be a second
  // answer on the same connection.
  EXPECT_EQ(e.answer.find("HTTP/1.0", 1), std::string::npos) << e.answer;
  EXPECT_EQ(Body(e.answer), "");
  EXPECT_EQ(seen.calls, 0);
  // With the bit the extension takes it, and the core still answers once.
  VxlRuvoRemoveIsapiExtensions(ws_.get());
  Register("/Test", dir_ / "test", kIsapiExtendedMethods, TestExtension);
  e = Send("OPTIONS /Test/x.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.method, "OPTIONS");
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 200 Ok");
  EXPECT_EQ(e.answer.find("HTTP/1.0", 1), std::string::npos) << e.answer;
}

TEST_F(RoadTest, OptionsStarCallsEveryExtensionThatAnswersIt) {
  Register("/One", dir_ / "test", kIsapiOptionsStar, TestExtension);
  // Shares the handler and the counter but lacks the flag, so the expected count is 2 and not 3.
  Register("/Two", dir_ / "test", 0, TestExtension);
  Register("/Three", dir_ / "test", kIsapiOptionsStar, TestExtension);
  Exchange e = Send("OPTIONS * HTTP/1.0\r\n\r\n");
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(e.answer.find("HTTP/1.0", 1), std::string::npos) << e.answer;
}

TEST_F(RoadTest, HeadAndPutAre405HeadersOnly) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  for (const char* method : {"HEAD", "PUT"}) {
    Exchange e = Send(std::string(method) + " /Test/x.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 405 Method Not Allowed") << method;
    // Checked separately because Body also returns an empty string when the headers were never
    // ended.
    EXPECT_NE(e.answer.find("\r\n\r\n"), std::string::npos);
    if (std::string(method) == "HEAD") {
      EXPECT_EQ(Body(e.answer), "");
    }
  }
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(RoadTest, RawDataWalksTheRawExtensions) {
  // No raw extension: nothing is sent and the connection stays.
  Exchange e = Send("HELLO THERE\r\n", true);
  EXPECT_EQ(e.answer, "");
  EXPECT_TRUE(e.socketOpen);
  // The first says "not mine", the second keeps the connection.
  answer = kRoadNotMine;
  Register("/RawA", dir_ / "test", kIsapiRawData, TestExtension);
  // Uses the same handler as /RawB without the raw data bit. A count of 1 rather than 2 therefore
  // shows that this entry was passed over.
  Register("/Plain", dir_ / "test", 0, RawSecond);
  Register("/RawB", dir_ / "test", kIsapiRawData, RawSecond);
  e = Send("HELLO THERE\r\n", true);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(rawSecondCalls, 1);
  EXPECT_EQ(e.keepAlive, 1);
  EXPECT_TRUE(e.socketOpen);
  // The status kept in the request is that of the extension that took the data, not the "not mine"
  // of the one before.
  EXPECT_EQ(e.requestStatus, HSE_STATUS_SUCCESS_AND_KEEP_CONN);
}

TEST_F(RoadTest, CoreServesRootFilesAndMissingHandlersAre404) {
  WriteBytes(dir_ / "root" + "/hello.txt", "hello world");
  Exchange e = Send("GET /hello.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 200 Ok");
  EXPECT_EQ(Body(e.answer), "hello world");
  EXPECT_FALSE(e.socketOpen);
  e = Send("GET /missing.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 404 Not Found");
  // An extension registered without a handler.
  Register("/Bare", dir_ / "test", 0, nullptr);
  // With the file in place, the 404 comes from the missing handler and not from a missing file.
  WriteBytes(dir_ / "test" + "/hello.txt", "bare");
  e = Send("GET /Bare/hello.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(e.answer.find("bare"), std::string::npos);
}

TEST_F(RoadTest, IncompleteForwardedPostFromAnOldPeerIs500) {
  Register("/Test", dir_ / "test", 0, TestExtension);
  // The request itself is complete, with 3 body bytes as declared; this process-wide switch alone
  // causes the failure. It is reset right after Send, before any check, so that later tests are
  // not affected.
  VxlRuvoForceBadPostFailure = 1;
  Exchange e = Send("POST /Test/x.htm HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b");
  VxlRuvoForceBadPostFailure = 0;
  EXPECT_EQ(StatusLine(e.answer), "HTTP/1.0 500 Internal Server Error");
  EXPECT_NE(Body(e.answer).find("PostExplanation"), std::string::npos);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(RoadTest, RequestFilesAreDeletedAtTheEnd) {
  // A lambda passed as a plain function pointer cannot capture dir_, so the path is built from
  // extensionBase, which SetUp points at the same temporary directory.
  Register("/Test", dir_ / "test", 0, [](EXTENSION_CONTROL_BLOCK* ecb) -> DWORD {
    auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
    RUVOWorkingSet* ws = request->workingSet;
    std::string path = std::string(ws->extensionBase) + "/page.tmp";
    WriteBytes(path, "temporary");
    // The entry and its name come from the request's own pool group, so they last as long as the
    // request and need no separate release.
    auto* entry = VxlRuvoNew<VxlFileNameEntry>(&ws->poolRoot, &request->poolGroup, 1, VXL_HERE);
    entry->name = DuplicateString(&ws->poolRoot, &request->poolGroup, path.c_str(), VXL_HERE);
    // The new entry goes in front and keeps whatever list was there, so files queued earlier are
    // not lost.
    entry->next = request->filesToDelete;
    request->filesToDelete = entry;
    return HSE_STATUS_SUCCESS;
  });
  Send("GET /Test/x.htm HTTP/1.0\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "page.tmp"));
}

TEST(RoadHelpers, ForbiddenPaths) {
  // The allowed rows mark the borders: dots inside a directory name are fine, and "/x.data" is not
  // taken for a .dat file. "/%2ex" is refused because it decodes to "/.x", a name with a leading
  // dot.
  struct Case {
    const char* path;
    bool forbidden;
  } cases[] = {
      {"/Survey/x.htm", false}, {"/Survey/", false},         {"/a.b/c.htm", false},  {"/x.data", false},
      {"/..", true},            {"/a..b", true},             {"/%2e%2E/x", true},    {"/.%2e", true},
      {"/.git/config", true},   {"/Survey/.htaccess", true}, {"/x/VXLRUVD.ACL", true}, {"/cookie.dat", true},
      {"/debug.bug", true},     {"/a\\..\\b", true},         {"/%2ex", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VxlRuvoIsForbiddenPath(c.path), c.forbidden) << c.path;
}

TEST_F(RoadTest, FindCookieMatchesWholeEntryNames) {
  // Borrows the query and method fields to carry the two search results out of the handler.
  Register("/Test", dir_ / "test", 0, [](EXTENSION_CONTROL_BLOCK* ecb) -> DWORD {
    const char* own = VxlRuvoFindCookie("vexlan-ruvd=", ecb);
    seen.query = own ? own : "<null>";
    const char* none = VxlRuvoFindCookie("other=", ecb);
    seen.method = none ? none : "<null>";
    ++seen.calls;
    return HSE_STATUS_SUCCESS;
  });
  // Each search has a near miss: "XVexlan-RUVD=" ends with the wanted name and "nother=" contains
  // "other=", but neither entry starts with it. The lower-case search name also shows that case is
  // ignored.
  Send("GET /Test/x.htm HTTP/1.0\r\nCookie: XVexlan-RUVD=bad; Vexlan-RUVD=good; nother=1\r\n\r\n");
  ASSERT_EQ(seen.calls, 1);
  // The result points at the start of the entry, name included, and runs on past its end. Only the
  // first 17 characters are compared: 12 for the name with "=", 4 for the value and 1 for the
  // semicolon.
  EXPECT_EQ(seen.query.substr(0, 17), "Vexlan-RUVD=good;");
  EXPECT_EQ(seen.method, "<null>");
}

}  // namespace
