// The caller's place in the source, as every pool operation, lock and break
// point of the server library records it: the file name without directory
// or extension, and the line. VXL_HERE expands to both arguments.
#pragma once
#include <cstddef>

namespace vxl_source {

// A source path cut down at compile time; the template parameter object
// gives the text static storage, so pool headers may keep a pointer to it.
template <std::size_t N>
struct NameLiteral {
  char text[N]{};
  consteval NameLiteral(const char (&path)[N]) {
    std::size_t start = 0, end = N - 1;
    for (std::size_t i = 0; i + 1 < N; ++i)
      if (path[i] == '/') start = i + 1;
    for (std::size_t i = N - 1; i > start + 1; --i)
      if (path[i - 1] == '.') { end = i - 1; break; }
    for (std::size_t i = start; i < end; ++i) text[i - start] = path[i];
  }
};

template <NameLiteral P>
inline constexpr const char* kName = P.text;

}  // namespace vxl_source

#define VXL_FILE (::vxl_source::kName<__FILE__>)
#define VXL_HERE VXL_FILE, __LINE__
