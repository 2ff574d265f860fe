// The place a pool operation or lock records: file name without directory
// or extension.
#include "server/base/source_place.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SourcePlace, FileNameWithoutDirectoryOrExtension) {
  EXPECT_STREQ(VXL_FILE, "source_place_test");
  EXPECT_STREQ(::vxl_source::kName<"a/b.c/name.tar.cpp">, "name.tar");
  EXPECT_STREQ(::vxl_source::kName<"plain">, "plain");
  EXPECT_STREQ(::vxl_source::kName<"dir/.hidden">, ".hidden");
}

TEST(SourcePlace, OneTextPerFile) {
  // Pool headers keep the pointer, so it must be the same object each time.
  const char* a = VXL_FILE;
  const char* b = VXL_FILE;
  EXPECT_EQ(a, b);
}

}  // namespace
