// Board and class names from the names file shipped with the program.
#pragma once
#include <cstddef>

// The names file; tests may point it elsewhere.
extern const char* configFileName;

// identifier: 8 hex characters (vendor + device, or subsystem vendor + id).
// 0 when found (name copied, cut to the buffer), -1 otherwise.
int getPciBoardname(const char* identifier, char* name, std::size_t length);
// Each class field is 2 upper-case hex characters.
int getPciClassname(char* name, std::size_t length, const char* baseClass, const char* subClass,
                    const char* progIf);
