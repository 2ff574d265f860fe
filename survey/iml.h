// The integrated management log, read through the health driver, and the
// translation of its entries into message texts.
#pragma once
#include <cstdint>

struct IMLEntry {
  IMLEntry* next;
  uint8_t date[4];
  char* message;  // owned, at most 499 characters
};

IMLEntry* GetIMLData(int* status);
void CleanUpIMLData(IMLEntry* list);
