// Shared by the tokenizer and comparison tests: the frame bytes as the report
// writer produces them, and a scratch directory for report files.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace report_test {

inline std::string Rule(int n) { return std::string(n, '-'); }

// Each heading as written: an empty line before it, its newline after it.
inline std::string Heading1(const std::string& title) {
  return "\n" + Rule(80) + "\n" + std::string((80 - title.size()) / 2, ' ') + title + "\n" +
         Rule(80) + "\n";
}
inline std::string Heading2(const std::string& title) {
  return "\n" + Rule(40) + "\n" + title + "\n" + Rule(40) + "\n";
}
inline std::string Heading3(const std::string& title) {
  return "\n" + title + "\n" + Rule(static_cast<int>(title.size())) + "\n";
}

class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/report_test.XXXXXX";
    path_ = mkdtemp(templ) ? templ : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace report_test
