// The three escapes: hostile values come out inert in each place.
#include "server/base/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs each input through the HTML, script, URL and URL path escapes and compares the results with
// one table row. Separate tests cover special script characters and the variants that fill a
// caller's buffer.
struct Case {
  const char* input;
  const char* html;
  const char* script;
  const char* url;
  const char* urlPath;
};

// The path form keeps characters such as slash, quote and ampersand that the URL form encodes.
// Both encode é byte by byte, as C3 A9.
const Case kCases[] = {
    {"plain", "plain", "plain", "plain", "plain"},
    {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
     "\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E", "%3Cscript%3Ealert%281%29%3C%2Fscript%3E",
     "%3Cscript%3Ealert(1)%3C/script%3E"},
    {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "a\\x22b\\x27c\\x26d", "a%22b%27c%26d", "a%22b'c&d"},
    {"line\r\nnext", "line\r\nnext", "line\\x0D\\x0Anext", "line%0D%0Anext", "line%0D%0Anext"},
    {"back\\slash", "back\\slash", "back\\x5Cslash", "back%5Cslash", "back\\slash"},
    {"<!#/etc/hostname>", "&lt;!#/etc/hostname&gt;", "\\x3C!#/etc/hostname\\x3E", "%3C%21%23%2Fetc%2Fhostname%3E",
     "%3C!#/etc/hostname%3E"},
    {"sp ace/é", "sp ace/é", "sp ace/é", "sp%20ace%2F%C3%A9", "sp%20ace/%C3%A9"},
    {"", "", "", "", ""},
};

TEST(Escape, EachPlace) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(VxlEscapeHtml(c.input), c.html);
    EXPECT_EQ(VxlEscapeScript(c.input), c.script);
    EXPECT_EQ(VxlEscapeUrl(c.input), c.url);
    EXPECT_EQ(VxlEscapeUrlPath(c.input), c.urlPath);
  }
}

TEST(Escape, ScriptLineSeparatorsAndNul) {
  EXPECT_EQ(VxlEscapeScript("a\xE2\x80\xA8" "b\xE2\x80\xA9"), "a\\u2028b\\u2029");
  // The explicit length keeps the zero byte in the input.
  EXPECT_EQ(VxlEscapeScript(std::string("a\0b", 3)), "a\\x00b");
}

TEST(Escape, IntoBufferReportsFullLength) {
  char out[8];
  // The result counts all 16 characters, though only 7 and the terminator fit.
  EXPECT_EQ(VxlEscapeHtmlTo("<<<<", out, sizeof out), 16u);
  EXPECT_STREQ(out, "&lt;&lt");  // cut, terminated
  EXPECT_EQ(VxlEscapeScriptTo("ok", out, sizeof out), 2u);
  EXPECT_STREQ(out, "ok");
  // Size 0 with no buffer just measures.
  EXPECT_EQ(VxlEscapeHtmlTo("x", nullptr, 0), 1u);
}

}  // namespace
