// Placeholder until the NVRAM source lands.
#include "survey/nvram.h"
#include "survey/status.h"

EVRecord* GetEVData(int* status) {
  *status = kStatusSourceFailed;
  return nullptr;
}

void CleanUpEVData(EVRecord* list) {
  while (list) {
    EVRecord* next = list->next;
    delete[] list->data;
    delete list;
    list = next;
  }
}

int GetSerialNumber(char*) { return kStatusSourceFailed; }
