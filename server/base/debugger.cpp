// The console debugger: a one-character command prompt on the console,
// reached at start-up or at a labelled break point, that changes the
// categories, the hex dump limit, the printer mirror and the debug file.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "server/base/debug.h"
#include "server/base/pool.h"

namespace {

constexpr int kLineSize = 257;  // 256 characters and the terminator

const char kMenu[] =
    "\nEnter a command character and <ENTER>\n"
    "        c       category filter selection\n"
    "        h       hex dump limit\n"
    "        l       enable/disable printer\n"
    "        p       dump memory pools\n"
    "        r       reset the debug file\n"
    "        s       step to next label\n"
    "        z       disable output\n\n";

// The line without its line ending; its length.
size_t Chomp(char* line) {
  // Works from the end backwards, so a CR LF pair goes as well as a lone LF: "c\r\n" has length 3
  // and comes back as "c" with length 1. An empty line gives 0.
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  return n;
}

// A reply to a question; false at the end of input.
bool ReadReply(char* line) {
  // At the end of input the buffer must not be used, so callers return at once and leave the
  // setting as it was.
  if (DebugInLine(line, kLineSize) == nullptr) return false;
  Chomp(line);
  return true;
}

const char* StateText(uint32_t value) { return DebugCategory(value) ? "ENABLED" : "disabled"; }

void SelectCategory() {
  DebugConsoleOutput("category selection\n\n");
  for (int i = 0; DebugCategories[i].name != nullptr; ++i)
    DebugConsoleOutput("%-13s is %s\n", DebugCategories[i].name, StateText(DebugCategories[i].value));
  DebugConsoleOutput("select category = ");
  char line[kLineSize];
  if (!ReadReply(line)) return;
  // The toggle hands back the index of the category it changed. A negative index means nothing was
  // switched, and no state line is printed.
  int index = DebugToggleCategory(line, strlen(line));
  if (index < 0) return;
  DebugConsoleOutput("\n%-13s is %s\n\n", DebugCategories[index].name, StateText(DebugCategories[index].value));
}

// Digits only, within 32 bits; anything else keeps the limit.
bool ParseLimit(const char* text, uint32_t* value) {
  // The value is written just before returning true, so on false the caller's variable is still
  // unset. An empty reply fails here and keeps the current limit.
  if (*text == '\0') return false;
  uint64_t result = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    result = result * 10 + static_cast<uint64_t>(*text - '0');
    // Tested after each digit, so the 64-bit sum cannot overflow however long the reply is.
    // 4294967295 passes; 4294967296 is refused.
    if (result > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

void SelectHexDumpLimit() {
  DebugConsoleOutput("hex dump limit was %d\nhex dump limit = ", static_cast<int>(DebugGetSettings().byteLimit));
  char line[kLineSize];
  if (!ReadReply(line)) return;
  uint32_t limit;
  if (ParseLimit(line, &limit)) DebugSetByteLimit(limit);
  // Read back from the settings instead of echoing the reply, so a refused reply shows the limit
  // still in force.
  DebugConsoleOutput("hex dump limit is %d\n", static_cast<int>(DebugGetSettings().byteLimit));
}

void SelectPrinter() {
  DebugSettings settings = DebugGetSettings();
  DebugConsoleOutput("printer = %s\n\n", settings.printerName);
  DebugConsoleOutput("select printer = ");
  char line[kLineSize];
  if (!ReadReply(line)) return;
  // An empty reply keeps the current printer name, and that name then decides between on and off
  // just as a typed one would.
  const char* path = line[0] != '\0' ? line : settings.printerName;
  size_t length = strlen(path);
  // "none" in any case, compared over the path's length, switches it off.
  bool none = length > 0 && length <= 4 && strncasecmp(path, "none", length) == 0;
  // A null name goes with an empty reply. The second argument is the switch: "none", or a shorter
  // form such as "no", gives 0.
  DebugSetPrinter(line[0] != '\0' ? line : nullptr, none ? 0 : 1);
  DebugConsoleOutput(none ? "printer = disabled\n\n" : "printer = enabled\n\n");
}

}  // namespace

// Runs the prompt until a command or the end of input returns. The selections, the pool dump and
// the file reset come back to the prompt; stepping and disabling output leave it.
void DebugProcess() {
  if (!DebugGetSettings().inputActive) {
    DebugConsoleOutput("input disabled\n");
    return;
  }
  DebugConsoleOutput("%s", kMenu);
  bool interrupted = false;
  for (;;) {
    DebugConsoleOutput(interrupted ? "\nDebug: " : "Debug: ");
    char line[kLineSize];
    // The flag is 1 while the read waits. If it has become 2 by the time it is swapped back to 0,
    // the next prompt starts on a fresh line.
    DebugExchangeNeedNewLine(1);
    char* got = DebugInLine(line, kLineSize);
    interrupted = DebugExchangeNeedNewLine(0) == 2;
    if (got == nullptr) return;
    // Unsigned, because isprint is undefined for negative values other than EOF. Just the first
    // character counts; the rest of the line is ignored.
    unsigned char command = static_cast<unsigned char>(line[0]);
    switch (command) {
      case 'c':
        SelectCategory();
        break;
      case 'g':
        DebugConsoleOutput("go, input/output disabled\n");
        DebugSetStopOnLabel(1);
        DebugSetInputActive(0);
        return;
      case 'h':
        SelectHexDumpLimit();
        break;
      case 'l':
        SelectPrinter();
        break;
      case 'p':
        VxlRuvoDumpPools(0);
        break;
      case 'r':
        DebugConsoleOutput("debug file reset\n");
        DebugResetFile();
        break;
      case 's':
        DebugConsoleOutput("step to next label\n");
        DebugSetStopOnLabel(1);
        return;
      case 'z':
        DebugConsoleOutput("output disabled\n");
        DebugSupportClose();
        return;
      default:
        if (isprint(command)) DebugConsoleOutput("%c\n", command);
        else DebugConsoleOutput("<%04X>\n", command);
        break;
    }
  }
}
