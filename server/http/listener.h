// The listener and the request threads: the port word and the choice of a
// port, binding and the port probes, the accept loop with its head
// gatherer, one thread and pool group per complete request, the active and
// hold lists, connection statistics, and the one-second scheduler with the
// reconfiguration it performs.
#pragma once
#include <cstdint>
#include <ctime>

#include "server/base/working_set.h"

// Port word: the current port in the low 16 bits, control bits above.
constexpr uint32_t kPortMask = 0xFFFF;
constexpr uint32_t kPortKeep = 0x80000000u;   // bind the current port again if allowed
constexpr uint32_t kPortRetry = 0x40000000u;  // the next connection retries the same port
constexpr uint32_t kPortReset = 0x20000000u;  // search again from the start, avoiding the current port

// Default port table of the working set.
enum : int { kDefaultPrimary = 0, kDefaultRangeLow, kDefaultRangeHigh, kDefaultAltLow, kDefaultAltHigh };

// Request statuses that end at the server.
constexpr int kStatusShutdownServer = 1012;
constexpr int kStatusShutdownRelay = 1013;
constexpr int kStatusReconfigure = 1014;

// Limits of the connection handling.
constexpr unsigned long kPoolLimit = 69;          // more pools than this: refuse new requests
constexpr int kSilentSeconds = 10;                // a connection that sent nothing is closed after this
constexpr int kSendTimeoutSeconds = 30;           // SO_SNDTIMEO of request sockets
constexpr int kStatisticsIdleSeconds = 60;        // unused statistics entries are pruned after this

// Active request list entry (newest first): the place and time of the
// request's last state change. socket is the connection's descriptor, owned
// by the request thread; others may only shut it down while it is listed.
struct VxlActiveRequest {
  VxlActiveRequest* next;
  HTTPRequestPacket* request;
  const char* file;
  int line;
  time_t time;
  int socket;
  VxlActiveRequest* previous;  // toward the list head: taking an entry off needs no walk
};

// One entry per client address, shared by its successive connections.
struct VxlConnectionStats {
  VxlConnectionStats* next;
  uint32_t clientAddress;
  uint16_t clientPort;
  time_t created;
  time_t lastRequest;
  HTTPRequestPacket* request;  // current request or null
  int counter;
  void* buffer;
};

// URLs whose requests are held after processing.
struct VxlHeldUrl {
  VxlHeldUrl* next;
  char* url;
};

// Port choice and binding (callers hold section 2 for SelectPort).
int SelectPort(RUVOWorkingSet* ws);
int ConnectPort(RUVOWorkingSet* ws);
int VxlRuvoIsPortBound(unsigned port, RUVOWorkingSet* ws);
int AreWeListening(unsigned port, RUVOWorkingSet* ws);
void WaitTillNetworkUp(RUVOWorkingSet* ws);
// Registers the two probes with the OS layer.
void VxlRuvoRegisterPortProbes(RUVOWorkingSet* ws);

// Threads.
void RUVOConnection(void* workingSet);
void HTTPRequestThread(void* request);
void RUVOScheduler(void* workingSet);

// Whether a complete request may start now: the root's pools are below the
// limit, or enough of them are free for reuse by a new request. Sets the
// release-now flag when over the limit.
bool VxlRuvoRoomForRequest(RUVOWorkingSet* ws);
// The request threads of one listener: finished ones park (up to 64, for
// up to 10 s each) and take the next connection. Close ends the parked
// ones and lets the rest end after their connection.
struct VxlRequestThreads;
VxlRequestThreads* VxlRuvoCreateRequestThreads();
void VxlRuvoCloseRequestThreads(VxlRequestThreads* threads);
int VxlRuvoParkedRequestThreads(VxlRequestThreads* threads);
// Starts a request thread (a parked one of THREADS when there is one; a
// thread for this connection alone when THREADS is null) for a connection
// whose head is complete; BYTES are the bytes received so far, DEADLINE the
// head's monotonic deadline in ms. 0, or -1 when it could not start (the
// socket is then closed).
int VxlRuvoStartRequest(RUVOWorkingSet* ws, VxlRequestThreads* threads, int socket, uint32_t address, uint16_t port,
                        const char* bytes, int n, int64_t deadline);

// The active list and request records.
void AddRequestToActive(HTTPRequestPacket* request);
void RemoveRequestFromActive(HTTPRequestPacket* request);
void FreeHttpRequest(HTTPRequestPacket* request);
void VxlRuvoUpdateRequestState(HTTPRequestPacket* request, const char* file, int line);
void HoldRequest(HTTPRequestPacket* request);
VxlConnectionStats* OpenConnectionStatistics(RUVOWorkingSet* ws, HTTPRequestPacket* request);
// Removes entries with no current request unused for IDLE seconds (section 2 held).
void PruneConnectionStatistics(RUVOWorkingSet* ws, time_t now, int idleSeconds);

// Reconfiguration.
void ReconfigureHttpServer(RUVOWorkingSet* ws);
void UpdateIsapiPort(RUVOWorkingSet* ws, int previousPort);

// The head gatherer run by the listener thread: one poll loop over the
// listening socket and every connection whose request head is incomplete.
struct VxlHeadGatherer;
VxlHeadGatherer* VxlRuvoCreateGatherer(RUVOWorkingSet* ws);
void VxlRuvoDestroyGatherer(VxlHeadGatherer* gatherer);  // closes what it holds
// Waits up to timeoutMs for events, accepts, gathers and hands complete
// heads on. 0, or the error number of an accept failure that counts.
int VxlRuvoGatherHeads(VxlHeadGatherer* gatherer, int listenSocket, int timeoutMs);
// Forgets the listening socket before its owner closes it.
void VxlRuvoGathererReleaseListener(VxlHeadGatherer* gatherer);
// Connections held (for tests and the debug pages).
int VxlRuvoGathererCount(VxlHeadGatherer* gatherer);
// The gatherer's request threads (parked ones are counted for tests).
VxlRequestThreads* VxlRuvoGathererThreads(VxlHeadGatherer* gatherer);
