// Template search paths: user cache directories, the language-ordered
// search over the home-page, extension and user trees, stored-only template
// archives and translation files.
#include "server/pages/template_files.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/escape.h"
#include "server/base/os_layer.h"
#include "server/http/extension_registry.h"
#include "server/http/pool_strings.h"
#include "server/http/startup.h"

namespace {

// One byte of every kFormPathSize buffer is kept for the terminating null.
constexpr int kMaximumPath = kFormPathSize - 1;
constexpr uint32_t kZipLocalSignature = 0x04034B50;
// The fixed part of a local header; the member's name, extra field and data follow it in that
// order.
constexpr int kZipHeaderSize = 30;
constexpr int kArchiveCopyPiece = 4096;

// These two rows differ in how they are written: the first part is a printf format that takes the
// path, while the second has no conversion and goes out through "%s".
const char kFoundRow1[] = "<tr> <td><b>%s</b> </td>";
const char kFoundRow2[] = " <td> <b><!=FileFound>Found<!/FileFound></b> </td> </tr>\r\n";
const char kMissingRow1[] = "<tr> <td>%s </td>";
const char kMissingRow2[] = " <td> <!=FileNotFound>Not Found<!/FileNotFound> </td> </tr>\r\n";
// Used as the format itself, so every literal percent sign is doubled: "100%%" comes out as
// "100%".
const char kHeadingRow[] =
    "<p>\r\n<table border=0 width=100%%><tr> <td colspan=2 width=100%% bgcolor=#006699>  <font color=#FFFFFF "
    "size=4 face=Arial>   <b>    <!=MappedFile>Mapped File:<!/MappedFile> %s\r\n   </b>  </font> </td></tr>";
const char kClosingRow[] =
    "<tr> <td colspan=2> <b><em><!=FileSelected>Selected File:<!/FileSelected></em></b> %s\r\n "
    "</td></tr></table><form method=get><input type=text name=Url value='<!^Url>'><input type=submit "
    "value='<!=CheckUrl>Check Url<!/CheckUrl>'>\r\n</form>";
const char kSearchDescription[] = "</pre>Display the directory search paths for the target of a URL.<pre>";

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Little-endian and independent of alignment: the bytes 50 4B 03 04 give 0x04034B50. Each byte is
// widened to unsigned before the shift, because a high byte of 0x80 or more would otherwise be
// shifted into the sign bit of an int.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Copies a composed path when it fits whole; never cuts.
bool Put(char* out, const std::string& path) {
  // This is the only length check, so OUT must hold kFormPathSize bytes. On refusal OUT keeps what
  // it had, which is why the path builders below empty their buffer first.
  if (path.size() > static_cast<size_t>(kMaximumPath)) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && strnicmp(text.data() + text.size() - end.size(), end.data(), end.size()) == 0;
}

// The last ".htm" of TEXT (any case), or npos.
size_t HtmPosition(std::string_view text) {
  for (size_t i = text.size(); i >= 4; --i)
    if (strnicmp(text.data() + i - 4, ".htm", 4) == 0) return i - 4;
  return std::string_view::npos;
}

std::string HtmToFrm(std::string_view text) {
  std::string out(text);
  // Only a final ".htm" is replaced, so "/a.html" stays as it is. Both endings have four
  // characters, and the search relies on the length not changing when it cuts the relative part
  // off the chosen path.
  if (EndsWithIgnoringCase(out, ".htm")) out.replace(out.size() - 4, 4, ".frm");
  return out;
}

bool RegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A request language becomes a path part only when it is a plain word.
bool LanguageWord(const char* language) {
  // An absent language counts as unusable, so callers need no null test of their own.
  if (language == nullptr || language[0] == '\0') return false;
  size_t n = 0;
  for (; language[n] != '\0'; ++n) {
    char c = language[n];
    // Neither "." nor "/" is in the set, so a language adds exactly one directory level and cannot
    // lead upwards.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return n <= 16;
}

const char* ExtensionName(const RUVOIsapiExtensionRecord* extension) {
  // Never null: no extension, or one without a name, is treated as the server root "/".
  return extension != nullptr && extension->Name[0] != '\0' ? extension->Name : "/";
}

const char* ExtensionRoot(HTTPRequestPacket* request, const RUVOIsapiExtensionRecord* extension) {
  // An extension with its own UrlBase keeps its templates there; the others share the working
  // set's extensionBase.
  if (extension != nullptr && extension->UrlBase[0] != '\0') return extension->UrlBase;
  return request->workingSet->extensionBase;
}

std::string HomeTree(HTTPRequestPacket* request) { return std::string(request->workingSet->dataDirectory) + "/homepage"; }

// The extension part of a home-page path: the name when longer than "/".
std::string ExtensionPart(const char* name) { return strlen(name) > 1 ? std::string(name) : std::string(); }

// Gives the directory of one user on one port, without a closing slash. Only the low 16 bits of
// each number are used, in four hex digits: a userNumber of 26 and a portWord of 8080 give
// "/cache/USER001A/PORT1F90" below the data directory.
std::string UserPrefix(HTTPRequestPacket* request) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "/cache/USER%04X/PORT%04X", request->userNumber & 0xFFFFu,
           request->workingSet->portWord & 0xFFFFu);
  return std::string(request->workingSet->dataDirectory) + buffer;
}

void DebugRow(HTTPRequestPacket* request, RUVOTagWriter debug, long value, const std::string& path, bool found) {
  // Without a debug writer the search runs silently, and the value -1 asks for a description only,
  // so neither case prints rows.
  if (debug == nullptr || value == -1) return;
  std::string shown = VxlEscapeHtml(path);
  debug(request->controlBlock, found ? kFoundRow1 : kMissingRow1, shown.c_str());
  debug(request->controlBlock, "%s", found ? kFoundRow2 : kMissingRow2);
}

void PushDelete(HTTPRequestPacket* request, const char* path) {
  VxlRuvoPushFileName(request, &request->filesToDelete, path, 1);
}

// Both names of an archive member: as asked, and with ".htm" as ".frm".
bool MemberMatches(std::string_view entry, const std::string& member, const std::string& frm) {
  // Lengths are compared first, so a longer entry that merely begins with the name does not match.
  // Letter case is ignored.
  auto same = [&](const std::string& name) {
    return entry.size() == name.size() && strnicmp(entry.data(), name.data(), name.size()) == 0;
  };
  return same(member) || same(frm);
}

// Reads exactly LENGTH bytes; false at a short read.
bool ReadAll(int fd, void* buffer, size_t length) { return OSReadAll(fd, buffer, length) == 0; }

// Copies SIZE bytes from the archive into a new file at TARGET, through a
// temporary name so that no reader sees half a member.
bool ExtractMember(int archive, uint32_t size, const std::string& target) {
  // The archive descriptor must already stand at the first data byte of the member. SIZE bytes are
  // consumed from there in pieces of at most 4096, so 10000 bytes take pieces of 4096, 4096 and
  // 1808.
  if (VxlRuvoBuildDirectory(target.c_str()) != 0) return false;
  char cache[9];
  std::string temporary = target + "." + VxlRuvoCreateCacheName(cache) + ".tmp";
  // O_EXCL makes the open fail if the temporary name already exists, and O_NOFOLLOW refuses a
  // symbolic link in its place.
  OSDescriptor out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664));
  if (out.get() < 0) return false;
  uint8_t piece[kArchiveCopyPiece];
  bool ok = true;
  while (size > 0 && ok) {
    size_t n = size < sizeof piece ? size : sizeof piece;
    ok = ReadAll(archive, piece, n) && OSWriteAll(out.get(), piece, n) == 0;
    size -= static_cast<uint32_t>(n);
  }
  // The target name appears only after all bytes are written; rename replaces an older file of
  // that name in one step. After any failure the temporary file is removed and the target is left
  // as it was.
  if (ok) ok = rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Reads a whole small file.
bool ReadFile(const std::string& path, std::string* text) {
  OSDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat status {};
  // The size is taken from the open descriptor, not from the path, so it belongs to the file being
  // read. Anything but a regular file, or one above 64 MiB, is refused before memory is reserved.
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > (64 << 20)) return false;
  text->resize(static_cast<size_t>(status.st_size));
  // An empty file is a success with empty text.
  return text->empty() || ReadAll(fd.get(), text->data(), text->size());
}

}  // namespace

// Tests the text alone and never touches the disk. The result is 1 for a path that stays below the
// directory it is appended to, and 0 otherwise, including for null and empty text.
int VxlRuvoSafeRelativePath(const char* text) {
  if (text == nullptr || text[0] == '\0' || text[0] == '/') return 0;
  std::string_view path(text);
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, are not taken
  // for control characters.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F || c == '\\') return 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Only a whole component equal to ".." is refused: "a/../b" fails while "a..b/c" passes. The
    // loop runs up to and including the end of the text, so a final ".." is tested as well.
    if (path.substr(start, end - start) == "..") return 0;
    start = end + 1;
  }
  return 1;
}

// Only composes the path: nothing is created on disk and there is no closing slash. On 1 the
// buffer is empty.
int VxlRuvoGetUserXXXXPath(HTTPRequestPacket* request, char* buffer) {
  buffer[0] = '\0';
  return Put(buffer, UserPrefix(request)) ? 0 : 1;
}

// Same directory as above, but with a closing slash and created when needed. On a failed creation
// the buffer still holds the path, so callers must go by the result.
int VxlRuvoBuildShortUserXXXXPath(HTTPRequestPacket* request, char* buffer) {
  buffer[0] = '\0';
  if (!Put(buffer, UserPrefix(request) + "/")) return 1;
  return VxlRuvoBuildDirectory(buffer) == 0 ? 0 : 1;
}

int VxlRuvoBuildUserXXXXPath(HTTPRequestPacket* request, char* buffer) {
  buffer[0] = '\0';
  const char* name = ExtensionName(request->currentExtension);
  // The first character of an extension name is its slash, so the check starts after it. The plain
  // name "/" adds no part, which avoids a doubled slash in the path.
  if (strcmp(name, "/") != 0 && !VxlRuvoSafeRelativePath(name + 1)) return 1;
  std::string path = UserPrefix(request) + (strcmp(name, "/") == 0 ? "" : name) + "/";
  if (!Put(buffer, path)) return 1;
  return VxlRuvoBuildDirectory(buffer) == 0 ? 0 : 1;
}

// Walks the archive from its start, one local header after another, until the member or its ".frm"
// twin turns up, then unpacks it into the user's cache directory. The result is 1 with the path in
// EXTRACTED; every other outcome, from a missing archive to a failed write, gives 0 and an empty
// EXTRACTED.
int CheckArchive(HTTPRequestPacket* request, const char* archive, const char* member, const char* extensionName,
                 char* extracted) {
  extracted[0] = '\0';
  std::string asked(member[0] == '/' ? member + 1 : member);
  if (!VxlRuvoSafeRelativePath(asked.c_str())) return 0;
  std::string frm = HtmToFrm(asked);
  OSDescriptor fd(open(archive, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  for (;;) {
    uint8_t header[kZipHeaderSize];
    if (!ReadAll(fd.get(), header, sizeof header)) return 0;
    // Method 0 means stored. The walk ends at the first header that is not a local one, or at the
    // first compressed member, so every member ahead of the wanted one must be stored too.
    if (Load32(header) != kZipLocalSignature || Load16(header + 8) != 0) return 0;
    // This is the uncompressed size; for stored data it is also the number of bytes in the
    // archive, so it serves both for copying and for skipping.
    uint32_t size = Load32(header + 22);
    uint16_t nameLength = Load16(header + 26);
    uint16_t extraLength = Load16(header + 28);
    if (nameLength > kMaximumPath) return 0;
    char name[kFormPathSize];
    if (!ReadAll(fd.get(), name, nameLength)) return 0;
    name[nameLength] = '\0';
    if (lseek(fd.get(), extraLength, SEEK_CUR) < 0) return 0;
    // A name with a null byte inside is shorter by strlen than its recorded length and never
    // matches, so the text compared is the same text that later becomes the path.
    if (strlen(name) == nameLength && MemberMatches(std::string_view(name, nameLength), asked, frm)) {
      // The entry's own name becomes a path: it must stay in the directory.
      if (!VxlRuvoSafeRelativePath(name)) return 0;
      char user[kFormPathSize];
      if (VxlRuvoBuildUserXXXXPath(request, user) != 0) return 0;
      std::string target = user;
      if (extensionName != nullptr && strlen(extensionName) > 1)
        target += std::string(extensionName[0] == '/' ? extensionName + 1 : extensionName) + "/";
      target += name;
      if (target.size() > static_cast<size_t>(kMaximumPath)) return 0;
      if (!ExtractMember(fd.get(), size, target)) return 0;
      Put(extracted, target);
      // The unpacked copy belongs to this request: it goes on the delete stack here, and callers
      // need not remove it.
      PushDelete(request, extracted);
      if (DebugCategory(kDebugForm))
        DebugOutput("CheckArchive[%d]: '%s' from '%s'\n", request->socket, extracted, archive);
      return 1;
    }
    // Moves past the data to the next header. Seeking beyond the end does not fail by itself; the
    // next header read then comes up short and ends the walk.
    if (lseek(fd.get(), size, SEEK_CUR) < 0) return 0;
  }
}

// Tries one place. With MEMBER null CANDIDATE is the file itself; otherwise it is an archive to
// look in. The result is 1 only when this call filled SLOT.
int CheckFile(HTTPRequestPacket* request, const char* candidate, char* slot, const char* member,
              const char* extensionName, RUVOTagWriter debug, long value) {
  std::string shown = member != nullptr ? std::string(candidate) + "/" + member : std::string(candidate);
  bool filled = false;
  // The first hit keeps the slot, so the order of the calls is the order of preference. Later
  // candidates are not looked up at all, and their debug rows say only that they did not fill it.
  if (slot[0] == '\0') {
    if (member != nullptr) {
      char extracted[kFormPathSize];
      if (CheckArchive(request, candidate, member, extensionName, extracted) == 1) filled = Put(slot, extracted);
    } else if (RegularFile(candidate)) {
      filled = Put(slot, candidate);
    }
  }
  DebugRow(request, debug, value, shown, filled);
  return filled ? 1 : 0;
}

// The same test without debug rows, for translation files.
int CheckTranslateFile(HTTPRequestPacket* request, const char* candidate, char* slot, const char* member,
                       const char* extensionName) {
  return CheckFile(request, candidate, slot, member, extensionName, nullptr, 0);
}

// Finds the file behind PATH and replaces PATH with it. The path is first reduced to its part
// below a known tree, then tried per language in the home-page tree (slotH) and the extension tree
// (slotE), and the two winners are weighed at the end. PATH must hold kFormPathSize bytes. The
// result is 0 even when nothing was found, with PATH then unchanged except for its slashes; 1
// means a refused path.
int VxlRuvoSearchHtmlForm(HTTPRequestPacket* request, const RUVOIsapiExtensionRecord* extension, char* path,
                          VxlFormSearch* found, RUVOTagWriter debug, long value) {
  found->relative[0] = '\0';
  found->extensionName[0] = '\0';
  found->htmPosition = -1;
  found->userTree = 0;
  // The description is wanted without a search, so this comes before PATH is read or changed.
  if (debug != nullptr && value == -1) {
    debug(request->controlBlock, "%s", kSearchDescription);
    return 0;
  }
  RUVOWorkingSet* ws = request->workingSet;
  VxlRuvoForwardSlash(path);
  if (extension == nullptr) extension = request->currentExtension;
  std::string name = ExtensionName(extension);
  std::string root = ExtensionRoot(request, extension);
  std::string home = HomeTree(request);
  std::string user = UserPrefix(request);
  std::string given = path;
  if (debug != nullptr) {
    std::string shown = VxlEscapeHtml(given);
    debug(request->controlBlock, kHeadingRow, shown.c_str());
  }

  std::string relative;
  size_t at;
  // An empty root would be found at position 0 of any path and hide the other two trees, so it is
  // skipped.
  if (!root.empty() && (at = given.find(root)) != std::string::npos) {
    relative = given.substr(at + root.size());
  } else if ((at = given.find(home)) != std::string::npos) {
    relative = given.substr(at + home.size());
  } else if ((at = given.find(user)) != std::string::npos) {
    relative = given.substr(at + user.size());
    // A page in the user's cache is not tied to an extension: with the name empty, the home-page
    // candidates below get no extension part.
    name.clear();
    found->userTree = 1;
  } else {
    if (debug != nullptr) {
      std::string shown = VxlEscapeHtml(given);
      debug(request->controlBlock, kClosingRow, shown.c_str());
    }
    return 0;
  }
  // The relative part comes from a URL: it must not climb out of a tree.
  std::string check = relative;
  while (!check.empty() && check[0] == '/') check.erase(0, 1);
  // The path is emptied so that a caller who ignores the result does not open the refused file.
  if (!check.empty() && !VxlRuvoSafeRelativePath(check.c_str())) {
    path[0] = '\0';
    return 1;
  }
  Put(found->extensionName, name);

  const char* languages[3];
  int languageCount = 0;
  // A language of "DEU" gives the order DEU, ENG, none. One that begins with ENG is left out here
  // because ENG follows anyway and would be searched twice.
  if (LanguageWord(request->language) && strnicmp(request->language, "ENG", 3) != 0)
    languages[languageCount++] = request->language;
  languages[languageCount++] = "ENG";
  languages[languageCount++] = "";

  char slotH[kFormPathSize] = "";
  char slotE[kFormPathSize] = "";
  std::string extensionPart = ExtensionPart(name.c_str());
  bool hasHtm = HtmPosition(relative) != std::string::npos;
  std::string relativeFrm = HtmToFrm(relative);
  const char* extName = name.c_str();
  auto candidate = [&](const std::string& file, char* slot, const char* member) {
    if (file.size() > static_cast<size_t>(kMaximumPath)) return;  // refused, never cut
    CheckFile(request, file.c_str(), slot, member, extName, debug, value);
  };
  // Goes on until both slots are filled, since the choice below needs both. They may therefore
  // come from different languages, for example slotE from DEU and slotH from the neutral
  // directory.
  for (int l = 0; l < languageCount && (slotH[0] == '\0' || slotE[0] == '\0'); ++l) {
    std::string languagePart = languages[l][0] != '\0' ? std::string("/") + languages[l] : std::string();
    bool neutral = languages[l][0] == '\0';
    auto three = [&](const std::string& rel) {
      candidate(home + languagePart + extensionPart + rel, slotH, nullptr);
      candidate(root + languagePart + rel, slotE, nullptr);
      // The cache tree has no language directories, so it is tried only in the neutral pass, and
      // after the extension root.
      if (neutral && found->userTree) candidate(user + rel, slotE, nullptr);
    };
    three(relative);
    // The name as asked comes before its ".frm" form within each language, and loose files come
    // before archives.
    if (hasHtm) three(relativeFrm);
    for (VxlArchive* archive = ws->archives; archive != nullptr; archive = archive->next) {
      if (archive->extension == nullptr || archive->archive == nullptr) continue;
      if (strlen(archive->extension) != name.size() || stricmp(archive->extension, name.c_str()) != 0) continue;
      // The whole relative path is the member name; CheckArchive removes its leading slash and
      // tries the ".frm" form itself, so one call covers both names.
      candidate(home + languagePart + extensionPart + "/" + archive->archive, slotH, relative.c_str());
      candidate(root + languagePart + "/" + archive->archive, slotE, relative.c_str());
    }
  }

  std::string chosen = given;
  if (slotH[0] != '\0' && slotE[0] == '\0') {
    chosen = slotH;
  } else if (slotE[0] != '\0' && slotH[0] == '\0') {
    chosen = slotE;
  } else if (slotH[0] != '\0') {
    // With both filled the home-page file wins, as the local replacement of the extension's own,
    // unless one of the two exceptions below applies.
    chosen = slotH;
    // First exception: a form in the extension tree is preferred to a plain ".htm" page in the
    // home-page tree.
    if (strstr(slotH, ".htm") != nullptr && strstr(slotE, ".frm") != nullptr) {
      chosen = slotE;
    } else {
      for (VxlSupersededFile* s = ws->superseded; s != nullptr; s = s->next) {
        if (s->path == nullptr || strcmp(s->path, slotH) != 0) continue;
        struct stat status {};
        // Second exception: a home-page file listed as superseded loses unless it was changed
        // after the recorded time. With a recorded time of 1000, a file dated 1000 gives way and
        // one dated 1001 stays. If stat fails the home-page file stays.
        if (stat(slotH, &status) == 0 && status.st_mtime <= s->modified) chosen = slotE;
        break;
      }
    }
  }
  Put(path, chosen);
  // Cuts the relative part off the end of the chosen path, which picks up the ending really found:
  // for "/a/b.htm" the last 8 characters of the choice may be "/a/b.frm".
  size_t tail = relative.size() <= chosen.size() ? relative.size() : chosen.size();
  Put(found->relative, chosen.substr(chosen.size() - tail));
  // The position is taken from the relative path as asked, before any change to ".frm": "/a/b.htm"
  // gives 4, and a path without ".htm" gives -1.
  size_t htm = HtmPosition(relative);
  found->htmPosition = htm == std::string::npos ? -1 : static_cast<int>(htm);
  if (DebugCategory(kDebugForm))
    DebugOutput("VxlRuvoSearchHtmlForm[%d]: '%s' -> '%s'\n", request->socket, given.c_str(), path);
  if (debug != nullptr) {
    std::string shown = VxlEscapeHtml(chosen);
    debug(request->controlBlock, kClosingRow, shown.c_str());
  }
  return 0;
}

// Writes the text a tag has in the request's language. It derives the name of a ".fmg" file from
// the tag or the template, takes the first such file found, and copies what stands between the
// tag's two markers. The result is 1 when a marker of that name was found, even with no text
// behind it, and 0 otherwise. Only the request's own language is tried.
int LookUpTranslation(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* root, const char* templatePath,
                      const char* extensionName, const char* tagName) {
  if (ecb == nullptr || writer == nullptr || tagName == nullptr) return 0;
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  if (request == nullptr || !LanguageWord(request->language)) return 0;
  std::string language = request->language;
  std::string name = tagName;
  std::string relative, extensionPart;
  bool named = false;
  size_t equals = name.find('=');
  // A tag may name its file: "Hello=dir/file" looks for "Hello" in "/dir/file.fmg". Without "="
  // the file follows from the template's own path, so "/x/page.frm" leads to "/x/page.fmg".
  if (equals != std::string::npos) {
    std::string file = name.substr(equals + 1);
    name.erase(equals);
    if (!VxlRuvoSafeRelativePath(file.c_str())) return 0;
    relative = "/" + file;
    extensionPart = extensionName != nullptr ? extensionName : "";
    named = true;
  } else {
    extensionPart = ExtensionPart(ExtensionName(request->currentExtension));
    std::string page = templatePath != nullptr ? templatePath : "";
    std::string home = HomeTree(request), user = UserPrefix(request);
    size_t at;
    if (root != nullptr && root[0] != '\0' && (at = page.find(root)) != std::string::npos)
      relative = page.substr(at + strlen(root));
    else if ((at = page.find(home)) != std::string::npos)
      relative = page.substr(at + home.size());
    else if ((at = page.find(user)) != std::string::npos)
      relative = page.substr(at + user.size());
    else
      return 0;
  }
  // A template found in a language directory carries that directory in its relative path. It is
  // removed because the candidates below add it again: "/DEU/x.frm" becomes "/x.frm". The slash is
  // tested too, so "/DEUX/x.frm" is kept whole.
  std::string languageDirectory = "/" + language;
  if (relative.size() > languageDirectory.size() &&
      strnicmp(relative.c_str(), languageDirectory.c_str(), languageDirectory.size()) == 0 &&
      relative[languageDirectory.size()] == '/')
    relative.erase(0, languageDirectory.size());
  if (named) {
    relative += ".fmg";
  } else if (EndsWithIgnoringCase(relative, ".frm")) {
    relative.erase(relative.size() - 4);
    relative += ".fmg";
  }
  std::string check = relative.substr(relative.find_first_not_of('/') == std::string::npos ? relative.size()
                                                                                          : relative.find_first_not_of('/'));
  // Checked again after all changes, because the template's path has not been checked yet. A path
  // of nothing but slashes is refused here as empty.
  if (!VxlRuvoSafeRelativePath(check.c_str())) return 0;

  std::string home = HomeTree(request);
  std::string rootText = root != nullptr ? root : "";
  char slot[kFormPathSize] = "";
  auto candidate = [&](const std::string& file, const char* member) {
    // Once a file is found the later candidates do nothing, so loose files win over archives and
    // the home-page tree over the root.
    if (slot[0] != '\0' || file.size() > static_cast<size_t>(kMaximumPath)) return;
    CheckTranslateFile(request, file.c_str(), slot, member, extensionPart.c_str());
  };
  candidate(home + languageDirectory + extensionPart + relative, nullptr);
  candidate(rootText + languageDirectory + relative, nullptr);
  // Archives of the server root are listed under "/", while the extension part for it is empty, so
  // the empty part is turned back into "/".
  std::string archiveName = extensionPart.size() <= 1 ? "/" + extensionPart : extensionPart;
  if (archiveName == "//") archiveName = "/";
  for (VxlArchive* archive = request->workingSet->archives; archive != nullptr && slot[0] == '\0';
       archive = archive->next) {
    if (archive->extension == nullptr || archive->archive == nullptr) continue;
    if (strlen(archive->extension) != archiveName.size() || stricmp(archive->extension, archiveName.c_str()) != 0)
      continue;
    candidate(home + languageDirectory + extensionPart + "/" + archive->archive, relative.c_str());
    candidate(rootText + languageDirectory + "/" + archive->archive, relative.c_str());
  }
  if (slot[0] == '\0') {
    if (DebugCategory(kDebugForm)) DebugOutput("%s[%d]: no file\n", "LookUpTranslation", request->socket);
    return 0;
  }
  std::string text;
  if (!ReadFile(slot, &text)) return 0;
  int result = 0;
  bool copying = false;
  size_t position = 0;
  char token[kFormTokenSize];
  int n;
  while ((n = GetTextToken(text.data(), text.size(), &position, token, sizeof token)) > 0) {
    // Three characters open a marker and one closes it, so n - 4 is the length of the name:
    // "<!=Hello>" has 9 characters and a name of 5. The test for at least 4 keeps that subtraction
    // from wrapping.
    if (n >= 4 && token[0] == '<' && token[1] == '!' && (token[2] == '=' || token[2] == '/')) {
      std::string_view marker(token + 3, static_cast<size_t>(n - 4));
      bool same = marker.size() == name.size() && strnicmp(marker.data(), name.c_str(), name.size()) == 0;
      if (same) {
        result = 1;
        // The closing marker ends the search, so a second block of the same name is never read. If
        // it is absent, copying runs to the end of the file.
        if (token[2] == '/') break;
        copying = true;
      }
      // Markers of other names are dropped, even between the two markers of this one; only the
      // text around them is copied.
      continue;
    }
    // The token is passed as an argument, not as the format, so a percent sign in the translation
    // is written as it stands.
    if (copying) writer(ecb, "%s", token);
  }
  return result;
}
