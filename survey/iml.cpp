// Placeholder until the management log source lands.
#include "survey/iml.h"
#include "survey/status.h"

IMLEntry* GetIMLData(int* status) {
  *status = kStatusSourceFailed;
  return nullptr;
}

void CleanUpIMLData(IMLEntry* list) {
  while (list) {
    IMLEntry* next = list->next;
    delete[] list->message;
    delete list;
    list = next;
  }
}
