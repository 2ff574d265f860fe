// Blade enclosure section and the advanced memory protection query.
#include <gtest/gtest.h>


#include "smbios_fixture.h"
#include "survey/nvram.h"
#include "survey/resilient_memory.h"
#include "survey/smbios.h"
#include "survey/status.h"

using namespace smbtest;

namespace {

// Compares the printed blade enclosure section and the memory protection query with fixed input.
// Variables builds the variable list, Bay opens an SMBIOS table that holds a bay string, and
// Enclosure hands both, with their status codes, to the printer and returns the printed text for a
// full comparison. For the query, CdtImage supplies the driver text, and the tests check the
// returned record or the failure status. The fixtures own what they build and must outlive the
// calls that use them.
const std::string kHeading =
    "\n----------------------------------------\n"
    "Vexlan Server Blade Enclosure Information\n"
    "----------------------------------------\n";

// A variable list built from name/bytes pairs; released with the object.
class Variables {
 public:
  Variables(std::initializer_list<std::pair<const char*, std::vector<uint8_t>>> vars) {
    // tail holds the address of the link to fill next, so records keep the order given; the case
    // with two VXHRN3 entries depends on it.
    EVRecord** tail = &head_;
    for (const auto& [name, value] : vars) {
      auto* r = new EVRecord{};
      std::strncpy(r->name, name, 15);
      r->size = static_cast<uint32_t>(value.size());
      // An empty value still gets a one-byte block, so data is non-null while size stays 0, as for
      // the empty VXHRN8.
      r->data = new uint8_t[value.size() ? value.size() : 1];
      if (!value.empty()) std::memcpy(r->data, value.data(), value.size());
      *tail = r;
      tail = &r->next;
    }
  }
  ~Variables() { CleanUpEVData(head_); }
  // A copy would share the record list and release it a second time.
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;
  EVRecord* head() const { return head_; }
 private:
  EVRecord* head_ = nullptr;
};

// The added zero counts towards the record size, so "R" becomes two bytes.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

struct Bay {
  SmbiosTableInfo info;
  // bayString is a one-based index into the strings of the structure: 4 selects "7", and 0 means
  // no string. info stays in use after m and v are destroyed, so it must not rely on them.
  explicit Bay(uint8_t bayString) {
    Structure s{204, 1, {1, 2, 3, bayString}, {"Rack", "Encl", "Model", "7"}};
    EntryPoint ep;
    ep.count = 1;
    Memory m = Place(Table({s}), ep);
    SmbiosMemoryView v = m.view();
    _smblist_SmbiosTableInfoOpenView(&info, kSmbCaptureFlags, &v);
  }
  ~Bay() { _smblist_SmbiosTableInfoClose(&info); }
};

std::string Enclosure(const Variables& v, int status, SmbiosTableInfo* smbios, int smbiosStatus) {
  return Capture([&](FILE* f) { PrintVeltaEnclosureInformation(v.head(), status, f, smbios, smbiosStatus); });
}

}  // namespace

TEST(EnclosureSection, EveryVariable) {
  Variables v({{"VXHRN1", Text("Blade Enclosure")}, {"VXHRN2", Text("Rack 1")}, {"VXHRN3", Text("Encl 7")},
               {"VXHRN4", {1, 2, 3, 4, 1}}, {"VXHRN5", Text("EM123")}, {"VXHRN6", {10, 0, 0, 7}},
               {"VXHRN7", Text("em.lab")}, {"VXHRN8", {16}}});
  // The bay number comes from this table, not from the variables. In VXHRN4, bytes 1 and 2 give
  // hardware 1.2, bytes 3 and 4 give firmware 3.4, and the fifth byte, 1, selects the
  // enclosure-based type.
  Bay bay(4);
  EXPECT_EQ(Enclosure(v, 0, &bay.info, 0),
            kHeading +
                "Enclosure Product Name: Blade Enclosure\n"
                "Enclosure Bay Number: 7\n"
                "Enclosure Rack Name: Rack 1\n"
                "Enclosure Name: Encl 7\n"
                "Brevane Hardware Version: 1.2\n"
                "Brevane Firmware Version: 3.4\n"
                "Brevane Type: Enclosure-based\n"
                "Brevane Serial Number: EM123\n"
                "Brevane IP Address: 10.0.0.7\n"
                "Brevane DNS Name: em.lab\n"
                "Number of Server Bays Provided: 16\n");
}

TEST(EnclosureSection, PartialListsAndStatuses) {
  Bay bay(4), noBay(0);
  struct Case {
    const char* what;
    Variables vars;
    int status;
    SmbiosTableInfo* smbios;
    int smbiosStatus;
    std::string expected;
  };
  // A non-zero variable status suppresses the whole output, bay line included, while a failed
  // SMBIOS status drops just the bay line. A short value loses the lines it cannot fill: bytes 1,
  // 2, 3 give hardware 1.2 but no firmware line.
  Case cases[] = {
      {"rack name alone", {{"VXHRN2", Text("R")}}, 0, nullptr, -2701, "Enclosure Rack Name: R\n"},
      {"manager types", {{"VXHRN4", {0, 0, 0, 0, 2}}, {"VXHRN4", {9, 9, 9, 9, 9}}}, 0, nullptr, -1,
       "Brevane Hardware Version: 0.0\nBrevane Firmware Version: 0.0\nBrevane Type: Server-based\n"},
      {"type 7", {{"VXHRN4", {1, 2, 3, 4, 7}}}, 0, nullptr, -1,
       "Brevane Hardware Version: 1.2\nBrevane Firmware Version: 3.4\nBrevane Type: Unknown\n"},
      {"high bytes are unsigned", {{"VXHRN6", {200, 255, 128, 1}}}, 0, nullptr, -1,
       "Brevane IP Address: 200.255.128.1\n"},
      {"bay string 0", {}, 0, &noBay.info, 0, "Enclosure Bay Number: \n"},
      {"only the bay", {{"VXHSTS", Text("1")}}, 0, &bay.info, 0, "Enclosure Bay Number: 7\n"},
      {"SMBIOS failed: no bay", {{"VXHRN2", Text("R")}}, 0, &bay.info, -2404, "Enclosure Rack Name: R\n"},
      {"NVRAM failed: nothing", {{"VXHRN1", Text("P")}}, 34004, &bay.info, 0, ""},
      {"NVRAM empty (main's -1): nothing", {}, -1, &bay.info, 0, ""},
      {"short values leave their lines out",
       {{"VXHRN4", {1, 2, 3}}, {"VXHRN6", {10, 0, 0}}, {"VXHRN8", {}}}, 0, nullptr, -1,
       "Brevane Hardware Version: 1.2\n"},
      {"text without a terminator stops at the size", {{"VXHRN5", {'A', 'B'}}}, 0, nullptr, -1,
       "Brevane Serial Number: AB\n"},
      {"first of two with one name", {{"VXHRN3", Text("first")}, {"VXHRN3", Text("second")}}, 0, nullptr, -1,
       "Enclosure Name: first\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Enclosure(c.vars, c.status, c.smbios, c.smbiosStatus), c.expected) << c.what;
  }
}

namespace {

class CdtImage : public testimage::FileImage {
 public:
  explicit CdtImage(const char* text) : FileImage("dev/vxlhealth/cdt", text) {}
};

}  // namespace

TEST(ResilientMemory, NineValuesInOrder) {
  CdtImage image(
      "max-modules-per-cartridge 1\nmax-cartridges 2\nhot-plug-supported 3\nraid-supported 4\n"
      "online-spare-supported 5\nmirroring-supported 6\nraid-configured 7\nonline-spare-configured 8\n"
      "mirroring-configured 9\n");
  // Starting from -5 shows that a successful call writes the 0 itself.
  int status = -5;
  ResilientMemoryInformation* r = GetResilientMemoryInformation(&status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(r, nullptr);
  // The nine inputs are all different, so two swapped fields would be noticed.
  const uint32_t got[9] = {r->maxModulesPerCartridge, r->maxCartridges, r->hotPlugSupported,
                           r->raidSupported, r->onlineSpareSupported, r->mirroringSupported,
                           r->raidConfigured, r->onlineSpareConfigured, r->mirroringConfigured};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(got[i], i + 1);
  FreeResilientMemoryInformation(r);
  FreeResilientMemoryInformation(nullptr);
}

TEST(ResilientMemory, MissingOrRefusingDriver) {
  for (const char* text : {static_cast<const char*>(nullptr), "refuse\n"}) {
    CdtImage image(text);
    // Starts at the success value, so the check below needs the failing call to write the status.
    int status = 0;
    EXPECT_EQ(GetResilientMemoryInformation(&status), nullptr);
    EXPECT_EQ(status, kStatusSourceFailed);
  }
}
