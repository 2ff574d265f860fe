// Sockets of the operating-system layer: error classes, byte order, the
// interface listing parse, host look-up with the machine's addresses, the
// port probes and the broken-pipe behaviour.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/base/os_layer.h"

namespace {

TEST(SocketErrors, LastErrorIgnoresFiveErrors) {
  struct Case {
    int error;
    int reported;
  };
  // ENOENT, EINVAL, EMFILE, EPROTO and ECONNRESET are reported as 0, the same value as no error. A
  // caller therefore cannot tell a reset connection from success by this result alone.
  const Case cases[] = {
      {ENOENT, 0},          {EINVAL, 0},     {EMFILE, 0},           {EPROTO, 0},
      {ECONNRESET, 0},      {EADDRINUSE, EADDRINUSE}, {EBADF, EBADF}, {ETIMEDOUT, ETIMEDOUT},
      {ECONNREFUSED, ECONNREFUSED}, {EPIPE, EPIPE}, {0, 0},
  };
  for (const Case& c : cases) {
    // Set directly before the call, since any library call in between could change errno.
    errno = c.error;
    EXPECT_EQ(OSGetLastSocketError("recv"), c.reported) << strerror(c.error);
  }
}

TEST(SocketErrors, Classes) {
  struct Case {
    int error;
    bool inUse, notOpen, timedOut;
  };
  // EACCES counts as a port in use, along with EADDRINUSE. ECONNRESET and EBADF fall into none of
  // the three classes, so a caller testing just these must handle them separately.
  const Case cases[] = {
      {EACCES, true, false, false},     {EADDRINUSE, true, false, false}, {ENOTSOCK, false, true, false},
      {ECONNABORTED, false, true, false}, {ETIMEDOUT, false, false, true}, {ECONNRESET, false, false, false},
      {EBADF, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OSSocketPortInUse(c.error), c.inUse) << c.error;
    EXPECT_EQ(OSSocketNotOpen(c.error), c.notOpen) << c.error;
    EXPECT_EQ(OSSocketTimedOut(c.error), c.timedOut) << c.error;
  }
  int bad = EBADF, other = ECONNRESET;
  // The handler passes EBADF through but turns ECONNRESET into 0; a null pointer also gives 0.
  EXPECT_EQ(OSSocketErrorHandler(&bad), EBADF);
  EXPECT_EQ(OSSocketErrorHandler(&other), 0);
  EXPECT_EQ(OSSocketErrorHandler(nullptr), 0);
}

TEST(ByteOrder, ConversionsAndDottedAddresses) {
  EXPECT_EQ(OShtons(0x1234), htons(0x1234));
  EXPECT_EQ(OShtonl(0x01020304u), htonl(0x01020304u));
  EXPECT_EQ(OSntohl(OShtonl(0xCAFEBABEu)), 0xCAFEBABEu);
  EXPECT_EQ(OSGetLocalNodeIpAddress("127.0.0.1"), htonl(0x7F000001u));
  EXPECT_EQ(OSGetLocalNodeIpAddress("10.1.2.3"), htonl(0x0A010203u));
  EXPECT_EQ(OSGetLocalNodeIpAddress("not an address"), INADDR_NONE);
  // These two return the value as it is, with no change of byte order.
  EXPECT_EQ(OSUnsigned(0x11223344u), 0x11223344u);
  EXPECT_EQ(OSUnsignedShort(0x1122), 0x1122);
}

std::vector<std::string> Parse(const std::string& text, int maximum = 14) {
  FILE* input = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // One entry more than the maximum leaves room for the closing zero. The filler is not zero, so
  // the check below passes only if the parser wrote that zero itself.
  std::vector<uint32_t> addresses(static_cast<size_t>(maximum) + 1, 0xFFFFFFFFu);
  int count = OSParseMachineAddresses(input, addresses.data(), maximum);
  fclose(input);
  std::vector<std::string> dotted;
  for (int i = 0; i < count; ++i) {
    struct in_addr in = {addresses[static_cast<size_t>(i)]};
    // inet_ntoa reuses one static buffer, so its text is copied into a string before the next
    // call.
    dotted.push_back(inet_ntoa(in));
  }
  // The zero follows the last address even when the list is full, and is not part of the count.
  EXPECT_EQ(addresses[static_cast<size_t>(count)], 0u);
  return dotted;
}

// Here the address follows "addr:". Broadcast address and mask on the same line must not be taken,
// nor the inet6 lines.
constexpr char kOldListing[] =
    "eth0      Link encap:Ethernet  HWaddr 00:08:02:AB:CD:EF\n"
    "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n"
    "          inet6 addr: fe80::208:2ff:feab:cdef/64 Scope:Link\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
    "\n"
    "lo        Link encap:Local Loopback\n"
    "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
    "          inet6 addr: ::1/128 Scope:Host\n";

// Here the address follows "inet" directly. The loopback stands between two real interfaces, so
// skipping it must not end the scan.
constexpr char kNewListing[] =
    "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
    "        inet 10.0.0.5  netmask 255.255.255.0  broadcast 10.0.0.255\n"
    "        inet6 fe80::1  prefixlen 64  scopeid 0x20<link>\n"
    "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
    "        inet 127.0.0.1  netmask 255.0.0.0\n"
    "eth1: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
    "        inet 172.16.4.1  netmask 255.255.0.0  broadcast 172.16.255.255\n";

TEST(MachineAddresses, ParseInterfaceListings) {
  struct Case {
    std::string name, text;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"old format", kOldListing, {"192.168.1.20"}},
      {"new format", kNewListing, {"10.0.0.5", "172.16.4.1"}},
      {"empty", "", {}},
      {"loopback only", "lo\n inet 127.0.0.1 netmask 255.0.0.0\n", {}},
      {"no inet word", "eth0 192.168.9.9\n", {}},
      {"other loopback kept", " inet 127.0.0.2 netmask 255.0.0.0\n", {"127.0.0.2"}},
      {"bad quads skipped", " inet 999.1.1.1 then 10.9.8.7\n", {"10.9.8.7"}},
      {"unset address skipped", " inet 0.0.0.0 netmask 0.0.0.0\n inet 10.6.6.6\n", {"10.6.6.6"}},
      {"last line without newline", " inet 10.1.1.1", {"10.1.1.1"}},
      {"long line skipped whole",
       " inet 10.2.2.2 " + std::string(100, 'x') + " inet 10.3.3.3\n inet 10.4.4.4\n",
       {"10.4.4.4"}},
      {"line of 80 characters kept", " inet 10.5.5.5" + std::string(80 - 14, ' ') + "\n", {"10.5.5.5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.addresses) << c.name;
}

TEST(MachineAddresses, AtMostTheMaximum) {
  std::string text;
  // Twenty addresses against a limit of 14: the first 14 are kept in listing order and the rest
  // dropped.
  for (int i = 1; i <= 20; ++i) text += " inet 10.0.0." + std::to_string(i) + " netmask 255.0.0.0\n";
  auto addresses = Parse(text);
  ASSERT_EQ(addresses.size(), 14u);
  EXPECT_EQ(addresses.front(), "10.0.0.1");
  EXPECT_EQ(addresses.back(), "10.0.0.14");
  EXPECT_EQ(Parse(text, 3).size(), 3u);
}

// Replaces the command that lists the interfaces with one that prints a temporary file, so the
// expected addresses do not depend on the machine running the tests.
class HostLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/os_sockets_test.XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Only the file's name is needed from here on; the listing is written and read through it.
    close(fd);
    listing = pattern;
  }
  void TearDown() override {
    OSSetMachineAddressCommand(nullptr);
    unlink(listing.c_str());
  }
  void UseListing(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the command can read it. Opening also empties the file, so no earlier listing remains.
    std::ofstream(listing) << text;
    // When the tests share one process, they rely on this call discarding addresses gathered under
    // an earlier command: one test gathers two addresses and the next expects none.
    OSSetMachineAddressCommand(("cat '" + listing + "'").c_str());
  }
  std::string listing;
};

std::vector<uint32_t> EntryAddresses(const struct hostent* entry) {
  std::vector<uint32_t> addresses;
  for (char** at = entry->h_addr_list; *at != nullptr; ++at) {
    uint32_t a;
    // Copied bytewise because the entry's char pointers promise no alignment for a 32-bit read.
    memcpy(&a, *at, 4);
    addresses.push_back(a);
  }
  return addresses;
}

// The resolver alone would give a loopback address for this name; the two from the listing must
// take its place.
TEST_F(HostLookup, MachineAddressesReplaceTheEntrysList) {
  UseListing(kNewListing);
  struct hostent* entry = OSGetHostByName("localhost");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  EXPECT_EQ(entry->h_length, 4);
  std::vector<uint32_t> expected = {inet_addr("10.0.0.5"), inet_addr("172.16.4.1")};
  EXPECT_EQ(EntryAddresses(entry), expected);
  const uint32_t* own = OSMachineAddresses();
  EXPECT_EQ(own[0], expected[0]);
  EXPECT_EQ(own[1], expected[1]);
  EXPECT_EQ(own[2], 0u);

  // Gathered once: a changed listing is not read again.
  std::ofstream(listing) << " inet 10.9.9.9 netmask 255.0.0.0\n";
  // A list that is not empty is kept, so the look-up still gives the first two addresses and not
  // 10.9.9.9.
  entry = OSGetHostByName("localhost");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(EntryAddresses(entry), expected);
}

TEST_F(HostLookup, NothingUsableKeepsResolverAddresses) {
  UseListing("lo\n inet 127.0.0.1 netmask 255.0.0.0\n");
  struct hostent* entry = OSGetHostByName("127.0.0.1");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(EntryAddresses(entry), std::vector<uint32_t>{inet_addr("127.0.0.1")});
  // A zero in the first place means that no address was gathered.
  EXPECT_EQ(OSMachineAddresses()[0], 0u);

  // Still empty, so the next look-up reads the listing again.
  std::ofstream(listing) << " inet 10.7.7.7 netmask 255.0.0.0\n";
  // An empty result is not kept, so an interface that comes up later is still found.
  entry = OSGetHostByName("127.0.0.1");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(EntryAddresses(entry), std::vector<uint32_t>{inet_addr("10.7.7.7")});
}

TEST_F(HostLookup, UnknownNamesAndAddresses) {
  // With an empty listing no machine address can stand in for a resolver result.
  UseListing("");
  EXPECT_EQ(OSGetHostByName(""), nullptr);
  EXPECT_EQ(OSGetHostByName(nullptr), nullptr);
  // The top-level domain "invalid" is reserved and never resolves.
  EXPECT_EQ(OSGetHostByName("no-such-host.invalid"), nullptr);
  uint32_t loopback = inet_addr("127.0.0.1");
  // An IPv4 address has four bytes, so a length of 3 is refused.
  EXPECT_EQ(OSGetHostByAddr(&loopback, 3, AF_INET), nullptr);
  struct hostent* entry = OSGetHostByAddr(&loopback, 4, AF_INET);
  if (entry != nullptr) {  // a sandbox may have no name for the loopback
    EXPECT_GT(strlen(entry->h_name), 0u);
    EXPECT_EQ(EntryAddresses(entry), std::vector<uint32_t>{loopback});
  }
}

TEST(HostName, Truncated) {
  char name[256];
  ASSERT_EQ(OSGetHostName(name, sizeof name), 0);
  EXPECT_GT(strlen(name), 0u);
  char system[256];
  OSGetSystemName(system, sizeof system);
  EXPECT_GT(strlen(system), 0u);
  // Room for two characters and the terminator: "Linux" would become "Li". A cut name must still
  // be terminated and be a prefix of the full one.
  char small[3];
  OSGetSystemName(small, sizeof small);
  EXPECT_LE(strlen(small), 2u);
  EXPECT_EQ(std::string(system).substr(0, strlen(small)), small);
}

// The result mixes both arguments, which proves that both were forwarded: address 1 and port 2301
// give 2302.
int BoundProbe(uint32_t address, unsigned port) { return static_cast<int>(port + (address & 1)); }
int ListeningProbe(uint32_t, unsigned port) { return port == 2301 ? 1 : 0; }

TEST(PortProbes, ForwardOnceSet) {
  // The probes are shared by the whole process, so the test starts without them and removes its
  // own at the end. Without a probe both questions are answered with 0.
  OSSetPortProbes(nullptr, nullptr);
  EXPECT_EQ(OSVxlRuvoIsPortBound(1, 2301), 0);
  EXPECT_EQ(OSAreWeListening(1, 2301), 0);
  OSSetPortProbes(BoundProbe, ListeningProbe);
  EXPECT_EQ(OSVxlRuvoIsPortBound(1, 2301), 2302);
  EXPECT_EQ(OSAreWeListening(0, 2301), 1);
  EXPECT_EQ(OSAreWeListening(0, 49400), 0);
  OSSetPortProbes(nullptr, nullptr);
}

TEST(Sockets, BrokenPipeIsAnErrorNotASignal) {
  // In a child: this process's signal state stays as it was.
  pid_t child = fork();
  if (child == 0) {
    // This call makes the process ignore SIGPIPE; without it the write below would end the child.
    if (OSInitializeSocket() != 0) _exit(2);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(3);
    // With the other end closed, the next write has no reader and must fail with EPIPE.
    close(pair[1]);
    // write(), not OSSend: the process-wide disposition is what is tested.
    ssize_t written = write(pair[0], "x", 1);
    // _exit keeps the child from running the test program's own exit handling. The codes 2, 3 and
    // 4 tell which step failed.
    _exit(written == -1 && errno == EPIPE ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Sockets, BindReusesAddressAndShutdownCloses) {
  int listener = OSSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Close-on-exec keeps the socket out of programs started later; the accepted socket is checked
  // for it as well.
  EXPECT_TRUE(fcntl(listener, F_GETFD) & FD_CLOEXEC);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  ASSERT_EQ(OSBind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int reuse = 0;
  socklen_t length = sizeof reuse;
  ASSERT_EQ(getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
  // The test never sets this option, so OSBind must have done it. It lets a restarted server bind
  // while old connections still linger on the port.
  EXPECT_EQ(reuse, 1);
  ASSERT_EQ(OSListen(listener, 4), 0);
  // The previous call left the size of an int here, which would cut the address short.
  length = sizeof address;
  // Reads back the port the system chose, which the client needs to connect.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  int client = OSSocket(AF_INET, SOCK_STREAM, 0);
  // Connecting before accepting works in one thread because the system completes the connection in
  // the listen queue.
  ASSERT_EQ(OSConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int served = OSAccept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  EXPECT_TRUE(fcntl(served, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(OSSend(client, "ping", 4, 0), 4);
  // Zeroed, so the four received bytes form a terminated string.
  char buffer[8] = {};
  EXPECT_EQ(OSReceive(served, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "ping");
  // One call both ends the connection and closes the descriptor: the peer reads 0, and fcntl then
  // fails on the number. No descriptor may be opened in between, as it could get the same number.
  EXPECT_EQ(OSShutdownSocket(client), 0);
  EXPECT_EQ(OSReceive(served, buffer, sizeof buffer, 0), 0);  // orderly end
  EXPECT_EQ(fcntl(client, F_GETFD), -1);                       // closed
  // A descriptor of -1 is accepted and reported as success.
  EXPECT_EQ(OSShutdownSocket(-1), 0);
  EXPECT_EQ(OSCloseSocket(served), 0);
  EXPECT_EQ(OSCloseSocket(listener), 0);
  EXPECT_EQ(OSReleaseSocket(), 0);
}

}  // namespace
