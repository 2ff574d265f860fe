// Placeholder until the System Information Table reader lands.
#include "survey/sit.h"
#include "survey/status.h"

int GetSITData(SITData*) { return kStatusOpenFailed; }
