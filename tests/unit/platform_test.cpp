// The machine access layer: path resolution, the image's answers to the I/O
// privilege request and port input, and device control dispatch.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "platform/command.h"
#include "platform/descriptor.h"
#include "platform/machine.h"
#include "platform/recorder.h"
#include "platform/image/simulators.h"

using testimage::MachineScope;
using testimage::TempDir;

// An empty root selects the real machine, where paths pass through unchanged.
TEST(HardwarePath, RealMachineKeepsThePath) {
  MachineScope scope("");
  EXPECT_FALSE(platform::UsingImage());
  EXPECT_EQ(platform::HardwarePath("/dev/mem"), "/dev/mem");
}

// Slashes at the end of the root are dropped, so the join has just one, while a slash at the end
// of the hardware path is kept. The directory need not exist, since this only builds a string.
TEST(HardwarePath, ImageResolvesInsideItsDirectory) {
  MachineScope scope("/images/one//");
  EXPECT_TRUE(platform::UsingImage());
  EXPECT_EQ(platform::HardwarePath("/dev/mem"), "/images/one/dev/mem");
  EXPECT_EQ(platform::HardwarePath("/proc/scsi/"), "/images/one/proc/scsi/");
}

// A file named iopl-refuse in the image turns the grant into a refusal, and its number is the
// result. It is looked up on each request: the test adds and changes it while the same machine is
// in use.
TEST(IoPrivilege, ImageGrantsUnlessTold) {
  TempDir dir;
  MachineScope scope(dir.path());
  EXPECT_EQ(platform::RequestIoPrivilege(3), 0);
  dir.Write("iopl-refuse", "38\n");
  EXPECT_EQ(platform::RequestIoPrivilege(3), 38);
  dir.Write("iopl-refuse", "1");
  EXPECT_EQ(platform::RequestIoPrivilege(3), 1);
}

TEST(IoPrivilege, MalformedRefusalStillRefuses) {
  TempDir dir;
  MachineScope scope(dir.path());
  dir.Write("iopl-refuse", "nonsense\n");
  // Only a nonzero result is required. Text that is not a number must not fall back to the grant a
  // missing file gives.
  EXPECT_NE(platform::RequestIoPrivilege(3), 0);
}

TEST(PortInput, ImageAnswersFromItsPortTable) {
  TempDir dir;
  MachineScope scope(dir.path());
  // Without a table a port reads as all ones, like a port nothing answers. The file is written
  // after this read, and the later reads must see it.
  EXPECT_EQ(platform::PortIn32(0xC80), 0xFFFFFFFFu) << "no table";
  dir.Write("ports",
            "# comment line\n"
            "0xC80 0x0E110000   # board id\n"
            "C84 12345678\n"
            "0xC88\n"
            "0xC8C 0x1FFFFFFFF\n"
            "   0x80   0x5A\n");
  // Numbers are hexadecimal with or without the 0x prefix, so "C84 12345678" gives 0x12345678.
  // Unusable lines count as unlisted: 0x1FFFFFFFF needs 33 bits, and it is not cut down to 32.
  struct Case {
    uint16_t port;
    uint32_t value;
  } cases[] = {
      {0xC80, 0x0E110000}, {0xC84, 0x12345678}, {0x80, 0x5A},
      {0xC88, 0xFFFFFFFF},  // no value
      {0xC8C, 0xFFFFFFFF},  // does not fit 32 bits
      {0xCF8, 0xFFFFFFFF},  // not listed
  };
  for (const Case& c : cases) EXPECT_EQ(platform::PortIn32(c.port), c.value) << std::hex << c.port;
}

namespace {

// What the last simulator call received. It is global because a simulator is a plain function with
// no place for test state, so the fixture resets it before each test.
struct Seen {
  int calls = 0;
  std::string path, contents;
  unsigned long request = 0;
  void* arg = nullptr;
} seen;

// Copies the node's strings so that the test can look at them after the call. It writes an int
// through arg, so a request that reaches it has to pass a pointer to one.
int Recorder(const platform::SimulatedNode& node, unsigned long request, void* arg) {
  ++seen.calls;
  seen.path = node.path;
  seen.contents = node.contents;
  seen.request = request;
  seen.arg = arg;
  *static_cast<int*>(arg) = 42;
  return 0;
}

// The entry with a null function ends the table.
const platform::SimulatorEntry kTestTable[] = {{0x1234, Recorder}, {0, nullptr}};

class DeviceControlTest : public ::testing::Test {
 protected:
  void SetUp() override { seen = Seen{}; }
};

}  // namespace

TEST_F(DeviceControlTest, RegularFileInImageGoesToItsSimulator) {
  TempDir dir;
  MachineScope scope(dir.path());
  scope.machine().SetSimulatorTable(kTestTable);
  dir.Write("dev/cciss/c0d0", "controller text\nsecond line\n");
  int fd = open((dir.path() + "/dev/cciss/c0d0").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char skip[4];
  // Moves the file offset forward. The simulator must still get the text from its beginning, so
  // the contents cannot depend on where the caller has read to.
  ASSERT_EQ(read(fd, skip, 4), 4);  // the simulator still sees the whole file
  int value = 0;
  EXPECT_EQ(platform::DeviceControl(fd, 0x1234, &value), 0);
  EXPECT_EQ(seen.calls, 1);
  // The node is named by its hardware path, without the image directory in front.
  EXPECT_EQ(seen.path, "/dev/cciss/c0d0");
  EXPECT_EQ(seen.contents, "controller text\nsecond line\n");
  EXPECT_EQ(seen.request, 0x1234u);
  EXPECT_EQ(value, 42);
  close(fd);
}

TEST_F(DeviceControlTest, UnknownRequestIsNotATerminalRequest) {
  TempDir dir;
  MachineScope scope(dir.path());
  scope.machine().SetSimulatorTable(kTestTable);
  dir.Write("dev/vxlhealth/crom", "x");
  int fd = open((dir.path() + "/dev/vxlhealth/crom").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int value = 0;
  // Cleared first, so the ENOTTY below has to come from this call. It is the error the kernel
  // gives for a request a device does not know.
  errno = 0;
  EXPECT_EQ(platform::DeviceControl(fd, 0x9999, &value), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(seen.calls, 0);
  close(fd);
}

// A simulator answers only if the machine is an image and the descriptor is a regular file. Each
// block breaks one of the two conditions, and the untouched call counter shows that the table was
// not used.
TEST_F(DeviceControlTest, RealNodesAndTheRealMachineUseTheKernel) {
  TempDir dir;
  dir.Write("node", "x");
  int file = open((dir.path() + "/node").c_str(), O_RDWR);
  int null = open("/dev/null", O_RDWR);
  ASSERT_GE(file, 0);
  ASSERT_GE(null, 0);
  int value = 0;
  {
    MachineScope scope("");  // real machine: even a regular file goes to ioctl
    scope.machine().SetSimulatorTable(kTestTable);
    EXPECT_EQ(platform::DeviceControl(file, 0x1234, &value), -1);
  }
  {
    MachineScope scope(dir.path());  // image, but a character device
    scope.machine().SetSimulatorTable(kTestTable);
    EXPECT_EQ(platform::DeviceControl(null, 0x1234, &value), -1);
  }
  EXPECT_EQ(seen.calls, 0);
  close(file);
  close(null);
}

TEST(SimulatorTable, EveryEntryHasADistinctRequestCode) {
  // A duplicate would silently shadow the later simulator.
  for (const platform::SimulatorEntry* e = platform::kSimulators; e->answer; ++e)
    for (const platform::SimulatorEntry* f = e + 1; f->answer; ++f) EXPECT_NE(e->request, f->request);
}

// Kept contents must follow the file. The first rewrite leaves the size at 6 bytes, so size alone
// cannot reveal it; the second one changes the size as well. The simulator itself still runs for
// each request, hence four calls.
TEST_F(DeviceControlTest, ChangedFileIsReadAgain) {
  TempDir dir;
  MachineScope scope(dir.path());
  scope.machine().SetSimulatorTable(kTestTable);
  dir.Write("dev/vxlhealth/cevt", "first\n");
  int fd = open((dir.path() + "/dev/vxlhealth/cevt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int value = 0;
  ASSERT_EQ(platform::DeviceControl(fd, 0x1234, &value), 0);
  EXPECT_EQ(seen.contents, "first\n");
  ASSERT_EQ(platform::DeviceControl(fd, 0x1234, &value), 0);
  EXPECT_EQ(seen.contents, "first\n");
  ASSERT_EQ(pwrite(fd, "other\n", 6, 0), 6);  // same size, new text
  ASSERT_EQ(platform::DeviceControl(fd, 0x1234, &value), 0);
  EXPECT_EQ(seen.contents, "other\n");
  ASSERT_EQ(pwrite(fd, "longer text\n", 12, 0), 12);
  ASSERT_EQ(platform::DeviceControl(fd, 0x1234, &value), 0);
  EXPECT_EQ(seen.contents, "longer text\n");
  EXPECT_EQ(seen.calls, 4);
  close(fd);
}

namespace {

// A simulator whose model is the file's first word, counting its parses.
int parses = 0;
// Counts the attempt before it can fail, so failed parses are counted too. Text that starts with
// "bad" fails; otherwise the model is the text up to the first space or newline, so "alpha one"
// gives "alpha".
bool ParseFirstWord(const std::string& text, std::string* word) {
  ++parses;
  if (text.rfind("bad", 0) == 0) return false;
  *word = text.substr(0, text.find_first_of(" \n"));
  return true;
}
std::string answered;
// ParsedModel returns the kept model or runs the parser, and gives a null result when parsing
// fails. That failure is passed on as -1.
int AnswerWithModel(const platform::SimulatedNode& node, unsigned long, void*) {
  auto model = platform::ParsedModel<std::string>(node, ParseFirstWord);
  answered = model ? *model : "<none>";
  return model ? 0 : -1;
}
// A second simulator on the same node with a model of another type.
bool ParseLength(const std::string& text, std::size_t* length) {
  *length = text.size();
  return true;
}
int AnswerWithLength(const platform::SimulatedNode& node, unsigned long, void*) {
  auto model = platform::ParsedModel<std::size_t>(node, ParseLength);
  // Dereferenced without a check because ParseLength accepts any text.
  answered = std::to_string(*model);
  return 0;
}
const platform::SimulatorEntry kModelTable[] = {{1, AnswerWithModel}, {2, AnswerWithLength}, {0, nullptr}};

class ParsedModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parses = 0;
    answered.clear();
  }

  // A node file whose times lie `shift` seconds away: an hour back, as a
  // built image's do, or ahead, where its stamp proves nothing and the
  // layer has to read it on every request.
  int OpenNode(const TempDir& dir, const std::string& text, int shift = -3600) {
    // The text is written before the times are set, since writing would replace them with the
    // present.
    dir.Write("dev/ida/c0d0", text);
    std::string path = dir.path() + "/dev/ida/c0d0";
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += shift;
    times[1] = times[0];
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return open(path.c_str(), O_RDWR);
  }
};

}  // namespace

// Both rows expect the same number of parses. With a stamp ahead of the clock the file has to be
// read on each request, but unchanged text must not be parsed again.
TEST_F(ParsedModelTest, ParsedOncePerContents) {
  struct Case {
    const char* name;
    int shift;
  } cases[] = {{"built long ago", -3600}, {"stamped ahead of the clock", 3600}};
  for (const Case& c : cases) {
    // Resets the counter and the last answer between rows, since the framework calls SetUp only
    // once per test.
    SetUp();
    TempDir dir;
    MachineScope scope(dir.path());
    scope.machine().SetSimulatorTable(kModelTable);
    int fd = OpenNode(dir, "alpha one\n", c.shift);
    ASSERT_GE(fd, 0) << c.name;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(platform::DeviceControl(fd, 1, nullptr), 0) << c.name;
    EXPECT_EQ(answered, "alpha") << c.name;
    EXPECT_EQ(parses, 1) << c.name;
    // Replaces just the first word at the same length, so the file's size gives no hint of the
    // change.
    ASSERT_EQ(pwrite(fd, "omega", 5, 0), 5);  // same size, new text
    ASSERT_EQ(platform::DeviceControl(fd, 1, nullptr), 0) << c.name;
    EXPECT_EQ(answered, "omega") << c.name;
    EXPECT_EQ(parses, 2) << c.name;
    close(fd);
  }
}

TEST_F(ParsedModelTest, FailuresAreNotKeptAndEachSimulatorHasItsOwnModel) {
  TempDir dir;
  MachineScope scope(dir.path());
  scope.machine().SetSimulatorTable(kModelTable);
  int fd = OpenNode(dir, "bad script\n");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::DeviceControl(fd, 1, nullptr), -1);
  EXPECT_EQ(platform::DeviceControl(fd, 1, nullptr), -1);
  EXPECT_EQ(answered, "<none>");
  // Two requests, two parses: a failure leaves nothing behind that could be taken for a model
  // later.
  EXPECT_EQ(parses, 2) << "a file that does not parse is parsed on each request";
  ASSERT_EQ(platform::DeviceControl(fd, 2, nullptr), 0);
  // "bad script" and its newline are 11 characters, so the second simulator parsed the same text
  // its own way.
  EXPECT_EQ(answered, "11");
  // The node now has a kept model of type size_t. Asking for a string must run the string parser
  // again, which fails, rather than hand out the other type.
  EXPECT_EQ(platform::DeviceControl(fd, 1, nullptr), -1) << "the other simulator's model is not taken";
  close(fd);
}

TEST(ParsedModel, NodeWithoutASlotIsParsedEachTime) {
  parses = 0;
  // Built by hand instead of by the access layer, so there is no place to keep a model and both
  // rounds parse.
  platform::SimulatedNode node{"/dev/ida/c0d0", "beta two\n"};
  for (int i = 0; i < 2; ++i) {
    auto model = platform::ParsedModel<std::string>(node, ParseFirstWord);
    ASSERT_TRUE(model);
    EXPECT_EQ(*model, "beta");
  }
  EXPECT_EQ(parses, 2);
}

// Several machines live side by side in one process, each with its own
// image and its own kept nodes; none reads the environment after it is made.
TEST(MachineObject, TwoImagesAtOnceAndTheEnvironmentReadOnce) {
  TempDir one, two;
  one.Write("ports", "0xC80 0x11111111\n");
  two.Write("ports", "0xC80 0x22222222\n");
  // Both machines are used directly through their own methods, with neither made current.
  auto a = platform::Machine::Image(one.path());
  auto b = platform::Machine::Image(two.path());
  EXPECT_EQ(a->PortIn32(0xC80), 0x11111111u);
  EXPECT_EQ(b->PortIn32(0xC80), 0x22222222u);
  {
    platform::CurrentMachineScope current(*b);
    EXPECT_EQ(platform::PortIn32(0xC80), 0x22222222u);
    {
      // Scopes nest: the inner machine replaces the outer one, and when the inner scope ends the
      // outer machine is current again.
      platform::CurrentMachineScope inner(*a);
      EXPECT_EQ(platform::ImageRoot(), one.path());
    }
    EXPECT_EQ(platform::ImageRoot(), two.path());
  }
  EXPECT_FALSE(platform::UsingImage()) << "no scope left: the real machine";

  setenv("SURVEY_MACHINE", one.path().c_str(), 1);
  auto chosen = platform::Machine::FromEnvironment();
  // The variable changes after the machine was made, and the machine has to keep the root it
  // started with.
  setenv("SURVEY_MACHINE", two.path().c_str(), 1);
  EXPECT_EQ(chosen->ImageRoot(), one.path());
  unsetenv("SURVEY_MACHINE");
  EXPECT_FALSE(platform::Machine::FromEnvironment()->IsImage());
}

namespace {

// Keeps what a machine hands to a recording.
struct Seen2 : platform::MachineRecorder {
  std::vector<std::pair<uint64_t, std::string>> memory;
  std::vector<std::pair<uint16_t, uint32_t>> ports;
  int controls = 0, lastResult = 0;
  // Copies the bytes, because the buffer belongs to the reader and the test below reuses it for
  // the next read.
  void Memory(uint64_t address, const void* bytes, std::size_t count) override {
    memory.emplace_back(address, std::string(static_cast<const char*>(bytes), count));
  }
  void Port(uint16_t port, uint32_t value) override { ports.emplace_back(port, value); }
  void PciFunction(uint8_t, uint8_t, const std::string&) override {}
  void Control(int, unsigned long, const void*, int result) override {
    ++controls;
    lastResult = result;
  }
};

}  // namespace

TEST(MachineObject, EveryReadPassesThroughTheRecording) {
  TempDir dir;
  std::string mem(0x20, '\0');
  // 32 bytes of memory with a marker at 0x10, so the end of memory lies at 0x20.
  mem.replace(0x10, 4, "ABCD");
  dir.Write("dev/mem", mem);
  dir.Write("ports", "0xC80 0x5A\n");
  dir.Write("dev/node", "x");
  auto m = platform::Machine::Image(dir.path());
  Seen2 seen;
  m->SetRecorder(&seen);
  m->SetSimulatorTable(kTestTable);

  char four[4];
  ASSERT_EQ(m->Memory().ReadAt(0x10, four, 4), 4);
  // Only the bytes at 0x1E and 0x1F remain, so the read returns 2, and the recording gets those
  // two and not the four requested.
  ASSERT_EQ(m->Memory().ReadAt(0x1E, four, 4), 2) << "a short read at the end";
  ASSERT_EQ(m->Memory().ReadAt(0x40, four, 4), 0);
  ASSERT_EQ(seen.memory.size(), 2u) << "nothing read, nothing recorded";
  EXPECT_EQ(seen.memory[0], std::make_pair(uint64_t{0x10}, std::string("ABCD")));
  EXPECT_EQ(seen.memory[1], std::make_pair(uint64_t{0x1E}, std::string(2, '\0')));

  EXPECT_EQ(m->PortIn32(0xC80), 0x5Au);
  // A port the table does not list is recorded as well, with the all ones its reader got.
  EXPECT_EQ(m->PortIn32(0xC84), 0xFFFFFFFFu);
  ASSERT_EQ(seen.ports.size(), 2u);
  EXPECT_EQ(seen.ports[1], std::make_pair(uint16_t{0xC84}, 0xFFFFFFFFu));

  int fd = open((dir.path() + "/dev/node").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int value = 0;
  EXPECT_EQ(m->DeviceControl(fd, 0x1234, &value), 0);
  // Refused requests are also recorded, so the count is 2 and the last result is -1.
  EXPECT_EQ(m->DeviceControl(fd, 0x9999, &value), -1);
  EXPECT_EQ(seen.controls, 2);
  EXPECT_EQ(seen.lastResult, -1);
  close(fd);

  // A null recorder ends the recording. The next read still works but must not add to the two
  // entries.
  m->SetRecorder(nullptr);
  m->Memory().ReadAt(0x10, four, 4);
  EXPECT_EQ(seen.memory.size(), 2u);
}

TEST(PhysicalMemorySources, BufferAndCursorReadOnlyInsideTheBuffer) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The buffer stands for addresses 0x1000 to 0x1007.
  platform::BufferMemory memory(bytes, sizeof bytes, 0x1000);
  // A read gives as many bytes as lie in the buffer from its start address: four bytes at 0x1006
  // give 2. A start below the buffer gives 0 even when the range would reach into it, as at 0xFFF.
  struct Case {
    uint64_t address;
    std::size_t count;
    ssize_t got;
  } cases[] = {
      {0x1000, 8, 8}, {0x1006, 4, 2}, {0x1008, 1, 0}, {0xFFF, 1, 0}, {0, 4, 0}, {0x1003, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    EXPECT_EQ(memory.ReadAt(c.address, out, c.count), c.got) << std::hex << c.address;
  }
  platform::MemoryCursor cursor(memory);
  uint8_t two[2];
  cursor.SeekTo(0x1006);
  // Reads the last two bytes, 7 and 8, and moves the cursor to 0x1008, where even a single byte
  // must fail.
  ASSERT_TRUE(cursor.Read(two, 2));
  EXPECT_EQ(two[0], 7);
  EXPECT_FALSE(cursor.Read(two, 1)) << "past the end";
  // An empty source over a null pointer answers 0 and has nothing to read.
  platform::BufferMemory none(nullptr, 0);
  EXPECT_EQ(none.ReadAt(0, two, 1), 0);
}

// The one command module: the shell for fixed lines, an argument list for
// values that must not be read by a shell, and the descriptor owner.
TEST(Commands, ShellAndArgumentListsReportTheExitStatus) {
  // Success means exit status 0. Any other status is false, and so are a program that cannot be
  // started and an empty argument list.
  EXPECT_TRUE(platform::RunShell("true"));
  EXPECT_FALSE(platform::RunShell("exit 3"));
  EXPECT_TRUE(platform::RunArguments({"/bin/sh", "-c", "exit 0"}));
  EXPECT_FALSE(platform::RunArguments({"/bin/sh", "-c", "exit 1"}));
  EXPECT_FALSE(platform::RunArguments({"/nonexistent/program"}));
  EXPECT_FALSE(platform::RunArguments({}));
  // A word with shell syntax stays one argument and runs nothing.
  TempDir dir;
  const std::string marker = dir.path() + "/ran";
  // If a shell read this word, the part after the semicolon would create the marker file. The
  // command succeeds because echo just prints it.
  EXPECT_TRUE(platform::RunArguments({"/bin/echo", "x; touch " + marker}));
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(Descriptors, OwnerClosesOnceAndHandsOver) {
  int raw = open("/dev/null", O_RDONLY);
  ASSERT_GE(raw, 0);
  {
    platform::UniqueFd a(raw);
    // Moving leaves the source without a descriptor, so only b closes it at the end of the block.
    platform::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    // Release gives up the descriptor without closing it, and Reset then hands the same number
    // back, so b owns it again when the scope ends.
    int kept = b.Release();
    EXPECT_EQ(kept, raw);
    EXPECT_FALSE(b.valid());
    b.Reset(kept);
  }
  // F_GETFD fails with EBADF only on a closed descriptor. Nothing may be opened between the block
  // and this check, or the number could be in use again.
  EXPECT_EQ(fcntl(raw, F_GETFD), -1) << "closed when its owner went";
  EXPECT_EQ(errno, EBADF);
}
