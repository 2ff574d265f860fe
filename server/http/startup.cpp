// Start-up of one server instance: the working set built from the host's
// start-up record, the machine's names and host entry, the data directory
// tree, the stored configuration, and the configuration pass that every
// (re)configuration runs to bind the port and start the background threads.
#include "server/http/startup.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <string>
#include <strings.h>
#include <sys/random.h>
#include <vector>

#include "server/base/config_file.h"
#include "server/base/debug.h"
#include "server/base/ini_files.h"
#include "server/base/os_layer.h"
#include "server/base/semaphore.h"
#include "server/http/extension_file.h"
#include "server/http/listener.h"
#include "server/http/request_road.h"

namespace {

// Builds a working set inside its own memory pool, fills in names, addresses and directories, then
// runs the configuration pass that binds the port, and finally starts the listener thread and
// waits until it reports. Later steps lean on earlier ones: the address tables need the host
// entry, and the stored configuration needs the start-up record and data directory. Once the
// instance has been counted, a failure goes through RUVOShutdownHTTPServer, which lowers the count
// and releases what exists. The configuration pass can also run later, to reconnect or to reload
// settings.
constexpr const char* kServerName = "VexlanHTTPServer";
constexpr const char* kRealm = "VexlanRUVDRealm";
// Stored in the size field only; the allocation goes by the type.
constexpr uint32_t kWorkingSetSize = 916;
constexpr int kDefaultStackSize = 65536;
constexpr size_t kListenerStackSize = 65536;

// When the system gives no full four bytes, the clock is used instead, multiplied so that
// neighbouring seconds give distant values; the product wraps at 32 bits.
uint32_t Random32() {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint32_t>(time(nullptr)) * 2654435761u;
  return r;
}

void TrimTrailingSlashes(char* text) {
  // The first character is kept, so "/" stays "/" while "/opt/data//" becomes "/opt/data".
  size_t n = strlen(text);
  while (n > 1 && (text[n - 1] == '/' || text[n - 1] == '\\')) text[--n] = '\0';
}

void ForwardSlashes(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
}

// Default ports; a record that names its own ports (tests, a host that
// wants other ports) makes them the defaults, with the alternate range
// following the range.
void SetDefaultPorts(RUVOWorkingSet* ws, const RUVOStartupRecord& record) {
  int* p = ws->defaultPorts;
  p[kDefaultPrimary] = 2301;
  p[kDefaultRangeLow] = 49400;
  p[kDefaultRangeHigh] = 49500;
  p[kDefaultAltLow] = 49501;
  p[kDefaultAltHigh] = 49600;
  if (record.primaryPort != 0) p[kDefaultPrimary] = record.primaryPort;
  if (record.rangeLowPort != 0) {
    // A low port without a high one means a range of a single port.
    int high = record.rangeHighPort != 0 ? record.rangeHighPort : record.rangeLowPort;
    p[kDefaultRangeLow] = record.rangeLowPort;
    p[kDefaultRangeHigh] = high;
    p[kDefaultAltLow] = high + 1;
    // The alternate range is as long as the range and starts right after it: 5000 to 5010 gives
    // 5011 to 5021.
    p[kDefaultAltHigh] = high + 1 + (high - record.rangeLowPort);
    // Near the top the alternate range is cut short: 65000 to 65300 would end at 65601 and ends at
    // 65535 instead.
    if (p[kDefaultAltHigh] > 65535) p[kDefaultAltHigh] = 65535;
  }
}

// The resolver's entry copied into one pool block of the working set: the
// entry, its pointer arrays and its texts.
void CopyHostEntry(RUVOWorkingSet* ws, const hostent* entry) {
  int aliases = 0, addresses = 0;
  size_t texts = strlen(entry->h_name != nullptr ? entry->h_name : "") + 1;
  for (char** a = entry->h_aliases; a != nullptr && *a != nullptr; ++a, ++aliases) texts += strlen(*a) + 1;
  for (char** a = entry->h_addr_list; a != nullptr && *a != nullptr; ++a) ++addresses;
  const size_t length = static_cast<size_t>(entry->h_length);
  // Both pointer lists get one extra slot for their closing null. On a 64-bit Linux build, "web"
  // with alias "web.lan" and one IPv4 address needs 32 for the entry, 32 for four pointers, 4 for
  // the address and 12 for the texts: 80 bytes.
  size_t size = sizeof(hostent) + sizeof(char*) * static_cast<size_t>(aliases + 1 + addresses + 1) +
                length * static_cast<size_t>(addresses) + texts;
  // The zeroed block supplies the closing nulls of both lists, which the loops below do not write.
  auto* block = static_cast<char*>(VxlRuvoCallocMemory(&ws->poolRoot, &ws->poolGroup, 1, size, VXL_HERE));
  auto* copy = reinterpret_cast<hostent*>(block);
  char** aliasList = reinterpret_cast<char**>(block + sizeof(hostent));
  char** addressList = aliasList + aliases + 1;
  // The pointers lie before the bytes so that they stay aligned whatever the text lengths are.
  // From here data moves forward through the addresses, the name and the aliases, in that order.
  char* data = reinterpret_cast<char*>(addressList + addresses + 1);
  for (int i = 0; i < addresses; ++i) {
    memcpy(data, entry->h_addr_list[i], length);
    addressList[i] = data;
    data += length;
  }
  copy->h_name = data;
  strcpy(data, entry->h_name != nullptr ? entry->h_name : "");
  data += strlen(data) + 1;
  for (int i = 0; i < aliases; ++i) {
    strcpy(data, entry->h_aliases[i]);
    aliasList[i] = data;
    data += strlen(data) + 1;
  }
  copy->h_aliases = aliasList;
  copy->h_addr_list = addressList;
  copy->h_addrtype = entry->h_addrtype;
  copy->h_length = entry->h_length;
  ws->hostEntry = copy;
  ws->hostEntrySize = static_cast<uint32_t>(size);
  // The two host counts include the closing null, while addressCount holds the real number of
  // addresses and is the one that the socket loops use.
  ws->hostAliasCount = aliases + 1;
  ws->hostAddressCount = addresses + 1;
  ws->addressCount = addresses;
  if (DebugCategory(kDebugStartup)) {
    DebugOutput("%s: host '%s'\n", "RUVOStartupHTTPServer", copy->h_name);
    for (int i = 0; i < aliases; ++i) DebugOutput("%s: alias '%s'\n", "RUVOStartupHTTPServer", aliasList[i]);
    for (int i = 0; i < addresses && length == 4; ++i) {
      const auto* a = reinterpret_cast<const uint8_t*>(addressList[i]);
      DebugOutput("%s: address %d.%d.%d.%d\n", "RUVOStartupHTTPServer", a[0], a[1], a[2], a[3]);
    }
  }
}

// Needs addressCount, so CopyHostEntry must have run. The tables share one index per address.
void AllocateAddressTables(RUVOWorkingSet* ws) {
  // Without addresses one entry is still allocated, so the tables are not null after this step.
  size_t n = ws->addressCount > 0 ? static_cast<size_t>(ws->addressCount) : 1;
  ws->addressSockets = VxlRuvoNew<int>(&ws->poolRoot, &ws->poolGroup, n, VXL_HERE);
  ws->discoveryIntervals = VxlRuvoNew<int>(&ws->poolRoot, &ws->poolGroup, n, VXL_HERE);
  ws->discoveryGroups = VxlRuvoNew<int>(&ws->poolRoot, &ws->poolGroup, n, VXL_HERE);
  ws->discoveryTables = VxlRuvoNew<void*>(&ws->poolRoot, &ws->poolGroup, n, VXL_HERE);
  for (size_t i = 0; i < n; ++i) {
    // Zero is a valid descriptor, so unused entries need -1; the shutdown loops would otherwise
    // shut down descriptor 0.
    ws->addressSockets[i] = -1;
    ws->discoveryIntervals[i] = 15;
  }
}

bool MakeDirectory(const char* path) { return VxlRuvoBuildDirectory(path) == 0; }

// The instance identifier, session counter and machine name kept in the
// stored configuration, when that configuration was written on this machine.
void ReadIdentifiers(RUVOWorkingSet* ws) {
  // Reading, changing and writing stay in one section, so other threads do not meet half-updated
  // identifiers.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  VxlRuvoReadConfiguration(ws);
  // A configuration from another machine is passed over, and the identifier and machine name that
  // start-up has just made stay in force.
  if (VxlRuvoConfigurationIsThisMachine(ws)) {
    const VxlConfigHeader& h = ws->configuration->header;
    ws->instanceId = h.instanceId;
    ws->sessionCounter = h.sessionCounter;
    snprintf(ws->machineName, sizeof ws->machineName, "%s", h.machineName);
    if (DebugCategory(kDebugStartup))
      DebugOutput("%s: %s RUVD %08X users %08X\n", "RUVOStartupHTTPServer", ws->machineName, ws->instanceId,
                  ws->sessionCounter);
    if (VxlConfigRecord* r = VxlRuvoFindConfigRecord(ws->configuration, ws->startup->name))
      ws->configurationId = r->configurationId;
  }
  // Covers both a foreign configuration and one without a record for this instance; the write
  // below then has an identifier to store.
  if (ws->configurationId == 0) ws->configurationId = VxlRuvoNewConfigurationId(ws);
  VxlRuvoWriteConfiguration(ws);
}

// What the reload hook needs of another instance's record, copied so that the hooks can be called
// after the section is left.
struct OtherInstance {
  uint32_t configurationId;
  int port;
};

}  // namespace

// Holds the configure section throughout, as ReconfigureHttpServer does, so the two cannot
// overlap. RESULT works both ways: a nonzero value on entry skips the connecting and loading, and
// the outcome is written back. With kConfigureReconnect the port is connected and the stored
// settings are not read again.
int VxlRuvoConfigureHTTPServer(RUVOWorkingSet* ws, int flags, int* result) {
  OSSectionGuard configure(kSectionConfigure, VXL_HERE);
  int r = result != nullptr ? *result : 0;
  uint32_t wsFlags;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Kept from entry for the reload decision further down.
    wsFlags = ws->flags;
  }
  std::vector<OtherInstance> others;
  if (r == 0 && (flags & kConfigureReconnect)) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // The word holds port and flag bits together, so a remembered port is marked to be kept before
    // ConnectPort looks at it; 0 means that there is none to keep.
    if (ws->portWord != 0) ws->portWord |= kPortKeep;
    r = ConnectPort(ws);
  } else if (r == 0) {
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      // Defaults go in before the ini files are loaded; the other order would overwrite what the
      // files set.
      SetOptionDefaults(ws);
    }
    VxlRuvoLoadIniFiles(ws);
    VxlRuvoSaveVxlruvdIniFile(ws);
    if (ws->hooks.releaseSessions != nullptr) {
      OSSectionGuard sessions(kSectionSessions, VXL_HERE);
      ws->hooks.releaseSessions(ws);
    }
    if (ws->hooks.readAccessList != nullptr) ws->hooks.readAccessList(ws);

    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      VxlRuvoReadConfiguration(ws);
      if (VxlRuvoConfigurationIsThisMachine(ws)) {
        for (VxlConfigRecord* rec = ws->configuration->records; rec != nullptr; rec = rec->next) {
          // The own record is found by name without regard to case. Other records are gathered for
          // the reload, except those marked as deleted.
          if (strcasecmp(rec->name, ws->startup->name) == 0) {
            ws->configurationId = rec->configurationId;
            // Replaces the whole word and so drops its old flag bits; a record without a port
            // leaves the word alone.
            if (rec->port != 0) ws->portWord = rec->port & kPortMask;
          } else if (strcmp(rec->name, kConfigDeleteName) != 0) {
            others.push_back({rec->configurationId, static_cast<int>(rec->port)});
          }
        }
      }
      VxlRuvoWriteConfiguration(ws);
    }

    if (flags & kConfigureVerify) {
      unsigned remembered, primary;
      {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        remembered = ws->portWord & kPortMask;
        primary = static_cast<unsigned>(ws->defaultPorts[kDefaultPrimary]);
      }
      // The remembered port is taken and an active server answers on it, so this start ends with
      // 5. The nonzero result skips both the connect step and the scheduler start.
      if (remembered != 0 && VxlRuvoIsPortBound(remembered, ws) && ws->hooks.checkActive != nullptr &&
          ws->hooks.checkActive(ws, remembered) == 1) {
        r = 5;
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        ws->checkResult = 5;
      } else if (remembered != primary && !(ws->startup->flags & kStartupSecondary) &&
                 !VxlRuvoIsPortBound(primary, ws)) {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        // Forgets the remembered port when the primary one is free: with 49400 remembered and 2301
        // unbound, ConnectPort starts from 0 instead of returning to 49400. A secondary instance
        // keeps its port.
        ws->portWord = 0;
        if (DebugCategory(kDebugPort)) DebugOutput("ConfigureHTTPServer:Port=0;start from scratch\n");
      }
    }

    if (r == 0 && (flags & kConfigureConnect)) {
      int previous;
      {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        if (ws->portWord != 0) ws->portWord |= kPortKeep;
        r = ConnectPort(ws);
        // Nonzero after ReconfigureHttpServer has noted a port, which means that forwarding paths
        // may still name the old one.
        previous = ws->previousPort;
      }
      if (previous != 0) {
        {
          OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
          // Comes after ConnectPort, because the target path is built from the port now in
          // portWord.
          UpdateIsapiPort(ws, previous);
        }
        if (DebugCategory(kDebugPort))
          DebugOutput("%s[%dw]: UpdateConfiguration to have correct port #'s()\n", "VxlRuvoConfigureHTTPServer",
                      ws->listenSocket);
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        VxlRuvoUpdateConfiguration(ws, kWsTimeConfiguration);
      } else {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        VxlRuvoUpdateConfiguration(ws, kWsTimeConfiguration);
      }
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      if (r == 0 && (ws->portWord & kPortMask) == 0 && DebugCategory(kDebugPort))
        DebugOutput("%s[%dw]: port not defined\n", "VxlRuvoConfigureHTTPServer", ws->listenSocket);
    }

    // Skipped at start-up through the flag, and also when just the listener was rebuilt, as read
    // on entry.
    if (!(flags & kConfigureNoReload) && !(wsFlags & kWsRebuildListener) && ws->hooks.reloadExtension != nullptr)
      for (const OtherInstance& o : others) ws->hooks.reloadExtension(ws, o.configurationId, o.port);
  }

  if (ws->extensions != nullptr) SetUpAgentConfiguration(ws);
  if (r == 0) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // The handle is tested and stored in one section, so repeated passes start one scheduler. The
    // new thread enters the same section first and cannot clear the field before it is set.
    if (ws->schedulerThread == nullptr && VxlRuvoUserOptionOn(ws, "Scheduler") == 1)
      ws->schedulerThread =
          OSStartThread("RUVOScheduler", RUVOScheduler, static_cast<size_t>(ws->threadStackSize), ws);
    // After a real reconfiguration the primary instance has to be told again, and 0 makes the
    // scheduler do so; a mere rebuild keeps the old state. This must come before the flags are
    // cleared below.
    if ((ws->flags & kWsReconfiguring) && !(ws->flags & kWsRebuildListener)) ws->proxyNotification = 0;
    // Reached on success only. While the reconfiguring flag stands, the scheduler's own port
    // checks stay off.
    ws->flags &= ~(kWsReconfiguring | kWsRebuildListener);
    if (DebugCategory(kDebugPort)) {
      char stamp[64];
      DebugOutput("%s[%d]: done %s", "VxlRuvoConfigureHTTPServer", static_cast<int>(ws->portWord & kPortMask),
                  VxlRuvoLocalTimeStamp(stamp, sizeof stamp));
    }
  }
  if (result != nullptr) *result = r;
  return r;
}

int RUVOStartupHTTPServer(const RUVOStartupRecord* record, RUVOWorkingSet** workingSet) {
  return RUVOStartupHTTPServerWithHooks(record, nullptr, workingSet);
}

int RUVOStartupHTTPServerWithHooks(const RUVOStartupRecord* record, const RUVOWorkingSetHooks* hooks,
                                   RUVOWorkingSet** workingSet) {
  // Cleared before anything can fail, so the caller sees null after an error.
  if (workingSet != nullptr) *workingSet = nullptr;
  // These refusals come before the instance is counted, so they return without a shutdown call.
  if (record == nullptr || workingSet == nullptr || record->size != kStartupRecordSize ||
      strnlen(record->name, sizeof record->name) == 0)
    return 3;
  RUVOStartupRecord local = *record;
  // A name that fills its whole array has no end mark, so its last character gives way to one.
  local.name[sizeof local.name - 1] = '\0';

  IncreaseInstanceCount();
  // Process-wide preparation belongs to the first instance; later ones find it done.
  if (VxlRuvoInstanceCount() == 1) {
    OSInitializeEnvironment(&local, VXL_HERE);
    DebugSettings settings = DebugGetSettings();
    if (DebugCategory(kDebugStartup | kDebugBasic))
      DebugOutput("%s: debugfile '%s'\n", "RUVOStartupHTTPServer", settings.outFileName);
  }
  int error = OSInitializeSocket();
  if (error != 0) {
    // No working set exists yet, so null just takes back the count.
    RUVOShutdownHTTPServer(nullptr);
    return error;
  }

  unsigned root = 0;
  VxlPoolGroup group = kPoolNewGroup;
  // The working set is the first block of a new pool, and root and group are stored in it for
  // later allocations. Freeing that root therefore releases everything allocated under it, the
  // working set included.
  auto* ws = VxlRuvoNew<RUVOWorkingSet>(&root, &group, 1, VXL_HERE);
  ws->size = kWorkingSetSize;
  ws->poolRoot = root;
  ws->poolGroup = group;
  snprintf(ws->serverName, sizeof ws->serverName, "%s", kServerName);
  snprintf(ws->realm, sizeof ws->realm, "%s", kRealm);
  ws->version[0] = 3;
  ws->version[1] = 7;
  ws->version[2] = 0;
  ws->version[3] = 1;
  SetDefaultPorts(ws, local);
  ws->threadStackSize = kDefaultStackSize;
  // Provisional: ReadIdentifiers replaces it when a configuration of this machine is stored.
  ws->instanceId = static_cast<uint32_t>(time(nullptr)) + Random32();
  ws->timeSlots[kWsTimeStart] = time(nullptr);
  ws->configurationFd = -1;
  ws->listenSocket = -1;
  // Holds back the scheduler, which the configuration pass may start early, from notifying the
  // primary instance. The 0 near the end of start-up releases it.
  ws->proxyNotification = 1;
  if (hooks != nullptr) ws->hooks = *hooks;
  // Missing hooks get the built-in functions; the other hooks may stay null and are tested before
  // use.
  if (ws->hooks.applyUserOption == nullptr) ws->hooks.applyUserOption = VxlRuvoConfigureUserOptions;
  if (ws->hooks.processRequest == nullptr) ws->hooks.processRequest = ProcessHttpRequest;
  if (ws->hooks.extensionFlags == nullptr) ws->hooks.extensionFlags = VxlRuvoExtensionFlags;
  VxlRuvoInstallExtensionFiles(ws);
  VxlRuvoNamePool(root, group, ws->serverName, VXL_HERE);
  VxlRuvoRegisterPortProbes(ws);

  const bool fromRecord = (local.flags & kStartupHostFromRecord) != 0;
  if (fromRecord && local.hostName[0] != '\0')
    snprintf(ws->systemName, sizeof ws->systemName, "%.63s", local.hostName);
  else
    OSGetSystemName(ws->systemName, sizeof ws->systemName);
  snprintf(ws->machineName, sizeof ws->machineName, "%s", ws->systemName);
  in_addr address{};
  // The loopback address stands in when the record is not to be used or its address does not
  // parse.
  if (!(fromRecord && inet_pton(AF_INET, local.address, &address) == 1)) address.s_addr = htonl(INADDR_LOOPBACK);
  ws->address = address.s_addr;
  if (fromRecord && local.hostName[0] != '\0')
    snprintf(ws->hostName, sizeof ws->hostName, "%s", local.hostName);
  else
    OSGetHostName(ws->hostName, sizeof ws->hostName);
  if (DebugCategory(kDebugStartup)) DebugOutput("%s: hostname '%s'\n", "RUVOStartupHTTPServer", ws->hostName);

  hostent* entry = OSGetHostByName(ws->hostName);
  if (entry == nullptr) {
    // Not fatal yet: the flag records the failed look-up, and the loopback address is tried in its
    // place. If that fails too, start-up ends with 9.
    ws->flags |= kWsNoHostEntry;
    if (DebugCategory(kDebugStartup | kDebugBasic)) DebugOutput("%s: no hostEntity %d\n", "RUVOStartupHTTPServer", h_errno);
    uint32_t loopback = htonl(INADDR_LOOPBACK);
    entry = OSGetHostByAddr(&loopback, sizeof loopback, AF_INET);
    if (entry == nullptr) {
      RUVOShutdownHTTPServer(ws);
      return 9;
    }
  }
  // The entry is the OS layer's and changes with the next look-up: copy it now.
  CopyHostEntry(ws, entry);

  // A copy in the pool, so the host may drop its own record after the call.
  ws->startup = VxlRuvoNew<RUVOStartupRecord>(&ws->poolRoot, &ws->poolGroup, 1, VXL_HERE);
  *ws->startup = local;
  if (local.dataDirectory[0] != '\0')
    snprintf(ws->dataDirectory, sizeof ws->dataDirectory, "%s", local.dataDirectory);
  else
    OSGetDefaultWBEMDirectory(ws->dataDirectory, sizeof ws->dataDirectory);
  snprintf(ws->extensionBase, sizeof ws->extensionBase, "%s", local.extensionBase);
  ForwardSlashes(ws->dataDirectory);
  ForwardSlashes(ws->extensionBase);
  // The paths below add their own slashes; without the trim, "/opt/data/" would give
  // "/opt/data//cache/".
  TrimTrailingSlashes(ws->dataDirectory);
  TrimTrailingSlashes(ws->extensionBase);
  std::string base = ws->dataDirectory;
  std::string homePage = base + "/homepage/";
  snprintf(ws->clientCacheDirectory, sizeof ws->clientCacheDirectory, "%s/cache/", ws->dataDirectory);
  MakeDirectory((base + "/").c_str());
  MakeDirectory((base + "/ini/").c_str());
  MakeDirectory(ws->clientCacheDirectory);
  MakeDirectory(homePage.c_str());
  if (DebugCategory(kDebugStartup | kDebugBasic))
    DebugOutput("%s: %s %d.%d.%d (%s)\nRUVOName: %s\nWBEMDirectory: %s\nExtensionBase: %s\nClientCache:   %s\n"
                "HomePage:      %s\n",
                "RUVOStartupHTTPServer", ws->serverName, ws->version[0], ws->version[1], ws->version[2],
                ws->version[3] ? "final" : "pre-release", local.name, ws->dataDirectory, ws->extensionBase,
                ws->clientCacheDirectory, homePage.c_str());

  // Has to follow the start-up record and data directory, since it looks up this instance's record
  // by name.
  ReadIdentifiers(ws);
  AllocateAddressTables(ws);

  int result = 0;
  VxlRuvoConfigureHTTPServer(ws, kConfigureVerify | kConfigureConnect | kConfigureNoReload, &result);

  int listening;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    listening = ws->listenSocket;
  }
  // The configuration pass can succeed without a listening socket; that is turned into an error
  // here, before a listener thread starts with nothing to listen on.
  if (result == 0 && listening == -1) result = EADDRINUSE;
  if (result == 0) {
    // The semaphores exist before the thread starts, because start-up and shutdown wait on them to
    // learn what the listener has done.
    ws->semListenerStarted = OSCreateSemaphoreEvent(&ws->poolRoot, &ws->poolGroup, VXL_HERE);
    ws->semShutdownRequested = OSCreateSemaphoreEvent(&ws->poolRoot, &ws->poolGroup, VXL_HERE);
    ws->semListenerStopped = OSCreateSemaphoreEvent(&ws->poolRoot, &ws->poolGroup, VXL_HERE);
    void* thread = OSStartThread("RUVOConnection", RUVOConnection, kListenerStackSize, ws);
    if (thread == nullptr) {
      // Makes sure the result is nonzero even if errno was left at 0, so the failure branch below
      // runs.
      result = errno != 0 ? errno : EAGAIN;
    } else {
      {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        ws->listenerThread = thread;
      }
      // Returns once the listener has reported, so the caller does not get a server that is still
      // starting. The semaphore serves this one wait and is closed right after.
      OSWaitForSemaphoreEvent(ws->semListenerStarted, VXL_HERE);
      OSCloseSemaphoreEvent(&ws->semListenerStarted, VXL_HERE);
      if (DebugCategory(kDebugStartup)) DebugOutput("%s[%dw]: started\n", "RUVOStartupHTTPServer", listening);
    }
  }
  if (result == 0) {
    ExamineHomePage(ws);
    RUVORegisterArchive(ws, "/", "homepage.zip");
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (ws->hooks.registerRootExtension != nullptr) ws->hooks.registerRootExtension(ws);
    // From now on the scheduler may notify the primary instance.
    ws->proxyNotification = 0;
  }
  if (result != 0) {
    // Stops whatever was started, the scheduler included, and releases the pool if no thread
    // remains; *workingSet is still null.
    RUVOShutdownHTTPServer(ws);
    return result;
  }
  DeleteOldDebugFiles(ws);
  *workingSet = ws;
  return 0;
}
