// Carries the CISS and Fibre Channel controller requests to a driver or to a
// machine image's simulator. The drivers' records hold 32-bit pointer fields;
// a 64-bit process sends the same records widened the way the compiler lays
// out the drivers' structures for 64 bits (pointers 8 bytes, 8-aligned), under
// the request codes that encode those sizes.
#include "platform/storage_request.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/machine.h"

namespace platform {
namespace {

constexpr std::size_t kCissRecord = 84;
constexpr std::size_t kCissPointer = 80;
constexpr std::size_t kCissRecord64 = 88;
constexpr std::size_t kFcArgument = 20;
constexpr std::size_t kFcArgumentPointer = 16;
constexpr std::size_t kFcArgument64 = 24;
constexpr std::size_t kFcCommandRecord = 76;
constexpr std::size_t kFcReplyPointer = 68;
constexpr std::size_t kFcTail = 72;  // bytes behind the pointer field
constexpr std::size_t kFcReplyPointer64 = 72;
constexpr std::size_t kFcTail64 = 80;
constexpr std::size_t kFcCommandRecord64 = 88;

void StoreAddress(uint8_t* p, const void* address, std::size_t width) {
  auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsSimulated(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int CissToDriver(int fd, ControllerRequest* req) {
  if (req->recordSize < kCissRecord) {
    errno = EINVAL;
    return -1;
  }
  if constexpr (sizeof(void*) == 4) {
    StoreAddress(req->record + kCissPointer, req->reply, 4);
    return DeviceControl(fd, kCissPassthru, req->record);
  } else {
    alignas(8) uint8_t native[kCissRecord64] = {};
    std::memcpy(native, req->record, kCissPointer);
    StoreAddress(native + kCissPointer, req->reply, 8);
    int rc = DeviceControl(fd, kCissPassthru64, native);
    std::memcpy(req->record, native, kCissPointer);  // error information comes back
    return rc;
  }
}

int FcToDriver(int fd, ControllerRequest* req) {
  if (req->recordSize < kFcArgument || !req->command || req->commandSize < kFcCommandRecord) {
    errno = EINVAL;
    return -1;
  }
  if constexpr (sizeof(void*) == 4) {
    StoreAddress(req->command + kFcReplyPointer, req->reply, 4);
    StoreAddress(req->record + kFcArgumentPointer, req->command, 4);
    return DeviceControl(fd, kFcCommand, req->record);
  } else {
    alignas(8) uint8_t command[kFcCommandRecord64] = {};
    alignas(8) uint8_t argument[kFcArgument64] = {};
    std::memcpy(command, req->command, kFcReplyPointer);
    StoreAddress(command + kFcReplyPointer64, req->reply, 8);
    std::memcpy(command + kFcTail64, req->command + kFcTail, kFcCommandRecord - kFcTail);
    std::memcpy(argument, req->record, kFcArgumentPointer);
    StoreAddress(argument + kFcArgumentPointer, command, 8);
    int rc = DeviceControl(fd, kFcCommand64, argument);
    std::memcpy(req->command, command, kFcReplyPointer);
    std::memcpy(req->record, argument, kFcArgumentPointer);
    return rc;
  }
}

}  // namespace

int ControllerRequestControl(int fd, unsigned long request, ControllerRequest* req) {
  if (!req || !req->record || !req->reply) {
    errno = EINVAL;
    return -1;
  }
  if (IsSimulated(fd)) return DeviceControl(fd, request, req);
  if (request == kCissPassthru) return CissToDriver(fd, req);
  if (request == kFcCommand) return FcToDriver(fd, req);
  errno = EINVAL;
  return -1;
}

}  // namespace platform
