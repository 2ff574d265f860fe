// The listener end to end on ports the test chose: requests answered,
// many clients at once, silent and trickling clients cut without holding
// others up, the request statuses that reach the server, and shutdown
// while clients are still sending.
#include "server/http/listener.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "server/base/os_layer.h"
#include "server/http/reader.h"
#include "server/http/startup.h"
#include "tests/server/server_test_host.h"

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

// Runs a real server inside the test process and talks to it over sockets. ListenerTest starts it
// on free ports with a processRequest hook that decides the answer, and shuts it down in TearDown
// unless the test has done so and cleared ws_. While the server runs, the tests touch fields its
// threads share, such as portWord, activeRequestCount and heldUrls, only under kSectionWorkingSet.
// ParkedThreadTest adds thread counts, and the closing tests use no sockets but work on single
// records.
constexpr char kGet[] = "GET /index.htm HTTP/1.0\r\n\r\n";

class ListenerTest : public ::testing::Test {
 protected:
  // Starts the server and notes the port it really took. A failed ASSERT in here leaves only this
  // method, not the test that called it.
  void Start(int (*process)(HTTPRequestPacket*) = FixedAnswer) {
    primary_ = FreePort();
    low_ = FreePort();
    // low_ is given for both ends of the range, so the port search has just two candidates,
    // primary_ and low_.
    RUVOStartupRecord record = TestRecord(dir_.path(), primary_, low_, low_);
    RUVOWorkingSetHooks hooks{};
    hooks.processRequest = process;
    ASSERT_EQ(RUVOStartupHTTPServerWithHooks(&record, &hooks, &ws_), 0);
    ASSERT_NE(ws_, nullptr);
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    port_ = static_cast<uint16_t>(ws_->portWord & kPortMask);
  }
  void TearDown() override {
    // A test that shuts the server down itself sets ws_ to null first, or the server would be shut
    // down twice.
    if (ws_ != nullptr) RUVOShutdownHTTPServer(ws_);
  }

  TempDir dir_;
  RUVOWorkingSet* ws_ = nullptr;
  uint16_t primary_ = 0, low_ = 0, port_ = 0;
};

TEST_F(ListenerTest, AnswersOnThePrimaryPortAndClosesTheConnection) {
  Start();
  EXPECT_EQ(port_, primary_);
  EXPECT_EQ(Exchange(port_, kGet), kFixedAnswer);
  // A head split over several sends is gathered whole.
  int s = Connect(port_);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(SendAll(s, "GET /a HT"));
  // The pause makes it likely that the server reads the first piece by itself instead of finding
  // both joined.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(SendAll(s, "TP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadAll(s), kFixedAnswer);
  close(s);
}

TEST_F(ListenerTest, TwoHundredConcurrentClientsAreAllAnswered) {
  Start();
  constexpr int kClients = 200;
  std::atomic<int> answered{0};
  // The vector has its full size before the threads start, so each one writes its own element and
  // no lock is needed.
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      answers[i] = Exchange(port_, kGet);
      if (answers[i] == kFixedAnswer) answered++;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients);
  for (const std::string& a : answers)
    if (a != kFixedAnswer) ADD_FAILURE() << "answer: '" << a.substr(0, 40) << "'";
}

TEST_F(ListenerTest, SilentConnectionIsClosedAfterTenToElevenSeconds) {
  Start();
  int s = Connect(port_, 20);
  ASSERT_GE(s, 0);
  auto begin = Clock::now();
  char byte;
  ssize_t n = recv(s, &byte, 1, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(s);
  // recv gives 0 when the peer closes in order and -1 on an error or timeout, so 0 shows that the
  // server ended the connection.
  EXPECT_EQ(n, 0) << "closed without an answer";
  EXPECT_GE(seconds, 10.0);
  EXPECT_LE(seconds, 11.0);
}

TEST_F(ListenerTest, TricklingClientIsCutAtTheHeadDeadlineWhileOthersAreServed) {
  Start();
  // The shorter limit is set before the slow client connects, so that it already applies to that
  // client's head.
  VxlRuvoConfigureUserOptions(ws_, "HeadTimeoutSeconds", "2");
  int slow = Connect(port_, 10);
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // Sent one byte a second, this head needs about a minute. Bytes keep coming the whole time, so
    // a limit on silence alone would not cut the client; only a deadline for the head as a whole
    // does.
    const char* head = "GET /slow HTTP/1.0\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    for (const char* p = head; *p != '\0' && !stop; ++p) {
      // Sending fails once the server has closed. MSG_NOSIGNAL turns that into an error return,
      // where SIGPIPE would by default end the test process.
      if (send(slow, p, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  });
  auto begin = Clock::now();
  // Others are answered at once while the slow head is still coming.
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    EXPECT_EQ(Exchange(port_, kGet), kFixedAnswer);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.5);
  }
  std::string answer = ReadAll(slow);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  stop = true;
  // The thread has to be finished before the socket is closed; otherwise it could send on a
  // descriptor number that has been given to another connection.
  trickle.join();
  close(slow);
  EXPECT_EQ(answer.rfind("HTTP/1.0 408", 0), 0u) << answer;
  // The clock starts only after the connection is made, so the measured time can fall slightly
  // short of the two seconds.
  EXPECT_GE(seconds, 1.9);
  EXPECT_LE(seconds, 3.5);
}

TEST_F(ListenerTest, OverLongHeadIsRefusedWith400) {
  Start();
  // The head grows past 70000 bytes and never gets its closing blank line, so the refusal has to
  // come from the length.
  std::string head = "GET / HTTP/1.0\r\n";
  while (head.size() < 70000) head += "X-Filler: " + std::string(100, 'x') + "\r\n";
  std::string answer = Exchange(port_, head);
  EXPECT_EQ(answer.rfind("HTTP/1.0 400", 0), 0u) << answer.substr(0, 40);
}

// Atomic because the test changes it while server threads read it. It outlives a single test, so
// each user sets it before sending a request.
std::atomic<int> statusToSet{0};
int AnswerWithStatus(HTTPRequestPacket* request) {
  request->requestStatus = statusToSet.load();
  return FixedAnswer(request);
}

TEST_F(ListenerTest, ShutdownStatusOnANonPrimaryPortEndsTheWait) {
  // The primary port is held by someone else, so the server takes the range.
  uint16_t primary = FreePort();
  PortHolder holder(primary);
  ASSERT_TRUE(holder.ok());
  low_ = FreePort();
  // Start is not used here because it picks a primary port of its own, and this test needs the one
  // that holder occupies.
  RUVOStartupRecord record = TestRecord(dir_.path(), primary, low_, low_);
  RUVOWorkingSetHooks hooks{};
  hooks.processRequest = AnswerWithStatus;
  ASSERT_EQ(RUVOStartupHTTPServerWithHooks(&record, &hooks, &ws_), 0);
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    port_ = static_cast<uint16_t>(ws_->portWord & kPortMask);
  }
  ASSERT_EQ(port_, low_);
  statusToSet = kStatusShutdownServer;
  std::atomic<bool> returned{false};
  // The wait blocks until shutdown is signalled, so it gets a thread, and the main thread sends
  // the request whose status should end it.
  std::thread waiter([&] {
    RUVOWaitForShutdown(ws_);
    returned = true;
  });
  EXPECT_EQ(Exchange(port_, kGet), kFixedAnswer);
  for (int i = 0; i < 50 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(returned.load());
  // If the status did not end the wait within about five seconds, it is ended by hand so that join
  // cannot hang.
  if (!returned) RUVOSignalShutdown(ws_);
  waiter.join();
}

TEST_F(ListenerTest, ReconfigureStatusMovesOnAndTheFreePrimaryPortIsTakenBack) {
  statusToSet = kStatusReconfigure;
  Start(AnswerWithStatus);
  ASSERT_EQ(port_, primary_);
  EXPECT_EQ(Exchange(port_, kGet), kFixedAnswer);
  // The answer has arrived, so that request already carries its status; clearing the value now
  // keeps later requests from reconfiguring again.
  statusToSet = 0;
  // The scheduler reconfigures onto the next port of the search (the
  // range), then finds the primary port free while the server answers
  // elsewhere and moves back to it.
  int previous = 0;
  unsigned now = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    previous = ws_->previousPort;
    now = ws_->portWord & kPortMask;
    // The server began on primary_, so the current port alone would prove nothing. previousPort
    // equal to low_ shows that it went to the range and came back, and the socket check waits
    // until it is listening again.
    if (previous == low_ && now == primary_ && ws_->listenSocket != -1) break;
  }
  EXPECT_EQ(previous, low_);
  EXPECT_EQ(now, primary_);
  EXPECT_EQ(Exchange(primary_, kGet), kFixedAnswer);
}

int ActiveRequests(RUVOWorkingSet* ws) {
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  return ws->activeRequestCount;
}

TEST_F(ListenerTest, AHeldUrlKeepsItsRequestUntilReleased) {
  Start();
  static char url[] = "/held";
  static VxlHeldUrl held{nullptr, url};
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws_->heldUrls = &held;
  }
  int s = Connect(port_, 5);
  ASSERT_GE(s, 0);
  // The request differs from the held URL in case, so the comparison must ignore case for the hold
  // to take effect.
  ASSERT_TRUE(SendAll(s, "GET /HELD HTTP/1.0\r\n\r\n"));
  std::string answer;
  char buffer[256];
  // Reads only as many bytes as the answer has, without its terminator. The held connection stays
  // open, so reading until it closes would wait for the release.
  while (answer.size() < sizeof kFixedAnswer - 1) {
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer, kFixedAnswer) << "answered before the hold";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ActiveRequests(ws_), 1) << "held";
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // Taking the entry off the list is what releases the request; it may then take a moment to
    // finish, so the count is polled for up to three seconds.
    ws_->heldUrls = nullptr;
  }
  for (int i = 0; i < 30 && ActiveRequests(ws_) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ActiveRequests(ws_), 0);
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0) << "closed once released";
  close(s);
}

// An answer that also ends the connection: the thread releases the request
// right after it, and the hold is still kept until the URL is released.
int ClosingAnswer(HTTPRequestPacket* request) {
  int status = FixedAnswer(request);
  CloseHttp(&request->socket);
  return status;
}

TEST_F(ListenerTest, AHeldUrlKeepsItsRequestWhenTheAnswerClosedTheConnection) {
  Start(ClosingAnswer);
  static char url[] = "/held";
  static VxlHeldUrl held{nullptr, url};
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws_->heldUrls = &held;
  }
  EXPECT_EQ(Exchange(port_, "GET /Held HTTP/1.0\r\n\r\n"), kFixedAnswer) << "answered and closed before the hold";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ActiveRequests(ws_), 1) << "held";
  // Another URL is not held meanwhile.
  EXPECT_EQ(Exchange(port_, kGet), kFixedAnswer);
  // The other request may still be counted when its answer arrives, so this waits until only the
  // held one is left.
  for (int i = 0; i < 30 && ActiveRequests(ws_) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ActiveRequests(ws_), 1);
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    ws_->heldUrls = nullptr;
  }
  for (int i = 0; i < 30 && ActiveRequests(ws_) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ActiveRequests(ws_), 0) << "released";
}

TEST_F(ListenerTest, ShutdownDuringLoadEndsEveryThread) {
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i)
    clients.emplace_back([&] {
      while (!stop) {
        if (Exchange(port_, kGet) == kFixedAnswer) answered++;
      }
    });
  // Some clients that never finish their head are held too.
  std::vector<int> silent;
  // These connections send nothing at all, so their threads are still waiting for a head when
  // shutdown begins.
  for (int i = 0; i < 10; ++i) silent.push_back(Connect(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RUVOWorkingSet* ws = ws_;
  // Cleared before the call so that TearDown does not shut the same server down again.
  ws_ = nullptr;
  EXPECT_EQ(RUVOShutdownHTTPServer(ws), 0);
  // The clients keep sending throughout the shutdown and are stopped only after it has returned.
  // Exchanges that fail on the way are just not counted.
  stop = true;
  for (std::thread& t : clients) t.join();
  for (int s : silent) {
    char byte;
    // An orderly close gives 0 and a reset gives -1; both are accepted, and only received data
    // would be wrong.
    EXPECT_LE(recv(s, &byte, 1, 0), 0);
    close(s);
  }
  EXPECT_GT(answered.load(), 0);
  // The port is free again.
  PortHolder again(port_);
  EXPECT_TRUE(again.ok());
}

// The kernel's id of the thread that served each request.
std::mutex servedMutex;
// Filled by server threads and read by the tests, in both cases under servedMutex.
std::vector<long> servedBy;

int RecordingAnswer(HTTPRequestPacket* request) {
  {
    std::lock_guard<std::mutex> hold(servedMutex);
    // The id is stored before the answer goes out, so a client that has its answer can rely on the
    // entry being there.
    servedBy.push_back(static_cast<long>(syscall(SYS_gettid)));
  }
  return FixedAnswer(request);
}

// Linux keeps one entry per thread in this directory, so counting them without "." and ".." gives
// all threads of the process, the test's own included.
int ThreadsOfProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class ParkedThreadTest : public ListenerTest {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(servedMutex);
    // The list is shared by the whole program, so ids from an earlier test would spoil the counts.
    servedBy.clear();
  }
  // Until no request is active (the last thread is on its way to park).
  void WaitIdle() {
    for (int i = 0; i < 500; ++i) {
      {
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        if (ws_->activeRequestCount == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The count reaches zero shortly before the thread has parked, so a little more time is
    // allowed after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Waits up to two seconds for the process to have at most LIMIT threads.
  int ThreadsSettleAtMost(int limit) {
    int n = ThreadsOfProcess();
    for (int i = 0; i < 200 && n > limit; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      n = ThreadsOfProcess();
    }
    // Returns the last count even when it is still over the limit, so a failed check shows the
    // real number.
    return n;
  }
};

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro and Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse the call in the same condition.
constexpr int kSanitizerThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif
#else
constexpr int kSanitizerThreads = 0;
#endif

TEST_F(ParkedThreadTest, SuccessiveConnectionsAreServedByAParkedThread) {
  Start(RecordingAnswer);
  constexpr int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(Exchange(port_, kGet), kFixedAnswer) << "request " << i;
    // Without this wait the next connection could arrive before the thread has parked and be given
    // a different one.
    WaitIdle();
  }
  std::lock_guard<std::mutex> hold(servedMutex);
  ASSERT_EQ(servedBy.size(), static_cast<size_t>(kRequests));
  std::set<long> threads(servedBy.begin(), servedBy.end());
  // Twenty requests may use two threads rather than exactly one, which leaves room for a single
  // late handover.
  EXPECT_LE(threads.size(), 2u) << "a new thread per connection";
}

TEST_F(ParkedThreadTest, AtMostSixtyFourThreadsStayParkedAndShutdownEndsThem) {
  // Taken before the server starts, so that the differences below contain only threads the server
  // brought in.
  int before = ThreadsOfProcess();
  Start(RecordingAnswer);
  // Well over 64, so if the clients overlap enough, some threads have to end instead of parking.
  constexpr int kClients = 120;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      if (Exchange(port_, kGet) == kFixedAnswer) answered++;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients);
  WaitIdle();
  // The server's own threads (listener, scheduler) and the parked ones.
  EXPECT_LE(ThreadsSettleAtMost(before + 4 + 64), before + 4 + 64);
  // Each request still had a thread of its own while it ran: a parked
  // thread serves again.
  EXPECT_EQ(Exchange(port_, kGet), kFixedAnswer);
  RUVOWorkingSet* ws = ws_;
  ws_ = nullptr;
  EXPECT_EQ(RUVOShutdownHTTPServer(ws), 0);
  // ThreadSanitizer's runtime may start a thread of its own meanwhile.
  EXPECT_LE(ThreadsSettleAtMost(before + kSanitizerThreads), before + kSanitizerThreads)
      << "parked threads outlived the server";
}

}  // namespace

namespace {

// A working set of its own with its own pool root, for the record-level
// operations.
struct BareWorkingSet {
  RUVOWorkingSet ws{};
  BareWorkingSet() { ws.poolGroup = kPoolNewGroup; }
  ~BareWorkingSet() {
    if (ws.poolRoot != 0) VxlRuvoFreePools(ws.poolRoot, VXL_HERE);
  }
};

TEST(RequestRoom, OverThePoolLimitOnlyFreePoolsLetARequestStart) {
  BareWorkingSet bare;
  RUVOWorkingSet& ws = bare.ws;
  VxlRuvoNew<char>(&ws.poolRoot, &ws.poolGroup, 1, VXL_HERE);
  EXPECT_TRUE(VxlRuvoRoomForRequest(&ws));
  EXPECT_EQ(ws.flags & kWsReleaseMemoryNow, 0u);
  // One pool per request group, as many as 70 requests would hold.
  for (int i = 0; i < 70; ++i) {
    // Starting from kPoolNewGroup on each pass is what gives each allocation a pool of its own; a
    // variable kept across passes would not ask for a new group every time.
    VxlPoolGroup group = kPoolNewGroup;
    VxlRuvoNew<char>(&ws.poolRoot, &group, 1, VXL_HERE);
  }
  ASSERT_GT(VxlRuvoPoolCount(ws.poolRoot), kPoolLimit);
  // The loop adds 70 pools to the first one. With 68 active requests there is still room and with
  // 69 there is none, so the pair marks the exact boundary.
  ws.activeRequestCount = 68;
  EXPECT_TRUE(VxlRuvoRoomForRequest(&ws)) << "a finished request's pool is free for the next";
  // The flag is set even though the request was let in, so asking for room has this side effect as
  // soon as the limit is passed.
  EXPECT_NE(ws.flags & kWsReleaseMemoryNow, 0u) << "the scheduler is asked to release memory";
  ws.activeRequestCount = 69;
  EXPECT_FALSE(VxlRuvoRoomForRequest(&ws));
}

TEST(ConnectionStatistics, EntriesAreSharedByAddressAndPrunedWhenIdle) {
  BareWorkingSet bare;
  RUVOWorkingSet& ws = bare.ws;
  HTTPRequestPacket a{}, b{}, c{};
  // a and b share one address and c has another, which separates reuse by address from simply
  // taking a free entry.
  a.clientAddress = b.clientAddress = htonl(0x7F000001);
  c.clientAddress = htonl(0x0A000001);
  VxlConnectionStats* first = OpenConnectionStatistics(&ws, &a);
  VxlConnectionStats* second = OpenConnectionStatistics(&ws, &b);
  EXPECT_NE(first, second) << "the first entry still has a request";
  // Clearing the request pointer marks the entry as free. c must still not get it, because its
  // address differs; the next request from a does.
  first->request = nullptr;
  EXPECT_EQ(OpenConnectionStatistics(&ws, &c)->request, &c);
  EXPECT_EQ(OpenConnectionStatistics(&ws, &a), first) << "reused once free";
  first->request = nullptr;
  time_t now = time(nullptr);
  // Passing a time beyond the idle period stands in for waiting. Of the three entries only the
  // first has no request, so two remain.
  PruneConnectionStatistics(&ws, now + kStatisticsIdleSeconds + 1, kStatisticsIdleSeconds);
  int left = 0;
  for (VxlConnectionStats* e = ws.connectionStats; e != nullptr; e = e->next) {
    ++left;
    EXPECT_NE(e->request, nullptr) << "only entries with a connection stay";
  }
  EXPECT_EQ(left, 2);
}

// Requests leave the active list in any order and the list stays whole,
// newest first, for its walkers.
TEST(ActiveList, RequestsLeaveInAnyOrder) {
  // Index 3 is added last and so heads the list, index 0 is its tail. Between them the orders
  // remove the head, the tail and entries in the middle, each of which relinks the list
  // differently.
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 2, 0, 3}, {2, 0, 3, 1}, {3, 0, 2, 1},
  };
  for (const std::vector<int>& order : orders) {
    BareWorkingSet bare;
    RUVOWorkingSet& ws = bare.ws;
    HTTPRequestPacket requests[4]{};
    for (HTTPRequestPacket& r : requests) {
      r.workingSet = &ws;
      AddRequestToActive(&r);
    }
    std::vector<HTTPRequestPacket*> listed = {&requests[3], &requests[2], &requests[1], &requests[0]};
    for (int leaving : order) {
      {
        // Removal is called with the section held, while AddRequestToActive above is called
        // without it.
        OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
        RemoveRequestFromActive(&requests[leaving]);
      }
      EXPECT_EQ(requests[leaving].activeEntry, nullptr);
      listed.erase(std::find(listed.begin(), listed.end(), &requests[leaving]));
      std::vector<HTTPRequestPacket*> walked;
      // The size limit ends the walk if a bad link ever formed a loop; the comparison then fails
      // and the test does not hang.
      for (VxlActiveRequest* a = ws.activeList; a != nullptr && walked.size() <= 4; a = a->next)
        walked.push_back(a->request);
      EXPECT_EQ(walked, listed) << "after request " << leaving << " left";
    }
    EXPECT_EQ(ws.activeList, nullptr);
  }
}

}  // namespace
