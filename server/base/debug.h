// The server library's one diagnostic stream: a size-bounded ring file,
// mirrored to standard output and a printer file, filtered by named
// categories; the console debugger on standard input; the category form of
// the debug pages; and the choice of the debug file at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "server/base/source_place.h"

struct RUVOStartupRecord;
struct RUVOWorkingSet;
struct HTTPRequestPacket;

enum DebugCategoryBit : uint32_t {
  kDebugMemory = 1,
  kDebugHttp = 2,
  kDebugIsapi = 4,
  kDebugThreads = 8,
  kDebugSocket = 16,
  kDebugHttpSummary = 32,
  kDebugClient = 64,
  kDebugStartup = 128,
  kDebugInformation = 256,
  kDebugBasic = 512,
  kDebugPort = 1024,
  kDebugMemorySummary = 2048,
  kDebugConfiguration = 4096,
  kDebugIsapiCalls = 8192,
  kDebugDiscovery = 16384,
  kDebugMemoryTrace = 32768,
  kDebugSecurity = 65536,
  kDebugClientCookie = 131072,
  kDebugApplet = 262144,
  kDebugExtensionCall = 524288,
  kDebugTiming = 1048576,
  kDebugShutdown = 2097152,
  kDebugHomePage = 4194304,
  kDebugFileSearch = 8388608,
  kDebugSearchSummary = 16777216,
  kDebugTrace = 33554432,
  kDebugForm = 67108864,
  kDebugFormSummary = 134217728,
};

struct DebugCategoryEntry {
  const char* name;
  uint32_t value;
};
// Name -> bit, ended by an entry with a null name.
extern const DebugCategoryEntry DebugCategories[];

// The page writer of the debug pages and pool listings: printf-like, with
// the page's context first.
using VxlRuvoWriter = int (*)(void* context, const char* format, ...);

int DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
int VxlRuvoUnsafeDebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint32_t DebugCategory(uint32_t mask);
void DebugSetCategory(const char* text);
void DebugShowCategories();
int DebugEnableConsoleOutput();
void DebugSupportOpen(const char* inputFile, const char* outputFile, int inputMode);
void DebugSupportClose();
void DebugBreakPoint(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void DebugForceBreakPoint();
void DebugHexDump(const char* title, const void* data, size_t size);
// Where a masked dump stands in one direction of one connection, so a header
// split over several blocks is still hidden. All zero: the start of a
// message head; set `body` to start past the head.
struct DebugSecretMask {
  uint8_t body;        // past the blank line that ends the head
  uint8_t line;        // what the current head line is so far
  uint8_t matched;     // bytes of the current header name seen
  uint8_t names;       // the secret names the header name may still be
  uint8_t lastSecret;  // the last header held a secret (continuation lines)
  uint8_t started;     // a non-empty head line was seen
  uint32_t hexRun;     // hexadecimal digits that ended the bytes seen so far
};
// Copies SIZE bytes to OUT (may be null: only the state moves on), each
// secret byte replaced by '*': the values of Cookie, Set-Cookie,
// Authorization and Proxy-Authorization header lines, and, head or body,
// every run of 32 or more hexadecimal digits (the form of every token,
// digest and password hash) and any run that reaches the end of the block.
void DebugMaskSecrets(DebugSecretMask* state, const void* data, size_t size, unsigned char* out);
// DebugHexDump of the masked copy.
void DebugHexDumpHidingSecrets(const char* title, const void* data, size_t size, DebugSecretMask* state);
// One head line as a text trace may show it: masked as the dumps mask it.
std::string DebugShownLine(std::string_view line);
// The value of header NAME as a text trace may show it.
std::string DebugShownValue(const char* name, const char* value);
char* DebugInLine(char* buffer, int size);
void DebugProcess();
void DebugCategoryForm(void* context, VxlRuvoWriter writer);
void DebugSetCategoryForm(const char* query);
// The current local time in the system's fixed date text, ending in "\n".
const char* VxlRuvoLocalTimeStamp(char* buffer, size_t size);

// Settings of the stream, for the debug pages and tests; all under section 1.
struct DebugSettings {
  uint32_t categories;
  int outputActive;
  int inputActive;
  int printerActive;
  uint32_t maximumFileSize;
  uint32_t byteLimit;
  char outFileName[260];
  char printerName[260];
};
DebugSettings DebugGetSettings();
void DebugSetCategories(uint32_t mask);
void DebugSetMaximumFileSize(uint32_t bytes);
void DebugSetByteLimit(uint32_t bytes);

// Shared by the stream, the console debugger and the debug file selection.
// The console is standard input and output unless a test hands other
// streams (null restores the standard ones).
void DebugSetConsole(FILE* input, FILE* output);
FILE* DebugConsoleInput();
// Console always, and the debug file while output is on: the debugger's
// own texts, which the user must see even after output was switched off.
int DebugConsoleOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The console only, as start-up messages are printed.
int DebugConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugSetInputActive(int on);
void DebugSetStopOnLabel(int on);
int DebugStopOnLabel();
// Sets NeedNewLine and returns its previous value.
int DebugExchangeNeedNewLine(int value);
// A null name keeps the current printer path.
void DebugSetPrinter(const char* name, int active);
// Deletes the debug file; the next message starts a fresh one.
void DebugResetFile();
// Toggles the first category whose name begins with the LENGTH characters
// of TEXT (ignoring case); its table index, or -1 when none matched.
int DebugToggleCategory(const char* text, size_t length);

// Debug file selection.
int VxlRuvoIsDebugFormAvailable(char* buffer, int length);
void VxlRuvoOpenDebugFile(RUVOStartupRecord* record);
void VxlRuvoHTTPGetDebugFile(HTTPRequestPacket* request, char* buffer, int length);
void RunDebugIni(const char* dataDirectory);
void DeleteOldDebugFiles(RUVOWorkingSet* workingSet);
// The same choices with the default data directory given (the operations
// above pass the system's default one).
int VxlRuvoIsDebugFormAvailableIn(const char* defaultDirectory);
void VxlRuvoOpenDebugFileIn(RUVOStartupRecord* record, const char* defaultDirectory);
void VxlRuvoHTTPGetDebugFileIn(const char* defaultDirectory, char* buffer, int length);
// The debug file chosen at start-up ("" when none), and forgetting it.
void DebugChosenFileName(char* buffer, int length);
void DebugForgetChosenFile();
