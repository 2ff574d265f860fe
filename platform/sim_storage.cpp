// Simulator placeholder: refuses every request until the device is simulated.
#include <cerrno>
#include "platform/simulators.h"

namespace platform {

int SimulateIdaCommand(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

int SimulateCissPassthru(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

int SimulateFcCommand(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

int SimulateScsiIdentifier(const SimulatedNode&, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

}  // namespace platform
