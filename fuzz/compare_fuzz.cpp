// Fuzzes the comparison with report pairs: the input is split in two (at the
// offset given by its first two bytes) into two temporary files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "survey/compare.h"

namespace {

struct Pair {
  std::string first, second;
  FILE* out = nullptr;
  Pair() {
    char a[] = "/tmp/compare_fuzz.XXXXXX";
    char b[] = "/tmp/compare_fuzz.XXXXXX";
    close(mkstemp(a));
    close(mkstemp(b));
    first = a;
    second = b;
    out = fopen("/dev/null", "w");
  }
  ~Pair() {
    unlink(first.c_str());
    unlink(second.c_str());
  }
};

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(data, 1, size, f);
  return fclose(f) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Pair pair;
  if (size < 2 || !pair.out) return 0;
  const size_t body = size - 2;
  const size_t split = body ? (static_cast<size_t>(data[0]) << 8 | data[1]) % (body + 1) : 0;
  if (!WriteFile(pair.first, data + 2, split) || !WriteFile(pair.second, data + 2 + split, body - split))
    return 0;
  CompareFiles(pair.first.c_str(), pair.second.c_str(), pair.out);
  return 0;
}
