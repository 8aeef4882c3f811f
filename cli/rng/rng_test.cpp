#include "rng/rng.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Source, DrawsStayInRangeAndCoverIt) {
  rng::Source s(42);
  std::vector<int> seen(7);
  for (int i = 0; i < 7000; i++) {
    uint32_t v = s.Uniform(7);
    ASSERT_LT(v, 7u);
    seen[v]++;
  }
  for (int c : seen) EXPECT_GT(c, 800);  // about 1000 each
  EXPECT_EQ(s.Uniform(1), 0u);
}

TEST(Source, SameKeySameStream) {
  // A stream drawn by one thread alone gives the same draws as the shared kind.
  rng::Source a(rng::StreamKey(5, 1, 2)), b(rng::StreamKey(5, 1, 2), rng::Source::Alone{}),
      c(rng::StreamKey(5, 2, 1));
  bool differs = false;
  for (int i = 0; i < 100; i++) {
    uint32_t x = a.Uniform(1000000);
    EXPECT_EQ(x, b.Uniform(1000000));
    differs |= x != c.Uniform(1000000);
  }
  EXPECT_TRUE(differs);
}

TEST(Source, SharedStreamGivesEveryDrawOnce) {
  // Draws from many threads are the same multiset as the same number of draws from one thread.
  rng::Source shared(9), alone(9);
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2500; i++) got[t].push_back(shared.Uniform(1u << 31));
    });
  for (auto& t : ts) t.join();
  std::vector<uint32_t> all, want;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  for (int i = 0; i < 10000; i++) want.push_back(alone.Uniform(1u << 31));
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}

}  // namespace
