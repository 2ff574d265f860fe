// Health driver simulator for machine images: the ROM services of
// "/dev/vxlhealth/crom" (request 0x4507) and the memory protection command
// of "/dev/vxlhealth/cdt" (request 0x45), answered from the node's text
// (format: docs/image-health.md). Like the driver, it fills the buffers
// whose 32-bit addresses the request record carries.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/image/simulators.h"
#include "platform/image/text_words.h"

namespace platform {
namespace {

// ROM service record (63 bytes).
constexpr std::size_t kRecService = 0;
// This is also the second byte of the 16-bit service word, so storing a return code overwrites
// part of the service number. The service has to be read before Fail or Succeed runs, and a caller
// that reuses the record has to set it again.
constexpr std::size_t kRecReturn = 1;
constexpr std::size_t kRecIndex = 9;
// Read and written: a read request brings the size it wants here, and both the name and read
// services leave the variable's full size.
constexpr std::size_t kRecSize = 18;
constexpr std::size_t kRecDataAddress = 36;
constexpr std::size_t kRecDataLength = 41;
constexpr std::size_t kRecNameAddress = 45;
constexpr std::size_t kRecNameLength = 50;
constexpr std::size_t kRecFlags = 54;

constexpr uint16_t kSerialService = 0xD8A0;
constexpr uint16_t kReadService = 0xD8A4;
constexpr uint16_t kNameService = 0xD8A6;
// A name of all 15 characters fills the field and leaves no room for a terminating zero.
constexpr std::size_t kNameMax = 15;
constexpr std::size_t kSerialMax = 17;

// Return codes of the simulated ROM.
constexpr uint8_t kUnknownService = 0x86;
constexpr uint8_t kNotFound = 0x87;
constexpr uint8_t kNoSuchIndex = 0x88;  // 136, the end of the enumeration
constexpr uint8_t kBufferTooSmall = 0x89;

// Memory protection command (16 bytes) and its reply.
constexpr std::size_t kCmdLength = 0;
constexpr std::size_t kCmdCommand = 4;
constexpr std::size_t kCmdAddress = 12;
constexpr uint16_t kMemoryProtection = 0x06A4;
constexpr std::size_t kReplySize = 100;

// The position in this table is the position in the reply: key i lands at byte 4 * i, so
// "hot-plug-supported" (i = 2) is at bytes 8 to 11. Reordering the keys changes the reply.
constexpr const char* kProtectionKeys[9] = {
    "max-modules-per-cartridge", "max-cartridges",        "hot-plug-supported",
    "raid-supported",            "online-spare-supported", "mirroring-supported",
    "raid-configured",           "online-spare-configured", "mirroring-configured",
};

using le::Load16;
using le::Load32;
using le::Store32;

// The buffer a record's 32-bit address field names.
uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// A bare (unquoted) word that reads `keyword`.
bool Is(const TextWord& w, const char* keyword) { return !w.quoted && w.text == keyword; }

bool Number(const TextWord& w, unsigned long* v) {
  uint64_t n = 0;
  if (!ParseTextNumber(w, UINT64_MAX, &n)) return false;
  *v = static_cast<unsigned long>(n);
  return true;
}

bool Quoted(const TextWord& w, std::string* text) {
  if (!w.quoted) return false;
  *text = w.text;
  return true;
}

struct Variable {
  std::string name;
  std::vector<uint8_t> value;
};

// A service listed here still completes its request with 0; the failure shows only in the record's
// return code and flag. A service in RomImage::refused makes the request itself return -1.
struct Failure {
  unsigned long service;
  uint8_t code;
};

struct RomImage {
  std::vector<Variable> variables;
  bool hasSerial = false;
  std::string serial;
  std::vector<Failure> failures;
  std::vector<unsigned long> refused;  // services whose request fails (-1)
  bool refuseAll = false;
};

// value words: text "..." | chars "..." | bytes HH... | fill COUNT BYTE
bool ParseValue(const std::vector<TextWord>& w, std::size_t from, std::vector<uint8_t>* out) {
  if (from >= w.size()) return false;
  const TextWord& kind = w[from];
  std::string text;
  // With "AB", text stores 41 42 00 and chars stores 41 42; only text adds the terminating zero. A
  // wrong word count or an unquoted string falls through to the final false.
  if ((Is(kind, "text") || Is(kind, "chars")) && w.size() == from + 2 && Quoted(w[from + 1], &text)) {
    out->assign(text.begin(), text.end());
    if (Is(kind, "text")) out->push_back(0);
    return true;
  }
  // No byte words at all is accepted and gives an empty value.
  if (Is(kind, "bytes")) {
    for (std::size_t i = from + 1; i < w.size(); ++i) {
      uint8_t v;
      if (!ParseHexByte(w[i], &v)) return false;
      out->push_back(v);
    }
    return true;
  }
  unsigned long count = 0, byte = 0;
  // The count is capped at 0x100000 so that one short line cannot demand a huge allocation.
  if (Is(kind, "fill") && w.size() == from + 3 && Number(w[from + 1], &count) &&
      Number(w[from + 2], &byte) && byte <= 0xFF && count <= 0x100000) {
    out->assign(count, static_cast<uint8_t>(byte));
    return true;
  }
  return false;
}

// The words of every line that holds any; false on a malformed line.
bool SplitLines(const std::string& text, std::vector<std::vector<TextWord>>* lines) {
  std::size_t start = 0;
  // The <= lets the loop see the empty piece after a final newline, which yields no words and is
  // dropped. At the last piece end is text.size(), so start moves one past it and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<TextWord> w;
    if (!SplitTextWords(std::string_view(text).substr(start, end - start), &w)) return false;
    start = end + 1;
    if (!w.empty()) lines->push_back(std::move(w));
  }
  return true;
}

bool ParseRom(const std::string& contents, RomImage* rom) {
  std::vector<std::vector<TextWord>> lines;
  if (!SplitLines(contents, &lines)) return false;
  // SplitLines drops lines without words, so w[0] exists here. A file without such lines parses as
  // a ROM with no variables and no serial.
  for (const std::vector<TextWord>& w : lines) {
    unsigned long a = 0, b = 0;
    // The length limit keeps every stored name within what the name service can return whole; a
    // longer name would be cut there and could not be read back by its cut form.
    if (Is(w[0], "variable") && w.size() >= 3 && w[1].text.size() <= kNameMax && !w[1].quoted) {
      Variable v{w[1].text, {}};
      if (!ParseValue(w, 2, &v.value)) return false;
      rom->variables.push_back(std::move(v));
    } else if (Is(w[0], "serial") && w.size() == 2 && Quoted(w[1], &rom->serial)) {
      rom->hasSerial = true;
    } else if (Is(w[0], "fail") && w.size() == 3 && Number(w[1], &a) && Number(w[2], &b) && b <= 0xFF) {
      rom->failures.push_back({a, static_cast<uint8_t>(b)});
    } else if (Is(w[0], "refuse") && w.size() == 1) {
      rom->refuseAll = true;
    } else if (Is(w[0], "refuse") && w.size() == 2 && Number(w[1], &a)) {
      rom->refused.push_back(a);
    } else {
      return false;
    }
  }
  return true;
}

struct ProtectionImage {
  uint32_t values[9] = {};
  bool refuse = false;
};

// One "KEY NUMBER" a line, or "refuse".
bool ParseProtection(const std::string& text, ProtectionImage* image) {
  std::vector<std::vector<TextWord>> lines;
  if (!SplitLines(text, &lines)) return false;
  for (const std::vector<TextWord>& w : lines) {
    if (w.size() == 1 && Is(w[0], "refuse")) {
      image->refuse = true;
      continue;
    }
    bool known = false;
    unsigned long v = 0;
    // A key that no line gives keeps its initial 0, and a repeated key takes the last value. The
    // limit on v matches the 32-bit reply field.
    for (int i = 0; i < 9; ++i) {
      if (Is(w[0], kProtectionKeys[i]) && w.size() == 2 && Number(w[1], &v) && v <= 0xFFFFFFFFul) {
        image->values[i] = static_cast<uint32_t>(v);
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// Bit 0 of the flags marks an error beside the code; the other bits stay as the caller set them,
// here and in Succeed.
void Fail(uint8_t* rec, uint8_t code) {
  rec[kRecReturn] = code;
  rec[kRecFlags] |= 0x01;
}

void Succeed(uint8_t* rec) {
  rec[kRecReturn] = 0;
  rec[kRecFlags] &= static_cast<uint8_t>(~0x01);
}

// Copies text into the buffer of the given length, zero-padded.
void PutPadded(uint8_t* dst, std::size_t length, const std::string& text) {
  std::memset(dst, 0, length);
  std::memcpy(dst, text.data(), text.size() < length ? text.size() : length);
}

}  // namespace

int SimulateRomService(const SimulatedNode& node, unsigned long request, void* arg) {
  // A capture asks three times for every variable: the layer keeps the
  // parsed text while the file stays unchanged.
  std::shared_ptr<const RomImage> parsed;
  if (request == 0x4507 && arg) parsed = ParsedModel(node, ParseRom);
  // A wrong request code, a null record and a file that does not parse all end here, since each
  // leaves the model null.
  if (!parsed) {
    errno = EINVAL;
    return -1;
  }
  const RomImage& rom = *parsed;
  auto* rec = static_cast<uint8_t*>(arg);
  uint16_t service = Load16(rec + kRecService);
  // Refusals come before listed failures, and both come before the buffer checks, so a script can
  // make a service fail whatever addresses the record carries.
  if (rom.refuseAll) {
    errno = EIO;
    return -1;
  }
  for (unsigned long s : rom.refused) {
    if (s == service) {
      errno = EIO;
      return -1;
    }
  }
  for (const Failure& f : rom.failures) {
    if (f.service == service) {
      Fail(rec, f.code);
      return 0;
    }
  }
  uint32_t nameAddress = Load32(rec + kRecNameAddress);
  uint32_t nameLength = Load32(rec + kRecNameLength);
  // A null address passes when its length is 0. The check runs for every service that gets this
  // far, even an unknown one.
  if (nameAddress == 0 && nameLength != 0) {
    errno = EFAULT;
    return -1;
  }

  switch (service) {
    case kSerialService: {
      if (!rom.hasSerial) {
        Fail(rec, kNotFound);
        return 0;
      }
      std::size_t n = nameLength < kSerialMax ? nameLength : kSerialMax;
      PutPadded(At(nameAddress), n, rom.serial);
      Succeed(rec);
      return 0;
    }
    case kNameService: {
      uint16_t index = Load16(rec + kRecIndex);
      // The index counts from 0 in file order, so a caller can step it upward until this code says
      // that the list has ended.
      if (index >= rom.variables.size()) {
        Fail(rec, kNoSuchIndex);
        return 0;
      }
      const Variable& v = rom.variables[index];
      std::size_t n = nameLength < kNameMax ? nameLength : kNameMax;
      PutPadded(At(nameAddress), n, v.name);
      // The name service gives the size without the data, so a caller can provide a large enough
      // buffer before it reads.
      Store32(rec + kRecSize, static_cast<uint32_t>(v.value.size()));
      Succeed(rec);
      return 0;
    }
    case kReadService: {
      std::size_t n = nameLength < kNameMax ? nameLength : kNameMax;
      std::string wanted(reinterpret_cast<const char*>(At(nameAddress)), n);
      // The name ends at its first zero, or takes all n bytes if there is none, as with a
      // 15-character name.
      wanted = wanted.substr(0, wanted.find('\0'));
      const Variable* found = nullptr;
      // The first match wins: of two variables with one name, the enumeration lists both but a
      // read returns the earlier.
      for (const Variable& v : rom.variables) {
        if (v.name == wanted) {
          found = &v;
          break;
        }
      }
      if (!found) {
        Fail(rec, kNotFound);
        return 0;
      }
      uint32_t dataAddress = Load32(rec + kRecDataAddress);
      uint32_t room = Load32(rec + kRecDataLength);
      uint32_t asked = Load32(rec + kRecSize);
      // The copy is bounded by the buffer and by the size asked for, whichever is smaller.
      if (asked < room) room = asked;
      if (dataAddress == 0 && room != 0) {
        errno = EFAULT;
        return -1;
      }
      std::size_t size = found->value.size();
      std::size_t copy = size < room ? size : room;
      if (copy) std::memcpy(At(dataAddress), found->value.data(), copy);
      Store32(rec + kRecSize, static_cast<uint32_t>(size));
      // A short copy still delivers its bytes and the full size. With 300 bytes stored and room
      // for 256, the caller gets 256 bytes, size 300 and code 0x89, and can retry with a larger
      // buffer.
      if (copy < size) Fail(rec, kBufferTooSmall); else Succeed(rec);
      return 0;
    }
    default:
      Fail(rec, kUnknownService);
      return 0;
  }
}

int SimulateHealthCommand(const SimulatedNode& node, unsigned long request, void* arg) {
  std::shared_ptr<const ProtectionImage> parsed;
  if (request == 0x45 && arg) parsed = ParsedModel(node, ParseProtection);
  if (!parsed) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t* values = parsed->values;
  const bool refuse = parsed->refuse;
  const auto* rec = static_cast<const uint8_t*>(arg);
  uint32_t length = Load32(rec + kCmdLength);
  uint32_t address = Load32(rec + kCmdAddress);
  // This precedes the refuse test, so another command gets EINVAL even from a node that refuses.
  if (Load16(rec + kCmdCommand) != kMemoryProtection) {
    errno = EINVAL;
    return -1;
  }
  if (refuse) {
    errno = EIO;
    return -1;
  }
  // Nine values of four bytes need 36 bytes; a shorter buffer is rejected rather than given part
  // of them.
  if (address == 0 || length < 36) {
    errno = EFAULT;
    return -1;
  }
  uint8_t reply[kReplySize] = {};
  for (int i = 0; i < 9; ++i) Store32(reply + 4 * i, values[i]);
  // Bytes 36 to 99 of the reply are zero. A length of 64 receives the values and 28 zeros; beyond
  // 100 the caller's buffer stays untouched.
  std::memcpy(At(address), reply, length < kReplySize ? length : kReplySize);
  return 0;
}

}  // namespace platform
