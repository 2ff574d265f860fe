// Storage survey: array controllers of three families, their logical and
// physical drives and storage boxes, and the storage section.
#pragma once
#include <cstdio>

struct ControllerRecord;
struct LogicalDriveRecord;
struct PhysicalDriveRecord;
struct StorageBoxRecord;
struct ScsiRecord;

struct StorageRoot {
  ControllerRecord* controllers;
  LogicalDriveRecord* logicalDrives;
  PhysicalDriveRecord* physicalDrives;
  StorageBoxRecord* storageBoxes;
  int present;
  int error;
  int failedCommands;
  unsigned char family;  // 1 IDA, 2 Fibre Channel, 3 CISS
};

void GetIDAInfo(StorageRoot* root);
void GetFibreChannelInfo(StorageRoot* root);
void GetCcissInfo(StorageRoot* root);
void CheckDriveStatus(StorageRoot* root);
void CleanUpStorageData(StorageRoot* root);
void PrintIDAStorageData(StorageRoot* root, FILE* out);
void PrintSCSIData(ScsiRecord* list, FILE* out);
