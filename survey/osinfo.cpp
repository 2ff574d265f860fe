// Operating-system information of the running system: the nineteen texts,
// the distribution's vendor and version, and the report's software part.
#include "survey/osinfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "survey/report_writer.h"
#include "survey/status.h"

namespace {

// Where each text comes from, in the record's order.
struct TextSource {
  // Null where kind is 0. Such an entry must not reach Capture, which treats every kind but
  // kGetDataFile as a command.
  const char* source;
  int kind;  // kGetDataFile or kGetDataCommand; 0 = computed here
};

// Indexed by OSInfoText, so the rows must stay in the order of that enum. Swapping two rows would
// file one source's text under another's title.
constexpr TextSource kSources[kOSTextCount] = {
    {"/bin/uname -a", kGetDataCommand},
    {nullptr, 0},  // Getdistversion
    {nullptr, 0},  // Getdistvendor
    {"/proc/version", kGetDataFile},
    {"/usr/bin/uptime", kGetDataCommand},
    {"/etc/fstab", kGetDataFile},
    {"/bin/mount", kGetDataCommand},
    {"/bin/df -h -a -T", kGetDataCommand},
    {"/etc/modules.conf", kGetDataFile},  // else kOldModuleConfig
    {"/bin/rpm -qa", kGetDataCommand},
    {"/sbin/ifconfig", kGetDataCommand},
    {"/sbin/lsmod", kGetDataCommand},
    {"/var/log/boot.log", kGetDataFile},
    {"/bin/dmesg", kGetDataCommand},
    {"/var/log/dmesg", kGetDataFile},
    {"/proc/meminfo", kGetDataFile},
    {"/bin/ps -A -o pid -o user -o args -o pcpu -o size -o time -o tty", kGetDataCommand},
    {"/sbin/route", kGetDataCommand},
    {"/sbin/swapon -s", kGetDataCommand},
};
constexpr char kOldModuleConfig[] = "/etc/conf.modules";

// The capture order: the kernel name line, the kernel version, the vendor,
// the distribution version, then the rest in the record's order.
constexpr OSInfoText kCaptureOrder[kOSTextCount] = {
    kOSKernelNameLine, kOSKernelVersion, kOSDistVendor, kOSDistVersion, kOSUptime,
    kOSFstab,          kOSMounts,        kOSDiskUsage,  kOSModuleConfig, kOSPackages,
    kOSInterfaces,     kOSLoadedModules, kOSBootLog,    kOSKernelRing,   kOSKernelBootRing,
    kOSMemInfo,        kOSProcesses,     kOSRoutes,     kOSSwap,
};

constexpr char kMandrakeRelease[] = "/etc/mandrake-release";
constexpr char kRedHatRelease[] = "/etc/redhat-release";
constexpr char kTurboLinuxRelease[] = "/etc/turbolinux-release";
constexpr char kSuSERelease[] = "/etc/SuSE-release";
constexpr char kCalderaIssue[] = "/etc/.issue";
constexpr char kUnknownText[] = "Unknown\n";

// Vendor tests after the Mandrake/Red Hat pair; a later hit replaces an
// earlier one.
struct VendorFile {
  const char* path;
  const char* vendor;
};
constexpr VendorFile kLaterVendors[] = {
    {kTurboLinuxRelease, "TurboLinux\n"},
    {kSuSERelease, "SuSE\n"},
    {kCalderaIssue, "Caldera\n"},
};
// Tried in this order by Getdistversion, where the first file that opens decides.
constexpr const char* kVersionFiles[] = {kRedHatRelease, kTurboLinuxRelease, kSuSERelease, kCalderaIssue};
constexpr std::size_t kVersionReadLimit = 65536;

// The software part's layout. A step is written at its level or above
// (level 1: always).
enum StepKind { kHeading, kBlock, kTwoColumnBlock, kBlockUnlessSuSE };
struct Step {
  StepKind kind;
  int level;
  const char* title;
  // Headings carry kOSTextCount, one past the last text. PrintOSInfo moves on after a heading
  // before it would use this as an index.
  OSInfoText text;  // blocks only
};
// Rows are written in this order. A heading's level must not be above the lowest level among its
// blocks, or a block would appear under the previous heading. At level 3 the booting heading is
// written with both ring buffers, while the boot log waits for level 5.
constexpr Step kLayout[] = {
    {kHeading, 1, "OS Information", kOSTextCount},
    {kBlock, 1, "OS Vendor:", kOSDistVendor},
    {kBlock, 1, "OS Distribution:", kOSDistVersion},
    {kBlock, 1, "OS Name:", kOSKernelNameLine},
    {kBlock, 1, "OS Version:", kOSKernelVersion},
    {kBlock, 1, "System Uptime:", kOSUptime},
    {kHeading, 1, "Modules", kOSTextCount},
    {kBlock, 1, "Loaded Modules:", kOSLoadedModules},
    {kBlock, 4, "Module Configuration:", kOSModuleConfig},
    {kHeading, 1, "FileSystem Information", kOSTextCount},
    {kBlock, 1, "Mounted Filesystems:", kOSMounts},
    {kBlock, 3, "Filesystem usage:", kOSDiskUsage},
    {kBlock, 3, "Filesytem static information:", kOSFstab},
    {kHeading, 1, "Network Information", kOSTextCount},
    {kBlock, 1, "Configured Interfaces:", kOSInterfaces},
    {kBlock, 3, "Routing Information:", kOSRoutes},
    {kHeading, 5, "Installed Packages", kOSTextCount},
    {kTwoColumnBlock, 5, "RedHat Package Manager:", kOSPackages},
    {kHeading, 3, "Booting Log/Kernel Buffer", kOSTextCount},
    {kBlock, 5, "Boot Log:", kOSBootLog},
    {kBlockUnlessSuSE, 3, "Kernel Boot Ring Buffer:", kOSKernelBootRing},
    {kBlock, 3, "Kernel Ring Buffer:", kOSKernelRing},
    {kHeading, 1, "Memory", kOSTextCount},
    {kBlock, 1, "Memory Info:", kOSMemInfo},
    {kBlock, 1, "Swap:", kOSSwap},
    {kHeading, 3, "Process Information", kOSTextCount},
    {kBlock, 3, "Currently Running Processes:", kOSProcesses},
};

std::string fileRoot;  // tests only; empty on a real run

// Plain joining: root "/tmp/r" and "/etc/fstab" give "/tmp/r/etc/fstab".
std::string Resolve(const char* path) { return fileRoot.empty() ? std::string(path) : fileRoot + path; }

// Whether a file opens read-only (the descriptor is closed again).
bool Opens(const char* path) {
  int fd = -1;
  // Any failure to open counts as absent, a missing permission as well as a missing file.
  if (OpenFileToRead(&fd, path) != kStatusOk) return false;
  close(fd);
  return true;
}

// Uses malloc because FreeOSInfo releases the texts with free. length excludes the terminator
// added here.
char* Copy(const char* text, std::size_t length, int* status) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) {
    *status = kStatusNoMemory;
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  *status = kStatusOk;
  return copy;
}

// The status is dropped; GetOSInfo only looks at whether the text is null.
char* Capture(const TextSource& from) {
  int status = 0;
  // Only file paths get the test root; commands run as they are written in the table.
  if (from.kind == kGetDataFile) return GetData(&status, Resolve(from.source).c_str(), kGetDataFile);
  return GetData(&status, from.source, kGetDataCommand);
}

}  // namespace

namespace osinfo_testing {
// A std::string cannot be assigned a null pointer, so null becomes the empty root.
void SetFileRoot(const char* root) { fileRoot = root ? root : ""; }
}  // namespace osinfo_testing

// Applies the test root itself, so callers pass the plain path; a resolved one would be prefixed
// twice. *fd is written only on success, and the caller then closes it.
int OpenFileToRead(int* fd, const char* path) {
  if (!fd || !path) return kStatusBadArgument;
  // Cleared so that a nonzero value below can only come from this open.
  errno = 0;
  int d = open(Resolve(path).c_str(), O_RDONLY);
  if (d < 0) return errno != 0 ? errno : kStatusSourceFailed;
  *fd = d;
  return kStatusOk;
}

char* Getdistvendor(int* status) {
  int ignored = 0;
  // The code below and Copy write *status without testing it.
  if (!status) status = &ignored;
  const char* vendor = nullptr;
  // Mandrake is tested first, so a system that has both release files is reported as Mandrake.
  if (Opens(kMandrakeRelease)) {
    vendor = "Mandrake\n";
  } else if (Opens(kRedHatRelease)) {
    vendor = "RedHat\n";
  }
  // There is no break, so the last hit wins: with both the Red Hat and SuSE files present the
  // vendor is "SuSE\n".
  for (const VendorFile& f : kLaterVendors)
    if (Opens(f.path)) vendor = f.vendor;
  if (!vendor) vendor = kUnknownText;
  return Copy(vendor, std::strlen(vendor), status);
}

// Gives the content of the first version file that opens. Once one has opened, running out of
// memory or failing to read ends the search with null; later files are not tried.
char* Getdistversion(int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  for (const char* path : kVersionFiles) {
    int fd = -1;
    if (OpenFileToRead(&fd, path) != kStatusOk) continue;
    // malloc, not a container: running out of memory is a status here.
    char* text = static_cast<char*>(std::malloc(kVersionReadLimit + 1));
    if (!text) {
      close(fd);
      *status = kStatusNoMemory;
      return nullptr;
    }
    // One read of at most kVersionReadLimit bytes; a longer file is cut there. The byte allocated
    // beyond the limit leaves room for the terminator at text[n].
    ssize_t n = read(fd, text, kVersionReadLimit);
    close(fd);
    if (n < 0) {
      std::free(text);
      *status = kStatusNothingRead;
      return nullptr;
    }
    text[n] = '\0';
    // Gives back the unused part: a 30-byte file shrinks from 65537 bytes to 31. If realloc fails,
    // the old block stays valid and is returned at its full size.
    if (char* fitted = static_cast<char*>(std::realloc(text, static_cast<std::size_t>(n) + 1))) text = fitted;
    *status = kStatusOk;
    return text;
  }
  return Copy(kUnknownText, std::strlen(kUnknownText), status);
}

// Sets every pointer without releasing what was there. The record therefore needs no initialising,
// but one already filled must go through FreeOSInfo first.
void GetOSInfo(OSInfo* info) {
  if (!info) return;
  for (OSInfoText which : kCaptureOrder) {
    int status = 0;
    char*& text = info->text[which];
    switch (which) {
      case kOSDistVendor:
        text = Getdistvendor(&status);
        break;
      case kOSDistVersion:
        text = Getdistversion(&status);
        break;
      case kOSModuleConfig:
        text = Capture(kSources[which]);
        // The older path is tried only when the first gave no text.
        if (!text) text = Capture({kOldModuleConfig, kGetDataFile});
        break;
      default:
        text = Capture(kSources[which]);
        break;
    }
  }
}

// Consumes the record: the texts are released even when out is null and nothing is written, so a
// record can be printed only once.
void PrintOSInfo(OSInfo* info, FILE* out) {
  if (!info) return;
  if (out) {
    for (const Step& step : kLayout) {
      if (!AtLevel(step.level)) continue;
      // Checks for the release file at print time and does not consult the captured vendor text.
      if (step.kind == kBlockUnlessSuSE && Opens(kSuSERelease)) continue;
      if (step.kind == kHeading) {
        PrintHeader2(step.title, out);
        continue;
      }
      // The title is written even when the text is absent, and the record printers then receive
      // null.
      PrintHeader3(step.title, out);
      if (step.kind == kTwoColumnBlock) {
        Print2ColumnOSRecord(info->text[step.text], out);
      } else {
        PrintOSRecord(info->text[step.text], out);
      }
    }
  }
  FreeOSInfo(info);
}

void FreeOSInfo(OSInfo* info) {
  if (!info) return;
  // Iterating by reference clears the pointers in the record itself, so a second call only frees
  // nulls, which does nothing.
  for (char*& t : info->text) {
    std::free(t);
    t = nullptr;
  }
}
