// Extension registry: argument refusals, the URL map over the root and a
// prefix, re-registration and duplicates, deep copies of the lists, the
// redirect part of URLs and the byte layout of the records.
#include "server/http/extension_registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/le_bytes.h"
#include "server/base/os_layer.h"

namespace {

DWORD Handler(EXTENSION_CONTROL_BLOCK*) { return 1; }
// The version callback is a plain function without a context argument, so its calls are counted in
// a global, which SetUp resets for each fixture test.
int versionCalls = 0;
BOOL Version(HSE_VERSION_INFO* info) {
  ++versionCalls;
  info->dwExtensionVersion = 0x00010002;
  snprintf(info->lpszExtensionDesc, sizeof info->lpszExtensionDesc, "%s", "test extension");
  return 1;
}

// Writable arrays, because the list fields are plain char pointers. The copy tests compare against
// these addresses to prove that texts were duplicated.
char eng[] = "ENG", jpn[] = "JPN", hello[] = "Hello", konnichiwa[] = "Konnichiwa";
// Two messages and the terminator, so the full count is 3. Several tests share this list and must
// leave it unchanged.
RUVOMessage description[] = {{12, eng, hello}, {12, jpn, konnichiwa}, {0, nullptr, nullptr}};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    versionCalls = 0;
    // make_unique value-initialises the working set, so the extension list starts empty and fields
    // not set below are zero.
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->systemName, sizeof ws_->systemName, "%s", "node1");
    snprintf(ws_->hostName, sizeof ws_->hostName, "%s", "node1.example");
    snprintf(ws_->extensionBase, sizeof ws_->extensionBase, "%s", "/base");
    ws_->address = htonl(0x0A000001);
    ws_->portWord = 2301;
  }
  void TearDown() override {
    // The extensions are removed while the pools still exist; freeing the pools comes last.
    VxlRuvoRemoveIsapiExtensions(ws_.get());
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }
  // Builds a minimal valid registration without lists, version callback or flags, so a test adds
  // just the part it is about.
  static RUVOIsapiExtension Extension(const char* name, const char* urlBase = "/opt/web/x") {
    RUVOIsapiExtension e{};
    e.Size = kRuvoIsapiExtensionSize;
    snprintf(e.Name, sizeof e.Name, "%s", name);
    snprintf(e.UrlBase, sizeof e.UrlBase, "%s", urlBase);
    e.HttpExtensionProc = Handler;
    return e;
  }
  int Count() {
    int n = 0;
    for (RUVOIsapiReference* r = ws_->extensions; r; r = r->Next) ++n;
    return n;
  }
  std::unique_ptr<RUVOWorkingSet> ws_;
};

TEST_F(RegistryTest, RefusesBadArguments) {
  RUVOIsapiExtension good = Extension("/Survey");
  RUVOIsapiExtension shortSize = good;
  // One byte under the 1084 that the codec test accepts. Each refused argument differs from the
  // good one in a single point, and registering the good one at the end shows that this point
  // alone caused the refusal.
  shortSize.Size = 1083;
  RUVOIsapiExtension noName = good;
  noName.Name[0] = '\0';
  EXPECT_EQ(RUVORegisterIsapiExtension(nullptr, &good), kRegisterBadArgument);
  EXPECT_EQ(RUVORegisterIsapiExtension(ws_.get(), nullptr), kRegisterBadArgument);
  EXPECT_EQ(RUVORegisterIsapiExtension(ws_.get(), &shortSize), kRegisterBadArgument);
  EXPECT_EQ(RUVORegisterIsapiExtension(ws_.get(), &noName), kRegisterBadArgument);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(RUVORegisterIsapiExtension(ws_.get(), &good), kRegisterOk);
  EXPECT_EQ(Count(), 1);
}

TEST_F(RegistryTest, RegistrationFillsDefaults) {
  // The name lacks its slash and the path has backslashes, two of them at the end. Registration
  // adds the slash, turns backslashes round and drops the trailing ones, giving /Survey and
  // C:/web/survey.
  RUVOIsapiExtension e = Extension("Survey", "C:\\web\\survey\\\\");
  e.GetExtensionVersion = Version;
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &e), 0);
  RUVOIsapiReference* r = ws_->extensions;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Size, kRuvoIsapiReferenceSize);
  EXPECT_STREQ(r->Name, "/Survey");
  EXPECT_STREQ(r->UrlBase, "C:/web/survey");
  EXPECT_STREQ(r->Redirect, "/Proxy/10_0_0_1/2301");
  EXPECT_STREQ(r->HostInetAddress, "10.0.0.1");
  EXPECT_STREQ(r->HostInetPort, "2301");
  EXPECT_STREQ(r->HostName, "node1.example");
  EXPECT_STREQ(r->DeviceId, "node1");
  // No id was supplied, so one is made up that starts with the system name and a colon. The test
  // checks just that prefix.
  EXPECT_EQ(std::string(r->ExtensionId).rfind("node1:", 0), 0u) << r->ExtensionId;
  EXPECT_EQ(versionCalls, 1);
  EXPECT_STREQ(r->Version.lpszExtensionDesc, "test extension");
  EXPECT_TRUE(ws_->flags & kWsNotifyPrimary);
}

TEST_F(RegistryTest, UrlsMapToTheirExtensionElseTheRoot) {
  // A name matches without regard to case and must end at a slash or at the end of the URL, which
  // is why /SurveyMore/x.htm goes to the root. The instance's own redirect part is skipped before
  // matching.
  RUVOIsapiExtension root = Extension("/", "/base"), survey = Extension("/Survey");
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &root), 0);
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &survey), 0);
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"/Survey/x.htm", "/Survey"}, {"/survey/X.HTM", "/Survey"}, {"/Survey", "/Survey"},
      {"/SurveyMore/x.htm", "/"},   {"/", "/"},                   {"/vxllogin.htm", "/"},
      {"/Proxy/10_0_0_1/2301/Survey/y", "/Survey"},
  };
  for (const Case& c : cases) {
    RUVOIsapiReference* r = VxlRuvoMapUrlToExtension(ws_.get(), c.url);
    ASSERT_NE(r, nullptr) << c.url;
    EXPECT_STREQ(r->Name, c.name) << c.url;
  }
  // Another instance's extension: through its redirect part, and by its
  // name when no local extension owns the URL.
  RUVOIsapiReference other{};
  other.Size = kRuvoIsapiReferenceSize;
  snprintf(other.Name, sizeof other.Name, "%s", "/Other");
  snprintf(other.Redirect, sizeof other.Redirect, "%s", "/Proxy/10_0_0_1/49400");
  snprintf(other.HostInetPort, sizeof other.HostInetPort, "%s", "-1");
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ASSERT_EQ(VxlRuvoRegisterIsapiReference(ws_.get(), &other, nullptr), 0);
  }
  EXPECT_STREQ(VxlRuvoMapUrlToExtension(ws_.get(), "/Proxy/10_0_0_1/49400/Other/a")->Name, "/Other");
  // The root extension is registered as well, yet a named extension of another instance is
  // preferred to it.
  EXPECT_STREQ(VxlRuvoMapUrlToExtension(ws_.get(), "/Other/a")->Redirect, "/Proxy/10_0_0_1/49400");
  // Under another instance's redirect part there is no falling back to the local root: a name
  // unknown there gives null.
  EXPECT_EQ(VxlRuvoMapUrlToExtension(ws_.get(), "/Proxy/10_0_0_1/49400/x"), nullptr);
}

TEST_F(RegistryTest, ReRegistrationReusesAndReplacesOnlyBroughtLists) {
  RUVOIsapiExtension first = Extension("/Survey");
  first.Description = description;
  first.DescriptionCount = 3;
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &first), 0);
  RUVOIsapiReference* registered = ws_->extensions;
  // The copy is deep: changing the caller's texts leaves it alone.
  ASSERT_NE(registered->Description, description);
  EXPECT_STREQ(registered->Description[1].Content, "Konnichiwa");
  EXPECT_EQ(registered->Description[2].Size, 0u);

  // The name differs only in case, so the registered record is reused at the same address. Its
  // path and flags are overwritten, but since this call brings no description, the earlier one
  // stays.
  RUVOIsapiExtension again = Extension("/survey", "/opt/web/new");
  again.Flags = kIsapiExtendedMethods;
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &again), 0);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(ws_->extensions, registered);
  EXPECT_STREQ(registered->UrlBase, "/opt/web/new");
  EXPECT_EQ(registered->Flags, kIsapiExtendedMethods);
  ASSERT_NE(registered->Description, nullptr);
  EXPECT_STREQ(registered->Description[0].Content, "Hello");

  char ger[] = "GER", hallo[] = "Hallo";
  RUVOMessage other[] = {{12, ger, hallo}, {0, nullptr, nullptr}};
  // This time a list is supplied, so it takes the place of the old one, and the count drops from 3
  // to 2 with it.
  again.Description = other;
  again.DescriptionCount = 2;
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &again), 0);
  EXPECT_EQ(registered->DescriptionCount, 2u);
  EXPECT_STREQ(registered->Description[0].Content, "Hallo");
  EXPECT_EQ(registered->Description[1].Size, 0u);
}

TEST_F(RegistryTest, SameNameFromAnotherPlaceReplacesTheOlder) {
  RUVOIsapiReference older{};
  older.Size = kRuvoIsapiReferenceSize;
  snprintf(older.Name, sizeof older.Name, "%s", "/Ext");
  snprintf(older.Redirect, sizeof older.Redirect, "%s", "/Proxy/10_0_0_9/49400");
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ASSERT_EQ(VxlRuvoRegisterIsapiReference(ws_.get(), &older, nullptr), 0);
  }
  RUVOIsapiExtension local = Extension("/Ext");
  ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &local), 0);
  ASSERT_EQ(Count(), 1);
  EXPECT_STREQ(ws_->extensions->Redirect, "/Proxy/10_0_0_1/2301");
}

TEST_F(RegistryTest, RemovalUnlinksAndReturnsTheNext) {
  for (const char* name : {"/A", "/B", "/C"}) {
    RUVOIsapiExtension e = Extension(name);
    ASSERT_EQ(RUVORegisterIsapiExtension(ws_.get(), &e), 0);
  }
  // New extensions are appended, so the second record is /B. After the removal b must not be used
  // again; the returned pointer is what lets a caller go on walking the list.
  RUVOIsapiReference* b = ws_->extensions->Next;
  RUVOIsapiReference* next = VxlRuvoRemoveIsapiExtensionFromList(ws_.get(), b);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->Name, "/C");
  EXPECT_EQ(ws_->extensions->Next, next);
  EXPECT_EQ(Count(), 2);
  VxlRuvoRemoveIsapiExtensions(ws_.get());
  EXPECT_EQ(ws_->extensions, nullptr);
}

TEST_F(RegistryTest, PropertyAndStatusListsAreCopiedWhole) {
  char name[] = "Rights", cond[] = "Cond";
  // Both lists use the same message list, and each copy must get messages of its own. The last two
  // numbers are read and write access for a property, condition and status for a status entry.
  RUVOPropertyList properties[] = {{24, name, 3, description, 2, 4}, {0, nullptr, 0, nullptr, 0, 0}};
  RUVOStatusList status[] = {{24, cond, 3, description, 5, -7}, {0, nullptr, 0, nullptr, 0, 0}};
  RUVOPropertyList* p = VxlRuvoCopyRUVOPropertyList(ws_.get(), 2, properties);
  RUVOStatusList* s = VxlRuvoCopyRUVOStatusList(ws_.get(), 2, status);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(p[0].Name, name);
  EXPECT_STREQ(p[0].Name, "Rights");
  EXPECT_EQ(p[0].ReadAccess, 2u);
  EXPECT_EQ(p[0].WriteAccess, 4u);
  EXPECT_NE(p[0].Messages, description);
  EXPECT_STREQ(p[0].Messages[1].Language, "JPN");
  EXPECT_EQ(s[0].Condition, 5);
  EXPECT_EQ(s[0].Status, -7);
  EXPECT_STREQ(s[0].Messages[0].Content, "Hello");
  EXPECT_EQ(p[1].Size, 0u);
  // A zero count or a null source gives no copy at all, not an empty list.
  EXPECT_EQ(VxlRuvoCopyRUVOMessage(ws_.get(), 0, description), nullptr);
  EXPECT_EQ(VxlRuvoCopyRUVOMessage(ws_.get(), 3, nullptr), nullptr);
  // A list whose count leaves out the terminator still ends in the copy.
  RUVOMessage* m = VxlRuvoCopyRUVOMessage(ws_.get(), 2, description);
  EXPECT_EQ(m[2].Size, 0u);
  VxlRuvoFreeRUVOMessage(m);
  VxlRuvoFreeRUVOPropertyList(p);
  VxlRuvoFreeRUVOStatusList(s);
}

// The result is the number of characters in the redirect part, or 0 when there is none. For
// /Proxy/10_1_2_3/49400 that is 7 + 8 + 6 = 21. Refused are an address without exactly four
// numbers up to 255, a port above 65535, and a port followed by anything but a slash or the end.
TEST(RegistryRedirect, SkipRedirect) {
  struct Case {
    const char* url;
    int length;
    const char* address;
    unsigned port;
  } cases[] = {
      {"/Proxy/10_1_2_3/49400/Survey/x", 21, "10.1.2.3", 49400},
      {"/proxy/127_0_0_1/2301", 21, "127.0.0.1", 2301},
      {"/Proxy/10_1_2/49400/x", 0, nullptr, 0},
      {"/Proxy/10_1_2_256/80/", 0, nullptr, 0},
      {"/Proxy/10_1_2_3/80x", 0, nullptr, 0},
      {"/Proxy/10_1_2_3/99999", 0, nullptr, 0},
      {"/Proxy/a_b_c_d/1", 0, nullptr, 0},
      {"/Survey/x", 0, nullptr, 0},
      {"", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    unsigned port = 0;
    EXPECT_EQ(VxlRuvoSkipRedirect(c.url, &address, &port), c.length) << c.url;
    // A null address marks the refused URLs, for which the outputs are not checked. The address
    // comes back in network byte order, as inet_ntop expects.
    if (c.address != nullptr) {
      char dotted[16];
      in_addr a{};
      a.s_addr = address;
      inet_ntop(AF_INET, &a, dotted, sizeof dotted);
      EXPECT_STREQ(dotted, c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(RegistryCodec, ReferenceFieldsSitAtTheirOffsetsAndRoundTrip) {
  RUVOIsapiReference r{};
  r.Size = kRuvoIsapiReferenceSize;
  snprintf(r.Name, sizeof r.Name, "%s", "/Survey");
  snprintf(r.UrlBase, sizeof r.UrlBase, "%s", "/opt/web/survey");
  r.Flags = 0x20;
  r.DescriptionCount = 3;
  r.Description = description;
  r.HttpExtensionProc = Handler;
  r.Version.dwExtensionVersion = 0x10002;
  snprintf(r.Redirect, sizeof r.Redirect, "%s", "/Proxy/10_0_0_1/2301");
  snprintf(r.HostInetPort, sizeof r.HostInetPort, "%s", "-1");
  uint8_t bytes[kRuvoIsapiReferenceSize];
  // Filling the buffer with 0xAA exposes bytes the encoder leaves unwritten. The check on the last
  // byte of the name field, at 4 + 259, would otherwise pass by luck.
  memset(bytes, 0xAA, sizeof bytes);
  VxlRuvoEncodeIsapiReference(r, bytes);
  EXPECT_EQ(le::Load32(bytes), 2036u);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 4), "/Survey");
  EXPECT_EQ(bytes[4 + 259], 0);
  // The path base follows the size and three text fields: 4 + 3 * 260 = 784.
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 784), "/opt/web/survey");
  EXPECT_EQ(le::Load32(bytes + 1044), 0x20u);
  EXPECT_EQ(le::Load32(bytes + 1048), 3u);
  // Pointer slots are tested just for zero or not zero, since an address has no meaning outside
  // the process.
  EXPECT_NE(le::Load32(bytes + 1052), 0u);
  EXPECT_EQ(le::Load32(bytes + 1060), 0u);
  EXPECT_EQ(le::Load32(bytes + 1072), 0u);
  EXPECT_NE(le::Load32(bytes + 1076), 0u);
  EXPECT_EQ(le::Load32(bytes + 1092), 0x10002u);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 1352), "/Proxy/10_0_0_1/2301");
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 2028), "-1");

  RUVOIsapiReference back{};
  VxlIsapiPresence present{};
  ASSERT_EQ(VxlRuvoDecodeIsapiReference(bytes, sizeof bytes, &back, &present), 0);
  EXPECT_STREQ(back.Name, "/Survey");
  EXPECT_STREQ(back.Redirect, r.Redirect);
  EXPECT_STREQ(back.HostInetPort, "-1");
  EXPECT_EQ(back.DescriptionCount, 3u);
  // Decoding keeps the count but leaves the pointer null; the presence flags tell the caller
  // whether a list or handler was there. A count of 3 is therefore no licence to read the list.
  EXPECT_EQ(back.Description, nullptr);
  EXPECT_TRUE(present.description);
  EXPECT_FALSE(present.properties);
  EXPECT_TRUE(present.httpExtensionProc);
  EXPECT_EQ(back.HttpExtensionProc, nullptr);
  // One byte short of 2036, and on the next line one short of 1084; both decoders refuse a cut
  // buffer.
  EXPECT_EQ(VxlRuvoDecodeIsapiReference(bytes, 2035, &back, nullptr), kRegisterBadArgument);
  EXPECT_EQ(VxlRuvoDecodeIsapiExtension(bytes, 1083, &back, nullptr), kRegisterBadArgument);

  // Unterminated text fields are cut to their width.
  memset(bytes + 4, 'n', 260);
  ASSERT_EQ(VxlRuvoDecodeIsapiExtension(bytes, 1084, &back, nullptr), 0);
  // The field has 260 bytes and the last is kept for the terminator, so 259 characters remain.
  EXPECT_EQ(strlen(back.Name), 259u);
}

TEST(RegistryCodec, ListEntries) {
  uint8_t m[kRuvoMessageSize], p[kRuvoPropertySize], s[kRuvoStatusSize];
  VxlRuvoEncodeMessage(description[0], m);
  RUVOMessage mb{};
  bool language = false, content = false;
  VxlRuvoDecodeMessage(m, &mb, &language, &content);
  EXPECT_EQ(mb.Size, 12u);
  EXPECT_TRUE(language && content);
  char name[] = "Rights";
  VxlRuvoEncodeProperty({24, name, 3, nullptr, 2, 4}, p);
  RUVOPropertyList pb{};
  // Both flags start at the opposite of the expected value, so the decoder has to write them for
  // the checks to pass.
  bool named = false, messages = true;
  VxlRuvoDecodeProperty(p, &pb, &named, &messages);
  EXPECT_EQ(pb.MessageCount, 3u);
  EXPECT_EQ(pb.ReadAccess, 2u);
  EXPECT_EQ(pb.WriteAccess, 4u);
  EXPECT_TRUE(named);
  EXPECT_FALSE(messages);
  VxlRuvoEncodeStatus({24, nullptr, 0, nullptr, -1, 9}, s);
  // The condition is the fifth 32-bit value of the entry, at offset 16. It is signed: -1 is stored
  // as 0xFFFFFFFF and must be decoded as -1 again.
  EXPECT_EQ(le::Load32(s + 16), 0xFFFFFFFFu);
  RUVOStatusList sb{};
  VxlRuvoDecodeStatus(s, &sb, &named, &messages);
  EXPECT_EQ(sb.Condition, -1);
  EXPECT_EQ(sb.Status, 9);
  EXPECT_FALSE(named);
}

}  // namespace
