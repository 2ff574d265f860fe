// Helpers shared by the storage survey's discovery and report files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Bit `position` of a 32-bit drive map, or of a big map of eight 16-bit
// words. A position past the map's width is not in the map.
bool SmallMapHas(uint32_t map, int position);
bool BigMapHas(const uint16_t* words, int position);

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
