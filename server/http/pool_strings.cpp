// Pool string helpers: copies, appends and searches of texts that live in a
// request's or the working set's pool group.
#include "server/http/pool_strings.h"

#include <cstring>

namespace {

// Folds A to Z alone, so the result does not depend on the locale and bytes above 127 must match
// exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Replaces *target by a fresh block holding a + b (either may be empty).
char* StoreJoined(unsigned* root, VxlPoolGroup* group, char** target, const char* a, size_t aLength,
                  const char* b, size_t bLength, const char* file, int line) {
  char* joined = static_cast<char*>(VxlRuvoCallocMemory(root, group, aLength + bLength + 1, 1, file, line));
  // The length tests keep a null pointer away from memcpy; CopyStringEx passes null for b.
  if (aLength) memcpy(joined, a, aLength);
  if (bLength) memcpy(joined + aLength, b, bLength);
  joined[aLength + bLength] = '\0';
  // The old text is freed only after the copying, because VxlRuvoConcatenateString passes that
  // same text as a.
  if (*target && VxlRuvoCheckMemory(*target, file, line)) VxlRuvoFreeMemory(*target, file, line);
  *target = joined;
  return joined;
}

}  // namespace

char* CopyStringEx(unsigned* root, VxlPoolGroup* group, char** target, const char* text, size_t maximum,
                   const char* file, int line) {
  if (!target) return nullptr;
  if (!text) {
    if (*target && VxlRuvoCheckMemory(*target, file, line)) VxlRuvoFreeMemory(*target, file, line);
    *target = nullptr;
    return nullptr;
  }
  // strnlen stops at maximum, so text need not end there: "GET " with a maximum of 3 stores "GET".
  return StoreJoined(root, group, target, text, strnlen(text, maximum), nullptr, 0, file, line);
}

char* VxlRuvoCopyString(unsigned* root, VxlPoolGroup* group, char** target, const char* text,
                        const char* file, int line) {
  // The largest size_t value means no limit.
  return CopyStringEx(root, group, target, text, static_cast<size_t>(-1), file, line);
}

char* DuplicateString(unsigned* root, VxlPoolGroup* group, const char* text, const char* file, int line) {
  char* copy = nullptr;
  return VxlRuvoCopyString(root, group, &copy, text, file, line);
}

char* VxlRuvoConcatenateString(unsigned* root, VxlPoolGroup* group, char** target, const char* text,
                               const char* file, int line) {
  if (!target) return nullptr;
  const char* old = *target ? *target : "";
  // Even a null or empty text builds a fresh block, so pointers into the old *target are dead
  // after this call.
  return StoreJoined(root, group, target, old, strlen(old), text ? text : "", text ? strlen(text) : 0, file,
                     line);
}

char* VxlRuvoTranslateString(unsigned* root, VxlPoolGroup* group, char** target, const char* text,
                             const char* file, int line) {
  if (!target) return nullptr;
  if (!text) text = "";
  size_t length = 0;
  // This count must match what the loop below writes: "a&b c" needs 1 + 5 + 1 + 1 + 1 = 9
  // characters and becomes "a%2526b+c".
  for (const char* p = text; *p; ++p) length += (*p == '&' || *p == '=') ? 5 : 1;
  char* translated = static_cast<char*>(VxlRuvoCallocMemory(root, group, length + 1, 1, file, line));
  char* out = translated;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '&' || c == '=') {
      *out++ = '%';
      *out++ = '2';
      *out++ = '5';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    } else {
      *out++ = c == ' ' ? '+' : static_cast<char>(c);
    }
  }
  *out = '\0';
  char* result = VxlRuvoConcatenateString(root, group, target, translated, file, line);
  VxlRuvoFreeMemory(translated, file, line);
  return result;
}

char* VxlRuvoSubString(const char* text, const char* part, int ignoreCase) {
  if (!text || !part) return nullptr;
  size_t partLength = strlen(part);
  // The loop also tests the position of the terminator, so an empty part matches at once, even in
  // an empty text.
  for (const char* p = text;; ++p) {
    size_t i = 0;
    while (i < partLength && p[i] &&
           (ignoreCase ? LowerAscii(p[i]) == LowerAscii(part[i]) : p[i] == part[i]))
      ++i;
    if (i == partLength) return const_cast<char*>(p);
    if (!*p) return nullptr;
  }
}

int VxlRuvoRemoveEntry(char* text, const char* entry) {
  if (!text || !entry || !*entry) return 0;
  for (char* p = text; (p = VxlRuvoSubString(p, entry, 1)) != nullptr; ++p) {
    // A hit inside an entry is skipped and the search resumes one character later. Removing "b="
    // from "ab=1;b=2;c=3" passes over the hit in "ab=1" and leaves "ab=1;c=3".
    if (p != text && p[-1] != ';' && p[-1] != '&') continue;
    char* end = strchr(p, ';');
    end = end ? end + 1 : p + strlen(p);
    // The ranges overlap, hence memmove; the extra byte moves the terminator along.
    memmove(p, end, strlen(end) + 1);
    return 1;
  }
  return 0;
}
