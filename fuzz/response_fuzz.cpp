// Fuzz target of the response writer's handling of outside texts: a file
// name (as a URL maps it), an If-Modified-Since value and a text body with
// a status. Every answer must announce exactly the body it sends, and a
// body the server could not build never leaves with its raw markers.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "server/base/os_layer.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/response.h"

namespace {

// Owns the temporary directory and the working set that all inputs share; the destructor removes
// the directory with whatever is left in it.
struct Host {
  Host() {
    // mkdtemp writes the final name into this array, so it must be writable.
    char pattern[] = "/tmp/vxlresponsefuzzXXXXXX";
    if (!mkdtemp(pattern)) abort();
    directory = pattern;
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", pattern);
  }
  ~Host() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::string directory;
  RUVOWorkingSet ws{};
};

Host* host = nullptr;

void RemoveHost() {
  delete host;
  host = nullptr;
}

// Creates the host on first use and registers its removal at exit, so the directory lasts for the
// whole run and not for one input.
Host& TheHost() {
  if (host == nullptr) {
    host = new Host();
    atexit(RemoveHost);
  }
  return *host;
}

// Drains everything the writer sent (the answers fit the socket buffer).
std::string Drain(int peer) {
  std::string all;
  char chunk[65536];
  for (;;) {
    // The server's end may still be open here, so a blocking read could hang; without waiting,
    // recv returns -1 once the buffer is empty.
    ssize_t n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

// Aborts on a malformed answer; an empty one is accepted.
void CheckAnswer(const std::string& answer, int method, bool fromMemory) {
  if (answer.empty()) return;
  if (answer.compare(0, 9, "HTTP/1.0 ") != 0) abort();
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) abort();
  // Keeps the line break of the last header line, so the head ends in '\n' and the look at head[i
  // + 1] below stays inside the string.
  std::string head = answer.substr(0, end + 2);
  std::string body = answer.substr(end + 4);
  size_t at = head.find("\r\nContent-length: ");
  // Only GET is held to the announced length, as a HEAD answer, for one, announces a body it does
  // not carry. The 18 skipped below is the length of the searched text, line break included.
  if (at != std::string::npos && method == kMethodGet) {
    long announced = strtol(head.c_str() + at + 18, nullptr, 10);
    if (announced != static_cast<long>(body.size())) {
      fprintf(stderr, "announced %ld, sent %zu\n", announced, body.size());
      abort();
    }
  }
  if (fromMemory && body.find("<!.") != std::string::npos) abort();
  // Header lines hold no stray line breaks.
  for (size_t i = 0; i < head.size(); ++i)
    if ((head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) || (head[i] == '\r' && head[i + 1] != '\n')) abort();
}

// Runs one request through the response writer over a socket pair and checks what arrives. A
// non-empty name is answered from the file in the private directory, an empty one from the body
// text, with the given status preset in both cases.
void AnswerOnce(const std::string& name, const std::string& since, const std::string& body, int status,
                int method) {
  Host& h = TheHost();
  RUVOWorkingSet& ws = h.ws;
  VxlPoolGroup group = kPoolNewGroup;
  HTTPRequestPacket* request = VxlRuvoNew<HTTPRequestPacket>(&ws.poolRoot, &group, 1, VXL_HERE);
  VxlRuvoInitializeRequest(request);
  request->poolGroup = group;
  request->workingSet = &ws;
  request->versionMajor = 1;
  request->method = method;
  request->httpStatus = status;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  request->socket = pair[0];
  if (!since.empty())
    VxlRuvoCopyString(&ws.poolRoot, &request->poolGroup, &request->ifModifiedSince, since.c_str(), VXL_HERE);
  if (!name.empty()) {
    snprintf(request->translatedPath, sizeof request->translatedPath, "%s/%s", h.directory.c_str(), name.c_str());
    ProcessHttpFile(request);
  } else {
    VxlRuvoCopyString(&ws.poolRoot, &request->poolGroup, &request->body, body.c_str(), VXL_HERE);
    request->responseLength = static_cast<int>(body.size());
    request->bodyKind = kBodyText;
  }
  SendHttpResponse(request);
  std::string answer = Drain(pair[1]);
  CheckAnswer(answer, method, name.empty());
  // The request can come back still holding the forms section, which has to be released before the
  // request is cleared.
  if (request->formLockHeld) OSEndCriticalSection(kSectionForms, VXL_HERE);
  CloseHttp(&request->socket);
  close(pair[1]);
  // The request itself was allocated in this group, so this must come last, after every use of it.
  VxlRuvoClearPool(ws.poolRoot, group, VXL_HERE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  // Gives even statuses from 100 to 610: a first byte of 50 makes 200, and 152 makes 404.
  const int status = 100 + data[0] * 2;
  const int method = (data[1] % 7) + 1;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  // Cut at the first zero byte because the texts travel as C strings; otherwise responseLength,
  // taken from body.size(), would exceed the copied body.
  rest.erase(std::find(rest.begin(), rest.end(), '\0'), rest.end());
  // The first line is the name, the second the date, the rest the body: "a.htm\n\nhello" gives
  // a.htm, no date and hello. Without a line break everything is the name.
  size_t first = rest.find('\n');
  std::string name = rest.substr(0, first);
  std::string tail = first == std::string::npos ? "" : rest.substr(first + 1);
  size_t second = tail.find('\n');
  std::string since = tail.substr(0, second);
  std::string body = second == std::string::npos ? "" : tail.substr(second + 1);

  // The name stays inside the private directory: one component.
  for (char& c : name)
    if (c == '/') c = '_';
  if (name == "." || name == "..") name += "_";
  if (!name.empty()) {
    std::string path = TheHost().directory + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // If the file cannot be created, for example because the name is too long, the request is
    // still made and tests the answer for a missing file.
    if (fd >= 0) {
      if (write(fd, body.data(), body.size()) < 0) abort();
      close(fd);
    }
    AnswerOnce(name, since, body, 200, method);
    unlink(path.c_str());
  }
  // Every input also takes the in-memory path, here with the status from its first byte.
  AnswerOnce("", since, body, status, method);
  return 0;
}
