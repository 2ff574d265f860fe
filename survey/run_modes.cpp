// The survey command's run modes. Capture runs in two phases: every data
// source is collected first, then the section writers print the report in
// their fixed order, then everything is released.
#include "survey/run_modes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/command.h"
#include "platform/machine.h"
#include "platform/recording.h"
#include "report/daemon_lock.h"
#include "survey/command_texts.h"
#include "survey/compare.h"
#include "survey/identity.h"
#include "survey/iml.h"
#include "survey/nvram.h"
#include "survey/options.h"
#include "survey/osinfo.h"
#include "survey/pci.h"
#include "survey/report_writer.h"
#include "survey/resilient_memory.h"
#include "survey/sections_rom.h"
#include "survey/sections_system.h"
#include "survey/sit.h"
#include "survey/smbios.h"
#include "survey/status.h"
#include "survey/storage.h"
#include "survey/temp_file.h"

namespace {

constexpr int kExitFailure = 255;
constexpr int kIoPrivilegeLevel = 3;
constexpr std::size_t kReportPathSize = 100;
constexpr std::size_t kSerialSize = 18;

// Continue with the run (as opposed to an exit status).
constexpr int kContinue = -1;

// Whether this run's capture got as far as its report (a recording says
// when it holds only what was read before the collector stopped).
bool captureWritten = false;

// SURVEY_RECORD=<dir>: what the capture reads is also written to <dir> as a
// machine source; a failure to write it is told on stderr and changes
// nothing else of the run.
int CaptureRecorded(platform::Machine& machine, const SurveyOptions& o) {
  const char* dir = std::getenv("SURVEY_RECORD");
  if (!dir || !*dir) return CompareOrCapture(o);
  platform::Recording recording(machine, dir);
  const int status = CompareOrCapture(o);
  std::string error;
  if (recording.Finish(&error) != 0) {
    std::fprintf(stderr, "survey: the recording could not be written: %s\n", error.c_str());
  } else if (!captureWritten) {
    std::fprintf(stderr, "survey: the capture stopped; %s holds what was read before it stopped\n", dir);
  }
  return status;
}

// Fixed commands go through the shell.
using platform::RunShell;

// An output stream: standard output (never closed here) or a file we own.
class Output {
 public:
  Output() = default;
  ~Output() { Close(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void AttachTerminal() { stream_ = stdout; }
  void AttachFile(FILE* stream, std::string path) {
    stream_ = stream;
    owned_ = true;
    path_ = std::move(path);
  }
  FILE* stream() const { return stream_; }
  // The report's path, or none for the terminal.
  const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }
  void Close() {
    if (!stream_) return;
    if (owned_) {
      std::fclose(stream_);
    } else {
      std::fflush(stream_);
    }
    stream_ = nullptr;
    owned_ = false;
  }

 private:
  FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string path_;
};

// Attaches a stream to an opened descriptor. kContinue, or the exit status.
int AttachDescriptor(int fd, const std::string& path, Output* out) {
  FILE* stream = fdopen(fd, "w");
  if (!stream) {
    const int error = errno;
    close(fd);
    printFileCreateErr(error);
    return 0;
  }
  out->AttachFile(stream, path);
  return kContinue;
}

// -t, -o File (with -f), or a new time-stamped name in the report directory.
// A report is never overwritten without -f. kContinue, or the exit status.
int OpenOutput(const SurveyOptions& o, Output* out) {
  if (o.terminal) {
    out->AttachTerminal();
    return kContinue;
  }
  if (o.output) {
    const char* file = o.outputFile.c_str();
    int fd = open(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST && o.force) {
      fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (fd < 0) {
      printFileCreateErr(errno);
      return kExitFailure;
    }
    return AttachDescriptor(fd, o.outputFile, out);
  }

  RunShell(Formatted(texts::kMakeReportDirCommand, texts::kReportDir));
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, texts::kStampFormat, &local);
  std::unique_ptr<char, decltype(&std::free)> path(
      static_cast<char*>(std::malloc(kReportPathSize)), &std::free);
  if (!path) {
    std::fputs(texts::kNoMemory, stderr);
    return kExitFailure;
  }
  std::snprintf(path.get(), kReportPathSize,
                o.compareOne ? texts::kCompareNameFormat : texts::kReportNameFormat, stamp);
  const int fd = open(path.get(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    printFileCreateErr(errno);
    return kExitFailure;
  }
  return AttachDescriptor(fd, path.get(), out);
}

// A source that gives no data but status 0 still counts as missing.
template <typename T>
void MarkMissing(const T* data, int* status) {
  if (!data && *status == kStatusOk) *status = kStatusMissingData;
}

// Everything one capture collects, with each source's status.
struct CaptureData {
  PCIFunctionRecord* pci = nullptr;
  int pciStatus = 0;
  ResilientMemoryInformation* resilient = nullptr;
  int resilientStatus = 0;
  EVRecord* variables = nullptr;
  int variablesStatus = 0;
  char serial[kSerialSize] = {};
  int serialStatus = 0;
  IMLEntry* log = nullptr;
  int logStatus = 0;
  StorageRoot arrays{};
  StorageRoot fibreChannel{};
  StorageRoot ciss{};
  ScsiRecord* scsi = nullptr;  // the SCSI list stays empty
  OSInfo os{};
  std::unique_ptr<SITData> sit = std::make_unique<SITData>();  // zeroed, 34,830 bytes
  int sitStatus = 0;
  SmbiosTableInfo smbios{};
  int smbiosStatus = 0;

  void Collect() {
    pci = GetPCIData(&pciStatus);
    MarkMissing(pci, &pciStatus);
    resilient = GetResilientMemoryInformation(&resilientStatus);
    MarkMissing(resilient, &resilientStatus);
    variables = GetEVData(&variablesStatus);
    MarkMissing(variables, &variablesStatus);
    serialStatus = GetSerialNumber(serial);
    log = GetIMLData(&logStatus);
    MarkMissing(log, &logStatus);
    GetIDAInfo(&arrays);
    GetFibreChannelInfo(&fibreChannel);
    GetCcissInfo(&ciss);
    CheckDriveStatus(&arrays);
    CheckDriveStatus(&fibreChannel);
    CheckDriveStatus(&ciss);
    GetOSInfo(&os);
    sitStatus = GetSITData(sit.get());
    smbiosStatus = _smblist_SmbiosTableInfoOpen(&smbios, kSmbCaptureFlags);
  }

  void Write(const char* path, FILE* out) {
    SITData* table = sit.get();
    PrintCopyrightHeader(path, out);
    PrintHeader1(texts::kHardwareHeading, out);
    PrintSystemInfo(table, sitStatus, &smbios, smbiosStatus, serial, serialStatus,
                    variablesStatus, out);
    PrintVeltaEnclosureInformation(variables, variablesStatus, out, &smbios, smbiosStatus);
    PrintProcessorInfo(table, sitStatus, &smbios, smbiosStatus, out);
    PrintMemoryInfo(table, sitStatus, &smbios, smbiosStatus, resilient, resilientStatus, out);
    PrintROMInfo(table, sitStatus, &smbios, smbiosStatus, variables, variablesStatus, out);
    PrintPCIInfo(pci, pciStatus, out);
    if (AtLevel(3)) {
      PrintLegacyPortInfo(variables, variablesStatus, out);
      PrintASRInfo(variables, variablesStatus, out);
      PrintIMLInfo(log, logStatus, out);
    }
    if (AtLevel(5)) PrintMicroCodeInfo(table, sitStatus, &smbios, smbiosStatus, out);
    PrintHeader1(texts::kStorageHeading, out);
    PrintIDAStorageData(&arrays, out);
    PrintIDAStorageData(&fibreChannel, out);
    PrintIDAStorageData(&ciss, out);
    PrintSCSIData(scsi, out);
    PrintHeader1(texts::kSoftwareHeading, out);
    PrintOSInfo(&os, out);
  }

  void Release() {
    CleanUpPCIData(pci);
    pci = nullptr;
    FreeResilientMemoryInformation(resilient);
    resilient = nullptr;
    CleanUpEVData(variables);
    variables = nullptr;
    CleanUpIMLData(log);
    log = nullptr;
    CleanUpStorageData(&arrays);
    CleanUpStorageData(&fibreChannel);
    CleanUpStorageData(&ciss);
    // The writers have released the texts and the tables are no longer
    // read; let go of whatever is left so nothing leaks.
    FreeOSInfo(&os);
    _smblist_SmbiosTableInfoClose(&smbios);
  }
};

}  // namespace

void printSurveyHelp(FILE* out) {
  std::fprintf(out, texts::kHelpFirstLine, kSurveyVersion);
  std::fprintf(out, "%s\n", kCopyrightLine);
  for (const char* line : texts::kHelpLines) std::fprintf(out, "%s\n", line);
}

void printFileCreateErr(int error) {
  std::fprintf(stderr, texts::kFileCreateError, std::strerror(error));
}

int Unschedule() {
  ScopedTempFile table;
  if (const int error = table.Create()) {
    printFileCreateErr(error);
    return 0;
  }
  table.CloseFd();
  RunShell(Formatted(texts::kUnscheduleListCommand, texts::kProgramDir, texts::kProgramName,
                  table.path()));
  RunShell(Formatted(texts::kInstallTableCommand, table.path()));
  return 0;
}

int Schedule(const char* text) {
  ScheduleFields when;
  if (getschedule(text, &when) != 0) {
    std::fputs(texts::kBadSchedule, stderr);
    return kExitFailure;
  }
  ScopedTempFile table;
  if (const int error = table.Create()) {
    printFileCreateErr(error);
    return 0;
  }
  table.CloseFd();
  RunShell(Formatted(texts::kScheduleListCommand, table.path()));
  // The fields are digits or '*' only (getschedule), so they are safe in quotes.
  RunShell(Formatted(texts::kScheduleAppendCommand, when.field[0], when.field[1], when.field[2],
                  when.field[3], when.field[4], texts::kProgramDir, texts::kProgramName,
                  table.path()));
  RunShell(Formatted(texts::kInstallTableCommand, table.path()));
  return 0;
}

int StartWebDaemon() {
  // The daemon's own pid-file lock decides, not the process list.
  if (DaemonLockHeld(kDaemonDataDirectory)) {
    std::fprintf(stderr, texts::kAlreadyRunning, texts::kWebDaemon);
    return kExitFailure;
  }
  if (chdir(texts::kProgramDir) != 0) {
    std::fprintf(stderr, texts::kNoProgramDir, texts::kProgramDir);
    return kExitFailure;
  }
  struct stat st;
  if (stat(texts::kWebDaemon, &st) != 0) {
    std::fprintf(stderr, texts::kNoWebDaemon, texts::kWebDaemon);
    return kExitFailure;
  }
  RunShell(Formatted(texts::kStartDaemonCommand, texts::kWebDaemon));
  return 0;
}

int CompareOrCapture(const SurveyOptions& o) {
  // A one-file comparison captures into a temporary file first; the output
  // chosen below then receives the comparison.
  ScopedTempFile captureFile;
  Output capture;
  if (o.compareOne) {
    if (const int error = captureFile.Create()) {
      printFileCreateErr(error);
      return 0;
    }
    const int status = AttachDescriptor(captureFile.ReleaseFd(), captureFile.path(), &capture);
    if (status != kContinue) return status;
  }

  Output output;
  if (const int status = OpenOutput(o, &output); status != kContinue) return status;

  if (o.compareTwo) {
    PrintCopyrightHeader(output.path(), output.stream());
    CompareFiles(o.file1.c_str(), o.file2.c_str(), output.stream());
    return 0;
  }

  FILE* reportStream = o.compareOne ? capture.stream() : output.stream();
  const char* reportPath = o.compareOne ? capture.path() : output.path();

  if (const int error = platform::RequestIoPrivilege(kIoPrivilegeLevel)) {
    std::fprintf(stderr, texts::kIoPrivilege, error);
    return 0;
  }
  if (!IsMachineVexlan()) {
    std::fputs(texts::kNotVexlan, reportStream);
    std::fputs(texts::kNotVexlan, stdout);
    return kExitFailure;
  }

  CaptureData data;
  data.Collect();
  data.Write(reportPath, reportStream);
  captureWritten = true;
  if (o.compareOne) {
    capture.Close();
    PrintCopyrightHeader(output.path(), output.stream());
    CompareFiles(captureFile.path(), o.file1.c_str(), output.stream());
    captureFile.Remove();
  } else {
    output.Close();
  }
  data.Release();
  return 0;
}

int SurveyMain(int argc, char** argv) {
  // The machine is chosen once, before anything reads it.
  std::unique_ptr<platform::Machine> machine = platform::Machine::FromEnvironment();
  platform::CurrentMachineScope current(*machine);
  if (getuid() != 0) {
    std::fputs(texts::kNotRoot, stderr);
    std::fputs(texts::kNotRoot, stdout);
    return 0;
  }

  SurveyOptions options;
  const ParseError error = ParseOptions(argc, argv, &options, stdout);
  if (error != ParseError::kNone) {
    std::fputs(ParseErrorMessage(error), stderr);
    printSurveyHelp(stdout);
    return kExitFailure;
  }
  if (options.levelGiven) filterLevel = options.level;

  switch (DecideRunMode(options)) {
    case RunMode::kHelp:
      printSurveyHelp(stdout);
      return 0;
    case RunMode::kUnschedule:
      return Unschedule();
    case RunMode::kSchedule:
      return Schedule(options.scheduleText.c_str());
    case RunMode::kWeb:
      return StartWebDaemon();
    case RunMode::kOutputConflict:
      std::fputs(texts::kOutputOrTerminal, stderr);
      return kExitFailure;
    case RunMode::kCompareTwo:
      if (!options.compareOne) return CompareOrCapture(options);
      return CaptureRecorded(*machine, options);
    case RunMode::kCapture:
      return CaptureRecorded(*machine, options);
  }
  return 0;
}
