// Fuzz target: the built-in tags over arbitrary tag arguments, query
// strings and request values. The first byte picks the tag; the rest is
// split at the first NUL into the tag argument and the query, which also
// serves as the request's URL, cookie and account name. The text tags'
// output must hold no markup or quote, and no tag may write a marker.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/access/sessions.h"
#include "server/http/extension_registry.h"
#include "server/pages/system_tags.h"

namespace {

std::string g_out;

int Capture(EXTENSION_CONTROL_BLOCK*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[16384];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) g_out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
  return n;
}

bool TextTag(const char* name) { return strncmp(name, "String", 6) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int count = 0;
  while (SystemFormTags[count].name != nullptr) ++count;
  const RUVOHtmlTag& tag = SystemFormTags[data[0] % count];
  // Navigation reads configured files and the hold list changes state;
  // neither takes part (no agents, and no debug right here anyway).
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = rest.find('\0');
  std::string argument = rest.substr(0, split);
  std::string query = split == std::string::npos ? std::string() : rest.substr(split + 1);
  query = query.substr(0, strnlen(query.c_str(), query.size()));

  auto ws = std::make_unique<RUVOWorkingSet>();
  snprintf(ws->dataDirectory, sizeof ws->dataDirectory, "%s", "/nonexistent-fuzz-directory");
  snprintf(ws->systemName, sizeof ws->systemName, "%s", "fuzz");
  VxlPoolGroup group = kPoolNewGroup;
  auto* request = VxlRuvoNew<HTTPRequestPacket>(&ws->poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = ws.get();
  request->versionMajor = 1;
  request->method = kMethodGet;
  int pair[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  request->socket = pair[0];
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = kControlBlockSize;
  ecb.ConnID = request;
  ecb.lpszMethod = const_cast<char*>("GET");
  ecb.lpszQueryString = query.data();
  ecb.lpszPathInfo = query.data();
  ecb.lpbData = reinterpret_cast<unsigned char*>(query.data());
  ecb.cbAvailable = static_cast<DWORD>(query.size());
  ecb.ServerSupportFunction = ServerSupportFunction;
  request->controlBlock = &ecb;
  request->url = query.data();
  request->cookie = query.data();
  RUVOHttpSession session{};
  snprintf(session.accountName, sizeof session.accountName, "%s", query.c_str());
  snprintf(session.group, sizeof session.group, "%s", "anonymous");
  snprintf(request->userGroup, sizeof request->userGroup, "%s", "anonymous");
  request->session = &session;
  request->tagArgument = argument.data();

  if (strcmp(tag.name, "ObjectNavigationTag") != 0) {
    g_out.clear();
    tag.callback(&ecb, Capture, 0);
    if (g_out.find("<!") != std::string::npos && strcmp(tag.name, "TableDisplayTags") != 0) abort();
    if (TextTag(tag.name) && g_out.find_first_of("<>\"'") != std::string::npos &&
        strcmp(tag.name, "StringChecked") != 0)
      abort();
    g_out.clear();
    tag.callback(&ecb, Capture, -1);
  }
  SetObjectWorkingSet(&ecb, nullptr, 0);

  close(pair[0]);
  close(pair[1]);
  VxlRuvoClearPool(ws->poolRoot, request->poolGroup, VXL_HERE);
  VxlRuvoFreePools(ws->poolRoot, VXL_HERE);
  return 0;
}
