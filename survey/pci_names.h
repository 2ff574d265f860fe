// Board and class names from the names file shipped with the program.
//
// Entry lines: "PCIBOARD VVVVDDDD name" (a vendor and device, or subsystem
// vendor and subsystem, identifier) and "PCICLASS BB SS PP name" (base class,
// sub-class, programming interface; base class FF matches every device, a
// sub-class ?? every sub-class of its base class). The file is read once, on
// the first lookup, into an index; the first matching entry line wins.
#pragma once
#include <cstddef>

// The names file; tests may point it elsewhere.
extern const char* configFileName;
extern const char configFilePciBoard[];  // "PCIBOARD"
extern const char configFilePciClass[];  // "PCICLASS"

// identifier: 8 hex characters (vendor + device, or subsystem vendor + id).
// 0 when found (name copied, cut to the buffer), -1 otherwise.
int getPciBoardname(const char* identifier, char* name, std::size_t length);
// Each class field is 2 upper-case hex characters.
int getPciClassname(char* name, std::size_t length, const char* baseClass, const char* subClass,
                    const char* progIf);

// Drops the loaded index, so the next lookup reads the names file again
// (for a caller that rewrites the file it points at).
void ForgetPciNames();
