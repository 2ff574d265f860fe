// The locked open that every shared file of the server goes through: the
// configuration file, INI files, extension files, the debug file, cache
// files. Other instances of the server on the machine take the same locks.
#pragma once

// path: backslashes become slashes. flags: open(2) flags. lockType:
// F_RDLCK, F_WRLCK or F_UNLCK over the whole file. waitSeconds: how long a
// lock held elsewhere is retried (0: one attempt). Descriptor or -1.
int VxlRuvoOpenSharedFileWithWait(const char* path, int flags, int lockType, int permission, int waitSeconds);
