// The diagnostic stream of the server library: the category mask, the ring
// file with its offset header, the standard output and printer mirrors,
// hex dumps, break points and the category form of the debug pages.
#include "server/base/debug.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/base/os_layer.h"

const DebugCategoryEntry DebugCategories[] = {
    {"memory", kDebugMemory},
    {"http", kDebugHttp},
    {"isapi", kDebugIsapi},
    {"threads", kDebugThreads},
    {"socket", kDebugSocket},
    {"httpsummary", kDebugHttpSummary},
    {"client", kDebugClient},
    {"startup", kDebugStartup},
    {"information", kDebugInformation},
    {"basic", kDebugBasic},
    {"port", kDebugPort},
    {"memorysummary", kDebugMemorySummary},
    {"configuration", kDebugConfiguration},
    {"isapicalls", kDebugIsapiCalls},
    {"discovery", kDebugDiscovery},
    {"memorytrace", kDebugMemoryTrace},
    {"security", kDebugSecurity},
    {"clientcookie", kDebugClientCookie},
    {"applet", kDebugApplet},
    {"extensioncall", kDebugExtensionCall},
    {"timing", kDebugTiming},
    {"shutdown", kDebugShutdown},
    {"homepage", kDebugHomePage},
    {"filesearch", kDebugFileSearch},
    {"searchsummary", kDebugSearchSummary},
    {"trace", kDebugTrace},
    {"form", kDebugForm},
    {"formsummary", kDebugFormSummary},
    {nullptr, 0},
};

namespace {

constexpr size_t kNameSize = 260;
constexpr uint32_t kHeaderSize = 9;
// A longer message is cut here; it also keeps every offset of the ring,
// plus one message, within the header's eight hexadecimal digits.
constexpr size_t kMaximumMessage = 1u << 20;
constexpr uint32_t kLargestFileSize = 0xFFFFFFFFu - kMaximumMessage - kHeaderSize;

// Read without a lock by the lock tracing and by every category test.
std::atomic<uint32_t> categories{kDebugBasic};
std::atomic<int> outputActive{0};
std::atomic<int> inputActive{0};
std::atomic<int> printerActive{0};
std::atomic<int> needNewLine{0};
std::atomic<int> stopOnLabel{0};
std::atomic<uint32_t> maximumFileSize{8000000};
std::atomic<uint32_t> byteLimit{0};
std::atomic<FILE*> consoleIn{nullptr};
std::atomic<FILE*> consoleOut{nullptr};

// Under section 1.
char inFileName[kNameSize];
char printerName[kNameSize] = "LPT1:";

// The file channel is also written by the unlocked output, which runs
// inside the lock tracing and so cannot take section 1. This spinlock
// covers only the name and the header-read/write/header-write sequence of
// one message (plain system calls, nothing that could trace), so the two
// paths never interleave inside the header or the text.
std::atomic_flag fileLock = ATOMIC_FLAG_INIT;
char outFileName[kNameSize];

class FileLockGuard {
 public:
  FileLockGuard() {
    while (fileLock.test_and_set(std::memory_order_acquire)) sched_yield();
  }
  ~FileLockGuard() { fileLock.clear(std::memory_order_release); }
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
};

// One formatted message: on the stack when short, on the heap up to
// kMaximumMessage, cut there.
class Message {
 public:
  Message(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    int n = vsnprintf(small_, sizeof small_, format, copy);
    va_end(copy);
    if (n < 0) {
      small_[0] = '\0';
      n = 0;
    }
    size_t wanted = static_cast<size_t>(n);
    if (wanted < sizeof small_) {
      text_ = small_;
      length_ = wanted;
      return;
    }
    if (wanted > kMaximumMessage) wanted = kMaximumMessage;
    large_ = static_cast<char*>(malloc(wanted + 1));
    if (large_ == nullptr) {  // keep what fitted
      text_ = small_;
      length_ = sizeof small_ - 1;
      return;
    }
    vsnprintf(large_, wanted + 1, format, arguments);
    text_ = large_;
    length_ = wanted;
  }
  ~Message() { free(large_); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  const char* text() const { return text_; }
  size_t length() const { return length_; }

 private:
  char small_[2048];
  char* large_ = nullptr;
  const char* text_ = small_;
  size_t length_ = 0;
};

FILE* ConsoleOut() {
  FILE* out = consoleOut.load();
  return out != nullptr ? out : stdout;
}

void CopyName(char* to, const char* from) {
  if (from == nullptr) from = "";
  size_t n = strnlen(from, kNameSize - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

bool WriteAll(int fd, const char* text, size_t length, off_t at) {
  return OSWriteAllAt(fd, text, length, at) == 0;
}

// Eight upper- or lower-case hexadecimal digits and a line feed.
bool ParseHeader(const char* header, uint32_t* offset) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    char c = header[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (header[8] != '\n') return false;
  *offset = value;
  return true;
}

// One message into the ring. The offset in the header is trusted only when
// it lies inside the file as it really is: a garbage header starts over at
// 9, an offset beyond the end of a truncated file continues at its end.
void RingWrite(int fd, const char* text, size_t length) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  uint64_t size = static_cast<uint64_t>(status.st_size);
  uint32_t maximum = maximumFileSize.load();
  char header[kHeaderSize + 1];
  uint32_t offset = 0;
  ssize_t got = pread(fd, header, kHeaderSize, 0);
  if (got != static_cast<ssize_t>(kHeaderSize) || !ParseHeader(header, &offset) || offset < kHeaderSize ||
      offset > maximum)
    offset = 0;
  if (offset > size) offset = static_cast<uint32_t>(size);
  if (offset == 0) {
    if (!WriteAll(fd, "00000009\n", kHeaderSize, 0)) return;
    offset = kHeaderSize;
  }
  if (!WriteAll(fd, text, length, offset)) return;
  uint64_t next = offset + static_cast<uint64_t>(length);
  if (next > maximum && next < size) {
    // Past the limit: the older text beyond this point goes, and the next
    // message finds an offset above the limit and starts again at 9.
    if (ftruncate(fd, static_cast<off_t>(next)) != 0) return;
  }
  snprintf(header, sizeof header, "%08X\n", static_cast<uint32_t>(next));
  WriteAll(fd, header, kHeaderSize, 0);
}

int OpenDebugFile(const char* name) {
  int fd = open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT) return fd;
  VxlRuvoUnsafeBuildDirectoryEx(name, 0);
  // It may hold request data: owner only, and never through a link that
  // someone placed at the name.
  fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) fd = open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

void WriteFile(const char* text, size_t length) {
  char name[kNameSize];
  {
    FileLockGuard guard;
    CopyName(name, outFileName);
  }
  if (name[0] == '\0') return;
  OSDescriptor fd(OpenDebugFile(name));
  if (fd.get() < 0) return;
  FileLockGuard guard;
  // The name may have been reset or changed while the file was opened.
  if (strcmp(name, outFileName) != 0) return;
  RingWrite(fd.get(), text, length);
}

// Under section 1.
void WritePrinter(const char* text, size_t length) {
  int fd = open(printerName, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) fd = open(printerName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  OSDescriptor printer(fd);
  if (printer.get() < 0) return;
  OSWriteAll(printer.get(), text, length);
}

void WriteConsole(const char* text, size_t length) {
  FILE* out = ConsoleOut();
  fwrite(text, 1, length, out);
  fflush(out);
}

// A message to the channels that are on; the line feed first when it
// interrupts a waiting prompt.
void Emit(const Message& message, bool console, bool printer) {
  int waiting = 1;
  bool interrupting = needNewLine.compare_exchange_strong(waiting, 2);
  if (interrupting) {
    WriteFile("\n", 1);
    if (console) WriteConsole("\n", 1);
  }
  WriteFile(message.text(), message.length());
  if (console) WriteConsole(message.text(), message.length());
  if (printer) {
    if (interrupting) WritePrinter("\n", 1);
    WritePrinter(message.text(), message.length());
  }
}

// The console always, the file while output is on; section 1 held.
void EmitToConsole(const Message& message) {
  if (outputActive.load()) Emit(message, true, false);
  else WriteConsole(message.text(), message.length());
}

void EmitToConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EmitToConsole(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Message message(format, arguments);
  va_end(arguments);
  EmitToConsole(message);
}

int VEmitLocked(const char* format, va_list arguments) {
  if (!outputActive.load()) return -1;
  Message message(format, arguments);
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  if (!outputActive.load()) return -1;
  Emit(message, inputActive.load() != 0, printerActive.load() != 0);
  return static_cast<int>(message.length());
}

int VEmitUnlocked(const char* format, va_list arguments) {
  if (!outputActive.load()) return -1;
  Message message(format, arguments);
  Emit(message, inputActive.load() != 0, false);
  return static_cast<int>(message.length());
}

const char* StateText(uint32_t value) { return (categories.load() & value) ? "ENABLED" : "disabled"; }

// Parses the whole of TEXT[0..LENGTH) as a decimal number that fits 32
// bits; anything else is refused.
bool ParseUnsigned(const char* text, size_t length, uint32_t* value) {
  if (length == 0) return false;
  uint64_t result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + static_cast<uint64_t>(text[i] - '0');
    if (result > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

// "name=" at the start of a parameter, the name ignoring case; the value
// after it.
bool ParameterValue(const char* parameter, size_t length, const char* name, const char** value,
                    size_t* valueLength) {
  size_t n = strlen(name);
  if (length < n + 1 || strncasecmp(parameter, name, n) != 0 || parameter[n] != '=') return false;
  *value = parameter + n + 1;
  *valueLength = length - n - 1;
  return true;
}

bool SameText(const char* text, size_t length, const char* fixed) {
  return strlen(fixed) == length && memcmp(text, fixed, length) == 0;
}

}  // namespace

uint32_t DebugCategory(uint32_t mask) { return mask & categories.load(std::memory_order_relaxed); }

int DebugOutput(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = VEmitLocked(format, arguments);
  va_end(arguments);
  return n;
}

int VxlRuvoUnsafeDebugOutput(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = VEmitUnlocked(format, arguments);
  va_end(arguments);
  return n;
}

int DebugConsoleOutput(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Message message(format, arguments);
  va_end(arguments);
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  EmitToConsole(message);
  return static_cast<int>(message.length());
}

int DebugConsolePrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Message message(format, arguments);
  va_end(arguments);
  WriteConsole(message.text(), message.length());
  return static_cast<int>(message.length());
}

int DebugToggleCategory(const char* text, size_t length) {
  if (text == nullptr || length == 0) return -1;
  for (int i = 0; DebugCategories[i].name != nullptr; ++i) {
    const char* name = DebugCategories[i].name;
    if (strlen(name) >= length && strncasecmp(name, text, length) == 0) {
      categories.fetch_xor(DebugCategories[i].value);
      return i;
    }
  }
  return -1;
}

void DebugSetCategory(const char* text) {
  if (text == nullptr) return;
  size_t length = strlen(text);
  // The last character is the line feed of interactive input.
  if (length < 2) return;
  int index = DebugToggleCategory(text, length - 1);
  if (index < 0) return;
  DebugOutput("debug.ini: %-13s is %s\n", DebugCategories[index].name, StateText(DebugCategories[index].value));
}

void DebugShowCategories() {
  DebugOutput("DebugShowCategories\n");
  for (int i = 0; DebugCategories[i].name != nullptr; ++i)
    DebugOutput("%-13s is %s\n", DebugCategories[i].name, StateText(DebugCategories[i].value));
}

int DebugEnableConsoleOutput() {
  printerActive = 1;
  return 1;
}

void DebugSupportOpen(const char* inputFile, const char* outputFile, int inputMode) {
  bool inputStarted = false;
  bool outputStarted = false;
  {
    OSSectionGuard guard(kSectionDebug, VXL_HERE);
    if (!inputActive.load()) {
      inputActive = 1;
      inputStarted = true;
      CopyName(inFileName, inputFile);
      if (inputFile == nullptr && inputMode == -1) {
        inputActive = 0;
        inputStarted = false;
      }
    }
    if (!outputActive.load()) {
      if (outputFile != nullptr && outputFile[0] != '\0' && strlen(outputFile) < kNameSize) {
        {
          FileLockGuard lock;
          CopyName(outFileName, outputFile);
        }
        unlink(outputFile);
      } else {
        WriteConsole("Warning: no output file\n", strlen("Warning: no output file\n"));
      }
      outputActive = 1;
      outputStarted = true;
    }
  }
  if (outputStarted) {
    char stamp[64];
    DebugOutput("\nDebug Started %s\n", VxlRuvoLocalTimeStamp(stamp, sizeof stamp));
  }
  if (inputStarted) DebugProcess();
}

void DebugSupportClose() {
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  outputActive = 0;
}

void DebugBreakPoint(const char* file, int line, const char* format, ...) {
  if (!inputActive.load() || !stopOnLabel.load()) return;
  {
    OSSectionGuard guard(kSectionDebug, VXL_HERE);
    const char* base = file != nullptr ? file : "";
    if (const char* slash = strrchr(base, '/')) base = slash + 1;
    EmitToConsole("Label: %s#%d\n", base, line);
    va_list arguments;
    va_start(arguments, format);
    Message message(format, arguments);
    va_end(arguments);
    EmitToConsole(message);
    EmitToConsole("\n");
  }
  DebugProcess();
}

void DebugForceBreakPoint() { stopOnLabel = 1; }

void DebugHexDump(const char* title, const void* data, size_t size) {
  if (title != nullptr) DebugOutput("%s (%d bytes)\n", title, static_cast<int>(size));
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const int64_t limit = byteLimit.load();
  const int64_t total = static_cast<int64_t>(size);
  bool elided = false;
  for (size_t offset = 0; offset < size; offset += 16) {
    const int64_t following = static_cast<int64_t>(offset) + 16;
    if (limit > 0 && !(following < limit || following > total - limit)) {
      if (!elided) DebugOutput("...\n");
      elided = true;
      continue;
    }
    char hex[16 * 3 + 1];
    char text[16 + 1];
    size_t count = size - offset < 16 ? size - offset : 16;
    for (size_t i = 0; i < count; ++i) {
      unsigned char b = bytes != nullptr ? bytes[offset + i] : 0xFF;
      snprintf(hex + 3 * i, 4, "%02X ", b);
      text[i] = isprint(b) ? static_cast<char>(b) : '.';
    }
    hex[3 * count] = '\0';
    text[count] = '\0';
    DebugOutput("%08X: %-48s- %-16s\n", static_cast<unsigned>(offset), hex, text);
  }
}

namespace {

// Header lines whose values are secrets, lower case.
constexpr const char* kSecretHeaderNames[] = {"cookie", "set-cookie", "authorization", "proxy-authorization"};
constexpr uint8_t kAllSecretNames = (1u << (sizeof kSecretHeaderNames / sizeof kSecretHeaderNames[0])) - 1;
// Tokens, digests and hashes are 32 hexadecimal digits or more.
constexpr uint32_t kSecretHexRun = 32;
constexpr uint32_t kHexRunCap = 1u << 30;

enum MaskLine : uint8_t {
  kMaskLineStart = 0,
  kMaskName,      // a header name so far
  kMaskNameDone,  // a whole secret name, blanks before the colon
  kMaskSecret,    // a secret value up to the end of the line
  kMaskOther,     // any other line, or a name that cannot be a secret one
};

// The secret names that NAMES holds whose whole length is MATCHED.
uint8_t CompleteNames(uint8_t names, uint8_t matched) {
  uint8_t complete = 0;
  for (size_t i = 0; i < sizeof kSecretHeaderNames / sizeof kSecretHeaderNames[0]; ++i)
    if ((names & (1u << i)) && strlen(kSecretHeaderNames[i]) == matched) complete |= static_cast<uint8_t>(1u << i);
  return complete;
}

// One byte of a head; true when it belongs to a secret value.
bool MaskHeadByte(DebugSecretMask* state, unsigned char c) {
  const bool blank = c == ' ' || c == '\t';
  if (c == '\n') {
    // A blank line ends the head, but not the empty lines before the first.
    if (state->line == kMaskLineStart && state->started) state->body = 1;
    state->line = kMaskLineStart;
    return false;
  }
  switch (state->line) {
    case kMaskLineStart:
      if (c == '\r') return false;
      if (blank && state->started) {
        // A folded line continues the header before it.
        state->line = state->lastSecret ? kMaskSecret : kMaskOther;
        return state->lastSecret != 0;
      }
      state->started = 1;
      state->line = kMaskName;
      state->matched = 0;
      state->names = kAllSecretNames;
      state->lastSecret = 0;
      [[fallthrough]];
    case kMaskName: {
      if (c == ':' || blank) {
        uint8_t complete = CompleteNames(state->names, state->matched);
        if (complete == 0) {
          state->line = kMaskOther;
        } else if (c == ':') {
          state->line = kMaskSecret;
          state->lastSecret = 1;
        } else {
          state->line = kMaskNameDone;
        }
        return false;
      }
      uint8_t names = 0;
      for (size_t i = 0; i < sizeof kSecretHeaderNames / sizeof kSecretHeaderNames[0]; ++i) {
        const char* name = kSecretHeaderNames[i];
        if ((state->names & (1u << i)) && state->matched < strlen(name) &&
            name[state->matched] == static_cast<char>(tolower(c)))
          names |= static_cast<uint8_t>(1u << i);
      }
      state->names = names;
      state->matched++;
      if (names == 0) state->line = kMaskOther;
      return false;
    }
    case kMaskNameDone:
      if (c == ':') {
        state->line = kMaskSecret;
        state->lastSecret = 1;
      } else if (!blank) {
        state->line = kMaskOther;
      }
      return false;
    case kMaskSecret:
      return c != '\r';
    default:
      return false;
  }
}

}  // namespace

void DebugMaskSecrets(DebugSecretMask* state, const void* data, size_t size, unsigned char* out) {
  if (state == nullptr || data == nullptr) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    bool secret = state->body == 0 && MaskHeadByte(state, bytes[i]);
    if (out != nullptr) out[i] = secret ? '*' : bytes[i];
  }
  // A run of digits is judged whole: one that reaches the end of the block
  // may go on in the next, so it is hidden already.
  uint32_t run = state->hexRun;
  size_t i = 0;
  while (i < size) {
    if (!isxdigit(bytes[i])) {
      run = 0;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < size && isxdigit(bytes[end])) ++end;
    size_t length = end - i;
    run = length >= kHexRunCap - run ? kHexRunCap : run + static_cast<uint32_t>(length);
    if (out != nullptr && (end == size || run >= kSecretHexRun)) memset(out + i, '*', length);
    i = end;
  }
  state->hexRun = size > 0 && isxdigit(bytes[size - 1]) ? run : (size > 0 ? 0 : state->hexRun);
}

void DebugHexDumpHidingSecrets(const char* title, const void* data, size_t size, DebugSecretMask* state) {
  if (data == nullptr || size == 0) {
    DebugHexDump(title, data, size);
    return;
  }
  DebugSecretMask own{};
  if (state == nullptr) state = &own;
  auto* copy = static_cast<unsigned char*>(malloc(size));
  DebugMaskSecrets(state, data, size, copy);
  // Without room for the copy the dump shows no byte of the data at all.
  DebugHexDump(title, copy, size);
  free(copy);
}

std::string DebugShownLine(std::string_view line) {
  // A line of its own: the newline ends it for the mask, then goes again.
  std::string shown(line);
  shown += '\n';
  DebugSecretMask state{};
  DebugMaskSecrets(&state, shown.data(), shown.size(), reinterpret_cast<unsigned char*>(shown.data()));
  shown.pop_back();
  return shown;
}

std::string DebugShownValue(const char* name, const char* value) {
  const std::string head = std::string(name != nullptr ? name : "") + ": ";
  return DebugShownLine(head + (value != nullptr ? value : "")).substr(head.size());
}

char* DebugInLine(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  return fgets(buffer, size, DebugConsoleInput());
}

void DebugCategoryForm(void* context, VxlRuvoWriter writer) {
  if (writer == nullptr) return;
  writer(context, "<p>\r\n");
  for (int i = 0; DebugCategories[i].name != nullptr; ++i)
    writer(context, "<input type=checkbox name=category value=%d%s>%s\r\n", static_cast<int>(DebugCategories[i].value),
           DebugCategory(DebugCategories[i].value) ? " checked" : "", DebugCategories[i].name);
  writer(context,
         "</p>\r\nWhen the <b>socket</b> category is selected, the data displayed in the hex dump may be limited "
         "by setting the byte limit <input type=text name=DebugByteLimit size=5 value=%d> a value of 0 means "
         "there is no limit.<br>",
         static_cast<int>(byteLimit.load()));
}

void DebugSetCategoryForm(const char* query) {
  if (query == nullptr) return;
  uint32_t mask = 0;
  bool anyCategory = false;
  const char* p = query;
  while (true) {
    const char* end = strchr(p, '&');
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    const char* value;
    size_t valueLength;
    uint32_t number;
    if (ParameterValue(p, length, "category", &value, &valueLength)) {
      if (ParseUnsigned(value, valueLength, &number)) {
        mask |= number;
        anyCategory = true;
      }
    } else if (ParameterValue(p, length, "DebugInput", &value, &valueLength)) {
      // The browser sends the space as "+" or "%20".
      if (SameText(value, valueLength, "reset file") || SameText(value, valueLength, "reset+file") ||
          SameText(value, valueLength, "reset%20file"))
        DebugResetFile();
    } else if (ParameterValue(p, length, "DebugByteLimit", &value, &valueLength)) {
      if (ParseUnsigned(value, valueLength, &number)) byteLimit = number;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  if (anyCategory) categories = mask;
}

const char* VxlRuvoLocalTimeStamp(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return "";
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 ||
      local.tm_mon > 11) {
    snprintf(buffer, size, "\n");
    return buffer;
  }
  snprintf(buffer, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday], kMonths[local.tm_mon],
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
  return buffer;
}

DebugSettings DebugGetSettings() {
  DebugSettings settings{};
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  settings.categories = categories.load();
  settings.outputActive = outputActive.load();
  settings.inputActive = inputActive.load();
  settings.printerActive = printerActive.load();
  settings.maximumFileSize = maximumFileSize.load();
  settings.byteLimit = byteLimit.load();
  CopyName(settings.printerName, printerName);
  FileLockGuard lock;
  CopyName(settings.outFileName, outFileName);
  return settings;
}

void DebugSetCategories(uint32_t mask) { categories = mask; }

void DebugSetMaximumFileSize(uint32_t bytes) { maximumFileSize = bytes > kLargestFileSize ? kLargestFileSize : bytes; }

void DebugSetByteLimit(uint32_t bytes) { byteLimit = bytes; }

void DebugSetConsole(FILE* input, FILE* output) {
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  consoleIn = input;
  consoleOut = output;
}

FILE* DebugConsoleInput() {
  FILE* in = consoleIn.load();
  return in != nullptr ? in : stdin;
}

void DebugSetInputActive(int on) { inputActive = on ? 1 : 0; }

void DebugSetStopOnLabel(int on) { stopOnLabel = on ? 1 : 0; }

int DebugStopOnLabel() { return stopOnLabel.load(); }

int DebugExchangeNeedNewLine(int value) { return needNewLine.exchange(value); }

void DebugSetPrinter(const char* name, int active) {
  OSSectionGuard guard(kSectionDebug, VXL_HERE);
  if (name != nullptr) CopyName(printerName, name);
  printerActive = active ? 1 : 0;
}

void DebugResetFile() {
  FileLockGuard lock;
  if (outFileName[0] != '\0') unlink(outFileName);
}
