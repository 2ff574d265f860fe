// The saved extensions file: its exact bytes, the reload of another
// instance's file for forwarding, damaged files, name matching, and the
// drop rules of the shared configuration acting through the file hooks.
#include "server/http/extension_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "server/base/config_file.h"
#include "server/base/os_layer.h"
#include "server/base/working_set.h"
#include "tests/server/server_test_dir.h"
#include "tests/server/server_test_host.h"

namespace {

using servertest::PortHolder;
using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

// The tests register this handler but never call it. What reaches the file is the fact that it is
// set, which ExpectedRecord writes as a 1 in the middle one of three callback slots.
DWORD Handler(EXTENSION_CONTROL_BLOCK*) { return HSE_STATUS_SUCCESS; }

// One instance's working set over a shared data directory.
struct Instance {
  // The working set points at this member, so an Instance must stay where it was built. A copy
  // would leave ws.startup aimed at the first object and release the same lists twice.
  RUVOStartupRecord startup{};
  RUVOWorkingSet ws{};
  Instance(const std::string& data, const char* name, uint32_t id, uint16_t port) {
    startup.size = 1579;
    snprintf(startup.name, sizeof startup.name, "%s", name);
    ws.startup = &startup;
    ws.poolGroup = kPoolNewGroup;
    ws.configurationFd = -1;
    ws.listenSocket = -1;
    ws.configurationId = id;
    ws.portWord = port;
    ws.address = htonl(0x7F000001);
    snprintf(ws.systemName, sizeof ws.systemName, "node1");
    snprintf(ws.machineName, sizeof ws.machineName, "machine1");
    snprintf(ws.hostName, sizeof ws.hostName, "testhost");
    snprintf(ws.dataDirectory, sizeof ws.dataDirectory, "%s", data.c_str());
    snprintf(ws.extensionBase, sizeof ws.extensionBase, "%s", data.c_str());
    VxlRuvoInstallExtensionFiles(&ws);
  }
  ~Instance() {
    // Extensions and configuration are released while the pools still exist, and the pool root
    // goes last. The null test covers an instance whose pool root was never set.
    VxlRuvoRemoveIsapiExtensions(&ws);
    VxlRuvoFreeConfiguration(ws.configuration);
    if (ws.poolRoot) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
  // The path follows from the instance's id, whether or not the file exists. EXPECT is used
  // because ASSERT returns without a value and does not compile in a function that returns one.
  std::string ExPath() const {
    char path[512];
    EXPECT_EQ(VxlRuvoExtensionFilePath(&ws, ws.configurationId, path, sizeof path), 0);
    return path;
  }
  // Copies the names while following the Next links, so the result stays valid when the list
  // changes. Tests compare it in registration order, /Test before /Other.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const RUVOIsapiReference* r = ws.extensions; r != nullptr; r = r->Next) names.push_back(r->Name);
    return names;
  }
  // The comparison is exact in case, unlike the registry's own matching. The result points into
  // the live list and goes stale once the extension is removed or the Instance destroyed.
  const RUVOIsapiReference* Find(const char* name) const {
    for (const RUVOIsapiReference* r = ws.extensions; r != nullptr; r = r->Next)
      if (strcmp(r->Name, name) == 0) return r;
    return nullptr;
  }
};

// The test extension: a description, two properties (one without
// messages) and a status entry, each list ended by its terminator.
struct TestLists {
  // An entry of size zero ends a list, and the counts include it: one message plus its terminator
  // is a count of 2. The casts are needed because the text fields are plain char pointers and
  // string literals are const.
  RUVOMessage description[2] = {{kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>("Test ext")}, {}};
  RUVOMessage allow[2] = {{kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>("Allow")}, {}};
  RUVOMessage ok[2] = {{kRuvoMessageSize, const_cast<char*>("ENG"), const_cast<char*>("OK")}, {}};
  RUVOPropertyList properties[3] = {{kRuvoPropertySize, const_cast<char*>("Shutdown"), 2, allow, 2, 4},
                                    {kRuvoPropertySize, const_cast<char*>("Upload"), 0, nullptr, 1, 3},
                                    {}};
  RUVOStatusList status[2] = {{kRuvoStatusSize, const_cast<char*>("Health"), 2, ok, 1, 2}, {}};
};

// Tests read the saved file straight after this call, because registering an own extension also
// writes the file. The lists are locals, which works since registration copies them deeply. A
// failed ASSERT leaves just this helper; the calling test goes on.
void RegisterTest(Instance* in, const char* name) {
  TestLists lists;
  RUVOIsapiReference r{};
  r.Size = kRuvoIsapiReferenceSize;
  snprintf(r.Name, sizeof r.Name, "%s", name);
  snprintf(r.UrlBase, sizeof r.UrlBase, "/u");
  // Skipping the first character drops the slash, so /Test gets id:Test. ExpectedRecord builds the
  // id the same way with substr(1), and NAME must not be empty.
  snprintf(r.ExtensionId, sizeof r.ExtensionId, "id:%s", name + 1);
  r.Flags = kIsapiExtendedMethods;
  r.DescriptionCount = 2;
  r.Description = lists.description;
  r.PropertiesCount = 3;
  r.Properties = lists.properties;
  r.StatusCount = 2;
  r.Status = lists.status;
  r.HttpExtensionProc = Handler;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  ASSERT_EQ(VxlRuvoRegisterIsapiReference(&in->ws, &r, nullptr), kRegisterOk);
}

// Bytes laid out field by field.
struct Bytes {
  std::string b;
  Bytes& u32(uint32_t v) {
    // The lowest byte comes first whatever the host's own byte order: 2036, or 0x7F4, becomes F4
    // 07 00 00.
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    return *this;
  }
  // Pads with zero bytes, so /Test in a width of 260 is 5 characters and 255 zeros. TEXT must not
  // be longer than WIDTH: the unsigned difference would wrap to a huge count and append would
  // throw.
  Bytes& field(const std::string& text, size_t width) {
    b += text;
    b.append(width - text.size(), '\0');
    return *this;
  }
  Bytes& cstr(const std::string& text) {
    b += text;
    b += '\0';
    return *this;
  }
};

// Where the sections of one record of the test extension begin.
struct RecordLayout {
  std::string bytes;
  // Offsets count from the start of the record, not of the file. The damage tests add the first
  // record's length to reach the same place in the second one.
  size_t description, properties, status;
};

// A record of the test extension registered by the instance on PORT, as
// the file must hold it.
RecordLayout ExpectedRecord(const std::string& name, uint16_t port, bool last) {
  // The fixed part takes 2036 bytes. Then come 39 bytes of description, 125 of properties and 89
  // of status, 2289 in total. Names and ports sit in padded fields, so the total is the same for
  // any name that fits.
  Bytes r;
  r.u32(2036).field(name, 260).field("", 260).field("", 260).field("/u", 260);
  // Where memory holds a list pointer, the file keeps 1 for a list that is present and 0 for one
  // that is not. The counts include terminators, hence 2 for a single message and 3 for two
  // properties.
  r.u32(32).u32(2).u32(1).u32(3).u32(1).u32(2).u32(1);  // flags, counts and list slots
  r.u32(0).u32(1).u32(0);                              // only HttpExtensionProc is set
  r.u32(last ? 0 : 1).u32(0);                          // Next, Handle
  r.u32(0).field("", 256);                             // version record
  r.field("/Proxy/127_0_0_1/" + std::to_string(port), 60).field("node1", 64).field("id:" + name.substr(1), 260);
  r.field("testhost", 260).field("127.0.0.1", 32).field(std::to_string(port), 8);
  RecordLayout layout;
  layout.description = r.b.size();
  // A message list is its 12-byte entries, then a language and a content text for each entry. The
  // terminator adds two empty texts, so the 39 bytes are 24 of entries, 4 for ENG, 9 for Test ext
  // and 2 zeros.
  r.u32(12).u32(1).u32(1).u32(0).u32(0).u32(0).cstr("ENG").cstr("Test ext").cstr("").cstr("");
  layout.properties = r.b.size();
  r.u32(24).u32(1).u32(2).u32(1).u32(2).u32(4);
  r.u32(24).u32(1).u32(0).u32(0).u32(1).u32(3);
  r.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  // After the 72 bytes of entries, each name is followed directly by its own message list. Upload
  // has a 0 in its list slot, so nothing but its name is written, and the terminator adds one
  // empty name.
  r.cstr("Shutdown").u32(12).u32(1).u32(1).u32(0).u32(0).u32(0).cstr("ENG").cstr("Allow").cstr("").cstr("");
  r.cstr("Upload");
  r.cstr("");
  layout.status = r.b.size();
  r.u32(24).u32(1).u32(2).u32(1).u32(1).u32(2);
  r.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  r.cstr("Health").u32(12).u32(1).u32(1).u32(0).u32(0).u32(0).cstr("ENG").cstr("OK").cstr("").cstr("");
  r.cstr("");
  layout.bytes = r.b;
  return layout;
}

// The id picks the file name, so A and B can share one data directory without sharing a file.
constexpr uint32_t kIdA = 0x1234, kIdB = 0x5678;

TEST(ExtensionFile, OwnExtensionSavesTheLaidOutBytes) {
  TempDir dir;
  const uint16_t port = servertest::FreePort();
  Instance a(dir.path(), "A", kIdA, port);
  RegisterTest(&a, "/Test");
  EXPECT_EQ(ReadBytes(a.ExPath()), ExpectedRecord("/Test", port, true).bytes);
  struct stat status{};
  ASSERT_EQ(stat(a.ExPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0664u);
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    entries += e.path().filename().string().rfind("EX", 0) == 0 ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST(ExtensionFile, OnlyOwnExtensionsAreSavedAndNoneLeavesTheFileAlone) {
  TempDir dir;
  Instance a(dir.path(), "A", kIdA, 49400);
  // Another instance's extension (its forwarding path names port 49401).
  RegisterTest(&a, "/Proxy/127_0_0_1/49401/Other");
  EXPECT_EQ(access(a.ExPath().c_str(), F_OK), -1);
  RegisterTest(&a, "/Test");
  // One record is expected though the list holds two extensions. Its Next slot is 0 because /Test
  // was registered last.
  EXPECT_EQ(ReadBytes(a.ExPath()), ExpectedRecord("/Test", 49400, true).bytes);
  // The survey-like description of ENG, JPN and the terminator: 36 bytes
  // and six texts, the last two empty.
  RUVOMessage three[3] = {{12, const_cast<char*>("ENG"), const_cast<char*>("Survey")},
                          {12, const_cast<char*>("JPN"), const_cast<char*>("S")},
                          {}};
  TempDir out;
  const std::string path = out / "m";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteRUVOMessage(3, three, fd), 0);
    // A null list with a count is zero bytes only.
    EXPECT_EQ(WriteRUVOMessage(2, nullptr, fd), 0);
    close(fd);
  }
  Bytes e;
  e.u32(12).u32(1).u32(1).u32(12).u32(1).u32(1).u32(0).u32(0).u32(0);
  e.cstr("ENG").cstr("Survey").cstr("JPN").cstr("S").cstr("").cstr("");
  // Two entries of 12 bytes from the null list, with no empty texts after them.
  e.b.append(24, '\0');
  EXPECT_EQ(ReadBytes(path), e.b);
}

// Instance A's saved file with two extensions, read by instance B.
class Reload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A's port has to stay held during the test, because a reload for a port where nothing listens
    // deletes the file and registers nothing.
    ASSERT_TRUE(holder_.ok());
    Instance a(dir_.path(), "A", kIdA, portA_);
    RegisterTest(&a, "/Test");
    RegisterTest(&a, "/Other");
    path_ = a.ExPath();
    good_ = ReadBytes(path_);
    first_ = ExpectedRecord("/Test", portA_, false);
    ASSERT_EQ(good_, first_.bytes + ExpectedRecord("/Other", portA_, true).bytes);
  }
  // B's registrations after reloading FILE for A on PORT.
  std::vector<std::string> ReloadInto(const std::string& file, int port) {
    // Writing the file first undoes a deletion by an earlier case, and a new B starts with an
    // empty list, so the cases of one loop do not affect each other. The new Instance is built
    // before the assignment destroys the old one.
    WriteBytes(path_, file);
    b_ = std::make_unique<Instance>(dir_.path(), "B", kIdB, portB_);
    VxlRuvoReloadIsapiExtension(&b_->ws, kIdA, port);
    return b_->Names();
  }
  TempDir dir_;
  // Members are initialised in declaration order, so the ports must come before holder_, which
  // takes portA_. Destruction runs backwards: b_ goes first, while its directory still exists.
  uint16_t portA_ = servertest::FreePort(), portB_ = static_cast<uint16_t>(portA_ + 1);
  PortHolder holder_{portA_};
  std::string path_, good_;
  RecordLayout first_;
  std::unique_ptr<Instance> b_;
};

TEST_F(Reload, RegistersTheOtherInstancesExtensionsForForwarding) {
  EXPECT_EQ(ReloadInto(good_, portA_), (std::vector<std::string>{"/Test", "/Other"}));
  const RUVOIsapiReference* r = b_->Find("/Test");
  ASSERT_NE(r, nullptr);
  const std::string redirect = "/Proxy/127_0_0_1/" + std::to_string(portA_);
  EXPECT_EQ(std::string(r->Redirect), redirect);
  EXPECT_EQ(std::string(r->HostInetPort), std::to_string(portA_));
  EXPECT_EQ(std::string(r->ExtensionId), "id:Test");
  EXPECT_EQ(r->Flags, kIsapiExtendedMethods);
  ASSERT_EQ(r->DescriptionCount, 2u);
  EXPECT_STREQ(r->Description[0].Content, "Test ext");
  EXPECT_EQ(r->Description[1].Size, 0u);
  ASSERT_EQ(r->PropertiesCount, 3u);
  EXPECT_STREQ(r->Properties[0].Name, "Shutdown");
  EXPECT_EQ(r->Properties[0].ReadAccess, 2u);
  EXPECT_EQ(r->Properties[0].WriteAccess, 4u);
  ASSERT_EQ(r->Properties[0].MessageCount, 2u);
  EXPECT_STREQ(r->Properties[0].Messages[0].Language, "ENG");
  EXPECT_STREQ(r->Properties[0].Messages[0].Content, "Allow");
  EXPECT_STREQ(r->Properties[1].Name, "Upload");
  EXPECT_EQ(r->Properties[1].Messages, nullptr);
  ASSERT_EQ(r->StatusCount, 2u);
  EXPECT_STREQ(r->Status[0].Name, "Health");
  EXPECT_EQ(r->Status[0].Condition, 1);
  EXPECT_EQ(r->Status[0].Status, 2);
  EXPECT_STREQ(r->Status[0].Messages[0].Content, "OK");
  // A URL under A's forwarding path reaches the reloaded extension; B's own
  // file is not written for extensions that are not its own.
  EXPECT_EQ(VxlRuvoMapUrlToExtension(&b_->ws, (redirect + "/Test/page.htm").c_str()), r);
  EXPECT_EQ(access(b_->ExPath().c_str(), F_OK), -1);
  // Reloading again re-uses the registrations; lists a request may have
  // taken before are replaced, not freed.
  const RUVOMessage* oldDescription = r->Description;
  const RUVOPropertyList* oldProperties = r->Properties;
  VxlRuvoReloadIsapiExtension(&b_->ws, kIdA, portA_);
  EXPECT_EQ(b_->Names(), (std::vector<std::string>{"/Test", "/Other"}));
  ASSERT_EQ(b_->Find("/Test"), r);
  // The addresses are sure to differ only because the old block is still allocated; after a free,
  // the allocator could hand out the same address again.
  EXPECT_NE(r->Description, oldDescription);
  EXPECT_EQ(VxlRuvoCheckMemory(oldDescription, VXL_HERE), 1);
  EXPECT_EQ(VxlRuvoCheckMemory(oldDescription[0].Content, VXL_HERE), 1);
  EXPECT_STREQ(oldDescription[0].Content, "Test ext");
  EXPECT_EQ(VxlRuvoCheckMemory(oldProperties, VXL_HERE), 1);
  EXPECT_STREQ(oldProperties[0].Messages[0].Content, "Allow");
}

TEST_F(Reload, PortRulesDecideRegistrationAndTheFile) {
  struct Case {
    const char* what;
    int port;
    std::vector<std::string> names;
    bool fileKept;
  };
  const uint16_t silent = servertest::FreePort();
  // Names and file are judged separately: B's own port registers nothing but keeps the file, while
  // port 0 and a silent port register nothing and delete it. Port -1 stands for an instance that
  // is gone, whose extensions are taken without a listener.
  const std::vector<Case> cases = {
      {"gone instance: every port", -1, {"/Test", "/Other"}, true},
      {"port 0", 0, {}, false},
      {"nothing listens", silent, {}, false},
      {"B's own port", portB_, {}, true},
  };
  for (const Case& c : cases) {
    // With B's port held, a listener does exist there, so the refusal in that case comes from the
    // port being B's own and not from silence.
    PortHolder own(portB_);
    EXPECT_EQ(ReloadInto(good_, c.port), c.names) << c.what;
    EXPECT_EQ(access(path_.c_str(), F_OK) == 0, c.fileKept) << c.what;
    if (c.port == -1) {
      EXPECT_STREQ(b_->Find("/Test")->HostInetPort, "-1");
    }
  }
}

TEST_F(Reload, DamagedFilesLoadOnlyTheWholeRecords) {
  // A field of the second record lies at this length plus its offset in the record: 2289 + 1048 =
  // 3337 is the second description count.
  const size_t second = first_.bytes.size();
  auto cut = [&](size_t n) { return good_.substr(0, n); };
  auto put32 = [&](size_t at, uint32_t v) {
    std::string s = good_;
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string otherHost = good_;
  // The host name starts at 1736: the forwarding path begins at 1352, and fields of 60, 64 and 260
  // bytes come before the host. Old and new text both have 8 characters, so the file keeps its
  // length.
  otherHost.replace(1736, 8, "elsewher");
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> names;
    bool fileKept;
  };
  const std::vector<std::string> first = {"/Test"}, none = {};
  // The first record's head decides deletion: when it is incomplete or names another host, the
  // file goes; damage further on keeps the file and the whole records before it. Properties + 80
  // stops just short of Shutdown's terminator, after 72 bytes of entries and 8 letters. The
  // largest counts would wrap if multiplied in 32 bits: 0x7FFFFFFF times 12 gives 0xFFFFFFF4.
  const std::vector<Case> cases = {
      {"shorter than its first record", cut(1000), none, false},
      {"three bytes", cut(3), none, false},
      {"other host", otherHost, none, false},
      {"cut in the first description", cut(first_.description + 30), none, true},
      {"cut in the first properties", cut(first_.properties + 80), none, true},
      {"cut in the first status", cut(first_.status + 10), none, true},
      {"cut in the second record's head", cut(second + 100), first, true},
      {"cut in the second description", cut(second + first_.description + 5), first, true},
      {"cut in the second properties", cut(second + first_.properties + 72 + 3), first, true},
      {"cut in the second status", cut(second + first_.status + 48), first, true},
      {"last text without its terminator", cut(good_.size() - 1), first, true},
      {"second size wrong", put32(second, 2035), first, true},
      {"description count past the end", put32(second + 1048, 0x7FFFFFFF), first, true},
      {"property count past the end", put32(second + 1056, 0xFFFFFFFF), first, true},
      {"property message count past the end", put32(second + first_.properties + 8, 0x10000000), first, true},
      {"status list without its pointer", put32(second + 1068, 0), first, true},
      {"description pointer without count", put32(second + 1048, 0), first, true},
      {"trailing bytes", good_ + "xy", {"/Test", "/Other"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReloadInto(c.file, portA_), c.names) << c.what;
    EXPECT_EQ(access(path_.c_str(), F_OK) == 0, c.fileKept) << c.what;
  }
}

TEST_F(Reload, EmptyOrMissingFileRegistersNothingAndIsNotCreated) {
  EXPECT_EQ(ReloadInto("", portA_), std::vector<std::string>{});
  EXPECT_EQ(ReadBytes(path_), "");  // an instance starting up keeps its file
  unlink(path_.c_str());
  // ReloadInto would write the file again, so B is built by hand here.
  b_ = std::make_unique<Instance>(dir_.path(), "B", kIdB, portB_);
  VxlRuvoReloadIsapiExtension(&b_->ws, kIdA, portA_);
  EXPECT_TRUE(b_->Names().empty());
  EXPECT_EQ(access(path_.c_str(), F_OK), -1);
}

TEST_F(Reload, MatchingANameInTheOtherInstancesFile) {
  Instance b(dir_.path(), "B", kIdB, portB_);
  struct Case {
    const char* name;
    std::string port;
    int expected;
  };
  // Name and port must both agree. The name is compared whole and without regard to case, so /tEST
  // matches and the prefix /Tes does not, while B's port turns a name that is in the file into a
  // miss.
  const std::vector<Case> cases = {
      {"/Test", std::to_string(portA_), 1},  {"/tEST", std::to_string(portA_), 1},
      {"/Other", std::to_string(portA_), 1}, {"/Test", std::to_string(portB_), 0},
      {"/Tes", std::to_string(portA_), 0},   {"/Missing", std::to_string(portA_), 0},
  };
  for (const Case& c : cases) {
    RUVOIsapiReference r{};
    r.Size = kRuvoIsapiReferenceSize;
    snprintf(r.Name, sizeof r.Name, "%s", c.name);
    snprintf(r.HostInetPort, sizeof r.HostInetPort, "%s", c.port.c_str());
    EXPECT_EQ(VxlRuvoMatchIsapiName(&b.ws, kIdA, &r), c.expected) << c.name << " " << c.port;
  }
  RUVOIsapiReference r{};
  r.Size = kRuvoIsapiReferenceSize;
  snprintf(r.Name, sizeof r.Name, "/Test");
  snprintf(r.HostInetPort, sizeof r.HostInetPort, "%u", portA_);
  EXPECT_EQ(VxlRuvoMatchIsapiName(&b.ws, 0x9999, &r), 0);
  char missing[512];
  ASSERT_EQ(VxlRuvoExtensionFilePath(&b.ws, 0x9999, missing, sizeof missing), 0);
  EXPECT_EQ(access(missing, F_OK), -1);
  // A damaged file is no match, and a question never deletes it.
  WriteBytes(path_, good_.substr(0, 1000));
  // A reload deletes a file cut to these same 1000 bytes, so matching and reloading must not share
  // that step.
  EXPECT_EQ(VxlRuvoMatchIsapiName(&b.ws, kIdA, &r), 0);
  EXPECT_EQ(access(path_.c_str(), F_OK), 0);
}

std::string ConfigHeader() {
  VxlConfigHeader h{};
  snprintf(h.nodeName, sizeof h.nodeName, "node1");
  snprintf(h.machineName, sizeof h.machineName, "machine1");
  uint8_t bytes[kConfigHeaderLength];
  VxlRuvoEncodeConfigHeader(h, bytes);
  // The length is passed explicitly because the encoded fields contain zero bytes, at which a
  // plain C string would end.
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

std::string ConfigRecord(const char* name, uint32_t id, uint32_t port) {
  VxlConfigRecord r{};
  r.length = kConfigRecordLength;
  snprintf(r.name, sizeof r.name, "%s", name);
  r.configurationId = id;
  r.port = port;
  r.formatTag = kConfigFormatTag;
  uint8_t bytes[kConfigRecordLength];
  VxlRuvoEncodeConfigRecord(r, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

TEST(ExtensionFileHooks, RemovedInstanceLosesItsFileAndCachedPages) {
  TempDir dir;
  {
    // Leaving the inner block destroys the instance but not its file: the destructor releases
    // memory and leaves the disk alone. The check on exGone relies on that.
    Instance gone(dir.path(), "Gone", kIdA, 49400);
    RegisterTest(&gone, "/Gone");
  }
  namespace fs = std::filesystem;
  // Two users have cached pages for Gone, and one of them has pages for another extension too.
  // This shows that removal reaches more than one user and stops at the extension's own directory.
  for (const char* d : {"cache/USER0001/Gone", "cache/USER0001/Kept", "cache/USER0002/Gone"}) {
    fs::create_directories(dir / d);
    WriteBytes(dir / (std::string(d) + "/page.htm"), "x");
  }
  char digits[8];
  // The path is put together by hand, from EX, six base-32 digits of the id and .CFG, because the
  // instance that could be asked for it no longer exists.
  const std::string exGone = dir / (std::string("EX") + VxlRuvoBase32Value(kIdA, digits, 6) + ".CFG");
  ASSERT_EQ(access(exGone.c_str(), F_OK), 0);
  WriteBytes(dir / kConfigFileName, ConfigHeader() + ConfigRecord(kConfigDeleteName, kIdA, 49400));

  Instance b(dir.path(), "B", kIdB, 49401);
  {
    // Updates are begun holding section 2, as the server's callers do.
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    VxlRuvoReadConfiguration(&b.ws);
    VxlRuvoWriteConfiguration(&b.ws);
  }
  // The update has to load /Gone from the file before deleting the file, or the name would be
  // lost. The extension stays registered with -1 in place of a port.
  ASSERT_NE(b.Find("/Gone"), nullptr);
  EXPECT_STREQ(b.Find("/Gone")->HostInetPort, "-1");
  EXPECT_FALSE(fs::exists(dir / "cache/USER0001/Gone"));
  EXPECT_FALSE(fs::exists(dir / "cache/USER0002/Gone"));
  EXPECT_TRUE(fs::exists(dir / "cache/USER0001/Kept/page.htm"));
  EXPECT_EQ(access(exGone.c_str(), F_OK), -1);

  // The last instance removing itself with its files deletes its own file.
  RegisterTest(&b, "/Mine");
  ASSERT_EQ(access(b.ExPath().c_str(), F_OK), 0);
  b.ws.flags |= kWsDeleteExtensionFiles;
  VxlRuvoRemoveConfiguration(&b.ws, "B");  // takes the working-set section itself
  EXPECT_EQ(access(b.ExPath().c_str(), F_OK), -1);
}

TEST(ExtensionFileHooks, MovingForwardingPathsRewritesTheFile) {
  TempDir dir;
  Instance a(dir.path(), "A", kIdA, 49400);
  RegisterTest(&a, "/Test");
  RegisterTest(&a, "/Proxy/127_0_0_1/49999/Far");
  // The port changes before the hook runs, so that extensions moved to 49410 still count as the
  // instance's own when the file is saved.
  a.ws.portWord = 49410;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    a.ws.hooks.moveForwardingPaths(&a.ws, "/Proxy/127_0_0_1/49400", "/Proxy/127_0_0_1/49410", 49410);
  }
  EXPECT_STREQ(a.Find("/Test")->Redirect, "/Proxy/127_0_0_1/49410");
  EXPECT_STREQ(a.Find("/Test")->HostInetPort, "49410");
  // A registered name under a forwarding path keeps that path in full.
  ASSERT_NE(a.Find("/Proxy/127_0_0_1/49999/Far"), nullptr);
  EXPECT_STREQ(a.Find("/Proxy/127_0_0_1/49999/Far")->Redirect, "/Proxy/127_0_0_1/49999");
  // The saved file follows the new port.
  std::string expected = ExpectedRecord("/Test", 49410, false).bytes;
  const std::string saved = ReadBytes(a.ExPath());
  ASSERT_EQ(saved.size(), expected.size());
  EXPECT_EQ(saved, expected);
}

}  // namespace
