// The session table and the sequence slots: sessions found by user number,
// made, expired and recycled least-recently-used first; sequence numbers
// issued from the system's random source, rotated and freed; logout.
#include "server/access/sessions.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>

#include "server/access/accounts.h"
#include "server/access/tokens.h"
#include "server/base/config_file.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/request.h"

namespace {

constexpr uint32_t kAnyServer = 0xFFFFFFFFu;
// The cookie and the cache directory name carry four hex digits.
constexpr uint32_t kUserNumberMask = 0xFFFF;

void SetName(char* field, const char* name) { snprintf(field, kSessionNameSize, "%.63s", name); }

// A new form token for the session's current account. Without random bits
// the token stays empty, and an empty token never matches.
void RenewFormToken(RUVOHttpSession* session) {
  memset(session->formToken, 0, sizeof session->formToken);
  SetName(session->formTokenAccount, session->accountName);
  unsigned char bits[kSessionFormTokenLength / 2];
  if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bits; ++i) {
    session->formToken[2 * i] = kDigits[bits[i] >> 4];
    session->formToken[2 * i + 1] = kDigits[bits[i] & 0xF];
  }
}

// The token of a session whose account changed since it was made is
// stale: a login, a logout, an expiry or local access all move the name.
void CurrentFormToken(RUVOHttpSession* session) {
  if (session->formToken[0] == '\0' ||
      strncmp(session->formTokenAccount, session->accountName, kSessionNameSize) != 0)
    RenewFormToken(session);
}

void MakeAnonymous(RUVOHttpSession* session) {
  SetName(session->accountName, Anonymous);
  SetName(session->group, Anonymous);
  RenewFormToken(session);
}

// Marks SESSION as the most recently used one of the working set.
void NoteUse(RUVOWorkingSet* ws, RUVOHttpSession* session, time_t now) {
  uint64_t newest = 0;
  for (RUVOHttpSession* s = ws->sessions; s != nullptr; s = s->next)
    if (s->useCount > newest) newest = s->useCount;
  session->useCount = newest + 1;
  session->lastUsed = now;
}

// True when A was used before B.
bool UsedBefore(const RUVOHttpSession* a, const RUVOHttpSession* b) {
  if (a->lastUsed != b->lastUsed) return a->lastUsed < b->lastUsed;
  return a->useCount < b->useCount;
}

bool UserNumberInUse(RUVOWorkingSet* ws, uint32_t number) {
  for (RUVOHttpSession* s = ws->sessions; s != nullptr; s = s->next)
    if (s->userNumber == number) return true;
  return false;
}

// The next number of the machine-wide counter that fits four digits and no
// session holds; the counter is shared by every instance on the machine.
uint32_t NewUserNumber(RUVOWorkingSet* ws) {
  uint32_t number = 0;
  for (int attempt = 0; attempt <= 2 * kSessionLimit; ++attempt) {
    number = VxlRuvoGetNextUser(ws) & kUserNumberMask;
    if (number != 0 && !UserNumberInUse(ws, number)) return number;
  }
  // Only reached when the counter cannot move: walk the space instead.
  for (number = 1; number <= kUserNumberMask && UserNumberInUse(ws, number); ++number) {
  }
  return number;
}

// Empties a slot: none of its numbers is accepted any more.
void ClearSlot(OutstandingSequences* slot) {
  slot->current = slot->last = 0;
  for (uint32_t& n : slot->older) n = 0;
}

// Moves every number one place back; the current place is then free.
void Rotate(OutstandingSequences* slot) {
  for (int i = kOlderSequences - 1; i > 0; --i) {
    slot->older[i] = slot->older[i - 1];
    memcpy(slot->olderName[i], slot->olderName[i - 1], kSessionNameSize);
  }
  slot->older[0] = slot->last;
  memcpy(slot->olderName[0], slot->lastName, kSessionNameSize);
  slot->last = slot->current;
  memcpy(slot->lastName, slot->currentName, kSessionNameSize);
}

// The place of NUMBER among the slot's older numbers, or -1.
int OlderPlace(const OutstandingSequences* slot, uint32_t number) {
  if (number == 0) return -1;
  for (int i = 0; i < kOlderSequences; ++i)
    if (slot->older[i] == number) return i;
  return -1;
}

void FreeSlotsOf(RUVOWorkingSet* ws, uint32_t userNumber) {
  for (OutstandingSequences* slot = ws->sequences; slot != nullptr; slot = slot->next)
    if (slot->userNumber == userNumber) ClearSlot(slot);
}

RUVOHttpSession* AppendSession(RUVOWorkingSet* ws, RUVOHttpSession** tail, uint32_t userNumber, time_t now) {
  auto* session = VxlRuvoNew<RUVOHttpSession>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  session->userNumber = userNumber;
  MakeAnonymous(session);
  session->created = now;
  *tail = session;
  NoteUse(ws, session, now);
  return session;
}

void TraceSession(HTTPRequestPacket* request, const RUVOHttpSession* session) {
  if (DebugCategory(kDebugSecurity))
    DebugOutput("OpenHttpSession[%d]: user %d name '%s' group '%s'\n", request->acceptedSocket,
                static_cast<int>(session->userNumber), session->accountName, session->group);
}

uint32_t FreshSequence(const OutstandingSequences* slot) {
  uint32_t number = 0;
  while (number == 0) {
    if (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) {
      // No random source: still never a predictable constant.
      number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)) + static_cast<uint32_t>(time(nullptr)) +
               static_cast<uint32_t>(clock());
    }
  }
  return number;
}

uint32_t SessionUser(HTTPRequestPacket* request) { return request->session ? request->session->userNumber : 0; }

// A slot for a number that has none: a free one, a new one while the list
// is below its bound, else the one issued longest ago.
OutstandingSequences* TakeSlot(HTTPRequestPacket* request, OutstandingSequences* found,
                               OutstandingSequences** tail) {
  if (found != nullptr) return found;
  RUVOWorkingSet* ws = request->workingSet;
  if (VxlRuvoCountSequenceSlots(ws) < kSequenceSlotLimit) {
    auto* slot = VxlRuvoNew<OutstandingSequences>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
    *tail = slot;
    return slot;
  }
  OutstandingSequences* oldest = ws->sequences;
  for (OutstandingSequences* s = ws->sequences; s != nullptr; s = s->next)
    if (s->when < oldest->when) oldest = s;
  ClearSlot(oldest);
  return oldest;
}

const char* SessionName(HTTPRequestPacket* request) {
  return request->session ? request->session->accountName : Anonymous;
}

}  // namespace

RUVOHttpSession* OpenHttpSession(HTTPRequestPacket* request, uint32_t serverId, uint32_t userNumber) {
  RUVOWorkingSet* ws = request->workingSet;
  const time_t now = time(nullptr);
  const bool matching = serverId == ws->instanceId || serverId == kAnyServer;
  int count = 0;
  RUVOHttpSession* found = nullptr;
  RUVOHttpSession** tail = &ws->sessions;
  for (RUVOHttpSession* s = ws->sessions; s != nullptr; s = s->next) {
    ++count;
    tail = &s->next;
    if (matching && s->userNumber == userNumber) {
      found = s;
      break;
    }
  }
  if (found != nullptr) {
    if (found->lastUsed + CookieExpiration < now) {
      if (DebugCategory(kDebugSecurity))
        DebugOutput("OpenHttpSession[%dw]: recycling %d expired\n", ws->listenSocket,
                    static_cast<int>(found->userNumber));
      MakeAnonymous(found);
      FreeSlotsOf(ws, found->userNumber);
    }
    NoteUse(ws, found, now);
  } else if (count < kSessionLimit) {
    const bool keep = matching && userNumber != 0 && userNumber <= kUserNumberMask;
    found = AppendSession(ws, tail, keep ? userNumber : NewUserNumber(ws), now);
  } else {
    // Least recently used: whole seconds first, then the order of uses
    // within the second. It keeps its user number, its cache directory goes.
    found = ws->sessions;
    for (RUVOHttpSession* s = ws->sessions; s != nullptr; s = s->next)
      if (UsedBefore(s, found)) found = s;
    if (ws->dataDirectory[0] != '\0') VxlRuvoDeleteUserDirectory(ws, found->userNumber);
    MakeAnonymous(found);
    found->created = now;
    NoteUse(ws, found, now);
    FreeSlotsOf(ws, found->userNumber);
  }
  TraceSession(request, found);
  return found;
}

RUVOHttpSession* VxlRuvoNewAnonymousSession(HTTPRequestPacket* request) {
  // A number that no session holds never matches, so this makes or recycles.
  RUVOWorkingSet* ws = request->workingSet;
  if (VxlRuvoCountSessions(ws) < kSessionLimit) {
    RUVOHttpSession** tail = &ws->sessions;
    while (*tail) tail = &(*tail)->next;
    RUVOHttpSession* session = AppendSession(ws, tail, NewUserNumber(ws), time(nullptr));
    TraceSession(request, session);
    return session;
  }
  return OpenHttpSession(request, ~ws->instanceId == kAnyServer ? 1 : ~ws->instanceId, 0);
}

int VxlRuvoCountSessions(RUVOWorkingSet* ws) {
  int n = 0;
  for (RUVOHttpSession* s = ws->sessions; s != nullptr; s = s->next) ++n;
  return n;
}

OutstandingSequences* FindSequenceSlot(HTTPRequestPacket* request, uint32_t number, OutstandingSequences*** tail) {
  RUVOWorkingSet* ws = request->workingSet;
  const time_t now = time(nullptr);
  const uint32_t user = SessionUser(request);
  OutstandingSequences* firstFree = nullptr;
  OutstandingSequences* match = nullptr;
  OutstandingSequences** end = &ws->sequences;
  for (OutstandingSequences* slot = ws->sequences; slot != nullptr; slot = slot->next) {
    end = &slot->next;
    if (slot->current != 0 && slot->when + CookieExpiration < now) {
      if (DebugCategory(kDebugSecurity))
        DebugOutput("FindSequenceSlot[%dw]: recycling %d expired\n", ws->listenSocket, static_cast<int>(slot->userNumber));
      ClearSlot(slot);
    }
    if (slot->current == 0 && firstFree == nullptr) firstFree = slot;
    // A number counts only for the session it was issued to.
    if (number != 0 && slot->userNumber == user &&
        (slot->current == number || slot->last == number || OlderPlace(slot, number) >= 0))
      match = slot;
  }
  if (tail != nullptr) *tail = end;
  return match != nullptr ? match : firstFree;
}

int IsValidSequence(HTTPRequestPacket* request, uint32_t number, char* name) {
  OutstandingSequences* slot = FindSequenceSlot(request, number, nullptr);
  const char* which = "invalid";
  int valid = 0;
  if (slot != nullptr && number != 0 && slot->userNumber == SessionUser(request)) {
    if (slot->current == number) {
      which = "current valid";
      valid = 1;
      if (name) memcpy(name, slot->currentName, kSessionNameSize);
    } else if (slot->last == number) {
      which = "last valid";
      valid = 1;
      if (name) memcpy(name, slot->lastName, kSessionNameSize);
    } else if (int place = OlderPlace(slot, number); place >= 0) {
      which = "older valid";
      valid = 1;
      if (name) memcpy(name, slot->olderName[place], kSessionNameSize);
    }
  }
  if (DebugCategory(kDebugSecurity))
    DebugOutput("IsValidSequence[%d]: %s %s\n", request->acceptedSocket, which, valid ? (name ? name : "") : "");
  return valid;
}

uint32_t GetSequenceNumber(HTTPRequestPacket* request, uint32_t number) {
  OutstandingSequences** tail = nullptr;
  OutstandingSequences* found = FindSequenceSlot(request, number, &tail);
  OutstandingSequences* slot = TakeSlot(request, found, tail);
  // An earlier number of the session (a request that set out before the
  // newest answer arrived) keeps the current one.
  const bool lastMatch = number != 0 && slot->current != number &&
                         (slot->last == number || OlderPlace(slot, number) >= 0) &&
                         slot->userNumber == SessionUser(request);
  if (!lastMatch) {
    Rotate(slot);
    slot->current = FreshSequence(slot);
    SetName(slot->currentName, SessionName(request));
    slot->when = time(nullptr);
    slot->userNumber = SessionUser(request);
  }
  if (DebugCategory(kDebugSecurity))
    DebugOutput("GetSequenceNumber[%d]: %s\n", request->acceptedSocket, lastMatch ? "kept" : "rotated");
  return slot->current;
}

uint32_t SetSequenceNumber(HTTPRequestPacket* request, uint32_t number, uint32_t newNumber) {
  OutstandingSequences** tail = nullptr;
  OutstandingSequences* found = FindSequenceSlot(request, number, &tail);
  OutstandingSequences* slot = TakeSlot(request, found, tail);
  // A slot that was free starts its lifetime now; a live one keeps its time.
  if (slot->current == 0) slot->when = time(nullptr);
  Rotate(slot);
  slot->current = newNumber;
  SetName(slot->currentName, SessionName(request));
  slot->userNumber = SessionUser(request);
  if (DebugCategory(kDebugSecurity)) DebugOutput("SetSequenceNumber[%d]: set\n", request->acceptedSocket);
  return slot->current;
}

int VxlRuvoCountSequenceSlots(RUVOWorkingSet* ws) {
  int n = 0;
  for (OutstandingSequences* s = ws->sequences; s != nullptr; s = s->next) ++n;
  return n;
}

void VxlRuvoRenameSequence(HTTPRequestPacket* request, uint32_t number) {
  for (OutstandingSequences* slot = request->workingSet->sequences; slot != nullptr; slot = slot->next)
    if (number != 0 && slot->current == number && slot->userNumber == SessionUser(request))
      SetName(slot->currentName, SessionName(request));
}

void VxlRuvoLogoutUser(HTTPRequestPacket* request) {
  if (request == nullptr || request->session == nullptr) return;
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  RUVOHttpSession* session = request->session;
  // A token that a page of the account had is stale from here on, even
  // when the session was anonymous already.
  MakeAnonymous(session);
  for (OutstandingSequences* slot = request->workingSet->sequences; slot != nullptr; slot = slot->next)
    if (slot->userNumber == session->userNumber) {
      SetName(slot->currentName, Anonymous);
      SetName(slot->lastName, Anonymous);
      for (char* older : slot->olderName) SetName(older, Anonymous);
    }
  snprintf(request->userGroup, sizeof request->userGroup, "%s", Anonymous);
}

int VxlRuvoSessionFormToken(HTTPRequestPacket* request, char* token) {
  if (token != nullptr) token[0] = '\0';
  if (request == nullptr || token == nullptr || request->session == nullptr) return 0;
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  CurrentFormToken(request->session);
  memcpy(token, request->session->formToken, kSessionFormTokenSize);
  return token[0] != '\0' ? 1 : 0;
}

int VxlRuvoMatchFormToken(HTTPRequestPacket* request, const char* value) {
  if (request == nullptr || value == nullptr || request->session == nullptr) return 0;
  char expected[kSessionFormTokenSize];
  {
    OSSectionGuard sessions(kSectionSessions, VXL_HERE);
    RUVOHttpSession* session = request->session;
    // A token made for an account the session no longer has is refused.
    if (strncmp(session->formTokenAccount, session->accountName, kSessionNameSize) != 0) return 0;
    memcpy(expected, session->formToken, sizeof expected);
  }
  if (expected[0] == '\0' || strnlen(value, kSessionFormTokenSize) != kSessionFormTokenLength) return 0;
  // Every character is compared whatever the first difference.
  unsigned char difference = 0;
  for (int i = 0; i < kSessionFormTokenLength; ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ value[i]);
  return difference == 0 ? 1 : 0;
}

void VxlRuvoReleaseSessions(RUVOWorkingSet* ws) {
  while (RUVOHttpSession* s = ws->sessions) {
    ws->sessions = s->next;
    VxlRuvoFreeMemory(s, VXL_HERE);
  }
  while (OutstandingSequences* slot = ws->sequences) {
    ws->sequences = slot->next;
    VxlRuvoFreeMemory(slot, VXL_HERE);
  }
  while (VxlLoginFailure* f = ws->loginFailures) {
    ws->loginFailures = f->next;
    VxlRuvoFreeMemory(f, VXL_HERE);
  }
}
