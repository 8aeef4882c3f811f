#include "bitfield/bitfield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace bitfield {
namespace {

class BitfieldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitBitCount(); }

  // The plain word-by-word count over the table, as the lanes must agree with it.
  static int tableCount(const Bitfield& b) {
    int n = 0;
    for (int i = 0; i < b.Fields(); i++) n += BitCount()[b.Word(i)];
    return n;
  }

  static Bitfield withBits(int fields, std::initializer_list<int> bits) {
    Bitfield b(fields);
    for (int k : bits) b.Set(k);
    return b;
  }
};

TEST_F(BitfieldTest, BitCountTable) {
  EXPECT_EQ(BitCount()[0], 0);
  EXPECT_EQ(BitCount()[65535], 16);
  EXPECT_EQ(BitCount()[0xAAAA], 8);
  EXPECT_EQ(BitCount()[0x5555], 8);
  EXPECT_EQ(BitCount()[0x8001], 2);
}

TEST_F(BitfieldTest, EmptySet) {
  Bitfield a, b(0);
  EXPECT_EQ(a.Fields(), 0);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Common(b), 0);
  EXPECT_TRUE(a.Equal(b));
  a.Reset();
  a.Union(b);
  EXPECT_EQ(a.Count(), 0);
}

TEST_F(BitfieldTest, BitSixteenIsLowBitOfSecondWord) {
  Bitfield b = withBits(3, {16});
  EXPECT_EQ(b.Word(0), 0);
  EXPECT_EQ(b.Word(1), 1);
  EXPECT_EQ(b.Word(2), 0);
  EXPECT_EQ(b.Count(), 1);
  for (int k = 0; k < 48; k++) EXPECT_EQ(b.IsOn(k), k == 16) << k;
}

TEST_F(BitfieldTest, WordLayout) {
  // Bit k is bit k mod 16 of word k / 16, across lane boundaries too.
  Bitfield b = withBits(6, {0, 15, 17, 63, 64, 95});
  EXPECT_EQ(b.Word(0), 0x8001);
  EXPECT_EQ(b.Word(1), 0x0002);
  EXPECT_EQ(b.Word(2), 0x0000);
  EXPECT_EQ(b.Word(3), 0x8000);
  EXPECT_EQ(b.Word(4), 0x0001);
  EXPECT_EQ(b.Word(5), 0x8000);
  EXPECT_EQ(b.Count(), 6);
}

TEST_F(BitfieldTest, CommonUnionEqual) {
  Bitfield a = withBits(5, {1, 2, 40, 70});
  Bitfield b = withBits(5, {3, 41, 79});
  EXPECT_EQ(a.Common(a), a.Count());
  EXPECT_EQ(a.Common(b), 0);
  EXPECT_FALSE(a.Equal(b));

  a.Union(b);
  EXPECT_EQ(b.Count(), 3);  // the argument is left alone
  EXPECT_EQ(a.Count(), 7);
  EXPECT_EQ(a.Common(b), b.Count());
  EXPECT_TRUE(a.Equal(withBits(5, {1, 2, 3, 40, 41, 70, 79})));

  a.Reset();
  EXPECT_EQ(a.Fields(), 5);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_TRUE(a.Equal(Bitfield(5)));
}

TEST_F(BitfieldTest, EqualSeesEveryWord) {
  // A difference in the last word of a partial lane must count.
  for (int k : {0, 16, 63, 64, 79}) {
    Bitfield a(5), b(5);
    b.Set(k);
    EXPECT_FALSE(a.Equal(b)) << k;
    EXPECT_FALSE(b.Equal(a)) << k;
  }
}

TEST_F(BitfieldTest, LanesAgreeWithTable) {
  // Random sets of every size up to a few lanes: the population count gives the table's numbers.
  std::mt19937 gen(7);
  for (int fields = 0; fields <= 13; fields++) {
    for (int rep = 0; rep < 20; rep++) {
      Bitfield a(fields), b(fields);
      for (int k = 0; k < 16 * fields; k++) {
        if (gen() % 3 == 0) a.Set(k);
        if (gen() % 2 == 0) b.Set(k);
      }
      Bitfield both(fields);
      for (int k = 0; k < 16 * fields; k++)
        if (a.IsOn(k) && b.IsOn(k)) both.Set(k);
      EXPECT_EQ(a.Count(), tableCount(a));
      EXPECT_EQ(a.Common(b), tableCount(both));
      EXPECT_EQ(a.Common(b), b.Common(a));
    }
  }
}

// Every kernel the processor runs, called directly, gives the table's counts on sets of every length
// around its vector widths (the tails and masks are where a wide kernel goes wrong), dense and sparse.
TEST_F(BitfieldTest, EveryKernelCountsAsTheTable) {
  std::mt19937_64 gen(11);
  int tried = 0;
  for (const Kernel& k : Kernels()) {
    if (!k.Supported()) {
      std::printf("kernel %s: not run by this processor\n", k.Name);
      continue;
    }
    tried++;
    for (int n = 0; n <= 40; n++) {
      for (int density : {1, 2, 8}) {
        std::vector<Lane> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
        for (int i = 0; i < n; i++) {
          a[i] = gen(), b[i] = gen();
          for (int d = 1; d < density; d++) a[i] &= gen();
        }
        a[n] = b[n] = ~Lane{0};  // past the end: never counted
        int count = 0, common = 0;
        for (int i = 0; i < n; i++) count += laneCount(a[i]), common += laneCount(a[i] & b[i]);
        EXPECT_EQ(k.Count(a.data(), n), count) << k.Name << " " << n;
        EXPECT_EQ(k.Common(a.data(), b.data(), n), common) << k.Name << " " << n;
      }
    }
    std::vector<Lane> full(1000, ~Lane{0});
    EXPECT_EQ(k.Count(full.data(), 1000), 64000) << k.Name;
    EXPECT_EQ(k.Common(full.data(), full.data(), 1000), 64000) << k.Name;
  }
  EXPECT_GT(tried, 0);
  EXPECT_TRUE(ChosenKernel().Supported());
  EXPECT_STREQ(ChosenKernel().Name, [] {
    for (const Kernel& k : Kernels())
      if (k.Supported()) return k.Name;
    return "none";
  }());
}

TEST_F(BitfieldTest, CopyFrom) {
  Bitfield a = withBits(4, {5, 60});
  Bitfield b(4);
  b.Set(1);
  b.CopyFrom(a);
  EXPECT_TRUE(b.Equal(a));
  EXPECT_FALSE(b.IsOn(1));
}

TEST_F(BitfieldTest, SetsOverGivenStorage) {
  Bitfield a = withBits(8, {3, 100});
  Lane storage[2] = {~Lane{0}, ~Lane{0}};
  Bitfield v;
  v.CopyOnto(storage, a);  // words copied in
  EXPECT_EQ(v.Lanes(), storage);
  EXPECT_TRUE(v.Equal(a));

  Bitfield own = v;  // a copy owns its words
  own.Set(7);
  EXPECT_FALSE(v.IsOn(7));

  v = withBits(8, {9});  // same size: written into the storage
  EXPECT_EQ(v.Lanes(), storage);
  EXPECT_TRUE(v.IsOn(9) && !v.IsOn(3));

  Bitfield moved = std::move(v);  // a set moved from one over storage owns a copy
  EXPECT_NE(moved.Lanes(), storage);
  EXPECT_TRUE(moved.Equal(v));
  moved = std::move(v);
  EXPECT_NE(moved.Lanes(), storage);

  // Swapping two sets over one block swaps their words and leaves both where they were.
  Lane block[2] = {};
  Bitfield a1, b1;
  a1.CopyOnto(block, withBits(4, {1}));
  b1.CopyOnto(block + 1, withBits(4, {2}));
  std::swap(a1, b1);
  EXPECT_EQ(a1.Lanes(), block);
  EXPECT_TRUE(a1.IsOn(2) && !a1.IsOn(1));
  EXPECT_TRUE(b1.IsOn(1) && !b1.IsOn(2));

  v = withBits(12, {150});  // another size: owns new words
  EXPECT_NE(v.Lanes(), storage);
  EXPECT_EQ(v.LaneCount(), 3);
  EXPECT_TRUE(v.IsOn(150));
  EXPECT_EQ(storage[0], Lane{1} << 9);
}

// A set sharing another's words reads them in place and takes a copy of its own at its first change,
// whichever operation makes it; copying or assigning the words it already shares copies nothing.
TEST_F(BitfieldTest, SharedSetsCopyOnFirstChange) {
  const Bitfield a = withBits(8, {3, 100});
  const std::function<void(Bitfield&)> changes[] = {
      [](Bitfield& s) { s.Set(5); },
      [](Bitfield& s) { s.Reset(); },
      [&](Bitfield& s) { s.Union(withBits(8, {5})); },
      [&](Bitfield& s) { s.CopyFrom(withBits(8, {5})); },
      [&](Bitfield& s) { s = withBits(8, {5}); },
      [](Bitfield& s) { s.Writable()[0] = 1; },
  };
  for (size_t k = 0; k < std::size(changes); k++) {
    Bitfield s, t;
    s.ShareWith(a);
    t.ShareWith(a);
    EXPECT_TRUE(s.Shared() && s.Lanes() == a.Lanes() && s.Equal(a)) << k;
    s.CopyFrom(t);  // the same words
    s = t;
    EXPECT_EQ(s.Lanes(), a.Lanes()) << k;
    changes[k](s);
    EXPECT_FALSE(s.Shared()) << k;
    EXPECT_NE(s.Lanes(), a.Lanes()) << k;
    EXPECT_TRUE(a.IsOn(3) && a.IsOn(100) && !a.IsOn(5) && a.Count() == 2) << k;
    EXPECT_TRUE(t.Equal(a)) << k;
  }
  Bitfield s;
  s.ShareWith(a);
  const Bitfield moved = std::move(s);  // a moved sharing set owns a copy
  EXPECT_FALSE(moved.Shared());
  EXPECT_NE(moved.Lanes(), a.Lanes());
  EXPECT_TRUE(moved.Equal(a));
}

}  // namespace
}  // namespace bitfield
