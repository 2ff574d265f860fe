// Test helper: a throw-away machine image in a temp directory, the current
// machine for as long as the object lives.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine.h"

#include "test_support.h"

namespace testimage {

class TempDir {
 public:
  TempDir() {
    std::string base = std::string(SURVEY_BINARY_DIR) + "/test-tmp";
    std::filesystem::create_directories(base);
    std::string pattern = base + "/img.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

  // Writes a file at a path relative to the directory, making its folders.
  void Write(const std::string& relative, const std::string& contents) const {
    std::filesystem::path p = path_ + "/" + relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
  }

 private:
  std::string path_;
};

// Makes a machine on a directory (the real machine for "") current for
// as long as the object lives, then restores the one before.
class MachineScope {
 public:
  explicit MachineScope(const std::string& dir) : machine_(platform::Machine::Image(dir)), scope_(*machine_) {}
  platform::Machine& machine() { return *machine_; }

 private:
  std::unique_ptr<platform::Machine> machine_;
  platform::CurrentMachineScope scope_;
};

// An image whose dev/mem is built in memory and written out on demand.
class TempImage : public TempDir {
 public:
  explicit TempImage(std::size_t memorySize = 0x100000) : memory_(memorySize, 0), scope_(path()) {}
  void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
    if (memory_.size() < address + bytes.size()) memory_.resize(address + bytes.size());
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + address);
  }
  void Put(uint32_t address, const std::string& text) { Put(address, std::vector<uint8_t>(text.begin(), text.end())); }
  void Truncate(std::size_t size) { memory_.resize(size); }
  void WriteMemory() const { Write("dev/mem", std::string(memory_.begin(), memory_.end())); }

 private:
  std::vector<uint8_t> memory_;
  MachineScope scope_;
};

// An image holding at most one file, RELATIVE with TEXT (none when TEXT is
// null), the current machine for as long as the object lives.
class FileImage : public TempDir {
 public:
  FileImage(const std::string& relative, const char* text) : scope_(path()) {
    if (text) Write(relative, text);
  }

 private:
  MachineScope scope_;
};

inline std::string SampleImage(const char* name) { return std::string(SURVEY_MACHINES_DIR) + "/" + name; }

}  // namespace testimage
