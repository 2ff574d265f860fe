// Writes a synthetic report in the writer's frame (banner, level-1, -2 and
// -3 headings, record lines) of about the requested size and section count.
// With a change seed it writes a twin of the same report in which a few
// sections are changed, dropped or added, as between two captures.
//
//   reportgen OUT BYTES SECTIONS SEED [CHANGE_SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Builds the report one section at a time in a string and writes each out before starting the
// next. A section has two generators of its own, seeded from its index: one supplies the title and
// record lines, the other decides what the twin does with it. Since no generator state passes
// between sections, dropping or extending one leaves the text of the others as it was.
const char* const kWords[] = {"Ethernet", "Controller", "Memory", "Processor", "Storage", "Array",
                              "Bridge", "Serial", "Port", "Module", "Cache", "Drive", "Logical",
                              "Physical", "Enclosure", "Fan", "Power", "Supply", "Network", "Bus"};
const char* const kLabels[] = {"Vendor ID", "Device ID", "Speed", "Size", "Status", "Revision",
                               "Serial Number", "Firmware", "IRQ", "Base Address", "Slot", "Type"};

std::string Rule(int n) { return std::string(n, '-'); }

// The first draw picks the shape of the line and later draws fill it in, so lines use up different
// numbers of draws.
std::string Line(std::mt19937_64& rng) {
  char buf[160];
  switch (rng() % 4) {
    case 0:
      // The moduli 12 and 20 are the entry counts of kLabels and kWords and must change with those
      // tables.
      snprintf(buf, sizeof buf, "     %s: %llu MHz", kLabels[rng() % 12],
               static_cast<unsigned long long>(rng() % 4000));
      break;
    case 1:
      snprintf(buf, sizeof buf, "%s: 0x%08llx", kLabels[rng() % 12],
               static_cast<unsigned long long>(rng() & 0xffffffff));
      break;
    case 2:
      snprintf(buf, sizeof buf, "root %6llu  0.%llu  1.%llu  /usr/sbin/daemon-%llu --config /etc/d%llu.conf",
               static_cast<unsigned long long>(rng() % 65536), static_cast<unsigned long long>(rng() % 10),
               static_cast<unsigned long long>(rng() % 10), static_cast<unsigned long long>(rng() % 100),
               static_cast<unsigned long long>(rng() % 100));
      break;
    default:
      snprintf(buf, sizeof buf, "%s %s %s version %llu.%llu", kWords[rng() % 20], kWords[rng() % 20],
               kWords[rng() % 20], static_cast<unsigned long long>(rng() % 10),
               static_cast<unsigned long long>(rng() % 100));
      break;
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: reportgen OUT BYTES SECTIONS SEED [CHANGE_SEED]\n");
    return 1;
  }
  const uint64_t bytes = strtoull(argv[2], nullptr, 10);
  const uint64_t sections = strtoull(argv[3], nullptr, 10);
  const uint64_t seed = strtoull(argv[4], nullptr, 10);
  const bool twin = argc > 5;
  const uint64_t changeSeed = twin ? strtoull(argv[5], nullptr, 10) : 0;
  FILE* out = fopen(argv[1], "wb");
  // The count is a divisor below, and strtoull also yields 0 for text that is not a number.
  if (!out || sections == 0) return 1;
  // Static, since the stream uses it until fclose; setvbuf has to come before the first write.
  static char buffer[1 << 20];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);

  std::string s = Rule(80) + "\nSurvey For Unix/Linux Version: 1.0.4-2" + std::string(22, ' ') +
                  " Verbosity Level: 3\nCopyright line\n\n" + argv[1] + "\n" + Rule(80) + "\n";
  s += "\n" + Rule(80) + "\n" + std::string(30, ' ') + "Hardware Information\n" + Rule(80) + "\n";
  fwrite(s.data(), 1, s.size(), out);

  // The quota covers record lines without the heading and is met in whole lines: 1000 bytes over 3
  // sections give 333, and a section ends at or just past that. With fewer bytes than sections it
  // is 0 and the loop below adds no lines.
  const uint64_t perSection = bytes / sections;
  for (uint64_t i = 0; i < sections; ++i) {
    std::mt19937_64 rng(seed * 1000003 + i);
    std::mt19937_64 change(changeSeed * 7919 + i);
    // Roll 0 drops the section, 1 to 3 mark a line, 4 appends a section and 5 to 99 leave it
    // alone. Without a twin the value 100 matches none of these.
    const unsigned roll = twin ? change() % 100 : 100;
    if (roll < 1) continue;  // section gone in the twin
    std::string title;
    title += kWords[rng() % 20];
    title += " ";
    title += kWords[rng() % 20];
    title += " " + std::to_string(i);
    // Sections 4, 9, 14 and so on get the underlined heading, whose rule is one longer than the
    // title to cover the colon.
    s = (i % 5 == 4) ? "\n" + title + ":\n" + Rule(static_cast<int>(title.size()) + 1) + "\n"
                     : "\n" + Rule(40) + "\n" + title + "\n" + Rule(40) + "\n";
    size_t sectionStart = s.size();
    size_t lineNo = 0;
    while (s.size() - sectionStart < perSection) {
      std::string l = Line(rng);
      // Marks the fourth line, so a section that meets its quota in three stays unchanged. The
      // suffix counts towards the quota and can make the section end a line sooner.
      if (roll < 4 && lineNo == 3) l += " (changed)";
      s += l + "\n";
      ++lineNo;
    }
    if (roll >= 4 && roll < 5) {  // section new in the twin
      s += "\n" + Rule(40) + "\nAdded " + title + "\n" + Rule(40) + "\n";
      // Drawn from the change generator, so another change seed gives other added lines.
      for (int k = 0; k < 8; ++k) s += Line(change) + "\n";
    }
    fwrite(s.data(), 1, s.size(), out);
  }
  return fclose(out) == 0 ? 0 : 1;
}
