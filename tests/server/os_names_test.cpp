// Names of the operating-system layer: base-32 digits, cache file names,
// slash and suffix helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "server/base/os_layer.h"

namespace {

TEST(Base32, DigitsMostSignificantFirst) {
  struct Case {
    uint32_t value;
    int digits;
    const char* text;
  };
  // Each digit carries five bits: 1023 is 31 * 32 + 31, so two digits give "YY", while 1024 needs
  // a third digit and leaves "00". The 32 bits of 0xFFFFFFFF fill six digits and put the last two
  // bits in a seventh, hence the leading 3.
  const Case cases[] = {
      {0, 6, "000000"},       {31, 6, "00000Y"},   {32, 6, "000010"},
      {0, 2, "00"},           {32, 2, "10"},       {1024, 2, "00"},  // higher digits dropped
      {1023, 2, "YY"},        {18, 1, "J"},        {17, 1, "H"},     // no I between H and J
      {23, 1, "P"},           {28, 1, "V"},        {0xFFFFFFFFu, 7, "3YYYYYY"},
      {0xFFFFFFFFu, 8, "03YYYYYY"}, {12345, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler exposes a missing terminator: the comparison would run on into the z's. With zero
    // digits the terminator is the one byte expected.
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(VxlRuvoBase32Value(c.value, buffer, c.digits), buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << "/" << c.digits;
  }
}

TEST(Base32, AlphabetLeavesOutConfusableLetters) {
  std::set<char> seen;
  for (uint32_t v = 0; v < 32; ++v) {
    char buffer[2];
    VxlRuvoBase32Value(v, buffer, 1);
    seen.insert(buffer[0]);
  }
  EXPECT_EQ(seen.size(), 32u);
  for (char c : {'I', 'O', 'U', 'Z'}) EXPECT_EQ(seen.count(c), 0u) << c;
}

TEST(CacheNames, EightCharactersAndSuccessiveNamesDiffer) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    char buffer[9];
    memset(buffer, 'z', sizeof buffer);
    ASSERT_EQ(VxlRuvoCreateCacheName(buffer), buffer);
    ASSERT_EQ(strlen(buffer), 8u);
    // The loop runs over a std::string because strchr would also accept the terminator as a match.
    for (char c : std::string(buffer)) EXPECT_TRUE(strchr("0123456789ABCDEFGHJKLMNPQRSTVWXY", c)) << buffer;
    names.insert(buffer);
  }
  // 200 names fit the two counter digits, so even within one second all differ.
  EXPECT_EQ(names.size(), 200u);
}

TEST(CacheNames, TimePartIsTheCurrentTime) {
  char expected[7], name[9];
  // The clock may tick while the name is made, so it is read before and after, and either prefix
  // is accepted.
  time_t now = time(nullptr);
  VxlRuvoCreateCacheName(name);
  // Six digits hold 30 bits, so the top two bits of the time are dropped here just as in the name.
  VxlRuvoBase32Value(static_cast<uint32_t>(now), expected, 6);
  char late[7];
  VxlRuvoBase32Value(static_cast<uint32_t>(time(nullptr)), late, 6);
  std::string prefix(name, 6);
  EXPECT_TRUE(prefix == expected || prefix == late) << name;
}

TEST(NameHelpers, ForwardSlash) {
  char text[] = "C:\\data\\ini\\x.ini";
  EXPECT_STREQ(VxlRuvoForwardSlash(text), "C:/data/ini/x.ini");
  char path[] = "a\\b/c";
  EXPECT_STREQ(OSFileAffinity(path), "a/b/c");
}

TEST(NameHelpers, TruncateSuffixIgnoringCase) {
  struct Case {
    const char* text;
    const char* suffix;
    int result;
    const char* after;
  };
  // A suffix longer than the text must fail without looking before its start, and a text equal to
  // the suffix becomes empty.
  const Case cases[] = {
      {"index.HTM", ".htm", 1, "index"}, {"index.html", ".htm", 0, "index.html"},
      {"ab", "abc", 0, "ab"},            {"file.frm", ".FRM", 1, "file"},
      {".htm", ".htm", 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    strcpy(buffer, c.text);
    EXPECT_EQ(VxlRuvoStringTruncate(buffer, c.suffix), c.result) << c.text;
    EXPECT_STREQ(buffer, c.after) << c.text;
  }
}

}  // namespace
