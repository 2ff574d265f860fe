// Template search paths: user directories, the language order, the home
// and extension slots and their choice, the user tree, stored archives and
// their refusals, and translation files.
#include "server/pages/template_files.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "server/http/startup.h"
#include "tests/server/template_test_fixture.h"

namespace {

using namespace templatetest;

// A ZIP local file header and its data; METHOD 0 is stored.
std::string ZipEntry(const std::string& name, const std::string& data, uint16_t method = 0) {
  // Builds a member as a 30-byte header followed by the name, three extra bytes and the data.
  // There is no central directory, so a reader has to walk from one local header to the next.
  std::string out;
  // ZIP numbers are stored with the low byte first, whatever the byte order of the machine.
  auto le16 = [&](uint16_t v) { out.push_back(static_cast<char>(v & 0xFF)), out.push_back(static_cast<char>(v >> 8)); };
  auto le32 = [&](uint32_t v) { le16(static_cast<uint16_t>(v & 0xFFFF)), le16(static_cast<uint16_t>(v >> 16)); };
  // Written low byte first, the signature becomes the bytes "PK", 3 and 4.
  le32(0x04034B50);
  le16(10);
  le16(0);
  le16(method);
  // Time, date and checksum stay zero, and the stored members are still expected to be extracted.
  le32(0);
  le32(0);
  le32(static_cast<uint32_t>(data.size()));
  le32(static_cast<uint32_t>(data.size()));
  le16(static_cast<uint16_t>(name.size()));
  // Declares the three extra bytes "xyz" that follow the name. A reader that forgot to skip them
  // would return "xyzP" instead of "PAGE".
  le16(3);
  out += name + "xyz" + data;
  return out;
}

// A writer that collects what it is given.
std::string* sink;
// Formats like printf and appends to the string that sink points to, so a test must set sink
// first. Text over 4095 characters is cut, while the returned length is that of the full text.
int PrintfWriter(EXTENSION_CONTROL_BLOCK*, const char* format, ...) {
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  sink->append(buffer);
  return n;
}

class FilesTest : public TemplateFixture {
 protected:
  // Creates the missing parent directories first, as writing the file alone would fail without
  // them.
  void Touch(const std::string& path, const std::string& text = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteBytes(path, text);
  }
  // The search rewrites the path in place, and the returned string is the result: the file chosen,
  // the unchanged path if nothing was found, or an empty string if it was refused.
  std::string Search(const std::string& relative, VxlFormSearch* found = nullptr) {
    char path[kFormPathSize];
    snprintf(path, sizeof path, "%s%s", ext().c_str(), relative.c_str());
    VxlFormSearch own;
    VxlRuvoSearchHtmlForm(request_, nullptr, path, found != nullptr ? found : &own, nullptr, 0);
    return path;
  }
  // The request takes a plain char pointer, so the cast lets literals be used. It stores just the
  // pointer and has to be called again after each Begin.
  void Language(const char* language) { request_->language = const_cast<char*>(language); }
  // Makes a list of one archive out of a member of the fixture. Nothing is allocated, a second
  // call replaces the first entry, and the test takes the list off again when done.
  void AddArchive(const char* extension, const char* file) {
    archive_.next = nullptr;
    archive_.extension = const_cast<char*>(extension);
    archive_.archive = const_cast<char*>(file);
    ws_->archives = &archive_;
  }
  VxlArchive archive_{};
};

TEST_F(FilesTest, UserDirectories) {
  char buffer[kFormPathSize];
  // The three functions differ in what they add to the user's directory: the extension and a
  // slash, just a slash, or nothing.
  ASSERT_EQ(VxlRuvoBuildUserXXXXPath(request_, buffer), 0);
  EXPECT_EQ(std::string(buffer), UserDirectory() + "/Test/");
  EXPECT_TRUE(std::filesystem::is_directory(buffer));
  ASSERT_EQ(VxlRuvoBuildShortUserXXXXPath(request_, buffer), 0);
  EXPECT_EQ(std::string(buffer), UserDirectory() + "/");
  ASSERT_EQ(VxlRuvoGetUserXXXXPath(request_, buffer), 0);
  EXPECT_EQ(std::string(buffer), UserDirectory());
  request_->currentExtension = nullptr;  // the root extension
  ASSERT_EQ(VxlRuvoBuildUserXXXXPath(request_, buffer), 0);
  EXPECT_EQ(std::string(buffer), UserDirectory() + "/");
  // A path that does not fit is refused, not cut.
  snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "/%s", std::string(250, 'd').c_str());
  // The function reports 1 and empties the buffer, so a caller that ignores the result does not go
  // on with half a path.
  EXPECT_EQ(VxlRuvoBuildUserXXXXPath(request_, buffer), 1);
  EXPECT_STREQ(buffer, "");
}

TEST_F(FilesTest, LanguageOrder) {
  struct {
    const char* language;
    std::vector<const char*> present;
    const char* chosen;
  } cases[] = {
      {"JPN", {"/JPN/p.frm", "/ENG/p.frm", "/p.frm"}, "/JPN/p.frm"},
      {"JPN", {"/ENG/p.frm", "/p.frm"}, "/ENG/p.frm"},
      {"JPN", {"/p.frm"}, "/p.frm"},
      {"eng", {"/eng/p.frm", "/p.frm"}, "/p.frm"},  // ENG in any case: only "ENG" and neutral
      {"ENG", {"/ENG/p.frm", "/p.frm"}, "/ENG/p.frm"},
      {nullptr, {"/ENG/p.frm", "/p.frm"}, "/ENG/p.frm"},
      {"../x", {"/p.frm"}, "/p.frm"},  // a language that is not a word is never a directory
  };
  for (const auto& c : cases) {
    // Files of the previous case would otherwise still be found and could win over those of this
    // one.
    std::filesystem::remove_all(ext());
    for (const char* file : c.present) Touch(ext() + file);
    Begin();
    Language(c.language);
    // "JPN" tries its own directory, then "ENG", then the neutral file. No language at all counts
    // as English, while "eng" does not open a directory spelled in small letters.
    EXPECT_EQ(Search("/p.frm"), ext() + c.chosen) << (c.language ? c.language : "none");
  }
}

TEST_F(FilesTest, HomeAndExtensionSlots) {
  std::string home = data() + "/homepage/ENG/Test";
  struct {
    std::vector<std::string> present;
    const char* ask;
    std::string chosen;
  } cases[] = {
      {{home + "/x.htm", ext() + "/x.frm"}, "/x.htm", ext() + "/x.frm"},
      {{home + "/x.htm", ext() + "/x.htm"}, "/x.htm", home + "/x.htm"},
      {{home + "/x.htm"}, "/x.htm", home + "/x.htm"},
      {{ext() + "/x.frm"}, "/x.htm", ext() + "/x.frm"},
      {{}, "/x.htm", ext() + "/x.htm"},  // nothing found: the path stays
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(ext());
    std::filesystem::remove_all(data() + "/homepage");
    for (const std::string& file : c.present) Touch(file);
    EXPECT_EQ(Search(c.ask), c.chosen);
  }
  // A superseded home-page copy loses while it is unchanged since.
  Touch(home + "/x.htm");
  Touch(ext() + "/x.htm");
  std::string superseded = home + "/x.htm";
  // The home copy was written just now. With a recorded time 10 seconds ahead it counts as
  // unchanged and loses; with one 100 seconds back it counts as edited since and wins again. The
  // entry borrows the string's memory, so both must outlive its use.
  VxlSupersededFile entry{nullptr, static_cast<int>(superseded.size()), superseded.data(), time(nullptr) + 10};
  ws_->superseded = &entry;
  EXPECT_EQ(Search("/x.htm"), ext() + "/x.htm");
  entry.modified = time(nullptr) - 100;
  EXPECT_EQ(Search("/x.htm"), home + "/x.htm");
  // The entry is a local variable, so the workspace must not keep pointing to it after the test.
  ws_->superseded = nullptr;
}

TEST_F(FilesTest, RelativePartsThatClimbAreRefused) {
  Touch(dir_ / "secret.frm");
  VxlFormSearch found;
  EXPECT_EQ(Search("/../secret.frm", &found), "");
  EXPECT_EQ(Search("/a/../../secret.frm", &found), "");
  // A ".." part is refused even where the path would not leave the directory, as in "a/../b".
  // Backslashes, control characters, absolute paths and the empty path are refused as well.
  const char* refused[] = {"", "/a", "a/../b", "..", "a\\b", "a/..", "a\nb"};
  for (const char* text : refused) EXPECT_EQ(VxlRuvoSafeRelativePath(text), 0) << text;
  // Only a whole part that is exactly ".." counts as climbing, so dots within a name and the part
  // "..." are allowed.
  const char* allowed[] = {"a", "a/b.frm", "a..b", ".x", "a/.../b"};
  for (const char* text : allowed) EXPECT_EQ(VxlRuvoSafeRelativePath(text), 1) << text;
}

TEST_F(FilesTest, SearchReportsTheRelativePartAndTheUserTree) {
  Touch(ext() + "/sub/p.frm");
  VxlFormSearch found;
  Search("/sub/p.htm", &found);
  // The relative part names the file that was found, so it ends in ".frm" although ".htm" was
  // asked for.
  EXPECT_STREQ(found.relative, "/sub/p.frm");
  EXPECT_STREQ(found.extensionName, "/Test");
  EXPECT_EQ(found.userTree, 0);
  EXPECT_GE(found.htmPosition, 0);
  Touch(UserDirectory() + "/mine.frm");
  char path[kFormPathSize];
  snprintf(path, sizeof path, "%s/mine.htm", UserDirectory().c_str());
  // Called directly, since the Search helper would put the extension's directory in front. A file
  // in the user's tree belongs to no extension, so that name comes back empty.
  VxlRuvoSearchHtmlForm(request_, nullptr, path, &found, nullptr, 0);
  EXPECT_EQ(std::string(path), UserDirectory() + "/mine.frm");
  EXPECT_EQ(found.userTree, 1);
  EXPECT_STREQ(found.extensionName, "");
}

TEST_F(FilesTest, Archives) {
  struct {
    const char* name;
    std::string archive;
    const char* member;
    int found;
    const char* content;
  } cases[] = {
      {"stored member", ZipEntry("a.frm", "A") + ZipEntry("p.frm", "PAGE"), "/p.frm", 1, "PAGE"},
      {".htm asks also for .frm", ZipEntry("p.frm", "PAGE"), "p.htm", 1, "PAGE"},
      {"compressed first member", ZipEntry("a.frm", "A", 8) + ZipEntry("p.frm", "PAGE"), "p.frm", 0, nullptr},
      {"climbing member name", ZipEntry("../p.frm", "EVIL"), "../p.frm", 0, nullptr},
      {"bad header", std::string("PK\x05\x06") + std::string(40, '\0'), "p.frm", 0, nullptr},
      {"truncated data", ZipEntry("p.frm", "PAGE").substr(0, 36), "q.frm", 0, nullptr},
  };
  for (const auto& c : cases) {
    Begin();
    std::string archive = dir_ / "t.zip";
    WriteBytes(archive, c.archive);
    char extracted[kFormPathSize];
    EXPECT_EQ(CheckArchive(request_, archive.c_str(), c.member, "/Test", extracted), c.found) << c.name;
    if (c.found) {
      // The first "/Test" belongs to the user's directory for the current extension, the second is
      // the extension name given in the call.
      EXPECT_EQ(std::string(extracted), UserDirectory() + "/Test/Test/p.frm") << c.name;
      EXPECT_EQ(ReadBytes(extracted), c.content) << c.name;
      // The extracted copy is temporary and must be on the request's list, so that it is deleted
      // along with the request.
      ASSERT_NE(request_->filesToDelete, nullptr);
      EXPECT_STREQ(request_->filesToDelete->name, extracted);
    }
  }
  // These are the places where "../p.frm" would have landed one or two levels above the extraction
  // directory.
  EXPECT_FALSE(std::filesystem::exists(UserDirectory() + "/Test/p.frm"));
  EXPECT_FALSE(std::filesystem::exists(UserDirectory() + "/p.frm"));
}

TEST_F(FilesTest, ArchivesTakePartInTheSearch) {
  std::string archive = ext() + "/ENG/pages.zip";
  // The archive lies in a language directory while its entry gives just the file name, so the
  // search has to try its usual directories for archives too.
  Touch(archive, ZipEntry("z.frm", "<b>zipped</b>"));
  AddArchive("/Test", "pages.zip");
  std::string found = Search("/z.htm");
  EXPECT_EQ(found, UserDirectory() + "/Test/Test/z.frm");
  EXPECT_EQ(ReadBytes(found), "<b>zipped</b>");
  ws_->archives = nullptr;
}

TEST_F(FilesTest, DebugListing) {
  Touch(ext() + "/d.frm");
  std::string listing;
  sink = &listing;
  RUVOTagWriter writer = PrintfWriter;
  char path[kFormPathSize];
  snprintf(path, sizeof path, "%s/d.frm", ext().c_str());
  VxlFormSearch found;
  VxlRuvoSearchHtmlForm(request_, nullptr, path, &found, writer, 0);
  // Candidates are listed in search order with their outcome: the missing English file in a plain
  // row, the neutral file that was found in bold.
  EXPECT_NE(listing.find("<tr> <td>" + ext() + "/ENG/d.frm </td> <td> <!=FileNotFound>Not Found<!/FileNotFound>"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("<tr> <td><b>" + ext() + "/d.frm</b> </td> <td> <b><!=FileFound>Found<!/FileFound></b>"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("<!=MappedFile>Mapped File:<!/MappedFile> " + ext() + "/d.frm"), std::string::npos);
  EXPECT_NE(listing.find("<!=FileSelected>Selected File:<!/FileSelected></em></b> " + ext() + "/d.frm"),
            std::string::npos);
  listing.clear();
  // With -1 the search writes just its description. The listing is cleared before, because the
  // writer appends.
  VxlRuvoSearchHtmlForm(request_, nullptr, path, &found, writer, -1);
  EXPECT_EQ(listing, "</pre>Display the directory search paths for the target of a URL.<pre>");
}

TEST_F(FilesTest, Translations) {
  // The file is named after the page and lies in the language's directory. "A=names" reads
  // "names.fmg" there instead, which gives "aus Datei" and not "eins".
  Touch(ext() + "/GER/page.fmg", "<!=A>eins<!/A><!=B>zwei <i>2</i><!/B>");
  Touch(ext() + "/GER/names.fmg", "<!=A>aus Datei<!/A>");
  std::string out;
  sink = &out;
  RUVOTagWriter writer = PrintfWriter;
  // The page itself is never created here; its name is enough to find the translation file.
  std::string page = ext() + "/page.frm";
  struct {
    const char* language;
    const char* tag;
    int found;
    const char* text;
  } cases[] = {
      {"GER", "A", 1, "eins"},        {"GER", "b", 1, "zwei <i>2</i>"}, {"GER", "C", 0, ""},
      {"GER", "A=names", 1, "aus Datei"}, {"GER", "A=../x", 0, ""},      {nullptr, "A", 0, ""},
      {"FRA", "A", 0, ""},
  };
  for (const auto& c : cases) {
    // When nothing is found the writer must not have been called with any text, which shows only
    // if the output of the previous case is gone.
    out.clear();
    Language(c.language);
    EXPECT_EQ(LookUpTranslation(ecb_, writer, ext().c_str(), page.c_str(), "", c.tag), c.found) << c.tag;
    EXPECT_EQ(out, c.text) << c.tag;
  }
}

}  // namespace
