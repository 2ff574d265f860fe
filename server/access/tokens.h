// Security tokens: the session token, login proof, forwarding digest and
// password-change values that a cookie carries, the session cookie text,
// password hash look-up, forwarded-session tokens, and the failed-login
// slowdown. Digests are 32 upper-case hex digits (md5.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "server/base/pool.h"

struct RUVOWorkingSet;
struct HTTPRequestPacket;

// "Vexlan-RUVD=" and the fixed offsets within the cookie text.
extern const char VexlanRUVDCookie[];
constexpr size_t VexlanCookieLength = 12;
constexpr size_t kCookieServerAt = 12;
constexpr size_t kCookieUserAt = 20;
constexpr size_t kCookieSequenceAt = 24;
constexpr size_t kCookieModeAt = 32;
constexpr size_t kCookieTokenAt = 36;
constexpr size_t kCookieLoginLength = 68;    // name through the session token
constexpr size_t kCookieForwardLength = 116;  // through the forwarding digest
// The longest text a digest is taken of, and the room of a token buffer.
constexpr size_t kTokenTextLimit = 511;
constexpr size_t kTokenBufferSize = kTokenTextLimit + 1;

enum : int {
  kTokenDisabled = 0,
  kTokenSession = 1,
  kTokenLogin = 2,
  kTokenForwarded = 3,
  kTokenPasswordChange = 4,
};
// The mode the server sets in every cookie it makes.
constexpr int kServerTokenMode = kTokenSession;

// The values CreateSecurityToken takes; which ones a mode reads is given
// with each field.
struct VxlTokenInput {
  uint32_t clientAddress;  // network order; modes 1, 2, 4
  uint32_t serverId;
  uint32_t userNumber;
  uint32_t sequence;
  const char* hash;          // of the account the token speaks for
  const char* received;      // the token that came back; modes 2, 3, 4
  size_t receivedLength;
  const char* cookie;        // the cookie text from its name; modes 2, 3
  size_t cookieLength;
  const char* userName;      // mode 2: the user logging in
  const char* userHash;      // mode 2: that user's hash; mode 3: the forwarded account's
};

// OUT (kTokenBufferSize bytes) gets the token the mode computes, *LENGTH its
// length; TRACE is the request number shown in traces.
void CreateSecurityToken(int trace, char* out, size_t* length, int mode, const VxlTokenInput& input);

// "Vexlan-RUVD=" + fields + mode + session token of the request's session;
// *LENGTH in: room of BUFFER, out: the text's length. Null when it does not fit.
char* VxlRuvoGenerateSessionKey(HTTPRequestPacket* request, char* buffer, size_t* length);
// The hash of NAME ("anonymous" when null) from the active list, or null;
// sets the session's group from the account. Never traces the hash.
const char* VxlRuvoGetPasswordHash(HTTPRequestPacket* request, const char* name);
// The same look-up without touching a session.
const char* VxlRuvoFindPasswordHash(RUVOWorkingSet* ws, const char* name);

// A copy of TEXT whose cookie is rewritten as a mode-3 forward (new
// sequence number, WORD, forwarding digest over HASH); TEXT itself when it
// holds no cookie or one too short to forward.
char* VxlRuvoCreateProxyToken(const char* text, const char* hash, uint32_t newSequence, uint32_t word,
                              unsigned* root, VxlPoolGroup* group);
// The mode-2 login of "administrator" built on the cookie in TEXT, into OUT
// (at least 101 bytes); 0, or -1 when TEXT holds no whole session cookie.
int VxlRuvoFixupSecurityToken(RUVOWorkingSet* ws, const char* text, char* out, size_t size);

// Password change values.
void XorAsciiHexString(char* text, const char* key);
// The weighted sum that the last 8 digits of a change value carry.
uint32_t VxlRuvoPasswordChecksum(const char* hash, const char* value);
int VerifyPasswordChecksum(const char* hash, const char* value);

// Compares N bytes in time that does not depend on where they differ.
int VxlRuvoSameSecret(const char* a, const char* b, size_t n);
// Adds the fields of INCREMENT to TIME field by field and normalises (UTC).
struct tm AddtmTimes(const struct tm& increment, const struct tm& time);

// Failed logins per account (section 6 held): after kLoginFreeFailures
// failures each new attempt waits a delay that doubles from one second up
// to kLoginDelayLimit after the last failure; an accepted login clears it.
constexpr int kLoginFreeFailures = 3;
constexpr int kLoginDelayLimit = 30;
constexpr int kLoginFailureSlots = 64;
struct VxlLoginFailure {
  VxlLoginFailure* next;
  char account[64];
  int count;
  time_t last;
};
// 1 when a login to ACCOUNT must wait at NOW.
int VxlRuvoLoginDelayed(RUVOWorkingSet* ws, const char* account, time_t now);
void VxlRuvoLoginFailed(RUVOWorkingSet* ws, const char* account, time_t now);
void VxlRuvoLoginSucceeded(RUVOWorkingSet* ws, const char* account);
// Seconds a login waits after COUNT failures.
int VxlRuvoLoginDelay(int count);
