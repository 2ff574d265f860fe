// Test hooks of the pool allocator: invariant checking over the live pools
// and moving pool times back, so release by age is tested without waiting.
#pragma once
#include <string>

#include "server/base/pool_view.h"

// Checks every pool of the root (0: every root) under section 0: blocks
// tile the data area, the free list ascends and holds only free blocks,
// every free block is listed, previous links match, the base block's size
// is the largest free block. Empty text when all hold, else what failed.
std::string VxlPoolCheckInvariants(unsigned root);

// Moves the time of every pool of the root back by the given seconds.
void VxlPoolTestAgePools(unsigned root, long seconds);
