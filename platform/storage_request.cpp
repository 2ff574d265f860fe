// Carries the CISS and Fibre Channel controller requests to a driver or to a
// machine image's simulator. The drivers' records hold 32-bit pointer fields;
// a 64-bit process sends the same records widened the way the compiler lays
// out the drivers' structures for 64 bits (pointers 8 bytes, 8-aligned), under
// the request codes that encode those sizes.
#include "platform/storage_request.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/le_bytes.h"
#include "platform/machine.h"

namespace platform {
namespace {

constexpr std::size_t kCissRecord = 84;
constexpr std::size_t kCissPointer = 80;
constexpr std::size_t kCissRecord64 = kCissRecord64Size;
constexpr std::size_t kFcArgument = 20;
// Pointer fields that already sit on a multiple of 8 keep their offset when widened: 16 here and
// 80 in the CISS record. Each of those records just grows by 4 bytes, 20 to 24 and 84 to 88.
constexpr std::size_t kFcArgumentPointer = 16;
constexpr std::size_t kFcArgument64 = kFcArgument64Size;
constexpr std::size_t kFcCommandRecord = 76;
constexpr std::size_t kFcReplyPointer = 68;
constexpr std::size_t kFcTail = 72;  // bytes behind the pointer field
// 68 is not a multiple of 8, so the widened pointer moves up to 72 and ends at 80, where the 4
// tail bytes follow. They end at 84, which rounds up to 88.
constexpr std::size_t kFcReplyPointer64 = 72;
constexpr std::size_t kFcTail64 = 80;
constexpr std::size_t kFcCommandRecord64 = kFcCommand64Size;

void StoreAddress(uint8_t* p, const void* address, std::size_t width) {
  const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  if (width == 8) le::Store64(p, v);
  else le::Store32(p, static_cast<uint32_t>(v));
}

// A failed fstat counts as not simulated, so the request then takes the driver path.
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
    // Here the caller's own record receives the address and goes to the driver; the 64-bit branch
    // works on a copy.
    StoreAddress(req->record + kCissPointer, req->reply, 4);
    return DeviceControl(fd, kCissPassthru, req->record);
  } else {
    alignas(8) uint8_t native[kCissRecord64] = {};
    EncodeCissRecord64(req->record, req->reply, native);
    int rc = DeviceControl(fd, kCissPassthru64, native);
    // Stops short of the pointer, so the caller's 4-byte field keeps its value. The copy runs
    // whatever rc is.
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
    // The argument will hold the address of the local command array, so both arrays must stay in
    // scope until DeviceControl returns.
    EncodeFcRecords64(req->record, req->command, req->reply, argument, command);
    int rc = DeviceControl(fd, kFcCommand64, argument);
    // Only the bytes ahead of each pointer come back; the command record keeps the caller's bytes
    // from 68 on.
    std::memcpy(req->command, command, kFcReplyPointer);
    std::memcpy(req->record, argument, kFcArgumentPointer);
    return rc;
  }
}

}  // namespace

void EncodeCissRecord64(const uint8_t* record84, const void* reply, uint8_t* out88) {
  std::memset(out88, 0, kCissRecord64);
  std::memcpy(out88, record84, kCissPointer);
  StoreAddress(out88 + kCissPointer, reply, 8);
}

void EncodeFcRecords64(const uint8_t* argument20, const uint8_t* command76, const void* reply,
                       uint8_t* argumentOut24, uint8_t* commandOut88) {
  // Clearing first leaves the gaps at 68-71 and 84-87 zero instead of stale bytes.
  std::memset(commandOut88, 0, kFcCommandRecord64);
  std::memcpy(commandOut88, command76, kFcReplyPointer);
  StoreAddress(commandOut88 + kFcReplyPointer64, reply, 8);
  std::memcpy(commandOut88 + kFcTail64, command76 + kFcTail, kFcCommandRecord - kFcTail);
  std::memset(argumentOut24, 0, kFcArgument64);
  std::memcpy(argumentOut24, argument20, kFcArgumentPointer);
  StoreAddress(argumentOut24 + kFcArgumentPointer, commandOut88, 8);
}

int ControllerRequestControl(int fd, unsigned long request, ControllerRequest* req) {
  // command is not tested here because CISS requests leave it null; FcToDriver checks it.
  if (!req || !req->record || !req->reply) {
    errno = EINVAL;
    return -1;
  }
  // Comes before the request code and size checks, so a simulated node gets any code with the
  // record unchanged.
  if (IsSimulated(fd)) return DeviceControl(fd, request, req);
  if (request == kCissPassthru) return CissToDriver(fd, req);
  if (request == kFcCommand) return FcToDriver(fd, req);
  // The 64-bit codes end here too: callers pass the 32-bit ones in every build.
  errno = EINVAL;
  return -1;
}

}  // namespace platform
