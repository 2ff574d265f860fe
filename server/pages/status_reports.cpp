// Status reports of the registered extensions, as other management tools
// read them. The registry and the shared configuration are copied under
// their locks first; the text is built and sent, and other instances are
// asked, with no lock held.
#include "server/pages/status_reports.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/config_file.h"
#include "server/base/os_layer.h"
#include "server/http/extension_file.h"

namespace {

// Builds reports of key=value lines about registered extensions and sends each as one HTTP
// response. Both send functions reach the request and its working set through the control block,
// append lines from copied extension entries to one string, and pass it to SendReport, which needs
// the finished text to state its length. The detailed report also looks for a running instance
// behind each extension's port through FindDetailsText, which VxlRuvoFindDetails shares to fill a
// caller's buffer.
constexpr int kCookieBufferSize = 200;

// What a report needs of one registered extension.
struct ExtensionView {
  std::string name;
  uint32_t flags;
  std::string port;
  std::string description;  // content of the first description message
};

// What the details need of one instance in the shared configuration.
struct InstanceView {
  std::string name;
  uint32_t configurationId;
  uint32_t port;
  uint32_t version[4];
  std::string versionText;
  int type;
};

// ConnID carries the request packet itself. The result is null for a null control block, so the
// send functions test it before SendReport, which uses the packet untested.
HTTPRequestPacket* RequestOf(EXTENSION_CONTROL_BLOCK* ecb) {
  return ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
}

// Every registered extension, the root included, in list order.
std::vector<ExtensionView> Extensions(RUVOWorkingSet* ws) {
  std::vector<ExtensionView> out;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  for (const RUVOIsapiReference* r = ws->extensions; r != nullptr; r = r->Next) {
    ExtensionView v;
    // strnlen bounds the copy to the fixed array, even if the name fills it without a terminator.
    v.name.assign(r->Name, strnlen(r->Name, sizeof r->Name));
    for (char& c : v.name)
      if (c == '\\') c = '/';
    v.flags = r->Flags;
    v.port.assign(r->HostInetPort, strnlen(r->HostInetPort, sizeof r->HostInetPort));
    // A missing or zero-sized first message leaves the description empty, and the detailed report
    // then writes no ROOTUrl line.
    if (r->DescriptionCount > 0 && r->Description != nullptr && r->Description[0].Size != 0 &&
        r->Description[0].Content != nullptr)
      v.description = r->Description[0].Content;
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<InstanceView> Instances(RUVOWorkingSet* ws) {
  std::vector<InstanceView> out;
  // The configuration has its own section, separate from the one that guards the extension list.
  // Without a configuration the list is empty and lookups end as Registered.
  OSSectionGuard guard(kSectionConfigFile, VXL_HERE);
  if (ws->configuration == nullptr) return out;
  for (const VxlConfigRecord* r = ws->configuration->records; r != nullptr; r = r->next) {
    InstanceView v;
    v.name.assign(r->name, strnlen(r->name, sizeof r->name));
    v.configurationId = r->configurationId;
    v.port = r->port;
    memcpy(v.version, r->version, sizeof v.version);
    v.versionText.assign(r->recordText, strnlen(r->recordText, sizeof r->recordText));
    v.type = r->recordByte;
    out.push_back(std::move(v));
  }
  return out;
}

// 1 when the instance's saved extensions file holds an extension named
// NAME (ignoring case) on PORT.
bool SavedFileHolds(RUVOWorkingSet* ws, uint32_t configurationId, const std::string& name, const std::string& port) {
  // A zeroed record with just the name and port serves as the search key; snprintf cuts either one
  // to its field.
  RUVOIsapiReference asked{};
  snprintf(asked.Name, sizeof asked.Name, "%s", name.c_str());
  snprintf(asked.HostInetPort, sizeof asked.HostInetPort, "%s", port.c_str());
  return VxlRuvoMatchIsapiName(ws, configurationId, &asked) == 1;
}

void Append(std::string* text, const char* format, const std::string& value) {
  // The format's length plus the value's is always enough, because the value replaces the two
  // characters of %s.
  std::vector<char> line(strlen(format) + value.size() + 1);
  snprintf(line.data(), line.size(), format, value.c_str());
  *text += line.data();
}

// Header through support function 3 (no empty cookie line), then the text.
void SendReport(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
  HTTPRequestPacket* request = RequestOf(ecb);
  // A status of 0 or 200 leaves the packet's own status as it is.
  if (ecb->dwHttpStatusCode != 0 && ecb->dwHttpStatusCode != 200)
    request->httpStatus = static_cast<int>(ecb->dwHttpStatusCode);
  char cookie[kCookieBufferSize] = {};
  uint32_t needed = 0;
  DWORD capacity = sizeof cookie;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_COOKIE, &needed, &capacity, reinterpret_cast<DWORD*>(cookie));
  cookie[sizeof cookie - 1] = '\0';
  std::string header = "Content-type: text/html\r\nContent-length: " + std::to_string(text.size()) + "\r\n";
  // A CR or LF inside the cookie would end the header line early and corrupt the response, so such
  // a cookie is dropped.
  if (cookie[0] != '\0' && strpbrk(cookie, "\r\n") == nullptr) header += std::string("Set-Cookie: ") + cookie + "\r\n";
  header += "\r\n";
  DWORD headerLength = static_cast<DWORD>(header.size());
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &headerLength,
                             reinterpret_cast<DWORD*>(header.data()));
  DWORD bytes = static_cast<DWORD>(text.size());
  // An empty report sends the header alone, with a content length of 0.
  if (bytes > 0) ecb->WriteClient(ecb->ConnID, text.data(), &bytes, 0);
}

// Leaves out the root "/" and empty names, as both are shorter than two characters.
bool Listed(const ExtensionView& e) { return e.name.size() > 1; }

std::string FindDetailsText(RUVOWorkingSet* ws, const std::string& name, const std::string& port) {
  char* end = nullptr;
  unsigned long wanted = strtoul(port.c_str(), &end, 10);
  // The whole port text must parse as a number: an empty port or "80a" falls through to
  // Registered, as does a missing checkActive hook.
  if (ws->hooks.checkActive != nullptr && end != port.c_str() && *end == '\0') {
    for (const InstanceView& i : Instances(ws)) {
      // The cheap port comparison comes first, so checkActive is called just for instances on the
      // wanted port.
      if (i.port != wanted || ws->hooks.checkActive(ws, i.port) != 1) continue;
      // An active port alone is not enough: the instance's saved file must also hold this
      // extension, otherwise the search goes on to the next instance.
      if (!SavedFileHolds(ws, i.configurationId, name, port)) continue;
      std::string text = "State=Running\r\n";
      Append(&text, "RUVOName=%s\r\n", i.name);
      if (!i.versionText.empty()) Append(&text, "RUVOVersion=%s\r\n", i.versionText);
      char line[160];
      // Version words 2, 1, 0, 1 print "2.1.0 " with no suffix; a fourth word other than 1 adds
      // "(Pre-Release)". The longest result is about 100 characters, so it fits in the buffer.
      snprintf(line, sizeof line, "RUVOType=%d\r\nHTTPServer=Vexlan HTTP Server %u.%u.%u %s\r\n", i.type,
               i.version[0], i.version[1], i.version[2], i.version[3] == 1 ? "" : "(Pre-Release)");
      return text + line;
    }
  }
  return "State=Registered\r\n";
}

}  // namespace

int VxlRuvoFindUrl(const char* description, char* out, size_t size) {
  if (description == nullptr || out == nullptr || size == 0) return 0;
  out[0] = '\0';
  std::string upper(description);
  // The cast matters because toupper is undefined for negative char values. Upper-casing keeps the
  // length, so an offset found in the copy also fits the original, whose letter case is kept in
  // the result.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  size_t found = upper.find("A HREF=");
  if (found == std::string::npos) return 0;
  const char* p = description + found + strlen("A HREF=");
  while (*p == ' ') ++p;
  const char* end;
  // A quoted URL runs to the matching quote, or to the end of the text if there is none; an
  // unquoted one stops at a space or ">". For <a href="/x"> the match is at offset 1, the quote at
  // 8, and "/x" is copied.
  if (*p == '"' || *p == '\'') {
    char quote = *p++;
    end = strchr(p, quote);
    if (end == nullptr) end = p + strlen(p);
  } else {
    end = p + strcspn(p, "> ");
  }
  size_t length = static_cast<size_t>(end - p);
  // Cuts a long URL to leave room for the terminator; the result is still 1.
  if (length >= size) length = size - 1;
  memcpy(out, p, length);
  out[length] = '\0';
  return 1;
}

void VxlRuvoFindDetails(RUVOWorkingSet* ws, const RUVOIsapiReference* extension, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (ws == nullptr || extension == nullptr) return;
  // The entry is read here without taking a section, so the caller must keep it valid and
  // unchanged during the copy.
  std::string name(extension->Name, strnlen(extension->Name, sizeof extension->Name));
  std::string port(extension->HostInetPort, strnlen(extension->HostInetPort, sizeof extension->HostInetPort));
  snprintf(out, size, "%s", FindDetailsText(ws, name, port).c_str());
}

void SendStatusReportResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || request->workingSet == nullptr) return;
  std::vector<ExtensionView> extensions = Extensions(request->workingSet);
  std::string text;
  for (const ExtensionView& e : extensions) {
    if (!Listed(e)) continue;
    Append(&text, "ISAPIExtension=%s\r\n", e.name);
    if ((e.flags & kIsapiHidden) != 0) text += "Hidden=yes\r\n";
  }
  // The count covers all copied entries, including those not listed: "/", "/a" and "/b" give two
  // names and a count of 3.
  text += "ExtensionCount=" + std::to_string(extensions.size()) + "\r\n";
  SendReport(ecb, text);
}

void SendStatusReportDetailResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || request->workingSet == nullptr) return;
  std::string text;
  for (const ExtensionView& e : Extensions(request->workingSet)) {
    if (!Listed(e)) continue;
    Append(&text, "ISAPIExtension=%s\r\n", e.name);
    if ((e.flags & kIsapiHidden) != 0) text += "Hidden=yes\r\n";
    text += e.port == "2301" ? "Proxy=Yes\r\n" : "Proxy=No\r\n";
    if (!e.description.empty()) {
      // A URL is part of the description, so a buffer one byte larger than the description never
      // cuts it.
      std::vector<char> url(e.description.size() + 1);
      if (VxlRuvoFindUrl(e.description.c_str(), url.data(), url.size()))
        Append(&text, "ROOTUrl=%s\r\n", std::string(url.data()));
    }
    // Called per extension, and each call with a usable port copies the configuration afresh, so
    // entries of one report may reflect different moments.
    text += FindDetailsText(request->workingSet, e.name, e.port);
  }
  SendReport(ecb, text);
}
