// The root extension's handler: the server's own pages, the control URLs
// under "/Proxy/" (one table of paths and handlers), the cache purges and
// the hand-over of other instances' URLs to the relay.
#include "server/pages/root_extension.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/access/accounts.h"
#include "server/access/sessions.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/canned_answers.h"
#include "server/http/listener.h"
#include "server/http/request_road.h"
#include "server/pages/csrf.h"
#include "server/pages/status_reports.h"
#include "server/pages/system_tags.h"
#include "server/pages/template_engine.h"

namespace {

// Raised by Registration and read by VxlRuvoRegistrationCount, neither of which takes a section
// for it; being atomic is what makes that sound.
std::atomic<int> registrationCount{0};

// The server's own version, as "/Proxy/Reconnect" compares it.
constexpr int kOwnVersion[4] = {3, 7, 0, 1};
// The limit itself is allowed: BadTagText accepts 511 characters and refuses 512.
constexpr size_t kTagTextLimit = 511;
// A longer extension name is not looked up at all, so Purge answers it as an unknown option.
constexpr size_t kPurgeNameLimit = 258;
constexpr int kResultRefused = 4;

// The system's own texts of this handler.
constexpr char kLoginResponseText[] = "<P><B><!=LoginToServer>Login to HTTP Server<!/LoginToServer></B>";
constexpr char kShutdownServerText[] = "<P><B><!=ShutdownServer>Shutdown HTTP Server<!/ShutdownServer></B>";
constexpr char kShutdownProxyText[] = "<P><B><!=ShutdownProxy>Shutdown HTTP Proxy<!/ShutdownProxy></B>";
// The system texts are expanded as templates when they are sent, so whatever fills a "%s" has to
// be escaped first or its markup would be expanded too.
constexpr char kUploadedText[] = "<P><B><!=UploadedOk>Uploaded file as<!/UploadedOk> %s</B>";
constexpr char kUploadFailText[] = "<P><B><!=UploadFail>Upload file unsuccessful<!/UploadFail></B>";
constexpr char kPurgeUnknownText[] = "<P><B><!=PurgeUnknown>Unknown option<!/PurgeUnknown> '%s'</B>";
constexpr char kPurgeUserText[] = "<P><B><!=PurgeUser>Purge USER<!.StringHttpRequest=UserId> complete<!/PurgeUser></B>";
constexpr char kPurgeAllText[] = "<P><B><!=PurgeAll>Purge all complete<!/PurgeAll></B>";
constexpr char kPurgeExtensionText[] = "<P><B><!=PurgeAll>Purge <!.StringQueryString> complete<!/PurgeAll></B>";
constexpr char kPurgeNothingText[] = "<P><B><!=PurgeNothing>Nothing to purge<!/PurgeNothing></B>";
constexpr char kNotRespondingText[] =
    "<B>%s</B> <!=NotResponding>is not responding.<!/NotResponding> <!=TryAgain>Try again later.<!/TryAgain>";
// The upload form is written only when the Debug right comes out as "ReadWrite". That merely
// decides what is shown: the Upload handler asks for its own right. The file field's name has to
// stay the same as the one Upload passes to the form parser.
constexpr char kDebugPageText[] =
    "<SCRIPT LANGUAGE=\"JavaScript\">\n"
    "if (\"<!.StringCheckSecurity=Debug>\" == \"ReadWrite\") {\n"
    "  document.write('<H3><!=UploadFile>Upload File<!/UploadFile></H3>');\n"
    "  document.write('<FORM ACTION=\"/Proxy/Upload\" METHOD=\"POST\" ENCTYPE=\"multipart/form-data\">');\n"
    "  document.write('<INPUT TYPE=\"file\" NAME=\"HomePageFile\">');\n"
    "  document.write('<INPUT TYPE=\"submit\" VALUE=\"<!=UploadFile>Upload File<!/UploadFile>\">');\n"
    "  document.write('</FORM>');\n"
    "}\n"
    "</SCRIPT>\n"
    "<!.DebugHoldRequests>\n"
    "<!.DebugSearchPaths>\n"
    "<TABLE BORDER=1><TR><TD><!.TableDisplayTags></TD></TR></TABLE>\n";

// The root extension's registration texts.
constexpr char kHomePageLink[] = "<A HREF=\"/\"><!=HomePage=vxlpdmsg>Home Page<!/HomePage></A>";
// The properties that rights can be given for. The names are also the words the handlers pass to
// VxlRuvoRootRightsAllowed, so renaming one here means changing it there.
struct RootProperty {
  const char* name;
  const char* description;
};
constexpr RootProperty kRootProperties[] = {
    {"Shutdown", "<!=Shutdown=vxlpdmsg>Allow Shutdown of the local HTTP Server<!/Shutdown>"},
    {"Upload", "<!=Upload=vxlpdmsg>Allow file upload to the local HTTP Server<!/Upload>"},
    {"Debug", "<!=Debug=vxlpdmsg>Allow debug bootstrap of the local HTTP Server<!/Debug>"},
    {"Purge", "<!=Purge=vxlpdmsg>Allow purge of information from the local HTTP Server cache<!/Purge>"},
};
constexpr int kRootPropertyCount = sizeof kRootProperties / sizeof kRootProperties[0];

// One request through the handler.
struct RootCall {
  // The control block and the request both carry an HTTP status, and SetStatus keeps the two
  // equal.
  EXTENSION_CONTROL_BLOCK* ecb;
  HTTPRequestPacket* request;
  RUVOWorkingSet* ws;
  const char* path;        // the path information
  const char* parameters;  // decoded parameter text, never null
  // Starts as the translated path of the request, which is what LocalOrRelay sends. SetPage
  // replaces it for the server's own pages, and an empty text means that there is no page to send.
  char page[kControlBlockPathSize];
  // Handed back to the server when the handler ends. Any value but HSE_STATUS_SUCCESS also keeps
  // the page from being sent.
  int result;
  // The other instance has taken the request, so nothing more may be written for it here.
  bool relayed;
  bool sendPage;  // the page buffer is the answer
};

using RootHandler = void (*)(RootCall& call, const char* rest);

bool BeginsWith(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

void SetStatus(RootCall& call, int status) {
  call.ecb->dwHttpStatusCode = static_cast<DWORD>(status);
  call.request->httpStatus = status;
}

// Uses lstat, so a link counts as existing even when its target is gone. RemoveTree and the purges
// rely on this to tell whether the name itself has disappeared.
bool Exists(const std::string& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0;
}

void EmptyAnswer(RootCall& call) { SendSimpleResponse(call.ecb, nullptr, ""); }

// A request without an extension falls back to the server's own extension base.
const char* UrlBase(RootCall& call) {
  return call.request->currentExtension != nullptr ? call.request->currentExtension->UrlBase : call.ws->extensionBase;
}

// A path that does not fit is emptied and not cut, as a cut path could name another file. The
// dispatcher sends nothing for an empty page.
void SetPage(RootCall& call, const char* file) {
  int n = snprintf(call.page, sizeof call.page, "%s/%s", UrlBase(call), file);
  if (n < 0 || static_cast<size_t>(n) >= sizeof call.page) call.page[0] = '\0';
}

// Control URLs that only this host's own programs may call answer others with this.
const char kNotFromHostMessage[] =
    "<p><center><b><!=NotFromHostTitle>Request refused<!/NotFromHostTitle></b></center><p><!=NotFromHostExplanation>"
    "This request may only come from this host itself, so it was refused and nothing was changed."
    "<!/NotFromHostExplanation>";

// Refusals shared by the control URLs: a cross-site request, and one that
// must come from this host.
bool CrossSite(RootCall& call) { return VxlRuvoRefuseCrossSite(call.ecb) != 0; }
// When this returns true the 403 answer has already been sent, so the handler must return at once
// and write nothing more.
bool NotFromHost(RootCall& call) {
  if (VxlRuvoIsHostAddress(call.request)) return false;
  if (DebugCategory(kDebugSecurity | kDebugBasic))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: not from this host\n", call.request->acceptedSocket);
  SetStatus(call, 403);
  SendSimpleResponse(call.ecb, nullptr, kNotFromHostMessage);
  return true;
}

// A text that would become markup when it is expanded as a template.
bool HoldsMarkup(const char* text) { return strpbrk(text, "<>\r\n") != nullptr; }

// Relays the request to ADDRESS:PORT; true when the other instance took it.
bool Relay(RootCall& call, uint32_t address, unsigned port) {
  // Without a relay hook the request counts as not taken. The hook reports success as 0, which is
  // turned into true here.
  if (call.ws->hooks.relayRequest == nullptr) return false;
  return call.ws->hooks.relayRequest(call.request, address, port) == 0;
}

void NotResponding(RootCall& call) {
  if (DebugCategory(kDebugBasic | kDebugIsapi))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: connection offline\n", call.request->acceptedSocket);
  // Set before the answer is sent, as in the other handlers, so that the answer goes out with it.
  SetStatus(call, 503);
  std::string message(sizeof kNotRespondingText + strlen(call.path), '\0');
  // The path comes from the client: it is shown as text, never as markup.
  snprintf(message.data(), message.size(), kNotRespondingText, VxlTagTextEscape(call.path).c_str());
  SendSimpleResponse(call.ecb, nullptr, std::string(message.c_str()).c_str());
}

// Fields of the server pages that only choose what the page shows.
bool ReadOnlyField(std::string_view name) {
  // The lengths are compared first, so "Log" does not pass for "Login". The view has no
  // terminator, and the comparison is therefore limited to its size.
  for (const char* field : {"Login", "RedirectUrl", "RedirectQueryString", kFormTokenField})
    if (name.size() == strlen(field) && strncasecmp(name.data(), field, name.size()) == 0) return true;
  return false;
}

// True when the parameters would change a setting: a name=value field
// other than the read-only ones (a field without a value changes nothing).
bool AsksForChange(const char* parameters) {
  // "Login=yes&RedirectUrl=/a" gives false, and so does a bare "DeviceId". "Login=yes&DeviceId=x"
  // gives true at its second field. An empty text gives false.
  std::string_view rest(parameters);
  while (!rest.empty()) {
    size_t n = rest.find_first_of("&\r\n");
    std::string_view field = rest.substr(0, n);
    // The last field has no separator, and npos must be caught before 1 is added: the sum would
    // wrap to 0 and the loop would read the same text forever.
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    size_t eq = field.find('=');
    if (eq != std::string_view::npos && !ReadOnlyField(field.substr(0, eq))) return true;
  }
  return false;
}

// The order matters: both refusals come before SetObjectWorkingSet, so a refused request changes
// no setting. Each leaves sendPage false and has nothing further written. A plain page view
// without parameters skips the cross-site test.
void ServerPage(RootCall& call, const char* rest) {
  if (call.parameters[0] != '\0' && CrossSite(call)) return;
  // A settings change comes from the server's own form of this session.
  if (AsksForChange(call.parameters) &&
      VxlRuvoRefuseWithoutFormToken(call.ecb, VxlRuvoFormTokenParameter(call.parameters).c_str()))
    return;
  // A login code stays in the result, which keeps the dispatcher from sending the page and passes
  // the code on. Only 0 is turned into success, on which the page depends.
  call.result = SetObjectWorkingSet(call.ecb, nullptr, 0);
  if (call.result == 0) call.result = HSE_STATUS_SUCCESS;
  // The table entries for these pages match exactly, so rest is the path without its slash, such
  // as "vxlopts.htm".
  SetPage(call, rest);
  call.sendPage = true;
}

// The user is logged out first, and the page is chosen afterwards. The page buffer serves for the
// existence test before it is overwritten with the page to send.
void LogoutPage(RootCall& call, const char*) {
  VxlRuvoLogoutUser(call.request);
  // The server's own logged-out page when it is installed, else the home page.
  SetPage(call, "vxllogout.frm");
  bool installed = Exists(call.page);
  SetPage(call, installed ? "vxllogout.htm" : "default.htm");
  call.sendPage = true;
}

// The text is the same in each case; the caller reads the outcome from the status. 400 means that
// the name is empty or is not the session's account, 406 that the password must be changed, and
// 200 that the login holds.
void LoginResponse(RootCall& call, const char*) {
  const char* user = call.request->userNameHeader;
  const char* account = call.request->session != nullptr ? call.request->session->accountName : "";
  size_t length = strlen(user);
  // Equal lengths are required before the comparison ignoring case, so a name that only begins
  // like the account is refused. Without a session the account is empty and the answer is 400.
  if (length == 0 || length != strlen(account) || strncasecmp(user, account, length) != 0)
    SetStatus(call, 400);
  else if (call.request->userFlags & kUserPasswordChange)
    SetStatus(call, 406);
  else
    SetStatus(call, 200);
  SendSimpleResponse(call.ecb, nullptr, kLoginResponseText);
}

// 1 when "%d.%d.%d.%d" is newer than the server's own version.
bool NewerVersion(const char* text) {
  int v[4] = {};
  // All four numbers are needed; "3.8" counts as not newer.
  if (sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (v[i] != kOwnVersion[i]) return v[i] > kOwnVersion[i];
  return false;
}

// Asks the server to reconfigure itself through the result code. A version that is not newer is
// the one case that does not: it gets status 400. Parameters of any other form, an empty text
// included, lead to reconfiguration.
void Reconnect(RootCall& call, const char*) {
  if (NotFromHost(call) || CrossSite(call)) return;
  const char* p = call.parameters;
  if (BeginsWith(p, "Flag=Reselect")) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // The flag shares the word with the port number, so it is added with "or" inside the section
    // and the port bits stay as they are.
    call.ws->portWord |= kPortReset;
    call.result = kStatusReconfigure;
  } else if (!BeginsWith(p, "Version=")) {
    call.result = kStatusReconfigure;
  } else if (NewerVersion(p + 8)) {
    call.result = kStatusReconfigure;
  } else {
    SetStatus(call, 400);
  }
  EmptyAnswer(call);
}

// The handler itself stops nothing; it returns the code that asks the server to. The answer is
// sent before that, while the connection can still carry it.
void Shutdown(RootCall& call, const char* text, int result) {
  if (CrossSite(call)) return;
  if (!VxlRuvoRootRightsAllowed(call.ecb, "Shutdown")) {
    // No answer is written here. The code goes back to the server as the handler's result.
    call.result = kRoadLoginRequired;
    return;
  }
  SendSimpleResponse(call.ecb, nullptr, text);
  call.result = result;
}
void ShutdownHttp(RootCall& call, const char*) { Shutdown(call, kShutdownServerText, kStatusShutdownServer); }
void ShutdownProxy(RootCall& call, const char*) { Shutdown(call, kShutdownProxyText, kStatusShutdownRelay); }

void Registration(RootCall& call, const char*) {
  // The tests come before the counter is raised, so refused calls are not counted.
  if (NotFromHost(call) || CrossSite(call)) return;
  registrationCount.fetch_add(1);
  DWORD size = 0;
  call.ecb->ServerSupportFunction(call.ecb->ConnID, HSE_REQ_ISAPI_REGISTRATION, nullptr, &size, nullptr);
  EmptyAnswer(call);
}

void ActiveDiscovery(RootCall& call, const char*) {
  if (DebugCategory(kDebugBasic))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: ActiveDiscovery\n%s\n", call.request->acceptedSocket, call.parameters);
  EmptyAnswer(call);
}

void Version(RootCall& call, const char*) { EmptyAnswer(call); }

// Tells the caller by status whether "Name=" gives this server's name: 200 when it does, 404 when
// it does not or when the parameter is absent. The name is compared with case, unlike the prefix.
// Without startup data the name is empty, so a bare "Name=" then matches.
void Verify(RootCall& call, const char*) {
  const char* given = BeginsWith(call.parameters, "Name=") ? call.parameters + 5 : nullptr;
  const char* name = call.ws->startup != nullptr ? call.ws->startup->name : "";
  bool same = given != nullptr && strcmp(given, name) == 0;
  SetStatus(call, same ? 200 : 404);
  if (DebugCategory(kDebugConfiguration))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: %s %c= %s\n", call.request->acceptedSocket, given ? given : "",
                same ? '=' : '!', name);
  EmptyAnswer(call);
}

// Both registration URLs do the same: they apply the parameters through SetObjectWorkingSet and
// answer with an empty page. The word serves only the debug line.
void RegisterRuva(RootCall& call, const char* word) {
  if (CrossSite(call)) return;
  if (DebugCategory(kDebugBasic))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: %s '%08X'\n", call.request->acceptedSocket, word,
                ntohl(call.request->clientAddress));
  SetObjectWorkingSet(call.ecb, nullptr, 0);
  EmptyAnswer(call);
}
void RegisterRUVA(RootCall& call, const char*) { RegisterRuva(call, "RegisterRUVA"); }
void UnRegisterRUVA(RootCall& call, const char*) { RegisterRuva(call, "UnRegisterRUVA"); }

void XEStatusReport(RootCall& call, const char*) { SendStatusReportDetailResponse(call.ecb); }

// The type is matched as a prefix ignoring case. Any other text gets an empty answer and not an
// error.
void StatusReport(RootCall& call, const char*) {
  if (BeginsWith(call.parameters, "Type=summary"))
    SendStatusReportResponse(call.ecb);
  else if (BeginsWith(call.parameters, "Type=detail"))
    SendStatusReportDetailResponse(call.ecb);
  else
    EmptyAnswer(call);
}

// Parameter texts of the tag look-ups: over-long or markup-holding ones
// give 500 and an empty answer.
bool BadTagText(RootCall& call) {
  // The text is later placed inside a tag that is expanded, where "<", ">" or a line break would
  // end the tag early. When this returns true the answer has been sent, so the caller just
  // returns.
  if (strlen(call.parameters) <= kTagTextLimit && !HoldsMarkup(call.parameters)) return false;
  SetStatus(call, 500);
  EmptyAnswer(call);
  return true;
}

// The extension name after a look-up prefix: one path component.
std::string LookupName(const char* rest) {
  // The path "/Proxy/LookupTag/demo" leaves "/demo" after the prefix and gives "demo". Only one
  // slash is removed.
  if (*rest == '/') ++rest;
  return rest;
}

void TranslateTag(RootCall& call, const char* rest) {
  if (NotFromHost(call)) return;
  std::string name = LookupName(rest);
  // Extensions may be registered with or without a leading slash, so the slashed form is tried
  // first and the plain one after it.
  std::string slashed = "/" + name;
  int port = -1, registered = 0;
  RUVOIsapiExtensionRecord* local = VxlRuvoIsLocalExtension(call.request, slashed.c_str(), &port, &registered);
  if (local == nullptr && !registered)
    local = VxlRuvoIsLocalExtension(call.request, name.c_str(), &port, &registered);
  if (local != nullptr) {
    if (BadTagText(call) || HoldsMarkup(name.c_str())) return;
    // The closing tag takes the part before "=". For name "demo" and parameters "Title=abc" the
    // text becomes "<!=demo/Title=abc><!/Title>", whose expansion is the answer.
    std::string tag(call.parameters, strcspn(call.parameters, "="));
    std::string text = "<!=" + name + "/" + call.parameters + ">" + "<!/" + tag + ">";
    SendPlainResponse(call.ecb, nullptr, text.c_str());
  } else if (registered && port > 0) {
    if (BadTagText(call)) return;
    call.relayed = Relay(call, call.ws->address, static_cast<unsigned>(port));
  } else {
    if (DebugCategory(kDebugForm | kDebugIsapi))
      DebugOutput("VxlRuvoGenericProxyServer[%d]: TranslateTag(error) '%s' '%s'\n", call.request->acceptedSocket,
                  name.c_str(), call.parameters);
    // The asking instance gets a clear not-found, as LookupTag gives it.
    SetStatus(call, 404);
    EmptyAnswer(call);
  }
}

// Expands one exported tag of an extension for another instance. An extension that is registered
// with another port is asked there through the relay; otherwise its exported tags are looked up
// here. Name comparison ignores case and a leading slash.
void LookupTag(RootCall& call, const char* rest) {
  if (NotFromHost(call)) return;
  std::string name = LookupName(rest);
  // Stays -1 unless the extension belongs to another port. The port is all that leaves the guarded
  // block, so the relay runs without the section held.
  int relayPort = -1;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    unsigned own = call.ws->portWord & kPortMask;
    for (RUVOIsapiReference* r = call.ws->extensions; r != nullptr; r = r->Next) {
      const char* registered = r->Name[0] == '/' ? r->Name + 1 : r->Name;
      // The lengths are compared first, so "demo" does not match "demo2".
      if (strlen(registered) != name.size() || strncasecmp(registered, name.c_str(), name.size()) != 0) continue;
      char* end = nullptr;
      // A port text without digits leaves end at its start and is ignored, as are 0, negative
      // values and the server's own port; relaying to that port would bring the request back here.
      long port = strtol(r->HostInetPort, &end, 10);
      if (end != r->HostInetPort && port > 0 && static_cast<unsigned>(port) != own) relayPort = static_cast<int>(port);
      // The first extension of that name decides, even when its port gives no relay.
      break;
    }
  }
  if (relayPort > 0) {
    if (DebugCategory(kDebugForm | kDebugIsapi))
      DebugOutput("VxlRuvoGenericProxyServer[%d]: LookupTag(%5u) '%s' '%s'\n", call.request->acceptedSocket,
                  static_cast<unsigned>(relayPort), name.c_str(), call.parameters);
    if (BadTagText(call)) return;
    call.relayed = Relay(call, call.ws->address, static_cast<unsigned>(relayPort));
    return;
  }
  const RUVOHtmlTag* tags = VxlRuvoFindExportedTags(call.ws, name.c_str());
  if (tags == nullptr) tags = VxlRuvoFindExportedTags(call.ws, ("/" + name).c_str());
  if (DebugCategory(kDebugForm | kDebugIsapi))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: LookupTag(*) '%s' '%s'\n", call.request->acceptedSocket, name.c_str(),
                call.parameters);
  if (tags == nullptr) {
    // No extension of that name exports tags: the asking instance gets a
    // clear not-found instead of a connection closed without an answer.
    SetStatus(call, 404);
    EmptyAnswer(call);
    return;
  }
  if (BadTagText(call) || HoldsMarkup(name.c_str())) return;
  // Name "demo" and parameters "Title" give "<!.demo/Title>", which is expanded with the
  // extension's exported tags.
  std::string text = "<!." + name + "/" + call.parameters + ">";
  SendPlainResponse(call.ecb, tags, text.c_str());
}

void Upload(RootCall& call, const char*) {
  if (CrossSite(call)) return;
  // The right is checked before the body is parsed, so a user without it stores nothing.
  if (!VxlRuvoRootRightsAllowed(call.ecb, "Upload")) {
    call.result = kRoadLoginRequired;
    return;
  }
  char directory[kControlBlockPathSize + 16];
  snprintf(directory, sizeof directory, "%s/homepage/", call.ws->dataDirectory);
  VxlUploadRequest upload{1, "HomePageFile", directory, 0};
  char path[kControlBlockPathSize] = {};
  // Tells the parser how much room the path buffer has.
  DWORD size = sizeof path;
  call.ecb->ServerSupportFunction(call.ecb->ConnID, HSE_REQ_PARSE_MULTIFORM, &upload, &size,
                                  reinterpret_cast<DWORD*>(path));
  // Ends the text at the buffer's last byte, however much of it the call has filled.
  path[sizeof path - 1] = '\0';
  if (upload.status == 0 && path[0] != '\0') {
    std::string shown = VxlTagTextEscape(path);
    // The constant's size includes its "%s" and its terminator, so the sum is always enough for
    // the whole message.
    std::string message(sizeof kUploadedText + shown.size(), '\0');
    snprintf(message.data(), message.size(), kUploadedText, shown.c_str());
    SendSimpleResponse(call.ecb, nullptr, message.c_str());
  } else {
    SendSimpleResponse(call.ecb, nullptr, kUploadFailText);
  }
}

void DebugPage(RootCall& call, const char*) {
  if (DebugCategory(kDebugIsapi | kDebugBasic))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: Debug\n", call.request->acceptedSocket);
  SendSimpleResponse(call.ecb, nullptr, kDebugPageText);
}

// The registered extension NAME (one path component, compared ignoring
// case) as it is registered, without its "/"; "" when there is none.
std::string RegisteredExtension(RUVOWorkingSet* ws, const std::string& name) {
  // The name is later used as one directory name in the cache, so anything that could lead to
  // another directory is refused before the list is searched.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return "";
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  for (RUVOIsapiReference* r = ws->extensions; r != nullptr; r = r->Next) {
    const char* registered = r->Name[0] == '/' ? r->Name + 1 : r->Name;
    // The registered spelling is returned and not the caller's, so a purge uses the extension's
    // own upper and lower case. The root extension "/" has no text after its slash and never
    // matches.
    if (*registered != '\0' && strcasecmp(registered, name.c_str()) == 0) return registered;
  }
  return "";
}

// The text starts out as the "unknown option" answer and the branches replace it when they
// recognise the option. One send at the end then serves all of them, unless a login is required.
void Purge(RootCall& call, const char*) {
  if (CrossSite(call)) return;
  const char* p = call.parameters;
  const int socket = call.request->acceptedSocket;
  size_t size = strlen(p) + sizeof kPurgeUnknownText + 5;
  if (size < 256) size = 256;
  // From here on each path has to reach the free at the end, so the branches set a result or a
  // text and do not return.
  auto* message = static_cast<char*>(VxlRuvoCallocMemory(&call.ws->poolRoot, &call.request->poolGroup, size, 1, VXL_HERE));
  if (message == nullptr) return;
  // The parameter text is the client's: shown as text.
  std::string shown = VxlTagTextEscape(p);
  std::string unknown(sizeof kPurgeUnknownText + shown.size(), '\0');
  snprintf(unknown.data(), unknown.size(), kPurgeUnknownText, shown.c_str());
  // Taking the text through c_str drops the padding after the terminator that the oversized buffer
  // leaves.
  std::string text = unknown.c_str();
  if (BeginsWith(p, "User=Current")) {
    if (DebugCategory(kDebugBasic))
      DebugOutput("VxlRuvoGenericProxyServer[%d]: purge USER%04X\n", socket, call.request->userNumber & 0xFFFF);
    char directory[sizeof call.ws->dataDirectory + 32];
    // The directory name has at least four hexadecimal digits, so user number 26 gives "USER001A".
    snprintf(directory, sizeof directory, "%s/cache/USER%04X", call.ws->dataDirectory, call.request->userNumber);
    // Looked up before the deletion, because afterwards a directory that never existed and one
    // that was removed look alike. "Complete" is answered only when it was there and is gone.
    bool present = Exists(directory);
    VxlRuvoDeleteUserDirectory(call.ws, call.request->userNumber);
    text = present && !Exists(directory) ? kPurgeUserText : kPurgeNothingText;
  } else if (BeginsWith(p, "User=All")) {
    if (DebugCategory(kDebugBasic)) DebugOutput("VxlRuvoGenericProxyServer[%d]: purge all\n", socket);
    if (!VxlRuvoRootRightsAllowed(call.ecb, "Purge")) {
      call.result = kRoadLoginRequired;
    } else {
      // An age of 0 skips the file age test and removes the cache directories of all users.
      text = VxlRuvoAutoDeleteUsers(call.ws, 0) > 0 ? kPurgeAllText : kPurgeNothingText;
    }
  } else if (BeginsWith(p, "Extension=")) {
    const char* name = p + 10;
    if (DebugCategory(kDebugBasic)) DebugOutput("VxlRuvoGenericProxyServer[%d]: purge extension %s\n", socket, name);
    // An unknown extension is settled before the right is asked for, so it gets the "unknown
    // option" answer and no login.
    std::string registered = strlen(name) <= kPurgeNameLimit ? RegisteredExtension(call.ws, name) : "";
    if (!registered.empty()) {
      if (!VxlRuvoRootRightsAllowed(call.ecb, "Purge"))
        call.result = kRoadLoginRequired;
      else
        text = VxlRuvoDeleteExtension(call.ws, registered.c_str()) > 0 ? kPurgeExtensionText : kPurgeNothingText;
    }
  }
  // A required login has to be answered by the server, so nothing may be sent before it.
  if (call.result != kRoadLoginRequired) {
    snprintf(message, size, "%s", text.c_str());
    SendSimpleResponse(call.ecb, nullptr, message);
  }
  VxlRuvoFreeMemory(message, VXL_HERE);
}

// The control URLs and the server's own pages, compared in this order.
struct RootEntry {
  const char* path;
  // A prefix entry passes its handler what follows the path, such as "/demo" for
  // "/Proxy/LookupTag/demo". An exact entry passes its own path without the leading slash, which
  // ServerPage uses as the file name. Both kinds are compared ignoring case.
  bool prefix;
  RootHandler handler;
};
constexpr RootEntry kRootTable[] = {
    {"/vxllogin.htm", false, ServerPage},
    {"/vxlopts.htm", false, ServerPage},
    {"/vxldev.htm", false, ServerPage},
    {"/vxllogout.htm", false, LogoutPage},
    {"/Proxy/LoginResponse", false, LoginResponse},
    {"/Proxy/Reconnect", false, Reconnect},
    {"/Proxy/ShutdownHttp", false, ShutdownHttp},
    {"/Proxy/ShutdownProxy", false, ShutdownProxy},
    {"/Proxy/Registration", false, Registration},
    {"/ActiveDiscovery", false, ActiveDiscovery},
    {"/Proxy/Version", false, Version},
    {"/Proxy/Verify", false, Verify},
    {"/Proxy/RegisterRUVA", false, RegisterRUVA},
    {"/Proxy/UnRegisterRUVA", false, UnRegisterRUVA},
    {"/Proxy/XEStatusReport", false, XEStatusReport},
    {"/Proxy/StatusReport", false, StatusReport},
    {"/Proxy/TranslateTag", true, TranslateTag},
    {"/Proxy/LookupTag", true, LookupTag},
    {"/Proxy/Upload", false, Upload},
    {"/Proxy/Debug", false, DebugPage},
    {"/Proxy/Purge", false, Purge},
};

// Any other path: served here for this server's own extension, else
// handed to the relay of the instance the extension belongs to.
void LocalOrRelay(RootCall& call) {
  uint32_t address = 0;
  unsigned port = 0;
  // Stays true without an extension, without a redirect, when the redirect names this server, and
  // when the redirect cannot be read. Only a readable redirect to another place is relayed.
  bool own = true;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    RUVOIsapiExtensionRecord* extension = call.request->currentExtension;
    if (extension != nullptr && extension->Redirect[0] != '\0') {
      char mine[sizeof extension->Redirect];
      in_addr a{};
      a.s_addr = call.ws->address;
      char dotted[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &a, dotted, sizeof dotted);
      snprintf(mine, sizeof mine, "/Proxy/%s/%u", dotted, call.ws->portWord & kPortMask);
      for (char* c = mine; *c; ++c)
        if (*c == '.') *c = '_';
      if (strcmp(mine, extension->Redirect) != 0 &&
          VxlRuvoSkipRedirect(extension->Redirect, &address, &port) > 0)
        own = false;
    }
  }
  if (own) {
    if (DebugCategory(kDebugIsapi))
      DebugOutput("VxlRuvoGenericProxyServer[%d]: local connection\n", call.request->acceptedSocket);
    // The page buffer still holds the translated path, and the dispatcher sends that file.
    call.sendPage = true;
    return;
  }
  // Done after the guarded block, with the address and port copied out, so the section is not held
  // while the other instance is contacted.
  call.relayed = Relay(call, address, port);
  if (!call.relayed) NotResponding(call);
}

}  // namespace

BOOL VxlRuvoGenericProxyServerVersion(HSE_VERSION_INFO* version) {
  if (version == nullptr) return kFalse;
  version->dwExtensionVersion = kRootExtensionVersion;
  // The version numbers are written out here and again in kOwnVersion, so a new version means
  // changing both.
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "Vexlan HTTP Server %d.%d.%d%s", 3, 7, 0,
           "");
  return kTrue;
}

BOOL VxlRuvoGenericProxyServerTermination(DWORD) { return kTrue; }

// Finds the handler for the path, runs it and then sends the page if the handler left that to it.
// Without a request, a working set or a path it reports success and writes nothing.
DWORD VxlRuvoGenericProxyServer(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  if (request == nullptr || request->workingSet == nullptr) return HSE_STATUS_SUCCESS;
  // The empty braces clear all fields, so relayed and sendPage start as false and a handler only
  // sets what it needs.
  RootCall call{};
  call.ecb = ecb;
  call.request = request;
  call.ws = request->workingSet;
  call.result = HSE_STATUS_SUCCESS;
  call.path = ecb->lpszPathInfo;
  if (DebugCategory(kDebugForm | kDebugIsapi))
    DebugOutput("VxlRuvoGenericProxyServer[%d]: '%s'\n", request->acceptedSocket, call.path ? call.path : "");
  if (call.path == nullptr || call.path[0] == '\0') return HSE_STATUS_SUCCESS;
  snprintf(call.page, sizeof call.page, "%s", ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "");
  const char* parameters = VxlRuvoParseMethod(ecb);
  // The handlers compare and measure this text without testing it, so a null is replaced here once
  // for all of them.
  call.parameters = parameters != nullptr ? parameters : "";

  const RootEntry* entry = nullptr;
  for (const RootEntry& candidate : kRootTable) {
    size_t length = strlen(candidate.path);
    if (strncasecmp(call.path, candidate.path, length) != 0) continue;
    // An exact entry must end where the path ends, so "/Proxy/PurgeX" does not reach Purge and
    // falls through to LocalOrRelay.
    if (!candidate.prefix && call.path[length] != '\0') continue;
    entry = &candidate;
    break;
  }
  if (entry != nullptr) {
    entry->handler(call, entry->prefix ? call.path + strlen(entry->path) : entry->path + 1);
  } else if (BeginsWith(call.path, "http://")) {
    return kResultRefused;
  } else {
    LocalOrRelay(call);
  }

  // The page buffer is sent only by the handlers whose answer it is; the
  // control URLs have answered (or deliberately not) themselves.
  if (call.result == HSE_STATUS_SUCCESS && call.sendPage && !call.relayed && call.page[0] != '\0') {
    // The length is counted without the terminator.
    DWORD length = static_cast<DWORD>(strlen(call.page));
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_GENERIC_FORM, nullptr, &length,
                               reinterpret_cast<DWORD*>(call.page));
  }
  return static_cast<DWORD>(call.result);
}

int VxlRuvoRootRightsAllowed(EXTENSION_CONTROL_BLOCK* ecb, const char* property) {
  if (ecb == nullptr || property == nullptr) return 0;
  DWORD rights = 0;
  DWORD size = static_cast<DWORD>(strlen(property));
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CHECK_SECURITY, const_cast<char*>(property), &size, &rights);
  // The whole value must match, so a right to read alone is not enough, and neither are read and
  // write without the evaluated bit.
  return rights == (kRightsEvaluated | kRightsRead | kRightsWrite) ? 1 : 0;
}

void VxlRuvoRegisterRootExtension(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  // One message and a zeroed closing entry. The count given below is 2 because it includes that
  // entry, which is how English reads such lists.
  RUVOMessage description[2] = {};
  description[0] = {kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>(kHomePageLink)};
  RUVOMessage messages[kRootPropertyCount][2] = {};
  // One entry more than there are properties: it stays zeroed and ends the list, and
  // PropertiesCount includes it.
  RUVOPropertyList properties[kRootPropertyCount + 1] = {};
  for (int i = 0; i < kRootPropertyCount; ++i) {
    messages[i][0] = {kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>(kRootProperties[i].description)};
    // Reading a property asks for the user level and writing for the administrator level. The
    // handlers' check wants both rights.
    properties[i] = {kRuvoPropertySize, const_cast<char*>(kRootProperties[i].name), 2, messages[i], kLevelUser,
                     kLevelAdministrator};
  }
  RUVOIsapiReference reference{};
  reference.Size = kRuvoIsapiReferenceSize;
  snprintf(reference.Name, sizeof reference.Name, "/");
  snprintf(reference.UrlBase, sizeof reference.UrlBase, "%s", ws->extensionBase);
  reference.Flags = kIsapiHidden;
  reference.DescriptionCount = 2;
  reference.Description = description;
  reference.PropertiesCount = kRootPropertyCount + 1;
  reference.Properties = properties;
  reference.GetExtensionVersion = VxlRuvoGenericProxyServerVersion;
  reference.HttpExtensionProc = VxlRuvoGenericProxyServer;
  reference.TerminateExtension = VxlRuvoGenericProxyServerTermination;
  VxlRuvoRegisterIsapiReference(ws, &reference, nullptr);
}

namespace {

// Closes the directory on each way out of NumberedDirectories, including an exception from the
// list of names.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Names of the entries of DIRECTORY that are real directories (never
// links) and whose names are a word + 4 hexadecimal digits.
std::vector<std::string> NumberedDirectories(const std::string& directory, const char* word) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  // A cache directory that does not exist or cannot be opened gives an empty list, so the callers
  // then simply remove nothing.
  if (!dir) return names;
  size_t wordLength = strlen(word);
  while (dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    // With the word "USER", "USER001A" passes, while "USER1" is too short and "USER00XY" fails the
    // digit test below. The length test also guarantees exactly four characters after the word.
    if (strlen(name) != wordLength + 4 || strncasecmp(name, word, wordLength) != 0) continue;
    if (strspn(name + wordLength, "0123456789abcdefABCDEF") != 4) continue;
    struct stat status{};
    // lstat looks at the entry itself, so a link to a directory is not taken for one and a purge
    // does not go through it to files elsewhere.
    if (lstat((directory + "/" + name).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    names.emplace_back(name);
  }
  return names;
}

// Deletes the tree DIRECTORY (its entries, then itself); whether it is gone.
bool RemoveTree(RUVOWorkingSet* ws, VxlPoolGroup* group, const std::string& directory) {
  // Success is judged by whether the directory still exists and not by what the deletion calls
  // return. If a file remains, rmdir refuses to remove the directory and the result is false.
  VxlRuvoDeleteFiles(ws, group, (directory + "/*.*").c_str(), kDeleteDirectories);
  rmdir(directory.c_str());
  return !Exists(directory);
}

}  // namespace

// Counts the user directories that were really removed. With an age above 0, a directory is kept
// when VxlRuvoVerifyFiles returns 0 for the time limit; a negative age removes nothing.
int VxlRuvoAutoDeleteUsers(RUVOWorkingSet* ws, time_t age) {
  if (ws == nullptr || age < 0) return 0;
  const std::string cache = std::string(ws->dataDirectory) + "/cache";
  const time_t limit = time(nullptr) - age;
  // Shared by the file calls of the whole run and cleared once after the loop, so nothing may
  // leave the function between the two.
  VxlPoolGroup group = kPoolNewGroup;
  int removed = 0;
  // The names are read completely before the first removal, so deleting does not disturb the
  // directory scan.
  for (const std::string& user : NumberedDirectories(cache, "USER")) {
    const std::string directory = cache + "/" + user;
    if (age != 0 && VxlRuvoVerifyFiles(ws, &group, (directory + "/*.*").c_str(), limit, 1) == 0) continue;
    if (RemoveTree(ws, &group, directory)) ++removed;
  }
  VxlRuvoClearPool(ws->poolRoot, group, VXL_HERE);
  return removed;
}

int VxlRuvoDeleteExtension(RUVOWorkingSet* ws, const char* name) {
  if (ws == nullptr || name == nullptr) return 0;
  // One leading slash is accepted, since extensions may be registered with it. The rest must be a
  // single directory name: it becomes part of a path that is deleted, and "..", for example, would
  // reach above the port's directory.
  if (*name == '/') ++name;
  std::string extension = name;
  if (extension.empty() || extension == "." || extension == ".." ||
      extension.find_first_of("/\\") != std::string::npos)
    return 0;
  const std::string cache = std::string(ws->dataDirectory) + "/cache";
  VxlPoolGroup group = kPoolNewGroup;
  int removed = 0;
  for (const std::string& user : NumberedDirectories(cache, "USER")) {
    const std::string userDirectory = cache + "/" + user;
    // The cache has a level per user and one per port, so an extension can lie at
    // "cache/USER001A/PORT1F90/demo". Each such place is removed and counted by itself: two users
    // with one port each give 2.
    for (const std::string& port : NumberedDirectories(userDirectory, "PORT")) {
      const std::string directory = userDirectory + "/" + port + "/" + extension;
      struct stat status{};
      // Most user and port directories need not hold this extension, so a missing entry is passed
      // over without being an error.
      if (lstat(directory.c_str(), &status) != 0) continue;
      if (S_ISLNK(status.st_mode)) {
        // A link in the cache is removed itself, never followed.
        if (unlink(directory.c_str()) == 0) ++removed;
        continue;
      }
      if (S_ISDIR(status.st_mode) && RemoveTree(ws, &group, directory)) ++removed;
    }
  }
  VxlRuvoClearPool(ws->poolRoot, group, VXL_HERE);
  return removed;
}

int VxlRuvoRegistrationCount() { return registrationCount.load(); }
