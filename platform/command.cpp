// Running commands: the shell for fixed lines, posix_spawn for argument
// lists, quoting of the words that come from a machine image or from /proc,
// and line-wise reading of a command's output.
#include "platform/command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

// Runs commands through system, posix_spawn or popen and reduces their outcome to a bool or lines
// of text. CommandPipe owns the popen stream, which NextLine and FirstCommandLine read and the
// destructor closes. No function here applies ShellWord, so callers must quote outside words
// before building a shell line.
extern char** environ;

namespace platform {
namespace {

bool ShellLiteral(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("/._-+,:=@%", c) != nullptr;
}

constexpr std::size_t kFirstLineMax = 79;

}  // namespace

bool RunShell(const std::string& command) {
  // Output still buffered here could otherwise appear after the child's.
  std::fflush(nullptr);
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunArguments(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ShellWord(const std::string& word) {
  // An empty word must become '' or the shell would drop the argument.
  bool literal = !word.empty();
  for (char c : word) literal = literal && ShellLiteral(c);
  if (literal) return word;
  std::string quoted = "'";
  for (char c : word) {
    // Single quotes allow no escape inside, so it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

CommandPipe::CommandPipe(const std::string& command) : pipe_(popen(command.c_str(), "r")) {}

CommandPipe::~CommandPipe() {
  if (!pipe_) return;
  char sink[256];
  // Draining keeps a child that is still writing from dying of SIGPIPE; pclose then waits for it.
  while (std::fread(sink, 1, sizeof sink, pipe_) > 0) {
  }
  pclose(pipe_);
}

bool CommandPipe::NextLine(std::string* line, std::size_t max) {
  if (!pipe_) return false;
  for (;;) {
    line->clear();
    bool tooLong = false;
    int c;
    while ((c = std::fgetc(pipe_)) != EOF && c != '\n') {
      // With max 3, the lines abcd and ef yield only ef: the long one is read to its end, then the
      // outer loop starts over.
      if (line->size() < max) line->push_back(static_cast<char>(c));
      else tooLong = true;
    }
    if (c == EOF && line->empty() && !tooLong) return false;
    if (!tooLong) return true;
    if (c == EOF) return false;
  }
}

bool FirstCommandLine(const std::string& command, std::string* line) {
  CommandPipe pipe(command);
  if (!pipe.started()) return false;
  line->clear();
  int c;
  while ((c = std::fgetc(pipe.stream())) != EOF && c != '\n')
    if (line->size() < kFirstLineMax) line->push_back(static_cast<char>(c));
  // An empty first line still counts as success.
  return c != EOF || !line->empty();
}

}  // namespace platform
