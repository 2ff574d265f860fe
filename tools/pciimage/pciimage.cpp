// pciimage: compiles the PCI configuration of a sample machine into its image.
//
// usage: pciimage SOURCE_DIR IMAGE_DIR
//
// SOURCE_DIR/pci/ holds
//   - dumps in the text format of `lspci -xxx` (any file but routing.txt, in
//     file-name order; real dumps drop in unchanged), each function written
//     to IMAGE_DIR/sys/bus/pci/devices/DDDD:BB:DD.F/config as the kernel
//     shows it;
//   - routing.txt (optional), the interrupt routing table, one directive a
//     line, '#' starts a comment:
//       at ADDRESS                  where the table goes (16-byte boundary in
//                                   0xF0000..0xFFFFF; default 0xFB000)
//       router BB:DD.F [VVVV:DDDD]  the interrupt router
//       exclusive BITMAP            IRQs dedicated to PCI
//       slot SLOT BB:DD [LINK/BITMAP x4]
//                                   a device's slot (0 = embedded) and the
//                                   links of INTA#..INTD#, all in hex
//     compiled into a "$PIR" table with its checksum in IMAGE_DIR/dev/mem
//     (made or extended to the first megabyte; the bytes must be unused).
// Nothing is done without a pci/ folder. Errors name the file and line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/imagetext/pci_dump.h"
#include "tools/imagetext/pir_source.h"

namespace {

constexpr char kRoutingSource[] = "routing.txt";
constexpr char kDevicesDir[] = "/sys/bus/pci/devices";
constexpr char kMemoryFile[] = "/dev/mem";
constexpr off_t kMinimumMemory = 0x100000;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "pciimage: %s\n", message.c_str());
  std::exit(1);
}

bool ReadFile(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  text->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void MakeDirectories(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + part + ": " + std::strerror(errno));
  }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    Fail("cannot write " + path + ": " + std::strerror(errno));
}

std::vector<std::string> DumpFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) Fail("cannot read " + dir + ": " + std::strerror(errno));
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.' || name == kRoutingSource) continue;
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteRoutingTable(const std::string& source, const std::string& image) {
  std::string text;
  if (!ReadFile(source, &text)) Fail("cannot read " + source + ": " + std::strerror(errno));
  platform::PirTable table;
  uint32_t address = 0;
  std::string error;
  if (!platform::ParseRoutingSource(text, &table, &address, &error)) Fail(source + ":" + error.substr(5));
  std::vector<uint8_t> bytes = platform::EncodePirTable(table);

  MakeDirectories(image + "/dev");
  std::string memory = image + kMemoryFile;
  int fd = open(memory.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) Fail("cannot open " + memory + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size < kMinimumMemory && ftruncate(fd, kMinimumMemory) != 0))
    Fail("cannot size " + memory + ": " + std::strerror(errno));
  std::vector<uint8_t> present(bytes.size());
  if (pread(fd, present.data(), present.size(), address) != static_cast<ssize_t>(present.size()))
    Fail("cannot read " + memory);
  if (std::any_of(present.begin(), present.end(), [](uint8_t b) { return b != 0; })) {
    char where[64];
    std::snprintf(where, sizeof where, "0x%X..0x%zX", address, address + bytes.size() - 1);
    Fail(source + ": the routing table at " + where + " would overwrite memory already in use");
  }
  if (pwrite(fd, bytes.data(), bytes.size(), address) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0)
    Fail("cannot write " + memory + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pciimage SOURCE_DIR IMAGE_DIR\n");
    return 2;
  }
  std::string pciDir = std::string(argv[1]) + "/pci";
  std::string image = argv[2];
  struct stat st;
  if (stat(pciDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;

  std::map<std::string, std::string> origin;  // function -> "file:line"
  for (const std::string& name : DumpFiles(pciDir)) {
    std::string path = pciDir + "/" + name;
    std::string text, error;
    if (!ReadFile(path, &text)) Fail("cannot read " + path + ": " + std::strerror(errno));
    std::vector<platform::PciDumpFunction> functions;
    if (!platform::ParsePciDump(text, &functions, &error)) Fail(path + ":" + error.substr(5));
    for (const platform::PciDumpFunction& f : functions) {
      std::string sysfs = platform::PciSysfsName(f.domain, f.bus, f.device, f.function);
      std::string here = path + ":" + std::to_string(f.line);
      auto [it, fresh] = origin.emplace(sysfs, here);
      if (!fresh) Fail(here + ": function " + sysfs + " already given at " + it->second);
      std::string dir = image + kDevicesDir + "/" + sysfs;
      MakeDirectories(dir);
      WriteFile(dir + "/config", f.config);
    }
  }
  std::string routing = pciDir + "/" + kRoutingSource;
  if (stat(routing.c_str(), &st) == 0) WriteRoutingTable(routing, image);
  return 0;
}
