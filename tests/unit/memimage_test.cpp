// The memory image compiler: every directive's bytes, cross-file labels,
// deferred checksums, and an error naming file and line for each bad source.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_image.h"

using testimage::TempDir;

namespace {

const std::string kTool = std::string(SURVEY_BINARY_DIR) + "/tools-bin/memimage";

// Outcome of one run of the tool: its exit code, or -1 if it didn't exit normally, and all it
// wrote to stderr.
struct ToolRun {
  int exitCode;
  std::string errors;
};

// Runs the tool through the shell on dir/src, with dir/img as its output folder. The env text goes
// in front of the command as NAME='value', so it sets the variable for that one run and leaves the
// test process alone. Stderr goes to a file beside the two folders and is read back after the tool
// has ended.
ToolRun Compile(const TempDir& dir, const std::string& env = "") {
  std::string log = dir.path() + "/stderr.txt";
  std::string cmd = env + " '" + kTool + "' '" + dir.path() + "/src' '" + dir.path() + "/img' 2>'" + log + "'";
  int rc = std::system(cmd.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // WEXITSTATUS only has a meaning after a normal exit, so a run killed by a signal reports -1 and
  // can't pass for success.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text.str()};
}

// Reads the whole image in binary mode. With no image file the result is an empty string, which
// the size checks and Slice then turn into a failed expectation.
std::string Memory(const TempDir& dir) {
  std::ifstream in(dir.path() + "/img/dev/mem", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A range running past the end gives an empty string, so the comparison fails with a readable
// message where substr might throw or return a short piece.
std::string Slice(const std::string& mem, std::size_t at, std::size_t n) {
  return at + n <= mem.size() ? mem.substr(at, n) : "";
}

// Each int is narrowed to one char, which lets tests write values above 0x7F as plain hex numbers.
std::string Bytes(std::vector<int> v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(MemImage, EveryDirectiveInFileNameOrder) {
  TempDir dir;
  // The later file is written first, so creation order can't produce the right result. It uses the
  // label table from 10-first.txt, and a label must be defined before its use, so compiling in the
  // wrong order would fail.
  dir.Write("src/memory/20-second.txt",
            "at table+0x10\n"
            "u32 table table+4   # labels from an earlier file\n"
            "checksum8 table 0x19\n");
  // The addresses run as follows: 3 + 2 + 2 bytes fill 0xE0000 to 0xE0006, the quoted text takes 9
  // bytes from 0xE0020, the fill ends at 0xE002B, align 8 moves to 0xE0030, and the u64 leaves the
  // label after at 0xE0038.
  dir.Write("src/memory/10-first.txt",
            "# header comment\n"
            "at 0xE0000\n"
            "label table\n"
            "bytes 01 ff A0\n"
            "u8 0x10 255\n"
            "u16 0x1234\n"
            "align 16\n"
            "at 0xE0020\n"
            "text \"a#b\\n\\t\\0\\\\\\\"\\x7F\"  # not a comment inside the quotes\n"
            "fill 3 0xEE\n"
            "align 8\n"
            "u64 0x0102030405060708\n"
            "label after\n"
            "u32 after\n");
  // Only the .txt files are sources here; compiling this line would stop the run with an unknown
  // directive.
  dir.Write("src/memory/notes.md", "not a source\n");
  ToolRun run = Compile(dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::string mem = Memory(dir);
  // The last byte written is at 0xE003B, yet the image is a full megabyte: that is its smallest
  // size.
  ASSERT_EQ(mem.size(), 0x100000u);
  EXPECT_EQ(Slice(mem, 0xE0000, 7), Bytes({0x01, 0xFF, 0xA0, 0x10, 0xFF, 0x34, 0x12}));
  EXPECT_EQ(Slice(mem, 0xE0010, 8), Bytes({0x00, 0x00, 0x0E, 0x00, 0x04, 0x00, 0x0E, 0x00}));
  // The length is given because the text holds a NUL byte, at which a plain C string would end.
  EXPECT_EQ(Slice(mem, 0xE0020, 9), std::string("a#b\n\t\0\\\"\x7F", 9));
  EXPECT_EQ(Slice(mem, 0xE0029, 3), "\xEE\xEE\xEE");
  EXPECT_EQ(Slice(mem, 0xE0030, 8), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));  // aligned up from 0xE002C
  EXPECT_EQ(Slice(mem, 0xE0038, 4), Bytes({0x38, 0x00, 0x0E, 0x00}));  // after = 0xE0038
  // The checksum byte at 0xE0018 balances the 0x19 bytes from 0xE0000.
  unsigned sum = 0;
  for (int i = 0; i < 0x19; ++i) sum += static_cast<unsigned char>(mem[0xE0000 + i]);
  EXPECT_EQ(sum % 256, 0u);
  // A zero here would mean the checksum was never filled in. The other bytes add up to 789, which
  // is 21 modulo 256, so the balancing byte is 235 (0xEB).
  EXPECT_NE(mem[0xE0018], 0);
}

TEST(MemImage, ChecksumInsideItsRangeBalancesIt) {
  TempDir dir;
  // The checksum byte is at offset 10 of the 16, after 4 + 4 + 2 bytes, and the fill after it
  // completes the range. The sum therefore has to be taken once all bytes are known; here they add
  // up to 19 modulo 256 and the byte becomes 237.
  dir.Write("src/memory/a.txt",
            "at 0xFD000\nlabel h\ntext \"_32_\"\nu32 0xFD010\nu8 0 1\nchecksum8 h 16\nfill 5 0\n");
  ASSERT_EQ(Compile(dir).exitCode, 0);
  std::string mem = Memory(dir);
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(mem[0xFD000 + i]);
  EXPECT_EQ(sum % 256, 0u);
}

TEST(MemImage, IncludeExpandsTheSharedDataFolder) {
  TempDir dir;
  dir.Write("src/memory/blob.bin", "ABC");
  // The first include is found beside the source file that names it, the second through the
  // environment variable passed to Compile.
  dir.Write("src/memory/a.txt",
            "at 0x1000\ninclude blob.bin\n"
            "at 0x2000\ninclude ${SURVEY_SHARED_DATA}/smbios/VMWare.bin\n");
  ToolRun run = Compile(dir, std::string("SURVEY_SHARED_DATA='") + SURVEY_SHARED_DATA + "'");
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::ifstream in(std::string(SURVEY_SHARED_DATA) + "/smbios/VMWare.bin", std::ios::binary);
  std::stringstream blob;
  blob << in.rdbuf();
  // An empty blob would make the last comparison below true for nothing, since a slice of length 0
  // is also empty.
  ASSERT_FALSE(blob.str().empty());
  std::string mem = Memory(dir);
  EXPECT_EQ(Slice(mem, 0x1000, 3), "ABC");
  EXPECT_EQ(Slice(mem, 0x2000, blob.str().size()), blob.str());
}

TEST(MemImage, ImageGrowsPastTheFirstMegabyteAndStaysSparse) {
  TempDir dir;
  // Four bytes from 0x0FFFFFF0 end at 0x0FFFFFF4, just short of 256 MB.
  dir.Write("src/memory/a.txt", "at 0x0FFFFFF0\nu32 0xCAFEBABE\n");
  ASSERT_EQ(Compile(dir).exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/img/dev/mem").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x0FFFFFF4);
  // st_blocks counts units of 512 bytes, so this limits the disk space used to under 1 MB. It
  // needs a file system that supports holes.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST(MemImage, NoMemorySourcesMeansNoImageFile) {
  TempDir dir;
  dir.Write("src/files/ports", "0xC80 0x1\n");
  ToolRun run = Compile(dir);
  EXPECT_EQ(run.exitCode, 0);
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/img/dev/mem").c_str(), &st), 0);
}

TEST(MemImage, ErrorsNameFileAndLine) {
  struct Case {
    const char* source;
    const char* where;
    const char* says;
  } cases[] = {
      {"at 0x10\nfrobnicate 1\n", "bad.txt:2:", "unknown directive"},
      {"bytes 0x12\n", "bad.txt:1:", "bad byte"},
      {"bytes 123\n", "bad.txt:1:", "bad byte"},
      {"u8 256\n", "bad.txt:1:", "does not fit"},
      {"u16 0x10000\n", "bad.txt:1:", "does not fit"},
      {"\n\nu32 later\nlabel later\n", "bad.txt:3:", "unknown label"},
      {"label x\nlabel x\n", "bad.txt:2:", "defined twice"},
      {"label 9x\n", "bad.txt:1:", "bad label"},
      {"text \"open\n", "bad.txt:1:", "unterminated"},
      {"text \"\\q\"\n", "bad.txt:1:", "unknown escape"},
      {"text \"\\x4\"\n", "bad.txt:1:", "two hex digits"},
      {"text noquotes\n", "bad.txt:1:", "quoted string"},
      {"at 0x10\nu8 1\nat 0x10\nu8 2\n", "bad.txt:4:", "written twice"},
      {"at 0x20\nchecksum8 0 16\n", "bad.txt:2:", "outside the range"},
      {"align 0\n", "bad.txt:1:", "nonzero"},
      {"at\n", "bad.txt:1:", "takes 1 argument"},
      {"fill 2\n", "bad.txt:1:", "takes 2 arguments"},
      {"fill 2 0x100\n", "bad.txt:1:", "does not fit"},
      {"include missing.bin\n", "bad.txt:1:", "cannot open"},
      {"include two words\n", "bad.txt:1:", "takes 1 argument"},
      {"u8 \"1\"\n", "bad.txt:1:", "bad value"},
      {"text \"a\" \"b\"\n", "bad.txt:1:", "unexpected characters"},
      {"at 0x100000000\n", "bad.txt:1:", "beyond"},
      {"at 0xFFFFFF00\nfill 0x200 0\n", "bad.txt:2:", "beyond"},
      {"at x+zz\n", "bad.txt:1:", "bad offset"},
  };
  // A fresh directory per source keeps one case's files out of the next. Blank lines count towards
  // the line number, and an error belongs to the line that breaks the rule: the second definition
  // of a label, or the second write to an address. The range case ends at 0xFFFFFF00 + 0x200, past
  // the 32-bit limit.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("src/memory/bad.txt", c.source);
    ToolRun run = Compile(dir);
    // A crash would also give a nonzero code, so the two message checks below are what prove that
    // the source was diagnosed.
    EXPECT_NE(run.exitCode, 0) << c.source;
    EXPECT_NE(run.errors.find(c.where), std::string::npos) << c.source << " -> " << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.source << " -> " << run.errors;
  }
}

TEST(MemImage, SampleServerCarriesItsFirmwareTables) {
  std::ifstream in(testimage::SampleImage("sample-server") + "/dev/mem", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string mem = text.str();
  ASSERT_GE(mem.size(), 0x100000u);
  EXPECT_EQ(Slice(mem, 0xFFFEA, 6), "VEXLAN");
  EXPECT_EQ(Slice(mem, 0xFD000, 4), "_32_");
  EXPECT_EQ(Slice(mem, 0xF8026, 4), Bytes({0x00, 0x90, 0x00, 0xF0}));
  EXPECT_EQ(Slice(mem, 0xF9000, 4), "!SIT");
}
