// The template engine: tokens, markers, tag look-up, tag outputs, includes,
// parameters, translations, the finished page in the user's directory, the
// buffered file handles, the tag stack and exported tag tables.
#include "server/pages/template_engine.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/base/debug.h"
#include "server/base/escape.h"
#include "server/base/os_layer.h"
#include "server/http/extension_registry.h"
#include "server/http/pool_strings.h"
#include "server/pages/template_files.h"

#if __has_include("server/pages/system_tags.h")
#include "server/pages/system_tags.h"
// Defined just when the header was found; SystemTable then returns SystemFormTags, and otherwise
// null, which the look-up loop takes as an empty table.
#define VXL_HAVE_SYSTEM_TAGS 1
#endif

// Tag tables exported by extensions; replaced tables stay allocated until
// the working set goes, since a page may still be using one.
struct VxlExportedTags {
  VxlExportedTags* next;
  // Compared whole and without regard to case, unlike the tag names inside the table, which may be
  // written shortened.
  char* name;
  // The engine's own copy of the caller's table. Readers walk it until an entry whose name is
  // null.
  RUVOHtmlTag* table;
};

// Hangs off the working set and is shared by its requests, so its fields are read and changed with
// kSectionWorkingSet held. PagesOf creates it on first use.
struct VxlPagesState {
  // Holds at most one table for a name: RUVOExportHtmlTags takes the old one out before it appends
  // the new one at the tail.
  VxlExportedTags* exported;
  VxlExportedTags* retired;
  // Null until VxlRuvoSetFormFetch sets it; tags and translations of extensions on another port
  // then yield nothing.
  VxlFormFetchFunction fetch;
};

namespace vxl_pages {
struct TagOutput;
}

// Per-request state of the engine, reached through the tag stack's run pointer and made by RunOf.
// Nested pages of one request share it, which is how the depth and the production count hold
// across includes.
struct VxlFormRun {
  int depth;                          // nested expansions now running
  unsigned long productions;          // markers that produced output on this page
  vxl_pages::TagOutput* tagOutput;    // the open tag output, null when none
  ExtendedFile* files;                // the request's open handles
  // Raised before it is handed out, so a handle's id is the value after the increment.
  uint64_t nextFileId;
  // Index 0 keeps "+" as it is, index 1 turns it into a space. Each is filled on first demand by
  // VxlRuvoParseMethodEx and handed out again afterwards.
  char* decoded[2];                   // parameter text decoded without / with "+"
  int decodedDone[2];
};

namespace vxl_pages {

// Output of one marker: text the server wrote (expanded again) and escaped
// values from outside (copied as they are).
struct TagOutput {
  struct Segment {
    // True for text that Expand copies to the page unread; false for text that it sends through
    // ParseText again.
    bool literal;
    std::string text;
  };
  std::vector<Segment> segments;
  // Total over the segments. Zero means that the marker wrote nothing, and the expansion is then
  // left out.
  size_t bytes = 0;
  // Neighbouring pieces of one kind are joined, so a marker written in several TagWrite calls is
  // parsed whole. A literal piece in between starts a new segment, so a marker cannot be put
  // together across an escaped value.
  void Append(bool literal, const char* text, size_t length) {
    if (length == 0) return;
    if (segments.empty() || segments.back().literal != literal) segments.push_back({literal, std::string()});
    segments.back().text.append(text, length);
    bytes += length;
  }
};

}  // namespace vxl_pages

namespace {

using vxl_pages::TagOutput;

// One less than the buffer size, which leaves room for the terminating NUL when a path of this
// length is copied into a kFormPathSize array.
constexpr int kMaximumPath = kFormPathSize - 1;
// Parameter and translation markers whose body has this many bytes or more are ignored; 511 is the
// longest that is looked up.
constexpr size_t kMarkerTextLimit = 512;
constexpr int kReadBufferSize = 8192;
constexpr unsigned kYieldEveryWrites = 2500;
// 64 shifted left by 20 is 67108864 bytes. ReadWhole refuses a larger file before it reserves
// memory for it.
constexpr size_t kMaximumTemplateBytes = 64u << 20;
// Beyond this many producing markers in one page (a tag that writes
// itself twice would double at every level) markers produce nothing.
constexpr unsigned long kMaximumProductions = 4000000;
// Working set flag: the finished page is kept under its fixed name and not put on the list of
// files to delete.
constexpr uint32_t kWsRetainTargetFile = 0x2000000;
// Used when the extension's reference gives no port above zero.
constexpr int kDefaultFetchPort = 2301;
// The placeholder takes a name already escaped by WriteRecursion, since the message lands inside
// the page's HTML.
const char kRecursionMessage[] = "<!-- Error; recursion or other error parsing %s -->";

#ifdef VXL_HAVE_SYSTEM_TAGS
const RUVOHtmlTag* SystemTable() { return SystemFormTags; }
#else
const RUVOHtmlTag* SystemTable() { return nullptr; }
#endif

unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }

// The text needs no terminator of its own: one byte more than the length is taken and set to NUL.
// This is what lets string views into the query or the template become C strings.
char* PoolCopy(HTTPRequestPacket* request, const char* text, size_t length) {
  auto* copy = static_cast<char*>(VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, 1, length + 1, VXL_HERE));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Creates the stack on first use, so it may allocate. TagWrite and AppendTagOutput test the
// pointers themselves instead, because without a run there can be no open output.
VxlTagStack* StackOf(HTTPRequestPacket* request) {
  if (request->tagStack == nullptr)
    request->tagStack = VxlRuvoNew<VxlTagStack>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  return request->tagStack;
}

VxlFormRun* RunOf(HTTPRequestPacket* request) {
  VxlTagStack* stack = StackOf(request);
  if (stack->run == nullptr) stack->run = VxlRuvoNew<VxlFormRun>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  return stack->run;
}

// ConnID carries the request packet itself, so a control block from elsewhere must not be passed
// in.
HTTPRequestPacket* RequestOf(EXTENSION_CONTROL_BLOCK* ecb) {
  return ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
}

// Equal length and equal letters apart from case. The first name is given by length and may lie
// inside a longer text; the second must end in NUL.
bool SameName(const char* a, size_t aLength, const char* b) {
  return strlen(b) == aLength && strnicmp(a, b, aLength) == 0;
}

// A written tag name selects an entry whose name begins with it.
bool NameSelects(const char* written, size_t length, const char* entry) {
  // Written "Host" selects an entry "HostName", but written "HostName" does not select "Host". An
  // empty name selects nothing. Callers stop at the first hit, so the order of a table decides
  // between entries with a common beginning.
  return length > 0 && strnicmp(entry, written, length) == 0 && strlen(entry) >= length;
}

// Searches from the end and ignores case, so the last match counts: "a/INDEX.HTML" gives 7. Text
// shorter than four bytes gives npos.
size_t HtmPosition(std::string_view text) {
  for (size_t i = text.size(); i >= 4; --i)
    if (strnicmp(text.data() + i - 4, ".htm", 4) == 0) return i - 4;
  return std::string_view::npos;
}

// True for regular files alone; a directory of that name counts as missing. Symbolic links are
// followed.
bool Exists(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// Refuses a path that is too long and leaves the target as it was, since a shortened path would
// name another file. The target must hold kFormPathSize bytes.
bool Put(char* out, const std::string& path) {
  if (path.size() > static_cast<size_t>(kMaximumPath)) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// A lone "/" stands for no extension, which is why callers test for a length above 1 before they
// use the name.
const char* ExtensionName(const RUVOIsapiExtensionRecord* extension) {
  return extension != nullptr && extension->Name[0] != '\0' ? extension->Name : "/";
}

// An extension without a base of its own shares the working set's base directory.
const char* ExtensionRoot(HTTPRequestPacket* request, const RUVOIsapiExtensionRecord* extension) {
  if (extension != nullptr && extension->UrlBase[0] != '\0') return extension->UrlBase;
  return request->workingSet->extensionBase;
}

// One page being expanded into one output.
struct Page {
  HTTPRequestPacket* request;
  EXTENSION_CONTROL_BLOCK* ecb;
  // Searched after the tag stack and before the built-in table; may be null.
  const RUVOHtmlTag* tags;
  ExtendedFile* output;
  // Bits are only ever added here: callbacks return theirs, and a value from the tag stack adds
  // bit 1.
  uint32_t* changes;
  // Points into a string held by ProcessForm, so it is good just while that call runs.
  // Translations receive it to tell which template asks.
  const char* templatePath;
};

void Write(Page& page, const char* text, size_t length) {
  if (length > 0) ExtendedFileWrite(page.output, text, length);
}

void WriteText(Page& page, const std::string& text) { Write(page, text.data(), text.size()); }

// With a null output there is no page to write into, and the call does nothing.
void WriteRecursion(ExtendedFile* output, const char* path) {
  if (output == nullptr) return;
  std::string shown = VxlEscapeHtml(path != nullptr ? path : "");
  // Six bytes are reserved for each path byte, because escaping can turn one character into an
  // entity such as the six-byte one for a double quote.
  char buffer[kFormPathSize * 6 + sizeof kRecursionMessage];
  int n = snprintf(buffer, sizeof buffer, kRecursionMessage, shown.c_str());
  // snprintf returns the length that the whole text would have had, so the count is cut to what
  // the buffer really holds.
  if (n > 0) ExtendedFileWrite(output, buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// Declared ahead because the calls form a ring: ParseText meets an include, Include calls
// ProcessForm, and that calls ParseText for the included file.
int ProcessForm(Page* parent, HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, int mode, int search,
                char* path, const RUVOHtmlTag* tags, ExtendedFile* output, uint32_t* changes);
void ParseText(Page& page, const char* text, size_t length);

// Expands what a marker produced into the page, below the depth limit.
void Expand(Page& page, const TagOutput& produced, const char* name) {
  VxlFormRun* run = RunOf(page.request);
  if (produced.bytes == 0) return;
  // Stops a tag whose output names itself. The name goes into the error comment in place of the
  // expansion, and the rest of the page carries on.
  if (run->depth >= kFormMaximumDepth) {
    WriteRecursion(page.output, name);
    return;
  }
  ++run->depth;
  for (const TagOutput::Segment& segment : produced.segments) {
    // Escaped values bypass the parser, so a request value that looks like a marker appears as
    // text and runs no tag.
    if (segment.literal)
      WriteText(page, segment.text);
    else
      ParseText(page, segment.text.data(), segment.text.size());
  }
  --run->depth;
}

// Opens the tag output; null while another one is open.
class TagFile {
 public:
  // Registers this object's own output in the run, where TagWrite finds it. When another output is
  // already open the object stays closed, and callers must test open() before they look anything
  // up.
  explicit TagFile(HTTPRequestPacket* request) : run_(RunOf(request)) {
    if (run_->tagOutput == nullptr) {
      run_->tagOutput = &output_;
      open_ = true;
    }
  }
  // Clears the run's pointer on early returns too; otherwise it would go on pointing at an object
  // whose stack frame is gone.
  ~TagFile() { Close(); }
  // The run holds the address of output_ inside this object, so a copy would neither be registered
  // nor own the right to close it.
  TagFile(const TagFile&) = delete;
  TagFile& operator=(const TagFile&) = delete;
  bool open() const { return open_; }
  // May be called again without effect. The collected text stays readable through output()
  // afterwards, which the callers use: they close first and expand second.
  void Close() {
    if (open_) run_->tagOutput = nullptr;
    open_ = false;
  }
  TagOutput& output() { return output_; }

 private:
  VxlFormRun* run_;
  TagOutput output_;
  bool open_ = false;
};

// Productions are counted per request and not per template, so included and fetched pages draw on
// the same allowance.
bool BudgetLeft(HTTPRequestPacket* request) { return RunOf(request)->productions < kMaximumProductions; }

// Looks WRITTEN (name, optional "=argument") up in the tag stack, TABLE
// and the built-in tags; expands what the tag wrote. True when found.
bool LookupTag(Page& page, const char* written, size_t length, const RUVOHtmlTag* only) {
  HTTPRequestPacket* request = page.request;
  const char* equals = static_cast<const char*>(memchr(written, '=', length));
  // Just the first "=" divides: "name=a=b" has the name length 4 and the argument "a=b".
  size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - written) : length;
  if (nameLength == 0 || !BudgetLeft(request)) return false;
  // Must be set before a callback runs, as callbacks read it from the request. "name=" gives an
  // empty argument while plain "name" gives null, so a tag can tell the two apart.
  if (equals != nullptr)
    request->tagArgument = PoolCopy(request, equals + 1, length - nameLength - 1);
  else
    request->tagArgument = nullptr;

  TagFile file(request);
  // A look-up made while a callback is still writing ends here, so its output cannot mix with that
  // of the outer tag.
  if (!file.open()) return false;
  bool found = false;
  // A caller that names one table wants that extension's tag and no other, so the pushed tags are
  // passed over.
  if (only == nullptr && request->tagStack != nullptr) {
    for (VxlTagEntry* entry = request->tagStack->top; entry != nullptr && !found; entry = entry->next) {
      if (!NameSelects(written, nameLength, entry->name)) continue;
      // The value travels as a "%s" argument, so percent signs in it are not read as formats.
      // TagWrite records it as expandable text, so markers inside a pushed value are run.
      TagWrite(page.ecb, "%s", entry->value != nullptr ? entry->value : "");
      *page.changes |= 1;
      found = true;
    }
  }
  // With a given table the second slot is null and the built-in tags are left out; otherwise the
  // page's tags come first and can hide built-in ones.
  const RUVOHtmlTag* tables[2] = {only != nullptr ? only : page.tags, only != nullptr ? nullptr : SystemTable()};
  for (int t = 0; t < 2 && !found; ++t) {
    for (const RUVOHtmlTag* tag = tables[t]; tag != nullptr && tag->name != nullptr; ++tag) {
      if (!NameSelects(written, nameLength, tag->name)) continue;
      // Set before the callback is tested: an entry without one still ends the search, with no
      // output.
      found = true;
      if (DebugCategory(kDebugForm))
        DebugOutput("ParseHtmlForm[%d]: %s tag '%s'\n", request->socket, t == 0 ? "user" : "system", tag->name);
      if (tag->callback != nullptr) *page.changes |= static_cast<uint32_t>(tag->callback(page.ecb, TagWrite, 0));
      break;
    }
  }
  // Must come before Expand. The produced text may hold tags of its own, and their look-ups need
  // the output slot free.
  file.Close();
  if (file.output().bytes > 0) {
    // Markers that wrote nothing cost no allowance; the count rises by one however long the output
    // is.
    ++RunOf(request)->productions;
    std::string name(written, nameLength);
    Expand(page, file.output(), name.c_str());
  }
  return found;
}

// Fetches a tag or translation from the instance on PORT; true when it
// answered 200 and its answer was expanded.
bool Fetch(Page& page, const char* verb, const std::string& extension, const std::string& rest, int port) {
  HTTPRequestPacket* request = page.request;
  RUVOWorkingSet* ws = request->workingSet;
  VxlFormFetchFunction fetch = nullptr;
  {
    // The pointer is copied under the section and called after leaving it, so other threads are
    // not held up while the other instance answers.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (ws->pages != nullptr) fetch = ws->pages->fetch;
    if (fetch != nullptr) ws->flags |= kWsOwnPortAllowed;
  }
  if (fetch == nullptr) return false;
  // Extension "/ext" and rest "name" with the verb LookupTag give the request line "GET
  // /Proxy/LookupTag/ext?name HTTP/1.0".
  std::string line = std::string("GET /Proxy/") + verb + extension + "?" + rest + " HTTP/1.0";
  char file[kFormPathSize] = "";
  // The callee leaves the name of a file with the answer in the buffer. The status is kept on the
  // request as well.
  int status = fetch(request, port > 0 ? port : kDefaultFetchPort, line.c_str(), file);
  request->forwardedFetchStatus = status;
  // A 200 counts as an answer even when no file is named or the depth limit is reached.
  // Translation then treats the text as replaced, although nothing was written.
  if (status != 200 || file[0] == '\0' || RunOf(request)->depth >= kFormMaximumDepth) return status == 200;
  uint32_t changes = 0;
  ++RunOf(request)->depth;
  // The answer is itself a template: it is expanded with this page's tags into this page's output.
  // Search is off because the path is already complete.
  ProcessForm(&page, request, page.ecb, kFormSendAsForm, 0, file, page.tags, page.output, &changes);
  --RunOf(request)->depth;
  *page.changes |= changes;
  return true;
}

// "/ext/rest": the extension name and what follows its closing "/".
bool SplitExtension(std::string_view body, std::string* extension, std::string* rest) {
  // The search begins at 1 to step over the leading slash: "/ext/name=x" splits into "/ext" and
  // "name=x". Without a second slash the result is false and both strings stay as they were.
  size_t slash = body.find('/', 1);
  if (body.empty() || body[0] != '/' || slash == std::string_view::npos) return false;
  *extension = std::string(body.substr(0, slash));
  *rest = std::string(body.substr(slash + 1));
  return true;
}

// Three cases: an extension of this instance is looked up here, one registered on another port is
// asked through Fetch, and an unknown name produces nothing.
void ExtensionTag(Page& page, std::string_view body) {
  std::string extension, rest;
  if (!SplitExtension(body, &extension, &rest)) return;
  int port = -1, registered = 0;
  RUVOIsapiExtensionRecord* local = VxlRuvoIsLocalExtension(page.request, extension.c_str(), &port, &registered);
  if (local != nullptr) {
    const RUVOHtmlTag* table = VxlRuvoFindExportedTags(page.request->workingSet, extension.c_str());
    bool found = table != nullptr && LookupTag(page, rest.data(), rest.size(), table);
    // Reached when the extension exported no table or the table lacks the tag; the pushed, page
    // and built-in tags then get their turn.
    if (!found) LookupTag(page, rest.data(), rest.size(), nullptr);
  } else if (registered) {
    Fetch(page, "LookupTag", extension, rest, port);
  }
}

void Include(Page& page, std::string_view file) {
  std::string name(file);
  std::string path = std::string(ExtensionRoot(page.request, page.request->currentExtension)) + "/" + name;
  // Both tests come before any file is touched. The length test also guarantees that the copy into
  // the buffer below fits with its NUL.
  if (!VxlRuvoSafeRelativePath(name.c_str()) || path.size() > static_cast<size_t>(kMaximumPath)) {
    WriteRecursion(page.output, name.c_str());
    return;
  }
  if (DebugCategory(kDebugForm)) DebugOutput("ParseHtmlForm[%d]: include '%s'\n", page.request->socket, path.c_str());
  // ProcessForm may rewrite the path in place, so it gets a writable array of full size and not
  // the string's own text.
  char buffer[kFormPathSize];
  memcpy(buffer, path.c_str(), path.size() + 1);
  uint32_t changes = 0;
  // Includes do not raise the depth. A file that includes itself, directly or through others, is
  // stopped by the formsInProgress list in ProcessForm.
  ProcessForm(&page, page.request, page.ecb, kFormSendAsForm, 1, buffer, page.tags, page.output, &changes);
  *page.changes |= changes;
}

void Parameter(Page& page, std::string_view body) {
  if (body.size() >= kMarkerTextLimit) return;
  size_t equals = body.find('=');
  // Without "=" the position is npos and the whole body is the name. "user=guest" looks for
  // "user=" and falls back to "guest".
  std::string name(body.substr(0, equals));
  name += "=";
  const char* value = LookupParameter(page.ecb, name.c_str());
  if (value != nullptr) {
    // The value comes from the request, so it is escaped and written straight to the output
    // without another parse. A parameter that is present but empty writes nothing and does not
    // bring in the default.
    WriteText(page, VxlEscapeHtml(value));
  } else if (equals != std::string_view::npos) {
    // The default is the template's own text.
    Write(page, body.data() + equals + 1, body.size() - equals - 1);
  }
}

// A translatable text: true when its translation replaced the default.
bool Translation(Page& page, std::string_view body) {
  if (body.size() >= kMarkerTextLimit || body.empty()) return false;
  HTTPRequestPacket* request = page.request;
  // LookUpTranslation writes through TagWrite, which needs an open output; the text is collected
  // here and expanded after the slot is free.
  TagFile file(request);
  if (!file.open()) return false;
  bool found = false;
  if (body[0] == '/') {
    std::string extension, rest;
    if (!SplitExtension(body, &extension, &rest)) return false;
    int port = -1, registered = 0;
    RUVOIsapiExtensionRecord* local = VxlRuvoIsLocalExtension(request, extension.c_str(), &port, &registered);
    if (local != nullptr) {
      // The other extension's own base and name are used, not those of the current one, so the
      // text comes from its translations.
      found = LookUpTranslation(page.ecb, TagWrite, local->UrlBase, page.templatePath, local->Name, rest.c_str()) == 1;
    } else if (registered) {
      // The fetched page is expanded at once, and its tags could not open their output while this
      // one is still held.
      file.Close();
      return Fetch(page, "TranslateTag", extension, rest, port);
    }
  } else if (request->language != nullptr && request->language[0] != '\0') {
    std::string tag(body);
    const char* name = ExtensionName(request->currentExtension);
    // A lone "/" means no extension and is passed on as an empty name. Without a language on the
    // request this branch is not entered, and the default text stays.
    found = LookUpTranslation(page.ecb, TagWrite, ExtensionRoot(request, request->currentExtension), page.templatePath,
                              strlen(name) > 1 ? name : "", tag.c_str()) == 1;
  }
  file.Close();
  if (found) {
    ++RunOf(request)->productions;
    // The default after "=" is cut off, so an error comment shows just the text's name.
    std::string name(body.substr(0, body.find('=')));
    Expand(page, file.output(), name.c_str());
  }
  return found;
}

// The name a translatable text ends with: before "=", and for another
// extension's text also the part after the extension.
bool EndsSkip(std::string_view endName, const std::string& skipName) {
  // After a translated "/ext/title" both the full "/ext/title" and the short "title" end the
  // skipped default. Case does not matter.
  if (endName.size() == skipName.size() && strnicmp(endName.data(), skipName.data(), skipName.size()) == 0)
    return true;
  std::string extension, rest;
  if (SplitExtension(skipName, &extension, &rest))
    return endName.size() == rest.size() && strnicmp(endName.data(), rest.data(), rest.size()) == 0;
  return false;
}

// One pass over the text: plain parts are copied and markers are acted on as they are met. Output
// made by a marker goes through a nested call, so the position in this text is not disturbed.
void ParseText(Page& page, const char* text, size_t length) {
  // True from a replaced translation until its end marker. Nothing is copied and no other marker
  // is run meanwhile; if the end marker does not come, the rest of this text is dropped.
  bool skipping = false;
  std::string skipName;
  size_t i = 0;
  while (i < length) {
    const char* lt = static_cast<const char*>(memchr(text + i, '<', length - i));
    size_t end = lt != nullptr ? static_cast<size_t>(lt - text) : length;
    if (!skipping) Write(page, text + i, end - i);
    i = end;
    if (i >= length) break;
    // A keyword token: up to CR, LF, "<" or ">" (included), at most one
    // buffer less its terminator.
    size_t limit = length - i < static_cast<size_t>(kFormTokenSize - 1) ? length : i + kFormTokenSize - 1;
    size_t j = i + 1;
    while (j < limit && text[j] != '\r' && text[j] != '\n' && text[j] != '<' && text[j] != '>') ++j;
    // A token that stopped at a line end, at another "<" or at the length limit is not closed. The
    // stopping byte is not consumed, so the next turn of the loop starts with it.
    bool closed = j < limit && text[j] == '>';
    if (closed) ++j;
    size_t tokenLength = j - i;
    const char* token = text + i;
    i = j;
    // Ordinary HTML tags and broken tokens are copied unchanged. The length test comes first, so
    // token[1] and token[2] exist when they are read.
    if (!closed || tokenLength < 3 || token[1] != '!') {
      if (!skipping) Write(page, token, tokenLength);
      continue;
    }
    char kind = token[2];
    // Four bytes are not part of the body: the opening bracket, the "!", the kind and the closing
    // bracket. A token of 8 bytes has a body of 4.
    std::string_view body(token + 3, tokenLength > 3 ? tokenLength - 4 : 0);
    if (tokenLength == 3) kind = '>';
    if (skipping) {
      // Just the matching end marker counts, so other translatable texts inside the default do not
      // end the skipping early.
      if (kind == '/' && EndsSkip(body, skipName)) skipping = false;
      continue;
    }
    if (DebugCategory(kDebugForm))
      DebugOutput("ParseHtmlForm[%d]: marker '%.*s'\n", page.request->socket, static_cast<int>(tokenLength), token);
    switch (kind) {
      case '.':
        // A leading slash addresses another extension's tag; anything else is searched in the tag
        // stack, the page's table and the built-in tags.
        if (!body.empty() && body[0] == '/')
          ExtensionTag(page, body);
        else
          LookupTag(page, body.data(), body.size(), nullptr);
        break;
      case '#':
        Include(page, body);
        break;
      case '^':
        Parameter(page, body);
        break;
      case '=':
        // When no translation was written, skipping stays off and the default text after the
        // marker is copied like any other.
        if (Translation(page, body)) {
          skipping = true;
          skipName = std::string(body.substr(0, body.find('=')));
        }
        break;
      // The end marker of a default that was kept; it is swallowed so that it does not show in the
      // page.
      case '/':
        break;
      default:
        // Comments and document type lines land here and must reach the browser, so the token is
        // copied before the look-up. The name then starts right after the "!", with the kind byte
        // as its first letter.
        Write(page, token, tokenLength);
        if (tokenLength > 3) LookupTag(page, token + 2, tokenLength - 3, nullptr);
        break;
    }
  }
}

bool ReadWhole(const char* path, std::string* text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  // The test is made on the open descriptor, so it concerns the very file that is read, even if
  // the path changes meanwhile.
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<uint64_t>(status.st_size) <= kMaximumTemplateBytes;
  if (ok) {
    text->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    // One read may return less than asked. An interrupted call is repeated; end of file or another
    // error ends the loop with the bytes so far.
    while (done < text->size()) {
      ssize_t n = read(fd, text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Cuts the text to what was read, so a file that shrank after the size was taken leaves no
    // zero bytes at the end.
    text->resize(done);
  }
  close(fd);
  return ok;
}

// Creates the output for a new page: a name of the request's own, or with
// the retain option the fixed target (".HHH" while it exists).
ExtendedFile* CreateOutput(HTTPRequestPacket* request, const std::string& target, bool retain, std::string* replace) {
  // Includes the final slash. Without any slash npos plus 1 wraps to 0 and the directory is empty.
  std::string directory = target.substr(0, target.rfind('/') + 1);
  if (VxlRuvoBuildDirectory(target.c_str()) != 0) return nullptr;
  std::string chosen;
  int fd = -1;
  if (retain) {
    chosen = target;
    // The old page stays in place while the new one is written beside it: "a/x.htm" is written as
    // "a/x.HHH", and the name in replace tells ProcessForm to swap them at the end.
    if (Exists(target.c_str())) {
      size_t dot = chosen.rfind('.');
      // A dot in the directory part is no file ending: "v1.2/page" has its dot at 2, before the
      // file name at 5, and becomes "v1.2/page.HHH".
      if (dot == std::string::npos || dot < directory.size()) dot = chosen.size();
      chosen = chosen.substr(0, dot) + ".HHH";
      *replace = target;
    }
    if (chosen.size() > static_cast<size_t>(kMaximumPath)) return nullptr;
    // O_TRUNC clears what an earlier run left under this name; O_NOFOLLOW makes the call fail when
    // the last part of the path is a symbolic link.
    fd = open(chosen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
  } else {
    std::string base = target.substr(directory.size());
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      char cache[9];
      chosen = directory + VxlRuvoCreateCacheName(cache) + "_" + base;
      if (chosen.size() > static_cast<size_t>(kMaximumPath)) return nullptr;
      // O_EXCL makes the name this request's own: two requests that draw the same name cannot
      // share a file. A taken name leads to another try, up to 100; other errors would repeat, so
      // they end the loop.
      fd = open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    // The stream takes over the descriptor only when fdopen succeeds, so here it must still be
    // closed by hand.
    close(fd);
    return nullptr;
  }
  ExtendedFile* file;
  {
    OSSectionGuard guard(kSectionTemplates, VXL_HERE);
    // The empty mode keeps OpenExtendedFile from opening the path a second time; the stream that
    // is already open is attached right after.
    file = OpenExtendedFile(request, chosen.c_str(), "");
    file->stream = stream;
    memcpy(file->mode, "wb", 3);
    file->error = 0;
  }
  // The page belongs to this one request, so it is put on the list of files to delete. A retained
  // page must outlive the request and is left off.
  if (!retain) VxlRuvoPushFileName(request, &request->filesToDelete, chosen.c_str(), 1);
  // From here on the request's translated path names the output. ProcessForm copies the template's
  // path beforehand because both may be the same array.
  memcpy(request->translatedPath, chosen.c_str(), chosen.size() + 1);
  return file;
}

int ProcessForm(Page* parent, HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, int mode, int search,
                char* path, const RUVOHtmlTag* tags, ExtendedFile* output, uint32_t* changes) {
  (void)parent;
  // A null output marks a page asked for by the request itself, not an include. Flag 1 records the
  // path even if the file does not exist.
  if (output == nullptr) VxlRuvoPushFileName(request, &request->formsRequested, path, 1);
  // Taken before the steps below can change the ending to ".frm"; the mode test further down needs
  // to know what was asked for.
  bool askedHtm = HtmPosition(path) != std::string_view::npos;
  std::string relative;
  std::string extensionName = ExtensionName(request->currentExtension);
  if (search) {
    VxlFormSearch found;
    if (VxlRuvoSearchHtmlForm(request, nullptr, path, &found, nullptr, 0) != 0) {
      WriteRecursion(output, "");
      return 1;
    }
    relative = found.relative;
    // A template found in the user's tree is not tied to the current extension, so its name is
    // kept out of the output path.
    if (found.userTree) extensionName.clear();
  } else {
    char user[kFormPathSize];
    VxlRuvoForwardSlash(path);
    // Without a search the part below the user's directory has to be worked out here. A path
    // elsewhere leaves it empty, which later prevents a new output from being made.
    if (VxlRuvoGetUserXXXXPath(request, user) == 0 && strncmp(path, user, strlen(user)) == 0) {
      relative = path + strlen(user);
      size_t length = strlen(path);
      if (length >= 4 && strnicmp(path + length - 4, ".htm", 4) == 0) {
        // The relative name ends in ".frm" in either case, but the path itself is switched just
        // when the ".htm" file is missing and the ".frm" file exists. Both endings have four
        // bytes, so the path's length stays the same.
        relative.replace(relative.size() - 4, 4, ".frm");
        std::string frm(path, length - 4);
        frm += ".frm";
        if (!Exists(path) && Exists(frm.c_str())) memcpy(path + length - 4, ".frm", 4);
      }
      extensionName.clear();
    }
  }
  if (output == nullptr) {
    size_t length = strlen(path);
    memcpy(request->translatedPath, path, length < sizeof request->translatedPath ? length + 1 : 0);
  }
  // kFormSendAsForm expands whatever file is named. kFormSendForm expands just when ".htm" was
  // asked for and the path contains ".frm"; other files go out unchanged.
  bool process = mode == kFormSendAsForm || (mode == kFormSendForm && askedHtm && strstr(path, ".frm") != nullptr);
  if (!process) {
    // The translated path already names the file, so there is nothing to write. With an output,
    // the file's bytes are copied into the page unparsed.
    if (output == nullptr) return 0;
    std::string text;
    if (ReadWhole(path, &text)) ExtendedFileWrite(output, text.data(), text.size());
    return 0;
  }
  VxlFormRun* run = RunOf(request);
  if (output != nullptr && run->depth >= kFormMaximumDepth) {
    WriteRecursion(output, path);
    return 1;
  }
  // 1 means that the file exists and is not being expanded yet. A repeated file gives 0, which
  // stops include loops, and so does a missing one. After this line each return has to pop the
  // entry again.
  if (VxlRuvoPushFileName(request, &request->formsInProgress, path, 0) != 1) {
    WriteRecursion(output, path);
    return 1;
  }
  // One entry in the list means that no other template is being expanded around this one.
  bool outermost = request->formsInProgress->next == nullptr;
  // PATH may be the request's translated path, which names the finished
  // page once its output file exists: keep the template's own name.
  const std::string source = path;
  ExtendedFile* target = output;
  std::string replace;
  if (output == nullptr) {
    char shortUser[kFormPathSize];
    if (VxlRuvoBuildShortUserXXXXPath(request, shortUser) != 0 || relative.empty()) {
      VxlRuvoPopFileName(&request->formsInProgress);
      return 1;
    }
    // The parts meet with one slash: "/u/AB/", "/ext" and "/home.frm" give "/u/AB/ext/home.frm";
    // without an extension the doubled slash is removed and "/u/AB/home.frm" results.
    std::string name = shortUser;
    if (extensionName.size() > 1) name += extensionName.substr(extensionName[0] == '/' ? 1 : 0);
    if (name.back() != '/' && relative[0] != '/') name += "/";
    if (name.back() == '/' && relative[0] == '/') name.pop_back();
    name += relative;
    bool retain = (request->workingSet->flags & kWsRetainTargetFile) != 0;
    target = CreateOutput(request, name, retain, &replace);
    if (target == nullptr) {
      VxlRuvoPopFileName(&request->formsInProgress);
      return 1;
    }
    if (DebugCategory(kDebugForm | kDebugFormSummary))
      DebugOutput("VxlRuvoProcessHtmlForm[%d]: output '%s'\n", request->socket, target->path);
  }
  std::string text;
  if (DebugCategory(kDebugForm)) DebugOutput("ParseHtmlForm[%d]: open '%s'\n", request->socket, source.c_str());
  ReadWhole(source.c_str(), &text);
  // An include has the caller's output as its target, so its text lands at the marker's place in
  // the outer page.
  Page page{request, ecb, tags, target, changes, source.c_str()};
  ParseText(page, text.data(), text.size());
  if (output == nullptr && outermost) {
    ExtendedFile* handle = target;
    {
      OSSectionGuard guard(kSectionTemplates, VXL_HERE);
      // Closing writes out the buffered rest, so it has to come before the rename and before the
      // finished page is used.
      VxlRuvoCloseExtendedFile(&handle);
    }
    *changes |= 1;
    if (!replace.empty()) {
      // Copied because Put below overwrites the translated path. If the rename fails, that path
      // goes on naming the ".HHH" file, which holds the new page.
      std::string written = request->translatedPath;
      unlink(replace.c_str());
      if (rename(written.c_str(), replace.c_str()) == 0) Put(request->translatedPath, replace);
    }
  } else if (output == nullptr) {
    ExtendedFile* handle = target;
    OSSectionGuard guard(kSectionTemplates, VXL_HERE);
    VxlRuvoCloseExtendedFile(&handle);
  }
  VxlRuvoPopFileName(&request->formsInProgress);
  return 0;
}

// Decodes "%XX" and, when asked, "+" into OUT; returns the end.
char* Decode(const char* in, size_t length, char* out, bool plus) {
  // Gives -1 for a byte that is no hex digit, which marks the sequence as one to be copied
  // unchanged.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Each turn writes one byte and reads one or three, so the output cannot overtake the input and
  // both may be the same buffer. The target needs the length plus one byte. "%41+b" becomes "A b"
  // with plus set and "A+b" without.
  for (size_t i = 0; i < length; ++i) {
    char c = in[i];
    if (c == '%') {
      // A sequence cut off by the end of the text counts as invalid, so "%4" at the end is kept as
      // it stands.
      int high = i + 1 < length ? hex(in[i + 1]) : -1;
      int low = i + 2 < length ? hex(in[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        *out++ = static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    *out++ = plus && c == '+' ? ' ' : c;
  }
  *out = '\0';
  // Callers can take the length from this pointer even when "%00" has put a NUL in the middle.
  return out;
}

// The undecoded parameter text of the request: the query for GET, the
// held body for POST.
std::string_view RawParameters(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb) {
  // The control block comes before the request's own content. The view points into their memory
  // and is not decoded; a null data pointer means that the request has no parameters at all.
  if (request->method == kMethodGet) {
    const char* query = ecb != nullptr && ecb->lpszQueryString != nullptr ? ecb->lpszQueryString : request->content;
    return query != nullptr ? std::string_view(query) : std::string_view();
  }
  if (request->method == kMethodPost) {
    // The body is bounded by cbAvailable and not by a terminator, so users of the view must keep
    // to its size.
    if (ecb != nullptr && ecb->lpbData != nullptr)
      return std::string_view(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
    if (request->content != nullptr) return std::string_view(request->content);
  }
  return std::string_view();
}

int HookProcessForm(HTTPRequestPacket* request, int mode, int search, char* path, const RUVOHtmlTag* tags,
                    uint32_t* changes) {
  // Template processing finds its request through a control block, so one is made if the request
  // has none yet.
  EXTENSION_CONTROL_BLOCK* ecb = request->controlBlock != nullptr ? request->controlBlock : VxlRuvoInitControlBlock(request);
  return VxlRuvoProcessHtmlForm(ecb, mode, search, path, tags, nullptr, changes, 0);
}

int HookUserPath(HTTPRequestPacket* request, char* buffer, int size) {
  char path[kFormPathSize];
  if (VxlRuvoBuildShortUserXXXXPath(request, path) != 0) return 1;
  size_t length = strlen(path);
  // The size includes the NUL: a path of 10 bytes needs at least 11. On failure the buffer is left
  // untouched.
  if (size <= 0 || length >= static_cast<size_t>(size)) return 1;
  memcpy(buffer, path, length + 1);
  return 0;
}

char* HookParseMethod(EXTENSION_CONTROL_BLOCK* ecb, const char* spaces) { return VxlRuvoParseMethodEx(ecb, spaces); }

int HookPushTag(HTTPRequestPacket* request, const char* name, const char* value) {
  return VxlRuvoPushTag(request, &request->tagStack, name, value);
}

// The section must be held from the test to the assignment, or two threads could each create a
// state and one would be lost.
VxlPagesState* PagesOf(RUVOWorkingSet* ws) {  // section 2 held
  if (ws->pages == nullptr) ws->pages = VxlRuvoNew<VxlPagesState>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  return ws->pages;
}

// Returns -1 when no tag is collecting output, for instance when a callback writes outside a
// look-up; otherwise the number of bytes taken.
int AppendTagOutput(EXTENSION_CONTROL_BLOCK* ecb, bool literal, std::string_view text) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || request->tagStack == nullptr || request->tagStack->run == nullptr ||
      request->tagStack->run->tagOutput == nullptr)
    return -1;
  request->tagStack->run->tagOutput->Append(literal, text.data(), text.size());
  return static_cast<int>(text.size());
}

// TEXT is always the end of a NUL-terminated string here (an escaped copy or
// the caller's own text), so other writers may take it as one; the page's
// own writer appends it without another copy.
int WriteEscaped(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, std::string_view text) {
  // Recognised by its address, because going through TagWrite itself would record the text as
  // expandable and run markers in it.
  if (writer == TagWrite) return AppendTagOutput(ecb, true, text);
  return writer(ecb, "%s", text.data());
}

}  // namespace

// The writer that LookupTag hands to callbacks. What it writes is parsed again for markers; values
// from outside belong in the TagWriteHtml family, which records them as literal.
int TagWrite(EXTENSION_CONTROL_BLOCK* ecb, const char* format, ...) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (format == nullptr || request == nullptr || request->tagStack == nullptr || request->tagStack->run == nullptr ||
      request->tagStack->run->tagOutput == nullptr)
    return -1;
  char small[512];
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (n < 0) return -1;
  TagOutput* out = request->tagStack->run->tagOutput;
  // vsnprintf counts without the NUL, so 511 bytes still fit in the small buffer and 512 do not.
  if (static_cast<size_t>(n) < sizeof small) {
    out->Append(false, small, static_cast<size_t>(n));
    return n;
  }
  std::string large(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it is started anew for the second. The large
  // buffer has one byte for the NUL, which is not appended.
  va_start(arguments, format);
  vsnprintf(large.data(), large.size(), format, arguments);
  va_end(arguments);
  out->Append(false, large.data(), static_cast<size_t>(n));
  return n;
}

int TagWriteHtml(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text) {
  if (writer == nullptr || text == nullptr) return 0;
  // The escaped string is a temporary that lives until this statement ends, so the writer must use
  // or copy the text before it returns.
  return WriteEscaped(ecb, writer, VxlEscapeHtml(text));
}

int TagWriteScript(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text) {
  if (writer == nullptr || text == nullptr) return 0;
  return WriteEscaped(ecb, writer, VxlEscapeScript(text));
}

int TagWriteUrl(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text) {
  if (writer == nullptr || text == nullptr) return 0;
  return WriteEscaped(ecb, writer, VxlEscapeUrl(text));
}

// No escaping at all: the text goes out as it is, HTML included. With TagWrite it is still kept
// from being parsed for markers.
int TagWriteLiteral(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text) {
  if (writer == nullptr || text == nullptr) return 0;
  return WriteEscaped(ecb, writer, text);
}

int VxlRuvoProcessHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, int mode, int search, char* path, const RUVOHtmlTag* tags,
                           ExtendedFile* output, uint32_t* changes, long value) {
  (void)value;
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || path == nullptr || request->workingSet == nullptr) return 1;
  // Callers that do not care about changes may pass null; the functions below then write to this
  // variable and need no test of their own.
  uint32_t ignored = 0;
  if (changes == nullptr) changes = &ignored;
  return ProcessForm(nullptr, request, ecb, mode, search, path, tags, output, changes);
}

// Splits text into runs of spaces, bracketed tokens, single backslash or control bytes, and words:
// "a b" gives "a", " " and "b". The position moves past the token, and 0 means the end or a buffer
// too small to use.
int GetTextToken(const char* text, size_t length, size_t* position, char* buffer, int size) {
  if (size < 2 || *position >= length) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  size_t start = *position, i = start;
  // Compares the remaining length instead of adding first, so the sum is formed only when it lies
  // inside the text. A run longer than the buffer comes back in several pieces.
  size_t limit = length - start < static_cast<size_t>(size - 1) ? length : start + static_cast<size_t>(size - 1);
  unsigned char first = static_cast<unsigned char>(text[i++]);
  if (first == ' ') {
    while (i < limit && text[i] == ' ') ++i;
  } else if (first == '<') {
    while (i < limit && text[i] != '\r' && text[i] != '\n' && text[i] != '<' && text[i] != '>') ++i;
    // The closing bracket belongs to the token. A line end or a new "<" does not, and starts the
    // next one.
    if (i < limit && text[i] == '>') ++i;
  } else if (first == '\\' || control(first)) {
    // one byte
  } else {
    while (i < limit) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == ' ' || c == '<' || c == '\\' || control(c)) break;
      ++i;
    }
  }
  size_t n = i - start;
  memcpy(buffer, text + start, n);
  buffer[n] = '\0';
  *position = i;
  return static_cast<int>(n);
}

// Divides the same way as GetTextToken but reads byte by byte from a handle. A size under 2
// returns 0 without touching the buffer.
int GetToken(ExtendedFile* file, char* buffer, int size) {
  if (file == nullptr || size < 2) return 0;
  auto control = [](int c) { return c < 0x20 || c == 0x7F; };
  int n = 0;
  int first = ReadExtendedFile(file);
  if (first < 0) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[n++] = static_cast<char>(first);
  if (!(first == '\\' || control(first))) {
    while (n < size - 1) {
      int c = ReadExtendedFile(file);
      if (c < 0) break;
      bool stop;
      if (first == ' ')
        stop = c != ' ';
      else if (first == '<')
        stop = c == '\r' || c == '\n' || c == '<';
      else
        stop = c == ' ' || c == '<' || c == '\\' || control(c);
      if (stop) {
        // The byte that ended this token is the first of the next one, so it goes back. It was
        // just read, so it is still in the handle's buffer.
        UnReadExtendedFile(file, c);
        break;
      }
      buffer[n++] = static_cast<char>(c);
      if (first == '<' && c == '>') break;
    }
  }
  buffer[n] = '\0';
  return n;
}

// Returns a handle even when the file cannot be opened; the reason is then in its error field. The
// handle is linked into the request's list and leaves it in VxlRuvoCloseExtendedFile.
ExtendedFile* OpenExtendedFile(HTTPRequestPacket* request, const char* path, const char* mode) {
  VxlFormRun* run = RunOf(request);
  auto* file = VxlRuvoNew<ExtendedFile>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  file->request = request;
  snprintf(file->path, sizeof file->path, "%s", path != nullptr ? path : "");
  file->id = ++run->nextFileId;
  snprintf(file->mode, sizeof file->mode, "%s", mode != nullptr ? mode : "");
  // Write handles get no buffer of their own, and ReadExtendedFile returns -1 for them.
  if (file->mode[0] == 'r') {
    file->buffer = static_cast<char*>(VxlRuvoCallocMemory(RootOf(request), &request->poolGroup, 1, kReadBufferSize, VXL_HERE));
    file->bufferSize = kReadBufferSize;
  }
  // A path that did not fit names nothing: the handle reads as empty.
  if (path == nullptr || strlen(path) >= sizeof file->path) file->error = ENAMETOOLONG;
  if (file->mode[0] != '\0' && file->error == 0) {
    file->stream = fopen(file->path, file->mode);
    if (file->stream == nullptr) file->error = errno;
  }
  file->next = run->files;
  run->files = file;
  return file;
}

int ReadExtendedFile(ExtendedFile* file) {
  OSSectionGuard guard(kSectionTemplates, VXL_HERE);
  if (file == nullptr || file->buffer == nullptr) return -1;
  if (file->position >= file->count) {
    if (file->stream == nullptr || file->error != 0) return -1;
    size_t n = fread(file->buffer, 1, static_cast<size_t>(file->bufferSize), file->stream);
    file->count = static_cast<int>(n);
    file->position = 0;
    file->offset += static_cast<long>(n);
    // A short read means the end of the file or an error. The bytes that did arrive are still
    // handed out; the error value prevents a further refill.
    if (n < static_cast<size_t>(file->bufferSize)) {
      // Closed as soon as the last buffer is in.
      fclose(file->stream);
      file->stream = nullptr;
      file->error = -1;
    }
    if (n == 0) return -1;
  }
  // The cast keeps byte 0xFF apart from the end: it returns 255, not -1.
  return static_cast<unsigned char>(file->buffer[file->position++]);
}

void UnReadExtendedFile(ExtendedFile* file, int byte) {
  OSSectionGuard guard(kSectionTemplates, VXL_HERE);
  if (file == nullptr || file->buffer == nullptr || file->position == 0) return;
  // Steps back only over the same byte that was read, so the buffer's content is not changed.
  // Right after a read the position is at least 1, so one step back is possible even after a
  // refill.
  if (static_cast<unsigned char>(file->buffer[file->position - 1]) == static_cast<unsigned char>(byte))
    --file->position;
}

int ExtendedFileWrite(ExtendedFile* file, const char* text, size_t length) {
  // A write handle belongs to its request's thread; only the handle list
  // is shared, and it is not touched here.
  if (file == nullptr || file->stream == nullptr || length == 0) return file == nullptr ? -1 : file->error;
  // The error stays in the handle, and later calls return it too, even those with a length of
  // zero.
  if (fwrite(text, 1, length, file->stream) != length) file->error = errno != 0 ? errno : EIO;
  // Every 2500th write gives up the processor, so that a very large page lets other threads run.
  if (++file->writeCounter % kYieldEveryWrites == 0) sched_yield();
  return file->error;
}

void VxlRuvoCloseExtendedFile(ExtendedFile** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  ExtendedFile* file = *handle;
  if (file->stream != nullptr) fclose(file->stream);
  file->stream = nullptr;
  HTTPRequestPacket* request = file->request;
  if (request != nullptr && request->tagStack != nullptr && request->tagStack->run != nullptr) {
    // Walks the links and not the entries, so the first handle is removed in the same way as any
    // other. This must happen before the memory is freed, or the list would lead into it.
    for (ExtendedFile** at = &request->tagStack->run->files; *at != nullptr; at = &(*at)->next) {
      if (*at == file) {
        *at = file->next;
        break;
      }
    }
  }
  if (file->buffer != nullptr) VxlRuvoFreeMemory(file->buffer, VXL_HERE);
  VxlRuvoFreeMemory(file, VXL_HERE);
  *handle = nullptr;
}

char* VxlRuvoTranslateEcbString(char* text, const char* set) {
  if (text == nullptr) return nullptr;
  bool plus = set != nullptr && strchr(set, '+') != nullptr;
  // Works in place because decoding does not lengthen the text. The result is the new end of the
  // text, not its start.
  return Decode(text, strlen(text), text, plus);
}

char* VxlRuvoParseMethodEx(EXTENSION_CONTROL_BLOCK* ecb, const char* spaces) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr) return nullptr;
  std::string_view raw = RawParameters(request, ecb);
  // No parameters gives null, while an empty query gives an empty string.
  if (raw.data() == nullptr) return nullptr;
  int plus = spaces != nullptr && strchr(spaces, '+') != nullptr ? 1 : 0;
  VxlFormRun* run = RunOf(request);
  // Decoded once: decoding decoded text again would turn "%2541" into "A".
  if (!run->decodedDone[plus]) {
    // Repeated calls return this same buffer, so changes that a caller makes to it are seen by the
    // next one. The raw text stays untouched for LookupParameter.
    char* copy = PoolCopy(request, raw.data(), raw.size());
    Decode(raw.data(), raw.size(), copy, plus != 0);
    run->decoded[plus] = copy;
    run->decodedDone[plus] = 1;
  }
  if (DebugCategory(kDebugForm)) DebugOutput("VxlRuvoParseMethodEx[%d]: decoded\n", request->socket);
  return run->decoded[plus];
}

char* VxlRuvoParseMethod(EXTENSION_CONTROL_BLOCK* ecb) { return VxlRuvoParseMethodEx(ecb, "+"); }

// The name is passed with its "=", so "user=" does not match "username=x". Names are compared as
// they were sent, without decoding.
char* LookupParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* nameEquals) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || nameEquals == nullptr) return nullptr;
  std::string_view raw = RawParameters(request, ecb);
  size_t nameLength = strlen(nameEquals);
  // Entries are split before decoding, so an encoded "&" stays in its value.
  const char* value = nullptr;
  size_t valueLength = 0;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('&', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view entry = raw.substr(start, end - start);
    if (entry.size() >= nameLength && strnicmp(entry.data(), nameEquals, nameLength) == 0) {
      // The loop goes on after a match, so the last one counts: "a=1&a=2" gives "2".
      value = entry.data() + nameLength;
      valueLength = entry.size() - nameLength;
      // Cuts the value at a raw line end; shortening the length also ends the loop. Encoded line
      // ends are decoded later and remain.
      for (size_t i = 0; i < valueLength; ++i)
        if (value[i] == '\r' || value[i] == '\n') valueLength = i;
    }
    start = end + 1;
  }
  if (value == nullptr) return nullptr;
  char* decoded = PoolCopy(request, value, valueLength);
  // "x=a%26b&y=2" gives "a&b" for "x=". Each call makes a new copy in the request's pool.
  Decode(value, valueLength, decoded, true);
  if (DebugCategory(kDebugForm)) DebugOutput("LookupParameter[%d]: '%s' found\n", request->socket, nameEquals);
  return decoded;
}

int VxlRuvoPushTag(HTTPRequestPacket* request, VxlTagStack** stack, const char* name, const char* value) {
  if (request == nullptr || name == nullptr) return 0;
  if (*stack == nullptr) *stack = VxlRuvoNew<VxlTagStack>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  size_t length = strlen(name);
  // The first value pushed under a name stays and later ones are dropped. The comparison is exact
  // here, so "Host" and "HostName" can both be pushed, although looking up "Host" may select
  // either.
  for (VxlTagEntry* entry = (*stack)->top; entry != nullptr; entry = entry->next)
    if (SameName(name, length, entry->name)) return 0;
  auto* entry = VxlRuvoNew<VxlTagEntry>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  entry->name = PoolCopy(request, name, length);
  entry->value = value != nullptr ? PoolCopy(request, value, strlen(value)) : nullptr;
  entry->next = (*stack)->top;
  (*stack)->top = entry;
  return 0;
}

// Null means either that no entry fits or that the entry was pushed without a value. A shortened
// name is accepted, and the newest entry is tried first.
const char* VxlRuvoFindTag(HTTPRequestPacket* request, const char* name) {
  if (request == nullptr || name == nullptr || request->tagStack == nullptr) return nullptr;
  for (VxlTagEntry* entry = request->tagStack->top; entry != nullptr; entry = entry->next)
    if (NameSelects(name, strlen(name), entry->name)) return entry->value;
  return nullptr;
}

// Returns 1 for an existing file that was pushed, -1 for a missing one pushed because of the flag,
// and 0 when nothing was pushed. ProcessForm relies on 1 being the only result that lets it
// continue.
int VxlRuvoPushFileName(HTTPRequestPacket* request, VxlFileNameEntry** stack, const char* path, int flag) {
  if (request == nullptr || path == nullptr) return 0;
  for (VxlFileNameEntry* entry = *stack; entry != nullptr; entry = entry->next)
    if (entry->name != nullptr && stricmp(entry->name, path) == 0) return 0;
  bool exists = Exists(path);
  if (!exists && !flag) {
    if (DebugCategory(kDebugForm)) DebugOutput("VxlRuvoPushFileName[%d]: '%s' not pushed\n", request->socket, path);
    return 0;
  }
  auto* entry = VxlRuvoNew<VxlFileNameEntry>(RootOf(request), &request->poolGroup, 1, VXL_HERE);
  entry->name = PoolCopy(request, path, strlen(path));
  entry->next = *stack;
  *stack = entry;
  if (DebugCategory(kDebugForm))
    DebugOutput("VxlRuvoPushFileName[%d]: '%s' %s\n", request->socket, path, exists ? "exists" : "does not exist");
  return exists ? 1 : -1;
}

void VxlRuvoPopFileName(VxlFileNameEntry** stack) {
  if (stack == nullptr || *stack == nullptr) return;
  VxlFileNameEntry* top = *stack;
  *stack = top->next;
  // Frees the copied name before the entry that points to it. Pointers taken from the entry are
  // not valid afterwards.
  if (top->name != nullptr) VxlRuvoFreeMemory(top->name, VXL_HERE);
  VxlRuvoFreeMemory(top, VXL_HERE);
}

// Returns 10 when any entry lacks a callback, yet still exports the others. An empty table changes
// nothing, so it does not withdraw an earlier one.
int RUVOExportHtmlTags(RUVOWorkingSet* ws, const char* name, const RUVOHtmlTag* table) {
  if (ws == nullptr || name == nullptr || table == nullptr) return 0;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  int result = 0;
  size_t count = 0, usable = 0;
  for (const RUVOHtmlTag* tag = table; tag->name != nullptr; ++tag) {
    ++count;
    if (tag->callback == nullptr)
      result = 10;
    else
      ++usable;
  }
  if (count == 0) return result;
  VxlPagesState* pages = PagesOf(ws);
  size_t nameLength = strlen(name);
  for (VxlExportedTags** at = &pages->exported; *at != nullptr;) {
    if (SameName(name, nameLength, (*at)->name)) {
      // The link already points at the next entry after a removal, so the walk moves forward only
      // in the other branch.
      VxlExportedTags* gone = *at;
      *at = gone->next;
      gone->next = pages->retired;
      pages->retired = gone;
    } else {
      at = &(*at)->next;
    }
  }
  // Entries without a callback are left out of the copy.
  auto* entry = VxlRuvoNew<VxlExportedTags>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  // Names are copied into the working set's pool, so the caller's strings may go after the call.
  // The callbacks are kept as pointers and must stay loaded.
  entry->name = DuplicateString(&ws->poolRoot, &ws->poolGroup, name, VXL_HERE);
  // One slot more than the usable entries leaves room for the null name that ends the table.
  entry->table = VxlRuvoNew<RUVOHtmlTag>(&ws->poolRoot, &ws->poolGroup, usable + 1, VXL_HERE);
  size_t k = 0;
  for (const RUVOHtmlTag* tag = table; tag->name != nullptr; ++tag) {
    if (tag->callback == nullptr) continue;
    entry->table[k].name = DuplicateString(&ws->poolRoot, &ws->poolGroup, tag->name, VXL_HERE);
    entry->table[k].callback = tag->callback;
    ++k;
  }
  // Linked last, when the copy is complete. Appending at the tail keeps the tables in the order of
  // their export.
  VxlExportedTags** tail = &pages->exported;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return result;
}

// The table is used after the section is left. That works because a replaced table is moved to the
// retired list and not freed.
const RUVOHtmlTag* VxlRuvoFindExportedTags(RUVOWorkingSet* ws, const char* name) {
  if (ws == nullptr || name == nullptr) return nullptr;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  if (ws->pages == nullptr) return nullptr;
  size_t length = strlen(name);
  for (VxlExportedTags* entry = ws->pages->exported; entry != nullptr; entry = entry->next)
    if (SameName(name, length, entry->name)) return entry->table;
  return nullptr;
}

RUVOIsapiExtensionRecord* VxlRuvoIsLocalExtension(HTTPRequestPacket* request, const char* name, int* port,
                                                  int* registered) {
  *port = -1;
  *registered = 0;
  if (request == nullptr || name == nullptr) return nullptr;
  RUVOWorkingSet* ws = request->workingSet;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  size_t length = strlen(name);
  for (RUVOIsapiReference* reference = ws->extensions; reference != nullptr; reference = reference->Next) {
    // The whole name must match, leading slash included, as SplitExtension passes it on.
    if (!SameName(name, length, reference->Name)) continue;
    *registered = 1;
    char* end = nullptr;
    // A port text without leading digits gives -1, which counts as local; "2301" gives 2301 and is
    // compared with this instance's port.
    long value = strtol(reference->HostInetPort, &end, 10);
    *port = end != reference->HostInetPort ? static_cast<int>(value) : -1;
    // The low 16 bits of portWord hold the port; the upper bits are masked off before the
    // comparison.
    bool local = *port == -1 || static_cast<uint32_t>(*port) == (ws->portWord & 0xFFFFu);
    if (DebugCategory(kDebugForm))
      DebugOutput("VxlRuvoIsLocalExtension[%d]: '%s' port %d%s\n", request->socket, name, *port, local ? " local" : "");
    // A match on another port returns null with registered set to 1. This is how ExtensionTag and
    // Translation tell a remote extension from an unknown one.
    return local ? static_cast<RUVOIsapiExtensionRecord*>(reference) : nullptr;
  }
  return nullptr;
}

void VxlRuvoInstallTemplateEngine(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // Creates the state together with the hooks. Calling this again keeps an existing state, with
  // its exported tables and fetch function, and sets the same hooks.
  PagesOf(ws);
  ws->hooks.processHtmlForm = HookProcessForm;
  ws->hooks.buildUserPath = HookUserPath;
  ws->hooks.parseMethod = HookParseMethod;
  ws->hooks.pushTag = HookPushTag;
}

// Null switches fetching off again. A request that has already copied the former pointer still
// finishes its call with it.
void VxlRuvoSetFormFetch(RUVOWorkingSet* ws, VxlFormFetchFunction fetch) {
  if (ws == nullptr) return;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  PagesOf(ws)->fetch = fetch;
}
