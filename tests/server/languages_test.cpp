// The Accept-Language table: its size, the tags with pages and the known
// tags without, and that no tag but "mk" appears twice.
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <string>

#include "server/http/request_road.h"

namespace {

// Walks LanguageSelection, an array of tags paired with page languages, and checks it as plain
// data: no null texts, codes of up to three characters, the totals and repeated tags. An empty
// language marks a known tag without pages. The second test looks up sample tags.
TEST(Languages, TableHoldsEveryTagOnce) {
  std::map<std::string, int> seen;
  int withPages = 0;
  for (const VxlLanguageEntry& e : LanguageSelection) {
    ASSERT_NE(e.tag, nullptr);
    ASSERT_NE(e.language, nullptr);
    EXPECT_LE(strlen(e.language), 3u) << e.tag;
    ++seen[e.tag];
    if (e.language[0] != '\0') ++withPages;
  }
  EXPECT_EQ(withPages, 51);
  // 51 entries with pages and 72 without make 123, so adding a tag means changing one of these
  // numbers.
  EXPECT_EQ(kLanguageSelectionCount - withPages, 72);
  for (const auto& [tag, count] : seen) EXPECT_EQ(count, tag == "mk" ? 2 : 1) << tag;
}

TEST(Languages, PageLanguages) {
  struct Case {
    const char* tag;
    const char* language;
  } cases[] = {
      {"da", "DK"},  {"nl-be", "NL"}, {"en", "ENG"}, {"en-us", "ENG"}, {"fr-ch", "FRE"}, {"de-li", "GER"},
      {"it-ch", "ITA"}, {"ja", "jpn"}, {"no", "NO"}, {"pt-br", "PT"},  {"es-do", "SPA"}, {"sv-fi", "SE"},
      {"zh-tw", ""}, {"af", ""},     {"zu", ""},     {"gd-ie", ""},
  };
  for (const Case& c : cases) {
    const VxlLanguageEntry* found = nullptr;
    // The scan does not stop at a match, so for a repeated tag the last entry would be compared.
    for (const VxlLanguageEntry& e : LanguageSelection)
      if (strcmp(e.tag, c.tag) == 0) found = &e;
    ASSERT_NE(found, nullptr) << c.tag;
    EXPECT_STREQ(found->language, c.language) << c.tag;
  }
}

}  // namespace
