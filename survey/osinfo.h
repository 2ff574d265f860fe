// Operating-system information: nineteen captured texts of the running
// system (never of a machine image) and the software sections of the report.
#pragma once
#include <cstdio>

// Index of each text in OSInfo::text, in the record's fixed order.
enum OSInfoText {
  kOSKernelNameLine,     // "/bin/uname -a"
  kOSDistVersion,        // Getdistversion
  kOSDistVendor,         // Getdistvendor
  kOSKernelVersion,      // "/proc/version"
  kOSUptime,             // "/usr/bin/uptime"
  kOSFstab,              // "/etc/fstab"
  kOSMounts,             // "/bin/mount"
  kOSDiskUsage,          // "/bin/df -h -a -T"
  kOSModuleConfig,       // "/etc/modules.conf", else "/etc/conf.modules"
  kOSPackages,           // "/bin/rpm -qa"
  kOSInterfaces,         // "/sbin/ifconfig"
  kOSLoadedModules,      // "/sbin/lsmod"
  kOSBootLog,            // "/var/log/boot.log"
  kOSKernelRing,         // "/bin/dmesg"
  kOSKernelBootRing,     // "/var/log/dmesg"
  kOSMemInfo,            // "/proc/meminfo"
  kOSProcesses,          // "/bin/ps -A -o pid ..."
  kOSRoutes,             // "/sbin/route"
  kOSSwap,               // "/sbin/swapon -s"
  kOSTextCount
};

struct OSInfo {
  char* text[kOSTextCount];  // each absent (null) or owned (malloc'ed)
};

// Fills every text; a text that cannot be had stays absent.
void GetOSInfo(OSInfo* info);
// Writes the software sections at filterLevel, then releases the texts.
void PrintOSInfo(OSInfo* info, FILE* out);
// Releases all nineteen texts and leaves them absent.
void FreeOSInfo(OSInfo* info);

// The distribution's vendor ("SuSE\n", ...) and version text, newly
// allocated; *status 0, 34001 (no memory) or 34007 (version: read failed).
char* Getdistvendor(int* status);
char* Getdistversion(int* status);

// 0 with *fd open read-only; the system error number, or 34004.
int OpenFileToRead(int* fd, const char* path);

namespace osinfo_testing {
// Prefixes the files this module reads (release files, captured files) with
// a directory, so tests can stand in for /etc and /proc. null restores.
void SetFileRoot(const char* root);
}  // namespace osinfo_testing
