// Test host of the template engine's escaping. Starts one server instance
// with every layer wired and registers an extension "/T" whose pages are the
// templates of a fixture directory; each page is sent as a form with a tag
// table of the host's own that echoes the request's parameter "v" into
// HTML text, a script string and a URL. The browser tests open those pages
// with hostile values and check that they come out as plain text.
//
//   server_template_host FIXTURE_DIR DATA_DIR [PRIMARY_PORT]
//
// Prints "port N" once the server listens. SIGTERM and SIGINT shut it down
// (status 0).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/control_block.h"
#include "server/http/extension_registry.h"
#include "server/http/startup.h"
#include "server/pages/server_setup.h"
#include "server/pages/template_engine.h"
#include "tests/server_host/host_common.h"

namespace {

// The value "v" of the request, or null when it has none.
const char* EchoValue(EXTENSION_CONTROL_BLOCK* ecb) { return LookupParameter(ecb, "v="); }

int Describe(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* what) {
  return writer(ecb, "</pre>%s<pre>", what);
}

int Echo(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return 0;
  if (value == -1) return Describe(ecb, writer, "The parameter v as HTML text.");
  TagWriteHtml(ecb, writer, EchoValue(ecb));
  return 0;
}

int EchoScript(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return 0;
  if (value == -1) return Describe(ecb, writer, "The parameter v inside a script string.");
  TagWriteScript(ecb, writer, EchoValue(ecb));
  return 0;
}

int EchoUrl(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return 0;
  if (value == -1) return Describe(ecb, writer, "The parameter v as a URL component.");
  TagWriteUrl(ecb, writer, EchoValue(ecb));
  return 0;
}

// A written name selects the first entry that begins with it, so "Echo"
// comes before the longer names.
const RUVOHtmlTag kEchoTags[] = {
    {"Echo", Echo},
    {"EchoScript", EchoScript},
    {"EchoUrl", EchoUrl},
    {nullptr, nullptr},
};

DWORD TemplateExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr || ecb->ServerSupportFunction == nullptr) return HSE_STATUS_SUCCESS;
  // Null path: the server sends the translated path of the request, found
  // through the extension's template search.
  DWORD size = 0;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_GENERIC_FORM, const_cast<RUVOHtmlTag*>(kEchoTags), &size,
                             nullptr);
  return HSE_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: server_template_host FIXTURE_DIR DATA_DIR [PRIMARY_PORT]\n");
    return 2;
  }
  const char* fixtures = argv[1];
  static testhost::Termination termination;
  static RUVOStartupRecord record = testhost::Record("TemplateHost", argv[2], argv[2], false, argc >= 4 ? atoi(argv[3]) : 0);

  RUVOBlockUnload();
  RUVOWorkingSet* ws = nullptr;
  int result = VxlRuvoStartupServer(&record, nullptr, &ws);
  if (result != 0 || ws == nullptr) return testhost::StartFailed("server_template_host", result);
  if (testhost::Register(ws, "/T", fixtures, TemplateExtensionProc) != 0) {
    fprintf(stderr, "server_template_host: registration failed\n");
    RUVOSignalShutdown(ws);
    RUVOWaitForShutdown(ws);
    RUVOShutdownHTTPServer(ws);
    RUVOAllowUnload();
    return 1;
  }
  return termination.Serve(ws);
}
