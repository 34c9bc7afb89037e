// The process-wide retry jitter: reals in [0, 1), spread out.

#include "core/domain/services/runtime/retry_jitter.h"

#include <gtest/gtest.h>

#include <set>

namespace tovrin {
namespace {

TEST(SharedRetryJitterTest, DrawsSpreadRealsFromZeroUpToOne) {
    SharedRetryJitter jitter;
    std::set<double> distinct;
    int belowHalf = 0;
    for (int i = 0; i < 1000; ++i) {
        const double r = jitter.next();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        distinct.insert(r);
        belowHalf += r < 0.5 ? 1 : 0;
    }
    // Allows a few repeated values among the 1000 draws, but not a generator stuck in a short
    // cycle.
    EXPECT_GT(distinct.size(), 990U);
    // About 500 draws should fall below one half, with a standard deviation near 16, so these
    // bounds leave ample room for chance.
    EXPECT_GT(belowHalf, 350);
    EXPECT_LT(belowHalf, 650);
}

TEST(SharedRetryJitterTest, TwoGeneratorsAreSeededApart) {
    SharedRetryJitter first;
    SharedRetryJitter second;
    EXPECT_NE(first.next(), second.next());
}

} // namespace
} // namespace tovrin
