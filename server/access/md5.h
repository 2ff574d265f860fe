// MD5 message digest (RFC 1321) and the 32-digit upper-case hexadecimal form
// every password hash, check value and token of access control uses.
#pragma once
#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
void MD5Final(uint8_t digest[16], MD5Context* context);

constexpr size_t kMD5TextSize = 33;  // 32 digits and a NUL
// The digest of the NUL-terminated TEXT as 32 upper-case hex digits + NUL.
char* VxlRuvoMD5Buffer(const char* text, char out[kMD5TextSize]);
// The same over LENGTH bytes.
char* VxlRuvoMD5Bytes(const void* data, size_t length, char out[kMD5TextSize]);
