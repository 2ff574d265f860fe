// The table of built-in tags in its fixed order, and the small helpers the
// tag files share: escaping writers, parameter look-up, rights checks.
#include "server/pages/system_tags.h"

#include <strings.h>

#include <cstring>

#include "server/access/accounts.h"
#include "server/access/sessions.h"
#include "server/base/debug.h"
#include "server/base/escape.h"

// Maps tag names to their functions and holds the helpers those functions are built from. A tag
// gets the control block, a writer and a value, where -1 asks for its description; it finds its
// request through VxlTagRequest, chooses an item with VxlTagSelects and sends outside text through
// VxlTagWriteText. Rights questions pass through VxlTagCheckSecurity, which VxlTagDebugAllowed
// narrows to full access. The table's order carries meaning: "StringUser" selects StringUserCookie
// because it stands before StringUserAccountName, so a new tag belongs after the existing ones and
// before the null entry.
const RUVOHtmlTag SystemFormTags[] = {
    {"ObjectIsapiECB", ObjectIsapiECB},
    {"ObjectHTTPRequest", ObjectHTTPRequest},
    {"ObjectWorkingSet", ObjectWorkingSet},
    {"ObjectIsapiExtension", ObjectIsapiExtension},
    {"ObjectDiscoveryData", ObjectDiscoveryData},
    {"ObjectManagementServers", ObjectManagementServers},
    {"ObjectConnectionData", ObjectConnectionData},
    {"ObjectIsapiProperties", ObjectIsapiProperties},
    {"ObjectRUVDProperties", ObjectRUVDProperties},
    {"ObjectIsapiStatus", ObjectIsapiStatus},
    {"ObjectIpAddresses", ObjectIpAddresses},
    {"VariablesProxyConfiguration", VariablesProxyConfiguration},
    {"StringUserCookie", StringUserCookie},
    {"StringSessionKey", StringSessionKey},
    {"StringResponseCookie", StringResponseCookie},
    {"StringSystemName", StringSystemName},
    {"StringIsapiAlias", StringIsapiAlias},
    {"StringQueryString", StringQueryString},
    {"StringUserAccountName", StringUserAccountName},
    {"StringUserAccountGroup", StringUserAccountGroup},
    {"StringRedirectUrl", StringRedirectUrl},
    {"StringRedirectQueryString", StringRedirectQueryString},
    {"StringChecked", StringChecked},
    {"StringUserExpirationDays", StringUserExpirationDays},
    {"StringDiscoveryInterval", StringDiscoveryInterval},
    {"StringWorkingSet", StringWorkingSet},
    {"StringIsapiECB", StringIsapiECB},
    {"StringHttpRequest", StringHttpRequest},
    {"StringLocalAccess", StringLocalAccess},
    {"StringCheckSecurity", StringCheckSecurity},
    {"StringReleaseFreeMemoryMinutes", StringReleaseFreeMemoryMinutes},
    {"FunctionAddHeader", FunctionAddHeader},
    {"FunctionContentType", FunctionContentType},
    {"DebugFormAvailable", DebugFormAvailable},
    {"DebugFileInformation", DebugFileInformation},
    {"DebugPoolInformation", DebugPoolInformation},
    {"DebugMemoryHexDump", DebugMemoryHexDump},
    {"DebugCategoriesForm", DebugCategoriesForm},
    {"DebugAppletConsole", DebugAppletConsole},
    {"DebugActiveRequests", DebugActiveRequests},
    {"DebugMemoryObject", DebugMemoryObject},
    {"DebugSearchPaths", DebugSearchPaths},
    {"DebugHoldRequests", DebugHoldRequests},
    {"TableDisplayTags", TableDisplayTags},
    {"ObjectNavigationTag", ObjectNavigationTag},
    // Last, so that no shortened name of the tags above changes meaning.
    {"FormToken", FormToken},
    {nullptr, nullptr},
};

namespace {

// The top bit says the rights were evaluated, and the two low bits are read and write, the same
// layout StringCheckSecurity decodes.
constexpr uint32_t kReadWrite = 0x80000003u;

}  // namespace

// The connection handle of the block is the request pointer itself, so this is a plain cast with
// no look-up; callers borrow the request and must not free it.
HTTPRequestPacket* VxlTagRequest(EXTENSION_CONTROL_BLOCK* ecb) {
  return ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
}

std::string VxlTagTextEscape(const char* text) {
  if (text == nullptr) return std::string();
  // HTML escaping covers text and attributes; the backslash and line ends
  // also become references so that the same value stays one inert string
  // where a page script quotes it.
  std::string html = VxlEscapeHtml(text);
  std::string out;
  out.reserve(html.size());
  // Runs after the HTML escaping, never before it: the references added here contain an ampersand,
  // which a later pass would escape again. A backslash becomes &#92; in this order, but would end
  // up as &amp;#92; in the other.
  for (char c : html) {
    switch (c) {
      case '\\': out += "&#92;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

int VxlTagWriteText(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text) {
  if (writer == nullptr || text == nullptr) return 0;
  std::string escaped = VxlTagTextEscape(text);
  // The text is passed as an argument and not as the format, so a percent sign in it is printed as
  // it stands.
  return writer(ecb, "%s", escaped.c_str());
}

// For values placed directly in a script string, where character references would not be decoded;
// it therefore uses the script escaper in place of VxlTagTextEscape.
int VxlTagWriteScript(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text) {
  if (writer == nullptr || text == nullptr) return 0;
  std::string escaped = VxlEscapeScript(text);
  return writer(ecb, "%s", escaped.c_str());
}

// Every failure, from a missing function to a refused call, gives 0. Its top bit is clear, so
// callers read it as no evaluated rights and not as an access level.
uint32_t VxlTagCheckSecurity(EXTENSION_CONTROL_BLOCK* ecb, const char* property) {
  if (ecb == nullptr || ecb->ServerSupportFunction == nullptr || property == nullptr) return 0;
  DWORD rights = 0;
  // Counts the terminator as well, so "Debug" is passed with size 6.
  DWORD size = static_cast<DWORD>(strlen(property) + 1);
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CHECK_SECURITY, const_cast<char*>(property), &size, &rights))
    return 0;
  return rights;
}

int VxlTagDebugAllowed(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (request == nullptr || request->workingSet == nullptr) return 0;
  // The instance's own data directory stands for the default one, so that
  // an instance (or a test) with a directory of its own decides alone.
  if (!VxlRuvoIsDebugFormAvailableIn(request->workingSet->dataDirectory)) return 0;
  // Compares the whole word and not single bits, so read access alone (0x80000001) is refused, as
  // is the 0 of a failed check.
  return VxlTagCheckSecurity(ecb, "Debug") == kReadWrite ? 1 : 0;
}

// Returns a copy the caller owns. A missing parameter and an empty one both give "", so callers
// cannot tell them apart.
std::string VxlTagParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* nameEquals) {
  if (ecb == nullptr || nameEquals == nullptr) return std::string();
  // The look-up already bounds the value by its entry.
  const char* value = LookupParameter(ecb, nameEquals);
  return value != nullptr ? std::string(value) : std::string();
}

// Callers test their names in a fixed order and take the first match, so a short argument goes to
// the earliest name it begins: "User" matches UserId, while "UserIdX" matches nothing.
int VxlTagSelects(const char* argument, const char* name) {
  if (argument == nullptr || name == nullptr) return 0;
  size_t n = strlen(argument);
  // An empty argument must be refused here, because comparing zero characters counts as equal and
  // would select every name.
  if (n == 0 || n > strlen(name)) return 0;
  return strncasecmp(argument, name, n) == 0 ? 1 : 0;
}

int VxlTagIsAdministrator(HTTPRequestPacket* request) { return VxlRuvoIsAdministratorGroup(request); }

int VxlTagSetLoginInProgress(HTTPRequestPacket* request) { return VxlRuvoSetLoginInProgress(request); }

// Returns 1 on every path, like the String tags. When the session yields no token, nothing is
// written and the form's field stays empty.
int FormToken(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return 1;
  if (value == -1) {
    writer(ecb, "%s",
           "</pre>Returns the form token of the request's session, which a form that changes the server sends "
           "back in its FormToken field.<pre>");
    return 1;
  }
  char token[kSessionFormTokenSize];
  // Hex digits only; still written as an attribute-safe text.
  if (VxlRuvoSessionFormToken(VxlTagRequest(ecb), token)) VxlTagWriteText(ecb, writer, token);
  return 1;
}
