/*
 * Pins the size of SITData at 34830 bytes, padding included.
 */
#include <gtest/gtest.h>
#include "survey/sit.h"

TEST(Build, SitTableHasFixedSize) { EXPECT_EQ(sizeof(SITData), 34830u); }
