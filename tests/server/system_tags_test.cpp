// Built-in tags: the table's order and shortened names, the string,
// selector, option and rights tags, response controls, script objects,
// the working set settings and who may change them, debug tags without
// and with the debug right, and request values that must come out inert.
#include "server/pages/system_tags.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/access/accounts.h"
#include "server/access/sessions.h"
#include "server/http/extension_registry.h"
#include "server/http/listener.h"
#include "server/http/startup.h"
#include "server/pages/csrf.h"
#include "tests/server/server_test_dir.h"

namespace {

// Holds what Capture has written since Run last cleared it, so a test that calls a callback
// directly with Capture would add to the text of the previous run.
std::string g_out;

// Stands in for the server's page writer: it takes a printf format, as the tags expect, and
// formats it for real, so a request value passed as the format itself would be interpreted and not
// copied.
int Capture(EXTENSION_CONTROL_BLOCK*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[65536];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the text would have had, not the length stored. For 70000 wanted
  // characters only 65535 are in the buffer, so the count is capped there to keep append from
  // reading past the end. Zero or an error adds nothing.
  if (n > 0) g_out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
  return n;
}

// Installed as the working set's accessRights hook in SetUp. The result comes back through an out
// parameter that starts at 0, so a call that leaves it alone grants nothing.
uint32_t Rights(HTTPRequestPacket* request, const RUVOPropertyList* property) {
  uint32_t rights = 0;
  VxlRuvoGetAccessRights(request, property, &rights);
  return rights;
}

// Matches the whole name, ignoring case, unlike the prefix match that shortened names get. A miss
// returns a pair of null pointers, which Run recognises by the null callback.
RUVOHtmlTag Find(const char* name) {
  for (const RUVOHtmlTag* t = SystemFormTags; t->name != nullptr; ++t)
    if (strcasecmp(t->name, name) == 0) return *t;
  return {nullptr, nullptr};
}

// What a debug tag must answer when its description is asked for (value -1) and the caller lacks
// the right. With value 0 the same tag writes nothing at all.
constexpr char kReserved[] = "<!=ReservedTag>This is a reserved tag for internal use only.<!/ReservedTag>\r\n";

// Builds one request by hand, with its working set, control block, session and extension linked by
// plain pointers, so tags can run without a listening server. The members are public because the
// lambdas in the case tables reach them through a SystemTagsTest pointer, which protected access
// would refuse.
class SystemTagsTest : public ::testing::Test {
 public:
  // Also called by hand between table cases, after TearDown. It makes a new working set, request
  // and extension, but dir_, ecb_ and session_ live on and only the fields written here are
  // renewed. A query set by one case is therefore still there in the next, and so are installed
  // debug forms.
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
    snprintf(ws_->systemName, sizeof ws_->systemName, "%s", "host-a");
    snprintf(ws_->machineName, sizeof ws_->machineName, "%s", "host-a");
    ws_->hooks.accessRights = Rights;
    // The allocation gets the group's address, and the value left there is stored in the request
    // below. TearDown needs it to clear the group that holds the request itself.
    VxlPoolGroup group = kPoolNewGroup;
    request_ = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request_);
    // Set after VxlRuvoInitializeRequest, so the group survives whatever that call writes to the
    // request.
    request_->poolGroup = group;
    request_->workingSet = ws_.get();
    request_->versionMajor = 1;
    request_->method = kMethodGet;
    int pair[2];
    // A connected local pair gives the request a real descriptor without any network. TearDown
    // closes both ends.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request_->socket = pair[0];
    peer_ = pair[1];
    ecb_.cbSize = kControlBlockSize;
    // Tag callbacks receive only the control block, so this link is how they get from it to the
    // request, and from there to the session and working set.
    ecb_.ConnID = request_;
    ecb_.lpszMethod = const_cast<char*>("GET");
    ecb_.ServerSupportFunction = ServerSupportFunction;
    request_->controlBlock = &ecb_;
    // Must follow the creation of the request, because SetSession writes into it as well as into
    // the session.
    SetSession("anonymous", "anonymous");
    // The current extension with one property: read by anyone, written by
    // operators and administrators.
    extension_ = std::make_unique<RUVOIsapiExtensionRecord>();
    extension_->Size = kRuvoIsapiReferenceSize;
    snprintf(extension_->Name, sizeof extension_->Name, "%s", "/Survey");
    snprintf(extension_->UrlBase, sizeof extension_->UrlBase, "%s", "/opt/x/html");
    snprintf(extension_->HostInetPort, sizeof extension_->HostInetPort, "%s", "2301");
    // The last two values are ReadAccess 1 and WriteAccess 3, the numbers that
    // ObjectIsapiProperties prints and that StringCheckSecurity turns into ReadOnly or ReadWrite.
    properties_[0] = {kRuvoPropertySize, const_cast<char*>("Debug"), 0, nullptr, 1, 3};
    // The empty entry ends the list. It is included in PropertiesCount, so a count of 2 here is
    // written to the page as IsapiPropertiesCount = 1.
    properties_[1] = {};
    extension_->Properties = properties_;
    extension_->PropertiesCount = 2;
    request_->currentExtension = extension_.get();
    ws_->extensions = extension_.get();
  }
  // The expiration days are a process-wide setting that some cases change, and others expect to
  // find at 30, so it is put back here.
  void TearDown() override {
    VxlRuvoUserExpirationDays = 30;
    // The descriptor is read from the request, which lives in the pool, so the sockets have to be
    // closed before the pool is cleared.
    close(request_->socket);
    close(peer_);
    VxlRuvoClearPool(ws_->poolRoot, request_->poolGroup, VXL_HERE);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  // The group is kept twice, in the session and in the request, and both copies are written so
  // they cannot disagree. It also links the session again after a test has set it to null. Other
  // session fields, such as those behind the form token, are left as they were.
  void SetSession(const char* account, const char* group) {
    snprintf(session_.accountName, sizeof session_.accountName, "%s", account);
    snprintf(session_.group, sizeof session_.group, "%s", group);
    snprintf(request_->userGroup, sizeof request_->userGroup, "%s", group);
    request_->session = &session_;
  }
  // The control block only points at the text, so query_ must own it for as long as the request is
  // used. Assigning a new query may move the buffer, hence the pointer is taken again each time.
  void SetQuery(const char* query) {
    query_ = query;
    ecb_.lpszQueryString = query_.data();
    // The engine decodes a request's parameters once; a new query is a
    // new request for it.
    request_->tagStack = nullptr;
  }
  // The debug tags need this file below the data directory as well as a sufficient group. Nothing
  // here removes it again, so a check without the forms must run before the first call.
  void InstallDebugForms() {
    std::filesystem::create_directories(dir_ / "homepage");
    servertest::WriteBytes(dir_ / "homepage/debug.frm", "x");
  }

  // Calls the tag (its full name) with ARGUMENT as its tag argument.
  std::string Run(const char* name, const char* argument = nullptr, long value = 0, int* result = nullptr) {
    // VALUE selects the mode: 0 writes the tag's output, -1 its description, and for
    // ObjectWorkingSet a positive value is a time to compare with the configuration's. A missing
    // tag is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // string.
    RUVOHtmlTag tag = Find(name);
    EXPECT_NE(tag.callback, nullptr) << name;
    if (tag.callback == nullptr) return "<no tag>";
    // A null argument and an empty one stay distinct: null leaves tagArgument null, while an empty
    // string gives a valid pointer to a terminator. The text is kept in a member because the
    // request still points at it after Run returns.
    argument_ = argument != nullptr ? argument : "";
    request_->tagArgument = argument != nullptr ? argument_.data() : nullptr;
    g_out.clear();
    int r = tag.callback(&ecb_, Capture, value);
    if (result != nullptr) *result = r;
    return g_out;
  }

  servertest::TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  // Allocated from the working set's pool and released with it, so it is never deleted on its own
  // and is invalid between TearDown and the next SetUp.
  HTTPRequestPacket* request_ = nullptr;
  EXTENSION_CONTROL_BLOCK ecb_{};
  RUVOHttpSession session_{};
  std::unique_ptr<RUVOIsapiExtensionRecord> extension_;
  RUVOPropertyList properties_[2]{};
  // Own the bytes that ecb_.lpszQueryString and request_->tagArgument point to.
  std::string query_, argument_;
  int peer_ = -1;
};

// ---- the table ----

TEST(SystemFormTagsTable, HoldsEveryTagInItsOrder) {
  // The order is part of the behaviour, since a shortened name takes the first match. Placing a
  // new tag before an existing one with the same beginning can change what pages that use the
  // short form show.
  const std::vector<std::string> expected = {
      "ObjectIsapiECB", "ObjectHTTPRequest", "ObjectWorkingSet", "ObjectIsapiExtension", "ObjectDiscoveryData",
      "ObjectManagementServers", "ObjectConnectionData", "ObjectIsapiProperties", "ObjectRUVDProperties",
      "ObjectIsapiStatus", "ObjectIpAddresses", "VariablesProxyConfiguration", "StringUserCookie",
      "StringSessionKey", "StringResponseCookie", "StringSystemName", "StringIsapiAlias", "StringQueryString",
      "StringUserAccountName", "StringUserAccountGroup", "StringRedirectUrl", "StringRedirectQueryString",
      "StringChecked", "StringUserExpirationDays", "StringDiscoveryInterval", "StringWorkingSet",
      "StringIsapiECB", "StringHttpRequest", "StringLocalAccess", "StringCheckSecurity",
      "StringReleaseFreeMemoryMinutes", "FunctionAddHeader", "FunctionContentType", "DebugFormAvailable",
      "DebugFileInformation", "DebugPoolInformation", "DebugMemoryHexDump", "DebugCategoriesForm",
      "DebugAppletConsole", "DebugActiveRequests", "DebugMemoryObject", "DebugSearchPaths", "DebugHoldRequests",
      "TableDisplayTags", "ObjectNavigationTag", "FormToken"};
  std::vector<std::string> names;
  // The table has no count; an entry with a null name ends it, and each entry before that must
  // have a callback.
  for (const RUVOHtmlTag* t = SystemFormTags; t->name != nullptr; ++t) {
    names.push_back(t->name);
    EXPECT_NE(t->callback, nullptr) << t->name;
  }
  EXPECT_EQ(names, expected);
}

// A shortened name selects the first entry that begins with it.
TEST(SystemFormTagsTable, ShortenedNamesSelectTheFirstEntry) {
  struct Case {
    const char* written;
    const char* selected;
  } cases[] = {
      {"StringUser", "StringUserCookie"},        {"stringuseracc", "StringUserAccountName"},
      {"StringRedirect", "StringRedirectUrl"},   {"ObjectIsapi", "ObjectIsapiECB"},
      {"ObjectIsapiP", "ObjectIsapiProperties"}, {"Debug", "DebugFormAvailable"},
      {"DebugMemory", "DebugMemoryHexDump"},     {"Function", "FunctionAddHeader"},
      {"StringIsapi", "StringIsapiAlias"},       {"Object", "ObjectIsapiECB"},
  };
  for (const Case& c : cases) {
    const RUVOHtmlTag* hit = nullptr;
    // Compares only as many characters as were written and stops at the first hit. For example,
    // stringuseracc passes over StringUserCookie and stops at StringUserAccountName, which stands
    // before StringUserAccountGroup.
    for (const RUVOHtmlTag* t = SystemFormTags; t->name != nullptr && hit == nullptr; ++t)
      if (strncasecmp(t->name, c.written, strlen(c.written)) == 0) hit = t;
    ASSERT_NE(hit, nullptr) << c.written;
    EXPECT_STREQ(hit->name, c.selected) << c.written;
  }
}

// ---- single values ----

TEST_F(SystemTagsTest, StringTagsWriteTheirValues) {
  // setup changes the fresh fixture just before the tag runs; it gets the fixture as a parameter
  // because the lambdas capture nothing.
  struct Case {
    const char* tag;
    const char* argument;
    std::function<void(SystemTagsTest*)> setup;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"StringUserCookie", nullptr,
       [](SystemTagsTest* t) { t->request_->cookie = const_cast<char*>("Vexlan-RUVD=12"); }, "Vexlan-RUVD=12"},
      {"StringUserCookie", nullptr, [](SystemTagsTest*) {}, ""},
      {"StringResponseCookie", nullptr,
       [](SystemTagsTest* t) { t->request_->responseCookie = const_cast<char*>("c=1; path=/"); }, "c=1; path=/"},
      {"StringSystemName", nullptr, [](SystemTagsTest*) {}, "host-a"},
      {"StringIsapiAlias", nullptr, [](SystemTagsTest*) {}, "/Survey"},
      {"StringIsapiAlias", nullptr, [](SystemTagsTest* t) { t->request_->currentExtension = nullptr; }, ""},
      {"StringQueryString", nullptr, [](SystemTagsTest* t) { t->SetQuery("a=b&c=d"); }, "a=b&amp;c=d"},
      {"StringUserAccountName", nullptr, [](SystemTagsTest* t) { t->SetSession("jo", "operator"); }, "jo"},
      {"StringUserAccountName", nullptr, [](SystemTagsTest* t) { t->request_->session = nullptr; }, ""},
      {"StringUserAccountGroup", nullptr, [](SystemTagsTest* t) { t->SetSession("jo", "operator"); }, "operator"},
      {"StringUserAccountGroup", nullptr, [](SystemTagsTest* t) { t->request_->session = nullptr; }, ""},
      {"StringRedirectUrl", nullptr, [](SystemTagsTest* t) { t->request_->url = const_cast<char*>("/Survey/a.htm"); },
       "Survey/a.htm"},
      {"StringRedirectUrl", nullptr,
       [](SystemTagsTest* t) {
         // When the request is for the login page itself, the target is taken from the RedirectUrl
         // parameter and not from the request's own URL. In both cases the leading slash is
         // dropped.
         t->request_->url = const_cast<char*>("/vxllogin.htm");
         // Parameters are percent-decoded exactly once. In the next case a%253Db becomes a%3Db,
         // because %25 turns into a percent sign, and the inner equals sign stays encoded for
         // whoever reads the redirect's query later.
         t->SetQuery("RedirectUrl=/Survey/x.htm&RedirectQueryString=a%253Db");
       },
       "Survey/x.htm"},
      {"StringRedirectQueryString", nullptr,
       [](SystemTagsTest* t) { t->SetQuery("RedirectUrl=/Survey/x.htm&RedirectQueryString=a%253Db"); }, "a%3Db"},
      {"StringUserExpirationDays", nullptr, [](SystemTagsTest*) { VxlRuvoUserExpirationDays = 45; }, "45"},
      {"StringReleaseFreeMemoryMinutes", nullptr, [](SystemTagsTest*) { VxlRuvoReleaseFreeMemoryMinutes = 12; },
       "12"},
      {"StringLocalAccess", nullptr, [](SystemTagsTest*) {}, "false"},
      {"StringLocalAccess", nullptr,
       [](SystemTagsTest* t) { t->ws_->hooks.isLocalAccess = [](HTTPRequestPacket*) { return 1; }; }, "true"},
      {"StringDiscoveryInterval", nullptr, [](SystemTagsTest*) {}, ""},
      {"VariablesProxyConfiguration", nullptr, [](SystemTagsTest*) {},
       "var ProxyConfigurationLoginRequired = \"no\";\r\n"},
      {"VariablesProxyConfiguration", nullptr, [](SystemTagsTest* t) { t->ws_->flags |= 0x10; },
       "var ProxyConfigurationLoginRequired = \"yes\";\r\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Cases alter the working set, the request and global settings, so each starts from a rebuilt
    // fixture. The two calls must stay paired in this order: the framework has already run SetUp
    // once and will run TearDown once more at the end.
    TearDown();
    SetUp();
    cases[i].setup(this);
    EXPECT_EQ(Run(cases[i].tag, cases[i].argument), cases[i].expected) << "case " << i << " " << cases[i].tag;
  }
}

TEST_F(SystemTagsTest, SelectorsNameOneItem) {
  ws_->defaultPorts[0] = 2301;
  // The first three numbers give 3.7.0. The fourth is still 0 here, which adds the pre-release
  // suffix; the end of the test sets it to 1 and the suffix goes away.
  ws_->version[0] = 3;
  ws_->version[1] = 7;
  ws_->version[2] = 0;
  snprintf(ws_->clientProxy, sizeof ws_->clientProxy, "%s", "proxy:8080");
  snprintf(ws_->extensionBase, sizeof ws_->extensionBase, "%s", "/opt/x");
  snprintf(ws_->defaultLanguage, sizeof ws_->defaultLanguage, "%s", "ENG");
  // Shown as four upper-case hexadecimal digits, so 0x2a comes out as 002A.
  request_->userNumber = 0x2a;
  request_->httpStatus = 404;
  request_->url = const_cast<char*>("/Survey/a.htm");
  // Backslashes are written as forward slashes, giving C:/x/y.htm.
  ecb_.lpszPathTranslated = const_cast<char*>("C:\\x\\y.htm");
  ecb_.cbTotalBytes = 7;
  // The data pointer is still null although three bytes are announced, so the lpbData selector
  // must write its heading and no dump rows.
  ecb_.cbAvailable = 3;
  struct Case {
    const char* tag;
    const char* argument;
    std::string expected;
  } cases[] = {
      {"StringWorkingSet", "Proxy", "proxy:8080"},
      {"StringWorkingSet", "wbemport", "2301"},
      {"StringWorkingSet", "HTTPServerVersion", "3.7.0 (Pre-Release)"},
      {"StringWorkingSet", "ConfigurationBase", dir_.path()},
      {"StringWorkingSet", "ExtensionBase", "/opt/x"},
      {"StringWorkingSet", "DefaultLanguage", "ENG"},
      {"StringWorkingSet", "Nothing", ""},
      {"StringWorkingSet", "", ""},
      {"StringHttpRequest", "UserId", "002A"},
      {"StringHttpRequest", "UserGroup", "anonymous"},
      {"StringHttpRequest", "Url", "/Survey/a.htm"},
      {"StringHttpRequest", "StatusCode", "404"},
      {"StringHttpRequest", "Response", ""},
      {"StringIsapiECB", "lpszMethod", "GET"},
      {"StringIsapiECB", "lpszPathTranslated", "C:/x/y.htm"},
      {"StringIsapiECB", "cbTotalBytes", "7"},
      {"StringIsapiECB", "cbAvailable", "3"},
      {"StringIsapiECB", "lpbData", "lpbData (3 cbAvailable bytes)\r\n"},
  };
  // One fixture serves all cases, as selectors only read. Selectors ignore case, as wbemport
  // shows, and an unknown or empty one writes nothing.
  for (const Case& c : cases) EXPECT_EQ(Run(c.tag, c.argument), c.expected) << c.tag << "=" << c.argument;
  ws_->version[3] = 1;
  EXPECT_EQ(Run("StringWorkingSet", "HTTPServerVersion"), "3.7.0");
}

TEST_F(SystemTagsTest, StringIsapiEcbDumpsTheData) {
  // The literal is split because a hexadecimal escape takes every hex digit that follows; unsplit,
  // the digits after \x01 would become part of the same escape.
  static const unsigned char data[] = "AB<\x01" "0123456789abcdefZ";
  ecb_.lpbData = const_cast<unsigned char*>(data);
  // Sixteen bytes fill a row, so 17 leave just the letter c on a second row, padded to keep the
  // columns aligned. The rest of the array, from d on, must not show. The less-than sign is
  // escaped and the byte 1 appears as a dot.
  ecb_.cbAvailable = 17;
  EXPECT_EQ(Run("StringIsapiECB", "lpbData"),
            "lpbData (17 cbAvailable bytes)\r\n"
            "00000000: 41 42 3C 01 30 31 32 33 34 35 36 37 38 39 61 62 - AB&lt;.0123456789ab\r\n"
            "00000010: 63                                              - c               \r\n");
}

// Some options are on when their bit is set and others when it is clear. AnonymousAccess is
// checked while 0x10 is clear, the same bit that makes VariablesProxyConfiguration say yes to a
// required login. ClientProxySet has no bit here: it follows whether clientProxy holds text.
TEST_F(SystemTagsTest, StringCheckedFollowsTheOptionPolarity) {
  struct Case {
    uint32_t flags;
    const char* argument;
    bool proxy;
    const char* expected;
  } cases[] = {
      {0, "AnonymousAccess", false, "checked"},      {0x10, "AnonymousAccess", false, ""},
      {0x80000, "LocalSecurityAccess", false, "checked"}, {0, "LocalSecurityAccess", false, ""},
      {0x100, "RequestLogging", false, "checked"},   {0, "IpSecurity", false, "checked"},
      {0x20, "IpSecurity", false, ""},               {0, "NoSuchOption", false, ""},
      {0, "ClientProxySet", true, "checked"},        {0, "ClientProxySet", false, ""},
      {0, "", false, ""},
  };
  for (const Case& c : cases) {
    // The whole flag word is replaced, so no bit carries over from the case before and no rebuild
    // is needed.
    ws_->flags = c.flags;
    snprintf(ws_->clientProxy, sizeof ws_->clientProxy, "%s", c.proxy ? "p:1" : "");
    EXPECT_EQ(Run("StringChecked", c.argument), c.expected) << c.argument << " flags " << std::hex << c.flags;
  }
  EXPECT_EQ(Run("StringChecked", nullptr), "");
}

// The answer combines the property's two access numbers with the session's group. Property names
// ignore case, and the form with port and extension in front, as in :2301/Survey/Debug, finds the
// same property as the bare name.
TEST_F(SystemTagsTest, StringCheckSecurityNamesTheRights) {
  struct Case {
    const char* account;
    const char* group;
    const char* property;
    const char* expected;
  } cases[] = {
      {"anonymous", "anonymous", "Debug", "ReadOnly"},
      {"jo", "user", "Debug", "ReadOnly"},
      {"op", "operator", "Debug", "ReadWrite"},
      {"ad", "administrator", "debug", "ReadWrite"},
      {"op", "operator", "NoSuchProperty", "NoPropertyFound"},
      {"op", "operator", ":2301/Survey/Debug", "ReadWrite"},
  };
  for (const Case& c : cases) {
    SetSession(c.account, c.group);
    EXPECT_EQ(Run("StringCheckSecurity", c.property), c.expected) << c.group << " " << c.property;
  }
  // With both numbers at 0 the property is still found but not even an operator has a right to it,
  // so the answer is NoAccess and not NoPropertyFound.
  properties_[0].WriteAccess = 0;
  properties_[0].ReadAccess = 0;
  SetSession("op", "operator");
  EXPECT_EQ(Run("StringCheckSecurity", "Debug"), "NoAccess");
  // The property still exists and is still closed, yet the answer changes from NoAccess to
  // NoPropertyFound: without the hook the tag cannot tell the two apart and gives the more
  // negative one.
  ws_->hooks.accessRights = nullptr;
  EXPECT_EQ(Run("StringCheckSecurity", "Debug"), "NoPropertyFound") << "no access layer grants nothing";
}

// A value of -1 asks a tag to describe itself. The descriptions close and reopen a pre element
// because TableDisplayTags places them inside one.
TEST_F(SystemTagsTest, DescriptionsAndNullWriters) {
  struct Case {
    const char* tag;
    const char* description;
  } cases[] = {
      {"StringUserCookie", "</pre> Returns the cookie received with a request.<pre>"},
      {"StringSystemName", "</pre> Returns the system name.<pre>"},
      {"StringUserAccountName", "</pre> Returns the account name.<pre>"},
      {"StringLocalAccess", "</pre>Returns the whether local administrator access is 'true' or 'false'.<pre>"},
      {"StringChecked",
       "</pre>&lt;!.StringChecked=[flag]&gt;<br>Returns whether the internal flag specified is 'checked' or "
       "not.<pre>"},
      {"VariablesProxyConfiguration",
       "</pre> Creates a JavaScript variable called <b>ProxyConfigurationLoginRequired</b>, with a value of; 'yes' "
       "or 'no'\r\n<pre>"},
      {"TableDisplayTags", "</pre>Display the currently defined forms processing tags as an HTML table.<pre>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.tag, nullptr, -1), c.description) << c.tag;
  // Every tag tests its writer first.
  for (const RUVOHtmlTag* t = SystemFormTags; t->name != nullptr; ++t) {
    // There is nothing to compare: the loop passes if each callback returns without using the null
    // writer, both for output and for a description, and with no argument set.
    request_->tagArgument = nullptr;
    t->callback(&ecb_, nullptr, 0);
    t->callback(&ecb_, nullptr, -1);
  }
}

// The form token: the session's own, the same on every page until the
// session's account changes, and checked only against that session.
TEST_F(SystemTagsTest, FormTokenIsTheSessionsAndFollowsItsAccount) {
  int result = 0;
  const std::string first = Run("FormToken", nullptr, 0, &result);
  EXPECT_EQ(result, 1);
  // An ASSERT, because the code below writes to character 31 and cuts the string at that length.
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(Run("FormToken"), first);
  EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, first.c_str()), 1);
  std::string wrong = first;
  // Picks a replacement that is sure to differ from the last digit, whatever the token is. The
  // list after it also tries a token one digit short, one digit long and empty, so neither a
  // matching prefix nor an extended token may pass.
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  for (const std::string& value : {wrong, first.substr(0, 31), first + "0", std::string()})
    EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, value.c_str()), 0) << value;
  EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, nullptr), 0);

  // Another session's token does not pass for this one.
  RUVOHttpSession other{};
  // The same account name as the first session, so the two tokens can differ only because the
  // sessions do.
  snprintf(other.accountName, sizeof other.accountName, "anonymous");
  request_->session = &other;
  const std::string theirs = Run("FormToken");
  ASSERT_EQ(theirs.size(), 32u);
  EXPECT_NE(theirs, first);
  request_->session = &session_;
  EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, theirs.c_str()), 0);

  // A login makes the old token stale before any page shows the new one.
  SetSession("administrator", "administrator");
  // This check has to come before the next FormToken run. That run would give the session a new
  // token, whereas here the check itself must notice that the account has changed.
  EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, first.c_str()), 0);
  const std::string admin = Run("FormToken");
  EXPECT_NE(admin, first);
  EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, admin.c_str()), 1);

  // Without a session there is no token and nothing passes.
  request_->session = nullptr;
  EXPECT_EQ(Run("FormToken"), "");
  EXPECT_EQ(VxlRuvoCheckFormToken(&ecb_, admin.c_str()), 0);
  // The description does not depend on a session, so it is still written when the token is not.
  EXPECT_NE(Run("FormToken", nullptr, -1).find("FormToken"), std::string::npos);
}

// ---- response controls ----

TEST_F(SystemTagsTest, FunctionTagsControlTheResponse) {
  // These tags act on the request and write nothing to the page. The text is split at the colon,
  // so the stored name is X-Test.
  EXPECT_EQ(Run("FunctionAddHeader", "X-Test: 1"), "");
  ASSERT_NE(request_->responseHeaders, nullptr);
  EXPECT_STREQ(request_->responseHeaders->name, "X-Test");
  // The argument is refused as a whole: the part before the line break is not kept as a header
  // either, which is why the list must still hold a single entry. The null and empty arguments
  // after it leave the list alone too.
  Run("FunctionAddHeader", "X-Bad: 1\r\nSet-Cookie: a=b");
  EXPECT_EQ(request_->responseHeaders->next, nullptr) << "a line break never makes a header";
  Run("FunctionAddHeader", nullptr);
  Run("FunctionAddHeader", "");
  EXPECT_EQ(request_->responseHeaders->next, nullptr);
  Run("FunctionContentType", "text/plain");
  EXPECT_STREQ(request_->contentTypeOut, "text/plain");
  // A null argument keeps the content type set before and does not clear it.
  Run("FunctionContentType", nullptr);
  EXPECT_STREQ(request_->contentTypeOut, "text/plain");
}

// ---- script objects ----

TEST_F(SystemTagsTest, ObjectTagsWriteConstructorsAndData) {
  // The text is chosen by language code and not by position: the GER entry is skipped, and eng is
  // accepted in lower case. The quotes in it must come out as \x22, or they would end the script
  // string early.
  RUVOMessage english[] = {{kRuvoMessageSize, const_cast<char*>("GER"), const_cast<char*>("Zustand")},
                           {kRuvoMessageSize, const_cast<char*>("eng"), const_cast<char*>("State \"ok\"")},
                           {}};
  RUVOMessage german[] = {{kRuvoMessageSize, const_cast<char*>("GER"), const_cast<char*>("Nur")}, {}};
  // The second status has a German text only, so its description comes out empty instead of in the
  // wrong language. The counts 3 and 2 include the empty entry that closes each message list.
  RUVOStatusList status[] = {{kRuvoStatusSize, const_cast<char*>("One"), 3, english, 1, 2},
                             {kRuvoStatusSize, const_cast<char*>("Two"), 2, german, 0, 5},
                             {}};
  extension_->Status = status;
  // Again counts the closing empty entry, which is not written: the page gets two elements and
  // IsapiStatusCount = 2.
  extension_->StatusCount = 3;
  EXPECT_EQ(Run("ObjectIsapiStatus"),
            "function ObjectIsapiStatus(Name, Description, Condition, Status)\r\n{\r\n"
            "  this.Name = Name;\r\n  this.Description = Description;\r\n  this.Condition = Condition;\r\n"
            "  this.Status = Status;\r\n}\r\n"
            "IsapiStatus = new Array();\r\n"
            "IsapiStatus[0] = new ObjectIsapiStatus(\r\n\"One\",\r\n\"State \\x22ok\\x22\",\r\n1,\r\n2);\r\n"
            "IsapiStatus[1] = new ObjectIsapiStatus(\r\n\"Two\",\r\n\"\",\r\n0,\r\n5);\r\n"
            "IsapiStatusCount = 2;\r\n");
  // The description of a list tag is its constructor alone.
  std::string description = Run("ObjectIsapiStatus", nullptr, -1);
  EXPECT_EQ(description.find("IsapiStatus["), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, so this tests that the
  // description begins with the constructor.
  EXPECT_EQ(description.rfind("function ObjectIsapiStatus(", 0), 0u);

  SetSession("op", "operator");
  std::string properties = Run("ObjectIsapiProperties");
  EXPECT_NE(properties.find("function ObjectIsapiProperties(Extension, Port, Name, Description, ReadAccess, "
                            "ReadAuthorized, WriteAccess, WriteAuthorized)"),
            std::string::npos);
  EXPECT_NE(properties.find("IsapiProperties[0] = new ObjectIsapiProperties(\r\n\"/Survey\",\r\n\"2301\",\r\n"
                            "\"Debug\",\r\n\"\",\r\n1,\r\n\"yes\",\r\n3,\r\n\"yes\");\r\n"),
            std::string::npos)
      << properties;
  // The access numbers are printed unchanged for every caller; only the authorised columns follow
  // the session. For anonymous, WriteAccess stays 3 while its column turns from yes to no.
  SetSession("anonymous", "anonymous");
  properties = Run("ObjectIsapiProperties");
  EXPECT_NE(properties.find("1,\r\n\"yes\",\r\n3,\r\n\"no\");"), std::string::npos) << properties;
  EXPECT_NE(properties.find("IsapiPropertiesCount = 1;\r\n"), std::string::npos);
}

TEST_F(SystemTagsTest, ObjectWorkingSetListsItsPropertiesInOrder) {
  // The value passed to the tag is compared with this time. 0 is older than 100 and gives 1; 200
  // is newer and gives 0.
  ws_->timeSlots[kWsTimeConfiguration] = 100;
  int result = -1;
  std::string out = Run("ObjectWorkingSet", nullptr, 0, &result);
  EXPECT_EQ(result, 1) << "older than the configuration";
  // Each search starts where the previous name was found, so a property out of order is reported
  // as missing. The this. in front of the name keeps Port from matching inside WBEMPort.
  const char* order[] = {"Size", "Name", "MajorVersion", "MinorVersion", "LastUser", "ConfigurationId", "Realm",
                         "DeviceId", "SystemName", "HostName", "HostNetIp", "WBEMPort", "Port",
                         "DiscoveryInterval", "ClientProxy", "UserExpiration", "Error"};
  size_t at = out.find("function ObjectWorkingSet()");
  ASSERT_NE(at, std::string::npos);
  for (const char* name : order) {
    size_t next = out.find(std::string("  this.") + name + " = ", at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  EXPECT_NE(out.find("  this.HostName = \"localhost\";"), std::string::npos);
  const std::string ending = "}\r\nWorkingSet = new ObjectWorkingSet();\r\n";
  // The size is compared first because the subtraction would wrap around if the output were
  // shorter than the ending.
  EXPECT_TRUE(out.size() > ending.size() && out.compare(out.size() - ending.size(), ending.size(), ending) == 0)
      << out;
  Run("ObjectWorkingSet", nullptr, 200, &result);
  EXPECT_EQ(result, 0) << "newer than the configuration";
}

// ---- working set settings ----

TEST_F(SystemTagsTest, SettingsChangeOnlyForAnAdministrator) {
  // The last four columns are the return value, the 0x10 bit, the expiration days and the device
  // name after the call. A refused setting is left untouched and not corrected: 400 days keeps 30.
  // LoginRequired=yes returns 1015 even to anonymous, but only the administrator's request sets
  // the bit.
  struct Case {
    const char* account;
    const char* group;
    const char* query;
    int result;
    uint32_t flags;
    int days;
    const char* device;
  } cases[] = {
      {"anonymous", "anonymous", "UserExpirationDays=45", 0, 0, 30, "host-a"},
      {"op", "operator", "UserExpirationDays=45", 0, 0, 30, "host-a"},
      {"ad", "administrator", "UserExpirationDays=45", 0, 0, 45, "host-a"},
      {"ad", "administrator", "UserExpirationDays=400", 0, 0, 30, "host-a"},
      {"anonymous", "anonymous", "LoginRequired=yes", 1015, 0, 30, "host-a"},
      {"ad", "administrator", "LoginRequired=yes", 1015, 0x10, 30, "host-a"},
      {"anonymous", "anonymous", "Login=yes", 1015, 0, 30, "host-a"},
      {"anonymous", "anonymous", "DeviceId=evil", 0, 0, 30, "host-a"},
      {"ad", "administrator", "DeviceId=dev-1", 0, 0, 30, "dev-1"},
      {"ad", "administrator", "a=b&DeviceId=dev-2&Login=no", 0, 0, 30, "dev-2"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, so that a setting accepted from one administrator is not mistaken for
    // one that the next case made.
    TearDown();
    SetUp();
    SetSession(c.account, c.group);
    SetQuery(c.query);
    char buffer[300] = "unchanged";
    EXPECT_EQ(SetObjectWorkingSet(&ecb_, buffer, sizeof buffer), c.result) << c.group << " " << c.query;
    EXPECT_EQ(ws_->flags & 0x10, c.flags) << c.group << " " << c.query;
    EXPECT_EQ(VxlRuvoUserExpirationDays.load(), c.days) << c.group << " " << c.query;
    EXPECT_STREQ(ws_->machineName, c.device) << c.group << " " << c.query;
  }
}

TEST_F(SystemTagsTest, LoginRequiredMarksTheSessionAndNamesTheLoginPage) {
  SetQuery("LoginRequired=yes");
  char buffer[300] = "";
  EXPECT_EQ(SetObjectWorkingSet(&ecb_, buffer, sizeof buffer), 1015);
  // The path is the current extension's UrlBase with the login page's name added.
  EXPECT_STREQ(buffer, "/opt/x/html/vxllogin.htm");
  // The call overwrites the account name, so the administrator's session has to be set up again
  // before the second half.
  EXPECT_STREQ(session_.accountName, "login in progress...");
  SetSession("ad", "administrator");
  SetQuery("LoginRequired=no");
  // Set beforehand so that clearing it can be seen, and the buffer is emptied for the same reason:
  // the path must be written again even though the call now returns 0.
  ws_->flags |= 0x10;
  buffer[0] = '\0';
  EXPECT_EQ(SetObjectWorkingSet(&ecb_, buffer, sizeof buffer), 0);
  EXPECT_EQ(ws_->flags & 0x10, 0u);
  EXPECT_STREQ(buffer, "/opt/x/html/vxllogin.htm");
}

// ---- debug tags ----

const char* const kDebugTags[] = {"DebugFormAvailable", "DebugFileInformation", "DebugPoolInformation",
                                  "DebugMemoryHexDump", "DebugCategoriesForm",  "DebugAppletConsole",
                                  "DebugActiveRequests", "DebugMemoryObject",   "DebugSearchPaths",
                                  "DebugHoldRequests"};

TEST_F(SystemTagsTest, DebugTagsAreReservedWithoutTheRight) {
  // Carries valid parameters for the hold and dump tags, so a tag that skipped its rights check
  // would really act, and the held list checked at the end would show it.
  SetQuery("HoldUrl=/x&Hold=Hold+Url&Address=0&Size=16");
  // Operator without forms and lower groups with forms show that neither condition is enough
  // alone. The state without forms must stay first, as the forms remain once installed.
  struct State {
    const char* what;
    bool forms;
    const char* group;
  } states[] = {{"no debug forms, operator", false, "operator"},
                {"debug forms, anonymous", true, "anonymous"},
                {"debug forms, user", true, "user"}};
  for (const State& s : states) {
    if (s.forms) InstallDebugForms();
    SetSession("someone", s.group);
    for (const char* tag : kDebugTags) {
      EXPECT_EQ(Run(tag, "x", 0), "") << tag << ": " << s.what;
      EXPECT_EQ(Run(tag, nullptr, -1), kReserved) << tag << ": " << s.what;
    }
  }
  EXPECT_EQ(ws_->heldUrls, nullptr) << "nothing was held";
}

TEST_F(SystemTagsTest, DebugTagsActWithTheRight) {
  InstallDebugForms();
  SetSession("op", "operator");
  EXPECT_EQ(Run("DebugFormAvailable"), "<br><a href=/debug.htm><b>Debug</b></a>");
  EXPECT_EQ(Run("DebugPoolInformation", nullptr, -1), "</pre>Dump the internal memory pools.<pre>");
  // The list cannot be empty, because the request itself was allocated from the working set's
  // pool.
  std::string memory = Run("DebugMemoryObject");
  EXPECT_NE(memory.find("function ObjectMemoryPool(Root, Pool, MemoryGroup, PoolSize, LargestSize, Name)"),
            std::string::npos);
  EXPECT_NE(memory.find("MemoryPool[0] = new ObjectMemoryPool("), std::string::npos) << memory;

  // The plus sign stands for a space, so the action read is Hold Url.
  SetQuery("HoldUrl=/Survey/a.htm&Hold=Hold+Url");
  std::string held = Run("DebugHoldRequests");
  ASSERT_NE(ws_->heldUrls, nullptr);
  EXPECT_STREQ(ws_->heldUrls->url, "/Survey/a.htm");
  // The link is escaped twice over. Inside its query the held URL is percent-encoded, with %2F for
  // each slash, and the whole link is then written as a script string, with \x26, \x27, \x3C and
  // \x3E for the characters that could end it. A held URL is offered for release, not for holding
  // again.
  EXPECT_NE(held.find("?HoldUrl=%2FSurvey%2Fa.htm\\x26Hold=Release+Url\\x27\\x3E/Survey/a.htm\\x3C/a\\x3E"),
            std::string::npos)
      << held;
  SetQuery("HoldUrl=/Survey/a.htm&Hold=Release+Url");
  request_->tagStack = nullptr;
  Run("DebugHoldRequests");
  EXPECT_EQ(ws_->heldUrls, nullptr);
}

TEST_F(SystemTagsTest, MemoryDumpShowsOnlyLiveBlocks) {
  InstallDebugForms();
  SetSession("op", "operator");
  // Taken from the working set's own pool, because the dump shows an address only if it lies in a
  // block in use there.
  auto* block = static_cast<char*>(VxlRuvoCallocMemory(&ws_->poolRoot, &request_->poolGroup, 1, 32, VXL_HERE));
  // Copies exactly 16 characters without the terminator, which is one full dump row.
  memcpy(block, "Hello <b> world!", 16);
  char query[128];
  snprintf(query, sizeof query, "Address=%lX&Size=16", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
  SetQuery(query);
  std::string out = Run("DebugMemoryHexDump");
  EXPECT_NE(out.find("48 65 6C 6C 6F 20 3C 62 3E 20 77 6F 72 6C 64 21 - Hello &lt;b&gt; world!"), std::string::npos)
      << out;
  // An address outside every block in use shows the heading only.
  char local[16] = "stack";
  // A stack address could be read without trouble, so an empty dump here shows that the pool's
  // blocks decide, not whether the memory is readable.
  snprintf(query, sizeof query, "Address=%lX&Size=16", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(local)));
  request_->tagStack = nullptr;
  SetQuery(query);
  out = Run("DebugMemoryHexDump");
  // A colon and a space follow the offset in each dump row, so their absence means that no row was
  // written.
  EXPECT_EQ(out.find(": "), std::string::npos) << out;
  EXPECT_NE(out.find("Display <b>16</b> bytes"), std::string::npos);
  // Reading address 1 would normally crash the process, so the block lookup has to come before any
  // access to the memory.
  snprintf(query, sizeof query, "Address=1&Size=64");
  request_->tagStack = nullptr;
  SetQuery(query);
  out = Run("DebugMemoryHexDump");
  EXPECT_EQ(out.find(": "), std::string::npos) << out;
}

// ---- injection ----

TEST_F(SystemTagsTest, RequestValuesComeOutInert) {
  // Each value aims at a different reader of the output: the page's tag processor, the browser, a
  // quoted attribute, the response headers, a script string and the printf-style writer.
  const char* hostile[] = {"<!#/etc/hostname>", "<script>alert(1)</script>", "\"'><!.StringSessionKey>",
                           "a\r\nSet-Cookie: x=1", "back\\slash\"", "%s%n%x"};
  for (const char* value : hostile) {
    // A writable copy is needed because the request's fields are plain char pointers. It has to
    // live until all the tags below have run.
    std::string v = value;
    request_->cookie = v.data();
    request_->url = v.data();
    SetQuery(v.c_str());
    SetSession(v.c_str(), "anonymous");
    struct Use {
      const char* tag;
      const char* argument;
      bool script;
    } uses[] = {{"StringUserCookie", nullptr, false},      {"StringQueryString", nullptr, false},
                {"StringUserAccountName", nullptr, false}, {"StringRedirectUrl", nullptr, false},
                {"StringHttpRequest", "Url", false},       {"StringIsapiECB", "lpszQueryString", false},
                {"ObjectHTTPRequest", nullptr, true},      {"ObjectIsapiECB", nullptr, true}};
    for (const Use& u : uses) {
      request_->tagStack = nullptr;
      std::string out = Run(u.tag, u.argument);
      std::string where = std::string(u.tag) + " with " + value;
      if (!u.script) {
        // Outside scripts, none of these characters may appear unescaped, the backslash and line
        // breaks included.
        EXPECT_EQ(out.find_first_of("<>\"'\\\r\n"), std::string::npos) << where << ": " << out;
      } else {
        // Inside the constructor, every quoted value stays one string.
        size_t body = out.find("{\r\n");
        ASSERT_NE(body, std::string::npos) << where;
        // Walks the constructor line by line from behind its opening brace and looks only at lines
        // that assign a property.
        for (size_t line = body + 3; line < out.size();) {
          size_t end = out.find("\r\n", line);
          std::string text = out.substr(line, end - line);
          line = end + 2;
          if (text.find("this.") == std::string::npos) continue;
          size_t eq = text.find(" = ");
          std::string literal = text.substr(eq + 3);
          EXPECT_EQ(literal.find('<'), std::string::npos) << where << ": " << text;
          // A quoted line ends with a quote and a semicolon, so the next quote after the opening
          // one must be the second to last character. In "GET"; that is index 4 of 6 characters; a
          // quote let through from the value would be found earlier.
          if (literal[0] == '"') {
            EXPECT_EQ(literal.find('"', 1), literal.size() - 2) << where << ": " << text;
          }
        }
      }
      // Applies to both kinds of output: without this pair of characters a value cannot begin a
      // tag if the page is processed again.
      EXPECT_EQ(out.find("<!"), std::string::npos) << where;
    }
  }
}

TEST_F(SystemTagsTest, TagTableListsTheTagsAndEscapesPushedValues) {
  // Pushed directly onto the request's tag stack, the way a page's own tags get there, with a
  // value that needs escaping in all three characters.
  VxlRuvoPushTag(request_, &request_->tagStack, "Title", "<b>&</b>");
  std::string out = Run("TableDisplayTags");
  EXPECT_NE(out.find("<!=ProcessTags>Process Tags<!/ProcessTags>"), std::string::npos);
  EXPECT_NE(out.find("<tr> <td>&lt;!.Title&gt; </td> <td>&lt;b&gt;&amp;&lt;/b&gt; </td></tr>\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("width=100% bgcolor"), std::string::npos);
  // The tag's description begins by closing a pre element and ends by opening one, so the table
  // puts an opening one before it and a closing one after it. Descriptions are written as markup,
  // unlike pushed values.
  EXPECT_NE(out.find("<tr> <td>&lt;!.StringSystemName&gt; </td> <td> <pre></pre> Returns the system name.<pre> "
                     "</pre> </td></tr>\r\n"),
            std::string::npos);
  size_t system = out.find("System Tags");
  size_t exported = out.find("Exported Tags");
  // Both positions are tested before they are compared, because a heading that is not found gives
  // the largest size_t, and a missing Exported Tags would then still count as coming later.
  EXPECT_TRUE(system != std::string::npos && exported != std::string::npos && system < exported);
}

}  // namespace
