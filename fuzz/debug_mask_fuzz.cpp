// Random bytes through the trace masker, whole and cut into random blocks
// (the first bytes choose the cuts): each block is masked within its own
// bounds, and every byte the whole pass hides stays hidden however the
// bytes are cut; bytes outside a run of digits cut by a block end come out
// the same either way.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/base/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cuts = data[0] % 8;
  const bool body = (data[1] & 1) != 0;
  const uint8_t* stream = data + 2;
  const size_t length = size - 2;

  DebugSecretMask start{};
  start.body = body ? 1 : 0;
  DebugSecretMask whole = start;
  std::vector<unsigned char> once(length);
  DebugMaskSecrets(&whole, stream, length, once.data());

  // Cut points from the stream's own bytes, in order.
  std::vector<size_t> ends;
  size_t at = 0;
  for (size_t i = 0; i < cuts && at < length; ++i) {
    at += 1 + stream[i % length] % (length - at);
    if (at > length) at = length;
    ends.push_back(at);
  }
  ends.push_back(length);

  DebugSecretMask state = start;
  std::vector<unsigned char> pieces(length);
  size_t from = 0;
  for (size_t end : ends) {
    if (end < from) continue;
    // Each block in a buffer of exactly its size, so a read or write past
    // it is caught.
    std::vector<unsigned char> in(stream + from, stream + end);
    std::vector<unsigned char> out(end - from);
    DebugMaskSecrets(&state, in.data(), in.size(), out.data());
    for (size_t i = 0; i < out.size(); ++i) pieces[from + i] = out[i];
    from = end;
  }

  // Bytes in a run of digits that some block end cuts may be hidden more.
  std::vector<bool> cutRun(length, false);
  for (size_t end : ends) {
    if (end == 0 || end >= length || !isxdigit(stream[end - 1])) continue;
    size_t a = end, b = end;
    while (a > 0 && isxdigit(stream[a - 1])) --a;
    while (b < length && isxdigit(stream[b])) ++b;
    for (size_t i = a; i < b; ++i) cutRun[i] = true;
  }
  for (size_t i = 0; i < length; ++i) {
    if (once[i] == '*' && pieces[i] != '*') abort();
    if (!cutRun[i] && once[i] != pieces[i]) abort();
  }
  if (whole.body != state.body || whole.line != state.line) abort();
  return 0;
}
