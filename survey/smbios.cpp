// Placeholder until the SMBIOS module lands: no entry point.
#include "survey/smbios.h"

int _smblist_SmbiosTableInfoOpen(SmbiosTableInfo*, unsigned) { return -2701; }
