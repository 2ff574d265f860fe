// Test helpers: SMBIOS tables built in memory, a physical-memory buffer with
// an entry point, output capture, and real tables read by dmidecode.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

#include "machine_image.h"
#include "survey/smbios.h"

namespace smbtest {

struct Structure {
  uint8_t type;
  uint16_t handle;
  std::vector<uint8_t> data;          // formatted part after the 4-byte header
  std::vector<std::string> strings;   // none: the area is two zero bytes
};

inline std::vector<uint8_t> Encode(const Structure& s) {
  std::vector<uint8_t> b;
  b.reserve(4 + s.data.size() + 2);
  b.push_back(s.type);
  b.push_back(static_cast<uint8_t>(4 + s.data.size()));
  b.push_back(static_cast<uint8_t>(s.handle));
  b.push_back(static_cast<uint8_t>(s.handle >> 8));
  for (uint8_t v : s.data) b.push_back(v);
  if (s.strings.empty()) {
    b.push_back(0);
    b.push_back(0);
  } else {
    for (const std::string& t : s.strings) {
      b.insert(b.end(), t.begin(), t.end());
      b.push_back(0);
    }
    b.push_back(0);
  }
  return b;
}

inline std::vector<uint8_t> Table(const std::vector<Structure>& list) {
  std::vector<uint8_t> t;
  for (const Structure& s : list) {
    std::vector<uint8_t> b = Encode(s);
    t.insert(t.end(), b.begin(), b.end());
  }
  return t;
}

struct EntryPoint {
  uint8_t major = 2, minor = 3;
  uint8_t length = 0x1F;
  uint16_t count = 0;            // structures announced
  int tableLength = -1;          // -1: the table's size
  uint32_t tableAddress = 0x100000;
  uint32_t at = 0xF0000;
};

// Physical memory from 0 to past the table, entry point and table placed.
struct Memory {
  std::vector<uint8_t> bytes;
  SmbiosMemoryView view() const { return {bytes.data(), bytes.size()}; }
};

inline Memory Place(const std::vector<uint8_t>& table, const EntryPoint& ep) {
  Memory m;
  // A table far away stays outside the memory, as on a broken machine.
  constexpr std::size_t kLimit = 0x1000000;
  std::size_t end = 0x100000;
  std::size_t tableEnd = ep.tableAddress + table.size();
  if (tableEnd > end && tableEnd <= kLimit) end = tableEnd;
  m.bytes.assign(end, 0);
  uint8_t* e = &m.bytes[ep.at];
  std::memcpy(e, "_SM_", 4);
  e[5] = ep.length;
  e[6] = ep.major;
  e[7] = ep.minor;
  std::memcpy(e + 0x10, "_DMI_", 5);
  uint16_t len = static_cast<uint16_t>(ep.tableLength < 0 ? table.size() : ep.tableLength);
  e[0x16] = static_cast<uint8_t>(len);
  e[0x17] = static_cast<uint8_t>(len >> 8);
  for (int i = 0; i < 4; ++i) e[0x18 + i] = static_cast<uint8_t>(ep.tableAddress >> (8 * i));
  e[0x1C] = static_cast<uint8_t>(ep.count);
  e[0x1D] = static_cast<uint8_t>(ep.count >> 8);
  e[0x1E] = static_cast<uint8_t>((ep.major << 4) | ep.minor);
  if (ep.tableAddress + table.size() <= m.bytes.size())
    std::memcpy(&m.bytes[ep.tableAddress], table.data(), table.size());
  return m;
}

inline std::vector<const SmbiosStructure*> ByAddress(const SmbiosTableInfo& info) {
  std::vector<const SmbiosStructure*> v;
  for (const SmbiosStructure* s = info.addressList; s; s = s->addrNext) v.push_back(s);
  return v;
}

// Output capture, commands, scratch directories and machine images: the
// shared test helpers.
using testimage::Capture;
using testimage::MachineScope;
using testimage::RunCommand;
using testimage::TempDir;

// ----- real tables and dmidecode -----

struct DmiStructure {
  uint16_t handle = 0;
  int type = 0;
  std::vector<uint8_t> bytes;  // formatted part, strings, closing zeros
};

inline bool HexLine(const std::string& line, std::vector<uint8_t>* out) {
  std::istringstream in(line);
  std::string w;
  std::vector<uint8_t> b;
  while (in >> w) {
    if (w.size() != 2 || !isxdigit(w[0]) || !isxdigit(w[1])) return false;
    b.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  }
  if (b.empty()) return false;
  out->insert(out->end(), b.begin(), b.end());
  return true;
}

// Parses "dmidecode -u" output into whole structures.
// file: a table dump, or with fromMemory an image's dev/mem to scan.
inline std::vector<DmiStructure> DmidecodeStructures(const std::string& file, bool fromMemory = false) {
  std::string text = RunCommand(std::string("dmidecode ") + (fromMemory ? "-d '" : "--from-dump '") + file +
                                "' -u 2>/dev/null");
  std::vector<DmiStructure> list;
  std::istringstream in(text);
  std::string line;
  enum { kNone, kData, kStrings, kText } state = kNone;
  bool anyString = false;
  auto finish = [&] {
    if (list.empty()) return;
    if (!anyString) list.back().bytes.push_back(0);
    list.back().bytes.push_back(0);
  };
  while (std::getline(in, line)) {
    unsigned handle = 0, type = 0;
    if (std::sscanf(line.c_str(), "Handle 0x%x, DMI type %u", &handle, &type) == 2) {
      finish();
      list.push_back({static_cast<uint16_t>(handle), static_cast<int>(type), {}});
      state = kNone;
      anyString = false;
      continue;
    }
    if (list.empty()) continue;
    if (line == "\tHeader and Data:") {
      state = kData;
    } else if (line == "\tStrings:") {
      state = kStrings;
    } else if (state == kData) {
      HexLine(line, &list.back().bytes);
    } else if (state == kStrings) {
      if (HexLine(line, &list.back().bytes)) {
        anyString = true;
        if (list.back().bytes.back() == 0) state = kText;  // the text line follows
      }
    } else if (state == kText) {
      state = kStrings;
    }
  }
  finish();
  return list;
}

inline std::vector<std::string> RealDumps() {
  std::vector<std::string> files;
  std::string dir = std::string(SURVEY_SHARED_DATA) + "/smbios";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".bin") files.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Builds an image holding only the dump's entry point and table.
inline bool BuildImage(const std::string& dump, const TempDir& dir) {
  std::string src = dir.path() + "/src", img = dir.path() + "/img";
  std::string cmd = "mkdir -p '" + src + "' && ln -s '" + dump + "' '" + src + "/smbios.bin' && '" +
                    SURVEY_BINARY_DIR + "/tools-bin/smbiosimage' '" + src + "' '" + img + "'";
  return std::system(cmd.c_str()) == 0;
}

// Opens the table the access layer points at, dropping the diagnostics the
// open prints on standard output.
inline int OpenQuietly(SmbiosTableInfo* info) {
  testing::internal::CaptureStdout();
  const int status = _smblist_SmbiosTableInfoOpen(info, kSmbCaptureFlags);
  testing::internal::GetCapturedStdout();
  return status;
}

}  // namespace smbtest
