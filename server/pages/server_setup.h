// Wires every layer of the server library into one instance: access
// control, the template engine, uploads, the saved extensions files, the
// root extension and the request road. A host starts the server through
// VxlRuvoStartupServer, or hands VxlRuvoServerHooks to start-up itself and
// calls VxlRuvoInstallServer on the started instance.
#pragma once
#include "server/base/working_set.h"

// Fills HOOKS with every layer's hooks; hooks already set in HOOKS are
// kept (a host's own relay, for one).
void VxlRuvoServerHooks(RUVOWorkingSetHooks* hooks);
// Installs every layer into an instance (its per-instance state too);
// calling it again changes nothing.
void VxlRuvoInstallServer(RUVOWorkingSet* ws);
// Start-up with every layer in place; results as RUVOStartupHTTPServer.
// EXTRA (may be null) supplies hooks of the host's own, kept over the
// layers' ones.
int VxlRuvoStartupServer(const RUVOStartupRecord* record, const RUVOWorkingSetHooks* extra, RUVOWorkingSet** ws);
