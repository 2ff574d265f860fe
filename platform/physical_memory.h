// Physical memory as the collector reads it: one interface and its sources
// (the device or an image's file through a descriptor, a buffer for tests
// and the fuzzers), and a cursor for the readers that walk a table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

class PhysicalMemory {
 public:
  virtual ~PhysicalMemory() = default;
  // Up to count bytes from a physical address: the number read (fewer at
  // the end of the source), or -1 with errno set.
  virtual ssize_t ReadAt(uint64_t address, void* buffer, std::size_t count) = 0;
};

// "/dev/mem" or an image's dev/mem, open on fd (not owned). Reads go
// through the machine that opened it, so a recording sees them.
class Machine;
class DescriptorMemory : public PhysicalMemory {
 public:
  DescriptorMemory(Machine& machine, int fd) : machine_(machine), fd_(fd) {}
  ssize_t ReadAt(uint64_t address, void* buffer, std::size_t count) override;

 private:
  Machine& machine_;
  int fd_;
};

// Bytes [base, base + size) of a buffer; reads outside come up short.
class BufferMemory : public PhysicalMemory {
 public:
  BufferMemory(const uint8_t* data, std::size_t size, uint64_t base = 0)
      : data_(data), size_(size), base_(base) {}
  ssize_t ReadAt(uint64_t address, void* buffer, std::size_t count) override;

 private:
  const uint8_t* data_;
  std::size_t size_;
  uint64_t base_;
};

// A position in a memory source and whole reads from it.
class MemoryCursor {
 public:
  explicit MemoryCursor(PhysicalMemory& memory) : memory_(memory) {}
  void SeekTo(uint64_t address) { at_ = address; }
  // Exactly count bytes, or false (the position is then unspecified).
  bool Read(void* buffer, std::size_t count);

 private:
  PhysicalMemory& memory_;
  uint64_t at_ = 0;
};

}  // namespace platform
