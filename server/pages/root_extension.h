// The server's own root extension "/": its three entry points, its
// registration at start-up, the cache purges, and the hand-over of other
// instances' URLs to the relay. It serves the server's own pages and the
// control URLs under "/Proxy/".
#pragma once
#include <cstdint>
#include <ctime>

#include "server/http/extension_registry.h"

// The version word and description of the root extension.
constexpr DWORD kRootExtensionVersion = 0x83070000u;

BOOL VxlRuvoGenericProxyServerVersion(HSE_VERSION_INFO* version);
// 1 done, 4 refused (a full URL), 1012, 1013 or 1014 (acted on after the
// request), 1015 (the road answers with the login redirect).
DWORD VxlRuvoGenericProxyServer(EXTENSION_CONTROL_BLOCK* ecb);
BOOL VxlRuvoGenericProxyServerTermination(DWORD flags);

// Registers the root extension with its properties Shutdown, Upload,
// Debug and Purge (section 2 held): the start-up hook.
void VxlRuvoRegisterRootExtension(RUVOWorkingSet* ws);

// 1 when the request's rights word on the root extension's PROPERTY is
// exactly evaluated + read + write.
int VxlRuvoRootRightsAllowed(EXTENSION_CONTROL_BLOCK* ecb, const char* property);

// Removes the user cache directories ("cache/USER????") that hold no
// plain file newer than AGE seconds; AGE 0 removes every one. The number
// of directories removed.
int VxlRuvoAutoDeleteUsers(RUVOWorkingSet* ws, time_t age);
// Removes extension NAME's directory from every user cache directory;
// NAME must be one path component. The number of directories removed.
int VxlRuvoDeleteExtension(RUVOWorkingSet* ws, const char* name);

// The process-wide count of "/Proxy/Registration" requests.
int VxlRuvoRegistrationCount();
