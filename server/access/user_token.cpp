// The session step of every request: reads the "Vexlan-RUVD=" cookie,
// checks its token in the mode it states (session, login, forward, password
// change), decides who the request runs as, rotates the sequence number and
// builds the response cookie; the login URL and local access questions.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>

#include "server/access/accounts.h"
#include "server/access/acl_file.h"
#include "server/access/md5.h"
#include "server/access/sessions.h"
#include "server/access/tokens.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"
#include "server/http/request.h"
#include "server/http/response.h"
#include "server/http/same_site.h"
#include "server/http/startup.h"

// VxlRuvoUpdateUserToken takes a request from cookie to account: ParseCookie splits the text,
// OpenHttpSession finds the session, and the token is recomputed and compared before any account
// is granted. The next sequence number and the response cookie are then built from that result, so
// the order of the steps matters. A rejected token leaves the request in the anonymous group
// unless VxlRuvoIsLocalAccess makes it a local administrator. VxlRuvoIsLoginUrl decides whether an
// anonymous request keeps its sequence number.
const char* const defaultLoginUrls[] = {
    "/proxy/registration", "/proxy/registerruva", "/proxy/Unregisterruva", "/proxy/statusreport",
    "/proxy/loginresponse", "/proxy/version",     "/proxy/reconnect",      "/proxy/verify",
    "/proxy/lookuptag",    "/proxy/translatetag", "/activediscovery",      "/vxllogin.htm",
    "/vxllogin.jar",       "/webbum.gif",         "/webhead.gif",          nullptr,
};

namespace {

constexpr uint32_t kAnyServer = 0xFFFFFFFFu;
constexpr uint32_t kIpSecurityOffBit = 0x20;
constexpr uint32_t kLocalSecurityAccessBit = 0x80000;
constexpr char kFlagsHeader[] = "HTTP_VEXLAN_WBEM_FLAGS:";
constexpr char kServerVersionHeader[] = "HTTP_VEXLAN_HTTPSERVERVERSION:";
constexpr char kNoCookie[] = "NoCookie";

unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }

const char* Variable(HTTPRequestPacket* request, int index) {
  return request->serverVariables ? request->serverVariables[index].value : nullptr;
}

bool Unnamed(const char* name) { return strcmp(name, Anonymous) == 0 || strcmp(name, LoginInProgress) == 0; }

// The cookie runs to ";", "," or a blank.
size_t CookieLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0' && text[n] != ';' && text[n] != ',' && text[n] != ' ' && text[n] != '\t' &&
         text[n] != '\r' && text[n] != '\n')
    ++n;
  return n;
}

// DIGITS hex digits at TEXT into *value; false on any other character.
bool ReadHex(const char* text, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// The fields of a received cookie; all 0 and no token unless every fixed
// field is there and hexadecimal.
struct ReceivedCookie {
  const char* text = nullptr;  // from the name
  size_t length = 0;
  uint32_t serverId = 0;
  uint32_t userNumber = 0;
  uint32_t sequence = 0;
  uint32_t mode = 0;
  const char* token = nullptr;
  size_t tokenLength = 0;
};

ReceivedCookie ParseCookie(const char* found) {
  ReceivedCookie cookie;
  const size_t length = CookieLength(found);
  // 36 characters hold the name (12), server (8), user (4), sequence (8) and mode (4). A cookie of
  // just that length passes with an empty token, so a token that is not null may still have length
  // 0.
  if (length < kCookieTokenAt || length > kTokenTextLimit) return cookie;
  ReceivedCookie parsed;
  if (!ReadHex(found + kCookieServerAt, 8, &parsed.serverId) || !ReadHex(found + kCookieUserAt, 4, &parsed.userNumber) ||
      !ReadHex(found + kCookieSequenceAt, 8, &parsed.sequence) || !ReadHex(found + kCookieModeAt, 4, &parsed.mode))
    return cookie;
  parsed.text = found;
  parsed.length = length;
  parsed.token = found + kCookieTokenAt;
  parsed.tokenLength = length - kCookieTokenAt;
  return parsed;
}

// Peers that keep no cookies say so in their flags header.
bool ClientKeepsNoCookies(HTTPRequestPacket* request) {
  const char* all = Variable(request, kCgiAllHttp);
  const char* at = all ? VxlRuvoSubString(all, kFlagsHeader, 1) : nullptr;
  if (at == nullptr) return false;
  at += sizeof kFlagsHeader - 1;
  while (*at == ' ') ++at;
  return strncasecmp(at, kNoCookie, sizeof kNoCookie - 1) == 0;
}

// Another instance relaying a browser's request marks it with its headers.
bool ArrivedThroughRelay(HTTPRequestPacket* request) {
  if (request->userNameHeader[0] != '\0' || request->requestFlags != 0) return true;
  const char* all = Variable(request, kCgiAllHttp);
  return all != nullptr &&
         (VxlRuvoSubString(all, kFlagsHeader, 1) != nullptr || VxlRuvoSubString(all, kServerVersionHeader, 1) != nullptr);
}

uint32_t TokenAddress(HTTPRequestPacket* request) {
  if (request->workingSet->flags & kIpSecurityOffBit) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t value;
    memcpy(&value, loopback, 4);
    return value;
  }
  return request->clientAddress;
}

bool HasHash(const char* hash) { return hash != nullptr && strlen(hash) == 32; }

void SetGroup(HTTPRequestPacket* request, const char* group) {
  snprintf(request->userGroup, sizeof request->userGroup, "%.63s", group);
}

// Mode 4, accepted: the new hash for the account the header names, when the
// session is that account's own or an administrator's and the check value
// over the session account's hash holds.
void ChangePassword(HTTPRequestPacket* request, const ReceivedCookie& cookie) {
  RUVOWorkingSet* ws = request->workingSet;
  RUVOHttpSession* session = request->session;
  const int trace = request->acceptedSocket;
  // Set before the checks and cleared only at the end, so a flag left standing tells that a change
  // was asked for and not made.
  request->userFlags |= kUserPasswordChange;
  // This is the session account's hash, not that of the account being changed: an administrator
  // who sets another user's password proves the change with the administrator's own hash.
  const char* sessionHash = VxlRuvoFindPasswordHash(ws, session->accountName);
  const bool administrator = strcasecmp(session->group, Administrator) == 0;
  const bool own = request->accountNameHeader[0] != '\0' && strcasecmp(request->accountNameHeader, session->accountName) == 0;
  // A password change is a state change: a page of another site must not
  // make one with the browser's cookie.
  if (!VxlRuvoIsSameSiteRequest(request)) {
    if (DebugCategory(kDebugSecurity)) DebugOutput("VxlRuvoUpdateUserToken[%d]: password change from another site\n", trace);
    return;
  }
  if (!administrator && !own) {
    if (DebugCategory(kDebugSecurity)) DebugOutput("VxlRuvoUpdateUserToken[%d]: !administrator, '%s'\n", trace, session->group);
    return;
  }
  char value[41];
  // The 72 digits are 32 of session token, 32 that yield the new hash and 8 of checksum. The
  // caller compared only the first 32, so the rest is checked here.
  if (cookie.tokenLength < 72 || !HasHash(sessionHash)) {
    if (DebugCategory(kDebugSecurity)) DebugOutput("VxlRuvoUpdateUserToken[%d]: invalid password\n", trace);
    return;
  }
  memcpy(value, cookie.token + 32, 40);
  value[40] = '\0';
  if (!VerifyPasswordChecksum(sessionHash, value)) {
    if (DebugCategory(kDebugSecurity)) DebugOutput("VxlRuvoUpdateUserToken[%d]: invalid password\n", trace);
    return;
  }
  char newHash[kMD5TextSize];
  memcpy(newHash, value, 32);
  newHash[32] = '\0';
  XorAsciiHexString(newHash, sessionHash);
  for (int i = 0; i < 32; ++i)
    if (!isxdigit(static_cast<unsigned char>(newHash[i]))) return;
  int changed = 0;
  // The list ends at an entry of size 0. The walk does not stop at a match, so each entry of that
  // name gets the new hash, and the file is written once afterwards.
  for (RUVOUserGroup* account = ws->accounts; account != nullptr && account->size != 0; ++account) {
    if (strcasecmp(account->name, request->accountNameHeader) != 0) continue;
    memcpy(account->hash, newHash, kMD5TextSize);
    VxlRuvoComputeCheckValue(account);
    ++changed;
  }
  if (changed == 0) return;
  WriteACL(ws);
  request->userFlags &= ~kUserPasswordChange;
}

// "expires=" date: now plus the configured minutes, else days.
void ExpiryDate(char* buffer, size_t size) {
  const time_t now = time(nullptr);
  struct tm current{};
  gmtime_r(&now, &current);
  struct tm increment{};
  const int minutes = VxlRuvoUserExpirationMinutes.load();
  // Minutes win whenever they are not 0. AddtmTimes carries the excess: 90 minutes added to 23:00
  // give 00:30 on the next day.
  if (minutes != 0) increment.tm_min = minutes;
  else increment.tm_mday = VxlRuvoUserExpirationDays.load();
  const struct tm expiry = AddtmTimes(increment, current);
  VxlRuvoHttpFormatDate(&expiry, buffer, size);
}

}  // namespace

int VxlRuvoUpdateUserToken(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  const int trace = request->acceptedSocket;
  const char* cookies = Variable(request, kCgiHttpCookie);
  const char* found = cookies ? VxlRuvoSubString(cookies, VexlanRUVDCookie, 1) : nullptr;
  SetGroup(request, Anonymous);

  bool addCookie = false;
  ReceivedCookie cookie;
  if (found == nullptr) {
    // A request without a cookie later gets the new one added to its own variables. Peers that
    // keep none are looked up under kAnyServer, and their variables stay as they are.
    addCookie = true;
    if (ClientKeepsNoCookies(request)) {
      addCookie = false;
      cookie.serverId = kAnyServer;
    }
  } else {
    cookie = ParseCookie(found);
  }

  // Held to the end of the function, so the session and its sequence number cannot change under
  // this section between check and rotation. VxlRuvoIsLoginUrl takes the working set section
  // inside it; taking the two in the opposite order elsewhere could deadlock.
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  RUVOHttpSession* session = OpenHttpSession(request, cookie.serverId, cookie.userNumber);
  request->session = session;
  if (session == nullptr) {
    DebugOutput("OpenHttpSession[%d]: fatal error, no session created\n", trace);
    return 0;
  }
  // The token check below uses this instance's id and the opened session's number, not the values
  // the cookie claims.
  request->userServerId = ws->instanceId;
  request->userNumber = session->userNumber;
  // Unnamed does not know an empty name: left empty, a fresh session would count as a named one
  // and be replaced below when no token is accepted.
  if (session->accountName[0] == '\0') snprintf(session->accountName, sizeof session->accountName, "%s", Anonymous);
  if (session->group[0] == '\0') snprintf(session->group, sizeof session->group, "%s", Anonymous);

  const char* headerUser = request->userNameHeader[0] != '\0' ? request->userNameHeader : Anonymous;
  const int mode = static_cast<int>(cookie.mode);
  bool accepted = false;
  uint32_t forwardedSequence = 0;
  char recorded[kSessionNameSize] = {};
  const bool sequenceValid = cookie.token != nullptr && cookie.sequence != 0 &&
                             IsValidSequence(request, cookie.sequence, recorded);
  // A forward may bring a number this instance does not know, since its proof is a digest over the
  // forwarded account's hash.
  if (cookie.token != nullptr && (sequenceValid || mode == kTokenForwarded)) {
    VxlTokenInput in{};
    in.clientAddress = TokenAddress(request);
    in.serverId = request->userServerId;
    in.userNumber = request->userNumber;
    in.sequence = cookie.sequence;
    in.received = cookie.token;
    in.receivedLength = cookie.tokenLength;
    in.cookie = cookie.text;
    in.cookieLength = cookie.length;
    size_t compared = cookie.tokenLength;
    // A token vouches for a named session only when it was issued to that
    // account; tokens of accounts without a password are computable by
    // anyone, so they never name an account.
    bool checkable = Unnamed(session->accountName) || strcmp(recorded, session->accountName) == 0;
    switch (mode) {
      case kTokenForwarded: {
        in.userHash = VxlRuvoFindPasswordHash(ws, headerUser);
        // The 80 digits are the session token (32), the new sequence number (8), a word (8) and
        // the digest (32); with the 36 characters before them that makes kCookieForwardLength,
        // 116. The assignment replaces the test of recorded above, which is not applied to a
        // forward.
        checkable = HasHash(in.userHash) && cookie.tokenLength >= 80 &&
                    ReadHex(cookie.token + 32, 8, &forwardedSequence) && forwardedSequence != 0;
        break;
      }
      case kTokenPasswordChange:
        in.hash = VxlRuvoFindPasswordHash(ws, session->accountName);
        checkable = checkable && !Unnamed(session->accountName) && HasHash(in.hash);
        // The change value after the first 32 digits is left out of this comparison;
        // ChangePassword checks it.
        if (compared > 32) compared = 32;
        break;
      case kTokenLogin:
        in.hash = VxlRuvoFindPasswordHash(ws, recorded);
        in.userName = headerUser;
        in.userHash = VxlRuvoFindPasswordHash(ws, headerUser);
        if (!HasHash(in.userHash)) checkable = false;
        // A login that must wait is not computed at all, so it neither succeeds nor counts as one
        // more failure.
        if (checkable && VxlRuvoLoginDelayed(ws, headerUser, time(nullptr))) {
          if (DebugCategory(kDebugSecurity)) DebugOutput("VxlRuvoUpdateUserToken[%d]: login delayed\n", trace);
          checkable = false;
        }
        break;
      case kTokenSession:
        in.hash = VxlRuvoFindPasswordHash(ws, recorded);
        break;
      default:
        checkable = false;  // mode 0 computes nothing, others are unknown
        break;
    }
    if (checkable) {
      char computed[kTokenBufferSize];
      size_t length = 0;
      CreateSecurityToken(trace, computed, &length, mode, in);
      // The lengths must agree before the bytes are read, which keeps the compare inside the
      // received token. The test for 0 stops an empty result from matching an empty token.
      accepted = length != 0 && length == compared && VxlRuvoSameSecret(computed, cookie.token, length);
      if (mode == kTokenLogin && HasHash(in.userHash)) {
        // Only a wrong password counts: the session token part was right.
        const bool sessionPartRight = cookie.tokenLength >= 32 && VxlRuvoSameSecret(computed, cookie.token, 32);
        if (accepted) VxlRuvoLoginSucceeded(ws, headerUser);
        else if (sessionPartRight) VxlRuvoLoginFailed(ws, headerUser, time(nullptr));
      }
    }
    if (DebugCategory(kDebugSecurity))
      DebugOutput(accepted ? "VxlRuvoUpdateUserToken[%d]: token accepted\n" : "VxlRuvoUpdateUserToken[%d]: token rejected\n",
                  trace);
  }

  if (!accepted && !Unnamed(session->accountName)) {
    // An unproved cookie never takes over a named session.
    session = VxlRuvoNewAnonymousSession(request);
    request->session = session;
    request->userNumber = session->userNumber;
    // Otherwise GetSequenceNumber below would be handed the number that came with the named
    // session.
    cookie.sequence = 0;
  }

  if (accepted) {
    // The account comes from the header only in modes 2 and 3, which are checked with that user's
    // hash; a session token keeps the account the session already has.
    if ((mode == kTokenLogin || mode == kTokenForwarded) && request->userNameHeader[0] != '\0')
      snprintf(session->accountName, sizeof session->accountName, "%.63s", headerUser);
    // Called for its side effect of setting session->group from the account. The name must be in
    // place before it, and SetGroup and ChangePassword must follow, because both use that group.
    VxlRuvoGetPasswordHash(request, session->accountName);
    SetGroup(request, session->group);
    if (mode == kTokenPasswordChange) ChangePassword(request, cookie);
  }

  uint32_t sequence;
  if (mode == kTokenForwarded && accepted) {
    sequence = SetSequenceNumber(request, cookie.sequence, forwardedSequence);
  } else if (cookie.sequence != 0 && accepted && strcmp(request->userGroup, Anonymous) == 0 &&
             VxlRuvoIsLoginUrl(request)) {
    // An anonymous request for a login page or its parts keeps its number, so fetching several of
    // them does not change the number a login is computed with.
    sequence = cookie.sequence;
  } else {
    sequence = GetSequenceNumber(request, cookie.sequence);
  }

  // This applies even when the token was rejected. It comes after the sequence is chosen, because
  // the rename needs the final number, and before the key is built for the session's account.
  if (VxlRuvoIsLocalAccess(request)) {
    snprintf(session->accountName, sizeof session->accountName, "%s", Administrator);
    VxlRuvoGetPasswordHash(request, session->accountName);
    SetGroup(request, session->group);
    // The slot must speak for the account the next cookie's token names.
    VxlRuvoRenameSequence(request, sequence);
    if (DebugCategory(kDebugSecurity))
      DebugOutput("VxlRuvoUpdateUserToken[%d]: local administrator, '%s'\n", trace, session->group);
  }
  session->sequenceNumber = sequence;
  request->userSequence = sequence;
  if (DebugCategory(kDebugSecurity | kDebugHttpSummary))
    DebugOutput("VxlRuvoUpdateUserToken[%d]: user %d name '%s' group '%s' ACL '%s'\n", trace,
                static_cast<int>(session->userNumber), session->accountName, session->group, request->userGroup);

  char key[kTokenBufferSize + 64];
  size_t keyLength = sizeof key;
  if (VxlRuvoGenerateSessionKey(request, key, &keyLength) == nullptr) return accepted ? 1 : 0;
  char date[64];
  ExpiryDate(date, sizeof date);
  if (addCookie) {
    char** variable = request->serverVariables ? &request->serverVariables[kCgiHttpCookie].value : nullptr;
    // Later readers of the request's variables then find the cookie that the response is about to
    // set.
    if (variable != nullptr) {
      if (request->cookie != nullptr) VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, variable, "; ", VXL_HERE);
      VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, variable, key, VXL_HERE);
    }
  }
  std::string text(key, keyLength);
  text += "; expires=";
  text += date;
  // Lax keeps browsers from sending the cookie with posts and embedded content from other sites,
  // while a followed link still carries it.
  text += "; path=/; SameSite=Lax";
  VxlRuvoCopyString(RootOf(request), &request->poolGroup, &request->responseCookie, text.c_str(), VXL_HERE);
  // The result tells only whether the token was accepted: a local administrator without one gets
  // 0, while userGroup holds the group.
  return accepted ? 1 : 0;
}

int VxlRuvoIsLoginUrl(HTTPRequestPacket* request) {
  const char* url = request->url;
  int valid = 0;
  if (url != nullptr) {
    // Only the start of the URL is compared, without regard to case: /VXLLOGIN.HTM?x=1 matches
    // /vxllogin.htm.
    for (const char* const* prefix = defaultLoginUrls; *prefix != nullptr && !valid; ++prefix)
      valid = strncasecmp(url, *prefix, strlen(*prefix)) == 0;
    if (!valid) {
      OSSectionGuard workingSet(kSectionWorkingSet, VXL_HERE);
      // Empty entries would match every URL: skipped.
      for (const char* entry = request->workingSet->loginUrls; entry != nullptr && *entry != '\0' && !valid;) {
        const char* end = strchr(entry, ';');
        // With "/a;;/b" the lengths are 2, 0 and 2. The last entry has no semicolon, so entry
        // moves onto the terminator and the loop ends.
        const size_t n = end ? static_cast<size_t>(end - entry) : strlen(entry);
        valid = n != 0 && strncasecmp(url, entry, n) == 0;
        entry = end ? end + 1 : entry + n;
      }
    }
  }
  if (DebugCategory(kDebugSecurity))
    DebugOutput("VxlRuvoIsLoginUrl[%d]: %.200s %s\n", request->acceptedSocket, url ? url : "", valid ? "valid" : "invalid");
  return valid;
}

int VxlRuvoIsLocalAccess(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  if (!(ws->flags & kLocalSecurityAccessBit)) return 0;
  unsigned primary = ws->startup ? ws->startup->primaryPort : 0;
  // A startup port of 0 falls back to the first default port; if that is 0 too, no port counts as
  // primary and the answer is 0.
  if (primary == 0) primary = static_cast<unsigned>(ws->defaultPorts[0]);
  if (primary == 0 || (ws->portWord & kPortMask) != primary) return 0;
  // A relay on this machine would show one of its own addresses for a client elsewhere, so relayed
  // requests are ruled out before addresses are compared.
  if (ArrivedThroughRelay(request)) return 0;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  uint32_t local;
  memcpy(&local, loopback, 4);
  if (request->clientAddress == local) return 1;
  // A client on this machine may also connect through one of its network addresses; the list ends
  // at address 0.
  for (const uint32_t* address = OSMachineAddresses(); address != nullptr && *address != 0; ++address)
    if (*address == request->clientAddress) return 1;
  return 0;
}
