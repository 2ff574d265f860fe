// Pool string helpers: copies replace and free, appends start from null,
// the translation's escapes survive one round of URL decoding, searches and
// entry removal respect case and entry boundaries.
#include "server/http/pool_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts with root 0 and the new-group marker. Both are passed by address, so the first
// allocation can fill them in and later calls land in the same group.
class PoolStringsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The group is cleared while its root still exists; the root's pools go afterwards.
    VxlRuvoClearPool(root_, group_, VXL_HERE);
    VxlRuvoFreePools(root_, VXL_HERE);
  }
  unsigned root_ = 0;
  VxlPoolGroup group_ = kPoolNewGroup;
};

TEST_F(PoolStringsTest, CopyReplacesAndFreesTheOldText) {
  char* text = nullptr;
  VxlRuvoCopyString(&root_, &group_, &text, "first", VXL_HERE);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "first");
  // Kept just to ask about the block later; its text must not be read after the next copy.
  char* old = text;
  VxlRuvoCopyString(&root_, &group_, &text, "second", VXL_HERE);
  EXPECT_STREQ(text, "second");
  EXPECT_EQ(VxlRuvoCheckMemory(old, VXL_HERE), 0);  // the replaced block is free
  EXPECT_EQ(VxlRuvoCheckMemory(text, VXL_HERE), 1);
  // A null source leaves the target null, not an empty string.
  VxlRuvoCopyString(&root_, &group_, &text, nullptr, VXL_HERE);
  EXPECT_EQ(text, nullptr);
}

TEST_F(PoolStringsTest, CopyWithAMaximumLength) {
  const struct {
    const char* text;
    size_t maximum;
    const char* expected;
  } cases[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {"", 4, ""}};
  for (const auto& c : cases) {
    // Must start as null, since a copy frees whatever text the target held. The maximum counts
    // characters without the terminator, and a maximum of 0 still yields an allocated empty
    // string.
    char* text = nullptr;
    CopyStringEx(&root_, &group_, &text, c.text, c.maximum, VXL_HERE);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected) << c.text << " " << c.maximum;
  }
}

TEST_F(PoolStringsTest, DuplicateAndConcatenate) {
  EXPECT_EQ(DuplicateString(&root_, &group_, nullptr, VXL_HERE), nullptr);
  char* copy = DuplicateString(&root_, &group_, "dup", VXL_HERE);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "dup");

  char* joined = nullptr;
  VxlRuvoConcatenateString(&root_, &group_, &joined, "a", VXL_HERE);
  // Appending an empty or null text leaves the target as it is.
  VxlRuvoConcatenateString(&root_, &group_, &joined, "", VXL_HERE);
  VxlRuvoConcatenateString(&root_, &group_, &joined, nullptr, VXL_HERE);
  VxlRuvoConcatenateString(&root_, &group_, &joined, "bc", VXL_HERE);
  EXPECT_STREQ(joined, "abc");
}

TEST_F(PoolStringsTest, TranslateEscapesSeparatorsTwiceAndSpacesAsPlus) {
  // '&' becomes %26, and its percent sign is escaped again to %2526. One decoding gives %26, which
  // no longer separates entries, and a second gives '&'. A percent sign already in the text stays
  // single, and text already in the target is not translated, so the '=' of "RedirectUrl="
  // survives.
  const struct {
    const char* before;
    const char* text;
    const char* expected;
  } cases[] = {
      {nullptr, "a&b=c d", "a%2526b%253Dc+d"},
      {"RedirectUrl=/x", "&q=1", "RedirectUrl=/x%2526q%253D1"},
      {nullptr, "plain%20text", "plain%20text"},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    char* target = c.before ? DuplicateString(&root_, &group_, c.before, VXL_HERE) : nullptr;
    VxlRuvoTranslateString(&root_, &group_, &target, c.text, VXL_HERE);
    // An empty text on a null target still produces an empty string.
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target, c.expected) << c.text;
  }
}

TEST(PoolSubString, FindsWithOrWithoutCase) {
  const char* text = "Path=/Survey/VXLOPTS.htm";
  // "Path=" takes offsets 0 to 4 and "/Survey" 5 to 11, so the second slash is at 12. An empty
  // part matches at the start, and a part longer than the text is not found.
  const struct {
    const char* part;
    int ignoreCase;
    int offset;  // -1: not found
  } cases[] = {
      {"/vxlopts.htm", 1, 12}, {"/vxlopts.htm", 0, -1}, {"/VXLOPTS", 0, 12}, {"", 0, 0},
      {"Path=/Survey/VXLOPTS.htm!", 1, -1}, {"path", 1, 0}, {"m", 0, 23},
  };
  for (const auto& c : cases) {
    char* found = VxlRuvoSubString(text, c.part, c.ignoreCase);
    EXPECT_EQ(found ? static_cast<int>(found - text) : -1, c.offset) << c.part << " " << c.ignoreCase;
  }
  EXPECT_EQ(VxlRuvoSubString(nullptr, "a", 0), nullptr);
}

TEST(PoolRemoveEntry, DeletesUpToAndIncludingItsSemicolon) {
  // An entry counts at the start of the text or after ';' or '&', in either case of letters. In
  // "NoLogin=1;Login=2;" the match inside "NoLogin" is passed over and the search goes on. Without
  // a semicolon the removal runs to the end, and the '&' before the entry stays.
  const struct {
    const char* text;
    const char* entry;
    const char* expected;
    int removed;
  } cases[] = {
      {"Login=admin;Page=2", "Login=", "Page=2", 1},
      {"Page=2;login=admin;Next=3", "Login=", "Page=2;Next=3", 1},
      {"Page=2&LOGIN=x", "Login=", "Page=2&", 1},
      {"NoLogin=1;Login=2;", "Login=", "NoLogin=1;", 1},
      {"NoLogin=1", "Login=", "NoLogin=1", 0},
      {"", "Login=", "", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The removal edits the text in place, so it gets a writable, terminated copy.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EXPECT_EQ(VxlRuvoRemoveEntry(buffer.data(), c.entry), c.removed) << c.text;
    EXPECT_STREQ(buffer.data(), c.expected) << c.text;
  }
}

}  // namespace
