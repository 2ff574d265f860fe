// The client's cookie jar: "COOKIE.DAT" in the data directory keeps every
// cookie other servers set, with the URL that received it; requests carry
// the stored cookies whose host and path match. Shared by all threads
// (critical section 3) and by processes on the data directory (file locks).
#pragma once
#include <cstddef>
#include <cstdint>

struct HTTPClientPacket;

// One jar record: mark, length of the two texts (NULs included), then the
// URL and the cookie text, each NUL-terminated.
constexpr uint32_t kCookieMark = 0x3E6B6F3C;
constexpr size_t kCookieRecordHeadSize = 8;
constexpr uint32_t kCookieRecordLimit = 65536;  // longer records end the read
constexpr int kCookieElementLimit = 50;

enum : int {
  kCookieExpires = 0,
  kCookiePath = 1,
  kCookieDomain = 2,
  kCookieSecure = 3,
  kCookieOwn = 4,
};

struct CookieElement {
  int type;
  int number;
  const char* name;
  int nameLength;
  const char* value;
  int valueLength;
};

// 1 when the array filled up, 0 at the end of the text.
int ParseCookie(const char* text, CookieElement* elements, int maximum, int* count);
const CookieElement* FindCookieAttribute(const CookieElement* elements, int count, int number, int type);
// Appends one record; 0, or -1 when the descriptor is -1 or a write failed.
int WriteCookie(int fd, const char* url, const char* cookie);
// One record from a jar image at OFFSET: 1 with its texts and the next
// offset, 0 at the end or at a damaged record (bad mark, zero or oversized
// length, texts not NUL-terminated, past the end).
int VxlRuvoReadCookieRecord(const uint8_t* data, size_t size, size_t* offset, const char** url,
                            const char** cookie);
// With TEXT: stores the cookie for the request's URL. Without: adds the
// matching stored cookies to the request as one "Cookie" header.
void VxlRuvoClientManageCookie(HTTPClientPacket* client, const char* text);
// The jar's path in DATA (260 bytes).
void VxlRuvoCookieJarPath(const char* dataDirectory, char* path, size_t size);
