// pciids: generates the survey's names file from the pci.ids database.
//
// usage: pciids PCI_IDS EXTRA_BOARDS OUTPUT
//
// The names file holds, in this order:
//   - the lines of EXTRA_BOARDS as they stand (boards of the sample machines
//     and any hand-written entries; they come first so they win);
//   - "PCIBOARD VVVVDDDD vendor device" for every device of the vendors in
//     kVendors;
//   - "PCIBOARD SSSSIIII subvendor subsystem" for the subsystems listed under
//     those devices, when pci.ids gives the identifier one name only (an
//     identifier that names different boards under different devices would
//     name the wrong one) and no device already has the identifier;
//   - the classes: per base class, "PCICLASS BB SS PP" for every
//     programming interface, "PCICLASS BB SS 00" for a sub-class without an
//     interface 00, then "PCICLASS BB ?? ??" for the base class; and last
//     "PCICLASS FF ?? ??", which names every device no earlier line names.
// Lookups take the first matching line, so an administrator can add lines
// by hand anywhere above the ones they should override.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kVendors[] = {"8086", "1022", "1002", "10de", "14e4", "1000", "1077", "10df", "15b3",
                                "9005", "1166", "102b", "1af4", "10ec", "1b36", "144d", "1344"};

constexpr char kHeader[] =
    "# Board and class names of the survey's PCI section.\n"
    "#\n"
    "#   PCIBOARD VVVVDDDD name   vendor and device, or subsystem vendor and subsystem (hex)\n"
    "#   PCICLASS BB SS PP name   base class, sub-class, programming interface (hex);\n"
    "#                            SS ?? = any sub-class of BB, BB FF = any device\n"
    "#\n"
    "# The first matching line wins: add your own lines above the ones they replace.\n";

struct Class {
  std::string id, name;
  struct Sub {
    std::string id, name;
    std::vector<std::pair<std::string, std::string>> progIfs;
  };
  std::vector<Sub> subs;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsHex(const std::string& s, std::size_t n) {
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "ID  name" -> id, name (pci.ids separates them by two spaces).
bool Split(const std::string& line, std::size_t idLength, std::string* id, std::string* name) {
  if (!IsHex(line, idLength) || line.size() < idLength + 2 || line[idLength] != ' ') return false;
  *id = line.substr(0, idLength);
  std::size_t at = line.find_first_not_of(' ', idLength);
  if (at == std::string::npos) return false;
  *name = line.substr(at);
  return true;
}

// A name must stay on its line: control characters end it at lookup.
std::string Clean(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pciids PCI_IDS EXTRA_BOARDS OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "pciids: cannot read %s\n", argv[1]);
    return 1;
  }
  std::set<std::string> wanted(std::begin(kVendors), std::end(kVendors));
  std::map<std::string, std::string> vendorNames;
  std::vector<std::pair<std::string, std::string>> devices;   // id, name
  std::vector<std::pair<std::string, std::string>> subsystems; // id, name (in file order)
  std::map<std::string, std::set<std::string>> subsystemNames; // every name an id has anywhere
  std::vector<Class> classes;

  std::string line, vendor, vendorName, deviceId;
  bool inClasses = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string id, name;
    if (line.compare(0, 2, "C ") == 0) {
      inClasses = true;
      if (Split(line.substr(2), 2, &id, &name)) classes.push_back(Class{Upper(id), Clean(name), {}});
      continue;
    }
    if (inClasses) {
      if (classes.empty()) continue;
      if (line.compare(0, 2, "\t\t") == 0) {
        if (!classes.back().subs.empty() && Split(line.substr(2), 2, &id, &name))
          classes.back().subs.back().progIfs.emplace_back(Upper(id), Clean(name));
      } else if (line[0] == '\t') {
        if (Split(line.substr(1), 2, &id, &name)) classes.back().subs.push_back(Class::Sub{Upper(id), Clean(name), {}});
      } else {
        inClasses = false;  // another list (device types, ...) follows
      }
      continue;
    }
    if (line[0] != '\t') {
      vendor.clear();
      if (Split(line, 4, &id, &name)) {
        vendor = id;
        vendorName = Clean(name);
        vendorNames[id] = vendorName;
      }
      continue;
    }
    if (vendor.empty()) continue;
    if (line.compare(0, 2, "\t\t") == 0) {
      // "\t\tSSSS IIII  name"
      std::string rest = line.substr(2);
      if (!IsHex(rest, 4) || rest.size() < 10 || rest[4] != ' ' || !IsHex(rest.substr(5), 4)) continue;
      std::string subId = Upper(rest.substr(0, 4) + rest.substr(5, 4));
      std::size_t at = rest.find_first_not_of(' ', 9);
      if (at == std::string::npos) continue;
      std::string subName = Clean(rest.substr(at));
      subsystemNames[subId].insert(subName);
      if (wanted.count(vendor) && !deviceId.empty())
        subsystems.emplace_back(subId, rest.substr(0, 4) + "|" + subName);
      continue;
    }
    deviceId.clear();
    if (Split(line.substr(1), 4, &id, &name)) {
      deviceId = id;
      if (wanted.count(vendor)) devices.emplace_back(Upper(vendor + id), vendorName + " " + Clean(name));
    }
  }

  std::ostringstream out;
  out << kHeader;
  {
    std::ifstream extra(argv[2]);
    if (!extra) {
      std::fprintf(stderr, "pciids: cannot read %s\n", argv[2]);
      return 1;
    }
    out << "\n# Boards of the sample machines\n" << extra.rdbuf();
  }
  out << "\n# Devices\n";
  std::set<std::string> named;
  for (const auto& [id, name] : devices)
    if (named.insert(id).second) out << "PCIBOARD " << id << ' ' << name << '\n';
  out << "\n# Boards by subsystem\n";
  for (const auto& [id, tagged] : subsystems) {
    if (subsystemNames[id].size() != 1 || !named.insert(id).second) continue;
    std::string subVendor = tagged.substr(0, 4), name = tagged.substr(5);
    auto v = vendorNames.find(subVendor);
    out << "PCIBOARD " << id << ' ' << (v != vendorNames.end() ? v->second + " " : "") << name << '\n';
  }
  out << "\n# Classes\n";
  std::string lastResort = "Unassigned class";
  for (const Class& c : classes) {
    if (c.id == "FF") {
      lastResort = c.name;
      continue;  // base class FF matches every device: it can only come last
    }
    for (const Class::Sub& s : c.subs) {
      bool hasZero = false;
      for (const auto& [pid, pname] : s.progIfs) {
        out << "PCICLASS " << c.id << ' ' << s.id << ' ' << pid << ' ' << s.name << " (" << pname << ")\n";
        hasZero = hasZero || pid == "00";
      }
      if (!hasZero) out << "PCICLASS " << c.id << ' ' << s.id << " 00 " << s.name << '\n';
    }
    out << "PCICLASS " << c.id << " ?? ?? " << c.name << '\n';
  }
  out << "PCICLASS FF ?? ?? " << lastResort << '\n';

  std::string text = out.str();
  std::string temp = std::string(argv[3]) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0 ||
      std::rename(temp.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "pciids: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
