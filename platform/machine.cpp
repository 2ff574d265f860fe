// Backend selection and path resolution of the machine access layer.
#include "platform/machine.h"

#include <cerrno>
#include <cstdlib>
#include <sys/io.h>
#include <sys/ioctl.h>

namespace platform {

const std::string& ImageRoot() {
  static const std::string root = [] {
    const char* dir = std::getenv("SURVEY_MACHINE");
    return std::string(dir ? dir : "");
  }();
  return root;
}

std::string HardwarePath(const char* path) {
  if (!UsingImage()) return path;
  return ImageRoot() + path;
}

int RequestIoPrivilege(int level) {
  if (UsingImage()) return 0;
  if (iopl(level) != 0) return errno;
  return 0;
}

uint32_t PortIn32(uint16_t port) {
  if (UsingImage()) return 0xFFFFFFFFu;
  return inl(port);
}

int DeviceControl(int fd, unsigned long request, void* arg) {
  return ioctl(fd, request, arg);
}

}  // namespace platform
