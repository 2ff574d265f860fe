// The debug tags of the debug pages: the debug file, the pools, memory of
// live pool blocks, the debug categories, the active requests, the
// template search and held URLs. They act only for a request with the
// debug right when debug forms are installed; otherwise they are reserved
// tags that write nothing.
#include <strings.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/escape.h"
#include "server/base/os_layer.h"
#include "server/base/pool_view.h"
#include "server/http/extension_registry.h"
#include "server/http/listener.h"
#include "server/http/startup.h"
#include "server/pages/system_tags.h"
#include "server/pages/template_files.h"

namespace {

using Writer = RUVOTagWriter;

// The answer to a description call, which is value -1, from a caller without the debug right; on
// other values such a caller gets no output. Every handler below opens with the same test and
// returns 1 on a null writer or a refusal, before it reads a parameter or touches shared state, so
// a new handler needs that line first. Handlers that list shared state copy it under its lock and
// write the page from the copy.
constexpr char kReservedTag[] =
    "<!=ReservedTag>This is a reserved tag for internal use only.<!/ReservedTag>\r\n";
// The most a memory dump or a debug file view shows.
constexpr size_t kHexDumpLimit = 64 * 1024;
constexpr long kDebugFileLimit = 8L * 1024 * 1024;
// The ring file's header line: eight hex digits and a line end.
constexpr long kRingDataStart = 9;

// Without the right (or without debug forms) a debug tag is a reserved
// tag: its description says so and it writes nothing.
bool Refused(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, long value) {
  if (VxlTagDebugAllowed(ecb)) return false;
  if (value == -1) writer(ecb, "%s", kReservedTag);
  return true;
}

// The page writer of the foundation's listings, onto a tag's writer.
struct Sink {
  // Lives on the stack of the handler that starts a listing, so a listing function may use the
  // pointer only until it returns.
  EXTENSION_CONTROL_BLOCK* ecb;
  Writer writer;
};
// The tag writer takes variable arguments but no va_list, so the text is formatted here first and
// passed on through "%s". That also keeps percent signs in the finished text from being read as a
// second format.
int SinkWrite(void* context, const char* format, ...) {
  auto* sink = static_cast<Sink*>(context);
  va_list args;
  va_start(args, format);
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up the list it is given. It works on the copy so that args is still
  // fresh for a second pass.
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    return n;
  }
  std::string text;
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // Taken from 1024 characters up, where the small buffer has cut the text. For n = 1500 the
    // string grows to 1501 to hold the terminator, then shrinks back to 1500.
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return sink->writer(sink->ecb, "%s", text.c_str());
}

std::string ParameterText(EXTENSION_CONTROL_BLOCK* ecb) {
  const char* text = VxlRuvoParseMethod(ecb);
  return text != nullptr ? text : "";
}

std::string DebugFileName(EXTENSION_CONTROL_BLOCK* ecb) {
  char name[kControlBlockPathSize] = {};
  DWORD size = sizeof name;
  // The name comes back through the last parameter, which the interface types as DWORD*, hence the
  // cast. If there is no support function the buffer stays zeroed and the result is "", which the
  // file view shows as an empty page.
  if (ecb->ServerSupportFunction != nullptr)
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ISAPI_DEBUG, nullptr, &size, reinterpret_cast<DWORD*>(name));
  name[sizeof name - 1] = '\0';
  return name;
}

// The ring's text in order: from the oldest line to the end, then from
// the start of the data up to the oldest line.
std::string RingText(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string data;
  char chunk[8192];
  size_t n;
  // The limit is tested before each append. Reading stops at about 8 MB, and whatever follows in a
  // longer file is left out of the view.
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && static_cast<long>(data.size()) < kDebugFileLimit)
    data.append(chunk, n);
  fclose(f);
  size_t lineEnd = data.find('\n');
  if (lineEnd == std::string::npos) return std::string();
  // The header line holds, in hex, the offset that divides newer text from older. "00000100" means
  // offset 256: the text after the first line end from there on comes first, then bytes 9 to 255.
  unsigned long start = strtoul(data.substr(0, lineEnd).c_str(), nullptr, 16);
  // These bounds protect the arithmetic below: an offset under 9 would make the unsigned
  // subtraction wrap, and one past the data read has nothing to point at. Text that is not hex
  // parses as 0 and also ends here.
  if (start == 0 || start < static_cast<unsigned long>(kRingDataStart) || start > data.size()) return std::string();
  // The piece between the offset and the next line end is dropped, since it can be the rest of a
  // line whose beginning is gone. With no line end after the offset, only the part from the start
  // of the data is shown.
  size_t from = data.find('\n', start);
  std::string text;
  if (from != std::string::npos) text = data.substr(from + 1);
  text += data.substr(static_cast<size_t>(kRingDataStart), start - static_cast<size_t>(kRingDataStart));
  return text;
}

// A copy of LENGTH bytes at ADDRESS when they lie inside one block in use,
// taken while the pools cannot change.
bool CopyLiveBytes(uintptr_t address, size_t length, std::string* out) {
  // The lock is held from the snapshot until the bytes are copied. If it were released in between,
  // a block could be given back after its signature was checked and before it was read.
  OSSectionGuard pools(kSectionPools, VXL_HERE);
  std::vector<VxlPoolView> views = VxlPoolSnapshotHeld(0, true);
  for (const VxlPoolView& pool : views)
    for (const VxlPoolBlockView& block : pool.blocks) {
      if (block.signature != kUsedSignature) continue;
      uintptr_t end = block.data + block.size;
      // The length is compared with the room left instead of adding it to the address, which could
      // overflow. For a block at 0x1000 of 0x40 bytes, address 0x1030 leaves 16 bytes: a length of
      // 16 passes and 17 does not. A range running into a neighbouring block is refused too.
      if (address < block.data || address >= end || length > end - address) continue;
      out->assign(reinterpret_cast<const char*>(address), length);
      return true;
    }
  return false;
}

void HexLines(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, uintptr_t address, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 16) {
    // Each byte takes three characters, "XX ", and the last terminator needs one more: 49 in all.
    // For byte 15 the room left is 4, exactly enough.
    char hex[16 * 3 + 1] = {};
    std::string shown;
    size_t n = bytes.size() - at < 16 ? bytes.size() - at : 16;
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[at + i]);
      snprintf(hex + 3 * i, sizeof hex - 3 * i, "%02X ", c);
      shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    // Padding comes before escaping, so the column is 16 shown characters wide even when one of
    // them becomes a longer entity. With 20 bytes the second row has 4, and %-48s pads its 12 hex
    // characters so the text column still lines up.
    shown.resize(16, ' ');
    std::string escaped = VxlTagTextEscape(shown.c_str());
    writer(ecb, "%016" PRIXPTR ": %-48s- %s\r\n", address + at, hex, escaped.c_str());
  }
}

std::string LocalTime(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[64];
  strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
  return text;
}

// Holds its own strings, so a row stays valid after the lock is released and the request it
// describes has ended.
struct ActiveCopy {
  int socket;
  unsigned long long group;
  std::string uri;
  int received;
  std::string file;
  int line;
  time_t time;
};

}  // namespace

int DebugFormAvailable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s", "</pre>Provide link to debug forms.<pre>");
    return 1;
  }
  RUVORegisterArchive(VxlTagRequest(ecb)->workingSet, "/", "debug.zip");
  writer(ecb, "<br><a href=/debug.htm><b>Debug</b></a>");
  return 1;
}

int DebugFileInformation(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  std::string name = DebugFileName(ecb);
  if (value == -1) {
    std::string shown = VxlTagTextEscape(name.c_str());
    writer(ecb, "</pre>Retrieve the contents of the current debug file <b>%s</b> for viewing.<pre>", shown.c_str());
    return 1;
  }
  std::string parameters = ParameterText(ecb);
  // New category settings are applied before the file is read, so one request can change them and
  // show the file.
  if (!parameters.empty()) DebugSetCategoryForm(parameters.c_str());
  std::string text = name.empty() ? std::string() : RingText(name);
  // The log is escaped as a whole so that markup in a logged line shows as text and cannot close
  // the PRE block.
  std::string escaped = VxlEscapeHtml(text);
  writer(ecb, "<PRE>");
  TagWriteLiteral(ecb, writer, escaped.c_str());
  writer(ecb, "</PRE>");
  return 1;
}

int DebugPoolInformation(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s", "</pre>Dump the internal memory pools.<pre>");
    return 1;
  }
  std::string query = ParameterText(ecb);
  Sink sink{ecb, writer};
  writer(ecb, "<PRE>");
  VxlRuvoDumpMemoryObject(&sink, query.c_str(), SinkWrite);
  writer(ecb, "</PRE>");
  return 1;
}

int DebugMemoryHexDump(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s", "</pre>Dump a memory address.<pre>");
    return 1;
  }
  std::string addressText = VxlTagParameter(ecb, "Address=");
  std::string sizeText = VxlTagParameter(ecb, "Size=");
  // The address is read as hex and the size as decimal. Text that does not parse gives 0, and a
  // size of 0 prints the heading with no rows.
  uintptr_t address = static_cast<uintptr_t>(strtoull(addressText.c_str(), nullptr, 16));
  long size = strtol(sizeText.c_str(), nullptr, 10);
  if (size < 0) size = 0;
  // A size of 70000 becomes 65536, and the heading below shows the reduced number. The same
  // heading appears when the range is not in a live block; only the rows are then missing.
  if (static_cast<size_t>(size) > kHexDumpLimit) size = static_cast<long>(kHexDumpLimit);
  writer(ecb, "<PRE>");
  writer(ecb, "Display <b>%d</b> bytes starting at <b>%016" PRIXPTR "</b>\r\n", static_cast<int>(size), address);
  std::string bytes;
  // Only memory of a block in use is read: any other address could be
  // unmapped or hold what the pools already gave back.
  if (size > 0 && CopyLiveBytes(address, static_cast<size_t>(size), &bytes)) HexLines(ecb, writer, address, bytes);
  writer(ecb, "</PRE>");
  return 1;
}

int DebugCategoriesForm(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s", "</pre>Output the debug categories as a form.<pre>");
    return 1;
  }
  std::string parameters = ParameterText(ecb);
  // Done before the form is written, so the form is built after the posted choice has been
  // applied.
  if (!parameters.empty()) DebugSetCategoryForm(parameters.c_str());
  Sink sink{ecb, writer};
  DebugCategoryForm(&sink, SinkWrite);
  return 1;
}

int DebugAppletConsole(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s",
           "</pre>Enable the login applet console when the 'applet' debug category is enabled.<pre>");
    return 1;
  }
  if (DebugCategory(kDebugApplet)) writer(ecb, "<PARAM NAME=DebugAppletConsole VALUE=true>");
  RUVOWorkingSet* ws = VxlTagRequest(ecb)->workingSet;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // Unlike the other handlers here, this one can return 0: it does so once value has reached the
  // time slot, and 1 while it is below. The slot is read under the working set's lock.
  return value < ws->timeSlots[kWsTimeExtensions] ? 1 : 0;
}

int DebugActiveRequests(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  // The constructor is written for a description call as well, so value -1 shows the object's
  // fields without any live data.
  writer(ecb,
         "function ObjectActiveHTTPRequest(Socket, MemoryGroup, FullUri, BytesReceived, File, Line, Time)\r\n{\r\n"
         "  this.Socket = Socket;\r\n  this.MemoryGroup = MemoryGroup;\r\n  this.FullUri = FullUri;\r\n"
         "  this.BytesReceived = BytesReceived;\r\n  this.File = File;\r\n  this.Line = Line;\r\n"
         "  this.Time = Time;\r\n}\r\n");
  if (value == -1) return 1;
  RUVOWorkingSet* ws = VxlTagRequest(ecb)->workingSet;
  std::vector<ActiveCopy> rows;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Requests stay alive while the list is read.
    ++ws->requestFreeBlock;
    for (const VxlActiveRequest* a = ws->activeList; a != nullptr; a = a->next) {
      const HTTPRequestPacket* r = a->request;
      // The request thread stores its place without the lock.
      const char* file = __atomic_load_n(&a->file, __ATOMIC_RELAXED);
      // The atomic loads avoid torn values, but the file, line and time are read one by one and
      // may come from two different moments.
      ActiveCopy row{a->socket, 0, std::string(), 0, file != nullptr ? file : "", __atomic_load_n(&a->line, __ATOMIC_RELAXED),
                     __atomic_load_n(&a->time, __ATOMIC_RELAXED)};
      if (r != nullptr) {
        row.group = r->poolGroup;
        row.received = __atomic_load_n(&r->received, __ATOMIC_RELAXED);
        if (r->url != nullptr) {
          row.uri = r->url;
        } else {
          const auto* b = reinterpret_cast<const unsigned char*>(&r->clientAddress);
          char text[16];
          snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
          row.uri = text;
        }
      }
      rows.push_back(row);
    }
    // Must match the increment above on every way out of this block. Add no early return between
    // them, or the count stays raised.
    --ws->requestFreeBlock;
  }
  writer(ecb, "ActiveHTTPRequest = new Array();\r\n");
  int index = 0;
  for (const ActiveCopy& row : rows) {
    // These values go inside quoted script strings, so a quote or line break in a URL must not end
    // the string early.
    std::string uri = VxlEscapeScript(row.uri);
    std::string file = VxlEscapeScript(row.file);
    std::string when = LocalTime(row.time);
    writer(ecb,
           "ActiveHTTPRequest[%d] = new ObjectActiveHTTPRequest(%d,\r\n\"%016llX\",\r\n\"%s\",\r\n%d,\r\n\"%s\",\r\n"
           "%d,\r\n\"%s\");\r\n",
           index++, row.socket, row.group, uri.c_str(), row.received, file.c_str(), row.line, when.c_str());
  }
  writer(ecb, "ActiveRequestCount = %d;\r\n", index);
  return 1;
}

int DebugMemoryObject(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  writer(ecb,
         "function ObjectMemoryRoot(TotalMemory, FreeMemory)\r\n{\r\n  this.TotalMemory = TotalMemory;\r\n"
         "  this.FreeMemory = FreeMemory;\r\n}\r\n"
         "function ObjectMemoryPool(Root, Pool, MemoryGroup, PoolSize, LargestSize, Name)\r\n{\r\n"
         "  this.Root = Root;\r\n  this.Pool = Pool;\r\n  this.MemoryGroup = MemoryGroup;\r\n"
         "  this.PoolSize = PoolSize;\r\n  this.LargestSize = LargestSize;\r\n  this.Name = Name;\r\n}\r\n");
  if (value == -1) return 1;
  writer(ecb, "MemoryRoot = new Array();\r\nMemoryPool = new Array();\r\n");
  Sink sink{ecb, writer};
  // The dump writes through the sink into the page, after the two arrays it relies on have been
  // declared.
  VxlRuvoDumpMemoryPoolObject(&sink, SinkWrite);
  return 1;
}

int DebugSearchPaths(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s", "</pre>List the places searched for the current form.<pre>");
    return 1;
  }
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  RUVOWorkingSet* ws = request->workingSet;
  char path[kFormPathSize] = {};
  const RUVOIsapiExtensionRecord* extension = nullptr;
  std::string url = VxlTagParameter(ecb, "Url=");
  if (!url.empty()) {
    RUVOIsapiReference* ref = VxlRuvoMapUrlToExtension(ws, url.c_str());
    if (ref == nullptr) return 1;
    extension = static_cast<const RUVOIsapiExtensionRecord*>(ref);
    // The name is a fixed array that may fill its whole room without a terminator, hence strnlen
    // here and "%.*s" for UrlBase below.
    size_t skip = strnlen(ref->Name, sizeof ref->Name);
    // The extension's own prefix is cut from the URL: a name of 6 characters drops the first 6,
    // and leading slashes go next. A name of one character is not cut, and the slash loop takes
    // care of a plain "/".
    std::string relative = skip > 1 && url.size() >= skip ? url.substr(skip) : url;
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    // The rest of the URL comes from the browser and is joined to a directory, so it is checked
    // before the join. An empty rest is allowed and searches the base itself.
    if (!relative.empty() && !VxlRuvoSafeRelativePath(relative.c_str())) return 1;
    int n = snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(sizeof ref->UrlBase), ref->UrlBase,
                     relative.c_str());
    // A path that does not fit ends the tag, because a cut path would name a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 1;
  } else {
    snprintf(path, sizeof path, "%.*s", static_cast<int>(sizeof request->translatedPath), request->translatedPath);
  }
  if (path[0] == '\0') return 1;
  VxlFormSearch found{};
  // The search lists the places through the writer as it goes; the result in found is not used
  // here.
  VxlRuvoSearchHtmlForm(request, extension, path, &found, writer, value);
  return 1;
}

int DebugHoldRequests(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr || Refused(ecb, writer, value)) return 1;
  if (value == -1) {
    writer(ecb, "%s",
           "</pre>Display the currently defined requests placed on hold for memory examination.<pre>");
    return 1;
  }
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  RUVOWorkingSet* ws = request->workingSet;
  std::string url = VxlTagParameter(ecb, "HoldUrl=");
  std::string action = VxlTagParameter(ecb, "Hold=");
  // Form values arrive with '+' for a space, so "Hold+Url" has to become "Hold Url" before it is
  // compared with the button texts.
  for (char& c : action)
    if (c == '+') c = ' ';
  std::vector<std::string> held;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (!url.empty() && strcasecmp(action.c_str(), "Hold Url") == 0) {
      bool present = false;
      // A URL already on the list is not added again, so repeating the same request leaves the
      // list as it was.
      for (VxlHeldUrl* h = ws->heldUrls; h != nullptr; h = h->next) present = present || strcmp(h->url, url.c_str()) == 0;
      if (!present) {
        auto* entry = VxlRuvoNew<VxlHeldUrl>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
        // The entry and its text are two separate pool blocks, both owned by the list, so a
        // release has to free both. The extra byte holds the terminator.
        entry->url = static_cast<char*>(VxlRuvoCallocMemory(&ws->poolRoot, &ws->poolGroup, 1, url.size() + 1, VXL_HERE));
        memcpy(entry->url, url.c_str(), url.size() + 1);
        entry->next = ws->heldUrls;
        ws->heldUrls = entry;
      }
    } else if (!url.empty() && strcasecmp(action.c_str(), "Release Url") == 0) {
      // The loop walks the links rather than the entries, so removing the first entry needs no
      // special case. After a removal the link already points at the next entry and must not be
      // advanced.
      for (VxlHeldUrl** h = &ws->heldUrls; *h != nullptr;) {
        if (strcmp((*h)->url, url.c_str()) != 0) {
          h = &(*h)->next;
          continue;
        }
        VxlHeldUrl* gone = *h;
        *h = gone->next;
        VxlRuvoFreeMemory(gone->url, VXL_HERE);
        VxlRuvoFreeMemory(gone, VXL_HERE);
      }
    }
    // The texts are copied while the lock still protects them; another request could free an entry
    // as soon as it is released. The copy is taken after the change, so the page shows its result.
    for (const VxlHeldUrl* h = ws->heldUrls; h != nullptr; h = h->next) held.push_back(h->url);
  }
  writer(ecb,
         "<SCRIPT LANGUAGE=JavaScript>\r\nif (\"<!.StringCheckSecurity=Debug>\" == \"ReadWrite\") {\r\n"
         "document.write(\"<table border=1><tr><th>Hold Requests</th></tr>\");\r\n");
  for (const std::string& h : held) {
    // Inside a script string: the link's query part is URL-encoded and its
    // text HTML-escaped, then both are made safe for the string.
    std::string link = VxlEscapeScript(" <a href='?HoldUrl=" + VxlEscapeUrl(h) + "&Hold=Release+Url'>" +
                                       VxlEscapeHtml(h) + "</a>");
    writer(ecb, "document.write(\"<tr><td>%s</td></tr>\");\r\n", link.c_str());
  }
  writer(ecb,
         "document.write(\"</table><form method=GET><input type=text name=HoldUrl>"
         "<input type=submit name=Hold value='Hold Url'><input type=submit name=Hold value='Release Url'>"
         "</form>\");\r\n}\r\n</SCRIPT>\r\n");
  return 1;
}
