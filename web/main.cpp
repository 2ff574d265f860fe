// kellid: the survey web daemon. Takes the single-instance lock, starts the
// embedded HTTP server on the templates beside the program, registers the
// survey pages under "/Survey" and runs until it is told to stop.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "report/daemon_lock.h"
#include "server/base/working_set.h"
#include "server/http/startup.h"
#include "server/pages/server_setup.h"
#include "web/dispatch.h"

namespace {

constexpr char kServerName[] = "Survey";
constexpr char kAlreadyRunning[] = "survey:  %s is already running: Exiting\n";
constexpr int kExitRefused = 255;
constexpr int kIsapiStackSize = 48000;
constexpr uint32_t kStartupFlags = 2;

struct SignalWait {
  sigset_t set;
  RUVOWorkingSet* ws;
};

// SIGTERM and SIGINT end the wait below; the server then shuts down cleanly.
void* WaitForSignal(void* argument) {
  auto* wait = static_cast<SignalWait*>(argument);
  int signal = 0;
  sigwait(&wait->set, &signal);
  RUVOSignalShutdown(wait->ws);
  return nullptr;
}

}  // namespace

int main(int, char** argv) {
  const char* self = argv[0] ? argv[0] : "kellid";
  // The lock is held by this descriptor until the process ends.
  if (DaemonLockAcquire(kDaemonDataDirectory) < 0) {
    fprintf(stderr, kAlreadyRunning, self);
    return kExitRefused;
  }

  static char templates[PATH_MAX + 8];
  if (getcwd(templates, PATH_MAX) == nullptr) return kExitRefused;
  strcat(templates, "/html/");
  SetSurveyTemplateDirectory(templates);

  static RUVOStartupRecord record{};
  record.size = kStartupRecordSize;
  record.flags = kStartupFlags;
  snprintf(record.name, sizeof record.name, "%s", kServerName);
  snprintf(record.extensionBase, sizeof record.extensionBase, "%s", templates);

  errno = 0;
  if (nice(40) == -1 && errno != 0) return kExitRefused;

  // Only the waiting thread takes the stop signals; every server thread
  // inherits the blocked set.
  static SignalWait wait{};
  sigemptyset(&wait.set);
  sigaddset(&wait.set, SIGTERM);
  sigaddset(&wait.set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &wait.set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  RUVOBlockUnload();
  RUVOWorkingSet* ws = nullptr;
  // Every layer (access control, templates, root extension, the road) is
  // in place before the listener takes its first request.
  VxlRuvoStartupServer(&record, nullptr, &ws);
  if (ws != nullptr) {
    static RUVOIsapiExtension extension;
    FillSurveyExtension(&extension, templates);
    RUVOSetIsapiStackSize(ws, kIsapiStackSize);
    RUVORegisterIsapiExtension(ws, &extension);
    wait.ws = ws;
    pthread_t waiter;
    if (pthread_create(&waiter, nullptr, WaitForSignal, &wait) == 0) pthread_detach(waiter);
  }
  RUVOWaitForShutdown(ws);
  RUVOShutdownHTTPServer(ws);
  RUVOAllowUnload();
  return 0;
}
