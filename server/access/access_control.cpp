// Fills the working set's hooks of the access control layer.
#include "server/access/access_control.h"

#include "server/access/accounts.h"
#include "server/access/acl_file.h"
#include "server/access/sessions.h"
#include "server/base/working_set.h"

namespace {

// Connects access control to the rest of the server by storing function pointers in a working set.
// Thin wrappers adapt functions whose signatures differ from what the hook needs, and the other
// hooks point straight at their functions.
void ReadAccessList(RUVOWorkingSet* ws) { VxlRuvoReadACL(ws); }

uint32_t AccessRights(HTTPRequestPacket* request, const RUVOPropertyList* property) {
  // Stays 0, without kRightsEvaluated, when the callee returns early on a null request or
  // property.
  uint32_t rights = 0;
  VxlRuvoGetAccessRights(request, property, &rights);
  return rights;
}

void ReleaseSessions(RUVOWorkingSet* ws) { VxlRuvoReleaseSessions(ws); }

}  // namespace

void VxlRuvoInstallAccessControl(RUVOWorkingSet* ws) {
  if (ws == nullptr) return;
  ws->hooks.readAccessList = ReadAccessList;
  ws->hooks.accessRights = AccessRights;
  ws->hooks.releaseSessions = ReleaseSessions;
  ws->hooks.updateUserToken = VxlRuvoUpdateUserToken;
  ws->hooks.isAnonymousUser = VxlRuvoIsAnonymousUser;
  ws->hooks.isLoginUrl = VxlRuvoIsLoginUrl;
  ws->hooks.isLocalAccess = VxlRuvoIsLocalAccess;
}
