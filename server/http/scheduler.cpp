// The scheduler thread: a pass once a second that watches the primary port
// and its own port, performs requested reconfigurations, notifies the
// primary instance, expires user cache directories, releases free memory,
// closes connections that stay silent and prunes connection statistics.
// Also the reconfiguration itself and the move of forwarding paths.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/base/config_file.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/listener.h"
#include "server/http/request.h"
#include "server/http/startup.h"

namespace {

// Runs as one endless loop on its own thread, which leaves only when a pass finds the shutdown
// flag. A pass takes a snapshot of the flags and ports, turns what it finds into request bits,
// then takes up a pending reconfiguration and does the periodic work. Reconfiguration shuts the
// sockets down and marks the working set; VxlRuvoConfigureHTTPServer clears that mark once it has
// succeeded. Shared fields are mostly read and written in short working-set sections, so slow work
// such as directory scans runs outside them.
constexpr const char* kFunction = "RUVOScheduler";
// The limit itself is still allowed: 30 active requests change nothing, 31 shorten the release age
// to 10 seconds.
constexpr int kTooManyActive = 30;

uint32_t Flags(RUVOWorkingSet* ws) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->flags;
}

// Adds bits and clears none. Both words change in one section, so a reader there cannot see the
// request flag without its port bit.
void SetBits(RUVOWorkingSet* ws, uint32_t flags, uint32_t portBits) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  ws->flags |= flags;
  ws->portWord |= portBits;
}

// A missing file gives 0, so the scheduler's comparison also notices when the file appears or goes
// away.
time_t AccessListTime(RUVOWorkingSet* ws) {
  std::string path = std::string(ws->dataDirectory) + "/VXLRUVD.ACL";
  struct stat status{};
  return stat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

// A user cache directory whose files are all older than AGE seconds loses
// its files and goes.
void ExpireUserDirectories(RUVOWorkingSet* ws, time_t now, long age) {
  std::string cache = ws->clientCacheDirectory;
  DIR* dir = opendir(cache.c_str());
  if (dir == nullptr) return;
  // Paths are collected first and removed after the outer directory is closed, so the scan does
  // not run over entries that are vanishing.
  std::vector<std::string> expired;
  while (dirent* e = readdir(dir)) {
    // Exactly four characters must follow USER: USER0001 matches, USER12 does not.
    if (fnmatch("USER????", e->d_name, 0) != 0) continue;
    // No separator is added here, because start-up stores the cache directory with its trailing
    // slash.
    std::string path = cache + e->d_name;
    DIR* user = opendir(path.c_str());
    if (user == nullptr) continue;
    // Stays true for a directory without files, so an empty one goes as well.
    bool old = true;
    while (dirent* f = readdir(user)) {
      if (strcmp(f->d_name, ".") == 0 || strcmp(f->d_name, "..") == 0) continue;
      struct stat status{};
      // A file whose status cannot be read keeps the directory, and so does one exactly AGE
      // seconds old: with 1800, a file of 1800 seconds stays and one of 1801 is old.
      if (stat((path + "/" + f->d_name).c_str(), &status) != 0 || now - status.st_mtime <= age) old = false;
    }
    closedir(user);
    if (old) expired.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : expired) {
    DIR* user = opendir(path.c_str());
    if (user == nullptr) continue;
    while (dirent* f = readdir(user)) {
      if (strcmp(f->d_name, ".") == 0 || strcmp(f->d_name, "..") == 0) continue;
      unlink((path + "/" + f->d_name).c_str());
    }
    closedir(user);
    // rmdir takes only an empty directory, so one that gained a file since the scan, or holds a
    // subdirectory, stays.
    rmdir(path.c_str());
    if (DebugCategory(kDebugInformation)) DebugOutput("%s: removed %s\n", kFunction, path.c_str());
  }
}

// Closes connections whose request thread waits for a request that never
// starts: shut down only, the thread closes.
void CloseSilentRequests(RUVOWorkingSet* ws, time_t now) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // Returns before requestFreeBlock is raised, which keeps the raise and the lowering below in
  // balance.
  if (ws->listenSocket == -1) return;
  ws->requestFreeBlock++;
  for (VxlActiveRequest* a = ws->activeList; a != nullptr; a = a->next) {
    HTTPRequestPacket* r = a->request;
    if (DebugCategory(kDebugTiming)) {
      char current[64], request[64];
      struct tm t{};
      strftime(current, sizeof current, "%H:%M:%S", OSLocalTime(&now, &t));
      time_t since = __atomic_load_n(&a->time, __ATOMIC_RELAXED);
      strftime(request, sizeof request, "%H:%M:%S", OSLocalTime(&since, &t));
      DebugOutput("RuvoScheduler[-]: %s#%d currentTime='%s' requestTime='%s'\n", __atomic_load_n(&a->file, __ATOMIC_RELAXED),
                  __atomic_load_n(&a->line, __ATOMIC_RELAXED), current, request);
    }
    // The request's own thread stores its step and time without section 2.
    if (a->socket == -1 || now - __atomic_load_n(&a->time, __ATOMIC_RELAXED) <= kSilentSeconds) continue;
    bool noUrl = r->url == nullptr || r->url[0] == '\0';
    int received = __atomic_load_n(&r->received, __ATOMIC_RELAXED);
    // A URL or a single received byte is enough to leave the connection alone; the silence limit
    // is for those with neither.
    if (!noUrl || received != 0) continue;
    if (DebugCategory(kDebugTiming | kDebugSocket)) DebugOutput("%s: %d timeout, closing\n", kFunction, a->socket);
    shutdown(a->socket, SHUT_RDWR);
    __atomic_store_n(&a->time, now, __ATOMIC_RELAXED);  // once is enough: the thread sees the end of its connection
  }
  ws->requestFreeBlock--;
  PruneConnectionStatistics(ws, now, kStatisticsIdleSeconds);
}

}  // namespace

void UpdateIsapiPort(RUVOWorkingSet* ws, int previousPort) {
  const auto* a = reinterpret_cast<const uint8_t*>(&ws->address);
  const int port = static_cast<int>(ws->portWord & kPortMask);
  char from[64], to[64];
  snprintf(from, sizeof from, "/Proxy/%d_%d_%d_%d/%d", a[0], a[1], a[2], a[3], previousPort);
  snprintf(to, sizeof to, "/Proxy/%d_%d_%d_%d/%d", a[0], a[1], a[2], a[3], port);
  if (DebugCategory(kDebugBasic | kDebugIsapi))
    DebugOutput("%s[%dw]: '%s' -> '%s'\n", "UpdateIsapiPort", ws->listenSocket, previousPort != 0 ? from : "*", to);
  if (ws->hooks.moveForwardingPaths != nullptr)
    ws->hooks.moveForwardingPaths(ws, previousPort != 0 ? from : nullptr, to, port);
}

void ReconfigureHttpServer(RUVOWorkingSet* ws) {
  OSSectionGuard configure(kSectionConfigure, VXL_HERE);
  bool placed, rebuild;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Noted before SelectPort runs, because VxlRuvoConfigureHTTPServer later needs the old port to
    // move the forwarding paths.
    ws->previousPort = static_cast<int>(ws->portWord & kPortMask);
    placed = SelectPort(ws) != 0;
    if (placed) ws->portWord |= kPortKeep;
    rebuild = (ws->flags & kWsRebuildListener) != 0;
    VxlRuvoUpdateConfiguration(ws, kWsTimeConfiguration);
    // With no port placed and no rebuild asked for, the sockets stay as they are and just the
    // configuration is updated.
    if (placed || rebuild) {
      if (DebugCategory(kDebugPort | kDebugSocket))
        DebugOutput("%s: reconnect %d\n", "ReconfigureHttpServer", static_cast<int>(ws->portWord & kPortMask));
      // Set before the sockets go down, so the scheduler's port checks do not take the gap for a
      // fault and request another reconfiguration.
      ws->flags |= kWsReconfiguring;
      // The listener owns its socket and closes it when it sees it gone.
      if (ws->listenSocket != -1) shutdown(ws->listenSocket, SHUT_RDWR);
      // Other code reads -1 as "no listener": CloseSilentRequests returns at once and the
      // listening check is skipped.
      ws->listenSocket = -1;
      for (int i = 0; ws->addressSockets != nullptr && i < ws->addressCount; ++i)
        if (ws->addressSockets[i] != -1) shutdown(ws->addressSockets[i], SHUT_RDWR);
    }
  }
}

void RUVOScheduler(void* argument) {
  auto* ws = static_cast<RUVOWorkingSet*>(argument);
  time_t accessListTime = 0;
  for (int pass = 0;; ++pass) {
    // The first pass starts without a delay. Shutdown is noticed after the sleep, so it can take a
    // second plus the rest of the running pass.
    if (pass != 0) OSSleep(1000);
    uint32_t flags = Flags(ws);
    if (flags & kWsShutdownInProgress) break;
    const time_t now = time(nullptr);
    unsigned primary = static_cast<unsigned>(ws->defaultPorts[kDefaultPrimary]);
    unsigned port;
    int listening;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      port = ws->portWord & kPortMask;
      listening = ws->listenSocket;
    }
    const bool secondary = (ws->startup->flags & kStartupSecondary) != 0;

    if (!secondary && port != primary) {
      time_t t = AccessListTime(ws);
      // The first pass just records the time, since the configuration pass that starts this thread
      // has already read the list.
      if (pass != 0 && t != accessListTime && ws->hooks.readAccessList != nullptr) ws->hooks.readAccessList(ws);
      accessListTime = t;
      // For an instance on 49400 with primary port 2301: once nobody holds 2301 and 49400 still
      // answers, a reconfiguration is requested. The reconfiguring flag holds this back while one
      // is under way.
      if (!(flags & kWsReconfiguring) && port != 0 && !VxlRuvoIsPortBound(primary, ws) && AreWeListening(port, ws))
        SetBits(ws, kWsReconfigureRequested, kPortReset);
    }

    if (VxlRuvoUserOptionOnFlags(flags, "SleepModeCheck") == 1 && !(flags & (kWsReconfiguring | kWsShutDown)) &&
        listening != -1 && pass % 10 == 0 && port != 0 && !AreWeListening(port, ws)) {
      if (DebugCategory(kDebugPort)) DebugOutput("%s: %d not listening\n", kFunction, static_cast<int>(port));
      // The rebuild flag makes ReconfigureHttpServer take the sockets down even when SelectPort
      // places no port.
      SetBits(ws, kWsRebuildListener | kWsReconfigureRequested, kPortKeep);
    }

    bool reconfigure;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      // Test and clear share one section, and the clear comes before the work, so a request made
      // during the reconfiguration waits for the next pass instead of being lost.
      reconfigure = (ws->flags & kWsReconfigureRequested) != 0;
      ws->flags &= ~kWsReconfigureRequested;
    }
    if (reconfigure) ReconfigureHttpServer(ws);

    int notification;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      notification = ws->proxyNotification;
    }
    if (notification == 0 && !secondary && port != primary) {
      if (DebugCategory(kDebugPort)) DebugOutput("%s: notify proxy\n", kFunction);
      SetBits(ws, kWsNotifyPrimary, 0);
      // Any answer but 1 leaves proxyNotification at 0, so the next pass tries again.
      if (ws->hooks.notifyProxy != nullptr && ws->hooks.notifyProxy(ws) == 1) {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        ws->proxyNotification = 1;
      }
    }

    if (VxlRuvoUserOptionOnFlags(flags, "AutoDeleteUsers") == 1) {
      int minutes = VxlRuvoUserExpirationMinutes.load();
      // Minutes win over days: 30 minutes give 1800, while 0 minutes and 2 days give 172800. The
      // value is both the file age and the number of passes between scans.
      long period = minutes != 0 ? minutes * 60L : VxlRuvoUserExpirationDays.load() * 86400L;
      // Pass 0 divides evenly, so a scan also runs at start. A period of 0 turns expiry off and
      // keeps the remainder from dividing by zero.
      if (period > 0 && pass % period == 0) ExpireUserDirectories(ws, now, period);
    }

    int releaseMinutes = VxlRuvoReleaseFreeMemoryMinutes.load();
    if (releaseMinutes != 0) {
      unsigned age = static_cast<unsigned>(releaseMinutes) * 60;
      int active;
      {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        active = ws->activeRequestCount;
        if (ws->flags & kWsReleaseMemoryNow) {
          // The flag counts once: it shortens the age for this pass, and later passes return to
          // the configured minutes.
          ws->flags &= ~kWsReleaseMemoryNow;
          age = 10;
        }
      }
      if (active > kTooManyActive) {
        if (DebugCategory(kDebugMemory))
          DebugOutput("%s: Too many active requests(%d), release memory now!\n", kFunction, active);
        age = 10;
      }
      VxlRuvoReleaseMemoryPool(age, VXL_HERE);
    }

    CloseSilentRequests(ws, now);
  }
  if (DebugCategory(kDebugShutdown)) DebugOutput("%s: shutdown\n", kFunction);
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // The last touch of the working set. Shutdown waits for this field to become null before it
  // frees the pools, so nothing may use ws afterwards.
  ws->schedulerThread = nullptr;
}
