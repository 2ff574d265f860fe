// Installs the access control layer into a working set: the hooks through
// which start-up, the scheduler, the request road and the support functions
// reach accounts, the access list and sessions.
#pragma once

struct RUVOWorkingSet;

void VxlRuvoInstallAccessControl(RUVOWorkingSet* ws);
