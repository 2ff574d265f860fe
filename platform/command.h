// The one place the collector runs commands: fixed command lines through
// the shell, and commands that carry an outside value as an argument list
// (no shell). Output is read line by line through a pipe.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Runs a fixed command line through the shell (output buffers flushed
// first); true when it ran and exited 0.
bool RunShell(const std::string& command);

// Runs argv[0] (a path) with the arguments, no shell, standard streams
// inherited; true when it ran and exited 0.
bool RunArguments(const std::vector<std::string>& argv);

// A word for a shell command line: unchanged when it holds only characters
// the shell takes literally, else single-quoted.
std::string ShellWord(const std::string& word);

// A command's standard output read through a pipe, one line at a time.
class CommandPipe {
 public:
  explicit CommandPipe(const std::string& command);
  ~CommandPipe();
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;
  bool started() const { return pipe_ != nullptr; }
  // The next line without its newline. A line longer than `max` characters
  // is skipped whole rather than split. false at the end.
  bool NextLine(std::string* line, std::size_t max);
  FILE* stream() { return pipe_; }

 private:
  FILE* pipe_;
};

// Calls fn with each line of the command's output (see NextLine).
template <typename Fn>
void ForEachCommandLine(const std::string& command, std::size_t max, Fn fn) {
  CommandPipe pipe(command);
  if (!pipe.started()) return;
  std::string line;
  while (pipe.NextLine(&line, max)) fn(line);
}

// The first line of the command's output (cut at 79 characters); false when
// the command could not start or printed nothing.
bool FirstCommandLine(const std::string& command, std::string* line);

}  // namespace platform
