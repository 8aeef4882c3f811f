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

TEST(Source, DrawsAreTheDrawsOfUniform) {
  // 2^31 + 1 rejects about half of its first draws, so the counter must advance exactly as Uniform's.
  for (uint32_t n : {1u, 2u, 8u, 649u, (1u << 31) + 1}) {
    rng::Source a(7, rng::Source::Alone{}), b(7, rng::Source::Alone{});
    rng::Source pa(7), pb(7);
    rng::Source sa(pa, 5), sb(pb, 5);  // blocks of five: every batch crosses a few
    rng::Source ga(7), gb(7);
    for (uint32_t count : {0u, 1u, 3u, 64u, 17u}) {
      std::vector<uint32_t> want(count), got(count);
      for (auto [x, y] : {std::pair{&a, &b}, std::pair{&sa, &sb}, std::pair{&ga, &gb}}) {
        for (uint32_t& v : want) v = x->Uniform(n);
        y->Draws(n, got.data(), count);
        EXPECT_EQ(got, want) << "n " << n << ", " << count << " draws";
      }
    }
    EXPECT_EQ(a.Uniform(1000), b.Uniform(1000)) << n;  // and the streams go on alike
    EXPECT_EQ(sa.Uniform(1000), sb.Uniform(1000)) << n;
  }
}

}  // namespace
