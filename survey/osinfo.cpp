// Placeholder until the operating-system source lands.
#include "survey/osinfo.h"
#include <cstdlib>

void GetOSInfo(OSInfo*) {}
void PrintOSInfo(OSInfo* info, FILE*) {
  for (char*& t : info->text) {
    std::free(t);
    t = nullptr;
  }
}
