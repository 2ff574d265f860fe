// The web daemon's single-instance lock: a pid file in the server's data
// directory, held with an exclusive lock for the daemon's whole life. The
// daemon takes it at start; the collector asks it before starting one.
#pragma once

inline constexpr char kDaemonDataDirectory[] = "/var/spool/vexlan/wbem";
inline constexpr char kDaemonLockFile[] = "kellid.pid";

// Takes the lock in DIRECTORY (created when missing) and writes the
// caller's pid into the file. The descriptor (>= 0, close-on-exec) holds the
// lock until the process ends; -1 when another process holds it, -2 when
// the file cannot be made or locked.
int DaemonLockAcquire(const char* directory);
// 1 when some process holds the lock in DIRECTORY, else 0 (no file, or free).
int DaemonLockHeld(const char* directory);
