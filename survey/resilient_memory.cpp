// Placeholder until the enclosure and resilient-memory sources land.
#include "survey/resilient_memory.h"
#include "survey/status.h"

ResilientMemoryInformation* GetResilientMemoryInformation(int* status) {
  *status = kStatusSourceFailed;
  return nullptr;
}

void FreeResilientMemoryInformation(ResilientMemoryInformation* info) { delete info; }

void PrintVeltaEnclosureInformation(EVRecord*, int, FILE*, SmbiosTableInfo*, int) {}
