// The Object tags: the server's state handed to page scripts as
// constructors and their data (the property names and their order are the
// pages' interface), and the settings a working set page applies. Texts
// inside the scripts are escaped as script strings.
#include <netdb.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/base/escape.h"
#include "server/base/ini_files.h"
#include "server/base/os_layer.h"
#include "server/http/extension_registry.h"
#include "server/http/listener.h"
#include "server/http/startup.h"
#include "server/pages/system_tags.h"

namespace {

using Writer = RUVOTagWriter;
using Values = std::vector<std::string>;

constexpr int kLoginRequiredResult = 1015;
constexpr uint32_t kAnonymousOffBit = 0x10;
// The two words share their top bit, so Properties compares the whole word and not just for a
// nonzero result. Rights of 0x80000001 give read "yes" and write "no"; 0x80000003 gives "yes" for
// both.
constexpr uint32_t kRightsReadWord = 0x80000001u;
constexpr uint32_t kRightsWriteWord = 0x80000002u;

std::string Number(long long n) { return std::to_string(n); }
// A null text becomes an empty quoted string, so the script stays well formed. The quotes are
// added here, and callers must not add their own.
std::string Str(const char* text) { return "\"" + VxlEscapeScript(text != nullptr ? text : "") + "\""; }
std::string Str(const std::string& text) { return "\"" + VxlEscapeScript(text) + "\""; }
template <size_t N>
std::string Str(const char (&field)[N]) {
  // The length is bounded by N, so a char[4] holding "abcd" without a terminator gives four
  // characters and no read beyond the field.
  return Str(std::string(field, strnlen(field, N)));
}

// "function Name(a, b)\r\n{\r\n  this.a = a;\r\n ...}\r\n"
void WriteConstructor(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const char* name,
                      const std::vector<const char*>& properties) {
  // The parameters carry the same names as the properties, and the data lines pass their values by
  // position. The order of this list must therefore match the order of the values given to
  // WriteDataLine. The single property "Address" gives "function Name(Address)" with the body line
  // "this.Address = Address;".
  std::string text = std::string("function ") + name + "(";
  for (size_t i = 0; i < properties.size(); ++i) text += std::string(i ? ", " : "") + properties[i];
  text += ")\r\n{\r\n";
  for (const char* p : properties) text += std::string("  this.") + p + " = " + p + ";\r\n";
  text += "}\r\n";
  // The finished text goes through "%s" because a percent sign in it would otherwise be taken as a
  // format.
  writer(ecb, "%s", text.c_str());
}

// "Array[i] = new Name(\r\nv1,\r\nv2);\r\n"
void WriteDataLine(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const char* array, int index, const char* name,
                   const Values& values) {
  // Values are inserted as script expressions exactly as given. Texts must come from Str, which
  // quotes and escapes them, and numbers from Number; a raw text here would become script.
  std::string text = std::string(array) + "[" + std::to_string(index) + "] = new " + name + "(";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ",\r\n" : "\r\n") + values[i];
  text += ");\r\n";
  writer(ecb, "%s", text.c_str());
}

// A constructor without arguments that holds the data itself, and its
// instance.
void WriteObject(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const char* name, const char* instance,
                 const std::vector<std::pair<const char*, std::string>>& properties) {
  // The second part of each pair is a script expression, made by Str or Number as for
  // WriteDataLine. The object takes no arguments, so pairs can be added without matching a second
  // list.
  std::string text = std::string("function ") + name + "()\r\n{\r\n";
  for (const auto& p : properties) text += std::string("  this.") + p.first + " = " + p.second + ";\r\n";
  text += std::string("}\r\n") + instance + " = new " + name + "();\r\n";
  writer(ecb, "%s", text.c_str());
}

// The answer of the object tags to the value -1: the property names without their data. The text
// steps out of the <pre> that the tag table opens around it and opens one again at its end.
void WriteObjectDescription(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const char* instance,
                            const std::vector<const char*>& properties) {
  std::string text = std::string("</pre> Creates a JavaScript object called <b>") + instance + "</b>, with the properties";
  for (size_t i = 0; i < properties.size(); ++i) text += std::string(i ? ", " : " ") + properties[i];
  text += ".<pre>";
  writer(ecb, "%s", text.c_str());
}

template <typename Pairs>
std::vector<const char*> Names(const Pairs& pairs) {
  // Only the pointers are copied. That works because the callers' names are string literals, which
  // outlive the list.
  std::vector<const char*> names;
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

// The first "ENG" text of a message list (its count includes the end).
std::string English(const RUVOMessage* messages, uint32_t count) {
  // The walk ends at the count or at the first entry of size 0, whichever comes first, so a count
  // that includes the closing entry does no harm. The first match decides, even when its content
  // is null, which gives an empty text.
  for (uint32_t i = 0; messages != nullptr && i < count && messages[i].Size != 0; ++i)
    if (messages[i].Language != nullptr && strcasecmp(messages[i].Language, "ENG") == 0)
      return messages[i].Content != nullptr ? messages[i].Content : "";
  return std::string();
}

HTTPRequestPacket* RequestOf(EXTENSION_CONTROL_BLOCK* ecb) { return VxlTagRequest(ecb); }
// Null both without a request and without a working set, so the tags need one test for the two
// cases.
RUVOWorkingSet* WorkingSetOf(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* r = VxlTagRequest(ecb);
  return r != nullptr ? r->workingSet : nullptr;
}

// Takes the section itself for the single read, so callers use it after their own guarded block
// has ended.
time_t TimeSlot(RUVOWorkingSet* ws, int slot) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->timeSlots[slot];
}

// Gives a tag its result: 1 when the slot's time is later than the time the caller passes in. The
// comparison is strict, so with a value of 100 a slot time of 101 gives 1 and a slot time of 100
// gives 0.
int ChangedSince(RUVOWorkingSet* ws, long value, int slot) { return value < TimeSlot(ws, slot) ? 1 : 0; }

// One property as the rights tags list it, copied out of the extension
// list so that the rights are asked without section 2 held.
struct PropertyRow {
  std::string extension;
  std::string port;
  std::string name;
  std::string description;
  long readAccess;
  long writeAccess;
};

// With all set, the whole extension list is walked; otherwise only the request's own extension,
// because the step expression then ends the loop after one round. A request without an extension
// gives no rows.
std::vector<PropertyRow> CollectProperties(HTTPRequestPacket* request, bool all) {
  std::vector<PropertyRow> rows;
  RUVOWorkingSet* ws = request->workingSet;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  for (RUVOIsapiReference* ref = all ? ws->extensions : request->currentExtension; ref != nullptr;
       ref = all ? ref->Next : nullptr) {
    // The property list has two ends, its count and an entry of size 0. The root extension, for
    // one, counts its zeroed closing entry as well.
    for (uint32_t i = 0; ref->Properties != nullptr && i < ref->PropertiesCount && ref->Properties[i].Size != 0;
         ++i) {
      const RUVOPropertyList& p = ref->Properties[i];
      // Names and descriptions become strings here, so the rows stay valid after the guard is
      // released, whatever then happens to the list.
      rows.push_back({std::string(ref->Name, strnlen(ref->Name, sizeof ref->Name)),
                      std::string(ref->HostInetPort, strnlen(ref->HostInetPort, sizeof ref->HostInetPort)),
                      p.Name != nullptr ? p.Name : "", English(p.Messages, p.MessageCount),
                      static_cast<long>(p.ReadAccess), static_cast<long>(p.WriteAccess)});
    }
  }
  return rows;
}

// The order must match the values that Properties passes to WriteDataLine, because the constructor
// assigns them by position.
const std::vector<const char*> kPropertyNames = {"Extension",   "Port",        "Name",           "Description",
                                                 "ReadAccess",  "ReadAuthorized", "WriteAccess", "WriteAuthorized"};

// Shared by the two property tags, which differ only in the extensions they cover. The constructor
// is written before the test for -1, so it serves as the description as well as the start of the
// real answer.
int Properties(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, long value, bool all) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (writer == nullptr || request == nullptr || request->workingSet == nullptr) return 0;
  WriteConstructor(ecb, writer, "ObjectIsapiProperties", kPropertyNames);
  if (value == -1) return 1;
  std::vector<PropertyRow> rows = CollectProperties(request, all);
  writer(ecb, "IsapiProperties = new Array();\r\n");
  int index = 0;
  for (const PropertyRow& row : rows) {
    // Port "8080", extension "/demo" and property "Purge" give ":8080/demo/Purge". The extension's
    // name brings its own leading slash, so none is added between it and the port.
    std::string qualified = ":" + row.port + row.extension + "/" + row.name;
    // Asked for each row after CollectProperties has returned, and so after its guard is gone.
    uint32_t rights = VxlTagCheckSecurity(ecb, qualified.c_str());
    WriteDataLine(ecb, writer, "IsapiProperties", index++, "ObjectIsapiProperties",
                  {Str(row.extension), Str(row.port), Str(row.name), Str(row.description), Number(row.readAccess),
                   Str((rights & kRightsReadWord) == kRightsReadWord ? "yes" : "no"), Number(row.writeAccess),
                   Str((rights & kRightsWriteWord) == kRightsWriteWord ? "yes" : "no")});
  }
  // Written even when there are no rows. A page script can then loop up to the count without first
  // testing whether it exists.
  writer(ecb, "IsapiPropertiesCount = %d;\r\n", index);
  return ChangedSince(request->workingSet, value, kWsTimeExtensions);
}

// Copies of the parts of one parameter entry.
struct Entry {
  std::string name;
  std::string value;
  // Tells "Name=" (true, with an empty value) from a bare "Name" (false). Only entries with a
  // value are acted on in SetObjectWorkingSet.
  bool hasValue;
};

// Splits at "&", carriage return and line feed, and each entry at its first "=". The text
// "a=1&b&c=x=y" gives a with "1", b without a value and c with "x=y". No decoding is done here,
// and a null text gives an empty list.
std::vector<Entry> SplitParameters(const char* text) {
  std::vector<Entry> entries;
  if (text == nullptr) return entries;
  const char* p = text;
  while (*p != '\0') {
    size_t n = strcspn(p, "&\r\n");
    std::string entry(p, n);
    // Two separators in a row, such as a carriage return and line feed, leave an empty piece
    // between them, which is dropped.
    if (!entry.empty()) {
      size_t eq = entry.find('=');
      if (eq == std::string::npos)
        entries.push_back({entry, std::string(), false});
      else
        entries.push_back({entry.substr(0, eq), entry.substr(eq + 1), true});
    }
    p += n;
    // Steps over the separator but not over the terminator, which would take the scan past the end
    // of the text.
    if (*p != '\0') ++p;
  }
  return entries;
}

// A bare name without "=" never matches, so "LoginRequired" alone changes nothing.
bool Is(const Entry& e, const char* name) { return e.hasValue && strcasecmp(e.name.c_str(), name) == 0; }

// Builds the login page's path below the URL base of the request's extension. Callers with no use
// for the path pass a null buffer and size 0, and the call then does nothing.
void LoginPage(HTTPRequestPacket* request, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const char* base = "";
  if (request->currentExtension != nullptr) base = request->currentExtension->UrlBase;
  // The precision limits how much of the base is read. The result n excludes the terminator, so n
  // equal to size already means that the text did not fit.
  int n = snprintf(buffer, static_cast<size_t>(size), "%.*s/vxllogin.htm", static_cast<int>(kRuvoPathLength), base);
  // A path that does not fit is refused, never cut.
  if (n < 0 || n >= size) buffer[0] = '\0';
}

}  // namespace

// Applies the request's parameters to the working set. The result is 0 for nothing special or the
// login code when a login is asked for. With a buffer, the login page's path is returned in it;
// the calls from ObjectWorkingSet and the root extension pass none.
int SetObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, char* buffer, int size) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || request->workingSet == nullptr) return 0;
  RUVOWorkingSet* ws = request->workingSet;
  std::vector<Entry> entries = SplitParameters(VxlRuvoParseMethod(ecb));
  if (entries.empty()) return 0;
  // Every change of the server's settings is an administrator's; anyone
  // may still ask for the login page.
  const bool administrator = VxlTagIsAdministrator(request) != 0;
  int result = 0;
  // Options are only gathered while the section is held and are applied after it is released, in
  // the order in which they were given.
  std::vector<std::pair<std::string, std::string>> options;
  bool loginInProgress = false;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Entries take effect in order, and a later one can undo an earlier setting but not the
    // result. "LoginRequired=yes&LoginRequired=no" from an administrator leaves the flag cleared,
    // yet still returns the login code and marks the login.
    for (const Entry& e : entries) {
      if (Is(e, "LoginRequired")) {
        if (strcasecmp(e.value.c_str(), "yes") == 0) {
          if (administrator) ws->flags |= kAnonymousOffBit;
          loginInProgress = true;
          result = kLoginRequiredResult;
          LoginPage(request, buffer, size);
        } else if (strcasecmp(e.value.c_str(), "no") == 0) {
          if (administrator) ws->flags &= ~kAnonymousOffBit;
          LoginPage(request, buffer, size);
        }
      } else if (Is(e, "Login")) {
        // Asks for the login without touching the server's flag, unlike LoginRequired.
        if (strcasecmp(e.value.c_str(), "yes") == 0) result = kLoginRequiredResult;
      } else if (Is(e, "RedirectUrl") || Is(e, "RedirectQueryString")) {
        // Read back from the parameters by the redirect tags.
      } else if (Is(e, "DeviceId")) {
        // The machine name is taken only while it still equals the system name. Once it has been
        // given a different value, later DeviceId fields are ignored. At most 63 characters are
        // kept.
        if (administrator && strncmp(ws->machineName, ws->systemName, sizeof ws->machineName) == 0)
          snprintf(ws->machineName, sizeof ws->machineName, "%.63s", e.value.c_str());
      } else if (Is(e, "IPAddress") || Is(e, "Port") || Is(e, "Certificate") || Is(e, "HostName") ||
                 strncasecmp(e.name.c_str(), "Server:", 7) == 0) {
        // Management server registration: not part of this server.
      } else if (e.hasValue && administrator) {
        // Any other name with a value counts as an option, but only for an administrator; from
        // others it is dropped without an error.
        options.emplace_back(e.name, e.value);
      }
    }
  }
  // The session lock comes before section 2, so the login mark waits.
  if (loginInProgress) VxlTagSetLoginInProgress(request);
  // The option setter and the INI save take their own locks.
  for (const auto& option : options) VxlRuvoConfigureUserOptions(ws, option.first.c_str(), option.second.c_str());
  // Saved once after the last option, and not at all when no option was given. Changes to the flag
  // or the machine name alone do not lead to a save here.
  if (!options.empty()) VxlRuvoSaveVxlruvdIniFile(ws);
  return result;
}

// Reads only the request's own control block, so no section is needed. The list is built before
// the test for -1 because the description takes its names from the same pairs.
int ObjectIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || ecb == nullptr) return 1;
  std::vector<std::pair<const char*, std::string>> p = {
      {"cbSize", Number(ecb->cbSize)},
      {"dwVersion", Number(ecb->dwVersion)},
      {"dwHttpStatusCode", Number(ecb->dwHttpStatusCode)},
      {"lpszLogData", Str(ecb->lpszLogData)},
      {"lpszMethod", Str(ecb->lpszMethod)},
      {"lpszQueryString", Str(ecb->lpszQueryString)},
      {"lpszPathInfo", Str(ecb->lpszPathInfo)},
      {"lpszPathTranslated", Str(ecb->lpszPathTranslated)},
      {"cbTotalBytes", Number(ecb->cbTotalBytes)},
      {"cbAvailable", Number(ecb->cbAvailable)},
      {"lpszContentType", Str(ecb->lpszContentType)},
  };
  if (value == -1)
    WriteObjectDescription(ecb, writer, "IsapiECB", Names(p));
  else
    WriteObject(ecb, writer, "ObjectIsapiECB", "IsapiECB", p);
  return 1;
}

int ObjectHTTPRequest(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* r = RequestOf(ecb);
  if (writer == nullptr || r == nullptr) return 1;
  // The names here are what page scripts read, so a pair can change its source but not its name.
  // Method and RequestMode both come from the same field.
  std::vector<std::pair<const char*, std::string>> p = {
      {"Size", Number(r->size)},
      {"KeepAlive", Number(r->keepAlive)},
      {"Error", Number(r->requestStatus)},
      {"DataInBuffer", Number(r->received)},
      {"DataInSize", Number(r->receiveBufferSize)},
      {"Method", Number(r->method)},
      {"MajorVersion", Number(r->versionMajor)},
      {"MinorVersion", Number(r->versionMinor)},
      {"FullUri", Str(r->url)},
      {"CGIReference", Str(r->scriptName)},
      {"RequestType", Str(r->contentType)},
      {"RequestLength", Number(r->contentLength)},
      {"RequestMode", Number(r->method)},
      {"Request", Str(r->requestLine)},
      {"IfModifiedSince", Str(r->ifModifiedSince)},
      {"Cookie", Str(r->cookie)},
      // The authorization header holds a password: its place stays, empty.
      {"Credentials", Str("")},
  };
  if (value == -1)
    WriteObjectDescription(ecb, writer, "HTTPRequest", Names(p));
  else
    WriteObject(ecb, writer, "ObjectHTTPRequest", "HTTPRequest", p);
  return 1;
}

int ObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (writer == nullptr || ws == nullptr) return 0;
  // The parameters are applied first so that the values below already show their effect. It has to
  // happen before the guard, since the call takes the same section itself and then saves files. A
  // request for the description changes nothing.
  if (value != -1) SetObjectWorkingSet(ecb, nullptr, 0);
  std::vector<std::pair<const char*, std::string>> p;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    char netIp[16];
    uint32_t a = ws->address;
    const auto* b = reinterpret_cast<const unsigned char*>(&a);
    snprintf(netIp, sizeof netIp, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    // Only the first address's interval is shown. Both tests are needed before the array is
    // indexed, and 0 stands in when there is none.
    int interval = ws->discoveryIntervals != nullptr && ws->addressCount > 0 ? ws->discoveryIntervals[0] : 0;
    // The texts are copied and escaped inside the section, so the object can be written after it
    // is released. The port word also carries flag bits, which the mask removes from the Port
    // value.
    p = {
        {"Size", Number(ws->size)},
        {"Name", Str(ws->serverName)},
        {"MajorVersion", Number(ws->version[0])},
        {"MinorVersion", Number(ws->version[1])},
        {"LastUser", Number(ws->sessionCounter)},
        {"ConfigurationId", Number(ws->configurationId)},
        {"Realm", Str(ws->realm)},
        {"DeviceId", Str(ws->machineName)},
        {"SystemName", Str(ws->systemName)},
        {"HostName", ws->hostName[0] != '\0' ? Str(ws->hostName) : Str("localhost")},
        {"HostNetIp", Str(netIp)},
        {"WBEMPort", Number(ws->defaultPorts[kDefaultPrimary])},
        {"Port", Number(ws->portWord & kPortMask)},
        {"DiscoveryInterval", Number(interval)},
        {"ClientProxy", Str(ws->clientProxy)},
        {"UserExpiration", Number(VxlRuvoUserExpirationDays.load())},
        {"Error", Number(ws->checkResult)},
    };
  }
  if (value == -1) {
    WriteObjectDescription(ecb, writer, "WorkingSet", Names(p));
    return 1;
  }
  WriteObject(ecb, writer, "ObjectWorkingSet", "WorkingSet", p);
  return ChangedSince(ws, value, kWsTimeConfiguration);
}

// Like Properties, it writes the constructor first and lets it stand as the description. The rows
// are collected as finished values in the constructor's order and written once the section is
// released.
int ObjectIsapiExtension(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (writer == nullptr || ws == nullptr) return 0;
  WriteConstructor(ecb, writer, "ObjectIsapiExtension",
                   {"Size", "Redirect", "Name", "File", "Script", "UrlBase", "Flags", "ExtensionId", "Description",
                    "IsapiVersion"});
  if (value == -1) return 1;
  std::vector<Values> rows;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    for (RUVOIsapiReference* r = ws->extensions; r != nullptr; r = r->Next)
      rows.push_back({Number(r->Size), Str(r->Redirect), Str(r->Name), Str(r->File), Str(r->Script),
                      Str(r->UrlBase), Number(r->Flags), Str(r->ExtensionId),
                      Str(English(r->Description, r->DescriptionCount)), Str(r->Version.lpszExtensionDesc)});
  }
  // Without extensions neither the array nor its count is written, so a page has to allow for both
  // being undefined. The other list tags write them even when empty.
  if (!rows.empty()) writer(ecb, "IsapiExtension = new Array();\r\n");
  for (size_t i = 0; i < rows.size(); ++i)
    WriteDataLine(ecb, writer, "IsapiExtension", static_cast<int>(i), "ObjectIsapiExtension", rows[i]);
  if (!rows.empty()) writer(ecb, "IsapiExtensionCount = %d;\r\n", static_cast<int>(rows.size()));
  return ChangedSince(ws, value, kWsTimeExtensions);
}

// Kept in their table places for the management networking, which this
// server does not carry.
int ObjectDiscoveryData(EXTENSION_CONTROL_BLOCK*, RUVOTagWriter, long) { return 0; }
int ObjectManagementServers(EXTENSION_CONTROL_BLOCK*, RUVOTagWriter, long) { return 0; }
int ObjectConnectionData(EXTENSION_CONTROL_BLOCK*, RUVOTagWriter, long) { return 0; }

int ObjectIsapiProperties(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  return Properties(ecb, writer, value, false);
}

int ObjectRUVDProperties(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  return Properties(ecb, writer, value, true);
}

// Lists the status entries of the request's own extension only. Without one, the page still gets
// an empty array and a count of 0.
int ObjectIsapiStatus(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (writer == nullptr || request == nullptr || request->workingSet == nullptr) return 0;
  WriteConstructor(ecb, writer, "ObjectIsapiStatus", {"Name", "Description", "Condition", "Status"});
  if (value == -1) return 1;
  std::vector<Values> rows;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    const RUVOIsapiReference* r = request->currentExtension;
    // All end conditions are tested before the entry is used: no extension, no list, the count
    // reached, or a closing entry of size 0.
    for (uint32_t i = 0; r != nullptr && r->Status != nullptr && i < r->StatusCount && r->Status[i].Size != 0; ++i) {
      const RUVOStatusList& s = r->Status[i];
      rows.push_back({Str(s.Name), Str(English(s.Messages, s.MessageCount)), Number(s.Condition), Number(s.Status)});
    }
  }
  writer(ecb, "IsapiStatus = new Array();\r\n");
  for (size_t i = 0; i < rows.size(); ++i)
    WriteDataLine(ecb, writer, "IsapiStatus", static_cast<int>(i), "ObjectIsapiStatus", rows[i]);
  writer(ecb, "IsapiStatusCount = %d;\r\n", static_cast<int>(rows.size()));
  return ChangedSince(request->workingSet, value, kWsTimeExtensions);
}

int ObjectIpAddresses(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (writer == nullptr || ws == nullptr) return 0;
  WriteConstructor(ecb, writer, "ObjectIpAddresses", {"Address"});
  if (value == -1) return 1;
  std::vector<std::string> addresses;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // The host entry is kept in the working set without its type, hence the cast. It may be null,
    // which gives an empty list.
    const auto* entry = static_cast<const hostent*>(ws->hostEntry);
    // A length of 4 means IPv4 addresses. Entries of another length are not listed, because the
    // dotted form below reads exactly four bytes.
    if (entry != nullptr && entry->h_length == 4)
      for (char** a = entry->h_addr_list; a != nullptr && *a != nullptr; ++a) {
        const auto* b = reinterpret_cast<const unsigned char*>(*a);
        char text[16];
        snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        addresses.push_back(text);
      }
  }
  writer(ecb, "NetworkIpAddresses = new Array();\r\n");
  // The texts were made above from digits and dots alone, so they can be put in quotes without the
  // escaping that other texts need.
  for (size_t i = 0; i < addresses.size(); ++i)
    writer(ecb, "NetworkIpAddresses[%d] = new ObjectIpAddresses(\"%s\");\r\n", static_cast<int>(i),
           addresses[i].c_str());
  writer(ecb, "NetworkIpAddressCount = %d;\r\n", static_cast<int>(addresses.size()));
  return ChangedSince(ws, value, kWsTimeExtensions);
}
