// The one place where the server's layers are put together.
#include "server/pages/server_setup.h"

#include <memory>

#include "server/access/access_control.h"
#include "server/base/os_layer.h"
#include "server/http/extension_file.h"
#include "server/http/request_road.h"
#include "server/http/startup.h"
#include "server/pages/root_extension.h"
#include "server/pages/template_engine.h"
#include "server/pages/uploads.h"

// The networking layer above fills its own hooks when the program links it.
extern "C" void VxlRuvoInstallNetworking(RUVOWorkingSet* ws) __attribute__((weak));

namespace {

// A hook of FROM where INTO has none.
template <typename F>
void Keep(F& into, F from) {
  if (into == nullptr) into = from;
}

void Merge(RUVOWorkingSetHooks* into, const RUVOWorkingSetHooks& from) {
  Keep(into->applyUserOption, from.applyUserOption);
  Keep(into->reloadExtension, from.reloadExtension);
  Keep(into->deleteGoneExtensionFiles, from.deleteGoneExtensionFiles);
  Keep(into->deleteOwnExtensionFiles, from.deleteOwnExtensionFiles);
  Keep(into->processRequest, from.processRequest);
  Keep(into->forEachExtension, from.forEachExtension);
  Keep(into->checkActive, from.checkActive);
  Keep(into->notifyProxy, from.notifyProxy);
  Keep(into->registerRootExtension, from.registerRootExtension);
  Keep(into->terminateExtensions, from.terminateExtensions);
  Keep(into->readAccessList, from.readAccessList);
  Keep(into->releaseSessions, from.releaseSessions);
  Keep(into->moveForwardingPaths, from.moveForwardingPaths);
  Keep(into->processHtmlForm, from.processHtmlForm);
  Keep(into->buildUserPath, from.buildUserPath);
  Keep(into->extensionFlags, from.extensionFlags);
  Keep(into->parseMethod, from.parseMethod);
  Keep(into->pushTag, from.pushTag);
  Keep(into->processMultiFormData, from.processMultiFormData);
  Keep(into->accessRights, from.accessRights);
  Keep(into->saveExtensions, from.saveExtensions);
  Keep(into->rootExtensionProc, from.rootExtensionProc);
  Keep(into->closeRequestFiles, from.closeRequestFiles);
  Keep(into->updateUserToken, from.updateUserToken);
  Keep(into->isAnonymousUser, from.isAnonymousUser);
  Keep(into->isLoginUrl, from.isLoginUrl);
  Keep(into->isLocalAccess, from.isLocalAccess);
  Keep(into->relayRequest, from.relayRequest);
}
// Every hook is listed above: a new one must be added there.
static_assert(sizeof(RUVOWorkingSetHooks) == 28 * sizeof(void (*)()), "a hook is missing from Merge");

int RoadProcessRequest(HTTPRequestPacket* request) { return ProcessHttpRequest(request); }

uint32_t RootExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) { return VxlRuvoGenericProxyServer(ecb); }

// Each layer's install function fills the hooks of a working set; the ones
// that also make per-instance state make it in this scratch set, which is
// released right after.
RUVOWorkingSetHooks LayerHooks() {
  auto scratch = std::make_unique<RUVOWorkingSet>();
  scratch->poolGroup = kPoolNewGroup;
  VxlRuvoInstallAccessControl(scratch.get());
  VxlRuvoInstallTemplateEngine(scratch.get());
  VxlRuvoInstallUploads(scratch.get());
  VxlRuvoInstallExtensionFiles(scratch.get());
  RUVOWorkingSetHooks& h = scratch->hooks;
  h.registerRootExtension = VxlRuvoRegisterRootExtension;
  h.rootExtensionProc = RootExtensionProc;
  h.processRequest = RoadProcessRequest;
  h.extensionFlags = VxlRuvoExtensionFlags;
  RUVOWorkingSetHooks hooks = h;
  VxlRuvoFreePools(scratch->poolRoot, VXL_HERE);
  return hooks;
}

}  // namespace

void VxlRuvoServerHooks(RUVOWorkingSetHooks* hooks) {
  if (hooks == nullptr) return;
  Merge(hooks, LayerHooks());
}

void VxlRuvoInstallServer(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  RUVOWorkingSetHooks hooks;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    hooks = ws->hooks;
  }
  VxlRuvoServerHooks(&hooks);
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws->hooks = hooks;
  }
  // The template layer's per-instance state.
  VxlRuvoInstallTemplateEngine(ws);
  if (VxlRuvoInstallNetworking != nullptr) VxlRuvoInstallNetworking(ws);
}

int VxlRuvoStartupServer(const RUVOStartupRecord* record, const RUVOWorkingSetHooks* extra, RUVOWorkingSet** ws) {
  RUVOWorkingSetHooks hooks{};
  if (extra != nullptr) hooks = *extra;
  VxlRuvoServerHooks(&hooks);
  int result = RUVOStartupHTTPServerWithHooks(record, &hooks, ws);
  if (result == 0 && ws != nullptr) VxlRuvoInstallServer(*ws);
  return result;
}
