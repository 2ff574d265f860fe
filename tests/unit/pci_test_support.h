// Shared fixtures of the PCI tests: configuration space records and images
// built in temporary directories, the image selection, and section capture.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine_image.h"
#include "platform/le_bytes.h"
#include "tools/imagetext/pci_dump.h"
#include "tools/imagetext/pir_source.h"
#include "survey/pci.h"
#include "survey/pci_names.h"
#include "survey/report_writer.h"

namespace pcitest {

// 256 bytes of configuration space with field setters.
struct Config {
  uint8_t b[256] = {};
  Config& u8(int at, uint8_t v) {
    b[at] = v;
    return *this;
  }
  Config& u16(int at, uint16_t v) {
    le::Store16(b + at, v);
    return *this;
  }
  Config& u32(int at, uint32_t v) {
    le::Store32(b + at, v);
    return *this;
  }
  Config& id(uint16_t vendor, uint16_t device) { return u16(0, vendor).u16(2, device); }
  Config& header(uint8_t type) { return u8(0x0E, type); }
  Config& klass(uint8_t base, uint8_t sub, uint8_t progIf) { return u8(0x0B, base).u8(0x0A, sub).u8(0x09, progIf); }
};

struct Function {
  uint8_t bus, device, function;
  Config config;
};

// A record as the walk would make it from CONFIG.
inline PCIFunctionRecord Record(const Config& c, uint8_t bus = 0, uint8_t device = 0, uint8_t function = 0,
                                uint8_t slot = 0) {
  PCIFunctionRecord r{};
  r.bus = bus;
  r.device = device;
  r.function = function;
  r.slot = slot;
  r.headerType = c.b[0x0E] & 0x7F;
  r.multiFunction = c.b[0x0E] & 0x80;
  for (int i = 0; i < 16; ++i) r.config[i] = le::Load32(c.b + 4 * i);
  return r;
}

// Links records in order (the vector must outlive the list).
inline PCIFunctionRecord* Link(std::vector<PCIFunctionRecord>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
  return records.empty() ? nullptr : &records[0];
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Temp directories, machine selection, file and output reading: the shared
// test helpers.
using testimage::Capture;
using testimage::MachineScope;
using testimage::ReadFile;
using testimage::TempDir;

// Physical memory of an image: a BIOS32 directory header at 0xE0000 (entry
// 0xE0010) unless NO_DIRECTORY, a "$PIR" table at 0xFB000 when given.
inline void WriteMemory(const std::string& image, const platform::PirTable* routing, bool directory = true,
                        bool badChecksum = false) {
  std::string mem(0x100000, '\0');
  if (directory) {
    uint8_t h[16] = {'_', '3', '2', '_', 0x10, 0x00, 0x0E, 0x00, 0, 1};
    uint8_t sum = 0;
    for (uint8_t x : h) sum = static_cast<uint8_t>(sum + x);
    h[10] = static_cast<uint8_t>(0x100 - sum + (badChecksum ? 1 : 0));
    std::memcpy(&mem[0xE0000], h, 16);
  }
  if (routing) {
    std::vector<uint8_t> t = platform::EncodePirTable(*routing);
    std::memcpy(&mem[0xFB000], t.data(), t.size());
  }
  WriteFile(image + "/dev/mem", mem);
}

inline void WriteFunctions(const std::string& image, const std::vector<Function>& functions) {
  std::filesystem::create_directories(image + "/sys/bus/pci/devices");
  for (const Function& f : functions)
    WriteFile(image + "/sys/bus/pci/devices/" + platform::PciSysfsName(0, f.bus, f.device, f.function) + "/config",
              std::string(reinterpret_cast<const char*>(f.config.b), 256));
}

inline platform::PirEntry Slot(uint8_t slot, uint8_t bus, uint8_t device) {
  platform::PirEntry e;
  e.slot = slot;
  e.bus = bus;
  e.device = device;
  return e;
}

// The PCI section of the machine the access layer points at, at LEVEL.
inline std::string Section(int level, int* status = nullptr) {
  int saved = filterLevel;
  filterLevel = level;
  int st = 0;
  PCIFunctionRecord* list = GetPCIData(&st);
  std::string text = Capture([&](FILE* out) { PrintPCIInfo(list, st, out); });
  CleanUpPCIData(list);
  filterLevel = saved;
  if (status) *status = st;
  return text;
}

// Points the names file elsewhere for the lifetime of the object.
class UseNames {
 public:
  explicit UseNames(const std::string& path) : saved_(configFileName), path_(path) { configFileName = path_.c_str(); }
  ~UseNames() { configFileName = saved_; }

 private:
  const char* saved_;
  std::string path_;
};

inline std::string GeneratedNames() { return std::string(SURVEY_BINARY_DIR) + "/survey.ids"; }

}  // namespace pcitest
