// Fuzz target: the template engine over an arbitrary template, with a tag
// whose output is part of the input (expanded again) and a query string
// from the input, in a private directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "server/http/extension_registry.h"
#include "server/pages/template_engine.h"
#include "server/pages/template_files.h"

namespace {

// Cuts each input into a page, a tag text and a query, writes the page to disk and runs the form
// processor on it with a hand-built request. Echo serves both tag names and reads its text from
// this global, which must therefore be set before processing starts. The directory is shared by
// all runs of the process, while the request and control block live in a pool released at the end
// of each run.
std::string tagText;

int Echo(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  // The text goes through "%s" so that percent signs from the input are not taken as conversions.
  writer(ecb, "%s", tagText.c_str());
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  TagWriteHtml(ecb, writer, request->tagArgument);
  return 1;
}
const RUVOHtmlTag kTags[] = {{"Echo", Echo}, {"E2", Echo}, {nullptr, nullptr}};

std::string& Directory() {
  static std::string directory = [] {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/vxltemplatefuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: template \0 tag output \0 query.
  std::string input(reinterpret_cast<const char*>(data), size);
  // For a\0b\0c the page is a, the tag text b and the query c. Without a NUL the whole input is
  // the page and the others are empty; further NULs stay in the query.
  size_t first = input.find('\0');
  std::string page = input.substr(0, first);
  std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
  size_t second = rest.find('\0');
  tagText = rest.substr(0, second);
  std::string query = second == std::string::npos ? "" : rest.substr(second + 1);

  const std::string& dir = Directory();
  RUVOWorkingSet ws{};
  snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s/data", dir.c_str());
  snprintf(ws.extensionBase, sizeof ws.extensionBase, "%s/ext", dir.c_str());
  ws.portWord = 7;
  RUVOIsapiExtensionRecord extension{};
  snprintf(extension.Name, sizeof extension.Name, "/F");
  snprintf(extension.UrlBase, sizeof extension.UrlBase, "%s/ext", dir.c_str());
  snprintf(extension.HostInetPort, sizeof extension.HostInetPort, "7");
  ws.extensions = &extension;
  std::filesystem::create_directories(dir + "/ext");
  FILE* out = fopen((dir + "/ext/p.frm").c_str(), "wb");
  if (out == nullptr) return 0;
  fwrite(page.data(), 1, page.size(), out);
  fclose(out);
  // This second form names p.frm in turn, so a page that pulls it in leads back to itself.
  out = fopen((dir + "/ext/inc.frm").c_str(), "wb");
  if (out != nullptr) {
    fputs("[inc <!.Echo=i> <!#p.frm>]", out);
    fclose(out);
  }

  VxlPoolGroup group = kPoolNewGroup;
  auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws.poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  // Keeping the group in the request lets the control block be allocated in it and
  // VxlRuvoClearPool release both.
  request->poolGroup = group;
  request->workingSet = &ws;
  request->method = kMethodGet;
  request->currentExtension = &extension;
  request->language = const_cast<char*>("GER");
  request->socket = -1;
  auto* ecb = VxlRuvoNew<EXTENSION_CONTROL_BLOCK>(&ws.poolRoot, &request->poolGroup, 1, VXL_HERE);
  ecb->ConnID = request;
  ecb->lpszQueryString = query.data();
  request->controlBlock = ecb;
  char path[kFormPathSize];
  snprintf(path, sizeof path, "%s/ext/p.htm", dir.c_str());
  uint32_t changes = 0;
  VxlRuvoProcessHtmlForm(ecb, kFormSendForm, 1, path, kTags, nullptr, &changes, 0);
  // Must run before the pool is cleared, because the request holding the list head lives there.
  for (VxlFileNameEntry* entry = request->filesToDelete; entry != nullptr; entry = entry->next) remove(entry->name);
  VxlRuvoClearPool(ws.poolRoot, request->poolGroup, VXL_HERE);
  VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  return 0;
}
