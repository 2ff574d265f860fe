// The blade enclosure section (from the NVRAM enclosure variables and the
// SMBIOS bay number) and the advanced memory protection query.
#include "survey/resilient_memory.h"

#include <new>
#include <string>

#include "platform/le_bytes.h"
#include "survey/health.h"
#include "survey/nvram.h"
#include "survey/report_writer.h"
#include "survey/smbios.h"
#include "survey/status.h"

namespace {

// Prints the enclosure lines and fetches the memory protection figures, two jobs that share no
// state. The enclosure printer takes variables and an SMBIOS table the caller has already
// collected, and leaves out lines whose source is absent or too short. The query sends one request
// through the health node and turns the reply into a heap structure, which the caller gives back
// to FreeResilientMemoryInformation.
constexpr char kEnclosureHeading[] = "Vexlan Server Blade Enclosure Information";
constexpr int kTypeEnclosure = 204;
constexpr std::size_t kStringBuffer = 500;

const char* const kManagerType[3] = {
    "Brevane Type: Other\n", "Brevane Type: Enclosure-based\n", "Brevane Type: Server-based\n",
};
constexpr char kManagerTypeUnknown[] = "Brevane Type: Unknown\n";

// Byte i of a value, when the value holds it.
bool Has(const EVRecord* v, uint32_t bytes) { return v && v->data && v->size >= bytes; }

// The format must hold exactly one %s. The string returned by EVariableText lives until the
// fprintf call ends, which is long enough for its c_str().
void PrintText(const EVRecord* list, const char* name, const char* format, FILE* out) {
  if (const EVRecord* v = FindEVariable(list, name)) {
    std::fprintf(out, format, EVariableText(v).c_str());
  }
}

}  // namespace

// Each failure returns nullptr with the same status, so a caller cannot tell a missing node from a
// refused request.
ResilientMemoryInformation* GetResilientMemoryInformation(int* status) {
  HealthNode node;
  if (node.Open(kHealthCommandNode) != 0) {
    *status = kStatusSourceFailed;
    return nullptr;
  }
  HealthBuffer reply(kMemoryProtectionReplySize);
  if (!reply.ok()) {
    *status = kStatusSourceFailed;
    return nullptr;
  }
  // The record carries the reply buffer's address, so the buffer has to exist before the encoding
  // and stay alive until Control returns.
  uint8_t request[kHealthCommandRecordSize];
  EncodeHealthCommand(kMemoryProtectionReplySize, kHealthCommandMemoryProtection, reply.address(),
                      request);
  if (node.Control(kHealthCommandRequest, request) != 0) {
    *status = kStatusSourceFailed;
    return nullptr;
  }
  auto* info = new (std::nothrow) ResilientMemoryInformation{};
  if (!info) {
    *status = kStatusSourceFailed;
    return nullptr;
  }
  // The order here is the order of the reply's 32-bit little-endian words: word i sits at byte 4 *
  // i, so raidSupported (i = 3) comes from bytes 12 to 15. Reordering this list changes the
  // meaning of the fields; reordering the structure does not.
  uint32_t* fields[9] = {&info->maxModulesPerCartridge, &info->maxCartridges,
                         &info->hotPlugSupported,       &info->raidSupported,
                         &info->onlineSpareSupported,   &info->mirroringSupported,
                         &info->raidConfigured,         &info->onlineSpareConfigured,
                         &info->mirroringConfigured};
  for (int i = 0; i < 9; ++i) *fields[i] = le::Load32(reply.data() + 4 * i);
  *status = kStatusOk;
  return info;
}

// Accepts nullptr, so a failed query's result can be passed in unchecked.
void FreeResilientMemoryInformation(ResilientMemoryInformation* info) { delete info; }

// Without the variables nothing is printed, while a failed SMBIOS source costs only the bay
// number. The heading depends on VXHRN1 alone.
void PrintVeltaEnclosureInformation(EVRecord* variables, int variablesStatus, FILE* out,
                                    SmbiosTableInfo* smbios, int smbiosStatus) {
  if (variablesStatus != 0) return;
  if (const EVRecord* product = FindEVariable(variables, "VXHRN1")) {
    PrintHeader2(kEnclosureHeading, out);
    std::fprintf(out, "Enclosure Product Name: %s\n", EVariableText(product).c_str());
  }
  if (smbiosStatus == 0 && smbios) {
    if (const SmbiosStructure* bay = smb_FirstOfType(smbios, kTypeEnclosure)) {
      char text[kStringBuffer];
      // Byte 7 of the structure is a string number, which GetSMBIOSString resolves into text.
      GetSMBIOSString(bay, smb_FieldByte(bay, 7), text, sizeof text);
      std::fprintf(out, "Enclosure Bay Number: %s\n", text);
    }
  }
  PrintText(variables, "VXHRN2", "Enclosure Rack Name: %s\n", out);
  PrintText(variables, "VXHRN3", "Enclosure Name: %s\n", out);
  // Short values leave out the lines whose bytes they lack.
  if (const EVRecord* m = FindEVariable(variables, "VXHRN4")) {
    // Only read once Has has confirmed the data and size. Bytes 1, 2, 3, 4, 1 print versions 1.2
    // and 3.4 and the enclosure-based type; with four bytes the type line is dropped.
    const uint8_t* b = m->data;
    if (Has(m, 2)) std::fprintf(out, "Brevane Hardware Version: %d.%d\n", b[0], b[1]);
    if (Has(m, 4)) std::fprintf(out, "Brevane Firmware Version: %d.%d\n", b[2], b[3]);
    if (Has(m, 5)) std::fputs(b[4] < 3 ? kManagerType[b[4]] : kManagerTypeUnknown, out);
  }
  PrintText(variables, "VXHRN5", "Brevane Serial Number: %s\n", out);
  // Has also rejects a null record, so a variable that was not found needs no test of its own.
  if (const EVRecord* ip = FindEVariable(variables, "VXHRN6"); Has(ip, 4)) {
    std::fprintf(out, "Brevane IP Address: %d.%d.%d.%d\n", ip->data[0], ip->data[1], ip->data[2],
                 ip->data[3]);
  }
  PrintText(variables, "VXHRN7", "Brevane DNS Name: %s\n", out);
  if (const EVRecord* bays = FindEVariable(variables, "VXHRN8"); Has(bays, 1)) {
    std::fprintf(out, "Number of Server Bays Provided: %d\n", bays->data[0]);
  }
}
