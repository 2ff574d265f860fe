// Test host of a second server instance on the same host: the whole server
// with its networking, and an extension "/Second" that answers with the
// request line parts and every header it got, so a relayed request can be
// compared with what the relay sent.
//
//   server_secondary_host DATA_DIR PRIMARY_PORT LOW_PORT HIGH_PORT [--secondary]
//
// Prints "port N" once the server listens; SIGTERM and SIGINT shut it down.
// HOST_NAME names the instance (default "SecondHost").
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
#include "server/pages/server_setup.h"
#include "tests/server_host/host_common.h"

namespace {

std::string Text(const char* value) { return value ? value : ""; }

DWORD SecondExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = static_cast<HTTPRequestPacket*>(ecb->ConnID);
  std::string body = "second: " + Text(ecb->lpszPathInfo) + "\n";
  body += "method: " + Text(ecb->lpszMethod) + "\n";
  body += "query: " + Text(ecb->lpszQueryString) + "\n";
  for (const VxlHeaderEntry* h = request->headers; h; h = h->next)
    body += "header: " + Text(h->name) + ":" + Text(h->value) + "\n";
  std::string headers = "Content-type: text/plain\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  DWORD headerSize = static_cast<DWORD>(headers.size());
  char status[] = "200 OK";
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, &headerSize,
                                  reinterpret_cast<DWORD*>(headers.data())))
    return HSE_STATUS_SUCCESS;
  DWORD count = static_cast<DWORD>(body.size());
  ecb->WriteClient(ecb->ConnID, body.data(), &count, 0);
  return HSE_STATUS_SUCCESS;
}


}  // namespace

int main(int argc, char** argv) {
  bool secondary = false;
  const char* args[4] = {};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--secondary") == 0)
      secondary = true;
    else if (n < 4)
      args[n++] = argv[i];
  }
  if (n < 4) {
    fprintf(stderr, "usage: server_secondary_host DATA_DIR PRIMARY_PORT LOW_PORT HIGH_PORT [--secondary]\n");
    return 2;
  }
  static testhost::Termination termination;
  static RUVOStartupRecord record = testhost::Record("SecondHost", args[0], args[0], secondary, atoi(args[1]),
                                                     atoi(args[2]), atoi(args[3]));
  RUVOBlockUnload();
  RUVOWorkingSet* ws = nullptr;
  int result = VxlRuvoStartupServer(&record, nullptr, &ws);
  if (result != 0 || ws == nullptr) return testhost::StartFailed("server_secondary_host", result);
  if (testhost::Register(ws, "/Second", args[0], SecondExtensionProc) != 0)
    fprintf(stderr, "server_secondary_host: /Second not registered\n");
  return termination.Serve(ws);
}
