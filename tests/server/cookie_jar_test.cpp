// Cookie jar: parsing cookie texts, hand-laid jar records and the damaged
// ones that end the read, look-up by host with port and by path prefix, the
// ", " join, replacement and insertion order of updates, the jar's mode and
// the update file that never outlives an update.
#include "server/net/cookie_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/net/client.h"
#include "tests/server/server_test_dir.h"

namespace {

std::string Record(const std::string& url, const std::string& cookie) {
  std::string texts = url + '\0' + cookie + '\0';
  uint32_t length = static_cast<uint32_t>(texts.size());
  std::string head = "\x3C\x6F\x6B\x3E";
  for (int i = 0; i < 4; ++i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
  return head + texts;
}

// URL and cookie of every readable record of a jar image.
std::vector<std::string> Records(const std::string& image) {
  std::vector<std::string> out;
  size_t offset = 0;
  const char *url, *cookie;
  while (VxlRuvoReadCookieRecord(reinterpret_cast<const uint8_t*>(image.data()), image.size(), &offset, &url,
                                 &cookie))
    out.push_back(std::string(url) + " |" + cookie);
  return out;
}

TEST(CookieParse, ElementsOfAText) {
  CookieElement e[kCookieElementLimit];
  int count = 0;
  const char text[] = " a=1; path=/x; secure; b = two words ;=v";
  EXPECT_EQ(ParseCookie(text, e, kCookieElementLimit, &count), 0);
  ASSERT_EQ(count, 5);
  struct Want {
    int type, number;
    const char* name;
    const char* value;
  };
  const Want want[] = {{kCookieOwn, 1, "a", "1"},        {kCookiePath, 1, "path", "/x"},
                       {kCookieSecure, 1, "secure", ""}, {kCookieOwn, 2, "b ", "two words "},
                       {kCookieOwn, 3, "", "v"}};
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].type, want[i].type);
    EXPECT_EQ(e[i].number, want[i].number);
    EXPECT_EQ(std::string(e[i].name ? e[i].name : "", e[i].nameLength), want[i].name);
    EXPECT_EQ(std::string(e[i].value ? e[i].value : "", e[i].valueLength), want[i].value);
  }
  EXPECT_EQ(FindCookieAttribute(e, count, 1, kCookiePath), &e[1]);
  EXPECT_EQ(FindCookieAttribute(e, count, 2, kCookiePath), nullptr);
  // The array fills up: 1.
  EXPECT_EQ(ParseCookie("a;b;c", e, 2, &count), 1);
  EXPECT_EQ(count, 2);
}

TEST(CookieRecords, HandLaidAndDamaged) {
  std::string good = Record("http://h:1/x", " a=1") + Record("http://g/", " b=2");
  EXPECT_EQ(Records(good), (std::vector<std::string>{"http://h:1/x | a=1", "http://g/ | b=2"}));
  std::string huge = "\x3C\x6F\x6B\x3E";
  huge += std::string("\x01\x00\x01\x00", 4);  // 65537 bytes
  huge += std::string(65537, 'x');
  struct Case {
    const char* name;
    std::string image;
    size_t readable;
  };
  const Case cases[] = {
      {"stale bytes behind the last record", good + "stale", 2},
      {"bad mark", Record("http://h/", "a=1") + "XXXX" + good.substr(4), 1},
      {"zero length", good.substr(0, good.size()) + std::string("\x3C\x6F\x6B\x3E\0\0\0\0", 8), 2},
      {"length past the end", good.substr(0, good.size() - 1), 1},
      {"length beyond 64 KiB", huge, 0},
      {"one text only", "\x3C\x6F\x6B\x3E" + std::string("\x03\0\0\0", 4) + std::string("ab\0", 3), 0},
      {"no NUL at the end", "\x3C\x6F\x6B\x3E" + std::string("\x04\0\0\0", 4) + std::string("a\0bc", 4), 0},
      {"half a head", good.substr(0, Record("http://h:1/x", " a=1").size() + 5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Records(c.image).size(), c.readable);
  }
}

class CookieJarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    ws_->poolGroup = kPoolNewGroup;
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", dir_.path().c_str());
  }
  void TearDown() override { VxlRuvoFreePools(ws_->poolRoot, VXL_HERE); }

  // Stores TEXT as received from URL.
  void Receive(const char* url, const char* text) {
    HTTPClientPacket* client = ClientOpen(ws_.get());
    ClientSetUrl(client, url);
    VxlRuvoClientManageCookie(client, text);
    VxlRuvoClientFreeResources(client);
  }
  // The "Cookie" header a request to URL carries ("<none>" without one).
  std::string Send(const char* url) {
    HTTPClientPacket* client = ClientOpen(ws_.get());
    ClientSetUrl(client, url);
    VxlRuvoClientManageCookie(client, nullptr);
    std::string out = "<none>";
    int headers = 0;
    for (VxlHeaderEntry* h = client->requestHeaders; h; h = h->next, ++headers)
      if (strcmp(h->name, "Cookie") == 0) out = h->value;
    EXPECT_LE(headers, 1);
    VxlRuvoClientFreeResources(client);
    return out;
  }
  std::string Jar() { return servertest::ReadBytes(dir_ / "COOKIE.DAT"); }

  servertest::TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
};

TEST_F(CookieJarTest, SentBackByHostPortAndPathPrefix) {
  Receive("http://h:2301/x", " a=1; path=/");
  Receive("http://h:2301/x", " b=2; path=/x");
  struct Case {
    const char* url;
    const char* cookie;
  };
  const Case cases[] = {
      {"http://H:2301/y", "a=1"},          {"http://h:2302/y", "<none>"},
      {"http://h:2301/xyz", "b=2, a=1"},   {"http://h:2301/X/1", "b=2, a=1"},
      {"http://other:2301/x", "<none>"},   {"http://h/x", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Send(c.url), c.cookie);
  }
  struct stat s{};
  ASSERT_EQ(stat((dir_ / "COOKIE.DAT").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  EXPECT_NE(stat((dir_ / "COOKIE.$U$").c_str(), &s), 0);
}

TEST_F(CookieJarTest, ReplacementAndInsertionOrder) {
  Receive("http://h/1", " a=1");
  Receive("http://g/1", " z=9");
  // A path: before the host's first record without a path or with a
  // prefix of it.
  Receive("http://h/2", " c=3; path=/q");
  // Same name: replaced in place.
  Receive("http://h/3", " a=2");
  EXPECT_EQ(Records(Jar()), (std::vector<std::string>{"http://h/2 | c=3; path=/q", "http://h/3 | a=2",
                                                      "http://g/1 | z=9"}));
  // "/q" does not cover "/": the new cookie goes before the record without a path.
  Receive("http://h/4", " b=1; path=/");
  // No path and no name match: behind the host's last record.
  Receive("http://h/5", " d=4");
  EXPECT_EQ(Records(Jar()),
            (std::vector<std::string>{"http://h/2 | c=3; path=/q", "http://h/4 | b=1; path=/", "http://h/3 | a=2",
                                      "http://h/5 | d=4", "http://g/1 | z=9"}));
  EXPECT_EQ(Send("http://h/q"), "c=3, b=1, a=2, d=4");
  EXPECT_EQ(Send("http://h/r"), "b=1, a=2, d=4");
}

TEST_F(CookieJarTest, DamagedJarKeepsRecordsBeforeTheDamage) {
  servertest::WriteBytes(dir_ / "COOKIE.DAT", Record("http://h/", " a=1") + "garbage" + Record("http://h/", " b=2"));
  EXPECT_EQ(Send("http://h/"), "a=1");
  Receive("http://h/", " c=3");
  EXPECT_EQ(Records(Jar()), (std::vector<std::string>{"http://h/ | a=1", "http://h/ | c=3"}));
  // The update replaced the damaged file whole: no stale bytes remain.
  EXPECT_EQ(Jar(), Record("http://h/", " a=1") + Record("http://h/", " c=3"));
}

TEST_F(CookieJarTest, StaleUpdateFileIsNotCarriedOver) {
  servertest::WriteBytes(dir_ / "COOKIE.$U$", Record("http://x/", " old=1") + Record("http://x/", " old=2"));
  Receive("http://h/", " a=1");
  EXPECT_EQ(Jar(), Record("http://h/", " a=1"));
}

TEST_F(CookieJarTest, RequestsWithoutUrlOrOutsideHttpNeverTouchTheJar) {
  HTTPClientPacket* client = ClientOpen(ws_.get());
  VxlRuvoClientManageCookie(client, " a=1");
  VxlRuvoClientFreeResources(client);
  struct stat s{};
  EXPECT_NE(stat((dir_ / "COOKIE.DAT").c_str(), &s), 0);
  Receive("http://h/", " a=1");
  servertest::WriteBytes(dir_ / "COOKIE.DAT", Jar() + Record("ftp://h/", " b=1"));
  EXPECT_EQ(Send("http://h/"), "a=1");
  // A cookie without a value is stored but never sent.
  Receive("http://v/", " novalue");
  EXPECT_EQ(Send("http://v/"), "<none>");
}

}  // namespace
