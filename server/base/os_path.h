// Path helpers of the OS layer: a path split into drive, directory, name
// and extension, the reverse, and one character replaced throughout a text.
#pragma once

// Every (buffer, size) pair may be null; a null size means the buffer is
// large enough. Each given size becomes the part's length + 1. 1 when every
// part that had a buffer was written.
int OSSplitPath(const char* path, char* drive, int* driveSize, char* directory, int* directorySize, char* name,
                int* nameSize, char* extension, int* extensionSize);
// drive + directory + name + extension (null parts skipped) into
// destination while it fits; *size becomes the full length + 1. 1 when every
// given part was appended, 0 without a size.
int OSMakePath(char* destination, int* size, const char* drive, const char* directory, const char* name,
               const char* extension);
char* VxlRuvoStringCharSubstitution(char* text, char oldChar, char newChar);
