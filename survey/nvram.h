// NVRAM configuration variables and the serial number, read through the
// health driver's ROM services.
#pragma once
#include <cstdint>

struct EVRecord {
  EVRecord* next;
  char name[16];   // zero-terminated, at most 15 characters
  uint8_t* data;   // owned
  uint32_t size;
};

EVRecord* GetEVData(int* status);
void CleanUpEVData(EVRecord* list);
// buffer: zeroed, at least 18 bytes.
int GetSerialNumber(char* buffer);
