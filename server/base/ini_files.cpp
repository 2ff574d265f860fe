// INI text files: the line reader shared by every INI consumer, the section
// table of "vxlruvd.ini" with its loaders and writer, the generated
// "vxlruvd.ini" of the data directory, home page file records and the agent
// list built from every extension's INI files.
#include "server/base/ini_files.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/pool.h"
#include "server/base/shared_file.h"
#include "server/base/working_set.h"

namespace {

constexpr int kIniWaitSeconds = 3;
// Larger files are read up to here; no configuration file is near it.
constexpr size_t kIniMaximumSize = 16u * 1024 * 1024;
// The reader passes O_CREAT too, so this is the mode for a file that it creates.
constexpr mode_t kIniMode = 0644;
// The generated file may carry option values (a proxy, say): owner only.
constexpr mode_t kGeneratedIniMode = 0600;
constexpr char kMask[] = "********";

constexpr char kGeneratedComment[] =
    "; This is a generated file.  It will be modified each time an\r\n"
    "; RUVO is started.  Editing changes made to this file will not\r\n"
    "; be reflected until the affected RUVO's are restarted.  The\r\n"
    "; proper way to make configuration changes is to use the OPTIONS\r\n"
    "; link on the home page.\r\n"
    "\r\n";
constexpr char kAgentSection[] = "AgentConfiguration";
constexpr char kHomePageSection[] = "HomePageFiles";
constexpr char kNonRuvoAgent[] = "NonRUVO";
// The position here is the index into an agent file's keys. Names may be abbreviated and the first
// match wins, so the order matters: "N" means Name, "Nav" means NavigationFile and "Help" means
// HelpContents.
const char* const kAgentKeyNames[kAgentKeyCount] = {"Name",         "Description", "Version", "NavigationFile",
                                                     "HelpContents", "HelpIndex",   "HelpMap"};

// CR and LF count as white space, which lets GetIniLine pass over blank lines and indentation in
// one loop.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// NAME is a case-insensitive prefix of WORD (the empty name is a prefix of all).
bool IsPrefixOf(const char* name, const char* word) {
  // The file's name is the shorter side here, so keys can be abbreviated. StartsWithNoCase tests
  // the other way round, with the fixed word as the shorter side.
  const size_t n = strlen(name);
  return n <= strlen(word) && strncasecmp(name, word, n) == 0;
}

bool StartsWithNoCase(const char* text, size_t length, const char* start) {
  const size_t n = strlen(start);
  // The length is tested first because the text is a slice of a larger buffer and has no
  // terminator of its own.
  return length >= n && strncasecmp(text, start, n) == 0;
}

bool ContainsNoCase(const char* text, size_t length, const char* word) {
  const size_t n = strlen(word);
  // Written as a sum because length - n would wrap to a huge unsigned number when the word is
  // longer than the text.
  for (size_t i = 0; i + n <= length; ++i)
    if (strncasecmp(text + i, word, n) == 0) return true;
  return false;
}

// Trims [*begin, *end) of white space at both ends.
void Trim(const char** begin, const char** end) {
  while (*begin < *end && IsWhite(**begin)) ++*begin;
  while (*end > *begin && IsWhite((*end)[-1])) --*end;
}

// Copies a field when it fits its buffer; a longer text gives an empty field.
void PutField(const char* begin, const char* end, char* buffer, int size) {
  // A null or zero-sized buffer is allowed, so a caller can ask for just the name or just the
  // value.
  if (!buffer || size <= 0) return;
  const size_t n = static_cast<size_t>(end - begin);
  // Strictly less, to leave room for the terminator: 4 characters need a buffer of 5. Callers see
  // an overlong field as missing, not as a shortened value that could pass for a real one.
  if (n < static_cast<size_t>(size)) {
    memcpy(buffer, begin, n);
    buffer[n] = '\0';
  } else {
    buffer[0] = '\0';
  }
}

// A line for the trace, with the value of account and password lines hidden.
void TraceLine(const char* line, int length) {
  // Leaves before any scanning or string building when the category is off, as this runs for each
  // line GetIniLine delivers with a length.
  if (!DebugCategory(kDebugConfiguration)) return;
  const char* eq = static_cast<const char*>(memchr(line, '=', static_cast<size_t>(length)));
  const size_t nameLength = eq ? static_cast<size_t>(eq - line) : static_cast<size_t>(length);
  const char* nb = line;
  const char* ne = line + nameLength;
  Trim(&nb, &ne);
  const size_t trimmed = static_cast<size_t>(ne - nb);
  // The name must begin with "Account" or contain "Password" anywhere, in any case.
  // "AdminPassword=x" is traced as "AdminPassword=********", while the length printed is still
  // that of the real line.
  if (StartsWithNoCase(nb, trimmed, "Account") || ContainsNoCase(nb, trimmed, "Password")) {
    std::string shown(line, nameLength);
    shown += eq ? "=" : "";
    shown += kMask;
    const int n = static_cast<int>(shown.size());
    DebugOutput("GetIniLine: %d '%*.*s'\n", length, n, n, shown.c_str());
    return;
  }
  // The precision bounds the output, because the line is not terminated and the rest of the file
  // follows it.
  DebugOutput("GetIniLine: %d '%*.*s'\n", length, length, length, line);
}

// Appends ENTRY to a ";"-joined list held in the working set's pool.
void AppendEntry(RUVOWorkingSet* ws, char** list, const char* entry, size_t entryLength) {
  // The caller holds section 2, since the list pointer is replaced and the old block freed. A
  // pointer into the old list is stale after this call.
  const size_t old = *list ? strlen(*list) : 0;
  char* joined = static_cast<char*>(
      VxlRuvoCallocMemory(&ws->poolRoot, &ws->poolGroup, old + entryLength + 2, 1, VXL_HERE));
  size_t at = 0;
  if (old) {
    memcpy(joined, *list, old);
    at = old;
    joined[at++] = ';';
  }
  memcpy(joined + at, entry, entryLength);
  joined[at + entryLength] = '\0';
  if (*list) VxlRuvoFreeMemory(*list, VXL_HERE);
  *list = joined;
}

// Records name[=value] in the option text, replacing an earlier entry of
// that name. Section 2 held.
void RecordOption(RUVOWorkingSet* ws, const char* name, const char* value) {
  // The other entries are gathered first and the new one goes to the end: recording "a" with value
  // "3" in "A=1;B=2" leaves "B=2;a=3".
  std::string kept;
  if (ws->optionText) {
    const char* p = ws->optionText;
    while (*p) {
      const char* end = strchr(p, ';');
      if (!end) end = p + strlen(p);
      const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
      const size_t nameLength = static_cast<size_t>((eq ? eq : end) - p);
      // Both lengths must agree, or a name would also remove longer names that start with it.
      const bool same = nameLength == strlen(name) && strncasecmp(p, name, nameLength) == 0;
      if (!same) {
        if (!kept.empty()) kept += ';';
        kept.append(p, end);
      }
      // Steps over the ";", but stays on the terminator so that the loop ends there.
      p = *end ? end + 1 : end;
    }
    VxlRuvoFreeMemory(ws->optionText, VXL_HERE);
    ws->optionText = nullptr;
  }
  std::string entry(name);
  // An empty value is kept as a bare name without "=", the form that LoadRUVDConfiguration reads
  // back.
  if (*value) entry += std::string("=") + value;
  if (!kept.empty()) AppendEntry(ws, &ws->optionText, kept.data(), kept.size());
  AppendEntry(ws, &ws->optionText, entry.data(), entry.size());
}

// Returns the file as one terminated block from the working set's pool, which the caller frees or
// keeps. Null means a missing argument or a failed open; an empty file gives an empty string
// instead.
char* ReadWholeFile(RUVOWorkingSet* ws, const char* path, int flags) {
  if (!ws || !path) return nullptr;
  // Held over the open, the read and the close, the same section that VxlRuvoSaveVxlruvdIniFile
  // holds while it writes.
  OSSectionGuard shared(kSectionSharedFiles, VXL_HERE);
  const int fd = VxlRuvoOpenSharedFileWithWait(path, flags | O_CREAT, F_WRLCK, kIniMode, kIniWaitSeconds);
  if (fd < 0) return nullptr;
  struct stat status{};
  size_t size = 0;
  if (fstat(fd, &status) == 0 && status.st_size > 0) size = static_cast<size_t>(status.st_size);
  // The status starts zeroed, so a failed fstat also ends here with size 0. Devices and pipes are
  // treated as empty.
  if (!S_ISREG(status.st_mode)) size = 0;
  if (size > kIniMaximumSize) size = kIniMaximumSize;
  char* text = static_cast<char*>(VxlRuvoCallocMemory(&ws->poolRoot, &ws->poolGroup, size + 1, 1, VXL_HERE));
  size_t have = 0;
  OSReadAll(fd, text, size, 0, &have);
  // Terminated at the count actually read, which can be below the size that fstat gave.
  text[have] = '\0';
  close(fd);
  return text;
}

bool WriteAll(int fd, const char* data, size_t size) {
  // The order matters: the new text overwrites from offset 0, then the file is cut, then flushed.
  // When 300 bytes replace 500, the cut is what removes the last 200 old bytes.
  if (OSWriteAllAt(fd, data, size, 0) != 0) return false;
  return ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
}

void ReleaseIniTexts(RUVOWorkingSet* ws) {
  // By reference, so that the slot itself becomes null. A null slot is what makes the loaders read
  // the file again.
  for (char*& text : ws->iniTexts) {
    if (text) VxlRuvoFreeMemory(text, VXL_HERE);
    text = nullptr;
  }
}

// The file part of a home page record's value (up to ";", trimmed) and the
// flags of its "&"-separated options.
void SplitHomePageValue(const char* value, char* file, int fileSize, int* options) {
  // For example "index.htm; CopyNewer & UseAlways" gives the file "index.htm" and the flags
  // kHomePageNewer and kHomePageAlways.
  const char* semicolon = strchr(value, ';');
  const char* end = semicolon ? semicolon : value + strlen(value);
  const char* begin = value;
  Trim(&begin, &end);
  PutField(begin, end, file, fileSize);
  int flags = 0;
  // Without a ";" the loop does not run and the flags are 0. Option words match by their
  // beginning, and unknown ones are ignored.
  for (const char* p = semicolon ? semicolon + 1 : end; semicolon && *p;) {
    const char* stop = strchr(p, '&');
    if (!stop) stop = p + strlen(p);
    const char* ob = p;
    const char* oe = stop;
    Trim(&ob, &oe);
    const size_t n = static_cast<size_t>(oe - ob);
    if (StartsWithNoCase(ob, n, "CopyAlw") || StartsWithNoCase(ob, n, "UseAlw")) flags |= kHomePageAlways;
    if (StartsWithNoCase(ob, n, "CopyNewer") || StartsWithNoCase(ob, n, "UseNewer")) flags |= kHomePageNewer;
    if (StartsWithNoCase(ob, n, "CopyVersion") || StartsWithNoCase(ob, n, "UseVersion")) flags |= kHomePageVersion;
    p = *stop ? stop + 1 : stop;
  }
  if (options) *options = flags;
}

VxlAgent* NewAgent(RUVOWorkingSet* ws, const char* name, const char* directory) {
  // The block is charged to the working set's pool and is released by DeleteAgentConfiguration.
  // Name and directory are cut if they exceed their fields.
  VxlAgent* agent = VxlRuvoNew<VxlAgent>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  snprintf(agent->name, sizeof agent->name, "%s", name);
  snprintf(agent->directory, sizeof agent->directory, "%s", directory);
  VxlRuvoStringCharSubstitution(agent->directory, '\\', '/');
  return agent;
}

// Context handed through the extension walk. The tail is the address of the link to fill next, so
// appending needs no special case for an empty list.
struct AgentListBuilder {
  RUVOWorkingSet* ws;
  VxlAgent** tail;
};

void AddExtensionAgent(void* context, const char* name, const char* urlBase) {
  auto* builder = static_cast<AgentListBuilder*>(context);
  // Extensions with no name or a name of one character get no agent.
  if (!name || strlen(name) <= 1) return;
  if (DebugCategory(kDebugHomePage)) DebugOutput("SetupAgentConfiguration: isapi->Name='%s'\n", name);
  VxlAgent* agent = NewAgent(builder->ws, name, urlBase ? urlBase : "");
  *builder->tail = agent;
  // Moving the tail to the new agent's link keeps the agents in the order of the walk.
  builder->tail = &agent->next;
}

// The ".ini" files (extension from the first "." of the name, any case) of
// the search PATTERN, appended to the agent's file list.
void AddIniFiles(RUVOWorkingSet* ws, VxlAgent* agent, const char* pattern) {
  OSFindRecord record{};
  const intptr_t handle = OSFindFirstFile(pattern, &record);
  // No search was opened, so there is no handle to close.
  if (handle == -1) return;
  VxlAgentIniFile** tail = &agent->files;
  while (*tail) tail = &(*tail)->next;
  do {
    // Taking the first dot means that "a.ini" matches but "a.b.ini" does not, as its extension
    // counts as ".b.ini".
    const char* dot = strchr(record.name, '.');
    // In a do-while loop, continue jumps to the condition, so the next directory entry is still
    // fetched.
    if ((record.attributes & kFindDirectory) || !dot || strcasecmp(dot, ".ini") != 0) continue;
    // A name that does not fit is skipped, because a shortened one would later open a different
    // file.
    if (strlen(record.name) >= sizeof(VxlAgentIniFile::fileName)) continue;
    VxlAgentIniFile* file = VxlRuvoNew<VxlAgentIniFile>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
    snprintf(file->fileName, sizeof file->fileName, "%s", record.name);
    *tail = file;
    tail = &file->next;
  } while (OSFindNextFile(handle, &record) == 0);
  OSFindClose(handle);
}

// Fills the keys of one file from its agent section. The text is needed just for this call and is
// freed at the end, so the values are copied out.
void ReadAgentFile(RUVOWorkingSet* ws, const VxlAgent* agent, VxlAgentIniFile* file) {
  std::string path = std::string(agent->directory) + "/" + file->fileName;
  if (DebugCategory(kDebugHomePage)) DebugOutput("ReadAllIniFiles: read ini file='%s'\n", path.c_str());
  char* text = VxlRuvoReadOnlyIniFile(ws, path.c_str());
  if (!text) return;
  if (DebugCategory(kDebugHomePage)) DebugOutput("ParseIni: Contents of='%s'\n", path.c_str());
  const char* cursor = nullptr;
  int length = 0;
  char name[kIniNameSize];
  char value[kIniAgentKeySize];
  // A length of 0 with a line returned means the next section header, which ends the agent section
  // just as the end of the text does.
  while (VxlRuvoGetSectionRecord(text, kAgentSection, &cursor, &length, name, sizeof name, value, sizeof value) &&
         length > 0) {
    // An empty value does not erase a key that an earlier line set; a later value that is not
    // empty replaces it.
    if (!value[0]) continue;
    for (int key = 0; key < kAgentKeyCount; ++key) {
      // A line without "=" has an empty name, which matches the first key, so the whole line is
      // stored under Name.
      if (IsPrefixOf(name, kAgentKeyNames[key])) {
        snprintf(file->keys[key], sizeof file->keys[key], "%s", value);
        break;
      }
    }
  }
  VxlRuvoFreeMemory(text, VXL_HERE);
}

}  // namespace

// Rows pair a section with its reader and writer. Without a reader the section's lines are
// dropped, and without a writer it is left out of the generated file. Row order is the order of
// writing, and the row with a null header ends the table.
const VxlIniSection DefaultIniSectionFunctions[] = {
    {"[HomePageFiles]", nullptr, nullptr},
    {"[LoginUrls]", LoadLoginUrls, nullptr},
    {"[DefaultUserGroups]", nullptr, nullptr},
    {"[ManagementServers]", nullptr, nullptr},
    {"[RUVDConfiguration]", LoadRUVDConfiguration, SaveRUVDConfiguration},
    {nullptr, nullptr, nullptr},
};

char* VxlRuvoReadIniFile(RUVOWorkingSet* ws, const char* path) { return ReadWholeFile(ws, path, O_RDWR); }

char* VxlRuvoReadOnlyIniFile(RUVOWorkingSet* ws, const char* path) { return ReadWholeFile(ws, path, O_RDONLY); }

// Returns the next line that is neither blank nor a comment, as a pointer into the text, with its
// length since it is not terminated. Leading white space is skipped and trailing white space kept.
// The text must outlive both the line and the cursor.
const char* GetIniLine(const char* text, const char** cursor, int* length, int sectionMode) {
  int ignored = 0;
  if (!length) length = &ignored;
  *length = 0;
  const char* p = (cursor && *cursor) ? *cursor : text;
  if (!p) return nullptr;
  for (;;) {
    while (*p && IsWhite(*p)) ++p;
    if (!*p) {
      // The cursor rests on the terminator, so further calls also return null instead of starting
      // again at the top.
      if (cursor) *cursor = p;
      return nullptr;
    }
    const size_t n = strcspn(p, "\r\n");
    const char* next = p + n;
    // Two separate tests accept CR LF, a lone CR or a lone LF as one line ending.
    if (*next == '\r') ++next;
    if (*next == '\n') ++next;
    if (*p == ';') {
      p = next;
      continue;
    }
    // Outside section mode a header stops the reading: the cursor stays on it and the length stays
    // 0. Calling again returns the same header, so a caller cannot run on into the next section.
    if (!sectionMode && *p == '[') {
      if (cursor) *cursor = p;
      return p;
    }
    if (cursor) *cursor = next;
    *length = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    TraceLine(p, *length);
    return p;
  }
}

// Splits at the first "=", so " Url = /a?b=c " gives the name "Url" and the value "/a?b=c". Both
// outputs are cleared first and hold empty strings if the line is null or empty.
void GetNameValuePair(const char* line, int length, char* name, int nameSize, char* value, int valueSize) {
  if (name && nameSize > 0) name[0] = '\0';
  if (value && valueSize > 0) value[0] = '\0';
  if (!line || length <= 0) return;
  const char* end = line + length;
  const char* eq = static_cast<const char*>(memchr(line, '=', static_cast<size_t>(length)));
  const char* nb = line;
  // Without "=" the name is empty and the whole line becomes the value. LoadRUVDConfiguration
  // relies on this to recover bare option names.
  const char* ne = eq ? eq : line;
  const char* vb = eq ? eq + 1 : line;
  const char* ve = end;
  Trim(&nb, &ne);
  Trim(&vb, &ve);
  PutField(nb, ne, name, nameSize);
  PutField(vb, ve, value, valueSize);
}

void ParseIniBuffer(RUVOWorkingSet* ws, const char* text, const VxlIniSection* table) {
  if (!text || !table) return;
  const VxlIniSection* selected = nullptr;
  const char* cursor = nullptr;
  int length = 0;
  while (const char* line = GetIniLine(text, &cursor, &length, 1)) {
    if (*line == '[') {
      // Cleared at each header, so the lines of an unknown section are dropped and not given to
      // the previous section's reader. Lines before the first header are dropped too.
      selected = nullptr;
      for (const VxlIniSection* entry = table; entry->header; ++entry) {
        // The table's header includes both brackets and is compared as a prefix, so text after the
        // closing bracket does no harm.
        if (StartsWithNoCase(line, static_cast<size_t>(length), entry->header)) {
          selected = entry;
          break;
        }
      }
      continue;
    }
    if (selected && selected->reader) selected->reader(ws, line, length);
  }
}

const char* FindIniSection(const char* text, const char* section) {
  if (!text || !section) return nullptr;
  const size_t n = strlen(section);
  const char* cursor = nullptr;
  int length = 0;
  while (const char* line = GetIniLine(text, &cursor, &length, 1)) {
    // The section name is given without brackets. GetIniLine has already moved the cursor past the
    // header, so the result is where the section's first record is looked for.
    if (*line == '[' && static_cast<size_t>(length) > n && strncasecmp(line + 1, section, n) == 0) return cursor;
  }
  if (DebugCategory(kDebugConfiguration)) DebugOutput("FindIniSection: warning '%s' not found\n", section);
  return nullptr;
}

// Walks the records of one section. The caller starts with a null cursor and passes the same one
// back until the result is null or the length is 0; the latter means another header was reached.
const char* VxlRuvoGetSectionRecord(const char* text, const char* section, const char** cursor, int* length,
                                    char* name, int nameSize, char* value, int valueSize) {
  int ignored = 0;
  if (!length) length = &ignored;
  *length = 0;
  if (name && nameSize > 0) name[0] = '\0';
  if (value && valueSize > 0) value[0] = '\0';
  if (!text || !cursor) return nullptr;
  // The search for the section happens on the first call; later calls go on from the cursor.
  if (!*cursor) {
    // A missing section leaves the cursor null: reading starts at the top.
    if (const char* start = FindIniSection(text, section)) *cursor = start;
  }
  const char* line = GetIniLine(text, cursor, length, 0);
  if (line && *length > 0) GetNameValuePair(line, *length, name, nameSize, value, valueSize);
  return line;
}

void LoadLoginUrls(RUVOWorkingSet* ws, const char* line, int length) {
  char name[kIniNameSize];
  char value[kIniLoginUrlSize];
  // A URL too long for the buffer comes back empty and is skipped below. The name may be shortened
  // to "U", and a line without "=" counts as a URL because its name is empty.
  GetNameValuePair(line, length, name, sizeof name, value, sizeof value);
  // An empty entry would make every URL a login URL.
  if (!IsPrefixOf(name, "Url") || !value[0]) return;
  // Taken after the parsing, which touches nothing but local buffers, and held while the shared
  // list is replaced.
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  AppendEntry(ws, &ws->loginUrls, value, strlen(value));
}

void LoadRUVDConfiguration(RUVOWorkingSet* ws, const char* line, int length) {
  char name[kIniNameSize];
  char value[kIniOptionSize];
  GetNameValuePair(line, length, name, sizeof name, value, sizeof value);
  // An option saved without a value is a bare name: read it back as one,
  // or the generated file would lose it.
  if (!memchr(line, '=', static_cast<size_t>(length))) {
    // The name buffer is passed as the value output, since that is where a line without "=" ends
    // up. The value is then cleared, as the first split had put the same line there.
    GetNameValuePair(line, length, nullptr, 0, name, sizeof name);
    value[0] = '\0';
  }
  if (!name[0]) return;
  if (ws->hooks.applyUserOption) {
    // Called before section 2 is taken here. With the hook present, keeping the option is the
    // hook's work and the option text is not touched here.
    ws->hooks.applyUserOption(ws, name, value);
    return;
  }
  // Without the option layer the text is still kept, so the generated file
  // carries the options forward unchanged.
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  RecordOption(ws, name, value);
}

void SaveRUVDConfiguration(RUVOWorkingSet* ws, std::string* out) {
  // With no options not even the header is written. Otherwise "A=1;B" becomes the header and the
  // two lines "A=1" and "B". The caller holds section 2.
  if (!ws->optionText || !ws->optionText[0]) return;
  *out += "[RUVDConfiguration]\r\n";
  const char* p = ws->optionText;
  for (;;) {
    const char* end = strchr(p, ';');
    if (!end) end = p + strlen(p);
    out->append(p, end);
    *out += "\r\n";
    // Tested before stepping on, because end + 1 would lie beyond the terminator after the last
    // entry.
    if (!*end) break;
    p = end + 1;
  }
}

// Reads the extension's file first and the data directory's generated file second, so for an
// option kept by RecordOption the generated value replaces the first one.
void VxlRuvoLoadIniFiles(RUVOWorkingSet* ws) {
  if (!ws) return;
  // The text stays in the working set, and a filled slot saves another read. If the file could not
  // be read the slot stays null, which ParseIniBuffer accepts.
  if (!ws->iniTexts[0]) {
    std::string path = std::string(ws->extensionBase) + "/vxlruvd.ini";
    ws->iniTexts[0] = VxlRuvoReadOnlyIniFile(ws, path.c_str());
  }
  ParseIniBuffer(ws, ws->iniTexts[0], DefaultIniSectionFunctions);
  // In maintenance mode the generated file is neither read nor applied.
  if (ws->startup && (ws->startup->flags & kStartupMaintenance)) return;
  if (!ws->iniTexts[1]) {
    std::string path = std::string(ws->dataDirectory) + "/homepage/vxlruvd.ini";
    ws->iniTexts[1] = VxlRuvoReadIniFile(ws, path.c_str());
  }
  ParseIniBuffer(ws, ws->iniTexts[1], DefaultIniSectionFunctions);
}

std::string VxlRuvoGeneratedIniText(RUVOWorkingSet* ws, const VxlIniSection* table) {
  std::string text = kGeneratedComment;
  // Held across all the writers, so the text is built from one state of the options.
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  for (const VxlIniSection* entry = table; entry && entry->header; ++entry)
    if (entry->writer) entry->writer(ws, &text);
  return text;
}

void VxlRuvoSaveVxlruvdIniFile(RUVOWorkingSet* ws) {
  if (!ws) return;
  // Built before the lock: the writers read the option text under section 2.
  const std::string text = VxlRuvoGeneratedIniText(ws, DefaultIniSectionFunctions);
  const std::string path = std::string(ws->dataDirectory) + "/homepage/vxlruvd.ini";
  {
    OSSectionGuard shared(kSectionSharedFiles, VXL_HERE);
    // Not opened truncated: the old text stays whole until the new one is
    // written over it in one piece and the file is cut to its length.
    const int fd = VxlRuvoOpenSharedFileWithWait(path.c_str(), O_RDWR | O_CREAT, F_WRLCK, kGeneratedIniMode,
                                                 kIniWaitSeconds);
    if (fd < 0) {
      if (DebugCategory(kDebugStartup | kDebugInformation))
        DebugOutput("VxlRuvoSaveVxlruvdIniFile: error opening '%s'\n", path.c_str());
    } else {
      // The mode given at the open applies when the file is created; this brings an existing file
      // with wider permissions down to owner only.
      fchmod(fd, kGeneratedIniMode);
      if (!WriteAll(fd, text.data(), text.size()) && DebugCategory(kDebugStartup | kDebugInformation))
        DebugOutput("VxlRuvoSaveVxlruvdIniFile: error writing '%s'\n", path.c_str());
      close(fd);
    }
  }
  // Done whether or not the write succeeded, so the next load reads the files afresh. Cursors into
  // the old texts are invalid from here on.
  ReleaseIniTexts(ws);
}

const char* VxlRuvoGetHomePageFileFromText(const char* text, const char** cursor, int* length, char* file,
                                           int fileSize, int* options) {
  if (options) *options = 0;
  if (file && fileSize > 0) file[0] = '\0';
  char name[kIniNameSize];
  char value[kIniOptionSize];
  int ignored = 0;
  if (!length) length = &ignored;
  // Passes over records with other names or an empty file part and returns the next usable one.
  // The cursor has moved past it, so the same call with the same cursor continues the list.
  while (VxlRuvoGetSectionRecord(text, kHomePageSection, cursor, length, name, sizeof name, value, sizeof value) &&
         *length > 0) {
    if (!IsPrefixOf(name, "File")) continue;
    SplitHomePageValue(value, file, fileSize, options);
    // The result is the caller's own buffer, so a call without one finds nothing and ends with
    // null.
    if (!file || !file[0]) continue;
    return file;
  }
  return nullptr;
}

const char* VxlRuvoGetHomePageFile(RUVOWorkingSet* ws, const char** cursor, int* length, char* file, int fileSize,
                                   int* options) {
  if (!ws) return nullptr;
  // Fills the same slot as VxlRuvoLoadIniFiles, so whichever runs first does the read. The cursor
  // points into this text and lasts until the slot is released.
  if (!ws->iniTexts[0]) {
    std::string path = std::string(ws->extensionBase) + "/vxlruvd.ini";
    ws->iniTexts[0] = VxlRuvoReadOnlyIniFile(ws, path.c_str());
  }
  return VxlRuvoGetHomePageFileFromText(ws->iniTexts[0], cursor, length, file, fileSize, options);
}

void DeleteAgentConfiguration(RUVOWorkingSet* ws) {
  if (!ws) return;
  if (DebugCategory(kDebugHomePage)) DebugOutput("DeleteAgentConfiguration: \n");
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  for (VxlAgent* agent = ws->agents; agent;) {
    for (VxlAgentIniFile* file = agent->files; file;) {
      // The link is read before the block that holds it is freed. The files go before their agent,
      // as the agent holds the head of their list.
      VxlAgentIniFile* next = file->next;
      VxlRuvoFreeMemory(file, VXL_HERE);
      file = next;
    }
    VxlAgent* next = agent->next;
    VxlRuvoFreeMemory(agent, VXL_HERE);
    agent = next;
  }
  ws->agents = nullptr;
}

void SetUpAgentConfiguration(RUVOWorkingSet* ws) {
  if (!ws) return;
  // The old list is freed first, so the working set has no agents until the new list is published
  // at the end.
  if (ws->agents) DeleteAgentConfiguration(ws);
  // The list is built aside and published under section 2; only the walk of
  // the registered extensions needs the section, the file reads do not.
  VxlAgent* list = nullptr;
  // The tail starts at the list head, so the first agent appended becomes the head.
  AgentListBuilder builder{ws, &list};
  {
    OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
    if (ws->hooks.forEachExtension) ws->hooks.forEachExtension(ws, AddExtensionAgent, &builder);
  }
  for (VxlAgent* agent = list; agent; agent = agent->next) {
    std::string pattern = std::string(agent->directory) + "\\*.*";
    // Each character is replaced by one other, so the string can be changed in place and keeps its
    // length.
    VxlRuvoStringCharSubstitution(pattern.data(), '\\', '/');
    if (DebugCategory(kDebugHomePage)) DebugOutput("CheckForIniFiles: search for='%s'\n", pattern.c_str());
    AddIniFiles(ws, agent, pattern.c_str());
  }
  const std::string iniDirectory = std::string(ws->dataDirectory) + "/ini";
  // Added after the extensions' directories have been searched, so this agent comes last in the
  // list and has its own search below.
  VxlAgent* nonRuvo = NewAgent(ws, kNonRuvoAgent, iniDirectory.c_str());
  *builder.tail = nonRuvo;
  std::string pattern = std::string(ws->dataDirectory) + "\\ini\\*.*";
  VxlRuvoStringCharSubstitution(pattern.data(), '\\', '/');
  if (DebugCategory(kDebugHomePage)) DebugOutput("CheckIniDirectory: search for='%s'\n", pattern.c_str());
  AddIniFiles(ws, nonRuvo, pattern.c_str());
  // Runs once all the file lists are complete, covering the extensions' files and those of the
  // data directory alike.
  for (VxlAgent* agent = list; agent; agent = agent->next)
    for (VxlAgentIniFile* file = agent->files; file; file = file->next) ReadAgentFile(ws, agent, file);
  OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
  // From here on the list belongs to the working set, and DeleteAgentConfiguration frees it.
  ws->agents = list;
}
