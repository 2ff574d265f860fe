// Security tokens and the values around them: the session token, the login
// proof and the forwarding digest a cookie carries, the session cookie text,
// password hash look-ups, forwarded-session tokens, the password change
// values and the per-account login slowdown.
#include "server/access/tokens.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/access/accounts.h"
#include "server/access/md5.h"
#include "server/access/sessions.h"
#include "server/base/debug.h"
#include "server/http/request.h"

// Builds and checks the MD5 tokens that tie a cookie to a server, user number, sequence number,
// client address and password hash. CreateSecurityToken computes or checks them by mode, and
// VxlRuvoGenerateSessionKey feeds it from the request and prints the whole cookie.
// VxlRuvoCreateProxyToken and VxlRuvoFixupSecurityToken rewrite an existing cookie with the same
// recipes as the forwarded and login modes, so a change to one side needs the same change on the
// other. Password hashes come from the working set's account list. The rest handles password
// change values, adds times and keeps the failed login list that sets the login delay.
const char VexlanRUVDCookie[] = "Vexlan-RUVD=";
static_assert(sizeof VexlanRUVDCookie - 1 == VexlanCookieLength);

namespace {

constexpr uint32_t kIpSecurityOffBit = 0x20;  // set: IpSecurity is off
constexpr char kZeroHash[] = "00000000000000000000000000000000";

// The address as the token prints it: its four bytes in network order read
// as one little-endian word, so the first byte gives the last two digits.
uint32_t AddressWord(uint32_t networkOrder) {
  uint8_t b[4];
  memcpy(b, &networkOrder, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

uint32_t Loopback() {
  // The bytes are laid out in network order, the form AddressWord expects.
  const uint8_t b[4] = {127, 0, 0, 1};
  uint32_t value;
  memcpy(&value, b, 4);
  return value;
}

// The session token T into OUT (33 bytes).
void SessionToken(int trace, const VxlTokenInput& in, char* out) {
  const char* hash = in.hash ? in.hash : "";
  // The 28 counts the printed fields: 8 digits of server, 4 of user number, 8 of sequence and 8 of
  // address.
  if (VexlanCookieLength + 28 + strlen(hash) >= kTokenTextLimit + 1) {
    if (DebugCategory(kDebugSecurity)) DebugOutput("CreateSecurityToken[%d]: buffer overflow check failed\n", trace);
    VxlRuvoMD5Buffer("", out);
    return;
  }
  char text[kTokenBufferSize];
  // The cookie's mode field is not part of this text, so a cookie's mode can be rewritten without
  // making its session token stale.
  snprintf(text, sizeof text, "%s%08X%04X%08X%08X%s", VexlanRUVDCookie, in.serverId, in.userNumber, in.sequence,
           AddressWord(in.clientAddress), hash);
  VxlRuvoMD5Buffer(text, out);
}

bool StartsWithSecret(const char* received, size_t length, const char* expected) {
  // The length test comes first because VxlRuvoSameSecret reads all 32 characters and does not
  // stop at a NUL.
  return received != nullptr && length >= 32 && VxlRuvoSameSecret(received, expected, 32);
}

size_t Output(char* out, const char* text, size_t n) {
  // Longer text is cut, not refused, so OUT needs room for kTokenTextLimit characters and a NUL.
  // The result is the number really copied.
  if (n > kTokenTextLimit) n = kTokenTextLimit;
  memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void Hex8(char* at, uint32_t value) {
  // Printed to the side first because snprintf adds a NUL, which would overwrite the character
  // after the eight digits in the cookie.
  char text[9];
  snprintf(text, sizeof text, "%08X", value);
  memcpy(at, text, 8);
}

// Length of the cookie that starts at TEXT: it ends at ";", "," or a blank.
size_t CookieLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0' && text[n] != ';' && text[n] != ',' && text[n] != ' ' && text[n] != '\t' &&
         text[n] != '\r' && text[n] != '\n')
    ++n;
  return n;
}

}  // namespace

void CreateSecurityToken(int trace, char* out, size_t* length, int mode, const VxlTokenInput& in) {
  // Starting empty means that an early return in the disabled or forwarded mode reports no token.
  out[0] = '\0';
  *length = 0;
  if (mode == kTokenDisabled) {
    if (DebugCategory(kDebugSecurity)) DebugOutput("CreateSecurityToken[%d]: disabled\n", trace);
    return;
  }
  if (mode == kTokenForwarded) {
    // The digest at offset 84 must be the one over the cookie with the
    // forwarded account's hash in its place.
    if (in.cookie == nullptr || in.cookieLength < kCookieForwardLength || in.cookieLength > kTokenTextLimit ||
        in.received == nullptr)
      return;
    char copy[kTokenBufferSize];
    memcpy(copy, in.cookie, in.cookieLength);
    copy[in.cookieLength] = '\0';
    char kept[33];
    memcpy(kept, copy + 84, 32);
    kept[32] = '\0';
    const char* hash = in.userHash && *in.userHash ? in.userHash : kZeroHash;
    // The hash must fill the digest's place exactly; any other length ends the check with an empty
    // result.
    if (strlen(hash) != 32) return;
    memcpy(copy + 84, hash, 32);
    char digest[kMD5TextSize];
    // The digest runs over the cookie's full length, so a change to any character outside the
    // digest's own place, including what follows it, makes the check fail.
    VxlRuvoMD5Bytes(copy, in.cookieLength, digest);
    if (VxlRuvoSameSecret(kept, digest, 32)) *length = Output(out, in.received, in.receivedLength);
    return;
  }
  char t[kMD5TextSize];
  SessionToken(trace, in, t);
  *length = Output(out, t, 32);
  if (mode == kTokenLogin) {
    // On a mismatch OUT keeps the 32 characters of the session token. A caller can tell the cases
    // apart by length: 32 when rejected here, 64 once the proof has been added.
    if (!StartsWithSecret(in.received, in.receivedLength, t)) {
      if (DebugCategory(kDebugSecurity)) DebugOutput("CreateSecurityToken[%dpw]: user/password rejected\n", trace);
      return;
    }
    const char* user = in.userName ? in.userName : "";
    const char* userHash = in.userHash ? in.userHash : "";
    const size_t cookieLength = in.cookie ? in.cookieLength : 0;
    char proof[kMD5TextSize];
    if (cookieLength + strlen(user) + strlen(userHash) >= kTokenTextLimit + 1) {
      VxlRuvoMD5Buffer("", proof);
    } else {
      // The cookie's first 68 characters, padded on the left when shorter.
      std::string text;
      // A cookie of 60 characters gets 8 blanks in front, and a missing cookie counts as 68
      // blanks, so the account name starts at the same offset each time.
      if (cookieLength < kCookieLoginLength) text.assign(kCookieLoginLength - cookieLength, ' ');
      text.append(in.cookie ? in.cookie : "", cookieLength < kCookieLoginLength ? cookieLength : kCookieLoginLength);
      text += user;
      text += userHash;
      VxlRuvoMD5Bytes(text.data(), text.size(), proof);
    }
    // The expected proof is only computed here and placed after the session token; it is not
    // compared with in.received.
    memcpy(out + 32, proof, 32);
    out[64] = '\0';
    *length = 64;
  } else if (mode == kTokenPasswordChange) {
    if (!StartsWithSecret(in.received, in.receivedLength, t)) {
      if (DebugCategory(kDebugSecurity)) DebugOutput("CreateSecurityToken[%dac]: user/password rejected\n", trace);
      return;
    }
    *length = Output(out, in.received, 32);
  }
}

// On entry *length is the size of BUFFER with room for the NUL; on success it becomes the text
// length without it. When the text does not fit, the result is null and both BUFFER and *length
// stay as they were.
char* VxlRuvoGenerateSessionKey(HTTPRequestPacket* request, char* buffer, size_t* length) {
  RUVOWorkingSet* ws = request->workingSet;
  VxlTokenInput in{};
  in.clientAddress = (ws->flags & kIpSecurityOffBit) ? Loopback() : request->clientAddress;
  in.serverId = request->userServerId;
  in.userNumber = request->userNumber;
  in.sequence = request->userSequence;
  in.hash = request->session ? VxlRuvoFindPasswordHash(ws, request->session->accountName) : nullptr;
  char token[kTokenBufferSize];
  size_t tokenLength = 0;
  CreateSecurityToken(request->acceptedSocket, token, &tokenLength, kServerTokenMode, in);
  char text[kTokenBufferSize + 64];
  // The fixed part is 12 + 8 + 4 + 8 + 4 = 36 characters; with a 32-digit session token the cookie
  // has 68, the part the login proof covers.
  const int n = snprintf(text, sizeof text, "%s%08X%04X%08X%04X%s", VexlanRUVDCookie, request->userServerId,
                         request->userNumber, request->userSequence, kServerTokenMode, token);
  if (n < 0 || static_cast<size_t>(n) + 1 > *length) return nullptr;
  memcpy(buffer, text, static_cast<size_t>(n) + 1);
  *length = static_cast<size_t>(n);
  return buffer;
}

// A null name means the anonymous account. The list ends at the record whose size is 0, names
// match by exact case, and the result is not a copy.
const char* VxlRuvoFindPasswordHash(RUVOWorkingSet* ws, const char* name) {
  if (name == nullptr) name = Anonymous;
  if (ws == nullptr || ws->accounts == nullptr) return nullptr;
  for (const RUVOUserGroup* account = ws->accounts; account->size != 0; ++account)
    if (strcmp(account->name, name) == 0) return account->hash;
  return nullptr;
}

// Unlike VxlRuvoFindPasswordHash, this also stores the account's group in the request's session.
// An unknown name leaves the session's group unchanged.
const char* VxlRuvoGetPasswordHash(HTTPRequestPacket* request, const char* name) {
  if (name == nullptr) name = Anonymous;
  RUVOWorkingSet* ws = request->workingSet;
  const RUVOUserGroup* found = nullptr;
  if (ws != nullptr && ws->accounts != nullptr)
    for (const RUVOUserGroup* account = ws->accounts; account->size != 0 && found == nullptr; ++account)
      if (strcmp(account->name, name) == 0) found = account;
  if (found != nullptr && request->session != nullptr)
    snprintf(request->session->group, sizeof request->session->group, "%.63s", found->group);
  if (DebugCategory(kDebugSecurity))
    DebugOutput("VxlRuvoGetPasswordHash[%d]: '%.63s' group '%s'\n", request->acceptedSocket, name,
                request->session ? request->session->group : "");
  return found ? found->hash : nullptr;
}

// The result is either a new block from the given pool or a pointer into TEXT itself, when there
// is no cookie or it is shorter than 68 characters, so a caller must not free it without checking
// which it got.
char* VxlRuvoCreateProxyToken(const char* text, const char* hash, uint32_t newSequence, uint32_t word,
                              unsigned* root, VxlPoolGroup* group) {
  if (text == nullptr) return nullptr;
  const char* found = strstr(text, VexlanRUVDCookie);
  if (found == nullptr) return const_cast<char*>(text);
  while (*text == ' ') ++text;
  if (found < text) found = text;
  const size_t prefix = static_cast<size_t>(found - text);
  const size_t cookieLength = CookieLength(found);
  if (cookieLength < kCookieLoginLength) return const_cast<char*>(text);
  // Prefix, then the cookie: its first 68 characters, the new fields, the
  // digest, and whatever followed the session token.
  const size_t tail = cookieLength - kCookieLoginLength;
  const size_t total = prefix + kCookieForwardLength + tail;
  char* copy = static_cast<char*>(VxlRuvoCallocMemory(root, group, total + 1, 1, VXL_HERE));
  memcpy(copy, text, prefix);
  char* cookie = copy + prefix;
  memcpy(cookie, found, kCookieLoginLength);
  memcpy(cookie + kCookieForwardLength, found + kCookieLoginLength, tail);
  // Set before the digest is taken, so that the digest covers the new mode as well.
  memcpy(cookie + kCookieModeAt, "0003", 4);
  // The added fields are the sequence at 68 to 75, the word at 76 to 83 and the digest at 84 to
  // 115; the old tail follows.
  Hex8(cookie + 68, newSequence);
  Hex8(cookie + 76, word);
  memcpy(cookie + 84, hash && strlen(hash) == 32 ? hash : kZeroHash, 32);
  char digest[kMD5TextSize];
  VxlRuvoMD5Bytes(cookie, kCookieForwardLength + tail, digest);
  // The password hash sat here only while the digest was computed. Overwriting it keeps the hash
  // out of the cookie and leaves what the forwarded mode of CreateSecurityToken checks.
  memcpy(cookie + 84, digest, 32);
  copy[total] = '\0';
  return copy;
}

int VxlRuvoFixupSecurityToken(RUVOWorkingSet* ws, const char* text, char* out, size_t size) {
  const char* found = text ? strstr(text, VexlanRUVDCookie) : nullptr;
  // The smallest size is 2 * 68 - 35 = 101: 68 characters of cookie, 32 of proof and the NUL.
  if (found == nullptr || CookieLength(found) < kCookieLoginLength || size < 2 * kCookieLoginLength - 35) return -1;
  char login[kTokenBufferSize];
  memcpy(login, found, kCookieLoginLength);
  // The mode lies inside the 68 characters that the proof covers, so it has to change before the
  // proof is computed.
  memcpy(login + kCookieModeAt, "0002", 4);
  login[kCookieLoginLength] = '\0';
  const char* hash = VxlRuvoFindPasswordHash(ws, Administrator);
  std::string proofText(login, kCookieLoginLength);
  proofText += Administrator;
  proofText += hash ? hash : "";
  char proof[kMD5TextSize];
  VxlRuvoMD5Bytes(proofText.data(), proofText.size(), proof);
  snprintf(out, size, "%s%s", login, proof);
  return 0;
}

void XorAsciiHexString(char* text, const char* key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; text[i] != '\0' && key[i] != '\0'; ++i) {
    const int a = HexValue(text[i]);
    const int b = HexValue(key[i]);
    // A character that is not a hex digit, in either text, leaves that place unchanged. Otherwise
    // 'A' with key '3' gives 10 ^ 3 = 9, and a second pass with the same key restores the digit in
    // upper case.
    if (a < 0 || b < 0) continue;
    text[i] = kDigits[a ^ b];
  }
}

// Each character counts with a weight fixed by its position, so a swapped or
// changed digit changes the sum; the page script uses the same weights.
// A text shorter than 32 characters counts as zeros past its end.
uint32_t VxlRuvoPasswordChecksum(const char* hash, const char* value) {
  uint32_t sum = 0;
  const size_t hashLength = hash != nullptr ? strnlen(hash, 32) : 0;
  const size_t valueLength = value != nullptr ? strnlen(value, 32) : 0;
  for (uint32_t i = 0; i < 32; ++i) {
    // For a hash that starts "12" the first two places add 49 * 3 + 50 * 5 = 397, for "21" only
    // 395. The whole sum stays below 2800 * 255 = 714000, so it cannot overflow.
    if (i < hashLength) sum += static_cast<uint8_t>(hash[i]) * (2 * i + 3);
    if (i < valueLength) sum += static_cast<uint8_t>(value[i]) * (3 * i + 7);
  }
  return sum;
}

int VerifyPasswordChecksum(const char* hash, const char* value) {
  // VALUE is 32 characters followed by the checksum as 8 hex digits, highest digit first.
  // VxlRuvoPasswordChecksum reads at most 32 characters, so the stated sum does not count itself.
  if (hash == nullptr || value == nullptr || strlen(hash) != 32 || strlen(value) != 40) return 0;
  uint32_t stated = 0;
  for (int i = 32; i < 40; ++i) {
    const int digit = HexValue(value[i]);
    if (digit < 0) return 0;
    stated = stated << 4 | static_cast<uint32_t>(digit);
  }
  return stated == VxlRuvoPasswordChecksum(hash, value) ? 1 : 0;
}

int VxlRuvoSameSecret(const char* a, const char* b, size_t n) {
  unsigned char difference = 0;
  // Differences are gathered without an early exit, so the time taken does not show where the
  // first one is. Both texts need N readable bytes.
  for (size_t i = 0; i < n; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0 ? 1 : 0;
}

struct tm AddtmTimes(const struct tm& increment, const struct tm& time) {
  struct tm sum = time;
  sum.tm_sec += increment.tm_sec;
  sum.tm_min += increment.tm_min;
  sum.tm_hour += increment.tm_hour;
  sum.tm_mday += increment.tm_mday;
  sum.tm_mon += increment.tm_mon;
  sum.tm_year += increment.tm_year;
  sum.tm_isdst = 0;
  // timegm carries fields that are out of range and reads them as UTC: 23:50 plus 20 minutes
  // becomes 00:10 the next day, and 31 January plus one month runs on into March.
  const time_t seconds = timegm(&sum);
  struct tm normalised{};
  gmtime_r(&seconds, &normalised);
  return normalised;
}

int VxlRuvoLoginDelay(int count) {
  if (count < kLoginFreeFailures) return 0;
  const int steps = count - kLoginFreeFailures;
  // The delay doubles with each further failure: 1, 2, 4, 8, 16 seconds, each capped at
  // kLoginDelayLimit. From five steps on the limit applies directly, which also keeps the shift
  // small for large counts.
  return steps >= 5 ? kLoginDelayLimit : (1 << steps) < kLoginDelayLimit ? (1 << steps) : kLoginDelayLimit;
}

namespace {

// Entries whose count is 0 are free and are passed over, even if they still hold the account's
// name.
VxlLoginFailure* FindFailure(RUVOWorkingSet* ws, const char* account) {
  for (VxlLoginFailure* f = ws->loginFailures; f != nullptr; f = f->next)
    if (f->count > 0 && strcmp(f->account, account) == 0) return f;
  return nullptr;
}

}  // namespace

int VxlRuvoLoginDelayed(RUVOWorkingSet* ws, const char* account, time_t now) {
  const VxlLoginFailure* f = FindFailure(ws, account);
  if (f == nullptr) return 0;
  const int delay = VxlRuvoLoginDelay(f->count);
  // The delay ends on its last second: a failure at 100 with a delay of 4 still blocks at 103 but
  // not at 104.
  return delay > 0 && now < f->last + delay ? 1 : 0;
}

void VxlRuvoLoginFailed(RUVOWorkingSet* ws, const char* account, time_t now) {
  VxlLoginFailure* f = FindFailure(ws, account);
  if (f == nullptr) {
    // A free entry, else a new one while there is room, else the oldest.
    int entries = 0;
    VxlLoginFailure* oldest = nullptr;
    VxlLoginFailure** tail = &ws->loginFailures;
    for (VxlLoginFailure* e = ws->loginFailures; e != nullptr; e = e->next, ++entries) {
      // The loop goes on after a free entry is found, since the first one is enough and the rest
      // only updates values that are then unused.
      if (e->count == 0 && f == nullptr) f = e;
      if (oldest == nullptr || e->last < oldest->last) oldest = e;
      tail = &e->next;
    }
    if (f == nullptr && entries < kLoginFailureSlots) {
      f = VxlRuvoNew<VxlLoginFailure>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
      *tail = f;
    }
    // With the list full and no entry free, the account that failed longest ago loses its count.
    if (f == nullptr) f = oldest;
    snprintf(f->account, sizeof f->account, "%.63s", account);
    // A reused entry may still hold another account's count; clearing it makes the new account
    // start at one.
    f->count = 0;
  }
  ++f->count;
  f->last = now;
}

void VxlRuvoLoginSucceeded(RUVOWorkingSet* ws, const char* account) {
  // A count of 0 ends the delay and also frees the entry for VxlRuvoLoginFailed to reuse. It stays
  // in the list until VxlRuvoReleaseSessions frees it.
  if (VxlLoginFailure* f = FindFailure(ws, account)) f->count = 0;
}
