// Simulator placeholder: refuses every request until the device is simulated.
#include <cerrno>
#include "platform/simulators.h"

namespace platform {

int SimulateRomService(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

int SimulateHealthCommand(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

}  // namespace platform
