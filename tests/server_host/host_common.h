// What every test host does around its own work: the start-up record from
// the command line's directories and ports, termination signals taken by
// one waiting thread, the "port N" line, and the wait for shutdown.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "server/http/extension_registry.h"
#include "server/http/startup.h"

namespace testhost {

inline void Copy(char* field, size_t size, const char* value) { snprintf(field, size, "%s", value); }

// A record named by HOST_NAME (else FALLBACK) over a data directory and an
// extension base; zero ports leave the server's defaults.
inline RUVOStartupRecord Record(const char* fallback, const char* data, const char* base, bool secondary,
                                unsigned primary = 0, unsigned low = 0, unsigned high = 0) {
  RUVOStartupRecord record{};
  record.size = kStartupRecordSize;
  record.flags = secondary ? kStartupSecondary : kStartupListenPrimary;
  const char* name = getenv("HOST_NAME");
  Copy(record.name, sizeof record.name, name && *name ? name : fallback);
  Copy(record.dataDirectory, sizeof record.dataDirectory, data);
  Copy(record.extensionBase, sizeof record.extensionBase, base);
  record.primaryPort = static_cast<uint16_t>(primary);
  record.rangeLowPort = static_cast<uint16_t>(low);
  record.rangeHighPort = static_cast<uint16_t>(high);
  return record;
}

// SIGTERM and SIGINT end the server cleanly: every thread the server starts
// inherits them blocked, and one thread waits for them.
class Termination {
 public:
  // Call before start-up, so the server's threads inherit the mask.
  Termination() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // Prints the port, then serves until a signal or a shutdown request;
  // shuts the server down. The process's exit status: 0.
  int Serve(RUVOWorkingSet* ws) {
    unsigned port;
    {
      OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
      port = ws->portWord & 0xFFFF;
    }
    printf("port %u\n", port);
    fflush(stdout);
    ws_ = ws;
    pthread_t waiter;
    pthread_create(&waiter, nullptr, Wait, this);
    pthread_detach(waiter);
    RUVOWaitForShutdown(ws);
    RUVOShutdownHTTPServer(ws);
    RUVOAllowUnload();
    return 0;
  }

 private:
  static void* Wait(void* raw) {
    auto* self = static_cast<Termination*>(raw);
    int signal = 0;
    sigwait(&self->set_, &signal);
    RUVOSignalShutdown(self->ws_);
    return nullptr;
  }
  sigset_t set_;
  RUVOWorkingSet* ws_ = nullptr;
};

// Registers an extension NAME over the directory URLBASE (PROC null: the
// core serves its files). 0 or the registration's result.
inline int Register(RUVOWorkingSet* ws, const char* name, const char* urlBase, VxlHttpExtensionProcFunction proc) {
  RUVOIsapiExtension e{};
  e.Size = kRuvoIsapiExtensionSize;
  Copy(e.Name, sizeof e.Name, name);
  Copy(e.UrlBase, sizeof e.UrlBase, urlBase);
  e.HttpExtensionProc = proc;
  return RUVORegisterIsapiExtension(ws, &e);
}

// A start-up that failed: says so and gives the exit status 1.
inline int StartFailed(const char* program, int result) {
  fprintf(stderr, "%s: start-up failed with %d\n", program, result);
  RUVOShutdownHTTPServer(nullptr);
  RUVOAllowUnload();
  return 1;
}

}  // namespace testhost
