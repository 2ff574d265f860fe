// Listings of the pools: the debug dump (debugger and double frees), the
// HTML listing and the script-object listing of the debug pages. Each
// works from a copy taken under section 0 and writes after releasing it,
// since the debug output takes section 1 and a page writer may allocate.
// Pool names come from requests (client addresses, server names), so
// they are escaped for the page they land in.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "server/base/debug.h"
#include "server/base/escape.h"
#include "server/base/pool.h"
#include "server/base/pool_view.h"

namespace {

// Addresses and group numbers print as %016lX.
unsigned long Hex(uint64_t value) { return static_cast<unsigned long>(value); }

const char* FileOrUnknown(const char* file) { return file ? file : "unknown"; }

// The four signature characters, printable ones only (a corrupt header
// must not put markup or control bytes into a page).
struct Signature {
  char text[5];
  explicit Signature(uint32_t word) {
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>(word >> (8 * i));
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      text[i] = plain ? c : '.';
    }
    text[4] = 0;
  }
};

// The server's HTML escape, and control bytes as numeric references too:
// a pool name comes from a caller and may hold any byte.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : VxlEscapeHtml(text)) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      snprintf(code, sizeof code, "&#%d;", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// For the inside of a double-quoted script string: anything but letters,
// digits and a few plain marks becomes \xHH, so neither quotes, backslashes,
// line ends nor "</script>" can end the string or the script.
std::string ScriptEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                 c == '.' || c == '-' || c == '_' || c == ':' || c == ',';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  return out;
}

// A page date ("%B %d, %Y %I:%M:%S %p") of a time, "[unknown]" for 0.
std::string PageDate(int64_t seconds) {
  if (seconds == 0) return "[unknown]";
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  char text[64];
  if (!localtime_r(&t, &local) || strftime(text, sizeof text, "%B %d, %Y %I:%M:%S %p", &local) == 0)
    return "[unknown]";
  return text;
}

// What the HTML listing's query asks for.
struct Selection {
  unsigned root = 0;  // 0: every root
  bool rootNamed = false;
  uintptr_t pool = 0;  // 0: every pool
};

// Digits of one parameter value (stops at its end); false when none or too long.
bool ParseNumber(const char* text, size_t length, int base, uint64_t* value) {
  size_t i = 0;
  if (base == 16 && length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  if (i == length) return false;
  uint64_t v = 0;
  for (; i < length; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return false;
    if (v > (UINT64_MAX - digit) / base) return false;
    v = v * base + digit;
  }
  *value = v;
  return true;
}

Selection ParseQuery(const char* query) {
  Selection s;
  if (!query) return s;
  const char* p = query;
  while (*p) {
    size_t token = strcspn(p, "&");
    size_t length = strcspn(p, "&\r\n");  // a value also ends at a line end
    uint64_t value = 0;
    if (length > 5 && strncasecmp(p, "Root=", 5) == 0) {
      s.rootNamed = true;
      // Counted from 0; a number naming no root selects nothing.
      s.root = ParseNumber(p + 5, length - 5, 10, &value) && value < kPoolRoots - 1 ? static_cast<unsigned>(value) + 1
                                                                                 : kPoolRoots;
    } else if (length > 5 && strncasecmp(p, "Pool=", 5) == 0) {
      if (ParseNumber(p + 5, length - 5, 16, &value)) s.pool = static_cast<uintptr_t>(value);
    }
    p += token;
    if (*p) ++p;
  }
  return s;
}

}  // namespace

void VxlPoolWriteDump(unsigned root, const std::vector<VxlPoolView>& pools) {
  static const char kFunction[] = "VxlRuvoDumpPools";
  DebugOutput("%s: root %d\n", kFunction, static_cast<int>(root));
  int number = 0;
  long total = 0, free = 0;
  for (const VxlPoolView& p : pools) {
    if (p.root != root) continue;
    ++number;
    total += p.capacity;
    free += p.largestFree;
    DebugOutput("%s: %016lX/%5d %s(%016lX) %s#%d base %016lX/%5d %016lX\n", kFunction, Hex(p.address),
                static_cast<int>(p.capacity), p.name.c_str(), Hex(p.group), FileOrUnknown(p.file), p.line,
                Hex(p.base), static_cast<int>(p.largestFree), Hex(p.firstFree));
    for (const VxlPoolBlockView& b : p.blocks)
      if (b.signature == kFreeSignature)
        DebugOutput("%s: %016lX [%016lX %016lX/%5d'%4.4s'] %016lX\n", kFunction, Hex(b.previous), Hex(b.header),
                    Hex(b.data), static_cast<int>(b.size), Signature(b.signature).text, Hex(b.next));
  }
  DebugOutput("%s: number %d total %d free %d\n", kFunction, number, static_cast<int>(total),
              static_cast<int>(free));
}

void VxlRuvoDumpPools(unsigned root) {
  if (root >= kPoolRoots) {
    DebugOutput("%s: invalid root %d\n", "VxlRuvoDumpPools", static_cast<int>(root));
    return;
  }
  std::vector<VxlPoolView> pools = VxlPoolSnapshot(root, true);
  if (root != 0) {
    VxlPoolWriteDump(root, pools);
    return;
  }
  // Root 0 (the debugger's command) lists every root that holds pools.
  for (unsigned r = 1; r < kPoolRoots; ++r) {
    bool any = false;
    for (const VxlPoolView& p : pools) any = any || p.root == r;
    if (any) VxlPoolWriteDump(r, pools);
  }
}

void VxlRuvoDumpMemoryObject(void* context, const char* query, VxlRuvoWriter writer) {
  if (!writer) return;
  Selection selection = ParseQuery(query);
  std::vector<VxlPoolView> pools = VxlPoolSnapshot(0, true);
  // An address that is not a live pool is ignored, never followed.
  bool poolNamed = false;
  for (const VxlPoolView& p : pools) poolNamed = poolNamed || (selection.pool != 0 && p.address == selection.pool);

  for (unsigned r = 1; r < kPoolRoots; ++r) {
    if (selection.rootNamed && selection.root != r) continue;
    int index = 0;
    long total = 0, free = 0;
    bool any = false;
    for (const VxlPoolView& p : pools) {
      if (p.root != r) continue;
      if (!any) writer(context, "Memory Root %d\r\n", static_cast<int>(r));
      any = true;
      total += p.capacity;
      free += p.largestFree;
      int position = index++;
      if (poolNamed && p.address != selection.pool) continue;
      std::string name = HtmlEscape(p.name);
      std::string date = PageDate(p.time);
      writer(context,
             "\r\n  Pool[%2d] is %016lX group %016lX\r\n  Name <b>%s</b> Size <b>%5d</b> bytes\r\n  Source "
             "<b>%s#%d</b> accessed the pool on <b>%s</b>\r\n  Largest free block in pool is <b>%5d</b> bytes\r\n",
             position, Hex(p.address), Hex(p.group), name.c_str(), static_cast<int>(p.capacity),
             FileOrUnknown(p.file), p.line, date.c_str(), static_cast<int>(p.largestFree));
      for (const VxlPoolBlockView& b : p.blocks) {
        std::string when = PageDate(b.time);
        if (b.signature == kUsedSignature)
          writer(context,
                 "      %4.4s <a href='dbgdump.htm?Address=%016lX&Size=%d'   title='Block = %016lX Data = "
                 "%016lX'>%5d</a> bytes <b>%12s#%-5d</b> %s\r\n",
                 Signature(b.signature).text, Hex(b.data), static_cast<int>(b.size), Hex(b.header), Hex(b.data),
                 static_cast<int>(b.size), FileOrUnknown(b.file), b.line, when.c_str());
        else
          writer(context,
                 "      <b>%4.4s</b> <b title='Block = %016lX Data = %016lX'>%5d</b> bytes <b>%12s#%-5d</b> %s\r\n",
                 Signature(b.signature).text, Hex(b.header), Hex(b.data), static_cast<int>(b.size),
                 FileOrUnknown(b.file), b.line, when.c_str());
      }
    }
    if (any && !selection.rootNamed)
      writer(context, "\r\n  Total Memory in all pools = %d\r\n  Total Free Memory in all pools = %d\r\n\n",
             static_cast<int>(total), static_cast<int>(free));
  }
}

void VxlRuvoDumpMemoryPoolObject(void* context, VxlRuvoWriter writer) {
  if (!writer) return;
  std::vector<VxlPoolView> pools = VxlPoolSnapshot(0, false);
  int poolIndex = 0, rootOrdinal = 0;
  for (unsigned r = 1; r < kPoolRoots; ++r) {
    long total = 0, free = 0;
    bool any = false;
    for (const VxlPoolView& p : pools) {
      if (p.root != r) continue;
      any = true;
      total += p.capacity;
      free += p.largestFree;
      std::string name = ScriptEscape(p.name);
      writer(context,
             "MemoryPool[%d] = new ObjectMemoryPool(\r\n%d,\r\n\"%016lX\",\r\n\"%016lX\",\r\n%d,\r\n%d,\r\n\"%s\");\r\n",
             poolIndex++, rootOrdinal, Hex(p.address), Hex(p.group), static_cast<int>(p.capacity),
             static_cast<int>(p.largestFree), name.c_str());
    }
    if (!any) continue;
    writer(context, "MemoryRoot[%d] = new ObjectMemoryRoot(\r\n%d,\r\n%d);\r\n", rootOrdinal,
           static_cast<int>(total), static_cast<int>(free));
    ++rootOrdinal;
  }
  writer(context, "\r\nMemoryRootCount = %d;\r\nMemoryPoolCount = %d;\r\n\r\n", rootOrdinal, poolIndex);
}
