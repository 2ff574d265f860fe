// Template engine: the tokenizer's four kinds, a golden expansion of every
// marker form, translations by request language, values from outside that
// must stay inert, recursion and self-writing tags, the x.htm / x.frm
// rules, parameter decoding, the tag stack, exported tables, and pages of
// their own per request.
#include "server/pages/template_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/base/escape.h"
#include "server/http/control_block.h"
#include "server/http/request_road.h"
#include "tests/server/template_test_fixture.h"

namespace {

using namespace templatetest;

// ---- tokens ---------------------------------------------------------------

std::vector<std::string> TextTokens(const std::string& text, int size = kFormTokenSize) {
  // Collects the tokens of a text held in memory. The position is kept between calls, so each call
  // goes on where the last one stopped, and the loop ends when the tokenizer returns 0 or less.
  std::vector<std::string> tokens;
  size_t position = 0;
  // The buffer has exactly the size told to the tokenizer, so a small size shows where long tokens
  // are cut.
  std::vector<char> buffer(static_cast<size_t>(size));
  int n;
  while ((n = GetTextToken(text.data(), text.size(), &position, buffer.data(), size)) > 0)
    tokens.emplace_back(buffer.data(), static_cast<size_t>(n));
  return tokens;
}

// One input and its expected tokens. The same list is held against both the memory reader and the
// file reader.
struct TokenCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

class TokenTest : public TemplateFixture {};

TEST_F(TokenTest, FourKindsAndTheirStops) {
  // What ends a token depends on how it starts. A backslash splits the word "cd\f" into three
  // tokens but stays inside "<e\f", and ">" closes a keyword yet is an ordinary byte in the word
  // "a>b".
  const std::vector<TokenCase> cases = {
      {"blank run", "   x", {"   ", "x"}},
      {"word stops at space, < and backslash", "ab cd\\f<e", {"ab", " ", "cd", "\\", "f", "<e"}},
      {"backslash does not stop a keyword", "<e\\f", {"<e\\f"}},
      {"keyword includes >", "<!.Tag>rest", {"<!.Tag>", "rest"}},
      {"keyword stops before <", "<a<!.B>", {"<a", "<!.B>"}},
      {"keyword stops before CR and LF", "<!.A\r\n>", {"<!.A", "\r", "\n", ">"}},
      {"control bytes are single", "a\tb\x01", {"a", "\t", "b", "\x01"}},
      {"high bytes are word bytes", "\xff\xfe ", {"\xff\xfe", " "}},
      {"lone >", "a>b", {"a>b"}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(TextTokens(c.text), c.tokens) << c.name;
    // The file reader gives the same tokens.
    std::string path = dir_ / "tokens";
    // Each case overwrites the same file, so the file has to be closed again before the next case
    // writes it.
    WriteBytes(path, c.text);
    ExtendedFile* file = OpenExtendedFile(request_, path.c_str(), "rb");
    std::vector<std::string> fromFile;
    char buffer[kFormTokenSize];
    int n;
    while ((n = GetToken(file, buffer, sizeof buffer)) > 0) fromFile.emplace_back(buffer, static_cast<size_t>(n));
    VxlRuvoCloseExtendedFile(&file);
    EXPECT_EQ(fromFile, c.tokens) << c.name << " (file)";
  }
}

TEST_F(TokenTest, LongTokensAreCutAtTheBufferLessOne) {
  // The marker has 3 + 3000 + 1 = 3004 bytes. The first token takes 2047 of them and the second
  // the other 957, which start with "a" and so are read as a word that may hold the final ">".
  std::string marker = "<!." + std::string(3000, 'a') + ">";
  std::vector<std::string> tokens = TextTokens(marker);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].size(), 2047u);
  EXPECT_EQ(tokens[0] + tokens[1], marker);
  // A buffer of 4 leaves room for three bytes a token, so six letters give two tokens.
  EXPECT_EQ(TextTokens("abcdef", 4), (std::vector<std::string>{"abc", "def"}));
}

// ---- expansion ------------------------------------------------------------

int Greeting(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  // Without a writer the tag produces nothing and reports 0. The value -1 asks for the tag's
  // description instead of its output.
  if (writer == nullptr) return 0;
  if (value == -1) return writer(ecb, "</pre>Greets.<pre>");
  writer(ecb, "Hello");
  return 0;
}
// Makes the argument visible in the page: brackets mark where it begins and ends, and "(none)"
// tells a missing argument from an empty one. It returns 1 where most tags here return 0, and its
// output is expected in the page all the same.
int Echo(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  writer(ecb, "[");
  TagWriteHtml(ecb, writer, request->tagArgument != nullptr ? request->tagArgument : "(none)");
  writer(ecb, "]");
  return 1;
}
// Writes a marker through the plain writer, without escaping, so that the engine expands it once
// more and the page reads "Hello!".
int Nest(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer != nullptr) writer(ecb, "<!.Greeting>!");
  return 0;
}
// A value from outside, as a tag gets it from a request or a report file.
const char* outsideValue = "<!.Greeting><script>alert(1)</script>";
// Reads outsideValue at the time of the call, so a test can change the value between two pages
// without a new tag table.
int Outside(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  TagWriteHtml(ecb, writer, outsideValue);
  return 0;
}
// Each expansion leaves one "x" and the same marker again, so the number of "x" in the page counts
// the nesting levels reached.
int Self(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer != nullptr) writer(ecb, "x<!.Self>");
  return 0;
}
// Doubles the number of markers at each level. A limit on depth alone would still allow 2, 4, 8
// and so on expansions, so this tag tests the bound on the total output.
int Twice(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer != nullptr) writer(ecb, "<!.Twice><!.Twice>");
  return 0;
}
// The quotes and the script element are the tag's own text and are written plainly; just the value
// between them goes through the script escape.
int InScript(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  writer(ecb, "<script>var v='");
  TagWriteScript(ecb, writer, outsideValue);
  writer(ecb, "';</script>");
  return 0;
}
// Puts the value inside a quoted attribute, so the URL escape has to cover the quote as well as
// the markup characters.
int InUrl(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  writer(ecb, "<a href='/x?v=");
  TagWriteUrl(ecb, writer, outsideValue);
  writer(ecb, "'>");
  return 0;
}
// The text is data for a "%s" format and itself looks like a format. It must reach the page
// unchanged, which fails if some later step uses tag output as a format string.
int Percent(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  writer(ecb, "%s", "%s%n%d");
  return 0;
}

// The order counts because a shortened name such as "GREET" matches by prefix. "Pushed" maps to
// Greeting so that the page tells the source: "Hello" comes from this table, anything else from
// the tag stack. The null entry ends the table.
const RUVOHtmlTag kTags[] = {
    {"Greeting", Greeting}, {"Echo", Echo},         {"Nest", Nest},   {"Outside", Outside},
    {"Self", Self},         {"Twice", Twice},       {"InScript", InScript}, {"InUrl", InUrl},
    {"Percent", Percent},   {"Pushed", Greeting},   {nullptr, nullptr},
};

class EngineTest : public TemplateFixture {
 protected:
  // Copies the golden templates with their subdirectories into the extension's directory.
  // Overwriting is allowed so that a second copy does not fail on files already there.
  void CopyGolden() {
    std::filesystem::copy(std::string(SURVEY_SOURCE_DIR) + "/tests/fixtures/templates/golden", ext(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  // Gives the current request an Accept-Language header and lets the engine choose the language
  // from it. It fills request_, so it has to come after Begin and before the page is expanded.
  void SetLanguage(const char* acceptLanguage) {
    request_->serverVariables =
        VxlRuvoNew<HttpCGIVariable>(&ws_->poolRoot, &request_->poolGroup, kHttpCGIVariableCount, VXL_HERE);
    // The variables need their names before the header text is put in, since the fresh array has
    // none of its own.
    for (int i = 0; i < kHttpCGIVariableCount; ++i) request_->serverVariables[i].name = HttpCGIVariables[i].name;
    std::string all = std::string("HTTP_ACCEPT_LANGUAGE:") + acceptLanguage + "\n";
    VxlRuvoPutServerVariable(request_, "ALL_HTTP", "", all.c_str(), 1);
    // The default language is set before the check, so a request for a language without support
    // has something to fall back on.
    snprintf(ws_->defaultLanguage, sizeof ws_->defaultLanguage, "ENG");
    CheckLanguageSupport(request_, extension_.get());
  }
};

TEST_F(EngineTest, GoldenPageWithEveryMarkerForm) {
  CopyGolden();
  // The name decodes to "Jörg <b>": two UTF-8 bytes for the "ö", a plus for the space and an
  // encoded tag that has to come out escaped.
  Begin("Name=J%C3%B6rg+%3Cb%3E&Other=1");
  VxlRuvoPushTag(request_, &request_->tagStack, "Pushed", "from the stack");
  // Starting at -1 makes sure that the 0 checked below was stored by the expansion.
  int result = -1;
  std::string page = Expand("page.htm", kTags, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(page, ReadBytes(std::string(SURVEY_SOURCE_DIR) + "/tests/fixtures/templates/expected/page.htm"));
  // The finished page is the request's own file in the user's directory.
  EXPECT_EQ(std::string(request_->translatedPath).rfind(UserDirectory() + "/Test/", 0), 0u);
}

TEST_F(EngineTest, TranslationFollowsTheRequestLanguage) {
  CopyGolden();
  const char* line = "<p>Title: ";
  struct {
    const char* acceptLanguage;
    const char* title;
  } cases[] = {{"de", "Titel auf Deutsch"}, {"en", "Default title"}, {"fr", "Default title"}};
  // French has no translation in the golden files, so it has to give the default text, as English
  // does.
  for (const auto& c : cases) {
    Begin();
    SetLanguage(c.acceptLanguage);
    std::string page = Expand("page.htm", kTags);
    size_t at = page.find(line);
    ASSERT_NE(at, std::string::npos) << c.acceptLanguage;
    // The 4 is the length of "</p>". For "Default title" 13 + 4 = 17 characters are compared, so a
    // title with anything after it fails too.
    EXPECT_EQ(page.substr(at + strlen(line), strlen(c.title) + 4), std::string(c.title) + "</p>")
        << c.acceptLanguage << " language " << (request_->language ? request_->language : "(none)");
  }
}

TEST_F(EngineTest, ValuesFromOutsideStayInert) {
  // Each value is aimed at another stage: include, tag and parameter markers, script and attribute
  // text, a header line, and printf formats.
  const std::string hostile[] = {"<!#/etc/hostname>", "<!.Greeting>", "<script>alert(1)</script>", "'\"><x y=\"",
                                 "a\r\nSet-Cookie: x=1", "<!^Name>", "%s%n"};
  for (const std::string& value : hostile) {
    // outsideValue borrows the string's memory and does not own it. The array lives until the end
    // of the test, which is why the pointer is set back to a literal before then.
    outsideValue = value.c_str();
    WriteBytes(ext() + "/inject.frm",
               "H[<!.Outside>]S[<!.InScript>]U[<!.InUrl>]P[<!^Name>]");
    // The value is URL-encoded to pass through the query as one parameter. The "^Name" marker
    // decodes it and then writes it HTML-escaped.
    std::string query = "Name=" + VxlEscapeUrl(value);
    Begin(query.c_str());
    std::string page = Expand("inject.htm", kTags);
    std::string html = VxlEscapeHtml(value);
    // The letter and brackets around each place show which of the four ways into the page failed,
    // and they require the escaped value to be there in full with nothing added.
    EXPECT_NE(page.find("H[" + html + "]"), std::string::npos) << value << " -> " << page;
    EXPECT_NE(page.find("S[<script>var v='" + VxlEscapeScript(value) + "';</script>]"), std::string::npos) << page;
    EXPECT_NE(page.find("U[<a href='/x?v=" + VxlEscapeUrl(value) + "'>]"), std::string::npos) << page;
    EXPECT_NE(page.find("P[" + html + "]"), std::string::npos) << page;
    EXPECT_EQ(page.find("Hello"), std::string::npos) << "a marker inside a value was expanded: " << page;
    // The script element of InScript ends in "';</script>", so this text can appear only if the
    // value's own closing tag came through unescaped.
    EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos) << page;
  }
  outsideValue = "<!.Greeting><script>alert(1)</script>";
}

TEST_F(EngineTest, RecursionIsStoppedWithOneMessage) {
  // The form includes itself. The inner include is refused at once, not at the depth limit, so "A"
  // appears just once, and the outer form still goes on to its "B".
  WriteBytes(ext() + "/self.frm", "A<!#self.frm>B");
  std::string page = Expand("self.htm", kTags);
  std::string message = "<!-- Error; recursion or other error parsing " + ext() + "/self.frm -->";
  EXPECT_EQ(page, "A" + message + "B");

  // A tag that writes itself stops at the nesting limit with the message.
  Begin();
  // The "|" after the marker shows that the page continues once the nested expansion has been
  // stopped.
  WriteBytes(ext() + "/selftag.frm", "<!.Self>|");
  page = Expand("selftag.htm", kTags);
  EXPECT_EQ(page, std::string(kFormMaximumDepth, 'x') +
                      "<!-- Error; recursion or other error parsing Self -->|");

  // A tag that writes itself twice ends too (the output stays bounded).
  Begin();
  WriteBytes(ext() + "/twice.frm", "<!.Twice>.");
  page = Expand("twice.htm", kTags);
  EXPECT_EQ(page.back(), '.');
  // The bound is 8 * 1048576 = 8388608 bytes. The last character checked above shows that the rest
  // of the page is still written when the output is cut short.
  EXPECT_LT(page.size(), 8u << 20);
}

TEST_F(EngineTest, RefusedIncludesAndMissingOnes) {
  // The secret lies outside the extension's directory. Two of the names climb towards it, one is
  // absolute and one simply does not exist.
  WriteBytes(dir_ / "secret", "SECRET");
  const char* names[] = {"../secret", "/etc/hostname", "a/../../secret", "missing.frm"};
  for (const char* name : names) {
    Begin();
    WriteBytes(ext() + "/inc.frm", std::string("<!#") + name + ">");
    std::string page = Expand("inc.htm", kTags);
    EXPECT_EQ(page.find("SECRET"), std::string::npos) << name;
    // A refused name and a missing one leave the same kind of message, so the page does not tell
    // which of the two it was.
    EXPECT_NE(page.find("<!-- Error; recursion or other error parsing "), std::string::npos) << name << page;
  }
}

TEST_F(EngineTest, PageKindsByName) {
  struct {
    const char* create;
    const char* ask;
    bool processed;
  } cases[] = {
      {"a.frm", "a.htm", true},    // the form beside a page is processed
      {"b.htm", "b.htm", false},   // a plain page is sent as it is
      {"c.frm", "c.frm", false},   // a form asked for directly is sent as it is
  };
  // The created file and the requested name differ only in the first case, where asking for the
  // page makes the engine find the form.
  for (const auto& c : cases) {
    Begin();
    WriteBytes(ext() + "/" + c.create, "<!.Greeting>");
    char path[kFormPathSize];
    snprintf(path, sizeof path, "%s/%s", ext().c_str(), c.ask);
    // Bit 0 of the changes tells the caller that the page was processed. It starts at 0, so it
    // must stay clear for files sent as they are.
    uint32_t changes = 0;
    EXPECT_EQ(VxlRuvoProcessHtmlForm(ecb_, kFormSendForm, 1, path, kTags, nullptr, &changes, 0), 0);
    std::string sent = ReadBytes(request_->translatedPath);
    EXPECT_EQ(sent, c.processed ? "Hello" : "<!.Greeting>") << c.ask;
    EXPECT_EQ(changes & 1, c.processed ? 1u : 0u) << c.ask;
  }
}

TEST_F(EngineTest, TagLookupOrderAndNames) {
  struct {
    const char* page;
    const char* expected;
  } cases[] = {
      {"<!.Pushed>", "stacked"},             // the tag stack comes before the table
      {"<!.GREET>", "Hello"},                // a prefix, any case
      {"<!.Echo=a=b>", "[a=b]"},             // the argument is all after the first "="
      {"<!.Echo> <!.Echo=x>", "[(none)] [x]"},
      {"<!.Nest>", "Hello!"},                // tag output is expanded again
      {"<!Greeting>", "<!Greeting>Hello"},   // other markers: copied, then looked up
      {"<!>", "<!>"},
      {"<!.>", ""},
      {"<!.Percent>", "%s%n%d"},
      {"<!./Test/Greeting>", "Hello"},       // a local extension without exports: as a plain tag
      {"<!./Other/Greeting>", ""},           // not registered: nothing
  };
  // "Pushed" is put on the stack of every new request, though just the first case asks for it,
  // which also shows that the entry does not disturb other names.
  for (const auto& c : cases) {
    Begin();
    VxlRuvoPushTag(request_, &request_->tagStack, "Pushed", "stacked");
    WriteBytes(ext() + "/order.frm", c.page);
    EXPECT_EQ(Expand("order.htm", kTags), c.expected) << c.page;
  }
}

TEST_F(EngineTest, ParameterMarkers) {
  struct {
    const char* query;
    const char* page;
    const char* expected;
  } cases[] = {
      {"Url=%2Fa%20b", "<!^Url=none>", "/a b"},
      {"x=1", "<!^Url=none>", "none"},
      {"x=1", "[<!^Url>]", "[]"},
      {"Url=1&url=2", "<!^Url>", "2"},                 // the last entry wins
      {"v=%2541", "<!^v>", "%41"},                    // decoded once only
      {"v=a%26b&w=c", "<!^v>", "a&amp;b"},            // an encoded "&" stays in its value
      {"v=%zz%4", "<!^v>", "%zz%4"},
      {"v=a+b", "<!^v>", "a b"},
  };
  // In "%2541" the "%25" becomes "%" and leaves "%41"; a second decoding would turn that into "A".
  // In "a%26b&w=c" the query is split at the plain "&" first and decoded afterwards, so the value
  // is "a&b", which is then escaped for HTML.
  for (const auto& c : cases) {
    Begin(c.query);
    WriteBytes(ext() + "/param.frm", c.page);
    EXPECT_EQ(Expand("param.htm", kTags), c.expected) << c.query << " " << c.page;
  }
  // A parameter marker of 512 characters or more is ignored.
  Begin((std::string("v=1")).c_str());
  // The marker is 3 + 600 + 3 = 606 characters long. Even its default "d" is left out, and the
  // text around it is kept.
  WriteBytes(ext() + "/param.frm", "[<!^" + std::string(600, 'v') + "=d>]");
  EXPECT_EQ(Expand("param.htm", kTags), "[]");
}

TEST_F(EngineTest, ParameterTextDecoding) {
  // Decoding works in place, so the text must be a writable array. The 12 characters shrink to 8,
  // and the returned pointer marks the new end. The "+" made from "%2B" stays a plus because the
  // text is passed over once, and the incomplete "%4" is kept.
  char text[] = "a%41+b%2Bc%4";
  EXPECT_EQ(VxlRuvoTranslateEcbString(text, "+") - text, 8);
  EXPECT_STREQ(text, "aA b+c%4");
  char plain[] = "x+y%20";
  // Without the second argument a plus stays a plus, while percent escapes are still decoded.
  VxlRuvoTranslateEcbString(plain, nullptr);
  EXPECT_STREQ(plain, "x+y ");
  Begin("a=%2541+b");
  EXPECT_STREQ(VxlRuvoParseMethod(ecb_), "a=%41 b");
  EXPECT_STREQ(VxlRuvoParseMethod(ecb_), "a=%41 b");  // not decoded twice
  // The plus is still there, so the earlier calls left the raw query as it was and this one
  // decodes it afresh with its own rule.
  EXPECT_STREQ(VxlRuvoParseMethodEx(ecb_, ""), "a=%41+b");
}

TEST_F(EngineTest, TagStackKeepsTheFirstValue) {
  // Pushing compares whole names in any case, so "NAME" is a duplicate of "Name" and is dropped,
  // while "Names" is a new entry. Finding accepts a prefix, which is why "name" gives the newer
  // "Names".
  VxlRuvoPushTag(request_, &request_->tagStack, "Name", "first");
  VxlRuvoPushTag(request_, &request_->tagStack, "NAME", "second");
  VxlRuvoPushTag(request_, &request_->tagStack, "Names", "longer");
  EXPECT_STREQ(VxlRuvoFindTag(request_, "name"), "longer");  // newest entry that begins with it
  EXPECT_STREQ(VxlRuvoFindTag(request_, "Names"), "longer");
  int count = 0;
  for (VxlTagEntry* e = request_->tagStack->top; e != nullptr; e = e->next) ++count;
  EXPECT_EQ(count, 2);
}

TEST_F(EngineTest, ExportedTables) {
  const RUVOHtmlTag empty[] = {{nullptr, nullptr}};
  const RUVOHtmlTag partial[] = {{"Greeting", Greeting}, {"Broken", nullptr}, {nullptr, nullptr}};
  const RUVOHtmlTag other[] = {{"Greeting", Echo}, {nullptr, nullptr}};
  // An empty table is no error but registers nothing, so the lookup still finds no table.
  EXPECT_EQ(RUVOExportHtmlTags(ws_.get(), "/Test", empty), 0);
  EXPECT_EQ(VxlRuvoFindExportedTags(ws_.get(), "/Test"), nullptr);
  // Entries without a function are left out and reported by the code 10, but the usable ones are
  // registered. The null name at index 1, where the given array has "Broken", shows that the
  // registered table is not that array.
  EXPECT_EQ(RUVOExportHtmlTags(ws_.get(), "/Test", partial), 10);
  const RUVOHtmlTag* table = VxlRuvoFindExportedTags(ws_.get(), "/test");
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table[0].name, "Greeting");
  EXPECT_EQ(table[1].name, nullptr);
  EXPECT_EQ(RUVOExportHtmlTags(ws_.get(), "/TEST", other), 0);  // replaces the table
  // The marker names the extension, so "Greeting" comes from its exported table, where it now
  // means Echo. Falling back to kTags would give "Hello".
  WriteBytes(ext() + "/exp.frm", "<!./Test/Greeting=z>");
  EXPECT_EQ(Expand("exp.htm", kTags), "[z]");
}

TEST_F(EngineTest, FetchesGoThroughTheHook) {
  snprintf(extension_->HostInetPort, sizeof extension_->HostInetPort, "4321");
  WriteBytes(ext() + "/fetch.frm", "[<!./Test/Tag=1>][<!=/Test/Title>default<!//Test/Title>]");
  EXPECT_EQ(Expand("fetch.htm", kTags), "[][default]");  // no fetcher: nothing, and the default
  // These are static so that the lambda can use them without a capture. Statics outlive a single
  // run of the test, hence the clear.
  static std::vector<std::string> lines;
  static std::string answer;
  lines.clear();
  answer = dir_ / "fetched";
  VxlRuvoSetFormFetch(ws_.get(), [](HTTPRequestPacket* request, int port, const char* line, char* file) {
    lines.push_back(std::to_string(port) + " " + line);
    // The answer holds a marker rather than finished text, so "Hello" in the page shows that a
    // fetched file is expanded like a template.
    WriteBytes(answer, "<!.Greeting>");
    snprintf(file, kFormPathSize, "%s", answer.c_str());
    // Hands the file to the request's list of files to delete, so the test need not remove it.
    VxlRuvoPushFileName(request, &request->filesToDelete, file, 1);
    return 200;
  });
  Begin();
  EXPECT_EQ(Expand("fetch.htm", kTags), "[Hello][Hello]");
  // One line for each marker, in page order. The last part of "/Test/Tag=1" moves behind the "?",
  // and a lookup and a translation go to different proxy paths.
  EXPECT_EQ(lines, (std::vector<std::string>{"4321 GET /Proxy/LookupTag/Test?Tag=1 HTTP/1.0",
                                             "4321 GET /Proxy/TranslateTag/Test?Title HTTP/1.0"}));
  EXPECT_NE(ws_->flags & kWsOwnPortAllowed, 0u);
}

TEST_F(EngineTest, ConcurrentRequestsOfOneUserGetTheirOwnPages) {
  WriteBytes(ext() + "/same.frm", "<!.Echo>");
  constexpr int kThreads = 8;
  std::vector<FormRequest> requests;
  std::vector<std::string> queries;
  // All queries are stored before the first request is made. Growing the vector later could move
  // the strings and leave a request with a pointer to old memory.
  for (int i = 0; i < kThreads; ++i) queries.push_back("x=" + std::to_string(i));
  for (int i = 0; i < kThreads; ++i) requests.push_back(NewRequest(queries[i].c_str()));
  // Writes the request's own parameter, so the content of a page tells which request it was made
  // for.
  const RUVOHtmlTag tags[] = {{"Echo", [](EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
                                 TagWriteHtml(ecb, writer, LookupParameter(ecb, "x="));
                                 return 0;
                               }},
                              {nullptr, nullptr}};
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes just its own element and needs no lock. The
  // failure count is shared and therefore atomic.
  std::vector<std::string> paths(kThreads);
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied into the lambda, because the loop changes its variable while the thread
    // is running.
    threads.emplace_back([&, i] {
      char path[kFormPathSize];
      snprintf(path, sizeof path, "%s/same.htm", ext().c_str());
      uint32_t changes = 0;
      if (VxlRuvoProcessHtmlForm(requests[i].ecb, kFormSendForm, 1, path, tags, nullptr, &changes, 0) != 0)
        ++failures;
      paths[i] = requests[i].request->translatedPath;
    });
  }
  // The paths and the count are complete only after all threads have been joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ReadBytes(paths[i]), std::to_string(i)) << paths[i];
    for (int j = 0; j < i; ++j) EXPECT_NE(paths[i], paths[j]);
  }
  // One request ending leaves the others' pages in place.
  End(&requests[0]);
  EXPECT_FALSE(std::filesystem::exists(paths[0]));
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(ReadBytes(paths[i]), std::to_string(i));
  for (int i = 1; i < kThreads; ++i) End(&requests[i]);
}

TEST_F(EngineTest, NoPageIsLeftAfterManyRequests) {
  CopyGolden();
  for (int i = 0; i < 100; ++i) {
    Begin("Name=x");
    std::string page = Expand("page.htm", kTags);
    // Checks that each round really made a page; otherwise the count of 0 at the end would prove
    // nothing.
    ASSERT_NE(page.find("Hello"), std::string::npos);
  }
  // The last request is still open after the loop, so it is ended by hand before the files are
  // counted.
  End(&current_);
  size_t files = 0;
  // Directories may stay behind; only regular files count as pages left over.
  for (auto& entry : std::filesystem::recursive_directory_iterator(UserDirectory()))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, 0u);
}

TEST_F(EngineTest, RetainedPageKeepsItsFixedName) {
  // With this bit set the page gets a fixed name in the user's directory instead of one of its own
  // per request, so the second request has to replace the file of the first.
  ws_->flags |= 0x2000000;
  WriteBytes(ext() + "/kept.frm", "<!.Greeting>");
  Expand("kept.htm", kTags);
  EXPECT_EQ(std::string(request_->translatedPath), UserDirectory() + "/Test/kept.frm");
  Begin();
  WriteBytes(ext() + "/kept.frm", "<!.Echo=2>");
  EXPECT_EQ(Expand("kept.htm", kTags), "[2]");  // replaced through the ".HHH" file
  EXPECT_EQ(std::string(request_->translatedPath), UserDirectory() + "/Test/kept.frm");
  EXPECT_FALSE(std::filesystem::exists(UserDirectory() + "/Test/kept.HHH"));
}

TEST_F(EngineTest, TemplateNamedByTheTranslatedPathIsReadNotTheNewPage) {
  // The support functions hand the engine the request's own translated
  // path, which the engine then points at the finished page.
  WriteBytes(ext() + "/own.frm", "<i><!.Greeting></i>");
  snprintf(request_->translatedPath, sizeof request_->translatedPath, "%s/own.htm", ext().c_str());
  uint32_t changes = 0;
  // The path argument and the field for the finished page share one buffer, so the template must
  // be found and read under the old name before the new one is written there.
  ASSERT_EQ(ws_->hooks.processHtmlForm(request_, kFormSendForm, 1, request_->translatedPath, kTags, &changes), 0);
  EXPECT_EQ(ReadBytes(request_->translatedPath), "<i>Hello</i>");
}

TEST_F(EngineTest, InstalledHooksServeTheResponseWriter) {
  EXPECT_NE(ws_->hooks.processHtmlForm, nullptr);
  char buffer[kFormPathSize];
  // The path ends in a slash, so the name of the body can be appended directly.
  ASSERT_EQ(ws_->hooks.buildUserPath(request_, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), UserDirectory() + "/");
  // A body written as a form in the user's directory, named as a page.
  WriteBytes(std::string(buffer) + "BODY0001.frm", "<b><!.Greeting></b>");
  // The name takes 12 characters and the final null, 13 bytes in all, which is within the limit of
  // 20.
  snprintf(buffer + strlen(buffer), 20, "BODY0001.htm");
  uint32_t changes = 0;
  ASSERT_EQ(ws_->hooks.processHtmlForm(request_, kFormSendForm, 0, buffer, kTags, &changes), 0);
  EXPECT_EQ(ReadBytes(request_->translatedPath), "<b>Hello</b>");
  EXPECT_EQ(ws_->hooks.pushTag(request_, "A", "b"), 0);
  EXPECT_STREQ(VxlRuvoFindTag(request_, "A"), "b");
}

}  // namespace
