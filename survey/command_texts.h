// Every text the survey command writes about its run (messages, help, file
// names and the shell commands it runs), in one place.
#pragma once

namespace texts {

// Fixed places and names.
inline constexpr char kProgramDir[] = SURVEY_PROGRAM_DIR;  // "/opt/vexlan/survey"
inline constexpr char kProgramName[] = "survey";
inline constexpr char kReportDir[] = "/var/vexlan/survey";
inline constexpr char kTempTemplate[] = "/tmp/Survey.XXXXXX";
inline constexpr char kWebDaemon[] = "kellid";
inline constexpr char kStampFormat[] = "%Y-%m-%d-%H-%M-%S";
inline constexpr char kReportNameFormat[] = "/var/vexlan/survey/survey%s.txt";
inline constexpr char kCompareNameFormat[] = "/var/vexlan/survey/compare%s.txt";

// Messages.
inline constexpr char kNotRoot[] = "ERROR: Sorry this program can only be run by root.\n";
inline constexpr char kCompareNeedsFile[] =
    "survey: The -c option must be followed by atleast one file name\n";
inline constexpr char kOutputNeedsFile[] = "survey: The -o option must be followed by a file name\n";
inline constexpr char kScheduleNeedsTime[] = "survey: The -s option must be followed by a time\n";
inline constexpr char kLevelNeedsValue[] = "survey: The -v option must be followed by a Level\n";
inline constexpr char kLevelRange[] = "survey: Level must 1 to 5\n";
inline constexpr char kCompareOnlyOne[] = "Comparing only one file.\n";
inline constexpr char kOutputOrTerminal[] =
    "Only one of the following options can be specified: o, t\n";
inline constexpr char kBadSchedule[] = "ERROR: Schedule parameter not formated correctly\n";
inline constexpr char kFileCreateError[] =
    "An error occoured while trying to create file to write to: %s\n";
inline constexpr char kAlreadyRunning[] = "survey:  %s is already running: Exiting\n";
inline constexpr char kNoProgramDir[] = "Could not change Directory to %s\n";
inline constexpr char kNoWebDaemon[] = "Could not stat the Web Deamon:  %s\n";
inline constexpr char kNoMemory[] = "Could not get Memory\n";
inline constexpr char kIoPrivilege[] = "ERROR: Can not set I/O Permission Level, error: %d\n";
inline constexpr char kNotVexlan[] = "ERROR: This program can only be run on a Vexlan Server.\n";

// Report headings written by the capture.
inline constexpr char kHardwareHeading[] = "Hardware Information";
inline constexpr char kStorageHeading[] = "Storage Information";
inline constexpr char kSoftwareHeading[] = "Software Information";

// Shell commands, as the shell runs them. Rewriting root's table drops only
// comment lines (first non-blank character '#'): a job with a trailing
// note stays.
inline constexpr char kUnscheduleListCommand[] =
    "/usr/bin/crontab -l 2>/dev/null | grep -v %s/%s | grep -v '^[[:blank:]]*#' >%s";
inline constexpr char kScheduleListCommand[] =
    "/usr/bin/crontab -l 2>/dev/null | grep -v '^[[:blank:]]*#' > %s 2>/dev/null";
inline constexpr char kScheduleAppendCommand[] = "echo '%s %s %s %s %s %s/%s' >> %s";
inline constexpr char kInstallTableCommand[] = "/usr/bin/crontab %s";
inline constexpr char kProcessCheckCommand[] =
    "ps -ef 2>/dev/null | grep %s 2>/dev/null | grep -v grep >/dev/null 2>&1";
inline constexpr char kStartDaemonCommand[] = "./%s&";
inline constexpr char kMakeReportDirCommand[] = "/bin/mkdir -p %s 2>/dev/null";

// The help text, one entry a line; the first takes the version and is read
// back by the web daemon, so its form is fixed.
inline constexpr char kHelpFirstLine[] = "Survey for Unix/Linux Version: %s \n";
inline constexpr const char* kHelpLines[] = {
    "Command line help:",
    "\tv Level         Increase verbosity of output, Level is integer 1..5",
    "\t                Level 1 is the least filter level, 5 is the most",
    "\ts mmhhddMMDD    Schedule automatic execution. mmhhddMMDD",
    "\t                mm=minute, hh=hour, dd=day, MM=month, DD=Day of Week",
    "\tu               Stop scheduling of survey running",
    "\tc File1 [file2] Compare a file to the current output or",
    "\t                if two files are specified compare the",
    "\t                files without generating a new report",
    "\tt               Output to the terminal",
    "\to File          Specify name to output to. Default is",
    "\t                /var/vexlan/survey/survey<date>.txt",
    "\tf               Forces the use of the file specified by",
    "\t                the -o option. If no -o option is specified",
    "\t                this option is ignored",
    "\tw               Starts the daemon that will enable viewing",
    "\t                of survey output through the web",
    "\t?,h             Display this help.  No other options will be",
    "\t                performed",
    "SEE \"man survey\" for more help",
    "",
};

}  // namespace texts
