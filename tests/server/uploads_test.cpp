// Multipart uploads: a 200 KB file through the reader and support function
// 2014 byte for byte, bodies cut short, missing and repeated boundaries,
// boundaries split across reads, oversized part headers, hostile file
// names and archive members, read-only targets, and the header helpers.
#include "server/pages/uploads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/http/reader.h"
#include "tests/server/server_test_dir.h"

namespace {

using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// The boundary as a Content-Type header would name it. Part and Close add the two dashes that mark
// a boundary line in the body, so such a line starts with six dashes here.
constexpr char kBoundary[] = "----vxlBoundary7MA4YWxk";

// Builds one part: boundary line, two header lines, a blank line, the data and a line end. That
// last line end belongs to the boundary that follows and must not appear in the stored file. A
// body is complete once Close is appended.
std::string Part(const std::string& field, const std::string& file, const std::string& data,
                 const std::string& boundary = kBoundary) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}
std::string Close(const std::string& boundary = kBoundary) { return "--" + boundary + "--\r\n"; }

// Bytes that look like multipart structure: line ends, dashes, the
// boundary without its leading line start.
std::string HostileBytes(size_t n, unsigned seed) {
  // A fixed seed yields the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string out;
  out.reserve(n);
  // The boundary piece has an x in front, so it stands inside a line and must be kept as data.
  static const std::string pieces[] = {"\r\n", "\n", "\r", "--", std::string("x--") + kBoundary, "\r\n-"};
  while (out.size() < n) {
    // About two in ten additions are one of the pieces, the others a single random byte. A piece
    // may overshoot the wanted size, which is why the result is cut afterwards.
    unsigned r = random() % 10;
    if (r < 2) out += pieces[random() % 6];
    else out += static_cast<char>(random() & 0xFF);
  }
  out.resize(n);
  return out;
}

// Directory order is unspecified, so the names are sorted before tests compare them. A directory
// that does not exist gives an empty list instead of an exception, which the tests rely on after
// removing the target.
std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(directory, ignored))
    names.push_back(std::filesystem::relative(e.path(), directory).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the multipart parser directly, with the body in memory or in a file. The target is a
// subdirectory of the temporary one, so a file that escapes from it can still be noticed.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(target()); }

  std::string target() const { return dir_ / "up"; }
  std::string At(const std::string& name) const { return target() + "/" + name; }

  // The upload over BODY in memory, READSIZE bytes at a time.
  int32_t Receive(const std::string& body, int readSize = 0, uint32_t flags = 0, const char* prefix = "File") {
    // Descriptor -1 goes with a body in memory. The two sizes are the bytes at hand and the
    // announced total, which are equal here.
    VxlUploadSource source{-1, reinterpret_cast<const unsigned char*>(body.data()), body.size(), body.size(),
                           readSize};
    // The marker shows whether a failed upload clears the path; without it an untouched buffer
    // would look like a cleared one.
    path_[0] = 'x';
    return VxlRuvoReceiveMultiForm(source, kBoundary, flags, prefix, target().c_str(), path_, 7);
  }

  // The same with the body in a file that holds STORED bytes of it while
  // the announced total is the whole body.
  int32_t ReceiveFromFile(const std::string& body, size_t stored, int readSize = 0) {
    std::string file = dir_ / "body.tmp";
    WriteBytes(file, body.substr(0, stored));
    int fd = open(file.c_str(), O_RDONLY);
    // No bytes are in memory, and the total is that of the whole body even when the file holds
    // fewer, which is how a file shorter than announced is made.
    VxlUploadSource source{fd, nullptr, 0, body.size(), readSize};
    int32_t status = VxlRuvoReceiveMultiForm(source, kBoundary, 0, "File", target().c_str(), path_, 7);
    close(fd);
    unlink(file.c_str());
    return status;
  }

  TempDir dir_;
  char path_[kUploadPathSize] = {};
};

// The whole road: the reader stores the body in its file, the control
// block holds only the first 48 KiB, and support function 2014 stores the
// file from the body file.
struct RoadResult {
  BOOL returned = kFalse;
  VxlUploadRequest upload{};
  char path[kUploadPathSize] = {};
  DWORD available = 0;
};
// The handler is a plain function that receives just the request, so the running test hands it the
// result record and the directory through these two pointers.
RoadResult* roadResult = nullptr;
const char* roadDirectory = nullptr;

// Runs in place of the normal request processing. It records how much of the body the control
// block holds, then asks for the upload as an extension would.
int UploadThroughSupportFunction(HTTPRequestPacket* request) {
  EXTENSION_CONTROL_BLOCK* ecb = VxlRuvoInitControlBlock(request);
  roadResult->available = ecb->cbAvailable;
  roadResult->upload = VxlUploadRequest{0, "HomePageFile", roadDirectory, 0};
  // On entry this is the size of the path buffer. The buffer itself goes in as the last argument,
  // whose type is DWORD*, hence the cast.
  DWORD size = sizeof roadResult->path;
  roadResult->returned = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_PARSE_MULTIFORM, &roadResult->upload, &size,
                                                    reinterpret_cast<DWORD*>(roadResult->path));
  return 200;
}

// Adds the reader and the support function to the parser tests: Post sends a real request through
// a socket, the hook calls the support function, and the outcome lands in result_.
class UploadRoadTest : public UploadTest {
 protected:
  void SetUp() override {
    // The base class creates the target directory, which must exist before the tests put old files
    // in it.
    UploadTest::SetUp();
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->clientCacheDirectory, sizeof ws_->clientCacheDirectory, "%s", (dir_ / "cache").c_str());
    std::filesystem::create_directories(dir_ / "cache");
    ws_->hooks.processRequest = UploadThroughSupportFunction;
    VxlRuvoInstallUploads(ws_.get());
    // roadDirectory keeps a bare pointer, and target() returns a temporary, so the string needs a
    // member to live in.
    directory_ = target();
    roadDirectory = directory_.c_str();
    roadResult = &result_;
  }
  void TearDown() override {
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
    roadResult = nullptr;
  }

  // Sends a POST carrying BODY and runs it through the reader.
  void Post(const std::string& body, const std::string& contentType) {
    // A failed ASSERT leaves Post but not the test that called it. The request comes from a pool
    // group of its own, which is cleared at the end.
    VxlPoolGroup group = kPoolNewGroup;
    HTTPRequestPacket* request = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request);
    request->poolGroup = group;
    request->workingSet = ws_.get();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    request->socket = request->acceptedSocket = pair[0];
    std::string bytes = "POST /Proxy/Upload HTTP/1.0\r\nContent-Type: " + contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sending and parsing must run side by side: a body of 200 KB can exceed what the socket
    // buffers hold, and a send on the parser's thread would then wait forever.
    std::thread writer([peer = pair[1], &bytes] {
      size_t done = 0;
      // A send may take just part of the bytes, so the loop goes on from where the last one
      // stopped. An error ends it, so the join below cannot hang on it.
      while (done < bytes.size()) {
        ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      shutdown(peer, SHUT_WR);
    });
    // The upload happens inside this call, through the hook, so result_ is filled when it returns.
    VxlRuvoParseHttp(request, &request->receiveBuffer, &request->receiveBufferSize, &request->received,
                     &request->parsePosition);
    writer.join();
    // The body file and the socket are found through the request, so they are dealt with before
    // its pool group is cleared.
    if (request->bodyFileName != nullptr) unlink(request->bodyFileName);
    if (request->socket >= 0) close(request->socket);
    close(pair[1]);
    VxlRuvoClearPool(ws_->poolRoot, request->poolGroup, VXL_HERE);
  }

  std::unique_ptr<RUVOWorkingSet> ws_;
  std::string directory_;
  RoadResult result_;
};

TEST_F(UploadRoadTest, A200KilobyteFileArrivesByteForByteFromTheBodyFile) {
  // A neighbour whose name is the beginning of the uploaded one; it must come through the upload
  // unchanged.
  WriteBytes(At("vxlhome.zip"), "the old file");
  std::string data = HostileBytes(200 * 1024, 1);
  // This covers several rules at once: text before the first boundary is skipped, HomePageFile1
  // matches the prefix HomePageFile, and the client's drive and directories are dropped from the
  // name.
  std::string body = "preamble to ignore\r\n" + Part("HomePageFile1", "C:\\Temp\\vxlhome.zip.part", data) + Close();
  // A name the archive check does not apply to; the archive case has a test of its own.
  Post(body, std::string("multipart/form-data; boundary=") + kBoundary);
  EXPECT_EQ(result_.returned, kTrue);
  EXPECT_LT(result_.available, body.size()) << "the block must not hold the whole body for this test";
  EXPECT_EQ(result_.upload.status, 0);
  EXPECT_EQ(std::string(result_.path), At("vxlhome.zip.part"));
  EXPECT_EQ(ReadBytes(At("vxlhome.zip.part")), data);
  EXPECT_EQ(ReadBytes(At("vxlhome.zip")), "the old file");
  // The exact listing also shows that no temporary file stays behind.
  EXPECT_EQ(Listing(target()), (std::vector<std::string>{"vxlhome.zip", "vxlhome.zip.part"}));
}

TEST_F(UploadRoadTest, ABodyWithoutItsClosingBoundaryKeepsTheOldFile) {
  WriteBytes(At("page.htm"), "old page");
  // Close is left out, so the data has no proven end. The upload must fail although 100 KiB of it
  // arrived.
  std::string body = Part("HomePageFile", "page.htm", HostileBytes(100 * 1024, 2));
  Post(body, std::string("multipart/form-data; boundary=") + kBoundary);
  EXPECT_EQ(result_.upload.status, kUploadFailed);
  EXPECT_STREQ(result_.path, "");
  EXPECT_EQ(ReadBytes(At("page.htm")), "old page");
  EXPECT_EQ(Listing(target()), std::vector<std::string>{"page.htm"});
}

TEST_F(UploadRoadTest, AContentTypeWithoutBoundaryOrOfAnotherKindWritesNothing) {
  for (const char* type : {"multipart/form-data", "multipart/form-data; charset=x", "text/plain; boundary=x"}) {
    // The record is shared by the rounds, so it is reset; otherwise the failure of one round could
    // pass for that of the next.
    result_ = RoadResult{};
    // The body is well formed, which leaves the Content-Type as the reason for the refusal.
    Post(Part("HomePageFile", "a.txt", "data") + Close(), type);
    EXPECT_EQ(result_.upload.status, kUploadFailed) << type;
    EXPECT_TRUE(Listing(target()).empty()) << type;
  }
}

TEST_F(UploadTest, ABoundarySplitAcrossReadsIsFoundAtEveryReadSize) {
  std::string first = HostileBytes(5000, 3), second = HostileBytes(3000, 4);
  std::string body = Part("File_a", "a.bin", first) + Part("File_b", "b.bin", second) + Close();
  // Sizes 1 to 7 cut a boundary in many places, and 2047 to 2049 lie around the line limit of 2048
  // bytes.
  for (int readSize : {1, 2, 3, 7, 64, 2047, 2048, 2049, 4096, 0}) {
    // The whole target directory is removed, so the upload also has to create it again.
    std::filesystem::remove_all(target());
    EXPECT_EQ(Receive(body, readSize), 0) << readSize;
    EXPECT_EQ(ReadBytes(At("a.bin")), first) << readSize;
    EXPECT_EQ(ReadBytes(At("b.bin")), second) << readSize;
    // With two files in one body, the path reported is that of the last one stored.
    EXPECT_EQ(std::string(path_), At("b.bin")) << readSize;
    std::filesystem::remove_all(target());
    EXPECT_EQ(ReceiveFromFile(body, body.size(), readSize), 0) << readSize;
    EXPECT_EQ(ReadBytes(At("a.bin")), first) << readSize;
  }
}

TEST_F(UploadTest, LinesLongerThanALineBufferAndLineEndsAtItsEdgeStayIntact) {
  // Line ends and boundaries placed around the 2048-byte line limit.
  for (size_t lead : {2045u, 2046u, 2047u, 2048u, 2049u, 4094u, 4095u, 4096u}) {
    // With a lead of 2047 the CR is byte 2048 and its LF byte 2049, so a cut at the limit would
    // separate them. The data ends in a lone CR, directly before the line end that Part adds: of
    // CR CR LF, just the first CR belongs to the file.
    std::string data = std::string(lead, 'q') + "\r\n" + std::string(lead, 'r') + "\r";
    ASSERT_EQ(Receive(Part("File", "edge.bin", data) + Close()), 0) << lead;
    EXPECT_EQ(ReadBytes(At("edge.bin")), data) << lead;
  }
}

TEST_F(UploadTest, ACutBodyKeepsTheOldFileAndFails) {
  std::string data = HostileBytes(20000, 5);
  std::string body = Part("File", "keep.bin", data) + Close();
  struct Case {
    const char* what;
    size_t stored;  // bytes of the body the body file holds
    size_t announced;
  };
  // Taking off four bytes removes the last dashes and the line end, which leaves an ordinary
  // boundary that closes nothing. In the fourth case just the final LF is missing, yet the upload
  // fails because the file holds less than the announced total.
  const Case cases[] = {
      {"cut inside the data", 9000, 9000},
      {"cut before the closing boundary", body.size() - Close().size(), body.size() - Close().size()},
      {"cut inside the closing boundary", body.size() - 4, body.size() - 4},
      {"file shorter than announced", body.size() - 1, body.size()},
      {"file cut in the data, announced whole", 9000, body.size()},
  };
  for (const Case& c : cases) {
    WriteBytes(At("keep.bin"), "old contents");
    std::string file = dir_ / "body.tmp";
    WriteBytes(file, body.substr(0, c.stored));
    int fd = open(file.c_str(), O_RDONLY);
    // The announced total differs per case, so the source is built here rather than by
    // ReceiveFromFile, which announces the whole body.
    VxlUploadSource source{fd, nullptr, 0, c.announced, 0};
    EXPECT_EQ(VxlRuvoReceiveMultiForm(source, kBoundary, 0, "File", target().c_str(), path_, 7), kUploadFailed)
        << c.what;
    close(fd);
    EXPECT_STREQ(path_, "") << c.what;
    EXPECT_EQ(ReadBytes(At("keep.bin")), "old contents") << c.what;
    // The old file must be the sole entry, so whatever was written before the cut was noticed has
    // to be gone.
    EXPECT_EQ(Listing(target()), std::vector<std::string>{"keep.bin"}) << c.what;
  }
  // The same file written whole replaces it.
  EXPECT_EQ(ReceiveFromFile(body, body.size()), 0);
  EXPECT_EQ(ReadBytes(At("keep.bin")), data);
}

TEST_F(UploadTest, MissingAndRepeatedBoundaries) {
  const std::string b = std::string("--") + kBoundary;
  struct Case {
    const char* what;
    std::string body;
    int32_t status;
    std::string contents;  // of f.txt when stored
  };
  // A boundary counts only at the start of a line and with nothing but blanks or the closing
  // dashes after it. Thus "x" plus the boundary, or the boundary plus "X", is file data and must
  // be stored unchanged. Repeated boundaries are empty parts and do no harm. The final line end
  // may be missing, unlike the closing dashes.
  const Case cases[] = {
      {"no boundary at all", "Content-Disposition: form-data; name=\"File\"; filename=\"f.txt\"\r\n\r\nabc\r\n",
       kUploadFailed, ""},
      {"another boundary", Part("File", "f.txt", "abc", "other") + Close("other"), kUploadFailed, ""},
      {"only the closing boundary", Close(), kUploadFailed, ""},
      {"empty body", "", kUploadFailed, ""},
      {"opening boundary repeated", b + "\r\n" + Part("File", "f.txt", "abc") + Close(), 0, "abc"},
      {"boundary repeated after the part", Part("File", "f.txt", "abc") + b + "\r\n" + b + "\r\n" + Close(), 0,
       "abc"},
      {"closing boundary repeated", Part("File", "f.txt", "abc") + Close() + Close(), 0, "abc"},
      {"boundary text inside a line", Part("File", "f.txt", "x" + b + "\r\nabc"), kUploadFailed, ""},
      {"boundary text inside a line, closed", Part("File", "f.txt", "x" + b + "--\r\nabc") + Close(), 0,
       "x" + b + "--\r\nabc"},
      {"longer boundary in the data", Part("File", "f.txt", b + "X\r\nabc") + Close(), 0, b + "X\r\nabc"},
      {"closing without line end", Part("File", "f.txt", "abc") + b + "--", 0, "abc"},
      {"bare line feeds", b + "\nContent-Disposition: form-data; name=\"File\"; filename=\"f.txt\"\n\nabc\n" + b +
                              "--\n",
       0, "abc"},
      {"padding after the boundary", b + "  \r\nContent-Disposition: form-data; name=\"File\"; filename=\"f.txt\"\r\n\r\n"
                                         "abc\r\n" + Close(),
       0, "abc"},
      {"empty file", Part("File", "f.txt", "") + Close(), 0, ""},
      {"headers never end", b + "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"f.txt\"\r\n" + Close(),
       kUploadFailed, ""},
  };
  for (const Case& c : cases) {
    // Without this, a file left by an earlier case could satisfy the check of a later one.
    std::filesystem::remove_all(target());
    EXPECT_EQ(Receive(c.body), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(ReadBytes(At("f.txt")), c.contents) << c.what;
      EXPECT_EQ(std::string(path_), At("f.txt")) << c.what;
    } else {
      EXPECT_STREQ(path_, "") << c.what;
      EXPECT_TRUE(Listing(target()).empty()) << c.what;
    }
  }
}

TEST_F(UploadTest, PartHeadersAreBoundedInLengthAndCount) {
  const std::string disposition = "Content-Disposition: form-data; name=\"File\"; filename=\"h.txt\"\r\n";
  // The line end after the headers forms the blank line that separates them from the data.
  auto body = [&](const std::string& headers) {
    return std::string("--") + kBoundary + "\r\n" + headers + "\r\nabc\r\n" + Close();
  };
  // Together with the disposition line these make 100 header lines, the highest count accepted;
  // one more header makes 101.
  std::string ninetyNine;
  for (int i = 0; i < 99; ++i) ninetyNine += "X-Filler: " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string body;
    int32_t status;
  };
  // The longest accepted line is exactly 8192 bytes: 8 for the name and colon, 8182 letters and 2
  // for the line end. The last case has its parameters beyond the first 2 KiB, so the pieces of a
  // long line must be joined before they are parsed.
  const Case cases[] = {
      {"a header line of 8 KiB", body(disposition + "X-Long: " + std::string(8192 - 10, 'a') + "\r\n"), 0},
      {"a header line over 8 KiB", body(disposition + "X-Long: " + std::string(9000, 'a') + "\r\n"), kUploadFailed},
      {"a megabyte of header", body("X-Long: " + std::string(1 << 20, 'a') + "\r\n" + disposition), kUploadFailed},
      {"100 header lines", body(ninetyNine + disposition), 0},
      {"101 header lines", body(ninetyNine + "X-One-More: 1\r\n" + disposition), kUploadFailed},
      {"a disposition line over 2 KiB",
       body("Content-Disposition: form-data; " + std::string(3000, ' ') + "name=\"File\"; filename=\"h.txt\"\r\n"), 0},
  };
  for (const Case& c : cases) {
    // An existing file makes a refusal visible: it must still say "old" afterwards.
    WriteBytes(At("h.txt"), "old");
    EXPECT_EQ(Receive(c.body), c.status) << c.what;
    EXPECT_EQ(ReadBytes(At("h.txt")), c.status == 0 ? "abc" : "old") << c.what;
  }
}

TEST_F(UploadTest, HostileFileNamesStayInTheTargetDirectory) {
  struct Case {
    const char* client;
    const char* stored;  // null: refused
  };
  // What remains is the text after the last slash, backslash or drive colon. Names that are then
  // empty or a dot, that contain two dots in a row (even a..b), or that contain a control
  // character are refused, not repaired.
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"../../escape.txt", "escape.txt"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\windows.txt", "windows.txt"},
      {"C:\\Users\\me\\drive.txt", "drive.txt"},
      {"D:drive2.txt", "drive2.txt"},
      {"sub/dir/nested.txt", "nested.txt"},
      {"..", nullptr},
      {"../..", nullptr},
      {"a..b", nullptr},
      {"dir/.", nullptr},
      {"dir/", nullptr},
      {"", nullptr},
      {"tab\there", nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_ / "up");
    // The directory is created again even for names that get refused, because the count at the end
    // of the loop expects one entry for it.
    std::filesystem::create_directories(target());
    int32_t status = Receive(Part("File", c.client, "payload") + Close());
    if (c.stored != nullptr) {
      EXPECT_EQ(status, 0) << c.client;
      EXPECT_EQ(ReadBytes(At(c.stored)), "payload") << c.client;
      EXPECT_EQ(Listing(target()), std::vector<std::string>{c.stored}) << c.client;
    } else {
      EXPECT_EQ(status, kUploadFailed) << c.client;
      EXPECT_TRUE(Listing(target()).empty()) << c.client;
    }
    // Nothing beside the target directory.
    EXPECT_EQ(Listing(dir_.path()).size(), Listing(target()).size() + 1) << c.client;
  }
}

TEST_F(UploadTest, OnlyFieldsWithThePrefixAndAFileNameAreStored) {
  struct Case {
    const char* what;
    std::string body;
    int32_t status;
  };
  // Both conditions must hold: the field starts with the prefix, in either case, and the file name
  // is not empty. The parameters may come in either order, and the "name" inside "filename" must
  // not pass for the field name. A part that does not qualify is skipped, and a later one can
  // still be stored.
  const Case cases[] = {
      {"other field name", Part("Other", "f.txt", "abc") + Close(), kUploadFailed},
      {"prefix in another case", Part("fILEdata", "f.txt", "abc") + Close(), 0},
      {"no file name",
       std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"File\"\r\n\r\nabc\r\n" + Close(),
       kUploadFailed},
      {"file name before name",
       std::string("--") + kBoundary +
           "\r\ncontent-disposition: form-data; filename=\"f.txt\"; name=\"File\"\r\n\r\nabc\r\n" + Close(),
       0},
      {"name only inside filename",
       std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; filename=\"f.txt\"\r\n\r\nabc\r\n" +
           Close(),
       kUploadFailed},
      {"unclosed quote",
       std::string("--") + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"f.txt\r\n\r\nabc\r\n" + Close(),
       kUploadFailed},
      {"plain field then file", Part("Note", "", "text") + Part("File1", "f.txt", "abc") + Close(), 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(target());
    EXPECT_EQ(Receive(c.body), c.status) << c.what;
    // Each accepted case stores the same file name, so one check fits them.
    if (c.status == 0) EXPECT_EQ(ReadBytes(At("f.txt")), "abc") << c.what;
    else EXPECT_TRUE(Listing(target()).empty()) << c.what;
  }
}

// Just the permission bits are returned, so the expected modes can be written as plain octal
// numbers.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(UploadTest, ReadOnlyTargetsAndTheReadOnlyFlags) {
  struct Case {
    const char* what;
    bool existsReadOnly;
    uint32_t flags;
    int32_t status;
    mode_t mode;
  };
  // A read-only target is refused unless kUploadKeepReadOnly is given; then the contents are
  // replaced and the mode stays 0444. Under the common umask 022, creating a file would give at
  // most 0644, so 0664 has to be set explicitly.
  const Case cases[] = {
      {"new file", false, 0, 0, 0664},
      {"new file made read-only", false, kUploadMakeReadOnly, 0, 0444},
      {"read-only target without flag 1", true, 0, kUploadFailed, 0444},
      {"read-only target with flag 1", true, kUploadKeepReadOnly, 0, 0444},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(target());
    std::filesystem::create_directories(target());
    if (c.existsReadOnly) {
      WriteBytes(At("ro.txt"), "old");
      // The mode changes after the old contents are written, as a read-only file could not
      // normally be opened for writing.
      chmod(At("ro.txt").c_str(), 0444);
    }
    EXPECT_EQ(Receive(Part("File", "ro.txt", "new") + Close(), 0, c.flags), c.status) << c.what;
    EXPECT_EQ(ReadBytes(At("ro.txt")), c.status == 0 ? "new" : "old") << c.what;
    EXPECT_EQ(ModeOf(At("ro.txt")), c.mode) << c.what;
  }
}

TEST_F(UploadTest, NewFilesGetTheModeTheFlagsAsk) {
  ASSERT_EQ(Receive(Part("File", "a.txt", "x") + Close(), 0, kUploadMakeReadOnly), 0);
  EXPECT_EQ(ModeOf(At("a.txt")), 0444u);
  // The second upload passes no flag and gets 0664, so the flag holds for one call and is not
  // remembered.
  ASSERT_EQ(Receive(Part("File", "b.txt", "x") + Close()), 0);
  EXPECT_EQ(ModeOf(At("b.txt")), 0664u);
}

// A stored ZIP entry: local header and data.
std::string ZipEntry(const std::string& name, const std::string& data) {
  // The fixed part of a ZIP local header is 30 bytes. Fields left at zero include the compression
  // method, where 0 means stored, and the length of the extra field, so the data follows directly
  // on the name.
  std::string h(30, '\0');
  // ZIP numbers are little-endian, so the low byte goes first; put32 builds on this with the low
  // half first.
  auto put16 = [&](size_t at, uint16_t v) { h[at] = static_cast<char>(v & 0xFF), h[at + 1] = static_cast<char>(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, static_cast<uint16_t>(v >> 16)); };
  put32(0, 0x04034B50);
  // The compressed and the full size are equal because the data is stored as it is. A reader needs
  // them to step to the next entry.
  put32(18, static_cast<uint32_t>(data.size()));
  put32(22, static_cast<uint32_t>(data.size()));
  put16(26, static_cast<uint16_t>(name.size()));
  return h + name + data;
}

TEST_F(UploadTest, ArchivesWithMembersOutsideTheirDirectoryAreRefused) {
  struct Case {
    const char* what;
    std::string archive;
    int32_t status;
  };
  // In the second case the bad member comes after a good one, so the check has to walk on past the
  // first entry. A backslash at the start counts as a root just like a slash. The archives have no
  // central directory, so the names come from the local headers.
  const Case cases[] = {
      {"plain members", ZipEntry("index.htm", "<p>") + ZipEntry("img/a.gif", "GIF"), 0},
      {"parent member", ZipEntry("index.htm", "<p>") + ZipEntry("../vxlruvd.ini", "x"), kUploadFailed},
      {"dots inside a path", ZipEntry("a/../../b", "x"), kUploadFailed},
      {"absolute member", ZipEntry("/etc/cron.d/x", "x"), kUploadFailed},
      {"backslash root", ZipEntry("\\x", "x"), kUploadFailed},
  };
  for (const Case& c : cases) {
    // The old archive must survive a refusal, so it is written again for each case.
    WriteBytes(At("homepage.zip"), "old archive");
    EXPECT_EQ(Receive(Part("File", "homepage.zip", c.archive) + Close()), c.status) << c.what;
    EXPECT_EQ(ReadBytes(At("homepage.zip")), c.status == 0 ? c.archive : "old archive") << c.what;
  }
}

TEST_F(UploadTest, ABodyOverTheWorkingSetsLimitIsRefused) {
  auto ws = std::make_unique<RUVOWorkingSet>();
  // The file data alone is 200 bytes, twice this limit, so the body is refused whatever its
  // headers add.
  ws->bodyLimit = 100;
  HTTPRequestPacket request{};
  VxlRuvoInitializeRequest(&request);
  request.workingSet = ws.get();
  std::string body = Part("File", "big.txt", std::string(200, 'z')) + Close();
  // The control block is built by hand and claims to hold the complete body, so no reader or body
  // file is involved.
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.ConnID = &request;
  ecb.cbTotalBytes = static_cast<DWORD>(body.size());
  ecb.cbAvailable = ecb.cbTotalBytes;
  ecb.lpbData = reinterpret_cast<unsigned char*>(body.data());
  int32_t status = 0;
  VxlRuvoProcessMultiFormData(&ecb, kBoundary, 0, "File", target().c_str(), &status, path_);
  EXPECT_EQ(status, kUploadFailed);
  EXPECT_TRUE(Listing(target()).empty());
  // Within the limit the same body is stored from the block's data.
  ws->bodyLimit = 0;
  // A limit of 0 lets the same body through. The status still holds the earlier failure, so the
  // call has to write the 0 itself.
  VxlRuvoProcessMultiFormData(&ecb, kBoundary, 0, "File", target().c_str(), &status, path_);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes(At("big.txt")), std::string(200, 'z'));
  // Data in the block that is only the first part of the body is not enough.
  ecb.cbAvailable = ecb.cbTotalBytes - 1;
  // One byte is missing from the block and the test provides no body file to take it from, so the
  // upload must fail rather than store what it has.
  VxlRuvoProcessMultiFormData(&ecb, kBoundary, 0, "File", target().c_str(), &status, path_);
  EXPECT_EQ(status, kUploadFailed);
}

TEST_F(UploadTest, BoundaryParameterForms) {
  std::string body = Part("File", "q.txt", "abc") + Close();
  // The same source serves each call below, which works because a call does not use it up.
  VxlUploadSource source{-1, reinterpret_cast<const unsigned char*>(body.data()), body.size(), body.size(), 0};
  struct Case {
    std::string text;
    int32_t status;
  };
  // Quotes around the boundary are removed and parameters after a semicolon ignored. An empty
  // text, an open quote and a boundary one character over the limit are refused.
  const Case cases[] = {
      {kBoundary, 0},
      {std::string("\"") + kBoundary + "\"", 0},
      {std::string(kBoundary) + "; charset=utf-8", 0},
      {"", kUploadFailed},
      {"\"unclosed", kUploadFailed},
      {std::string(kMultiFormBoundaryLimit + 1, 'b'), kUploadFailed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VxlRuvoReceiveMultiForm(source, c.text.c_str(), 0, "File", target().c_str(), path_, 7), c.status)
        << c.text;
  // The boundary is good here, so the empty target directory is what gets refused.
  EXPECT_EQ(VxlRuvoReceiveMultiForm(source, kBoundary, 0, "File", "", path_, 7), kUploadFailed);
}

TEST(MultiFormLine, LinesEndAtLineFeedOrTheLimitButNeverBetweenCrAndLf) {
  std::string bytes = "ab\r\ncd\n" + std::string(9, 'x') + "\r\nlast";
  // Reading three bytes at a time makes lines and their ends straddle reads.
  VxlUploadSource source{-1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bytes.size(), 3};
  auto input = std::make_unique<VxlMultiFormInput>();
  VxlRuvoOpenMultiFormInput(input.get(), source);
  // There is room for ten characters and a terminator. The nine x and the CR would fit, but that
  // would part the CR from its LF, so the line is cut after the x and the line end comes as a
  // piece of its own.
  char line[11];
  std::vector<std::string> lines;
  // The return value is the length, and 0 ends the input. Each string is built from that length,
  // and the last one has no line end.
  for (int n; (n = GetMultiFormLine(input.get(), line, sizeof line)) > 0;) lines.emplace_back(line, n);
  EXPECT_EQ(lines, (std::vector<std::string>{"ab\r\n", "cd\n", std::string(9, 'x'), "\r\n", "last"}));
}

TEST(MultiFormHeader, DispositionParameters) {
  struct Case {
    const char* line;
    int disposition, accepted;
    const char* field;
    const char* file;
  };
  // The values found are reported even when the part is not accepted, so a caller has to look at
  // accepted and not at the names. Parsing stops at a damaged parameter: after the empty "name=;"
  // the file name that follows is no longer read.
  const Case cases[] = {
      {"Content-Disposition: form-data; name=\"FileA\"; filename=\"x.txt\"", 1, 1, "FileA", "x.txt"},
      {"content-disposition: form-data; NAME=\"filea\"; FILENAME=\"x y.txt\"", 1, 1, "filea", "x y.txt"},
      {"Content-Disposition: form-data; name=\"Other\"; filename=\"x.txt\"", 1, 0, "Other", "x.txt"},
      {"Content-Disposition: form-data; name=\"FileA\"; filename=\"\"", 1, 0, "FileA", ""},
      {"Content-Disposition: form-data; name=FileA; filename=\"x.txt\"", 1, 1, "FileA", "x.txt"},
      {"Content-Disposition: form-data; name=; filename=\"x.txt\"", 1, 0, "", ""},
      {"Content-Disposition: form-data; name=\"File\"; filename=x\"y.txt\"", 1, 0, "File", ""},
      {"Content-Type: text/plain", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    VxlMultiFormPart part{};
    // A refused part is no error: the return value is 0 for each of these lines, and just the
    // empty line after the loop fails.
    EXPECT_EQ(ParseMultiFormHeader(c.line, static_cast<int>(strlen(c.line)), "File", &part), 0) << c.line;
    EXPECT_EQ(part.disposition, c.disposition) << c.line;
    EXPECT_EQ(part.accepted, c.accepted) << c.line;
    EXPECT_STREQ(part.fieldName, c.field) << c.line;
    EXPECT_STREQ(part.fileName, c.file) << c.line;
  }
  VxlMultiFormPart part{};
  EXPECT_EQ(ParseMultiFormHeader("", 0, "File", &part), kUploadFailed);
}

TEST(MultiFormHeader, QuotedStrings) {
  // Room for five characters and a terminator, so abcdefgh comes back as abcde. Too long a text is
  // cut, while a missing or unclosed quote gives null, which differs from the empty text of a pair
  // of quotes.
  char out[6];
  EXPECT_STREQ(VxlRuvoGetQuotedString("name=\"abc\" rest", out, sizeof out), "abc");
  EXPECT_STREQ(VxlRuvoGetQuotedString("\"abcdefgh\"", out, sizeof out), "abcde");
  EXPECT_STREQ(VxlRuvoGetQuotedString("\"\"", out, sizeof out), "");
  EXPECT_EQ(VxlRuvoGetQuotedString("\"open", out, sizeof out), nullptr);
  EXPECT_EQ(VxlRuvoGetQuotedString("none", out, sizeof out), nullptr);
}

}  // namespace
