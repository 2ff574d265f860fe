// The navigation tag (the agent configurations and their navigation files
// as a script) and the tag table tag (every tag a page can use, with its
// description, as table rows).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/escape.h"
#include "server/base/ini_files.h"
#include "server/base/os_layer.h"
#include "server/pages/system_tags.h"
#include "server/pages/template_files.h"

namespace {

using Writer = RUVOTagWriter;

// A navigation file larger than this is not shown.
constexpr long kNavigationFileLimit = 256 * 1024;

// Position k labels keys[k] where ObjectNavigationTag prints them, so a label moved here would
// name the wrong value.
const char* const kKeyLabels[kAgentKeyCount] = {"Name",        "Description", "Version", "NavigationFile",
                                                "HelpContents", "HelpIndex",   "HelpMap"};

// A value from a configuration file inside a script comment: it can
// neither end the comment line nor the script element.
std::string Comment(const std::string& text) { return VxlEscapeScript(text); }

// The size is checked after each chunk of 4096 bytes, so text never grows more than one chunk past
// the limit. A file of exactly 262144 bytes is accepted and one of 262145 is not. The caller's
// string is touched only on success.
bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  bool ok = true;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, n);
    if (static_cast<long>(text.size()) > kNavigationFileLimit) {
      ok = false;
      break;
    }
  }
  fclose(f);
  if (ok) *out = text;
  return ok;
}

// A private copy of one agent and its configuration files. ObjectNavigationTag fills it inside the
// section and then reads files and writes the page from it with the section released.
struct AgentCopy {
  std::string name, directory;
  struct File {
    std::string fileName;
    std::string keys[kAgentKeyCount];
  };
  std::vector<File> files;
};

// The writer takes a printf format, so the doubled percent sign reaches the page as one. The tag
// name opens and closes the translatable text, as in <!=UserTags>User Defined Tags<!/UserTags>.
void Heading(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const char* tag, const char* text) {
  writer(ecb,
         "<tr> <td colspan=2 width=100%% bgcolor=#006699>  <font color=#FFFFFF size=4 face=Arial>   <b>    "
         "<!=%s>%s<!/%s>\r\n   </b>  </font> </td></tr>",
         tag, text, tag);
}

void TagRows(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const RUVOHtmlTag* table) {
  // The table ends at the entry whose name is null; a null table gives no rows.
  for (const RUVOHtmlTag* t = table; t != nullptr && t->name != nullptr; ++t) {
    std::string name = VxlTagTextEscape(t->name);
    writer(ecb, "<tr> <td>&lt;!.%s&gt; </td> <td> <pre>", name.c_str());
    // A callback called with -1 writes its description instead of its data. The descriptions in
    // this file start by closing the <pre> opened above and end by opening a new one, so the
    // closing text below still has an element to close.
    if (t->callback != nullptr && t->callback != TableDisplayTags) t->callback(ecb, writer, -1);
    if (t->callback == TableDisplayTags)
      writer(ecb, "%s", "</pre>Display the currently defined forms processing tags as an HTML table.<pre>");
    writer(ecb, " </pre> </td></tr>\r\n");
  }
}

}  // namespace

int ObjectNavigationTag(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (writer == nullptr || request == nullptr || request->workingSet == nullptr) return 0;
  if (value == -1) {
    writer(ecb, "%s", "</pre>Creates a script comment with the agent configurations and their navigation files.<pre>");
    return 0;
  }
  RUVOWorkingSet* ws = request->workingSet;
  std::vector<AgentCopy> agents;
  {
    // The lists may only be walked inside this section. Everything needed later is copied here, so
    // that no file is read and nothing is sent while it is held.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    for (const VxlAgent* a = ws->agents; a != nullptr; a = a->next) {
      AgentCopy copy;
      // strnlen bounds the copy by the field's size, so a field filled to its last byte without a
      // terminator is not read past its end.
      copy.name.assign(a->name, strnlen(a->name, sizeof a->name));
      copy.directory.assign(a->directory, strnlen(a->directory, sizeof a->directory));
      for (const VxlAgentIniFile* f = a->files; f != nullptr; f = f->next) {
        AgentCopy::File file;
        file.fileName.assign(f->fileName, strnlen(f->fileName, sizeof f->fileName));
        for (int k = 0; k < kAgentKeyCount; ++k) file.keys[k].assign(f->keys[k], strnlen(f->keys[k], sizeof f->keys[k]));
        copy.files.push_back(file);
      }
      agents.push_back(copy);
    }
  }
  // The lines written up to the end marker start with "//" so that the browser skips them as
  // script comments; the navigation files' own contents are the exception.
  writer(ecb, "<SCRIPT LANGUAGE=JavaScript>   \r\n<!-- hide the script           \r\n// START <ObjectNavigationTag> \r\n");
  for (const AgentCopy& a : agents) {
    writer(ecb, "// \r\n// RUVOName=%s  UrlBase=%s\r\n// ------------------------------------------\r\n",
           Comment(a.name).c_str(), Comment(a.directory).c_str());
    for (const AgentCopy::File& f : a.files) {
      writer(ecb, "//   IniFileName=%s\r\n", Comment(f.fileName).c_str());
      for (int k = 0; k < kAgentKeyCount; ++k)
        if (!f.keys[k].empty()) writer(ecb, "//   %s=%s\r\n", kKeyLabels[k], Comment(f.keys[k]).c_str());
      // A configuration file without this key is still listed with its other keys, but gets
      // neither contents nor a "Not Found" line.
      const std::string& navigation = f.keys[kAgentNavigationFile];
      if (navigation.empty()) continue;
      // Filled only when the path check passes, since that check stands before the read and a
      // refused name is never opened. A refused, missing or oversized file all end in the same
      // "Not Found" line.
      std::string contents;
      // The file name comes from a configuration file: it must stay below
      // the agent's directory.
      bool found = VxlRuvoSafeRelativePath(navigation.c_str()) && ReadWhole(a.directory + "/" + navigation, &contents);
      if (found) {
        writer(ecb, "//   Contents of NavigationFile=%s\r\n", Comment(navigation).c_str());
        // The file is the agent's own script; it is not expanded again.
        TagWriteLiteral(ecb, writer, contents.c_str());
        writer(ecb, "\r\n\r\n");
      } else {
        writer(ecb, "//   NavigationFile=%s Not Found\r\n", Comment(navigation).c_str());
      }
    }
  }
  writer(ecb, " \r\n// END <ObjectNavigationTag>\r\n// stop hiding script -->\r\n</SCRIPT>\r\n");
  return 0;
}

// Writes table rows only, so the page has to supply the table element around the tag. The result
// is 1 on each path, including the one without a request.
int TableDisplayTags(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (writer == nullptr || request == nullptr) return 1;
  if (value == -1) {
    writer(ecb, "%s", "</pre>Display the currently defined forms processing tags as an HTML table.<pre>");
    return 1;
  }
  Heading(ecb, writer, "ProcessTags", "Process Tags");
  // Starts at the top of the request's tag stack, so the entry pushed last is listed first. A
  // request without a stack gives a heading with no rows.
  for (const VxlTagEntry* e = request->tagStack != nullptr ? request->tagStack->top : nullptr; e != nullptr;
       e = e->next) {
    std::string name = VxlTagTextEscape(e->name);
    std::string text = VxlTagTextEscape(e->value);
    writer(ecb, "<tr> <td>&lt;!.%s&gt; </td>", name.c_str());
    writer(ecb, " <td>%s </td></tr>\r\n", text.c_str());
  }
  Heading(ecb, writer, "UserTags", "User Defined Tags");
  // A request that uses the system table itself would otherwise have the same tags listed twice,
  // here and under the next heading.
  if (request->tagTable != SystemFormTags) TagRows(ecb, writer, request->tagTable);
  Heading(ecb, writer, "SystemTags", "System Tags");
  TagRows(ecb, writer, SystemFormTags);
  Heading(ecb, writer, "ExportedTags", "Exported Tags");
  return 1;
}
