/*
 * A fresh DhStdStream over its work buffer gives no frame before any input.
 */
#include "DhStdStream.h"
#include <gtest/gtest.h>
TEST(Smoke, Builds) { std::vector<unsigned char> b(TBX_D_SP_WORK_BUF_SIZE); DhStdStream s(b.data()); EXPECT_EQ(s.GetNextFrame(), nullptr); }
