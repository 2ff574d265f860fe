// Placeholder until the storage survey lands: no controllers found.
#include "survey/storage.h"

void GetIDAInfo(StorageRoot*) {}
void GetFibreChannelInfo(StorageRoot*) {}
void GetCcissInfo(StorageRoot*) {}
void CheckDriveStatus(StorageRoot*) {}
void CleanUpStorageData(StorageRoot*) {}
void PrintIDAStorageData(StorageRoot*, FILE*) {}
void PrintSCSIData(ScsiRecord*, FILE*) {}
