// The start-up record a host hands the server, and the working set: the
// root object of one server instance, one pool block in a root and group of
// its own. Every layer reads and extends it; fields change under critical
// section 2 unless a field's comment names another lock.
#pragma once
#include <cstdint>
#include <ctime>

#include "server/base/pool.h"

// In-memory form of the 1579-byte start-up record (its byte layout is
// encoded by the HTTP core).
struct RUVOStartupRecord {
  uint32_t size;
  uint32_t flags;
  char name[260];
  char dataDirectory[256];
  char extensionBase[256];
  char debugOptions[256];
  uint16_t primaryPort;
  uint16_t rangeLowPort;
  uint16_t rangeHighPort;
  char recordText[16];
  uint8_t recordByte;
  char hostName[260];
  char address[260];
};

enum : uint32_t {
  kStartupListenPrimary = 0x2,
  kStartupSecondary = 0x4,
  kStartupHostExtensionsFlag2 = 0x8,
  kStartupMaintenance = 0x20,
  kStartupHostFromRecord = 0x40,
};

// Working set flags (the user options' bits are listed with the options).
enum : uint32_t {
  kWsListenerPrepared = 0x1,
  kWsNotifyPrimary = 0x2,
  kWsOwnPortAllowed = 0x8,
  kWsShutdownInProgress = 0x40,
  kWsShutDown = 0x1000,
  kWsNoHostEntry = 0x10000,
  kWsRebuildListener = 0x20000,
  kWsReconfiguring = 0x100000,
  kWsRemoveRecordAtShutdown = 0x400000,
  kWsRecordNotWritten = 0x800000,
  kWsDeleteExtensionFiles = 0x1000000,
  kWsReconfigureRequested = 0x4000000,
  kWsReleaseMemoryNow = 0x8000000,
};

struct VxlConfigurationCopy;  // held "VXLRUVD.CFG" (config_file.h)
struct VxlAgent;              // agent configuration (ini_files.h)
struct RUVOIsapiReference;    // registered extensions
struct RUVOHttpSession;       // sessions
struct OutstandingSequences;  // sequence slots of the sessions
struct VxlLoginFailure;       // failed logins per account
struct RUVOUserGroup;         // accounts (access control)
struct VxlActiveRequest;      // active request list
struct VxlConnectionStats;    // per client address
struct VxlHeldUrl;            // URLs on hold
struct VxlSupersededFile;     // superseded home page files
struct VxlArchive;            // template archives
struct HTTPRequestPacket;     // one connection's request record
struct RUVOHtmlTag;           // tag table entries (template engine)
struct RUVOIsapiExtensionRecord;  // a registered extension
struct EXTENSION_CONTROL_BLOCK;   // the extension interface's control block
struct RUVOPropertyList;          // an extension's property (named rights)

// What the foundation calls in layers above it; null means the layer is not
// there and the step does what the server does when it finds nothing.
struct RUVOWorkingSetHooks {
  // Applies one user option (name=value) and records it in the option text.
  void (*applyUserOption)(RUVOWorkingSet* ws, const char* name, const char* value);
  // Reloads another instance's saved extensions with a port ("-1": gone).
  void (*reloadExtension)(RUVOWorkingSet* ws, uint32_t configurationId, int port);
  // Deletes the files of every registered extension whose port text is "-1".
  void (*deleteGoneExtensionFiles)(RUVOWorkingSet* ws);
  // Deletes this instance's extension files.
  void (*deleteOwnExtensionFiles)(RUVOWorkingSet* ws);
  // Processes one complete request and sends its answer (the request
  // road); the result is the request's processing result.
  int (*processRequest)(HTTPRequestPacket* request);
  // Calls VISIT with the name and URL base of every registered extension;
  // runs under section 2, so it must not take it.
  void (*forEachExtension)(RUVOWorkingSet* ws, void (*visit)(void* context, const char* name, const char* urlBase),
                           void* context);
  // Start-up and the scheduler's calls into later layers.
  // Asks the instance on PORT whether it is this instance's name: 1 when it
  // answered that it is active.
  int (*checkActive)(RUVOWorkingSet* ws, unsigned port);
  // Tells the primary instance about this one: 1 when it was told.
  int (*notifyProxy)(RUVOWorkingSet* ws);
  // Registers the server's own root extension (section 2 held).
  void (*registerRootExtension)(RUVOWorkingSet* ws);
  // Calls every registered extension's termination entry point (section 2 held).
  void (*terminateExtensions)(RUVOWorkingSet* ws);
  // Reads the access list file again.
  void (*readAccessList)(RUVOWorkingSet* ws);
  // Releases the session list (section 6 held).
  void (*releaseSessions)(RUVOWorkingSet* ws);
  // Gives every extension whose forwarding path is FROM (every one when
  // FROM is null) the path TO and the port text PORT, then saves them
  // (section 2 held).
  void (*moveForwardingPaths)(RUVOWorkingSet* ws, const char* from, const char* to, int port);
  // Response writer's calls into the template layer.
  // Processes the form at PATH (260 characters) for the request with the
  // engine MODE and SEARCH flag and the tag table, without an output file;
  // the finished page's name is left in PATH. 0, or 1 when it failed.
  int (*processHtmlForm)(HTTPRequestPacket* request, int mode, int search, char* path, const RUVOHtmlTag* tags,
                         uint32_t* changes);
  // The requesting user's cache directory, created, ending in "/"; 0, or
  // non-zero when it cannot be made.
  int (*buildUserPath)(HTTPRequestPacket* request, char* buffer, int size);
  // The Flags word of the extension serving a request.
  uint32_t (*extensionFlags)(const RUVOIsapiExtensionRecord* extension);
  // Support functions' calls into the template, upload and access layers.
  // The request's parameter text, decoded in place; "+" becomes a space
  // when SPACES holds it. Null when the method has none.
  char* (*parseMethod)(EXTENSION_CONTROL_BLOCK* ecb, const char* spaces);
  // Pushes NAME = VALUE on the request's tag stack (the first value of a
  // name wins). 0.
  int (*pushTag)(HTTPRequestPacket* request, const char* name, const char* value);
  // Receives a multipart upload with BOUNDARY into DIRECTORY; *status 0 on
  // success, PATH (260 bytes) the stored file's path or "".
  void (*processMultiFormData)(EXTENSION_CONTROL_BLOCK* ecb, const char* boundary, uint32_t flags,
                               const char* prefix, const char* directory, int32_t* status, char* path);
  // The request's rights word on a property (bit 0 read, bit 1 write).
  uint32_t (*accessRights)(HTTPRequestPacket* request, const RUVOPropertyList* property);
  // Extension registry and request road.
  // Saves this instance's extensions file (section 2 held); null: not saved.
  void (*saveExtensions)(RUVOWorkingSet* ws);
  // The root extension's handler, given to registered extensions that have
  // none; null: the core answers their URLs itself.
  uint32_t (*rootExtensionProc)(EXTENSION_CONTROL_BLOCK* ecb);
  // Closes every extended file of the request in the open-file list
  // (section 2 held); null: the template layer keeps none open.
  void (*closeRequestFiles)(HTTPRequestPacket* request);
  // The request road's calls into access control.
  // Establishes the request's session and user and prepares its cookie; 1
  // when the request presented an accepted token.
  int (*updateUserToken)(HTTPRequestPacket* request);
  // Yes/no questions on the request's user and URL.
  int (*isAnonymousUser)(HTTPRequestPacket* request);
  int (*isLoginUrl)(HTTPRequestPacket* request);
  int (*isLocalAccess)(HTTPRequestPacket* request);
  // The root extension's hand-over to the relay: sends the request to the
  // instance at ADDRESS (network order) and PORT and copies its answer
  // back. 0 when the other instance took it; non-zero when no connection
  // could be made. Null: other instances are not reachable.
  int (*relayRequest)(HTTPRequestPacket* request, uint32_t address, unsigned port);
};

constexpr int kWsTimeSlots = 4;
constexpr int kWsTimeConfiguration = 0;
constexpr int kWsTimeExtensions = 1;
constexpr int kWsTimeStart = 3;

struct RUVOWorkingSet {
  uint32_t size;
  int checkResult;
  VxlConfigurationCopy* configuration;  // under section 4
  char serverName[32];
  int version[4];
  RUVOStartupRecord* startup;
  RUVOIsapiReference* extensions;
  unsigned poolRoot;
  VxlPoolGroup poolGroup;
  uint32_t sessionCounter;
  uint32_t configurationId;
  uint32_t instanceId;
  int configurationFd;  // -1 when no configuration update is in progress
  uint32_t flags;
  time_t timeSlots[kWsTimeSlots];
  char realm[32];
  char machineName[64];
  char systemName[64];
  char hostName[260];
  uint32_t address;  // network order
  void* hostEntry;
  uint32_t hostEntrySize;
  int hostAliasCount;
  int hostAddressCount;
  int defaultPorts[5];
  int previousPort;
  uint32_t portWord;
  int listenSocket;
  int addressCount;
  int* addressSockets;
  int* discoveryIntervals;
  int* discoveryGroups;
  void** discoveryTables;
  int proxyNotification;
  int threadStackSize;
  void* listenerThread;
  unsigned long semListenerStarted;
  unsigned long semShutdownRequested;
  unsigned long semListenerStopped;
  void* schedulerThread;
  void* broadcasterThread;
  void* notifierThread;
  void* discoveryMonitorThread;
  void* fileSearchThread;
  int activeRequestCount;
  int clientCount;
  VxlActiveRequest* activeList;
  char clientCacheDirectory[300];
  VxlConnectionStats* connectionStats;
  RUVOHttpSession* sessions;  // under section 6
  char* iniTexts[2];          // extension base "vxlruvd.ini", generated one
  VxlAgent* agents;
  int schedulerPass;
  char clientProxy[260];
  char* loginUrls;   // entries joined by ";"
  char* optionText;  // applied options joined by ";"
  VxlSupersededFile* superseded;
  VxlArchive* archives;
  VxlHeldUrl* heldUrls;
  char defaultLanguage[4];
  // Not in the stored layout: this instance's data directory (no trailing
  // slash) and extension base, as the start-up settled them.
  char dataDirectory[256];
  char extensionBase[256];
  RUVOWorkingSetHooks hooks;
  // Reader limits (user options): the largest accepted request body in
  // bytes, the slowest body rate in bytes per second before a connection is
  // cut, and the seconds a client has to send a whole request head; 0 in
  // any of them means its default.
  uint64_t bodyLimit;         // default 64 MiB
  uint32_t bodyMinimumRate;   // default 1024
  uint32_t headDeadline;      // default 20
  // Seconds a relayed page may take for each piece of its answer (user
  // option); 0 means the default.
  uint32_t relayReadTimeout;  // default 60, at most 600
  // Listener and scheduler: the port that a search started again from the
  // beginning avoids, and the request-free block counter (non-zero while a
  // walker of the active list keeps its requests alive).
  int avoidPort;
  int requestFreeBlock;
  // Thread id of the thread inside a configuration update (section 4 held),
  // 0 otherwise; read and written with atomic builtins.
  int configurationOwner;
  // The active account list, ended by a record of size 0; null before the
  // access list is first read. The pointer changes under section 2.
  RUVOUserGroup* accounts;
  // Sequence slots of the sessions and the failed-login counters, both
  // under section 6 like the session list.
  OutstandingSequences* sequences;
  VxlLoginFailure* loginFailures;
  // The template layer's state: tag tables exported by extensions and the
  // fetcher of tags from other instances; null until that layer is
  // installed. Changes under section 2.
  struct VxlPagesState* pages;
};
