// MD5: the test suite of RFC 1321, inputs fed in pieces across block
// boundaries, and the hex text form against the system's md5sum.
#include "server/access/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks the digests of VxlRuvoMD5Buffer against a fixed table and against md5sum, and checks the
// stepwise MD5Init, MD5Update, MD5Final sequence against VxlRuvoMD5Buffer. The stepwise test takes
// the one-call result as its reference, so it proves agreement, while the other two tests tie that
// result to outside values. Comparisons are made on upper-case hex text.
struct Vector {
  const char* input;
  const char* digest;
};
constexpr Vector kRfcVectors[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5, RfcTestSuite) {
  for (const Vector& v : kRfcVectors) {
    char out[kMD5TextSize];
    EXPECT_STREQ(VxlRuvoMD5Buffer(v.input, out), v.digest) << '"' << v.input << '"';
  }
}

TEST(Md5, PiecewiseUpdatesGiveTheWholeDigest) {
  // Lengths around the 56-byte padding limit and the 64-byte block.
  for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string text;
    // The characters run from '!' (33) to 'z' (122), so no NUL cuts the text short when it is
    // passed as a C string.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('!' + i % 90);
    char whole[kMD5TextSize];
    VxlRuvoMD5Buffer(text.c_str(), whole);
    for (size_t split : {size_t{1}, size_t{7}, size_t{63}}) {
      MD5Context context;
      MD5Init(&context);
      // Length 65 with split 63 gives updates of 63 and 2 bytes, and the second one crosses the
      // 64-byte block edge.
      for (size_t at = 0; at < length; at += split)
        MD5Update(&context, text.data() + at, std::min(split, length - at));
      uint8_t digest[16];
      MD5Final(digest, &context);
      char hex[33];
      // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
      // index 32.
      for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
      EXPECT_STREQ(hex, whole) << "length " << length << " split " << split;
    }
  }
}

TEST(Md5, AgreesWithTheSystemTool) {
  FILE* tool = popen("printf '%s' 'administrator:S3cret:pass' | /usr/bin/md5sum", "r");
  ASSERT_NE(tool, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, tool), nullptr);
  pclose(tool);
  // The tool's line starts with 32 lower-case hex digits, followed by the input name, which is
  // left out here.
  std::string expected(line, 32);
  for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  char out[kMD5TextSize];
  EXPECT_EQ(VxlRuvoMD5Buffer("administrator:S3cret:pass", out), expected);
  EXPECT_STREQ(VxlRuvoMD5Buffer(nullptr, out), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
