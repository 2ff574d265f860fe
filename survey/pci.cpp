// Placeholder until PCI enumeration lands: the source fails as a whole.
#include "survey/pci.h"
#include "survey/status.h"

PCIFunctionRecord* GetPCIData(int* status) {
  *status = kStatusSourceFailed;
  return nullptr;
}

void CleanUpPCIData(PCIFunctionRecord* list) {
  while (list) {
    PCIFunctionRecord* next = list->next;
    delete list;
    list = next;
  }
}

void PrintPCIInfo(PCIFunctionRecord*, int, FILE*) {}
