// Shutdown of a server instance and the process-wide counters around it:
// the instance count, the unload block, waiting for and requesting
// shutdown, and removal of an instance's configuration record.
#include <atomic>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>

#include "server/base/config_file.h"
#include "server/base/debug.h"
#include "server/base/ini_files.h"
#include "server/base/os_layer.h"
#include "server/base/semaphore.h"
#include "server/http/listener.h"
#include "server/http/request.h"
#include "server/http/startup.h"

namespace {

// Process-wide: the instances of the library and the host's unload block.
std::atomic<int> instanceCount{0};
std::atomic<int> unloadBlock{0};

constexpr const char* kFunction = "RUVOShutdownHTTPServer";
// One second each, so shutdown waits about three seconds at most for the remaining threads.
constexpr int kThreadWaitRetries = 3;

// Decides whether the pools may be freed. A background thread counts while its field is set, so a
// thread must null its field as its last use of the working set; requests and clients count
// through their counters.
bool ThreadsRemain(RUVOWorkingSet* ws) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->listenerThread != nullptr || ws->schedulerThread != nullptr || ws->broadcasterThread != nullptr ||
         ws->notifierThread != nullptr || ws->discoveryMonitorThread != nullptr || ws->fileSearchThread != nullptr ||
         ws->activeRequestCount != 0 || ws->clientCount != 0;
}

}  // namespace

void IncreaseInstanceCount() { instanceCount.fetch_add(1); }

// A failed exchange reloads current, so the loop retries with the fresh value and stops at 0. From
// 2 it returns 1; a surplus call at 0 returns 0 and leaves the count there.
int DecreaseInstanceCount() {
  int current = instanceCount.load();
  while (current > 0 && !instanceCount.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

int VxlRuvoInstanceCount() { return instanceCount.load(); }

void RUVOBlockUnload() { unloadBlock.fetch_add(1); }

void RUVOAllowUnload() {
  int current = unloadBlock.load();
  while (current > 0 && !unloadBlock.compare_exchange_weak(current, current - 1)) {
  }
  // A current of 1 means that this call lifted the last block. RUVOShutdownHTTPServer makes the
  // matching test, so debug output is closed by whichever of the two comes last.
  if (current == 1 && instanceCount.load() == 0) DebugSupportClose();
}

// Copies the semaphore out and waits outside the section; waiting inside would keep
// RUVOSignalShutdown, which enters the same section, from waking it. Returns at once when start-up
// has not created the semaphore.
void RUVOWaitForShutdown(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  unsigned long semaphore;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    semaphore = ws->semShutdownRequested;
  }
  if (semaphore != 0) OSWaitForSemaphoreEvent(semaphore, VXL_HERE);
}

void RUVOSignalShutdown(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  unsigned long semaphore;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    semaphore = ws->semShutdownRequested;
  }
  if (semaphore != 0) OSSignalSemaphoreEvent(semaphore, VXL_HERE);
}

int RUVOUninstall(RUVOWorkingSet* ws, const char* name, uint32_t flags) {
  if (ws == nullptr) return 12;
  // For the instance itself this only leaves a mark: the record goes in RUVOShutdownHTTPServer,
  // after the wait for the threads.
  if (name == nullptr || strcasecmp(name, ws->serverName) == 0) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->flags |= kWsRemoveRecordAtShutdown;
    if (flags & 0x2) ws->flags |= kWsDeleteExtensionFiles;
    return 0;
  }
  // Another instance's record is touched only under the maintenance start-up flag. Without it the
  // call does nothing and still returns 0.
  if (!(ws->startup->flags & kStartupMaintenance)) return 0;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (flags & 0x2) ws->flags |= kWsDeleteExtensionFiles;
  }
  VxlRuvoRemoveConfiguration(ws, name);
  return 0;
}

// Also takes null: start-up uses that to undo its instance count when there is no working set yet.
// Otherwise the order is flags, host, listener, requests, a short wait for threads, and then
// memory.
int RUVOShutdownHTTPServer(RUVOWorkingSet* ws) {
  if (ws != nullptr) {
    bool already;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      already = (ws->flags & kWsShutDown) != 0;
    }
    // A repeated call returns the count without lowering it, so one instance is not subtracted
    // twice.
    if (already) return instanceCount.load();
  }
  if (ws != nullptr) {
    int listenSocket;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      listenSocket = ws->listenSocket;
    }
    if (DebugCategory(kDebugShutdown)) {
      DebugOutput("%s[%dw]: entering shutdown\n", kFunction, listenSocket);
      DebugOutput("%s[%dw]: doing shutdown\n", kFunction, listenSocket);
    }
    if (DebugCategory(kDebugStartup | kDebugBasic)) DebugBreakPoint(VXL_HERE, "RUVOShutdownHTTPServer\n");

    unsigned port;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      port = ws->portWord & kPortMask;
    }
    // The agent configuration is released here only by the instance on the primary port, and only
    // if it has one.
    if (port == static_cast<unsigned>(ws->defaultPorts[kDefaultPrimary]) && ws->agents != nullptr) {
      if (DebugCategory(kDebugShutdown))
        DebugOutput("%s[%dw]: Yes, Proxy shutting down..release agentconfiguration\n", kFunction, listenSocket);
      DeleteAgentConfiguration(ws);
    }

    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      // Set before any socket goes down, so the scheduler leaves its loop at the next pass instead
      // of requesting a new listener.
      ws->flags |= kWsShutdownInProgress | kWsShutDown;
      if (ws->hooks.terminateExtensions != nullptr) ws->hooks.terminateExtensions(ws);
    }

    // Wake the host first: nothing is left for it to wait for.
    RUVOSignalShutdown(ws);
    bool listenerRuns;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      // Read again because a reconfiguration may have replaced the socket since the first read.
      // Taking it and storing -1 in one section leaves no moment where another thread can pick it
      // up in between.
      listenSocket = ws->listenSocket;
      ws->listenSocket = -1;
      // The listener owns the descriptor and closes it; here it is only shut
      // down, so a blocked wait returns.
      if (listenSocket != -1) shutdown(listenSocket, SHUT_RDWR);
      listenerRuns = ws->listenerThread != nullptr;
      // The table is still null when start-up fails before AllocateAddressTables, for example
      // without a host entry.
      for (int i = 0; ws->addressSockets != nullptr && i < ws->addressCount; ++i) {
        if (ws->addressSockets[i] != -1) {
          shutdown(ws->addressSockets[i], SHUT_RDWR);
          if (DebugCategory(kDebugShutdown)) DebugOutput("%s[%dw]: shutdown UDP[%d]\n", kFunction, listenSocket, i);
        }
      }
    }
    if (DebugCategory(kDebugShutdown)) DebugOutput("%s[%dw]: shutdown TCP\n", kFunction, listenSocket);
    if (port != 0) AreWeListening(port, ws);

    // Waits only for a listener that was started. If its thread could not be created,
    // listenerThread is null and nobody would signal the semaphore.
    if (listenerRuns && ws->semListenerStopped != 0) {
      OSWaitForSemaphoreEvent(ws->semListenerStopped, VXL_HERE);
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      // Cleared here on the listener's behalf; otherwise ThreadsRemain would count it and the
      // pools would stay.
      ws->listenerThread = nullptr;
    }
    if (ws->semListenerStopped != 0) OSCloseSemaphoreEvent(&ws->semListenerStopped, VXL_HERE);

    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      for (VxlActiveRequest* a = ws->activeList; a != nullptr; a = a->next) {
        if (a->socket == -1) continue;
        if (DebugCategory(kDebugShutdown)) DebugOutput("%s[%d]: shutdown request\n", kFunction, a->socket);
        // Ends a blocked read or write in the request's own thread, which can then finish and drop
        // out of the counts.
        shutdown(a->socket, SHUT_RDWR);
      }
    }

    // Leaves as soon as nothing remains, so an idle server does not sleep here at all.
    for (int retry = 1; retry <= kThreadWaitRetries && ThreadsRemain(ws); ++retry) {
      if (DebugCategory(kDebugShutdown)) DebugOutput("%s[%dw]: thread wait, retry %d\n", kFunction, -1, retry);
      OSSleep(1000);
    }

    if (DebugCategory(kDebugShutdown)) DebugOutput("%s[%dw]: release resources\n", kFunction, -1);
    uint32_t flags;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      flags = ws->flags;
    }
    // Runs before the pools can go, because the name lies in the start-up record inside them.
    if (flags & kWsRemoveRecordAtShutdown) VxlRuvoRemoveConfiguration(ws, ws->startup->name);
    if (ThreadsRemain(ws)) {
      // Threads that still run read the working set and their requests:
      // freeing the pools under them would hand them freed memory.
      if (DebugCategory(kDebugShutdown | kDebugBasic))
        DebugOutput("%s[%dw]: threads still running, working set left in place\n", kFunction, -1);
    } else {
      if (ws->semShutdownRequested != 0) OSCloseSemaphoreEvent(&ws->semShutdownRequested, VXL_HERE);
      // The working set lies in this pool itself, so the root is copied first and ws must not be
      // read after the call.
      unsigned root = ws->poolRoot;
      VxlRuvoFreePools(root, VXL_HERE);
    }
  }

  if (DebugCategory(kDebugShutdown)) DebugOutput("%s[-]: decrease instance\n", kFunction);
  int remaining = DecreaseInstanceCount();
  // Debug output stays open while another instance runs or the host blocks unloading; in the
  // second case RUVOAllowUnload closes it.
  if (remaining == 0 && unloadBlock.load() == 0) {
    if (DebugCategory(kDebugShutdown)) DebugOutput("%s[-]: debug off\n", kFunction);
    DebugSupportClose();
  }
  return remaining;
}
