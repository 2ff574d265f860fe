// Multipart uploads: a line reader over the request's body file, the part
// header parser, and the receiver that stores accepted file parts. Nothing
// replaces a target until the whole body has been seen intact, so a cut or
// malformed upload leaves the old files as they were.
#include "server/pages/uploads.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/reader.h"

namespace {

// A file part written to its temporary name, waiting for the end.
struct PendingFile {
  std::string temporary;
  std::string target;
  mode_t mode;
  long length;
};

// Closes a descriptor and removes the temporary files that were never
// committed when the receiver returns.
class UploadState {
 public:
  ~UploadState() {
    if (fd >= 0) close(fd);
    if (!current.empty()) unlink(current.c_str());
    for (const PendingFile& p : pending) unlink(p.temporary.c_str());
  }
  int fd = -1;
  std::string current;  // temporary name of the open file
  std::string target;
  mode_t mode = 0664;
  long length = 0;
  char held[2] = {};  // line end held back: it belongs to the next delimiter
  int heldLength = 0;
  std::vector<PendingFile> pending;
};

bool Trace(uint32_t mask) { return DebugCategory(mask) != 0; }

// The boundary itself: quotes removed, ended by ";" or white space.
bool ParseBoundary(const char* text, std::string* boundary) {
  if (text == nullptr) return false;
  const char* end;
  if (*text == '"') {
    ++text;
    end = strchr(text, '"');
    if (end == nullptr) return false;
  } else {
    end = text + strcspn(text, "; \t\r\n");
  }
  size_t length = static_cast<size_t>(end - text);
  if (length == 0 || length > static_cast<size_t>(kMultiFormBoundaryLimit)) return false;
  boundary->assign(text, length);
  return true;
}

enum Delimiter { kNotDelimiter, kNextPart, kLastPart };

// A line that starts a line of the body: "--" boundary, then CR LF (or LF,
// optionally after padding) for a new part, or "--" for the end.
Delimiter DelimiterOf(const char* line, int length, const std::string& boundary) {
  size_t n = boundary.size();
  if (static_cast<size_t>(length) < n + 2 || line[0] != '-' || line[1] != '-' ||
      memcmp(line + 2, boundary.data(), n) != 0)
    return kNotDelimiter;
  const char* rest = line + 2 + n;
  const char* end = line + length;
  if (end - rest >= 2 && rest[0] == '-' && rest[1] == '-') return kLastPart;
  while (rest < end && (*rest == ' ' || *rest == '\t')) ++rest;
  if (end - rest == 2 && rest[0] == '\r' && rest[1] == '\n') return kNextPart;
  if (end - rest == 1 && rest[0] == '\n') return kNextPart;
  return kNotDelimiter;
}

// The client's file name reduced to its last component; "" when that is
// empty, "." or holds "..".
std::string SafeBaseName(const char* client) {
  const char* base = client;
  for (const char* p = client; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  std::string name(base);
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return "";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "";
  return name;
}

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// An archive whose local entries name a path outside the directory it is
// unpacked into is refused whole.
bool ArchiveMembersSafe(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool safe = fstat(fd, &st) == 0;
  off_t at = 0;
  while (safe && at + 30 <= st.st_size) {
    uint8_t header[30];
    if (pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) break;
    if (le::Load32(header) != 0x04034B50u) break;
    uint16_t nameLength = le::Load16(header + 26);
    uint16_t extraLength = le::Load16(header + 28);
    uint32_t compressed = le::Load32(header + 18);
    std::string member(nameLength, '\0');
    if (pread(fd, member.data(), nameLength, at + 30) != static_cast<ssize_t>(nameLength)) {
      safe = false;
      break;
    }
    if (member.find("..") != std::string::npos || (!member.empty() && (member[0] == '/' || member[0] == '\\')))
      safe = false;
    // Sizes that follow the data cannot be skipped over; the unpacker stops there too.
    if ((le::Load16(header + 6) & 0x8) != 0 && compressed == 0) break;
    at += 30 + nameLength + extraLength + static_cast<off_t>(compressed);
  }
  close(fd);
  return safe;
}

bool WriteAll(int fd, const char* data, size_t length) { return OSWriteAll(fd, data, length) == 0; }

// Opens the temporary file for a part's target; false leaves the part's
// data ignored.
bool BeginFile(UploadState* state, const std::string& target, uint32_t flags, int socket) {
  mode_t mode = (flags & kUploadMakeReadOnly) != 0 ? 0444 : 0664;
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & S_IWUSR) == 0 || access(target.c_str(), W_OK) != 0) {
      if ((flags & kUploadKeepReadOnly) == 0) return false;
      mode = 0444;
    }
  }
  if (VxlRuvoBuildDirectory(target.c_str()) != 0) return false;
  std::string directory = target.substr(0, target.rfind('/'));
  std::string name = directory + "/.vxlupXXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (Trace(kDebugHttp | kDebugHttpSummary))
    DebugOutput("ProcessMultiFormData[%d]: opening '%s'\n", socket, target.c_str());
  state->fd = fd;
  state->current = pattern.data();
  state->target = target;
  state->mode = mode;
  state->length = 0;
  state->heldLength = 0;
  return true;
}

// The part's file is complete: the line end before the delimiter is
// dropped and the file waits for the end of the body.
bool FinishFile(UploadState* state, int socket) {
  if (state->fd < 0) return true;
  bool ok = fchmod(state->fd, state->mode) == 0;
  if (!ok) DebugOutput("ProcessMultiFormData[%d]: chmod on %s failed (rdonly)\n", socket, state->target.c_str());
  ok = close(state->fd) == 0 && ok;
  state->fd = -1;
  DebugOutput("ProcessMultiFormData[%d]: '%s', length %ld\n", socket, state->target.c_str(), state->length);
  if (ok) state->pending.push_back({state->current, state->target, state->mode, state->length});
  else unlink(state->current.c_str());
  state->current.clear();
  state->heldLength = 0;
  return ok;
}

// One body line into the open file; its own line end is held back.
bool WriteBodyLine(UploadState* state, const char* line, int length, int socket) {
  if (state->fd < 0) {
    if (Trace(kDebugHttp)) DebugOutput("ProcessMultiFormData[%d]: ignoring %d bytes\n", socket, length);
    return true;
  }
  if (state->heldLength > 0) {
    if (!WriteAll(state->fd, state->held, static_cast<size_t>(state->heldLength))) return false;
    state->length += state->heldLength;
    state->heldLength = 0;
  }
  int keep = 0;
  if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') keep = 2;
  else if (length >= 1 && line[length - 1] == '\n') keep = 1;
  int body = length - keep;
  if (Trace(kDebugHttp)) DebugOutput("ProcessMultiFormData[%d]: writing %d bytes\n", socket, body);
  if (!WriteAll(state->fd, line, static_cast<size_t>(body))) return false;
  state->length += body;
  memcpy(state->held, line + body, static_cast<size_t>(keep));
  state->heldLength = keep;
  return true;
}

// Every waiting file replaces its target; PATH gets the last one.
bool Commit(UploadState* state, char* path, int socket) {
  bool any = false;
  for (PendingFile& p : state->pending) {
    bool ok = !EndsWithIgnoringCase(p.target, ".zip") || ArchiveMembersSafe(p.temporary);
    if (ok) ok = rename(p.temporary.c_str(), p.target.c_str()) == 0;
    if (!ok) {
      unlink(p.temporary.c_str());
    } else {
      any = true;
      snprintf(path, kUploadPathSize, "%s", p.target.c_str());
      if (Trace(kDebugHttp | kDebugHttpSummary))
        DebugOutput("ProcessMultiFormData[%d]: '%s' done\n", socket, p.target.c_str());
    }
  }
  state->pending.clear();
  return any;
}

const char* FindParameter(const char* line, const char* key) {
  size_t n = strlen(key);
  for (const char* p = line; *p != '\0'; ++p) {
    if (strncasecmp(p, key, n) != 0) continue;
    // A parameter starts after ";" or white space: "name=" inside
    // "filename=" is not the name.
    if (p == line || p[-1] == ';' || p[-1] == ' ' || p[-1] == '\t') return p + n;
  }
  return nullptr;
}

// A parameter's value starts where the parameter does: quoted, or a bare
// token up to ";" or white space. A quote further on belongs to another
// parameter.
bool ParameterValue(const char* value, char* out, size_t size) {
  while (*value == ' ' || *value == '\t') ++value;
  if (*value == '"') return VxlRuvoGetQuotedString(value, out, size) != nullptr;
  size_t length = strcspn(value, "; \t\r\n\"");
  if (length == 0 || value[length] == '"') return false;
  if (length >= size) length = size - 1;
  memcpy(out, value, length);
  out[length] = '\0';
  return true;
}

}  // namespace

void VxlRuvoOpenMultiFormInput(VxlMultiFormInput* input, const VxlUploadSource& source) {
  input->source = source;
  if (input->source.readSize <= 0 || input->source.readSize > kMultiFormReadSize)
    input->source.readSize = kMultiFormReadSize;
  input->consumed = 0;
  input->start = input->end = 0;
  input->failed = 0;
}

namespace {

// Refills the empty buffer: bytes read, 0 at the end, -1 on error.
int Fill(VxlMultiFormInput* input) {
  input->start = input->end = 0;
  const VxlUploadSource& s = input->source;
  size_t want = static_cast<size_t>(s.readSize);
  if (s.fd >= 0) {
    for (;;) {
      ssize_t n = pread(s.fd, input->buffer, want, static_cast<off_t>(input->consumed));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        input->failed = 1;
        return -1;
      }
      input->end = static_cast<int>(n);
      break;
    }
  } else {
    uint64_t left = input->consumed < s.length ? s.length - input->consumed : 0;
    if (left < want) want = static_cast<size_t>(left);
    if (want > 0) memcpy(input->buffer, s.memory + input->consumed, want);
    input->end = static_cast<int>(want);
  }
  input->consumed += static_cast<uint64_t>(input->end);
  return input->end;
}

}  // namespace

int GetMultiFormLine(VxlMultiFormInput* input, char* line, int capacity) {
  if (input == nullptr || line == nullptr || capacity < 2) return -1;
  int length = 0;
  while (length < capacity - 1) {
    if (input->start == input->end) {
      int n = Fill(input);
      if (n < 0) return -1;
      if (n == 0) break;
    }
    unsigned char c = input->buffer[input->start++];
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // A full line ending in CR keeps the CR for the next line, so a CR LF
  // before a delimiter is never split.
  if (length == capacity - 1 && length > 1 && line[length - 1] == '\r') {
    if (input->start > 0) {
      --input->start;
      --length;
    }
  }
  line[length] = '\0';
  return length;
}

char* VxlRuvoGetQuotedString(const char* text, char* out, size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return nullptr;
  const char* open = strchr(text, '"');
  if (open == nullptr) return nullptr;
  const char* close = strchr(open + 1, '"');
  if (close == nullptr) return nullptr;
  size_t length = static_cast<size_t>(close - open - 1);
  if (length >= size) length = size - 1;
  memcpy(out, open + 1, length);
  out[length] = '\0';
  return out;
}

int ParseMultiFormHeader(const char* line, int length, const char* prefix, VxlMultiFormPart* part) {
  if (length <= 0) return kUploadFailed;
  static constexpr char kDisposition[] = "Content-Disposition:";
  if (line == nullptr || part == nullptr || strncasecmp(line, kDisposition, sizeof kDisposition - 1) != 0) return 0;
  part->disposition = 1;
  part->accepted = 0;
  part->fieldName[0] = part->fileName[0] = '\0';
  const char* name = FindParameter(line, "name=");
  const char* file = FindParameter(line, "filename=");
  if (name == nullptr || file == nullptr) return 0;
  if (!ParameterValue(name, part->fieldName, sizeof part->fieldName) ||
      !ParameterValue(file, part->fileName, sizeof part->fileName))
    return 0;
  const char* p = prefix != nullptr ? prefix : "";
  part->accepted = strncasecmp(part->fieldName, p, strlen(p)) == 0 && part->fileName[0] != '\0';
  return 0;
}

int32_t VxlRuvoReceiveMultiForm(const VxlUploadSource& source, const char* boundaryText, uint32_t flags,
                                const char* prefix, const char* directory, char* path, int socket) {
  if (path != nullptr) path[0] = '\0';
  std::string boundary;
  if (path == nullptr || directory == nullptr || directory[0] == '\0' || !ParseBoundary(boundaryText, &boundary))
    return kUploadFailed;
  if (Trace(kDebugHttp | kDebugHttpSummary)) DebugOutput("ProcessMultiFormData[%d]: '%s'\n", socket, boundary.c_str());
  std::string base(directory);
  while (base.size() > 1 && base.back() == '/') base.pop_back();

  std::unique_ptr<VxlMultiFormInput> input(new (std::nothrow) VxlMultiFormInput);
  std::unique_ptr<char[]> line(new (std::nothrow) char[kMultiFormHeaderLineLimit + 1]);
  if (!input || !line) return kUploadNoMemory;
  VxlRuvoOpenMultiFormInput(input.get(), source);

  UploadState state;
  enum { kPreamble, kHeaders, kBody } where = kPreamble;
  VxlMultiFormPart part{};
  int headerLines = 0;
  bool atLineStart = true;
  bool closed = false;
  for (;;) {
    int capacity = where == kHeaders ? kMultiFormHeaderLineLimit + 1 : kMultiFormLineLimit + 1;
    int n = GetMultiFormLine(input.get(), line.get(), capacity);
    if (n <= 0) break;  // the end of the body, or a read error: not closed
    const char* text = line.get();
    bool lineStart = atLineStart;
    atLineStart = text[n - 1] == '\n';
    Delimiter d = lineStart ? DelimiterOf(text, n, boundary) : kNotDelimiter;
    if (d != kNotDelimiter) {
      if (!FinishFile(&state, socket)) return kUploadFailed;
      if (d == kLastPart) {
        closed = true;
        break;
      }
      where = kHeaders;
      part = VxlMultiFormPart{};
      headerLines = 0;
      continue;
    }
    if (where == kPreamble) continue;
    if (where == kBody) {
      if (!WriteBodyLine(&state, text, n, socket)) return kUploadFailed;
      continue;
    }
    // A part header: whole lines only, and only so many of them.
    if (!atLineStart) return kUploadFailed;
    int length = n;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length > 0) {
      if (++headerLines > kMultiFormHeaderLines) return kUploadFailed;
      line[length] = '\0';
      ParseMultiFormHeader(text, length, prefix, &part);
      continue;
    }
    where = kBody;
    if (!part.accepted) continue;
    std::string name = SafeBaseName(part.fileName);
    if (name.empty() || base.size() + 1 + name.size() >= static_cast<size_t>(kUploadPathSize)) continue;
    BeginFile(&state, base == "/" ? "/" + name : base + "/" + name, flags, socket);
  }

  // The whole body, exactly as announced, with its closing delimiter.
  uint64_t size = source.length;
  if (source.fd >= 0) {
    struct stat st {};
    size = fstat(source.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  if (!closed || input->failed || size != source.total) return kUploadFailed;
  return Commit(&state, path, socket) ? 0 : kUploadFailed;
}

void VxlRuvoProcessMultiFormData(EXTENSION_CONTROL_BLOCK* ecb, const char* boundary, uint32_t flags,
                                 const char* prefix, const char* directory, int32_t* status, char* path) {
  if (path != nullptr) path[0] = '\0';
  if (status == nullptr) return;
  HTTPRequestPacket* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  if (request == nullptr || request->workingSet == nullptr || path == nullptr) {
    *status = kUploadFailed;
    return;
  }
  const RUVOWorkingSet* ws = request->workingSet;
  uint64_t limit = ws->bodyLimit != 0 ? ws->bodyLimit : kReaderDefaultBodyLimit;
  VxlUploadSource source{-1, nullptr, 0, ecb->cbTotalBytes, 0};
  if (source.total == 0 || source.total > limit) {
    *status = kUploadFailed;
    return;
  }
  // The body file holds everything the client sent; the block's data only
  // its first part.
  int fd = -1;
  if (request->bodyFd >= 0) fd = dup(request->bodyFd);
  else if (request->bodyFileName != nullptr) fd = open(request->bodyFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    source.fd = fd;
  } else if (ecb->lpbData != nullptr && ecb->cbAvailable == ecb->cbTotalBytes) {
    source.memory = ecb->lpbData;
    source.length = ecb->cbAvailable;
  } else {
    *status = kUploadFailed;
    return;
  }
  *status = VxlRuvoReceiveMultiForm(source, boundary, flags, prefix, directory, path, request->acceptedSocket);
  if (fd >= 0) close(fd);
}

void VxlRuvoInstallUploads(RUVOWorkingSet* ws) {
  if (ws != nullptr) ws->hooks.processMultiFormData = VxlRuvoProcessMultiFormData;
}
