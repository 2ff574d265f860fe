// The operating-system layer of the server library: the nine numbered
// critical sections, detached threads, socket wrappers and their error
// classes, host look-up, file search, locked opens, directories, cache
// names and a few platform facts. Everything the server asks of the system
// goes through here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "server/base/source_place.h"

struct RUVOStartupRecord;

// Critical sections 0-8 (pools, debug output, working set, shared files,
// configuration file, (re)configuration, sessions, template files, form
// responses). Not recursive; nesting order 5 > 6 > 2 > 0 > 1.
enum : int {
  kSectionPools = 0,
  kSectionDebug = 1,
  kSectionWorkingSet = 2,
  kSectionSharedFiles = 3,
  kSectionConfigFile = 4,
  kSectionConfigure = 5,
  kSectionSessions = 6,
  kSectionTemplates = 7,
  kSectionForms = 8,
  kSectionCount = 9,
};

void OSInitializeCriticalSections(const char* file, int line);
void OSReleaseCriticalSections(const char* file, int line);
void OSCriticalSection(int number, const char* file, int line);
void OSEndCriticalSection(int number, const char* file, int line);

// Holds a numbered section for a scope.
class OSSectionGuard {
 public:
  OSSectionGuard(int number, const char* file, int line) : number_(number), file_(file), line_(line) {
    OSCriticalSection(number_, file_, line_);
  }
  ~OSSectionGuard() { OSEndCriticalSection(number_, file_, line_); }
  OSSectionGuard(const OSSectionGuard&) = delete;
  OSSectionGuard& operator=(const OSSectionGuard&) = delete;

 private:
  int number_;
  const char* file_;
  int line_;
};

// Environment and console.
void OSInitializeEnvironment(RUVOStartupRecord* record, const char* file, int line);
void OSGetSystemName(char* buffer, int length);
char* OSGetBaseDirectory(char* buffer, int length);
char* OSGetDefaultWBEMDirectory(char* buffer, int length);
char* OSGetDefaultWBEMDirectoryEx(const char* name, char* buffer, int length);
char* OSGetCurrentDirectory(char* buffer, int size);
int OSSetCurrentDirectory(const char* path);
void OSOutputConsole(const char* text);
// The same into "console.bug" of the given directory.
void OSOutputConsoleIn(const char* directory, const char* text);
int OSOpenConsole();
void OSCloseConsole();
int OSConsoleSupported();
char* OSFileAffinity(char* path);
int OSFileCaseSensitivity();
uint32_t OSUnsigned(uint32_t value);
uint16_t OSUnsignedShort(uint16_t value);
const char* OSGetDefaultLanguage();
int OSUseDefaultPasswords();
[[noreturn]] void OSHandleOutOfMemory();
void OSSleep(unsigned milliseconds);
struct tm* OSLocalTime(const time_t* seconds, struct tm* out);

// Sockets: handles are ints, -1 is no socket.
int OSInitializeSocket();
int OSSocket(int domain, int type, int protocol);
int OSAccept(int socket, struct sockaddr* address, socklen_t* length);
int OSConnect(int socket, const struct sockaddr* address, socklen_t length);
int OSListen(int socket, int backlog);
ssize_t OSReceive(int socket, void* buffer, size_t length, int flags);
ssize_t OSSend(int socket, const void* buffer, size_t length, int flags);
ssize_t OSReceiveFrom(int socket, void* buffer, size_t length, int flags, struct sockaddr* from,
                      socklen_t* fromLength);
ssize_t OSSendTo(int socket, const void* buffer, size_t length, int flags, const struct sockaddr* to,
                 socklen_t toLength);
int OSSetSocketOptions(int socket, int level, int name, const void* value, socklen_t length);
int OSCloseSocket(int socket);
int OSBind(int socket, const struct sockaddr* address, socklen_t length);
int OSShutdownSocket(int socket);
int OSReleaseSocket();
int OSGetLastSocketError(const char* function);
bool OSSocketPortInUse(int error);
bool OSSocketNotOpen(int error);
bool OSSocketTimedOut(int error);
int OSSocketErrorHandler(int* error);
uint16_t OShtons(uint16_t value);
uint32_t OShtonl(uint32_t value);
uint32_t OSntohl(uint32_t value);
uint32_t OSGetLocalNodeIpAddress(const char* dotted);
int OSGetHostName(char* buffer, int length);
// The returned entry is the process's own copy, filled by the resolver and,
// once, with the machine's IPv4 addresses; it stays valid until the next
// call. Callers copy it (the working set does, into one pool block).
struct hostent* OSGetHostByName(const char* name);
struct hostent* OSGetHostByAddr(const void* address, socklen_t length, int family);
// The machine's own addresses (network order), gathered by the first host
// look-up; at most 14, ended by 0.
const uint32_t* OSMachineAddresses();
// Reads an interface listing: the first IPv4 address after "inet" on each
// line of at most 80 characters (longer lines are skipped), 127.0.0.1 left
// out; at most maximum addresses, then a 0 (addresses holds maximum + 1).
int OSParseMachineAddresses(FILE* input, uint32_t* addresses, int maximum);
// For tests: the command whose output lists the interfaces (null: the
// system's); empties the gathered list so the next look-up runs it.
void OSSetMachineAddressCommand(const char* command);

// Port probes of the listener: set by the HTTP core at start-up; until then
// they answer 0.
using OSPortProbe = int (*)(uint32_t address, unsigned port);
void OSSetPortProbes(OSPortProbe isPortBound, OSPortProbe areWeListening);
int OSVxlRuvoIsPortBound(uint32_t address, unsigned port);
int OSAreWeListening(uint32_t address, unsigned port);

// Files and searches.
enum : uint32_t {
  kFindReadOnly = 1,
  kFindHidden = 2,
  kFindSystem = 4,
  kFindDirectory = 16,
  kFindArchive = 32,
};

struct OSFindRecord {
  uint32_t attributes;
  time_t changeTime;
  time_t accessTime;
  time_t writeTime;
  uint64_t size;
  char name[257];
  char pattern[260];
  char directory[260];
  uint64_t inode;
  int64_t offset;
  uint32_t recordLength;
};

// Owns a descriptor and closes it when the scope ends.
class OSDescriptor {
 public:
  explicit OSDescriptor(int fd = -1) : fd_(fd) {}
  ~OSDescriptor() { Reset(); }
  OSDescriptor(const OSDescriptor&) = delete;
  OSDescriptor& operator=(const OSDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_;
};
// Writes all SIZE bytes, going on after interrupted and partial writes:
// 0, or the errno of the failed write (ENOSPC when a write took nothing).
int OSWriteAll(int fd, const void* data, size_t size);
// The same at file offset AT, leaving the file position alone.
int OSWriteAllAt(int fd, const void* data, size_t size, off_t at);
// Reads up to SIZE bytes, going on after interrupted and partial reads, until
// SIZE bytes or the end of the file; *HAVE (when not null) gets the count.
// 0 when all SIZE bytes came, ENODATA when the file ended first, or the
// errno of the failed read. AT < 0 reads from the file position.
int OSReadAll(int fd, void* data, size_t size, off_t at = -1, size_t* have = nullptr);
int OSFileStatistics(const char* path, struct stat* status);
// Search handle (the open directory) or -1.
intptr_t OSFindFirstFile(const char* pattern, OSFindRecord* record);
int OSFindNextFile(intptr_t handle, OSFindRecord* record);
void OSFindClose(intptr_t handle);
int OSGetDriveType(const char* path);
int OSFindFirstVolume(char* buffer, int length);
int OSFindNextVolume(int handle, char* buffer, int length);
void OSFindCloseVolume(int handle);
void OSGetFileStatistics();
int OSSetFileTime(const char* path, time_t accessTime, time_t modificationTime);
long filelength(int fd);
long tell(int fd);
int chsize(int fd, long length);
int _mkdir(const char* path);
// Lock types as the system numbers them: F_RDLCK, F_WRLCK, F_UNLCK. A new
// file gets the permission when it is stricter than 0664 (e.g. 0600), else
// 0664. The lock is held by the descriptor (open file description).
int sopen(const char* path, int flags, int lockType, int permission);
char* strlwr(char* text);
char* strupr(char* text);
int strnicmp(const char* a, const char* b, size_t n);
int stricmp(const char* a, const char* b);
// Both buffers hold at least 260 bytes.
void GetDirFile(const char* path, char* directory, char* name);

// Names and directories.
int VxlRuvoBuildDirectory(const char* path);
int VxlRuvoUnsafeBuildDirectory(const char* path);
int VxlRuvoUnsafeBuildDirectoryEx(const char* path, int trace);
char* VxlRuvoForwardSlash(char* text);
int VxlRuvoStringTruncate(char* text, const char* suffix);
char* VxlRuvoCreateCacheName(char* buffer);  // 8 characters and a terminator
char* VxlRuvoBase32Value(uint32_t value, char* buffer, int n);

// Threads.
using OSThreadFunction = void (*)(void* argument);
void* OSStartThread(const char* name, OSThreadFunction function, size_t stackSize, void* argument);
[[noreturn]] void OSEndThread(const char* name);
// A child process must not inherit the ignored SIGPIPE: call this in the
// child between fork and exec, or give posix_spawn attributes prepared by
// OSSetChildSpawnSignals (0 or an error number).
void OSResetChildSignals();
int OSSetChildSpawnSignals(posix_spawnattr_t* attributes);
void* OSLoadIsapiExtension(const char* library);
void* OSGetExtensionFunction(void* handle, const char* name);
int OSUnloadIsapiExtension(void* handle);
