// PCI BIOS emulator (placeholder: every function unsupported).
#include "platform/machine.h"

namespace platform {

int PciBiosEmulate(uint8_t regs[kBiosRegisterImageSize]) {
  regs[1] = 0x81;  // function not supported
  return regs[1];
}

}  // namespace platform
