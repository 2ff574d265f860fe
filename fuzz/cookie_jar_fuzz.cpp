// Fuzz target: cookie jar images, truncated or random, through the record
// reader and the cookie parser; then the same bytes as "COOKIE.DAT" of a
// private directory, read for a request and updated with a new cookie.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_directory.h"
#include "server/net/client.h"
#include "server/net/cookie_jar.h"

using fuzzing::Directory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  const char *url, *cookie;
  while (VxlRuvoReadCookieRecord(data, size, &offset, &url, &cookie)) {
    CookieElement elements[kCookieElementLimit];
    int count = 0;
    ParseCookie(cookie, elements, kCookieElementLimit, &count);
    for (int i = 0; i < count; ++i)
      if (elements[i].nameLength < 0 || elements[i].valueLength < 0) abort();
    FindCookieAttribute(elements, count, 1, kCookiePath);
  }
  if (offset > size) abort();
  std::string jar = Directory() + "/COOKIE.DAT";
  {
    std::ofstream out(jar, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  RUVOWorkingSet ws{};
  ws.poolGroup = kPoolNewGroup;
  snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", Directory().c_str());
  HTTPClientPacket* client = ClientOpen(&ws);
  ClientSetUrl(client, "http://h:2301/x/y");
  VxlRuvoClientManageCookie(client, nullptr);
  VxlRuvoClientManageCookie(client, " a=1; path=/x");
  VxlRuvoClientFreeResources(client);
  VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  return 0;
}
