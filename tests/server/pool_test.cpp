// Pool allocator: request sizes, pool capacities, first fit with split and
// whole blocks, merging on free, groups and their clearing, release by age,
// roots, the fatal paths, and the two page listings.
#include "server/base/pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/base/pool_testing.h"
#include "server/base/pool_view.h"
#include "tests/server/server_test_dir.h"

namespace {

// The tests do their address arithmetic with this: a block's header lies H bytes before its data,
// and the next header starts right where the data ends. Every split of a block therefore costs H
// bytes of the pool, and every merge gives H bytes back.
constexpr uint32_t H = kPoolBlockHeaderSize;

// The fatal path appends to the console file of the real data directory;
// a dying test child first puts an empty file system over /var/spool in a
// mount namespace of its own, so nothing of the machine is touched.
bool PrivateSpool() {
  // When stat fails, no mount is needed and the caller may go on at once.
  struct stat st {};
  if (stat("/var/spool", &st) != 0) return true;  // nothing there to protect
  // A plain mount namespace needs privilege, so the second attempt also asks for a user namespace,
  // in which an ordinary user may mount. Only when both are refused does the function give up.
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // A new namespace may still share mount propagation with the one it was copied from. Making the
  // whole tree private first keeps the tmpfs mounted next from appearing outside this process.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("none", "/var/spool", "tmpfs", 0, nullptr) == 0;
}

// Tries PrivateSpool in a forked child, because the namespace change and the mount last for the
// life of a process and must not reach the test runner. A failed fork, a failed wait or a child
// killed by a signal all count as not available.
bool PrivateSpoolAvailable() {
  pid_t child = fork();
  // _exit leaves without running the exit handlers and stream flushes that the child inherited
  // from the test runner.
  if (child == 0) _exit(PrivateSpool() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test body would carry on.
#define SKIP_WITHOUT_PRIVATE_SPOOL() \
  if (!PrivateSpoolAvailable()) GTEST_SKIP() << "no private mount namespace for the fatal path"

// Fixture shared by all tests here. Allocations made through Alloc gather under one root, and the
// expectations are then read from snapshots of that root, never from the allocator's own
// structures. TearDown checks the invariants once more and gives the pools back, so a test may
// leave blocks allocated.
class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The root is still 0 when a test made no allocation through Alloc, and then there is nothing
    // to check or free.
    if (root != 0) {
      // The check describes what it found as text, and an empty string means that the root is
      // consistent.
      EXPECT_EQ(VxlPoolCheckInvariants(root), "");
      VxlRuvoFreePools(root, VXL_HERE);
    }
  }
  // Takes the size before the count, the reverse of the allocator's order, so that the count can
  // default to 1. The first call turns root from 0 into a real index, and a group of kPoolNewGroup
  // is replaced by the number handed out, so later calls with the same variable stay in that
  // group.
  void* Alloc(VxlPoolGroup* group, size_t size, size_t count = 1) {
    return VxlRuvoCallocMemory(&root, group, count, size, VXL_HERE);
  }
  std::vector<VxlPoolView> Pools() { return VxlPoolSnapshot(root, true); }
  // The block whose data starts at the pointer, in a fresh snapshot.
  VxlPoolBlockView Block(const void* data) {
    for (const VxlPoolView& p : Pools())
      for (const VxlPoolBlockView& b : p.blocks)
        if (b.data == reinterpret_cast<uintptr_t>(data)) return b;
    // An unknown pointer fails the test but still returns an empty view, so the caller's following
    // expectations run against zeros rather than stopping.
    ADD_FAILURE() << "no block at " << data;
    return {};
  }
  // Finds a block by its header instead of its data, which also reaches free blocks the test holds
  // no pointer to. A miss gives an empty view without a failure, so callers have to check the
  // signature or another field themselves.
  VxlPoolBlockView BlockAtHeader(uintptr_t header) {
    for (const VxlPoolView& p : Pools())
      for (const VxlPoolBlockView& b : p.blocks)
        if (b.header == header) return b;
    return {};
  }
  void Free(void* block) { VxlRuvoFreeMemory(block, VXL_HERE); }

  // Zero asks the allocator for a fresh root on the first allocation. The index stored here then
  // keeps all later allocations of the test together.
  unsigned root = 0;
};

bool AllZero(const void* data, size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Sizes go up to the next multiple of 32 with a minimum of 32, so even an empty request gets a
// real block. 5 x 100 is 500 bytes and becomes 512; 3 x 11 is 33 and becomes 64. One group serves
// all cases, so the blocks line up in the same pool.
TEST_F(PoolTest, RequestSizesRoundUpToThirtyTwo) {
  struct Case {
    size_t count, size;
    uint32_t block;
  } cases[] = {
      {1, 1, 32}, {1, 33, 64}, {1, 32, 32}, {1, 64, 64}, {1, 0, 32}, {0, 7, 32},
      {3, 11, 64},  // 33 bytes
      {2, 16, 32}, {5, 100, 512}, {1, 1000, 1024},
  };
  VxlPoolGroup group = kPoolNewGroup;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    void* p = Alloc(&group, c.size, c.count);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPoolBlockAlignment, 0u);
    VxlPoolBlockView b = Block(p);
    EXPECT_EQ(b.size, c.block);
    EXPECT_EQ(b.signature, kUsedSignature);
    EXPECT_STREQ(b.file, "pool_test");
    EXPECT_NE(b.time, 0);
    // The whole rounded block has to be zero, not just the bytes asked for: the one-byte request
    // is checked over 32 bytes.
    EXPECT_TRUE(AllZero(p, b.size));
    EXPECT_EQ(VxlRuvoCheckMemory(p, VXL_HERE), 1);
  }
}

// A request that rounds to at most 65536 gets a pool of exactly that capacity, and a larger one
// gets its rounded size plus 65536. So 65537 rounds to 65568 and yields 131104, while 100000 is
// already a multiple of 32 and yields 165536.
TEST_F(PoolTest, PoolCapacityFollowsTheRequest) {
  struct Case {
    size_t request;
    uint32_t capacity;
  } cases[] = {
      {1, 65536},
      {65535, 65536},                  // rounds to exactly 65536
      {65536, 65536},                  // exactly the minimum: no extra
      {65537, 65568 + 65536},          // rounded, plus the minimum
      {100000, 100000 + 65536},
      {1000000, 1000000 + 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Each case takes a root of its own, so that no pool of an earlier case can serve the request
    // and hide the capacity under test.
    unsigned own = 0;
    VxlPoolGroup group = kPoolNewGroup;
    void* p = VxlRuvoCallocMemory(&own, &group, 1, c.request, VXL_HERE);
    std::vector<VxlPoolView> pools = VxlPoolSnapshot(own, true);
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].capacity, c.capacity);
    EXPECT_EQ(VxlRuvoPoolCount(own), 1u);
    EXPECT_EQ(pools[0].blocks.front().data, reinterpret_cast<uintptr_t>(p));
    EXPECT_EQ(VxlPoolCheckInvariants(own), "");
    VxlRuvoFreePools(own, VXL_HERE);
    EXPECT_EQ(VxlRuvoPoolCount(own), 0u);
  }
}

TEST_F(PoolTest, ExactMinimumFillsItsPoolWhole) {
  VxlPoolGroup group = kPoolNewGroup;
  Alloc(&group, 65536);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  // Capacity does not count the header of the first block, so a 65536-byte block fits exactly and
  // leaves no free block behind. Both the cached size and the link to the first free block are
  // then 0.
  EXPECT_EQ(pools[0].largestFree, 0u);
  EXPECT_EQ(pools[0].firstFree, 0u);
  // The next request needs a pool of its own.
  Alloc(&group, 1);
  EXPECT_EQ(VxlRuvoPoolCount(root), 2u);
}

// A free block of a given size between two used ones, then one request.
TEST_F(PoolTest, FirstFitSplitsOnlyAboveSixtyFourSpare) {
  struct Case {
    uint32_t hole, request, used;
    uint32_t rest;  // size of the free block split off, 0: none
  } cases[] = {
      {96, 32, 96, 0},         // 96 <= 32 + 64: handed out whole
      {128, 32, 32, 128 - 32 - H},
      {64, 32, 64, 0},
      {96, 96, 96, 0},
      {160, 32, 32, 160 - 32 - H},
      {256, 100, 128, 256 - 128 - H},
  };
  // A hole is split when it exceeds the rounded request by more than 64 bytes. For 256 and 100,
  // the request becomes 128 and 256 > 128 + 64, so 128 bytes are used, H go to a new header and
  // 128 - H stay free. For 96 and 32 the limit is met exactly, and the block goes out whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hole << " for " << c.request);
    VxlPoolGroup group = kPoolNewGroup;
    void* left = Alloc(&group, 32);
    void* hole = Alloc(&group, c.hole);
    // This used block separates the hole from the free tail. Without it, freeing the hole would
    // merge the two, and the next request would be cut from a far larger block than the case
    // names.
    void* right = Alloc(&group, 32);
    Free(hole);
    EXPECT_EQ(VxlPoolCheckInvariants(root), "");
    void* got = Alloc(&group, c.request);
    EXPECT_EQ(got, hole) << "first fit takes the lowest free block";
    EXPECT_EQ(Block(got).size, c.used);
    // The header after the returned block starts where its data ends. It belongs to the split-off
    // rest after a split, and to the right-hand block otherwise.
    VxlPoolBlockView after = BlockAtHeader(reinterpret_cast<uintptr_t>(got) + c.used);
    if (c.rest == 0) {
      EXPECT_EQ(after.data, reinterpret_cast<uintptr_t>(right) );
      EXPECT_EQ(after.signature, kUsedSignature);
    } else {
      EXPECT_EQ(after.signature, kFreeSignature);
      EXPECT_EQ(after.size, c.rest);
      EXPECT_EQ(after.previous, reinterpret_cast<uintptr_t>(got) - H);
      // A split puts a new block in between, so the right-hand neighbour's back link has to move
      // to it; a later free relies on that link to find the block in front.
      EXPECT_EQ(Block(right).previous, after.header);
    }
    EXPECT_EQ(VxlPoolCheckInvariants(root), "");
    (void)left;
    // Clearing empties the pool for the next case, whose new group then starts again at the
    // beginning of a pool.
    VxlRuvoClearPool(root, group, VXL_HERE);
  }
}

// Frees blocks in different orders, so that the last free meets a free neighbour in front, behind,
// on both sides or on neither. In "acb", freeing b joins all three into 32 + 64 + 96 bytes plus
// the headers of b and c, and the result is headed by a.
TEST_F(PoolTest, FreeMergesWithBothNeighbours) {
  // Blocks a b c d of 32, 64, 96, 128 bytes; e keeps the pool's tail apart.
  struct Case {
    const char* order;          // blocks freed, in order
    uint32_t mergedAt;          // index of the block heading the merged free block
    uint32_t mergedSize;
  } cases[] = {
      {"acb", 0, 32 + 64 + 96 + 2 * H},  // between two free blocks: the sum plus two headers
      {"ab", 0, 32 + 64 + H},            // into the preceding block
      {"ba", 0, 32 + 64 + H},            // absorbing the following block
      {"cdb", 1, 64 + 96 + 128 + 2 * H},
      {"b", 1, 64},                      // no free neighbour
  };
  const uint32_t sizes[] = {32, 64, 96, 128};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    VxlPoolGroup group = kPoolNewGroup;
    void* blocks[4];
    for (int i = 0; i < 4; ++i) blocks[i] = Alloc(&group, sizes[i]);
    Alloc(&group, 32);
    for (const char* o = c.order; *o; ++o) {
      // The junk makes the later zero check meaningful, since the blocks would otherwise still
      // hold the zeros they were handed out with.
      memset(blocks[*o - 'a'], 0xA5, sizes[*o - 'a']);
      Free(blocks[*o - 'a']);
      ASSERT_EQ(VxlPoolCheckInvariants(root), "") << "after freeing " << *o;
    }
    VxlPoolBlockView merged = BlockAtHeader(reinterpret_cast<uintptr_t>(blocks[c.mergedAt]) - H);
    EXPECT_EQ(merged.signature, kFreeSignature);
    EXPECT_EQ(merged.size, c.mergedSize);
    // Served again from the merged block, zero-filled.
    void* again = Alloc(&group, c.mergedSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again), merged.data);
    EXPECT_TRUE(AllZero(again, c.mergedSize));
    VxlRuvoClearPool(root, group, VXL_HERE);
  }
}

TEST_F(PoolTest, LargestFreeBlockIsCached) {
  VxlPoolGroup group = kPoolNewGroup;
  void* a = Alloc(&group, 1000);
  Alloc(&group, 32);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  // 1000 bytes round to 1024. Two allocations each split the free space once, which costs two
  // headers, while the first block's own header lies outside the capacity.
  EXPECT_EQ(pools[0].largestFree, 65536 - 1024 - 32 - 2 * H);
  Free(a);
  pools = Pools();
  EXPECT_EQ(pools[0].largestFree, 65536 - 1024 - 32 - 2 * H);  // the tail is still bigger
  // The first free block is the lowest by address, not the largest, so the freed block takes this
  // place from the tail while the cached maximum stays as it was.
  EXPECT_EQ(pools[0].firstFree, reinterpret_cast<uintptr_t>(a) - H);
}

TEST_F(PoolTest, FreedAndClearedMemoryComesBackZeroed) {
  VxlPoolGroup group = kPoolNewGroup;
  std::vector<void*> blocks;
  for (size_t size : {40, 200, 3000, 64, 500}) {
    void* p = Alloc(&group, size);
    // Dirties the whole rounded block, including the padding past the requested size, since a
    // later owner may get those bytes as part of its data.
    memset(p, 0xFF, Block(p).size);
    blocks.push_back(p);
  }
  // These two are neighbours and merge, so the next request of 3000 bytes starts at the old
  // 200-byte block and runs across a former header.
  Free(blocks[1]);
  Free(blocks[2]);
  void* reused = Alloc(&group, 3000);
  EXPECT_TRUE(AllZero(reused, Block(reused).size));
  VxlRuvoClearPool(root, group, VXL_HERE);
  EXPECT_EQ(VxlPoolCheckInvariants(root), "");
  VxlPoolGroup next = kPoolNewGroup;
  // The cleared pool serves this request. At 60000 bytes it covers everything written above, both
  // data and headers.
  void* whole = Alloc(&next, 60000);
  EXPECT_TRUE(AllZero(whole, 60000));
}

TEST_F(PoolTest, ClearedGroupsPoolsServeTheNextGroup) {
  VxlPoolGroup first = kPoolNewGroup;
  // 30000 rounds to 30016. Two of them take 60032 bytes of a pool, which leaves too little for the
  // third.
  for (int i = 0; i < 3; ++i) Alloc(&first, 30000);  // two pools
  std::vector<VxlPoolView> before = Pools();
  ASSERT_EQ(before.size(), 2u);
  for (const VxlPoolView& p : before) EXPECT_EQ(p.group, first);
  VxlRuvoClearPool(root, first, VXL_HERE);
  for (const VxlPoolView& p : Pools()) {
    EXPECT_EQ(p.group, kPoolNoGroup);
    EXPECT_EQ(p.name, "Free Pool");
    // Clearing turns each pool back into one free block that spans the whole capacity, whatever
    // blocks were in it before.
    EXPECT_EQ(p.largestFree, p.capacity);
  }
  VxlPoolGroup second = kPoolNewGroup;
  for (int i = 0; i < 3; ++i) Alloc(&second, 30000);
  std::vector<VxlPoolView> after = Pools();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(VxlRuvoPoolCount(root), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The same addresses in the same order show that the pools were reused where they stood, not
    // released and fetched again.
    EXPECT_EQ(after[i].address, before[i].address);
    EXPECT_EQ(after[i].group, second);
  }
  EXPECT_NE(first, second);
}

// Each round clears its group before the next asks for one, so the same pool is handed on 200
// times. The number must still be new each time; otherwise an old group value could reach the
// blocks of a later owner.
TEST_F(PoolTest, GroupsNeverRepeatAndAreNeverTheReservedValues) {
  std::set<VxlPoolGroup> seen;
  for (int i = 0; i < 200; ++i) {
    VxlPoolGroup group = kPoolNewGroup;
    Alloc(&group, 16);
    EXPECT_NE(group, 0u);
    EXPECT_NE(group, kPoolNoGroup);
    EXPECT_TRUE(seen.insert(group).second) << "group " << group << " handed out twice";
    VxlRuvoClearPool(root, group, VXL_HERE);
  }
  EXPECT_EQ(VxlRuvoPoolCount(root), 1u);  // one pool served them all
}

TEST_F(PoolTest, GroupsKeepToTheirOwnPools) {
  VxlPoolGroup a = kPoolNewGroup, b = kPoolNewGroup;
  void* pa = Alloc(&a, 100);
  void* pb = Alloc(&b, 100);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_NE(a, b);
  VxlRuvoClearPool(root, a, VXL_HERE);
  EXPECT_EQ(VxlRuvoCheckMemory(pb, VXL_HERE), 1);
  // Clearing a group ends the life of its blocks without a single free, so pointers into it no
  // longer pass the check.
  EXPECT_EQ(VxlRuvoCheckMemory(pa, VXL_HERE), 0);
  // Clearing group 0 or no group changes nothing.
  VxlRuvoClearPool(root, 0, VXL_HERE);
  VxlRuvoClearPool(root, kPoolNoGroup, VXL_HERE);
  EXPECT_EQ(VxlRuvoCheckMemory(pb, VXL_HERE), 1);
}

TEST_F(PoolTest, NoGroupPointerAllocatesInGroupZero) {
  void* p = Alloc(nullptr, 10);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].group, 0u);
  VxlPoolGroup zero = 0;
  // Group 0 is an ordinary shared group, not a request for a new one. Passing it explicitly
  // continues in the same pool: 10 bytes round to 32, so the next data lies 32 + H further on.
  EXPECT_EQ(Alloc(&zero, 10), static_cast<char*>(p) + 32 + H);
}

// Freeing the last block detaches the pool from its group without a clear. The next group then
// gets the same pool and the same first address.
TEST_F(PoolTest, AnEmptiedPoolBecomesFreeForAnyGroup) {
  VxlPoolGroup a = kPoolNewGroup;
  void* p = Alloc(&a, 100);
  void* q = Alloc(&a, 200);
  Free(q);
  Free(p);
  VxlPoolGroup b = kPoolNewGroup;
  void* r = Alloc(&b, 100);
  EXPECT_EQ(r, p);
  EXPECT_EQ(VxlRuvoPoolCount(root), 1u);
  EXPECT_EQ(Pools()[0].group, b);
}

TEST_F(PoolTest, NamesFollowTheGroup) {
  VxlPoolGroup group = kPoolNewGroup;
  Alloc(&group, 100);
  EXPECT_EQ(Pools()[0].name, "Used Pool");
  static const char kName[] = "192.0.2.7";
  VxlRuvoNamePool(root, group, kName, VXL_HERE);
  // 65400 rounds to 65408. The first pool has 65536 - 128 - H bytes left, which is 65408 less one
  // header, so the request just misses and a second pool is needed.
  Alloc(&group, 65400);  // a second pool joins the group and takes its name
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 2u);
  for (const VxlPoolView& p : pools) EXPECT_EQ(p.name, kName);
  VxlPoolGroup other = kPoolNewGroup;
  // A different group under a root of its own must not pick up the name given above.
  unsigned own = 0;
  VxlRuvoCallocMemory(&own, &other, 1, 1, VXL_HERE);
  EXPECT_EQ(VxlPoolSnapshot(own, false)[0].name, "Used Pool");
  VxlRuvoFreePools(own, VXL_HERE);
}

// Valid roots run from 1 to 49, and an index of 0 is replaced by one that holds no pools. The test
// uses local indices and leaves the fixture's root at 0, so it has to free its pools itself.
TEST_F(PoolTest, RootIndexZeroTakesAFreshRootEachTime) {
  unsigned first = 0, second = 0;
  VxlPoolGroup g1 = kPoolNewGroup, g2 = kPoolNewGroup;
  VxlRuvoCallocMemory(&first, &g1, 1, 8, VXL_HERE);
  VxlRuvoCallocMemory(&second, &g2, 1, 8, VXL_HERE);
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 49u);
  EXPECT_GE(second, 1u);
  EXPECT_LE(second, 49u);
  EXPECT_NE(first, second);
  EXPECT_EQ(VxlRuvoPoolCount(first), 1u);
  EXPECT_EQ(VxlRuvoPoolCount(second), 1u);
  VxlRuvoFreePools(first, VXL_HERE);
  VxlRuvoFreePools(second, VXL_HERE);
  // An emptied root is handed out again.
  unsigned third = 0;
  VxlRuvoCallocMemory(&third, nullptr, 1, 8, VXL_HERE);
  // The search takes the lowest empty root, hence the smaller of the two just released.
  EXPECT_EQ(third, first < second ? first : second);
  VxlRuvoFreePools(third, VXL_HERE);
}

TEST_F(PoolTest, ReleaseByAgeReturnsOnlyOldFreePools) {
  VxlPoolGroup kept = kPoolNewGroup, cleared = kPoolNewGroup;
  Alloc(&kept, 100);
  Alloc(&cleared, 100);
  Alloc(&cleared, 65400);  // more than the rest of the group's pool
  ASSERT_EQ(VxlRuvoPoolCount(root), 3u);
  VxlRuvoClearPool(root, cleared, VXL_HERE);
  VxlRuvoReleaseMemoryPool(60, VXL_HERE);
  EXPECT_EQ(VxlRuvoPoolCount(root), 3u) << "freshly cleared pools stay";
  // Moves the recorded times back, so the test need not wait. The kept group's pool ages as well
  // but survives, because age counts only for pools that belong to no group.
  VxlPoolTestAgePools(root, 61);
  VxlRuvoReleaseMemoryPool(60, VXL_HERE);
  EXPECT_EQ(VxlRuvoPoolCount(root), 1u);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].group, kept);
  // A new request gets a new pool from the system.
  VxlPoolGroup next = kPoolNewGroup;
  Alloc(&next, 100);
  EXPECT_EQ(VxlRuvoPoolCount(root), 2u);
}

// The first pool of the root is the one released, so the list must get a new head. Releasing the
// last pool afterwards leaves a root with an index but no pools, which TearDown then has to cope
// with as well.
TEST_F(PoolTest, ReleaseUnlinksTheHeadOfTheList) {
  VxlPoolGroup a = kPoolNewGroup, b = kPoolNewGroup;
  Alloc(&a, 100);
  Alloc(&b, 100);
  VxlRuvoClearPool(root, a, VXL_HERE);
  VxlPoolTestAgePools(root, 100);
  VxlRuvoReleaseMemoryPool(10, VXL_HERE);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].group, b);
  VxlRuvoClearPool(root, b, VXL_HERE);
  VxlPoolTestAgePools(root, 5);
  VxlRuvoReleaseMemoryPool(0, VXL_HERE);
  EXPECT_EQ(VxlRuvoPoolCount(root), 0u);
  EXPECT_TRUE(Pools().empty());
}

TEST_F(PoolTest, InvalidRootsChangeNothing) {
  VxlPoolGroup group = kPoolNewGroup;
  Alloc(&group, 100);
  // These are the values just outside 1 to 49 and one far beyond. Each call has to return without
  // touching the valid root.
  for (unsigned bad : {0u, 50u, 1000u}) {
    VxlRuvoClearPool(bad, group, VXL_HERE);
    VxlRuvoNamePool(bad, group, "x", VXL_HERE);
    VxlRuvoFreePools(bad, VXL_HERE);
    EXPECT_EQ(VxlRuvoPoolCount(bad), 0u);
  }
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].group, group);
  EXPECT_EQ(pools[0].name, "Used Pool");
}

TEST_F(PoolTest, CheckMemoryAnswersOnlyForLiveBlocks) {
  VxlPoolGroup group = kPoolNewGroup;
  void* live = Alloc(&group, 50);
  void* freed = Alloc(&group, 50);
  Free(freed);
  alignas(64) static char outside[256];
  EXPECT_EQ(VxlRuvoCheckMemory(live, VXL_HERE), 1);
  EXPECT_EQ(VxlRuvoCheckMemory(freed, VXL_HERE), 0);
  EXPECT_EQ(VxlRuvoCheckMemory(nullptr, VXL_HERE), 0);
  // The pointer lies in the middle of a static buffer, so the bytes in front of it, where a header
  // would be, are readable memory.
  EXPECT_EQ(VxlRuvoCheckMemory(outside + 128, VXL_HERE), 0);
  // 50 bytes round to 64, so this address is aligned and inside a live block. It is still refused,
  // since only the start of the data counts.
  EXPECT_EQ(VxlRuvoCheckMemory(static_cast<char*>(live) + 32, VXL_HERE), 0);
}

TEST_F(PoolTest, FreePointerFreesOnceAndClears) {
  VxlPoolGroup group = kPoolNewGroup;
  void* p = Alloc(&group, 50);
  // The copy keeps the address for the check below, because the call sets the caller's pointer to
  // null.
  void* keep = p;
  VxlRuvoFreePointer(&p, VXL_HERE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(VxlRuvoCheckMemory(keep, VXL_HERE), 0);
  VxlRuvoFreePointer(&p, VXL_HERE);  // already clear: nothing
  VxlRuvoFreePointer(nullptr, VXL_HERE);
}

TEST_F(PoolTest, TypedAllocationHoldsItsRecords) {
  struct Record {
    uint64_t a;
    char text[70];
  };
  VxlPoolGroup group = kPoolNewGroup;
  auto* records = VxlRuvoNew<Record>(&root, &group, 3, VXL_HERE);
  // With 8-byte alignment a record of 8 + 70 bytes pads to 80, so three take 240 and round to 256.
  // The write below hits the last character of the last record, and the invariant check in
  // TearDown would notice damage to the header behind it.
  EXPECT_EQ(Block(records).size, (3 * sizeof(Record) + 31) / 32 * 32);
  records[2].text[69] = 'x';
}

// The debug listing and the release lines, read back from a debug file.
TEST_F(PoolTest, DumpAndReleaseWriteTheirLinesToTheDebugOutput) {
  servertest::TempDir dir;
  std::string file = dir / "pool.bug";
  DebugSupportOpen(nullptr, file.c_str(), -1);
  // The categories in force are kept so that they can be put back before the output is closed, and
  // later tests do not inherit the memory summary.
  uint32_t categories = DebugCategory(~0u);
  DebugSetCategories(categories | kDebugMemorySummary);
  VxlPoolGroup group = kPoolNewGroup;
  void* a = Alloc(&group, 100);
  // Stays in use so that the freed block in front of it does not merge with the tail, which gives
  // the listing two separate free blocks.
  Alloc(&group, 100);
  Free(a);
  static const char kName[] = "198.51.100.4";
  VxlRuvoNamePool(root, group, kName, VXL_HERE);
  VxlRuvoDumpPools(root);
  VxlRuvoDumpPools(0);  // every root that holds pools
  // Taken before the clear and the release below, since the expected lines are built from the
  // addresses and links the pool had when it was dumped.
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  VxlRuvoClearPool(root, group, VXL_HERE);
  VxlPoolTestAgePools(root, 10);
  VxlRuvoReleaseMemoryPool(5, VXL_HERE);
  VxlRuvoDumpPools(50);
  DebugSetCategories(categories);
  DebugSupportClose();

  std::string text = servertest::ReadBytes(file);
  char line[256];
  auto has = [&](const char* what) { return text.find(what) != std::string::npos; };
  snprintf(line, sizeof line, "VxlRuvoDumpPools: root %u\n", root);
  EXPECT_TRUE(has(line)) << text;
  snprintf(line, sizeof line, "VxlRuvoDumpPools: %016lX/65536 %s(%016lX) pool_test#", static_cast<unsigned long>(pools[0].address),
           kName, static_cast<unsigned long>(group));
  EXPECT_TRUE(has(line)) << text;
  // The freed block and the tail, each with its previous and next.
  const VxlPoolBlockView& freed = pools[0].blocks[0];
  // Block 0 is free, block 1 used and block 2 the free tail. The line of the first free block has
  // the pool's base as its previous and the tail as its next, so the used block between them is
  // skipped.
  snprintf(line, sizeof line, "VxlRuvoDumpPools: %016lX [%016lX %016lX/  128'free'] %016lX\n",
           static_cast<unsigned long>(pools[0].base), static_cast<unsigned long>(freed.header),
           static_cast<unsigned long>(freed.data), static_cast<unsigned long>(pools[0].blocks[2].header));
  EXPECT_TRUE(has(line)) << text;
  snprintf(line, sizeof line, "VxlRuvoDumpPools: number 1 total 65536 free %u\n", pools[0].largestFree);
  EXPECT_TRUE(has(line)) << text;
  snprintf(line, sizeof line, "VxlRuvoReleaseMemoryPool: %016lX pool_test#", static_cast<unsigned long>(pools[0].address));
  EXPECT_TRUE(has(line)) << text;
  EXPECT_TRUE(has("VxlRuvoDumpPools: invalid root 50\n")) << text;
}

// Fatal paths: each ends the process with status 1 and says why.
using PoolDeathTest = PoolTest;

// EXPECT_EXIT runs its statement in a child process, so both frees happen there and the parent's
// block stays live for TearDown. Status 77 marks a failed mount and cannot be mistaken for the
// expected 1. The second block keeps the pool in use and the freed block apart from the tail.
TEST_F(PoolDeathTest, DoubleFreeEndsTheProcess) {
  SKIP_WITHOUT_PRIVATE_SPOOL();
  VxlPoolGroup group = kPoolNewGroup;
  void* p = Alloc(&group, 100);
  Alloc(&group, 100);
  EXPECT_EXIT(
      {
        if (!PrivateSpool()) _exit(77);
        Free(p);
        Free(p);
      },
      testing::ExitedWithCode(1), "VxlRuvoPoolCallocExit pool_test#[0-9]+\nVxlRuvoFreeMemoryEx: already free");
}

TEST_F(PoolDeathTest, ImpossibleRequestsEndTheProcess) {
  SKIP_WITHOUT_PRIVATE_SPOOL();
  struct Case {
    size_t count, size;
  } cases[] = {
      {SIZE_MAX / 2, 3},  // the product overflows
      {SIZE_MAX, SIZE_MAX},
      {1, SIZE_MAX},
      {1, SIZE_MAX - 30},  // the rounding would overflow
      {1, size_t{1} << 32},  // beyond what a pool holds
      {3, size_t{1} << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    EXPECT_EXIT(
        {
          if (!PrivateSpool()) _exit(77);
          VxlPoolGroup group = kPoolNewGroup;
          Alloc(&group, c.size, c.count);
        },
        testing::ExitedWithCode(1), "VxlRuvoCallocMemory: fail");
  }
}

TEST_F(PoolDeathTest, ForeignPointerEndsTheProcess) {
  SKIP_WITHOUT_PRIVATE_SPOOL();
  // Static storage starts out as zeros, and the 128 bytes in front of the pointer give the
  // signature lookup defined bytes to read.
  alignas(64) static char buffer[256];
  EXPECT_EXIT(
      {
        if (!PrivateSpool()) _exit(77);
        Free(buffer + 128);
      },
      testing::ExitedWithCode(1), "VxlRuvoFreeMemoryEx: bad [0-9A-F]+ signature");
}

TEST_F(PoolDeathTest, MissingRootPointerEndsTheProcess) {
  SKIP_WITHOUT_PRIVATE_SPOOL();
  // A null root pointer and an index past 49 end the same way: both are reported as root 0,
  // together with the count and size of the request.
  EXPECT_EXIT(
      {
        if (!PrivateSpool()) _exit(77);
        VxlRuvoCallocMemory(nullptr, nullptr, 1, 1, VXL_HERE);
      },
      testing::ExitedWithCode(1), "fail 1/1 root 0");
  unsigned bad = 50;
  EXPECT_EXIT(
      {
        if (!PrivateSpool()) _exit(77);
        VxlRuvoCallocMemory(&bad, nullptr, 1, 1, VXL_HERE);
      },
      testing::ExitedWithCode(1), "fail 1/1 root 0");
}

TEST_F(PoolDeathTest, CorruptFreeListEndsTheProcess) {
  SKIP_WITHOUT_PRIVATE_SPOOL();
  VxlPoolGroup group = kPoolNewGroup;
  void* a = Alloc(&group, 64);
  Alloc(&group, 64);
  Free(a);
  // The header is overwritten in the child's copy of memory, so the parent's pool still passes its
  // invariant check. The freed block is the first in the free list, so the next allocation meets
  // the damage at once.
  EXPECT_EXIT(
      {
        if (!PrivateSpool()) _exit(77);
        // An overrun from the block in front writes over the free header.
        memset(static_cast<char*>(a) - H, 0x41, 4);
        Alloc(&group, 64);
      },
      testing::ExitedWithCode(1), "VxlRuvoCallocMemory: bad link");
}

// The page listings.
int Collect(void* context, const char* format, ...) {
  // Output printer with the signature the listings expect; the context is the string that collects
  // the page. A single call adds at most 8191 characters, while the return value is the full
  // formatted length, as with printf.
  char buffer[8192];
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  static_cast<std::string*>(context)->append(buffer);
  return n;
}

// Runs the listing with a query string and returns the page as one string. An empty query lists
// everything.
std::string HtmlListing(const char* query) {
  std::string out;
  VxlRuvoDumpMemoryObject(&out, query, Collect);
  return out;
}

TEST_F(PoolTest, HtmlListingShowsPoolsAndEscapesNames) {
  VxlPoolGroup group = kPoolNewGroup;
  void* p = Alloc(&group, 100);
  static const char kHostile[] = "<script>alert('x')</script>&\"";
  VxlRuvoNamePool(root, group, kHostile, VXL_HERE);
  std::string page = HtmlListing("");
  char heading[64];
  snprintf(heading, sizeof heading, "Memory Root %u\r\n", root);
  EXPECT_NE(page.find(heading), std::string::npos) << page;
  // The raw tag must be absent from the whole page, not merely escaped in the one place checked
  // next.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("Name <b>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;</b> Size <b>65536</b>"),
            std::string::npos)
      << page;
  char used[160];
  snprintf(used, sizeof used, "      used <a href='dbgdump.htm?Address=%016lX&Size=128'",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  EXPECT_NE(page.find(used), std::string::npos) << page;
  EXPECT_NE(page.find("<b>   pool_test#"), std::string::npos);
  EXPECT_NE(page.find("      <b>free</b> <b title='Block = "), std::string::npos);
  // The free tail was never allocated from any source line, so its origin is shown as a
  // placeholder.
  EXPECT_NE(page.find("bytes <b>     unknown#0    </b> [unknown]\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("Total Memory in all pools = 65536\r\n"), std::string::npos);
}

TEST_F(PoolTest, HtmlListingWritesControlBytesOfNamesAsReferences) {
  VxlPoolGroup group = kPoolNewGroup;
  Alloc(&group, 100);
  // Control bytes come out as decimal references, so 0x7F becomes 127 and the tab 9. The hex
  // escapes end where they should because neither is followed by another hex digit.
  VxlRuvoNamePool(root, group, "tab\there\x7F\x01'", VXL_HERE);
  std::string page = HtmlListing("");
  EXPECT_NE(page.find("Name <b>tab&#9;here&#127;&#1;&#39;</b>"), std::string::npos) << page;
}

TEST_F(PoolTest, HtmlListingFollowsOnlyLivePools) {
  VxlPoolGroup a = kPoolNewGroup, b = kPoolNewGroup;
  Alloc(&a, 10);
  Alloc(&b, 10);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 2u);
  std::string all = HtmlListing("");
  // Addresses that are no pool are ignored, never read.
  for (const char* bogus : {"Pool=0x10", "Pool=0xdeadbeef000", "Pool=zz", "Pool=0xFFFFFFFFFFFFFFFFFF"})
    EXPECT_EQ(HtmlListing(bogus), all) << bogus;
  char query[64];
  // Another field stands in front and a line break with more text behind, so the pool address has
  // to be found and ended correctly inside the query.
  snprintf(query, sizeof query, "x=1&Pool=%p\r\nRoot=7", reinterpret_cast<void*>(pools[1].address));
  std::string one = HtmlListing(query);
  EXPECT_EQ(one.find("Pool[ 0]"), std::string::npos) << one;
  EXPECT_NE(one.find("Pool[ 1]"), std::string::npos) << one;
  // Root= counts from 0.
  snprintf(query, sizeof query, "Root=%u", root - 1);
  std::string named = HtmlListing(query);
  EXPECT_NE(named.find("Pool[ 1]"), std::string::npos);
  EXPECT_EQ(named.find("Total Memory"), std::string::npos);
  snprintf(query, sizeof query, "Root=%u", root);
  EXPECT_EQ(HtmlListing(query).find("Pool["), std::string::npos);
}

TEST_F(PoolTest, ScriptListingEscapesNamesForAString) {
  VxlPoolGroup group = kPoolNewGroup;
  Alloc(&group, 100);
  static const char kHostile[] = "a\"b\\c</script>\r\n'";
  VxlRuvoNamePool(root, group, kHostile, VXL_HERE);
  std::string out;
  VxlRuvoDumpMemoryPoolObject(&out, Collect);
  // Every character that could end the string literal or the script element is written as a
  // two-digit hex escape, including the slash and both line-end bytes.
  EXPECT_NE(out.find("\"a\\x22b\\x5Cc\\x3C\\x2Fscript\\x3E\\x0D\\x0A\\x27\");\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("</script>"), std::string::npos);
  // Root 0 takes in every root, as the script listing does. Index 0 and the counts of 1 below hold
  // only while no other root has pools, so each test must release what it allocated.
  std::vector<VxlPoolView> pools = VxlPoolSnapshot(0, false);
  char expect[256];
  snprintf(expect, sizeof expect, "MemoryPool[0] = new ObjectMemoryPool(\r\n0,\r\n\"%016lX\",\r\n\"%016lX\",\r\n65536,\r\n%d,\r\n",
           static_cast<unsigned long>(pools[0].address), static_cast<unsigned long>(pools[0].group),
           static_cast<int>(pools[0].largestFree));
  // rfind with position 0 matches at the very start only, so the listing has to begin with this
  // entry.
  EXPECT_EQ(out.rfind(expect, 0), 0u) << out;
  snprintf(expect, sizeof expect, "MemoryRoot[0] = new ObjectMemoryRoot(\r\n65536,\r\n%d);\r\n",
           static_cast<int>(pools[0].largestFree));
  EXPECT_NE(out.find(expect), std::string::npos);
  EXPECT_NE(out.find("\r\nMemoryRootCount = 1;\r\nMemoryPoolCount = 1;\r\n\r\n"), std::string::npos);
}

}  // namespace

// A group's own pools are tried before the free pools, and a free pool
// before a new one from the system; a pool whose last block goes is free
// for anyone at once and ages out like a cleared one.
TEST_F(PoolTest, GroupsUseTheirOwnPoolsThenFreePoolsThenNewOnes) {
  VxlPoolGroup a = kPoolNewGroup, b = kPoolNewGroup;
  Alloc(&a, 100);
  void* inB = Alloc(&b, 100);
  ASSERT_EQ(VxlRuvoPoolCount(root), 2u);
  VxlRuvoClearPool(root, a, VXL_HERE);  // the first pool of the root is free now

  void* second = Alloc(&b, 100);
  // 100 bytes round to 128, so the next block of the same pool lies 128 + H further on, although a
  // completely free pool stands earlier in the root.
  EXPECT_EQ(second, static_cast<char*>(inB) + 128 + H) << "the group's own pool comes first";
  // 65300 rounds to 65312, while b's pool has 65536 - 256 - 2 * H left, which is at most 65280.
  void* big = Alloc(&b, 65300);  // no room left in b's pool: the free pool serves
  EXPECT_EQ(VxlRuvoPoolCount(root), 2u);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0].group, b);
  EXPECT_EQ(pools[0].name, "Used Pool");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big), pools[0].blocks[0].data);

  // This was the sole block in that pool, so freeing it hands the pool back even though the group
  // lives on in its other one.
  VxlRuvoFreeMemory(big, VXL_HERE);
  pools = Pools();
  EXPECT_EQ(pools[0].group, kPoolNoGroup) << "emptied by a free: no longer the group's";
  EXPECT_EQ(pools[1].group, b);
  VxlPoolTestAgePools(root, 100);
  VxlRuvoReleaseMemoryPool(10, VXL_HERE);
  pools = Pools();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].group, b);
  EXPECT_EQ(VxlRuvoCheckMemory(second, VXL_HERE), 1);
  // The root's list stays whole after its head went: a new pool is appended.
  VxlPoolGroup c = kPoolNewGroup;
  Alloc(&c, 100);
  pools = Pools();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[1].group, c);
}

// Naming and clearing reach exactly the pools of the group, however many
// groups and pools the root holds; the listing order stays the root's.
TEST_F(PoolTest, ClearAndNameTouchOnlyTheirGroupAmongMany) {
  constexpr int kGroups = 40;
  // The first round replaces each entry with a new group number, and the second reuses it. 40000
  // bytes fit only once into 65536, so every allocation needs a pool of its own.
  std::vector<VxlPoolGroup> groups(kGroups, kPoolNewGroup);
  std::vector<void*> firsts;
  for (int round = 0; round < 2; ++round)
    for (int g = 0; g < kGroups; ++g) {
      void* p = Alloc(&groups[g], 40000);  // two pools per group, interleaved in the root
      if (round == 0) firsts.push_back(p);
    }
  ASSERT_EQ(VxlRuvoPoolCount(root), 2u * kGroups);
  static const char kName[] = "198.51.100.9";
  VxlRuvoNamePool(root, groups[7], kName, VXL_HERE);
  VxlRuvoClearPool(root, groups[3], VXL_HERE);
  std::vector<VxlPoolView> pools = Pools();
  ASSERT_EQ(pools.size(), 2u * kGroups);
  for (size_t i = 0; i < pools.size(); ++i) {
    // Pools are listed in the order they were created, so pool i belongs to group i % 40; group 3,
    // for example, owns pools 3 and 43.
    size_t g = i % kGroups;
    if (g == 3) {
      EXPECT_EQ(pools[i].group, kPoolNoGroup);
      EXPECT_EQ(pools[i].name, "Free Pool");
    } else {
      EXPECT_EQ(pools[i].group, groups[g]) << "pool " << i;
      EXPECT_EQ(pools[i].name, g == 7 ? kName : "Used Pool") << "pool " << i;
    }
  }
  for (int g = 0; g < kGroups; ++g) EXPECT_EQ(VxlRuvoCheckMemory(firsts[g], VXL_HERE), g == 3 ? 0 : 1);
  // The cleared group's two pools serve the next group before any new pool.
  VxlPoolGroup next = kPoolNewGroup;
  Alloc(&next, 40000);
  Alloc(&next, 40000);
  EXPECT_EQ(VxlRuvoPoolCount(root), 2u * kGroups);
}
