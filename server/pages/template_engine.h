// The template engine: expands the markers of a page template ("<!" ...
// ">") into a finished page in the requesting user's cache directory. Tag
// callbacks write through TagWrite; what they write is server text and is
// expanded again, while values from outside go through the escaping
// writers below and are never expanded again.
#pragma once
#include <cstdint>
#include <cstdio>

#include "server/http/control_block.h"

// Appends printf-formatted text to the output of the tag being expanded:
// -1 when the output cannot be written, else the printf result.
using RUVOTagWriter = int (*)(EXTENSION_CONTROL_BLOCK* ecb, const char* format, ...);
// A tag: writes its output through WRITER (which it tests for null first).
// VALUE -1 asks for a short HTML description ("</pre>...<pre>") instead of
// data; any other value is a time the data may be compared with (the engine
// passes 0). The result is ORed into the page's change flags (1: changed).
// The tag's argument (text after "=") is the request's tagArgument.
using RUVOTagCallback = int (*)(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

// One tag table entry; a table ends with an entry whose name is null.
struct RUVOHtmlTag {
  const char* name;
  RUVOTagCallback callback;
};
using RUVOHtmlTags = RUVOHtmlTag;

// Engine modes (support function codes).
constexpr int kFormSendFile = 2000;
constexpr int kFormSendForm = 2001;
constexpr int kFormSendAsForm = 2013;

// Includes and tag outputs nest at most this deep.
constexpr int kFormMaximumDepth = 16;
// Token buffer of every caller of GetToken.
constexpr int kFormTokenSize = 2048;

// One pushed tag value (support function 2016).
struct VxlTagEntry {
  VxlTagEntry* next;
  char* name;
  char* value;
};
struct VxlFormRun;  // the engine's state for the page being built
// The request's tag stack and the engine's per-request state; allocated
// from the request's pool group on first use.
struct VxlTagStack {
  VxlTagEntry* top;
  VxlFormRun* run;
};

// Token kinds of GetToken.
enum VxlTokenKind : int { tBlank = 1, tKeyWord = 2, tSingleCharacter = 3, tAllButSpecial = 4 };

// A buffered read or write handle (8 KiB read buffer), opened per request.
struct ExtendedFile {
  ExtendedFile* next;
  HTTPRequestPacket* request;
  char path[261];
  uint64_t id;
  char* buffer;
  int bufferSize;
  int count;
  int position;
  char mode[4];
  long offset;
  unsigned writeCounter;
  FILE* stream;
  int error;  // 0, errno of a failed open, -1 once a read reached the end
};

// Expands PATH for the request behind ECB. MODE is 2000, 2001 or 2013;
// SEARCH asks for the template search; OUTPUT null means a new page whose
// name is left in the request's translatedPath (and in PATH, 261 bytes).
// 0, or 1 for recursion or an unreadable form.
int VxlRuvoProcessHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, int mode, int search, char* path, const RUVOHtmlTag* tags,
                           ExtendedFile* output, uint32_t* changes, long value);

// The writer handed to every tag callback.
int TagWrite(EXTENSION_CONTROL_BLOCK* ecb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writers for values from outside (requests, files, clients, peers): TEXT
// is escaped for HTML text and attributes, for a script string, or as a URL
// component, and is not expanded again. TagWriteLiteral writes server text
// that must not be expanded either. With WRITER other than TagWrite the
// escaped text goes through WRITER. Results as TagWrite; null WRITER or
// TEXT writes nothing and gives 0.
int TagWriteHtml(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text);
int TagWriteScript(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text);
int TagWriteUrl(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text);
int TagWriteLiteral(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text);

// Tokens: characters in the token (0 at the end of the file).
int GetToken(ExtendedFile* file, char* buffer, int size);
// The same over a text in memory: *position advances.
int GetTextToken(const char* text, size_t length, size_t* position, char* buffer, int size);

ExtendedFile* OpenExtendedFile(HTTPRequestPacket* request, const char* path, const char* mode);
int ReadExtendedFile(ExtendedFile* file);  // next byte 0-255, -1 at the end
void UnReadExtendedFile(ExtendedFile* file, int byte);
int ExtendedFileWrite(ExtendedFile* file, const char* text, size_t length);
void VxlRuvoCloseExtendedFile(ExtendedFile** file);

// Parameter text: the request's query (GET) or posted data (POST), decoded
// in place; "+" becomes a space when SPACES holds it. Null when none.
char* VxlRuvoParseMethod(EXTENSION_CONTROL_BLOCK* ecb);
char* VxlRuvoParseMethodEx(EXTENSION_CONTROL_BLOCK* ecb, const char* spaces);
// Decodes "%XX" (and "+" when SET holds it) in place; the decoded end.
char* VxlRuvoTranslateEcbString(char* text, const char* set);
// The value of the last entry "name=..." (NAME_EQUALS holds the "="),
// pointing into the parameter text (ends at "&", CR, LF or the end).
char* LookupParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* nameEquals);

// Tag stack: the first value pushed for a name wins. 0.
int VxlRuvoPushTag(HTTPRequestPacket* request, VxlTagStack** stack, const char* name, const char* value);
// The value pushed for NAME (a prefix of the entry's name), or null.
const char* VxlRuvoFindTag(HTTPRequestPacket* request, const char* name);

// File-name stacks: 1 pushed and exists, -1 pushed though missing (FLAG
// set), 0 not pushed (already there, or missing without FLAG).
int VxlRuvoPushFileName(HTTPRequestPacket* request, VxlFileNameEntry** stack, const char* path, int flag);
void VxlRuvoPopFileName(VxlFileNameEntry** stack);

// Exports TABLE under NAME for "<!./name/Tag>" markers of other pages:
// 0, 10 when an entry has no callback (exported anyway), 1 out of memory.
int RUVOExportHtmlTags(RUVOWorkingSet* ws, const char* name, const RUVOHtmlTag* table);
// The exported table of NAME, or null; section 2 taken.
const RUVOHtmlTag* VxlRuvoFindExportedTags(RUVOWorkingSet* ws, const char* name);
// The registered extension NAME when it serves this server's port (*port
// gets its port either way, -1 unknown; *registered whether it is there).
RUVOIsapiExtensionRecord* VxlRuvoIsLocalExtension(HTTPRequestPacket* request, const char* name, int* port,
                                                  int* registered);

// Fetch of a tag or translation from another instance on PORT: REQUEST
// LINE is the whole "GET /Proxy/... HTTP/1.0"; on success the fetched
// file's path goes to FILE (261 bytes, pushed on the delete stack by the
// fetcher) and the result is the reply status (200 produced something).
using VxlFormFetchFunction = int (*)(HTTPRequestPacket* request, int port, const char* requestLine, char* file);

// Sets the working set's form hooks (page building, user directory, tag
// stack, parameter text) to this engine.
void VxlRuvoInstallTemplateEngine(RUVOWorkingSet* ws);
// Sets the fetcher of tags from other instances (null: fetches produce
// nothing, as an instance that did not answer).
void VxlRuvoSetFormFetch(RUVOWorkingSet* ws, VxlFormFetchFunction fetch);
