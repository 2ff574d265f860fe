// Wires the networking layer into a working set: start-up's instance check
// and the scheduler's notification of the primary instance.
#include "server/base/os_layer.h"
#include "server/net/client.h"
#include "server/net/relay.h"

namespace {

int CheckActiveHook(RUVOWorkingSet* ws, unsigned port) { return VxlRuvoCheckActive(ws, port, nullptr) == 5 ? 1 : 0; }

int NotifyProxyHook(RUVOWorkingSet* ws) { return VxlRuvoNotifyProxy(ws); }

}  // namespace

extern "C" void VxlRuvoInstallNetworking(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->hooks.checkActive = CheckActiveHook;
    ws->hooks.notifyProxy = NotifyProxyHook;
  }
  // Requests for other instances' extensions and the engine's look-ups on them.
  VxlRuvoInstallRelay(ws);
}
