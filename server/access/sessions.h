// HTTP sessions and their sequence slots: the session table that ties a
// browser's cookie to an account, the rotating sequence numbers a cookie
// must present, and logout. Every operation here runs under critical
// section 6 unless its comment says it takes the section itself.
#pragma once
#include <cstdint>
#include <ctime>

struct RUVOWorkingSet;
struct HTTPRequestPacket;

constexpr int kSessionLimit = 100;
// Sequence slots are reused; past this many the oldest one is taken.
constexpr int kSequenceSlotLimit = 4 * kSessionLimit;
// Idle seconds after which a session falls back to anonymous and a
// sequence slot becomes free.
constexpr time_t CookieExpiration = 900;
constexpr int kSessionNameSize = 64;
// A form token: 128 random bits in hex, and its terminator.
constexpr int kSessionFormTokenLength = 32;
constexpr int kSessionFormTokenSize = kSessionFormTokenLength + 1;

struct RUVOHttpSession {
  RUVOHttpSession* next;
  uint32_t userNumber;
  uint32_t sequenceNumber;     // the sequence number last given out
  char accountName[kSessionNameSize];  // "anonymous" when nobody is logged in
  char group[kSessionNameSize];        // from the account list
  time_t created;              // made or last recycled
  time_t lastUsed;
  // Orders uses within one second: the session's place in the working
  // set's sequence of uses, larger is more recent.
  uint64_t useCount;
  // The token the session's forms carry back with a change; it belongs to
  // the account it was made for and is renewed when the account changes.
  // Empty when no random bits were available: then no form is accepted.
  char formToken[kSessionFormTokenSize];
  char formTokenAccount[kSessionNameSize];
};

// Numbers given out before the last one that a session's cookie may still
// carry: a page loads its frames, styles and images over several
// connections at once, and every answer moves the cookie on.
constexpr int kOlderSequences = 6;

// One outstanding sequence number, the one before it and a few older ones.
struct OutstandingSequences {
  OutstandingSequences* next;
  uint32_t current;  // 0: the slot is free
  char currentName[kSessionNameSize];
  uint32_t last;
  char lastName[kSessionNameSize];
  uint32_t older[kOlderSequences];  // newest first; 0: none
  char olderName[kOlderSequences][kSessionNameSize];
  time_t when;          // when current was issued
  uint32_t userNumber;  // the session the slot was issued to
};

// Finds the session of USER for SERVERID (matching only for this
// instance's identifier or -1), or makes one, recycling the least recently
// used past kSessionLimit. Null only when memory is exhausted.
RUVOHttpSession* OpenHttpSession(HTTPRequestPacket* request, uint32_t serverId, uint32_t userNumber);
// A fresh anonymous session with a new user number (never one in use).
RUVOHttpSession* VxlRuvoNewAnonymousSession(HTTPRequestPacket* request);
int VxlRuvoCountSessions(RUVOWorkingSet* ws);

// Sequence slots of the request's session.
OutstandingSequences* FindSequenceSlot(HTTPRequestPacket* request, uint32_t number, OutstandingSequences*** tail);
// 1 when NUMBER is the current or last number of a slot of the request's
// session; NAME (64 bytes, may be null) gets the account recorded with it.
int IsValidSequence(HTTPRequestPacket* request, uint32_t number, char* name);
// Rotates the slot that NUMBER names (or a new one); the current number.
uint32_t GetSequenceNumber(HTTPRequestPacket* request, uint32_t number);
uint32_t SetSequenceNumber(HTTPRequestPacket* request, uint32_t number, uint32_t newNumber);
int VxlRuvoCountSequenceSlots(RUVOWorkingSet* ws);
// The slot whose current number is NUMBER now records the session's account.
void VxlRuvoRenameSequence(HTTPRequestPacket* request, uint32_t number);

// The request's session becomes anonymous, and so do both names of its
// sequence slots; takes section 6 itself.
void VxlRuvoLogoutUser(HTTPRequestPacket* request);
// The per-request step of the road: finds or makes the request's session,
// checks the token its cookie brought back, decides the request's group,
// rotates the sequence number and prepares the response cookie. 1 when a
// token was accepted. Takes section 6 itself.
int VxlRuvoUpdateUserToken(HTTPRequestPacket* request);
// URLs an anonymous client may always fetch without its sequence moving:
// the fixed prefixes, then the configured ones (takes section 2).
extern const char* const defaultLoginUrls[];
int VxlRuvoIsLoginUrl(HTTPRequestPacket* request);
// 1 only when the local administrator option is on, the server listens on
// its primary port, the client is this host and the request was not relayed.
int VxlRuvoIsLocalAccess(HTTPRequestPacket* request);

// Form tokens of the request's session; both take section 6 themselves.
// TOKEN (kSessionFormTokenSize bytes) receives the session's current token, made
// anew when the session's account changed since; 0 without a session or
// token. The check compares VALUE in constant time; 1 when it matches.
int VxlRuvoSessionFormToken(HTTPRequestPacket* request, char* token);
int VxlRuvoMatchFormToken(HTTPRequestPacket* request, const char* value);

// Frees every session and slot of the working set (section 6 held).
void VxlRuvoReleaseSessions(RUVOWorkingSet* ws);
