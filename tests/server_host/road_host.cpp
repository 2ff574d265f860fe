// Test host of the request road. Starts one server instance whose root
// extension serves the files of a directory through the core, and registers
// a test extension under "/Test" that answers, as plain text, what its
// control block, its server variables and a few support functions tell it.
// The road's end-to-end test and its golden exchanges drive it.
//
//   server_road_host SITE_DIR DATA_DIR [PRIMARY_PORT [LOW_PORT HIGH_PORT]]
//
// Prints "port N" once the server listens. SIGTERM and SIGINT shut it down
// (status 0).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/control_block.h"
#include "server/http/extension_registry.h"
#include "server/http/request.h"
#include "server/http/startup.h"
#include "tests/server_host/host_common.h"

namespace {

// The variables the server fills, and one it never does.
constexpr const char* kVariables[] = {"REQUEST_METHOD", "QUERY_STRING", "PATH_INFO",   "PATH_TRANSLATED",
                                      "CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_COOKIE", "USER_AGENT",
                                      "ALL_HTTP",       "REMOTE_ADDR"};

std::string Text(const char* value) { return value != nullptr ? value : "(null)"; }

// GetServerVariable's answer for NAME: first with no room (the size it
// needs), then with exactly the value's length (one byte short), then with
// the room it asked for.
std::string Variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  DWORD size = 0;
  char probe[1];
  BOOL found = ecb->GetServerVariable(ecb->ConnID, name, probe, &size);
  if (found || size == 0) return std::string(name) + ": not found\n";
  DWORD needed = size;
  std::string value(needed, '\0');
  DWORD shortSize = needed - 1;
  BOOL shortCopy = ecb->GetServerVariable(ecb->ConnID, name, value.data(), &shortSize);
  DWORD fullSize = needed;
  BOOL fullCopy = ecb->GetServerVariable(ecb->ConnID, name, value.data(), &fullSize);
  std::string out = std::string(name) + " (size " + std::to_string(needed) + ", one short " +
                    (shortCopy ? "copied" : "refused") + "): ";
  out += fullCopy ? std::string(value.c_str()) : std::string("<copy failed>");
  return out + "\n";
}

// A text of a size-protocol support function: the size it reports for no
// room, then the text with that room.
std::string SupportText(EXTENSION_CONTROL_BLOCK* ecb, DWORD code) {
  char probe[1] = {'\0'};
  DWORD size = 1;
  ecb->ServerSupportFunction(ecb->ConnID, code, nullptr, &size, reinterpret_cast<DWORD*>(probe));
  std::string value(size + 1, '\0');
  DWORD room = size;
  ecb->ServerSupportFunction(ecb->ConnID, code, nullptr, &room, reinterpret_cast<DWORD*>(value.data()));
  return std::string(value.c_str()) + " (size " + std::to_string(size) + ")";
}

// Successive name space numbers count up from 10..99.
std::string NameSpaces(EXTENSION_CONTROL_BLOCK* ecb) {
  DWORD first = 0, second = 0;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &first);
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_NAMESPACE, nullptr, nullptr, &second);
  bool ok = first >= 10 && first <= 99 && second == first + 1;
  return ok ? "counting from 10..99" : "wrong: " + std::to_string(first) + ", " + std::to_string(second);
}

DWORD TestExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body;
  body += "size: " + std::to_string(ecb->cbSize) + "\n";
  char version[16];
  snprintf(version, sizeof version, "%08X", ecb->dwVersion);
  body += std::string("version: ") + version + "\n";
  body += "connection is the request: " + std::string(ecb->ConnID != nullptr ? "yes" : "no") + "\n";
  body += "method: " + Text(ecb->lpszMethod) + "\n";
  body += "query: " + Text(ecb->lpszQueryString) + "\n";
  body += "path info: " + Text(ecb->lpszPathInfo) + "\n";
  body += "translated path: " + Text(ecb->lpszPathTranslated) + "\n";
  body += "content type: " + Text(ecb->lpszContentType) + "\n";
  body += "total bytes: " + std::to_string(ecb->cbTotalBytes) + "\n";
  body += "available bytes: " + std::to_string(ecb->cbAvailable) + "\n";
  if (ecb->lpbData != nullptr && ecb->cbAvailable > 0)
    body += "data: " + std::string(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable) + "\n";
  for (const char* name : kVariables) body += Variable(ecb, name);
  body += "language: " + SupportText(ecb, HSE_REQ_LANGUAGE) + "\n";
  body += "default language: " + SupportText(ecb, HSE_REQ_DEFAULT_LANGUAGE) + "\n";
  body += "configuration base: " + SupportText(ecb, HSE_REQ_CONFIGURATION_BASE) + "\n";
  body += "name spaces: " + NameSpaces(ecb) + "\n";
  char readBuffer[8] = {'x'};
  DWORD readSize = sizeof readBuffer;
  BOOL read = ecb->ReadClient(ecb->ConnID, readBuffer, &readSize);
  body += "read client: " + std::string(read ? "TRUE" : "FALSE") + ", " + std::to_string(readSize) + " bytes\n";

  std::string headers = "Content-type: text/plain\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  DWORD headerSize = static_cast<DWORD>(headers.size());
  char status[] = "200 OK";
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, &headerSize,
                                  reinterpret_cast<DWORD*>(headers.data())))
    return HSE_STATUS_SUCCESS;
  // The reserved word must be 0 or 1: anything else is refused unsent.
  DWORD none = 1;
  if (ecb->WriteClient(ecb->ConnID, "!", &none, 2)) body += "reserved 2 accepted\n";
  DWORD count = static_cast<DWORD>(body.size());
  ecb->WriteClient(ecb->ConnID, body.data(), &count, 0);
  return HSE_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: server_road_host SITE_DIR DATA_DIR [PRIMARY_PORT [LOW_PORT HIGH_PORT]]\n");
    return 2;
  }
  const char* site = argv[1];
  static testhost::Termination termination;
  static RUVOStartupRecord record = testhost::Record("RoadHost", argv[2], site, false, argc >= 4 ? atoi(argv[3]) : 0,
                                                     argc >= 6 ? atoi(argv[4]) : 0, argc >= 6 ? atoi(argv[5]) : 0);

  RUVOBlockUnload();
  RUVOWorkingSet* ws = nullptr;
  int result = RUVOStartupHTTPServer(&record, &ws);
  if (result != 0 || ws == nullptr) return testhost::StartFailed("server_road_host", result);
  // The root without a handler of its own: the core serves its files.
  if (testhost::Register(ws, "/", site, nullptr) != 0 ||
      testhost::Register(ws, "/Test", site, TestExtensionProc) != 0) {
    fprintf(stderr, "server_road_host: registration failed\n");
    RUVOSignalShutdown(ws);
    RUVOWaitForShutdown(ws);
    RUVOShutdownHTTPServer(ws);
    RUVOAllowUnload();
    return 1;
  }
  return termination.Serve(ws);
}
