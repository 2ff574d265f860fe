// The masking hex dump: secret header values and long hexadecimal runs are
// hidden however the bytes are split into blocks, and nothing else is.
#include "server/base/debug.h"
#include "tests/server/server_test_dir.h"
#include "tests/server/dumped_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The masked copy of BLOCKS fed one after another through one state.
std::string Mask(const std::vector<std::string>& blocks, DebugSecretMask state = {}) {
  // The state is this function's own copy, so each call starts afresh, while all blocks of one
  // call share it; a header name or value cut by a block border is then still recognised.
  std::string out;
  for (const std::string& block : blocks) {
    // Masking writes one byte for each byte read, so the buffer has the block's size and offsets
    // in input and output match.
    std::string masked(block.size(), '\0');
    DebugMaskSecrets(&state, block.data(), block.size(), reinterpret_cast<unsigned char*>(masked.data()));
    out += masked;
  }
  return out;
}

// The cast matters because isxdigit is undefined for negative char values other than EOF.
bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

struct WholeCase {
  const char* what;
  std::string in;
  std::string out;
};

// The stars begin right after the colon and cover the blank too: " sid=qq" gives seven. Line ends
// stay visible, also between the parts of a folded value.
TEST(DebugMask, HidesSecretHeaderValuesOnly) {
  // An empty line ends the head, after which a Cookie line is plain body text; empty lines before
  // the request line do not end it.
  const std::vector<WholeCase> cases = {
      {"cookie", "GET / HTTP/1.0\r\nCookie: sid=qq\r\n\r\n", "GET / HTTP/1.0\r\nCookie:*******\r\n\r\n"},
      {"lower case", "GET / HTTP/1.0\r\ncookie: sid=qq\r\n\r\n", "GET / HTTP/1.0\r\ncookie:*******\r\n\r\n"},
      {"upper case", "HTTP/1.0 200 Ok\r\nSET-COOKIE: s=qq\r\n\r\n", "HTTP/1.0 200 Ok\r\nSET-COOKIE:*****\r\n\r\n"},
      {"authorization", "GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwdw==\r\n",
       "GET / HTTP/1.0\r\nAuthorization:*******************\r\n"},
      {"proxy authorization", "GET / HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n",
       "GET / HTTP/1.0\r\nProxy-Authorization:*******************\r\n"},
      {"blank before the colon", "GET / HTTP/1.0\r\nCookie \t: s=qq\r\n", "GET / HTTP/1.0\r\nCookie \t:*****\r\n"},
      {"empty value", "GET / HTTP/1.0\r\nCookie:\r\nX: y\r\n", "GET / HTTP/1.0\r\nCookie:\r\nX: y\r\n"},
      {"folded value", "GET / HTTP/1.0\r\nCookie: s=qq\r\n  t=rr\r\nX: y\r\n",
       "GET / HTTP/1.0\r\nCookie:*****\r\n******\r\nX: y\r\n"},
      {"other names", "GET / HTTP/1.0\r\nCookies-Not: s=q\r\nX-Cookie: s=q\r\nCookie2: s=q\r\nSet-Cookie2: s=q\r\n",
       "GET / HTTP/1.0\r\nCookies-Not: s=q\r\nX-Cookie: s=q\r\nCookie2: s=q\r\nSet-Cookie2: s=q\r\n"},
      {"name not at the line start", "GET / HTTP/1.0\r\nX: Cookie: s=q\r\n", "GET / HTTP/1.0\r\nX: Cookie: s=q\r\n"},
      {"cookie in the body", "POST / HTTP/1.0\r\nX: y\r\n\r\nCookie: s=q\r\n",
       "POST / HTTP/1.0\r\nX: y\r\n\r\nCookie: s=q\r\n"},
      {"bare line feeds", "GET / HTTP/1.0\nCookie: s=qq\n\nCookie: s=q\n", "GET / HTTP/1.0\nCookie:*****\n\nCookie: s=q\n"},
      {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.0\r\nCookie: s=qq\r\n\r\nCookie: s=q",
       "\r\n\r\nGET / HTTP/1.0\r\nCookie:*****\r\n\r\nCookie: s=q"},
  };
  for (const WholeCase& c : cases) EXPECT_EQ(Mask({c.in}), c.out) << c.what;
}

TEST(DebugMask, HidesLongHexRunsAndRunsAtTheEnd) {
  const std::string token = "0123456789abcdefABCDEF0123456789";  // 32 digits
  const std::string shorter = token.substr(0, 31);
  // A run counts whole, so 64 digits give 64 stars. In "<b>ace" the "b" is a hex digit as well,
  // but ">" closes its run, while "ace" touches the block's end and is hidden. The full stop after
  // "beef" closes that run.
  const std::vector<WholeCase> cases = {
      {"form field", "FormToken=" + token + "&Go=z", "FormToken=" + std::string(32, '*') + "&Go=z"},
      {"page field", "value=\"" + token + "\">", "value=\"" + std::string(32, '*') + "\">"},
      {"31 digits are no token", "x=" + shorter + "&y=z", "x=" + shorter + "&y=z"},
      {"cookie text in a page", "Vexlan-RUVD=" + token + token + ";", "Vexlan-RUVD=" + std::string(64, '*') + ";"},
      {"a run at the end may go on", "<b>ace", "<b>***"},
      {"short runs elsewhere", "dead beef.", "dead beef."},
  };
  for (const WholeCase& c : cases) {
    DebugSecretMask body{};
    // Starts past the head, so the page fragments are not read as a request line or headers.
    body.body = 1;
    EXPECT_EQ(Mask({c.in}, body), c.out) << c.what;
  }
  // The same rule in a head, beside the header rule.
  EXPECT_EQ(Mask({"GET /a?FormToken=" + token + " HTTP/1.0\r\n"}),
            "GET /a?FormToken=" + std::string(32, '*') + " HTTP/1.0\r\n");
}

// The unsplit result is the reference. Two blocks must hide at least the same bytes, and may hide
// more only within the digit run that the split cuts.
TEST(DebugMask, EverySplitMasksTheSameAsNone) {
  const std::string token = "0123456789ABCDEF0123456789ABCDEF";
  const std::vector<std::string> streams = {
      "GET /a HTTP/1.0\r\nHost: h\r\nCookie: Vexlan-RUVD=zz; sid=qq\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
      "Accept: */*\r\nContent-length: 9\r\n\r\nCookie: body\r\n",
      "HTTP/1.0 200 Ok\nset-cookie: s=" + token + "; path=/\nPROXY-AUTHORIZATION: x\nX-Cookie: y\n\nCookie: z\n",
      "POST / HTTP/1.0\r\nCookie : qq\r\n  rr\r\n\r\nFormToken=" + token + "&x=1",
  };
  for (const std::string& stream : streams) {
    const std::string whole = Mask({stream});
    // Both bounds are included, so an empty first block and an empty second one are tried too.
    for (size_t split = 0; split <= stream.size(); ++split) {
      const std::string pieces = Mask({stream.substr(0, split), stream.substr(split)});
      // Only a run of digits cut by the split may be hidden in addition.
      size_t runStart = split;
      while (runStart > 0 && IsHex(stream[runStart - 1])) --runStart;
      // In "GET /a HTTP/1.0" a split at 6 gives the run 5 to 6, so the "a" may be starred. A split
      // at 5 cuts nothing, and every byte must match.
      size_t runEnd = split;
      while (runEnd < stream.size() && IsHex(stream[runEnd])) ++runEnd;
      for (size_t i = 0; i < stream.size(); ++i) {
        // This holds inside a cut run too: a 32-digit token split 16 and 16 must stay hidden in
        // both halves, though neither half is long enough alone.
        if (whole[i] == '*') {
          EXPECT_EQ(pieces[i], '*') << "split " << split << " byte " << i << ": " << stream;
        }
        // When the split equals runStart, the first block does not end in a hex digit, so nothing
        // extra may be hidden anywhere.
        if (i < runStart || i >= runEnd || split == runStart) {
          EXPECT_EQ(pieces[i], whole[i]) << "split " << split << " byte " << i << ": " << stream;
        }
      }
    }
  }
}

TEST(DebugMask, StateCarriesAcrossManySmallBlocks) {
  const std::string stream = "GET / HTTP/1.0\r\nCookie: s=qq\r\nX: y\r\n\r\nCookie: s=q";
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  std::string one = Mask(bytes);
  // One byte a block: every hex digit ends a block, so those are hidden too.
  std::string expected = Mask({stream});
  // Request line and header names are affected as well: "GET" becomes "G*T".
  for (size_t i = 0; i < stream.size(); ++i)
    if (IsHex(stream[i])) expected[i] = '*';
  EXPECT_EQ(one, expected);
  // "q" is no hex digit, so only the header rule can have hidden it. The body's cookie has a
  // single "q" and cannot match.
  EXPECT_EQ(one.find("qq"), std::string::npos);
}

using tracetest::DumpedBytes;

TEST(DebugMask, DumpKeepsItsFormatAndLimit) {
  servertest::TempDir dir;
  const std::string trace = dir / "mask.bug";
  // The debug settings outlive this test, so the old limits are kept here and put back before the
  // trace is closed.
  const DebugSettings before = DebugGetSettings();
  DebugSupportOpen(nullptr, trace.c_str(), -1);
  DebugSetMaximumFileSize(1u << 20);
  // 100 bytes with a limit of 32: the rows at 0, 64, 80 and 96 and one "...".
  const std::string head = "GET / HTTP/1.0\r\nCookie: Pz9SecretValueThatSpansRows\r\n";
  // The head takes 53 bytes, and the secret lies at offsets 24 to 50, across the rows at 16, 32
  // and 48. The padding "x" is no hex digit and forms no run.
  const std::string block = head + std::string(100 - head.size(), 'x');
  DebugSetByteLimit(32);
  DebugSecretMask state{};
  DebugHexDumpHidingSecrets("limited", block.data(), block.size(), &state);
  // A limit of 0 shows every row, including those with the secret, which the limited dump leaves
  // out.
  DebugSetByteLimit(0);
  // A fresh state makes the second dump begin at the request line again instead of going on where
  // the first one stopped.
  DebugSecretMask again{};
  DebugHexDumpHidingSecrets("whole", block.data(), block.size(), &again);
  DebugSetByteLimit(before.byteLimit);
  DebugSetMaximumFileSize(before.maximumFileSize);
  DebugSupportClose();

  const std::string text = servertest::ReadBytes(trace);
  EXPECT_NE(text.find("limited (100 bytes)\n00000000: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n...\n00000040: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n00000060: "), std::string::npos) << text;
  // Both searches meet the same row, so the limited dump has no row at 16 of its own.
  EXPECT_EQ(text.find("\n00000010: ", text.find("limited")), text.find("\n00000010: ", text.find("whole")));
  // The bytes are joined across rows, so a value cut by a row border can still be found.
  const std::string dumped = DumpedBytes(text.substr(text.find("whole")));
  EXPECT_EQ(dumped, Mask({block}));
  EXPECT_NE(dumped.find("Cookie:"), std::string::npos);
  EXPECT_EQ(dumped.find("Pz9Secret"), std::string::npos);
  EXPECT_EQ(text.find("Pz9Secret"), std::string::npos);
  EXPECT_EQ(text.find("SpansRows"), std::string::npos);
}

}  // namespace

namespace {

// A single line is judged without a request line before it, and the stars again include the blank
// after the colon.
TEST(DebugMask, TextTracesShowLinesAsTheDumpsDo) {
  const struct {
    const char* line;
    const char* shown;
  } lines[] = {
      {"Cookie: Vexlan-RUVD=abc", "Cookie:****************"},
      {"set-cookie: x=1; Path=/", "set-cookie:************"},
      {"Accept: text/html", "Accept: text/html"},
      {"X-Cookie: kept", "X-Cookie: kept"},
  };
  for (const auto& c : lines) EXPECT_EQ(DebugShownLine(c.line), c.shown) << c.line;
  EXPECT_EQ(DebugShownValue("Authorization", "Basic dXNlcjpwYXNz"), std::string(18, '*'));
  // The value ends in hex digits and still shows whole: the hiding of runs at a block's end does
  // not apply here.
  EXPECT_EQ(DebugShownValue("Host", "server:2301"), "server:2301");
}

}  // namespace
