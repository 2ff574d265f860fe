// Fuzzes the word reader of the machine image texts: the input is one line.
// A bare word is never empty and holds no blank or '#'; a refusal always
// says why; a number read back in decimal is the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/text_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<platform::TextWord> words;
  std::string error;
  if (!platform::SplitTextWords(line, &words, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const platform::TextWord& w : words) {
    if (w.quoted) continue;
    if (w.text.empty() || w.text.find_first_of(" \t\r#") != std::string::npos) std::abort();
    uint64_t v = 0;
    if (platform::ParseTextNumber(w, UINT64_MAX, &v)) {
      uint64_t again = 0;
      if (!platform::ParseTextNumber(std::to_string(v), UINT64_MAX, &again) || again != v) std::abort();
      if (v > 0 && platform::ParseTextNumber(w, v - 1, &again)) std::abort();
    }
  }
  return 0;
}
