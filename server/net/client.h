// The outgoing HTTP client: one request record per exchange with another
// server, a connection step that keeps away from this server's own port, a
// request writer whose progress callback watches and changes every step, an
// answer reader that stores the body in a cache file, and GET with one
// automatic login when the other side answers with its login page. Every
// exchange runs on the calling thread, bounded by connect and read time-outs
// and by caps on the answer's head and body.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/base/debug.h"
#include "server/base/pool.h"
#include "server/base/working_set.h"
#include "server/http/request.h"

struct HTTPClientPacket;
using VxlClientProgress = int (*)(HTTPClientPacket* client);
using VxlClientCompletion = void (*)(HTTPClientPacket* client);

// Progress states announced to the callback.
enum : int {
  kClientOpened = 0,
  kClientLineSent = 1,
  kClientHeadersSent = 2,
  kClientRequestDone = 3,
  kClientStatusRead = 4,
  kClientHeaderRead = 5,
  kClientCacheCreating = 6,
  kClientCacheFailed = 7,
  kClientCacheCreated = 8,
  kClientCacheWriteFailed = 9,
  kClientChunk = 10,
  kClientCacheClosed = 11,
  kClientConnectionEnded = 12,
  kClientComplete = 13,
  kClientLastCall = 14,
  kClientSendingHeader = 16,
  kClientBodyStarting = 17,
  kClientBodySent = 18,
  kClientConnected = 19,
};

constexpr uint32_t kClientRecordSize = 178;
constexpr uint32_t kClientNoCookies = 0x1;
constexpr int kClientCopyBufferSize = 4096;
constexpr int kClientHeaderLimit = 100;       // answer header lines
constexpr int kClientLineLimit = 8192;        // one answer line
constexpr int kClientConnectTimeoutMs = 2000;
constexpr int kClientReadTimeoutMs = 10000;   // the server's own checks
constexpr int kClientLoginRedirect = 450;     // GET result: the other side wants a login

struct HTTPClientPacket {
  uint32_t size;
  VxlPoolGroup poolGroup;
  int socket;
  int connectedSocket;
  uint32_t error;
  uint32_t flags;
  char* fullUrl;
  uint32_t address;  // network order
  uint16_t port;
  char* receiveBuffer;
  int receiveSize;
  int received;
  int position;
  char* method;
  char* path;
  char* version;
  VxlHeaderEntry* requestHeaders;
  VxlHeaderEntry* currentHeader;
  char* statusLine;
  char* lastHeader;
  int status;
  int state;
  VxlHeaderEntry* responseHeaders;
  int contentLength;
  char* location;
  char* cacheFileName;
  int cacheFile;
  int cacheError;
  char* copyBuffer;
  int copyBufferSize;
  int cacheLength;
  int chunkLength;
  void* userObject;
  char* proxy;
  VxlClientProgress progress;
  VxlClientCompletion completion;
  EXTENSION_CONTROL_BLOCK* controlBlock;
  RUVOWorkingSet* workingSet;
  // Bounds of this exchange: milliseconds to connect and to wait for each
  // piece of the answer, and the largest body accepted (0: the core's).
  int connectTimeoutMs;
  int readTimeoutMs;
  uint64_t bodyLimit;
  // Where the trace of the answer's body stands (secrets hidden).
  DebugSecretMask receiveMask;
};

HTTPClientPacket* ClientOpen(RUVOWorkingSet* ws);
HTTPClientPacket* VxlRuvoClientConnect(RUVOWorkingSet* ws, HTTPClientPacket* client, uint32_t address,
                                       unsigned port);
HTTPClientPacket* VxlRuvoClientOpenRequest(HTTPClientPacket* client, const char* method, const char* path,
                                           const char* version, VxlClientCompletion completion);
void VxlRuvoClientAddHeader(HTTPClientPacket* client, const char* name, const char* value, const char* separator);
void VxlRuvoAddHeaderToTable(int socket, unsigned* root, VxlPoolGroup* group, VxlHeaderEntry** list,
                             const char* name, const char* text);
HTTPClientPacket* VxlRuvoClientSendRequest(HTTPClientPacket* client, const void* body, int bodyLength,
                                           const char* bodyFile);
void VxlRuvoParseHttpClient(HTTPClientPacket* client, char** buffer, int* size, int* received, int* position);
void VxlRuvoClientFreeResources(HTTPClientPacket* client);

// 1 when URL begins "http://" and its host resolves; *address, *port and
// *path are set from it (the port and path only when the URL names them).
int VxlRuvoParseUrl(const char* url, uint32_t* address, uint16_t* port, const char** path);
int ParseUrlForAddress(const char* text, uint32_t* address, uint16_t* port, const char** path);
int ParseUrlString(const char* url, const char** host, int* hostLength, const char** path, int* pathLength);

// 0 (also when the URL was refused or no connection was made), or
// kClientLoginRedirect when the other side still asks for a login.
int RUVOClientGetUrl(RUVOWorkingSet* ws, const char* url, VxlClientProgress progress, void* user);
int RUVOClientPostUrlEx(RUVOWorkingSet* ws, const char* url, const char* contentType, const char* bodyFile,
                        const void* body, int bodyLength, VxlClientProgress progress, void* user);

void ClientSetUrl(HTTPClientPacket* client, const char* url);
void ClientSetProgress(HTTPClientPacket* client, VxlClientProgress progress);
void ClientSetUserObject(HTTPClientPacket* client, void* user);
int RUVOClientState(const HTTPClientPacket* client);
int RUVOClientStatus(const HTTPClientPacket* client);
uint32_t RUVOClientError(const HTTPClientPacket* client);
const char* RUVOClientHeader(const HTTPClientPacket* client);
const char* RUVOClientCacheFileName(const HTTPClientPacket* client);
int RUVOClientContentLength(const HTTPClientPacket* client);
int RUVOClientCacheLength(const HTTPClientPacket* client);
const char* RUVOClientCacheBuffer(const HTTPClientPacket* client, int* length);
void* RUVOClientGetUserObject(const HTTPClientPacket* client);
RUVOWorkingSet* RUVOClientGetHandle(const HTTPClientPacket* client);
void RUVOClientWhichHeader(const HTTPClientPacket* client, const char** name, const char** value);
int RUVOClientUpdateHeader(HTTPClientPacket* client, const char* value);
int RUVOClientSendBytes(HTTPClientPacket* client, const void* bytes, int length, int* sent);
void RUVOClientDisableProxy(HTTPClientPacket* client);
void RUVOClientDisableCookie(HTTPClientPacket* client);
// The value of the answer header NAME (the whole name, ignoring case), or null.
const char* VxlRuvoClientFindHeader(const HTTPClientPacket* client, const char* name);

// Start-up's instance check (5: an instance of NAME answers on PORT; 0
// otherwise; 0 PORT and null NAME mean this instance's) and the scheduler's
// notification of the primary instance (1 when it answered 200).
int VxlRuvoCheckActive(RUVOWorkingSet* ws, unsigned port, const char* name);
int VxlRuvoNotifyProxy(RUVOWorkingSet* ws);

// Fills the working set's networking hooks.
extern "C" void VxlRuvoInstallNetworking(RUVOWorkingSet* ws);
