// The client's cookie jar: parsing cookie texts, the bounded record reader,
// and the look-up and update of "COOKIE.DAT" under critical section 3 and
// the jar's file lock. An update goes to "COOKIE.$U$", is flushed and then
// renamed over the jar while both locks are held. Traces never show a
// cookie's value.
#include "server/net/cookie_jar.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/base/shared_file.h"
#include "server/net/client.h"

namespace {

constexpr char kJarName[] = "COOKIE.DAT";
// The update file lives in the same data directory as the jar, which keeps the final rename within
// one directory, where it swaps the files in a single step.
constexpr char kUpdateName[] = "COOKIE.$U$";
constexpr int kJarWaitSeconds = 3;
constexpr int kJarPermission = 0600;
// A jar larger than this is read only this far.
constexpr size_t kJarReadLimit = 16u * 1024 * 1024;
// The order must follow kCookieExpires to kCookieSecure, because Classify returns the index as the
// element's type. A new attribute needs its constant, its place here and a larger loop bound in
// Classify.
constexpr const char* CookieAttributes[] = {"expires", "path", "domain", "secure"};

// Mark and length, little-endian.
struct CookieRecordHead {
  uint32_t mark;
  uint32_t length;
};
constexpr size_t kMarkOffset = 0;
constexpr size_t kLengthOffset = 4;
static_assert(kLengthOffset + sizeof(uint32_t) == kCookieRecordHeadSize, "record head is mark and length");
static_assert(sizeof(CookieRecordHead) == kCookieRecordHeadSize, "record head holds two 32-bit words");

void EncodeHead(const CookieRecordHead& head, uint8_t* out) {
  le::Store32(out + kMarkOffset, head.mark);
  le::Store32(out + kLengthOffset, head.length);
}

CookieRecordHead DecodeHead(const uint8_t* in) { return {le::Load32(in + kMarkOffset), le::Load32(in + kLengthOffset)}; }

// Lengths are compared before the text, so a name that merely starts like an attribute does not
// match: "Path" gives 1, while "pathx" falls through to kCookieOwn. Case is ignored.
int Classify(const char* name, int length) {
  for (int i = 0; i < 4; ++i)
    if (static_cast<int>(strlen(CookieAttributes[i])) == length && strncasecmp(name, CookieAttributes[i], length) == 0)
      return i;
  return kCookieOwn;
}

// What a jar operation needs of one parsed cookie text.
struct CookieFacts {
  // These pointers refer into the parsed text and are not NUL-terminated at their lengths, so use
  // them with the length and only while that text is alive. A null pointer means the part was
  // absent.
  const char* name = nullptr;
  int nameLength = 0;
  const char* value = nullptr;
  int valueLength = 0;
  const char* path = nullptr;
  int pathLength = 0;
};

// Takes the first own pair and the path that belongs to it, both numbered 1. "SID=ab; path=/x"
// gives name "SID", value "ab" and path "/x". Elements beyond kCookieElementLimit are not looked
// at.
CookieFacts Facts(const char* text) {
  CookieElement elements[kCookieElementLimit];
  int count = 0;
  ParseCookie(text, elements, kCookieElementLimit, &count);
  CookieFacts facts;
  if (const CookieElement* own = FindCookieAttribute(elements, count, 1, kCookieOwn)) {
    facts.name = own->name;
    facts.nameLength = own->nameLength;
    facts.value = own->value;
    facts.valueLength = own->valueLength;
  }
  if (const CookieElement* path = FindCookieAttribute(elements, count, 1, kCookiePath)) {
    // A path attribute without a value becomes an empty string, not null. It still counts as given
    // when a new cookie's place is chosen, and its length of 0 lets PathCovers match any path.
    facts.path = path->value != nullptr ? path->value : "";
    facts.pathLength = path->valueLength;
  }
  return facts;
}

// A stored path (none matches everything) is a prefix of PATH.
bool PathCovers(const char* stored, int storedLength, const char* path, int pathLength) {
  if (stored == nullptr) return true;
  // The length test comes first so that the comparison stays within PATH. A stored "/a" covers
  // "/a/b", but a stored "/a/b" does not cover "/a".
  return storedLength <= pathLength && strncasecmp(stored, path, static_cast<size_t>(storedLength)) == 0;
}

// The whole jar, at most kJarReadLimit bytes, from its start.
std::vector<uint8_t> ReadImage(int fd) {
  std::vector<uint8_t> image;
  if (lseek(fd, 0, SEEK_SET) != 0) return image;
  uint8_t block[4096];
  while (image.size() < kJarReadLimit) {
    ssize_t n = read(fd, block, sizeof block);
    // An interrupted read is repeated; end of file or another error ends the loop with what has
    // been gathered so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t take = static_cast<size_t>(n);
    // The last block is trimmed so that the image stops exactly at the limit. A record cut there
    // fails the length check in VxlRuvoReadCookieRecord.
    if (image.size() + take > kJarReadLimit) take = kJarReadLimit - image.size();
    image.insert(image.end(), block, block + take);
  }
  return image;
}

}  // namespace

int ParseCookie(const char* text, CookieElement* elements, int maximum, int* count) {
  *count = 0;
  // With no text or no room the count is already 0, so the caller sees an empty list.
  if (text == nullptr || maximum <= 0) return 0;
  if (DebugCategory(kDebugClientCookie))
    DebugOutput("ParseCookie: Cookie of %d characters\n", static_cast<int>(strlen(text)));
  // Number of the latest own cookie. Attributes carry the number of the own cookie before them,
  // and those ahead of the first one carry 0, which Facts does not ask for.
  int ordinal = 0;
  CookieElement current{kCookieOwn, ordinal, nullptr, 0, nullptr, 0};
  bool nameEnded = false;
  // Closes the name at the "=", or at the element's end when there is none, as with "secure".
  // Classification needs the full length, so the number is settled here too: an own cookie takes
  // the next one. An empty element counts as an own cookie with a null name.
  auto endName = [&](const char* at) {
    if (current.name != nullptr) {
      current.nameLength = static_cast<int>(at - current.name);
      current.type = Classify(current.name, current.nameLength);
    }
    if (current.type == kCookieOwn) current.number = ++ordinal;
    nameEnded = true;
  };
  // One pass over the text without copying. In "SID=ab; path=/x" the "S" starts a name, "=" closes
  // it with length 3 and number 1, "a" starts the value and ";" closes it with length 2; "path"
  // then becomes type 1, still number 1. The loop is left through the returns at a separator or
  // the final NUL.
  for (const char* p = text;; ++p) {
    char c = *p;
    if (c == ';' || c == '\0') {
      if (!nameEnded)
        endName(p);
      else if (current.value != nullptr)
        current.valueLength = static_cast<int>(p - current.value);
      if (DebugCategory(kDebugClientCookie))
        DebugOutput("%2d) Type = %d\n    Name   = %*.*s\n    Value  = (%d characters)\n", current.number,
                    current.type, current.nameLength, current.nameLength, current.name ? current.name : "",
                    current.valueLength);
      elements[(*count)++] = current;
      // Tested before the end of the text, so a text that exactly fills the array also returns 1.
      if (*count >= maximum) return 1;
      if (c == '\0') return 0;
      current = CookieElement{kCookieOwn, ordinal, nullptr, 0, nullptr, 0};
      nameEnded = false;
    } else if (c == '=' && !nameEnded) {
      endName(p);
    } else if (c == ' ' && (nameEnded ? current.value == nullptr : current.name == nullptr)) {
      // Blanks are skipped ahead of a name or a value; later ones count in its length.
      continue;
    } else if (!nameEnded && current.name == nullptr) {
      current.name = p;
    } else if (nameEnded && current.value == nullptr) {
      // Any first character other than a blank or separator starts the value, even a second "=",
      // so "a=b=c" has the value "b=c".
      current.value = p;
    }
  }
}

// Returns the first match as a pointer into the caller's array, so it lives no longer than that
// array.
const CookieElement* FindCookieAttribute(const CookieElement* elements, int count, int number, int type) {
  for (int i = 0; i < count; ++i)
    if (elements[i].number == number && elements[i].type == type) {
      if (DebugCategory(kDebugClientCookie))
        DebugOutput("FindCookieAttribute: Number %d Attribute %d found\n    Name   = %*.*s\n", number, type,
                    elements[i].nameLength, elements[i].nameLength, elements[i].name ? elements[i].name : "");
      return &elements[i];
    }
  if (DebugCategory(kDebugClientCookie))
    DebugOutput("FindCookieAttribute: Number %d Attribute %d not found\n", number, type);
  return nullptr;
}

int WriteCookie(int fd, const char* url, const char* cookie) {
  if (fd == -1 || url == nullptr || cookie == nullptr) return -1;
  size_t urlSize = strlen(url) + 1, cookieSize = strlen(cookie) + 1;
  // The same limit as in the reader: a longer record would be taken as damaged there and end the
  // read of the jar.
  if (urlSize + cookieSize > kCookieRecordLimit) return -1;
  std::vector<uint8_t> record(kCookieRecordHeadSize + urlSize + cookieSize);
  EncodeHead({kCookieMark, static_cast<uint32_t>(urlSize + cookieSize)}, record.data());
  memcpy(record.data() + kCookieRecordHeadSize, url, urlSize);
  memcpy(record.data() + kCookieRecordHeadSize + urlSize, cookie, cookieSize);
  bool ok = OSWriteAll(fd, record.data(), record.size()) == 0;
  if (DebugCategory(kDebugClientCookie))
    DebugOutput("WriteCookie: bytesWritten %d == length %d + %d\nurl[%d]: %s\ncookie[%d]: (value hidden)\n",
                ok ? static_cast<int>(record.size()) : -1, static_cast<int>(urlSize + cookieSize),
                static_cast<int>(kCookieRecordHeadSize), static_cast<int>(urlSize), url,
                static_cast<int>(cookieSize));
  return ok ? 0 : -1;
}

int VxlRuvoReadCookieRecord(const uint8_t* data, size_t size, size_t* offset, const char** url,
                            const char** cookie) {
  // The first test keeps the subtraction from wrapping. On every return of 0 the offset and both
  // text pointers stay as they were.
  if (*offset > size || size - *offset < kCookieRecordHeadSize) return 0;
  CookieRecordHead head = DecodeHead(data + *offset);
  if (head.mark != kCookieMark) {
    if (DebugCategory(kDebugClientCookie)) DebugOutput("ReadCookieRecord: bad mark %08X\n", head.mark);
    return 0;
  }
  size_t start = *offset + kCookieRecordHeadSize;
  // The length is compared with the bytes that remain, not added to the start, so a huge value
  // from the file cannot overflow the sum.
  if (head.length == 0 || head.length > kCookieRecordLimit || head.length > size - start) return 0;
  const char* texts = reinterpret_cast<const char*>(data + start);
  // The search is bounded by the record's length, so a URL without its NUL is caught inside the
  // record.
  const void* firstEnd = memchr(texts, '\0', head.length);
  if (firstEnd == nullptr) return 0;
  size_t urlSize = static_cast<size_t>(static_cast<const char*>(firstEnd) - texts) + 1;
  // The cookie text must end inside the record, on its last byte.
  if (urlSize >= head.length || texts[head.length - 1] != '\0') return 0;
  *url = texts;
  *cookie = texts + urlSize;
  *offset = start + head.length;
  return 1;
}

void VxlRuvoCookieJarPath(const char* dataDirectory, char* path, size_t size) {
  snprintf(path, size, "%s/%s", dataDirectory, kJarName);
}

void VxlRuvoClientManageCookie(HTTPClientPacket* client, const char* text) {
  if (client == nullptr || client->fullUrl == nullptr || client->workingSet == nullptr) return;
  RUVOWorkingSet* ws = client->workingSet;
  // Taken before the jar's file lock. The descriptors are declared later, so they are destroyed
  // before the section is left.
  OSSectionGuard section(kSectionSharedFiles, VXL_HERE);
  char jarPath[300], updatePath[300];
  VxlRuvoCookieJarPath(ws->dataDirectory, jarPath, sizeof jarPath);
  snprintf(updatePath, sizeof updatePath, "%s/%s", ws->dataDirectory, kUpdateName);
  const int socket = client->socket;
  if (DebugCategory(kDebugClientCookie)) DebugOutput("VxlRuvoClientManageCookie[%dw]: '%s'\n", socket, jarPath);
  // Opened for writing and created even when cookies are just being read, so both uses take the
  // same exclusive lock and a missing jar reads as an empty one.
  OSDescriptor jar(VxlRuvoOpenSharedFileWithWait(jarPath, O_RDWR | O_CREAT, F_WRLCK, kJarPermission, kJarWaitSeconds));
  int updateFd = -1;
  if (text != nullptr) {
    if (DebugCategory(kDebugClientCookie))
      DebugOutput("VxlRuvoClientManageCookie[%dw]: update to '%s'\n", socket, updatePath);
    // The jar's lock is held: no one else writes an update now.
    if (jar.get() >= 0) {
      updateFd = VxlRuvoOpenSharedFileWithWait(updatePath, O_RDWR | O_CREAT, F_WRLCK, kJarPermission,
                                               kJarWaitSeconds);
      // Old bytes behind a shorter update would read as a damaged record.
      if (updateFd >= 0 && (ftruncate(updateFd, 0) != 0 || fchmod(updateFd, kJarPermission) != 0)) {
        close(updateFd);
        updateFd = -1;
      }
    }
  }
  OSDescriptor update(updateFd);
  // A jar held elsewhere beyond the wait: an update is abandoned rather
  // than replacing the jar with the new cookie alone.
  if (jar.get() < 0) return;
  if (DebugCategory(kDebugClientCookie))
    DebugOutput("VxlRuvoClientManageCookie[%dw]: HttpClient->FullUrl '%s'\n", socket, client->fullUrl);
  const char *host = nullptr, *path = nullptr;
  int hostLength = 0, pathLength = 0;
  if (!ParseUrlString(client->fullUrl, &host, &hostLength, &path, &pathLength)) {
    // Without a host nothing can be matched or placed; the empty update file is removed and the
    // jar stays untouched.
    if (update.get() >= 0) unlink(updatePath);
    return;
  }
  CookieFacts fresh;
  if (text != nullptr) fresh = Facts(text);
  // The stored facts and record texts point into this image, so it must not change while the loop
  // runs.
  std::vector<uint8_t> image = ReadImage(jar.get());
  // "inside" is true while the walk is in the host's run of records, "written" once the new cookie
  // has its place, and "failed" stays set after any failed write.
  bool inside = false, written = false, failed = false;
  auto writeNew = [&]() {
    failed |= WriteCookie(update.get(), client->fullUrl, text) != 0;
    written = true;
  };
  size_t offset = 0;
  const char *recordUrl = nullptr, *recordCookie = nullptr;
  // The walk ends at the end of the image or at the first damaged record; what lies behind that
  // one is not carried into the update.
  while (VxlRuvoReadCookieRecord(image.data(), image.size(), &offset, &recordUrl, &recordCookie)) {
    if (DebugCategory(kDebugClientCookie))
      DebugOutput("VxlRuvoClientManageCookie[%dw]: url '%s'\n", socket, recordUrl);
    const char *storedHost = nullptr, *storedPath = nullptr;
    int storedHostLength = 0, storedPathLength = 0;
    bool same = ParseUrlString(recordUrl, &storedHost, &storedHostLength, &storedPath, &storedPathLength) &&
                storedHostLength == hostLength &&
                strncasecmp(storedHost, host, static_cast<size_t>(hostLength)) == 0;
    CookieFacts stored;
    if (same) {
      if (DebugCategory(kDebugClientCookie))
        DebugOutput("VxlRuvoClientManageCookie[%dw]: url == HTTPClient->FullUrl'\n", socket);
      stored = Facts(recordCookie);
    }
    if (text == nullptr) {
      if (same && stored.name != nullptr && stored.nameLength > 0 && stored.value != nullptr &&
          PathCovers(stored.path, stored.pathLength, path, pathLength)) {
        if (DebugCategory(kDebugClientCookie)) DebugOutput("VxlRuvoClientManageCookie[%dw]: read cookie\n", socket);
        // The pair is sent as it stands in the stored text, from the name's first character to the
        // value's last: "SID=ab; path=/x" yields "SID=ab".
        size_t length = static_cast<size_t>(stored.value + stored.valueLength - stored.name);
        std::vector<char> pair(stored.name, stored.name + length);
        pair.push_back('\0');
        VxlRuvoClientAddHeader(client, "Cookie", pair.data(), ", ");
      }
      continue;
    }
    if (update.get() < 0) continue;
    bool replaced = false;
    if (!written) {
      if (same) {
        inside = true;
      } else if (inside) {
        // The host's run ended without a place for the new cookie, so it goes in before this other
        // host's record and the host's cookies stay together.
        inside = false;
        writeNew();
      }
    }
    if (inside && !written) {
      // A stored cookie of the same name gives way to the new one at the same position; "replaced"
      // keeps the old record from being copied below.
      if (stored.name != nullptr && fresh.name != nullptr && stored.nameLength == fresh.nameLength &&
          strncasecmp(stored.name, fresh.name, static_cast<size_t>(fresh.nameLength)) == 0) {
        writeNew();
        replaced = true;
      } else if (fresh.path != nullptr && PathCovers(stored.path, stored.pathLength, fresh.path, fresh.pathLength)) {
        // The new cookie goes ahead of one whose path covers its own: with "A=1; path=/" stored,
        // "B=2; path=/x" is written first and A is copied after it. Requests then list the more
        // specific cookie first, since they follow the jar's order.
        writeNew();
      }
    }
    if (!replaced) failed |= WriteCookie(update.get(), recordUrl, recordCookie) != 0;
  }
  if (text == nullptr || update.get() < 0) return;
  if (DebugCategory(kDebugClientCookie)) DebugOutput("VxlRuvoClientManageCookie[%dw]: write Cookie\n", socket);
  // Reached with an empty jar, a host not yet in it, or a host whose run was the last one: the new
  // cookie is appended.
  if (!written) writeNew();
  // The new jar takes the old one's place only once it is on disk whole.
  if (failed || fsync(update.get()) != 0 || rename(updatePath, jarPath) != 0) {
    if (DebugCategory(kDebugClientCookie))
      DebugOutput("VxlRuvoClientManageCookie[%dw]: update abandoned, error %d\n", socket, errno);
    unlink(updatePath);
  }
}
