// Placeholder until the machine identity reader lands.
#include "survey/identity.h"

int IsMachineVexlan() { return 0; }
