// Running the collector and crontab for the survey pages, and the captures
// and comparisons they start from the web.
#include "web/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "server/base/os_layer.h"
#include "web/survey_tags.h"

namespace {

// Runs the survey program as a child process and turns its outcome into a result code and a file
// name. A capture or comparison first creates its output file, then has RunSurveyChild spawn the
// program with that path, and keeps the file only if the child exits with 0 and leaves something
// in it. RunSurveyChild wires up the standard streams, lets Exchange move the data and then reaps
// the child. The shared captureRunning flag is taken through SurveyCaptureTurn, not by the two
// functions themselves, so their caller has to hold the turn.
constexpr char kFixedPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr char kMachineVariable[] = "SURVEY_MACHINE";
constexpr char kCaptureBusyText[] = "A capture or comparison is already running. Please try again when it has finished.";
constexpr char kCaptureFailedText[] = "The survey command failed; no report was written.";
constexpr char kCaptureNoFileText[] = "The report file could not be created.";

// Written once before the server starts, read-only afterwards.
std::string programPath = kSurveyProgram;
// Set while a capture or comparison runs (process-wide by design).
std::atomic<bool> captureRunning{false};

// The spawn's file actions and attributes, destroyed at scope end.
class SpawnSetup {
 public:
  // Each init is recorded separately, so that the destructor destroys just the objects that were
  // set up.
  SpawnSetup() {
    actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributesOk_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesOk_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ok() const { return actionsOk_ && attributesOk_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actionsOk_ = false;
  bool attributesOk_ = false;
};

// Feeds INPUT to WRITE_FD and collects each READ_FD into its text until
// every end is done; a descriptor of -1 takes no part. Closes them all.
void Exchange(int writeFd, const std::string* input, int readFd[2], std::string* text[2]) {
  size_t written = 0;
  // With nothing to send, closing at once gives the child end of file on its input.
  if (writeFd >= 0 && (input == nullptr || input->empty())) {
    close(writeFd);
    writeFd = -1;
  }
  char chunk[4096];
  // An end leaves the loop when its descriptor becomes -1. Both outputs are polled together, so a
  // child that fills its error pipe is not left stuck while its standard output is being awaited.
  while (writeFd >= 0 || readFd[0] >= 0 || readFd[1] >= 0) {
    pollfd fds[3];
    int owner[3];
    nfds_t n = 0;
    // owner maps a poll slot back to its end: -1 for the input, otherwise the index into readFd
    // and text.
    if (writeFd >= 0) owner[n] = -1, fds[n++] = {writeFd, POLLOUT, 0};
    for (int r = 0; r < 2; ++r)
      if (readFd[r] >= 0) owner[n] = r, fds[n++] = {readFd[r], POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Tests for any event, not just the requested one: a hangup or error must reach the read or
      // write below, whose result closes the end.
      if (fds[i].revents == 0) continue;
      if (owner[i] < 0) {
        ssize_t k = write(writeFd, input->data() + written, input->size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        // Closing after the last byte tells the child that its input is complete. A real write
        // error gives up the input only; the outputs are still collected.
        if ((k < 0 && errno != EINTR && errno != EAGAIN) || written == input->size()) {
          close(writeFd);
          writeFd = -1;
        }
      } else {
        int r = owner[i];
        ssize_t k = read(readFd[r], chunk, sizeof chunk);
        if (k > 0) {
          text[r]->append(chunk, static_cast<size_t>(k));
        } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(readFd[r]);
          readFd[r] = -1;
        }
      }
    }
  }
  if (writeFd >= 0) close(writeFd);
  for (int r = 0; r < 2; ++r)
    if (readFd[r] >= 0) close(readFd[r]);
}

// The child's output file: a regular file holding something.
bool HoldsReport(const char* path) {
  struct stat status {};
  // The file exists before the child runs, so existence proves nothing and the size has to be
  // checked. lstat keeps a symbolic link from counting as a report.
  return lstat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

int MakeDirectory(const char* directory) {
  // An existing path counts as success whatever its kind; creating the file in it fails later if
  // it is no directory. Parent directories are not created.
  if (mkdir(directory, 0755) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

const char* SurveyProgramPath() { return programPath.c_str(); }
// Null restores the default. Assigning may invalidate a pointer obtained earlier from
// SurveyProgramPath.
void SetSurveyProgramPath(const char* path) { programPath = path != nullptr ? path : kSurveyProgram; }

// Returns 0 once the child has run and been reaped, even if it failed, so callers must check
// exitStatus as well. Any other return is an errno value. Blocks without a time limit until the
// child is done.
int RunSurveyChild(const char* program, const char* const* argv, SurveyChildRun* run) {
  if (program == nullptr || argv == nullptr || argv[0] == nullptr || run == nullptr) return EINVAL;
  run->exitStatus = -1;
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  // A pipe is made just for the streams the caller asked for; the others go to /dev/null.
  // Close-on-exec keeps these ends out of children started meanwhile by other threads, where a
  // stray write end would delay end of file.
  if (run->input != nullptr && pipe2(inPipe, O_CLOEXEC) != 0) return errno;
  OSDescriptor inRead(inPipe[0]), inWrite(inPipe[1]);
  if (run->output != nullptr && pipe2(outPipe, O_CLOEXEC) != 0) return errno;
  OSDescriptor outRead(outPipe[0]), outWrite(outPipe[1]);
  int errPipe[2] = {-1, -1};
  if (run->errors != nullptr && pipe2(errPipe, O_CLOEXEC) != 0) return errno;
  OSDescriptor errRead(errPipe[0]), errWrite(errPipe[1]);

  SpawnSetup setup;
  if (!setup.ok()) return ENOMEM;
  posix_spawn_file_actions_t* actions = setup.actions();
  // Holds the first failure, after which the remaining steps are skipped. The child performs the
  // actions in the order they are added, so the pipe ends must be duplicated to 0, 1 and 2 before
  // everything from 3 up is closed.
  int error = 0;
  if (inRead.get() >= 0)
    error = posix_spawn_file_actions_adddup2(actions, inRead.get(), 0);
  else
    error = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) {
    if (outWrite.get() >= 0)
      error = posix_spawn_file_actions_adddup2(actions, outWrite.get(), 1);
    else
      error = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (error == 0) {
    if (errWrite.get() >= 0)
      error = posix_spawn_file_actions_adddup2(actions, errWrite.get(), 2);
    else
      error = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Whatever the daemon holds open (sockets, files) stays out of the child,
  // even a descriptor another library opened without close-on-exec.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (error == 0) error = OSSetChildSpawnSignals(setup.attributes());
  if (error != 0) return error;

  // A fixed environment: the search path, and the machine image when the
  // daemon runs over one.
  std::string machine;
  if (const char* image = getenv(kMachineVariable)) machine = std::string(kMachineVariable) + "=" + image;
  std::string path = kFixedPath;
  // The last slot stays null to end the list; without a machine image the list already ends at
  // slot 1. The entries point into path and machine, which must stay unchanged until the spawn.
  char* envp[3] = {path.data(), nullptr, nullptr};
  if (!machine.empty()) envp[1] = machine.data();

  pid_t child = -1;
  error = posix_spawn(&child, program, actions, setup.attributes(), const_cast<char* const*>(argv), envp);
  // The child has its own copies now. If the daemon kept the write ends of the output pipes,
  // Exchange would never see end of file and would not return.
  inRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  if (error != 0) return error;
  // The descriptors move into the exchange, which closes them.
  int readFds[2] = {outRead.release(), errRead.release()};
  std::string* texts[2] = {run->output, run->errors};
  Exchange(inWrite.release(), run->input, readFds, texts);

  int status = 0;
  // Comes after the exchange, because a child blocked on a full pipe would never exit. A signal
  // interrupting the wait just repeats it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  // A child ended by a signal gives -1, which callers testing for 0 treat as a failure.
  run->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 0;
}

SurveyCaptureTurn::SurveyCaptureTurn() {
  bool expected = false;
  // The test and the set are one atomic step, so of two simultaneous requests just one gets the
  // turn; the other finds held_ false and does not wait.
  held_ = captureRunning.compare_exchange_strong(expected, true);
}

SurveyCaptureTurn::~SurveyCaptureTurn() {
  // An object that did not get the turn must leave the flag alone, or it would end the turn of the
  // one still running.
  if (held_) captureRunning.store(false);
}

// Leaves the bare file name, without the directory, in name on success and an empty string on
// failure once the arguments are accepted.
int CaptureSurveyReport(const char* directory, char* name, size_t size) {
  if (directory == nullptr || name == nullptr || size == 0) return kCaptureNoFile;
  *name = '\0';
  char file[80];
  char stamp[32];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
  // Gives names such as survey2024-03-05-14-07-09.txt, 29 characters, so the caller's buffer needs
  // 30 bytes.
  snprintf(file, sizeof file, "survey%s.txt", stamp);
  if (MakeDirectory(directory) != 0) return kCaptureNoFile;
  std::string path = std::string(directory) + "/" + file;
  // The daemon creates the file itself, so a failed run removes only its
  // own file, never a report of the same second made by a scheduled run.
  {
    // O_EXCL makes a second capture in the same second fail here instead of sharing the file. The
    // descriptor is closed again before the child opens the path.
    OSDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return kCaptureNoFile;
  }
  const char* argv[] = {"survey", "-o", path.c_str(), "-f", nullptr};
  SurveyChildRun run;
  int error = RunSurveyChild(SurveyProgramPath(), argv, &run);
  if (error != 0 || run.exitStatus != 0 || !HoldsReport(path.c_str())) {
    unlink(path.c_str());
    return kCaptureFailed;
  }
  snprintf(name, size, "%s", file);
  return kCaptureDone;
}

int CompareSurveySessions(const char* directory, const char* first, const char* second, char* name,
                          size_t size) {
  if (directory == nullptr || first == nullptr || second == nullptr || name == nullptr || size == 0)
    return kCaptureNoFile;
  *name = '\0';
  if (MakeDirectory(directory) != 0) return kCaptureNoFile;
  std::string path = std::string(directory) + "/Survey.XXXXXX";
  {
    // mkostemp replaces the X characters inside path itself, so the uses of path below see the
    // name really created.
    OSDescriptor fd(mkostemp(path.data(), O_CLOEXEC));
    if (fd.get() < 0) return kCaptureNoFile;
  }
  const std::string a = std::string(directory) + "/" + first;
  const std::string b = std::string(directory) + "/" + second;
  const char* argv[] = {"survey", "-c", a.c_str(), b.c_str(), "-of", path.c_str(), nullptr};
  SurveyChildRun run;
  int error = RunSurveyChild(SurveyProgramPath(), argv, &run);
  if (error != 0 || run.exitStatus != 0 || !HoldsReport(path.c_str())) {
    unlink(path.c_str());
    return kCaptureFailed;
  }
  // Skips the directory and the slash: with "/tmp/r" as directory the name starts at offset 7.
  snprintf(name, size, "%s", path.c_str() + strlen(directory) + 1);
  return kCaptureDone;
}

const char* SurveyCaptureMessage(int result) {
  switch (result) {
    case kCaptureBusy: return kCaptureBusyText;
    case kCaptureFailed: return kCaptureFailedText;
    case kCaptureNoFile: return kCaptureNoFileText;
    // Success and unknown codes have no message, so the caller gets an empty string, not null.
    default: return "";
  }
}
