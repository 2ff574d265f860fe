// Status reports: the exact bytes on the connection for a registry of
// test extensions (summary and detail, with and without a cookie, with a
// status set by the extension), the root URL of a description, and the
// state of an extension served by another, active instance.
#include "server/pages/status_reports.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/base/config_file.h"
#include "server/base/os_layer.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::TempDir;
using servertest::WriteBytes;

constexpr char kSurveyDescription[] = "<A HREF=\"/Survey/\">Survey</A>";

// Builds a working set by hand, without starting a server. Add links extensions into its list, and
// Answer runs one report function against a socket pair and returns what a client would receive.
class StatusReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    // The root extension is there in every test. The summary counts it but doesn't list it, hence
    // a count of 1 with no extension line.
    Add("/", 0, "2301");
  }
  // The request lives in the pools, so its socket has to be looked at before they are freed.
  // Answer leaves that socket at -1, which keeps it from being closed twice.
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    if (request_ != nullptr && request_->socket >= 0) close(request_->socket);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  // Appends to the end of the list, so reports name the extensions in the order they were added.
  // The returned pointer stays valid when more are added, because the vector holds owning pointers
  // and not the records themselves.
  RUVOIsapiExtensionRecord* Add(const char* name, uint32_t flags, const char* port, const char* description = nullptr) {
    auto record = std::make_unique<RUVOIsapiExtensionRecord>();
    snprintf(record->Name, sizeof record->Name, "%s", name);
    snprintf(record->HostInetPort, sizeof record->HostInetPort, "%s", port);
    record->Size = kRuvoIsapiReferenceSize;
    record->Flags = flags;
    if (description != nullptr) {
      // One English text followed by an empty message, and the count of 2 includes the empty one.
      // The text is not copied here, so the caller's string must outlive the record.
      auto messages = std::make_unique<RUVOMessage[]>(2);
      messages[0] = RUVOMessage{kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>(description)};
      messages[1] = RUVOMessage{};
      record->Description = messages.get();
      record->DescriptionCount = 2;
      messages_.push_back(std::move(messages));
    }
    // Walking the address of each link handles the empty list too: the first record is then stored
    // straight into the head.
    RUVOIsapiReference** tail = &ws_->extensions;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = record.get();
    records_.push_back(std::move(record));
    return records_.back().get();
  }

  // Runs REPORT for a request with an optional response cookie and a
  // status code set in the block; everything written to the connection.
  std::string Answer(void (*report)(EXTENSION_CONTROL_BLOCK*), const char* cookie = nullptr, DWORD status = 0) {
    // A test may call this many times; the previous connection's client end would otherwise stay
    // open.
    if (peer_ >= 0) close(peer_);
    // Every call puts its request into a new pool group. Earlier requests remain allocated until
    // TearDown frees the whole root.
    VxlPoolGroup group = kPoolNewGroup;
    request_ = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request_);
    request_->poolGroup = group;
    request_->workingSet = ws_.get();
    request_->method = kMethodGet;
    request_->versionMajor = 1;
    request_->httpStatus = 200;
    request_->responseCookie = const_cast<char*>(cookie);
    // The report writes everything before anyone reads, all on one thread, so an answer must fit
    // into the socket's buffer or the write would block.
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request_->socket = request_->acceptedSocket = pair[0];
    peer_ = pair[1];
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.cbSize = kControlBlockSize;
    ecb.ConnID = request_;
    // With 0 here the answer keeps the request's 200; another value replaces it.
    ecb.dwHttpStatusCode = status;
    ecb.WriteClient = WriteClient;
    ecb.ServerSupportFunction = ServerSupportFunction;
    request_->controlBlock = &ecb;
    report(&ecb);
    // The request outlives this function, and tests read its status afterwards. It must not keep
    // pointers to the local control block or to the caller's cookie text.
    request_->controlBlock = nullptr;
    request_->responseCookie = nullptr;
    // Closing the writing end makes recv return 0 once the data is used up. Left open, the loop
    // below would wait forever. Both socket fields hold the same descriptor, so one close is
    // enough.
    close(request_->socket);
    request_->socket = -1;
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = recv(peer_, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, static_cast<size_t>(n));
    // The date changes from run to run.
    return std::regex_replace(all, std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
  }

  // The date is a star, matching the replacement Answer makes. The length counts the body only,
  // and the cookie line, if there is one, comes last before the blank line.
  static std::string Head(size_t length, const char* cookie = nullptr) {
    std::string h = "HTTP/1.0 200 Ok\r\nDate: *\r\nServer: VexlanHTTPServer/2.1\r\nContent-type: text/html\r\n"
                    "Content-length: " + std::to_string(length) + "\r\n";
    if (cookie != nullptr) h += std::string("Set-Cookie: ") + cookie + "\r\n";
    return h + "\r\n";
  }

  TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  // Owns the records that the working set's list only points to; emptying it requires resetting
  // the list head as well.
  std::vector<std::unique_ptr<RUVOIsapiExtensionRecord>> records_;
  std::vector<std::unique_ptr<RUVOMessage[]>> messages_;
  HTTPRequestPacket* request_ = nullptr;
  int peer_ = -1;
};

// Backslashes in a name come out as slashes. The count of 4 is the root plus three more. "/Plain"
// has no link in its description and therefore no ROOTUrl line, and with no configuration set
// every state is Registered.
TEST_F(StatusReportTest, ExactTextsForTheRegisteredExtensions) {
  struct Case {
    const char* what;
    bool withExtensions;
    void (*report)(EXTENSION_CONTROL_BLOCK*);
    const char* body;
  };
  const Case cases[] = {
      {"summary, root only", false, SendStatusReportResponse, "ExtensionCount=1\r\n"},
      {"detail, root only", false, SendStatusReportDetailResponse, ""},
      {"summary", true, SendStatusReportResponse,
       "ISAPIExtension=/Survey\r\nISAPIExtension=/Tools/Hidden\r\nHidden=yes\r\nISAPIExtension=/Plain\r\n"
       "ExtensionCount=4\r\n"},
      {"detail", true, SendStatusReportDetailResponse,
       "ISAPIExtension=/Survey\r\nProxy=Yes\r\nROOTUrl=/Survey/\r\nState=Registered\r\n"
       "ISAPIExtension=/Tools/Hidden\r\nHidden=yes\r\nProxy=No\r\nROOTUrl=/tools\r\nState=Registered\r\n"
       "ISAPIExtension=/Plain\r\nProxy=No\r\nState=Registered\r\n"},
  };
  for (const Case& c : cases) {
    // The head is reset because Add walks the list from there and would otherwise follow records
    // that have just been destroyed.
    ws_->extensions = nullptr;
    records_.clear();
    Add("/", 0, "2301");
    if (c.withExtensions) {
      Add("/Survey", kIsapiExtendedMethods, "2301", kSurveyDescription);
      Add("\\Tools\\Hidden", kIsapiHidden, "49400", "Tools: <a href=/tools>here</a>");
      Add("/Plain", 0, "-1", "no link here");
    }
    EXPECT_EQ(Answer(c.report), Head(strlen(c.body)) + c.body) << c.what;
    EXPECT_EQ(Answer(c.report, "Vexlan-RUVD=00AB; path=/"), Head(strlen(c.body), "Vexlan-RUVD=00AB; path=/") + c.body)
        << c.what;
  }
}

// The request starts at 200 and the block says 404. The block wins, the request's status follows
// it, and the body is sent all the same.
TEST_F(StatusReportTest, AStatusSetByTheExtensionIsTheAnswersStatus) {
  std::string answer = Answer(SendStatusReportResponse, nullptr, 404);
  EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nExtensionCount=1\r\n"), std::string::npos) << answer;
  EXPECT_EQ(request_->httpStatus, 404);
}

// A quoted address ends at its closing quote, so '/q r' keeps its space; a bare one ends at a
// space or '>'. A missing closing quote takes the rest of the text. Exactly one space is accepted
// between "a" and "href".
TEST(StatusReportUrl, TheValueAfterTheFirstLink) {
  struct Case {
    const char* description;
    int found;
    const char* url;
  };
  const Case cases[] = {
      {"<A HREF=\"/Survey/\">x</A>", 1, "/Survey/"},
      {"text <a href= '/q r'>x</a>", 1, "/q r"},
      {"<a Href=/bare>x</a>", 1, "/bare"},
      {"<a href=/word title=t>", 1, "/word"},
      {"<a href=\"/unclosed", 1, "/unclosed"},
      {"<a href=\"/one\"><a href=\"/two\">", 1, "/one"},
      {"<a  href=/twospaces>", 0, ""},
      {"no link", 0, ""},
  };
  for (const Case& c : cases) {
    // The old content shows that a failed search empties the buffer.
    char out[64] = "junk";
    EXPECT_EQ(VxlRuvoFindUrl(c.description, out, sizeof out), c.found) << c.description;
    EXPECT_STREQ(out, c.url) << c.description;
  }
  // Four bytes hold three characters and the terminator. The address is cut to fit and the result
  // is still 1, so the caller isn't told about the cut.
  char small[4];
  EXPECT_EQ(VxlRuvoFindUrl("<a href=\"/longer\">", small, sizeof small), 1);
  EXPECT_STREQ(small, "/lo");
}

// The saved extensions file of another instance: records laid out with
// their lists, as that instance writes them.
std::string SavedRecord(const char* name, const char* port, RUVOMessage* description, uint32_t count) {
  RUVOIsapiReference record{};
  record.Size = kRuvoIsapiReferenceSize;
  snprintf(record.Name, sizeof record.Name, "%s", name);
  snprintf(record.HostInetPort, sizeof record.HostInetPort, "%s", port);
  record.Description = description;
  record.DescriptionCount = count;
  uint8_t bytes[kRuvoIsapiReferenceSize];
  VxlRuvoEncodeIsapiReference(record, bytes);
  std::string out(reinterpret_cast<char*>(bytes), sizeof bytes);
  // The fixed-size messages all come first, then the texts in the same order, language before
  // content. A null text is written as a lone zero byte, so the messages ("ENG", "d") and an empty
  // one give 4 + 2 + 1 + 1 = 8 bytes of text.
  for (uint32_t i = 0; i < count && description != nullptr; ++i) {
    uint8_t m[kRuvoMessageSize];
    VxlRuvoEncodeMessage(description[i], m);
    out.append(reinterpret_cast<char*>(m), sizeof m);
  }
  for (uint32_t i = 0; i < count && description != nullptr; ++i) {
    for (const char* t : {description[i].Language, description[i].Content}) {
      out += t != nullptr ? t : "";
      out += '\0';
    }
  }
  return out;
}

// The hook is a plain function pointer and can't capture anything, so the port that counts as
// active is passed through this variable. With 0 the instance on 49400 counts as inactive.
int activePort = 0;
int AnswersOnActivePort(RUVOWorkingSet*, unsigned port) { return static_cast<int>(port) == activePort ? 1 : 0; }

// Three things must agree for Running: a configured instance on the extension's port, an active
// answer on that port, and a saved record with the same name and port. If one fails, the state is
// just Registered.
TEST_F(StatusReportTest, AnExtensionOfAnActiveInstanceIsRunning) {
  RUVOIsapiExtensionRecord* tools = Add("/Tools", 0, "49400");
  VxlConfigRecord instance{};
  snprintf(instance.name, sizeof instance.name, "%s", "Other Agent");
  instance.configurationId = 12345;
  instance.port = 49400;
  uint32_t version[4] = {3, 7, 0, 0};
  memcpy(instance.version, version, sizeof version);
  snprintf(instance.recordText, sizeof instance.recordText, "%s", "1.2a");
  instance.recordByte = 5;
  VxlConfigurationCopy copy{};
  copy.records = &instance;
  ws_->configuration = &copy;
  ws_->hooks.checkActive = AnswersOnActivePort;
  char id[8];
  // The file name is built from the instance's configuration id, so this number must equal the one
  // set in the record above.
  VxlRuvoBase32Value(12345, id, 6);
  std::string file = dir_.path() + "/EX" + id + ".CFG";
  RUVOMessage description[2] = {{kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>("d")}, {}};
  // "/First" carries lists of its own, so the search has to step over them correctly to reach the
  // second record. That one is spelt "/tools" to show that names compare without case.
  std::string saved = SavedRecord("/First", "49400", description, 2) + SavedRecord("/tools", "49400", nullptr, 0);
  const std::string running =
      "State=Running\r\nRUVOName=Other Agent\r\nRUVOVersion=1.2a\r\nRUVOType=5\r\n"
      "HTTPServer=Vexlan HTTP Server 3.7.0 (Pre-Release)\r\n";
  struct Case {
    const char* what;
    std::string file;
    int active;
    const char* expected;  // null: running
  };
  const Case cases[] = {
      {"active and saved", saved, 49400, nullptr},
      {"not active", saved, 0, "State=Registered\r\n"},
      {"saved file cut in the first record's texts", saved.substr(0, kRuvoIsapiReferenceSize + 30), 49400,
       "State=Registered\r\n"},
      {"saved file cut in the second record", saved.substr(0, saved.size() - 100), 49400, "State=Registered\r\n"},
      {"only another extension saved", SavedRecord("/First", "49400", description, 2), 49400, "State=Registered\r\n"},
      {"saved on another port", SavedRecord("/Tools", "49401", nullptr, 0), 49400, "State=Registered\r\n"},
      {"no saved file", "", 49400, "State=Registered\r\n"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's file; the case without a saved file depends on it.
    unlink(file.c_str());
    if (!c.file.empty()) WriteBytes(file, c.file);
    activePort = c.active;
    char out[512];
    VxlRuvoFindDetails(ws_.get(), tools, out, sizeof out);
    EXPECT_EQ(std::string(out), c.expected != nullptr ? std::string(c.expected) : running) << c.what;
  }
  // A final release has no pre-release mark.
  instance.version[3] = 1;
  activePort = 49400;
  // The last case of the table left no file, so it is written again.
  WriteBytes(file, saved);
  char out[512];
  VxlRuvoFindDetails(ws_.get(), tools, out, sizeof out);
  EXPECT_NE(std::string(out).find("HTTPServer=Vexlan HTTP Server 3.7.0 \r\n"), std::string::npos) << out;
  // The configuration is a local of this test, while the working set lives on until TearDown.
  ws_->configuration = nullptr;
}

}  // namespace
