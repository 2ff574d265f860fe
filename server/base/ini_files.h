// INI text configuration: the reader of "vxlruvd.ini" and the per-agent INI
// files, the section table with its loaders (login URLs, options), the
// generated "vxlruvd.ini" of the data directory, the home page file records
// and the agent list of the home page.
#pragma once
#include <string>

#include "server/base/os_path.h"

struct RUVOWorkingSet;

// Field limits (characters; buffers are one longer).
constexpr int kIniNameSize = 80;
constexpr int kIniLoginUrlSize = 259;
constexpr int kIniOptionSize = 260;
constexpr int kIniAgentKeySize = 300;
constexpr int kIniFileNameSize = 261;

// One known section of "vxlruvd.ini": its header (brackets included), the
// reader of each of its records, the writer of its part of the generated
// file. A table ends with a null header.
using VxlIniReader = void (*)(RUVOWorkingSet* ws, const char* line, int length);
using VxlIniWriter = void (*)(RUVOWorkingSet* ws, std::string* out);
struct VxlIniSection {
  const char* header;
  VxlIniReader reader;
  VxlIniWriter writer;
};
extern const VxlIniSection DefaultIniSectionFunctions[];

// Home page file option flags.
enum : int { kHomePageAlways = 1, kHomePageNewer = 2, kHomePageVersion = 4 };

// Agent configuration keys, in the order a record name is tried.
enum VxlAgentKey { kAgentName, kAgentDescription, kAgentVersion, kAgentNavigationFile, kAgentHelpContents,
                   kAgentHelpIndex, kAgentHelpMap, kAgentKeyCount };
struct VxlAgentIniFile {
  VxlAgentIniFile* next;
  char fileName[kIniFileNameSize];
  char keys[kAgentKeyCount][kIniAgentKeySize];
};
struct VxlAgent {
  VxlAgent* next;
  char name[260];
  char directory[260];
  VxlAgentIniFile* files;
};

// Whole file as one zero-terminated block of the working set's pool, or null.
char* VxlRuvoReadIniFile(RUVOWorkingSet* ws, const char* path);
char* VxlRuvoReadOnlyIniFile(RUVOWorkingSet* ws, const char* path);

// The next line from *cursor (or the start of TEXT), comment and blank lines
// skipped; *cursor moves behind it. In record mode (sectionMode 0) a section
// header ends the section: it comes back with length 0 and the cursor stays.
// Null at the end of the text.
const char* GetIniLine(const char* text, const char** cursor, int* length, int sectionMode);
void GetNameValuePair(const char* line, int length, char* name, int nameSize, char* value, int valueSize);
void ParseIniBuffer(RUVOWorkingSet* ws, const char* text, const VxlIniSection* table);
const char* FindIniSection(const char* text, const char* section);
const char* VxlRuvoGetSectionRecord(const char* text, const char* section, const char** cursor, int* length,
                                    char* name, int nameSize, char* value, int valueSize);

void LoadLoginUrls(RUVOWorkingSet* ws, const char* line, int length);
void LoadRUVDConfiguration(RUVOWorkingSet* ws, const char* line, int length);
void SaveRUVDConfiguration(RUVOWorkingSet* ws, std::string* out);
void VxlRuvoLoadIniFiles(RUVOWorkingSet* ws);
// The generated file's whole text, and writing it to the data directory.
std::string VxlRuvoGeneratedIniText(RUVOWorkingSet* ws, const VxlIniSection* table);
void VxlRuvoSaveVxlruvdIniFile(RUVOWorkingSet* ws);

// The next counting "[HomePageFiles]" record: its file name into FILE, its
// option flags into *options. Null when there are no more.
const char* VxlRuvoGetHomePageFile(RUVOWorkingSet* ws, const char** cursor, int* length, char* file, int fileSize,
                                   int* options);
// The same over a given text (the extension base "vxlruvd.ini").
const char* VxlRuvoGetHomePageFileFromText(const char* text, const char** cursor, int* length, char* file,
                                           int fileSize, int* options);

void SetUpAgentConfiguration(RUVOWorkingSet* ws);
void DeleteAgentConfiguration(RUVOWorkingSet* ws);
