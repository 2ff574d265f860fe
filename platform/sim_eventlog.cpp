// Simulator placeholder: refuses every request until the device is simulated.
#include <cerrno>
#include "platform/simulators.h"

namespace platform {

int SimulateEventLog(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

}  // namespace platform
