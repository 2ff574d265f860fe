// Pool strings: NUL-terminated texts held in a pool block of a given root
// and group, replaced, appended to and searched by these helpers. Every
// allocating helper frees the text it replaces and records the caller's
// place.
#pragma once
#include <cstddef>

#include "server/base/pool.h"

// *target becomes a copy of text (null text: *target becomes null).
char* VxlRuvoCopyString(unsigned* root, VxlPoolGroup* group, char** target, const char* text,
                        const char* file, int line);
// The same with at most maximum characters of text.
char* CopyStringEx(unsigned* root, VxlPoolGroup* group, char** target, const char* text, size_t maximum,
                   const char* file, int line);
// A new copy of text (null for null).
char* DuplicateString(unsigned* root, VxlPoolGroup* group, const char* text, const char* file, int line);
// Appends text to *target (which may be null).
char* VxlRuvoConcatenateString(unsigned* root, VxlPoolGroup* group, char** target, const char* text,
                               const char* file, int line);
// Appends text with "&" and "=" written "%25" plus their own two hex digits
// (so one round of URL decoding leaves their escapes) and spaces as "+".
char* VxlRuvoTranslateString(unsigned* root, VxlPoolGroup* group, char** target, const char* text,
                             const char* file, int line);
// First occurrence of part in text, or null; ignoreCase non-zero compares
// ASCII letters without case.
char* VxlRuvoSubString(const char* text, const char* part, int ignoreCase);
// Deletes, in place, the first entry of text that begins with entry
// (ignoring case; an entry starts the text or follows ";" or "&") up to and
// including the next ";" or to the end. 1 when an entry was deleted.
int VxlRuvoRemoveEntry(char* text, const char* entry);
