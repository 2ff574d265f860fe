// The two status reports that list the registered extensions for other
// management tools: the summary (names, hidden marks, count) and the
// detailed one (proxy, root URL, the state of the serving instance).
#pragma once
#include <cstddef>

#include "server/http/control_block.h"
#include "server/http/extension_registry.h"

// Each answers the request: header through support function 3, then the
// text through WriteClient. A status code set in the block other than 200
// becomes the request's status first.
void SendStatusReportResponse(EXTENSION_CONTROL_BLOCK* ecb);
void SendStatusReportDetailResponse(EXTENSION_CONTROL_BLOCK* ecb);

// The value of the first "A HREF=" in DESCRIPTION (found ignoring case)
// into OUT (SIZE bytes, cut to fit): quoted up to its closing quote, else
// up to ">" or a space. 1 when found.
int VxlRuvoFindUrl(const char* description, char* out, size_t size);
// The state lines of EXTENSION into OUT (SIZE bytes): "State=Running" with
// the serving instance's name, type and version when an instance listed in
// the shared configuration on its port answers as active and holds it in
// its saved extensions file, else "State=Registered".
void VxlRuvoFindDetails(RUVOWorkingSet* ws, const RUVOIsapiReference* extension, char* out, size_t size);
