// What a machine hands to a recording while the collector reads it: the
// bytes of physical memory, port values, configuration spaces and the
// answers of control requests, each as it was read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class MachineRecorder {
 public:
  virtual ~MachineRecorder() = default;
  virtual void Memory(uint64_t address, const void* bytes, std::size_t count) = 0;
  virtual void Port(uint16_t port, uint32_t value) = 0;
  // The configuration space file of a domain-0 function as it is now.
  virtual void PciFunction(uint8_t bus, uint8_t devfn, const std::string& configPath) = 0;
  // A control request on fd about to be sent (arg as the caller built it),
  // then the same request with its result (arg holding the answer).
  virtual void BeforeControl(int fd, unsigned long request, const void* arg) {
    (void)fd, (void)request, (void)arg;
  }
  virtual void Control(int fd, unsigned long request, const void* arg, int result) = 0;
};

}  // namespace platform
