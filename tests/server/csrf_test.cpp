// The cross-site rule over request records as the reader leaves them: the
// Origin and Referer values that name this server pass, every other one
// (another host, another port, "null", unreadable) is refused.
#include "server/pages/csrf.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "server/base/os_layer.h"

namespace {

struct Header {
  const char* name;
  const char* value;
};

int SameSite(const std::vector<Header>& headers) {
  auto ws = std::make_unique<RUVOWorkingSet>();
  ws->portWord = 2301;
  snprintf(ws->hostName, sizeof ws->hostName, "survey-host");
  HTTPRequestPacket request{};
  request.workingSet = ws.get();
  std::vector<VxlHeaderEntry> entries(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    entries[i].name = const_cast<char*>(headers[i].name);
    entries[i].value = const_cast<char*>(headers[i].value);
    entries[i].next = i + 1 < headers.size() ? &entries[i + 1] : nullptr;
  }
  request.headers = entries.empty() ? nullptr : entries.data();
  return VxlRuvoIsSameSiteRequest(&request);
}

TEST(CrossSiteRule, OriginAndRefererValues) {
  struct Case {
    std::vector<Header> headers;
    int same;
  } cases[] = {
      {{}, 1},
      {{{"User-Agent", " x"}}, 1},
      {{{"Origin", " http://127.0.0.1:2301"}}, 1},
      {{{"origin", " http://LOCALHOST:2301"}}, 1},
      {{{"Origin", " http://survey-host:2301"}}, 1},
      {{{"Referer", " http://127.0.0.1:2301/Survey/x.htm?a=1"}}, 1},
      {{{"Origin", " http://127.0.0.1:2302"}}, 0},
      {{{"Origin", " http://127.0.0.1"}}, 0},
      {{{"Origin", " http://evil.example:2301"}}, 0},
      {{{"Origin", " http://127.0.0.1:2301@evil.example"}}, 0},
      {{{"Origin", " null"}}, 0},
      {{{"Origin", " "}}, 0},
      {{{"Origin", " ftp://127.0.0.1:2301"}}, 0},
      {{{"Origin", " http://127.0.0.1:99999999"}}, 0},
      {{{"Origin", " http://[::1]:2301"}}, 0},
      {{{"Origin", " http://127.0.0.1:2301"}, {"Referer", " http://evil.example/"}}, 0},
      // What the browser says of a request's source counts even without
      // a Referer: a link from another site's page that sends none.
      {{{"Sec-Fetch-Site", " same-origin"}}, 1},
      {{{"Sec-Fetch-Site", " none"}}, 1},
      {{{"sec-fetch-site", " Same-Origin "}, {"Referer", " http://127.0.0.1:2301/Survey"}}, 1},
      {{{"Sec-Fetch-Site", " cross-site"}}, 0},
      {{{"Sec-Fetch-Site", " same-site"}}, 0},
      {{{"Sec-Fetch-Site", " "}}, 0},
      {{{"Sec-Fetch-Site", " cross-site"}, {"Origin", " http://127.0.0.1:2301"}}, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const Header& h : c.headers) shown += std::string(h.name) + ":" + h.value + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(SameSite(c.headers), c.same);
  }
}

TEST(CrossSiteRule, HostAddresses) {
  HTTPRequestPacket request{};
  const uint8_t loopback[4] = {127, 0, 0, 1};
  memcpy(&request.clientAddress, loopback, 4);
  EXPECT_EQ(VxlRuvoIsHostAddress(&request), 1);
  const uint8_t other[4] = {127, 0, 0, 2};
  memcpy(&request.clientAddress, other, 4);
  EXPECT_EQ(VxlRuvoIsHostAddress(&request), 0);
  EXPECT_EQ(VxlRuvoIsHostAddress(nullptr), 0);
}

}  // namespace
