// Simulated array controllers of a machine image. A simulated node is a text
// script (docs/image-storage.md) that lists, per command and address, the
// reply bytes or a failure; the three controller families and the SCSI
// identifier request are answered from it, parsed again whenever the file
// changes, so an image can be edited between requests.
#include "platform/image/sim_storage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/le_bytes.h"
#include "platform/image/simulators.h"
#include "platform/storage_request.h"
#include "platform/image/text_words.h"

namespace platform {
namespace {

constexpr std::size_t kIdaRequest = 1296;
constexpr std::size_t kIdaReply = 272;
constexpr std::size_t kCissRecord = 84;
constexpr std::size_t kFcCommandRecord = 76;
constexpr std::size_t kIdentifierSize = 12;

// "OPCODE [unit N] [drive N] [bus N]" from token `from`; `stop` is set to the
// first token not consumed.
bool ParseAddress(const std::vector<TextWord>& tk, std::size_t from, ScriptAddress* a,
                  std::size_t* stop) {
  uint64_t v = 0;
  if (from >= tk.size() || !ParseTextNumber(tk[from], 255, &v)) return false;
  a->opcode = static_cast<int>(v);
  std::size_t i = from + 1;
  while (i + 1 < tk.size()) {
    int* field = nullptr;
    if (tk[i].text == "unit") field = &a->unit;
    else if (tk[i].text == "drive") field = &a->drive;
    else if (tk[i].text == "bus") field = &a->bus;
    else break;
    if (!ParseTextNumber(tk[i + 1], 255, &v)) return false;
    *field = static_cast<int>(v);
    i += 2;
  }
  *stop = i;
  return true;
}

bool ParseErrno(const std::vector<TextWord>& tk, std::size_t i, int* error) {
  *error = EIO;
  if (i == tk.size()) return true;
  uint64_t v = 0;
  if (i + 2 != tk.size() || tk[i].text != "errno" || !ParseTextNumber(tk[i + 1], 4095, &v) || v == 0)
    return false;
  *error = static_cast<int>(v);
  return true;
}

// "OFFSET u8|u16|u32|text|bytes|fill ..." into the reply's bytes.
bool ParseData(const std::vector<TextWord>& tk, std::vector<uint8_t>* data) {
  uint64_t offset = 0;
  if (tk.size() < 3 || !ParseTextNumber(tk[0], kScriptReplyMax, &offset)) return false;
  const std::string& kind = tk[1].text;
  std::vector<uint8_t> bytes;
  if (kind == "u8" || kind == "u16" || kind == "u32") {
    unsigned width = kind == "u8" ? 1 : kind == "u16" ? 2 : 4;
    uint64_t max = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    for (std::size_t i = 2; i < tk.size(); ++i) {
      uint64_t v = 0;
      if (!ParseTextNumber(tk[i], max, &v)) return false;
      for (unsigned b = 0; b < width; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  } else if (kind == "text") {
    if (tk.size() != 3 || !tk[2].quoted) return false;
    bytes.assign(tk[2].text.begin(), tk[2].text.end());
  } else if (kind == "bytes") {
    for (std::size_t i = 2; i < tk.size(); ++i) {
      uint8_t v = 0;
      if (!ParseHexByte(tk[i], &v)) return false;
      bytes.push_back(v);
    }
  } else if (kind == "fill") {
    uint64_t count = 0, value = 0;
    if (tk.size() != 4 || !ParseTextNumber(tk[2], kScriptReplyMax, &count) ||
        !ParseTextNumber(tk[3], 255, &value))
      return false;
    bytes.assign(count, static_cast<uint8_t>(value));
  } else {
    return false;
  }
  if (offset + bytes.size() > kScriptReplyMax) return false;
  if (data->size() < offset + bytes.size()) data->resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), data->begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool Listed(const ControllerScript& s, const ScriptAddress& a) {
  return std::any_of(s.replies.begin(), s.replies.end(),
                     [&](const ScriptReply& r) { return r.address == a; });
}

bool ParseLine(const std::vector<TextWord>& tk, ControllerScript* s, ScriptReply** current,
               std::string* why) {
  const std::string& word = tk[0].text;
  if (!tk[0].quoted && word == "reply") {
    ScriptReply r;
    std::size_t stop = 0;
    if (!ParseAddress(tk, 1, &r.address, &stop) || stop != tk.size()) {
      *why = "bad reply address";
      return false;
    }
    if (Listed(*s, r.address)) {
      *why = "address listed twice";
      return false;
    }
    s->replies.push_back(r);
    *current = &s->replies.back();
    return true;
  }
  *current = nullptr;  // any other directive ends the reply block
  if (!tk[0].quoted && word == "fail") {
    if (tk.size() >= 2 && tk[1].text == "all") {
      s->refuseAll = true;
      if (!ParseErrno(tk, 2, &s->refuseError)) {
        *why = "bad errno";
        return false;
      }
      return true;
    }
    ScriptReply r;
    r.fails = true;
    std::size_t stop = 0;
    if (!ParseAddress(tk, 1, &r.address, &stop) || !ParseErrno(tk, stop, &r.error)) {
      *why = "bad fail line";
      return false;
    }
    if (Listed(*s, r.address)) {
      *why = "address listed twice";
      return false;
    }
    s->replies.push_back(r);
    return true;
  }
  if (!tk[0].quoted && word == "blank") {
    uint64_t v = 0;
    if (tk.size() != 2 || !ParseTextNumber(tk[1], 255, &v)) {
      *why = "bad blank line";
      return false;
    }
    s->blank[v] = true;
    return true;
  }
  if (!tk[0].quoted && word == "identifier") {
    if (tk.size() != 1 + kIdentifierSize) {
      *why = "identifier needs 12 bytes";
      return false;
    }
    for (std::size_t i = 0; i < kIdentifierSize; ++i) {
      if (!ParseHexByte(tk[1 + i], &s->identifier[i])) {
        *why = "bad identifier byte";
        return false;
      }
    }
    s->hasIdentifier = true;
    return true;
  }
  *why = "unknown directive";
  return false;
}

// Data lines continue the reply block above them, so the current block is
// tracked across lines.
int Parse(const std::string& text, ControllerScript* s, std::string* error) {
  ScriptReply* current = nullptr;
  std::size_t pos = 0;
  int lineNumber = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    std::vector<TextWord> tk;
    std::string why;
    bool ok = SplitTextWords(line, &tk);
    if (!ok) {
      why = "malformed string";
    } else if (tk.empty()) {
      continue;
    } else if (!tk[0].quoted && !tk[0].text.empty() &&
               std::isdigit(static_cast<unsigned char>(tk[0].text[0]))) {
      ok = current && ParseData(tk, &current->data);
      if (!ok) why = current ? "bad data line" : "data outside a reply block";
    } else {
      ok = ParseLine(tk, s, &current, &why);
    }
    if (!ok) {
      if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
      return -1;
    }
  }
  return 0;
}

int Fail(int error) {
  errno = error;
  return -1;
}

bool ParseScript(const std::string& text, ControllerScript* script) {
  return ParseControllerScript(text, script, nullptr) == 0;
}

// The node's script, or null when it does not parse. A scan sends some 150
// commands to one node: the access layer keeps the parsed script while the
// file stays unchanged, and an edited file is parsed afresh.
std::shared_ptr<const ControllerScript> ScriptFor(const SimulatedNode& node) {
  return ParsedModel(node, ParseScript);
}

// Answers one command from the node's script.
int Answer(const SimulatedNode& node, const ScriptAddress& a, uint8_t* reply, std::size_t length) {
  const auto script = ScriptFor(node);
  if (!script) return Fail(EINVAL);
  return AnswerControllerCommand(*script, a, reply, length);
}

}  // namespace

int ParseControllerScript(const std::string& text, ControllerScript* script, std::string* error) {
  if (!script) return -1;
  *script = ControllerScript();
  // Replies are held by pointer while parsing; keep the vector from moving.
  script->replies.reserve(std::count(text.begin(), text.end(), '\n') + 1);
  return Parse(text, script, error);
}

int AnswerControllerCommand(const ControllerScript& script, const ScriptAddress& a,
                            uint8_t* reply, std::size_t length) {
  if (!reply) return Fail(EFAULT);
  if (script.refuseAll) return Fail(script.refuseError);
  length = std::min(length, kScriptReplyMax);
  for (const ScriptReply& r : script.replies) {
    if (!(r.address == a)) continue;
    if (r.fails) return Fail(r.error);
    std::memset(reply, 0, length);
    if (!r.data.empty()) std::memcpy(reply, r.data.data(), std::min(length, r.data.size()));  // a recorded empty reply
    return 0;
  }
  if (a.opcode >= 0 && a.opcode < 256 && script.blank[a.opcode]) {
    std::memset(reply, 0, length);
    return 0;
  }
  return Fail(EIO);
}

// The block field carries a physical drive index i as (0x80 + i) << 24 and a
// bus number b as b.
ScriptAddress IdaCommandAddress(const uint8_t* req) {
  ScriptAddress a;
  a.opcode = req[0];
  a.unit = req[2];
  uint32_t block = le::Load32(req + 4);
  if (block & 0x80000000u) a.drive = static_cast<int>((block >> 24) - 0x80);
  else a.bus = block > 255 ? 256 : static_cast<int>(block);
  return a;
}

ScriptAddress CissCommandAddress(const uint8_t* record) {
  const uint8_t* cdb = record + 12;
  ScriptAddress a;
  a.opcode = cdb[6];
  a.unit = cdb[1];
  a.drive = cdb[2];
  a.bus = cdb[5];
  return a;
}

std::size_t CissReplyLength(const uint8_t* record) { return le::Load16(record + 76); }

// The index argument is a physical drive index for ID Physical Drive and a
// bus number otherwise.
ScriptAddress FcCommandAddress(const uint8_t* cmd) {
  ScriptAddress a;
  a.opcode = cmd[6];
  a.unit = cmd[1];
  (a.opcode == 0x15 ? a.drive : a.bus) = cmd[5];
  return a;
}

std::size_t FcReplyLength(const uint8_t* command) { return le::Load32(command + 20); }

int SimulateIdaCommand(const SimulatedNode& node, unsigned long, void* arg) {
  if (!arg) return Fail(EFAULT);
  auto* req = static_cast<uint8_t*>(arg);
  return Answer(node, IdaCommandAddress(req), req + kIdaReply, kIdaRequest - kIdaReply);
}

int SimulateCissPassthru(const SimulatedNode& node, unsigned long, void* arg) {
  auto* req = static_cast<ControllerRequest*>(arg);
  if (!req || !req->record || !req->reply || req->recordSize < kCissRecord) return Fail(EFAULT);
  return Answer(node, CissCommandAddress(req->record), req->reply,
                std::min(CissReplyLength(req->record), req->replySize));
}

int SimulateFcCommand(const SimulatedNode& node, unsigned long, void* arg) {
  auto* req = static_cast<ControllerRequest*>(arg);
  if (!req || !req->command || !req->reply || req->commandSize < kFcCommandRecord)
    return Fail(EFAULT);
  return Answer(node, FcCommandAddress(req->command), req->reply,
                std::min(FcReplyLength(req->command), req->replySize));
}

int SimulateScsiIdentifier(const SimulatedNode& node, unsigned long, void* arg) {
  if (!arg) return Fail(EFAULT);
  const auto script = ScriptFor(node);
  if (!script) return Fail(EINVAL);
  if (script->refuseAll) return Fail(script->refuseError);
  if (!script->hasIdentifier) return Fail(EINVAL);
  std::memcpy(arg, script->identifier, kIdentifierSize);
  return 0;
}

}  // namespace platform
