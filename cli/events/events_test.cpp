#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitfield/bitfield.h"
#include "events/events.h"
#include "events/synth.h"
#include "rng/rng.h"

namespace events {
namespace {

// ---- small literal fixtures --------------------------------------------------------------------------

struct Row {
  const char* id;
  const char* anc;  // "" for the root
  const char* term;
  double len;
};

tree::Tree makeTree(std::initializer_list<Row> rows, const char* id = "t") {
  tree::Tree t;
  t.ID = id;
  for (const Row& r : rows) {
    auto n = std::make_unique<tree::Node>();
    n->Index = static_cast<int>(t.Nodes.size());
    n->ID = r.id;
    n->Term = r.term;
    n->Len = r.len;
    if (*r.anc) {
      for (auto& a : t.Nodes)
        if (a->ID == r.anc) n->Anc = a.get();
      if (!n->Anc->First) {
        n->Anc->First = n.get();
      } else {
        tree::Node* s = n->Anc->First;
        while (s->Sister) s = s->Sister;
        s->Sister = n.get();
      }
    }
    t.Nodes.push_back(std::move(n));
  }
  t.Root = t.Nodes[0].get();
  return t;
}

struct Taxon {
  const char* name;
  std::vector<int> obs, fill;
};

raster::Raster makeRaster(int pixels, std::initializer_list<Taxon> taxa) {
  raster::Raster r;
  r.Fields = (pixels + 15) / 16;
  for (const Taxon& t : taxa) {
    auto x = std::make_unique<raster::Taxon>();
    x->Name = t.name;
    x->Obs = bitfield::Bitfield(r.Fields);
    x->Fill = bitfield::Bitfield(r.Fields);
    for (int k : t.obs) x->Obs.Set(k), x->Fill.Set(k);
    for (int k : t.fill) x->Fill.Set(k);
    std::string low = t.name;
    for (char& c : low) c = static_cast<char>(std::tolower(c));
    r.Names[low] = std::move(x);
  }
  return r;
}

// A root with the two terminals a and b.
tree::Tree pair(double lenA = 1, double lenB = 1) {
  return makeTree({{"r", "", "", 1}, {"a", "r", "A", lenA}, {"b", "r", "B", lenB}});
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// ---- an independent reference: the formulas read literally, one pixel at a time ---------------------

struct RefRange {
  std::vector<bool> obs, fill;
};

int cell(const RefRange& x) {
  int c = 0;
  for (bool b : x.obs) c += b;
  return c;
}
int in(const RefRange& x, const RefRange& y) {
  int c = 0;
  for (size_t k = 0; k < x.obs.size(); k++) c += x.obs[k] && y.fill[k];
  return c;
}

// Per entry costs of the codes and ranges a fresh evaluation from the leaves up gives.
std::vector<double> reference(const Recons& r) {
  const int px = r.Raster->Fields * 16;
  std::vector<RefRange> g(r.Rec.size());
  std::vector<double> cost(r.Rec.size());
  auto perLen = [&](int x, int d) -> double {
    if (!r.UseLen) return x;
    if (x == 0) return 0;
    return x / r.Rec[d].Node->Len;
  };
  for (int i = static_cast<int>(r.Rec.size()) - 1; i >= 0; i--) {
    const Node& e = r.Rec[i];
    RefRange& n = g[i];
    n.obs.assign(px, false);
    n.fill.assign(px, false);
    if (!e.Node->First) {
      for (int k = 0; k < px; k++) n.obs[k] = e.Obs.IsOn(k), n.fill[k] = e.Fill.IsOn(k);
      cost[i] = e.Cost;
      continue;
    }
    if (e.SetL < 0 || e.Flag == 0) {
      double c = 0;
      for (auto* d = e.Node->First; d; d = d->Sister) {
        for (int k = 0; k < px; k++) n.obs[k] = n.obs[k] || g[d->Index].obs[k], n.fill[k] = n.fill[k] || g[d->Index].fill[k];
        c += cost[d->Index];
      }
      cost[i] = c;
      continue;
    }
    const int l = e.SetL, rr = e.SetR;
    const RefRange &L = g[l], &R = g[rr];
    switch (e.Flag) {
      case 1: case 2:
        for (int k = 0; k < px; k++) n.obs[k] = L.obs[k] || R.obs[k], n.fill[k] = L.fill[k] || R.fill[k];
        break;
      case 3: case 6: case 8: n = L; break;
      default: n = R; break;
    }
    double c = cost[l] + cost[rr];
    switch (e.Flag) {
      case 1: {
        int a = in(L, R) + (in(L, R) == cell(L)), b = in(R, L) + (in(R, L) == cell(R));
        c = c + ((perLen(a, l) + perLen(b, rr)) + r.VicC);
        break;
      }
      case 2: case 3: case 4: {
        int cl = (cell(L) - in(L, n)) + (cell(n) - in(n, L));
        int cr = (cell(R) - in(R, n)) + (cell(n) - in(n, R));
        double extra = r.SympSize > 0 ? cell(n) / r.SympSize : 0;
        c = c + (((perLen(cr, rr) + perLen(cl, l)) + r.SympC) + extra);
        break;
      }
      case 5: case 6: {
        int d = e.Flag == 5 ? l : rr;
        int m = in(g[d], n);
        int x = (cell(g[d]) - m) + (cell(g[d]) - 1) + (m == 0 ? 2 : 0);
        c = c + (perLen(x, d) + r.PointC);
        break;
      }
      default: {
        int d = e.Flag == 7 ? l : rr;
        int m = in(g[d], n);
        int x = m + (cell(g[d]) - 1) + (m == cell(g[d]) ? 2 : 0);
        c = c + (perLen(x, d) + r.FoundC);
        break;
      }
    }
    if (r.Size > 0) {
      double b = (cell(n) - 1) / r.Size;
      if (r.UseLen) b = e.Node->Len == 0 ? 0 : b * e.Node->Len;
      c = b + c;
    }
    cost[i] = c;
  }
  return cost;
}

// Whether two reconstructions hold the same state, bit for bit (ranges, codes, costs, kept terms).
::testing::AssertionResult sameState(const Recons& a, const Recons& b) {
  if (a.Rec.size() != b.Rec.size()) return ::testing::AssertionFailure() << "entry counts differ";
  for (size_t i = 0; i < a.Rec.size(); i++) {
    const Node &x = a.Rec[i], &y = b.Rec[i];
    if (x.Node != y.Node || x.SetL != y.SetL || x.SetR != y.SetR || x.Obs.LaneCount() != y.Obs.LaneCount() ||
        !x.Obs.Equal(y.Obs) || !x.Fill.Equal(y.Fill) || x.Flag != y.Flag || bits(x.Cost) != bits(y.Cost) ||
        bits(x.EvCost) != bits(y.EvCost) || bits(x.SizeCost) != bits(y.SizeCost) || x.Cells != y.Cells ||
        std::memcmp(x.In, y.In, sizeof x.In) != 0)
      return ::testing::AssertionFailure() << "entry " << i << " differs: cost " << x.Cost << " vs " << y.Cost;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult matchesReference(const Recons& r) {
  auto ref = reference(r);
  for (size_t i = 0; i < ref.size(); i++)
    if (bits(ref[i]) != bits(r.Rec[i].Cost))
      return ::testing::AssertionFailure() << "entry " << i << ": " << r.Rec[i].Cost << ", fresh " << ref[i];
  return ::testing::AssertionSuccess();
}

// ---- the event costs on their worked numbers ---------------------------------------------------------

struct CostCase {
  const char* name;
  Taxon a, b;
  int code;
  double size, sympSize;
  bool useLen;
  double want;  // total cost
};

TEST(Cost, WorkedNumbers) {
  const CostCase cases[] = {
      {"vicariance apart", {"A", {0}, {}}, {"B", {10}, {}}, FlagVic, 0, 0, false, 1},
      {"vicariance, L inside R's fill", {"A", {5}, {}}, {"B", {4}, {5}}, FlagVic, 0, 0, false, 1 + 2},
      {"point inside", {"A", {5}, {}}, {"B", {4}, {5}}, FlagPointSetR, 0, 0, false, 1},
      {"point outside", {"A", {5}, {}}, {"B", {4}, {}}, FlagPointSetR, 0, 0, false, 1 + 3},
      {"founder outside", {"A", {5}, {}}, {"B", {4}, {}}, FlagFoundSetR, 0, 0, false, 1},
      {"founder inside", {"A", {5}, {}}, {"B", {4}, {5}}, FlagFoundSetR, 0, 0, false, 1 + 3},
      // Size 2: terminals (3-1)/2 and (2-1)/2, vicariance 1, the node's 5 pixels (5-1)/2.
      {"size term", {"A", {0, 1, 2}, {}}, {"B", {10, 11}, {}}, FlagVic, 2, 0, false, 1 + 0.5 + 1 + 2},
      // Full sympatry over 8 pixels, 4 apart on each side: 4 + 4 changes, fixed 1, and 8 / 4.
      {"sympSize extra", {"A", {0, 1, 2, 3}, {}}, {"B", {8, 9, 10, 11}, {}}, FlagSympFull, 0, 4, false, 8 + 1 + 2},
      {"no sympSize extra on vicariance", {"A", {0, 1, 2, 3}, {}}, {"B", {8, 9, 10, 11}, {}}, FlagVic, 0, 4, false, 1},
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = pair();
    auto r = makeRaster(32, {c.a, c.b});
    Recons rc = OR(r, t, c.size, c.sympSize, c.useLen);
    rc.Rec[0].Flag = c.code;
    EXPECT_EQ(rc.DownPass(0), c.want);
  }
}

TEST(Cost, SizeTermWeighedByTheNodesBranch) {
  // x has length 0.5: its 5 pixels add (5 - 1) / 2 * 0.5 = 1; the root has an empty third descendant.
  auto t = makeTree({{"r", "", "", 1}, {"x", "r", "", 0.5}, {"c", "r", "C", 1}, {"a", "x", "A", 1}, {"b", "x", "B", 1}});
  auto r = makeRaster(32, {{"A", {0, 1, 2}, {}}, {"B", {10, 11}, {}}});
  Recons rc = OR(r, t, 2, 0, true);
  rc.Rec[1].Flag = FlagVic;
  EXPECT_EQ(rc.DownPass(1), 1 + 0.5 + 1 + 1);
  EXPECT_EQ(rc.Rec[0].SetL, -1);
}

TEST(Cost, ZeroLengthBranches) {
  // With branch lengths, no change over a zero-length branch costs nothing (not 0 / 0); a change is +inf.
  auto t = pair(0, 0);
  auto apart = makeRaster(32, {{"A", {0}, {}}, {"B", {10}, {}}});
  Recons rc = OR(apart, t, 0, 0, true);
  rc.Rec[0].Flag = FlagVic;
  EXPECT_EQ(rc.DownPass(0), 1);
  auto near = makeRaster(32, {{"A", {5}, {}}, {"B", {4}, {5}}});
  Recons rn = OR(near, t, 0, 0, true);
  rn.Rec[0].Flag = FlagVic;
  EXPECT_EQ(rn.DownPass(0), INFINITY);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.3f", rn.Total());
  EXPECT_STREQ(buf, "inf");
}

TEST(Cost, SetterMovesTotalByTheCountOfItsEvents) {
  synth::Plan s{.Terms = 60, .Pixels = 300, .Shape = synth::Shape::Random, .Seed = 7};
  auto t = synth::MakeTree(s);
  auto r = synth::MakeRaster(s, t);
  Recons rc = OR(r, t, 0, 0, true);
  rng::Source rnd(3);
  const int codes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  rc.Randomize(100, codes, rnd);
  const double before = rc.Total();
  const int vics = rc.Evaluate().Vics;
  ASSERT_GT(vics, 0);
  rc.SetVicCost(3);
  EXPECT_DOUBLE_EQ(rc.Total() - before, 2.0 * vics);
  EXPECT_TRUE(matchesReference(rc));
  Recons same = rc.MakeCopy();
  rc.SetVicCost(3);  // the value held: nothing is evaluated
  EXPECT_TRUE(sameState(rc, same));
}

// ---- the initial reconstruction -----------------------------------------------------------------------

TEST(Initial, Choices) {
  auto r = makeRaster(32, {{"A", {0}, {}}, {"B", {10}, {}}, {"C", {20}, {}}, {"D", {0, 1, 2}, {}}});
  {
    // Vicariance and sympatry of two overlapping one-pixel ranges both cost 1 + ... : a tie gives sympatry.
    auto same = makeRaster(32, {{"A", {3}, {}}, {"B", {3}, {}}});
    auto t = pair();
    Recons rc = OR(same, t, 0, 0, false);
    EXPECT_EQ(rc.Rec[0].Flag, FlagSympFull);  // vicariance (2 + 2) + 1 > sympatry 0 + 1
  }
  {
    auto t = pair();
    Recons rc = OR(r, t, 0, 0, false);
    // Apart: vicariance costs 1, sympatry (1 + 1) + (1 + 1) + 1.
    EXPECT_EQ(rc.Rec[0].Flag, FlagVic);
    EXPECT_EQ(rc.Total(), 1);
    EXPECT_EQ(rc.ID, "or");
  }
  {
    // Three informative descendants: no event; their union and the sum of their costs.
    auto t = makeTree({{"r", "", "", 1}, {"a", "r", "A", 1}, {"b", "r", "B", 1}, {"c", "r", "C", 1}});
    Recons rc = OR(r, t, 1, 0, false);
    EXPECT_EQ(rc.Rec[0].Flag, FlagNone);
    EXPECT_EQ(rc.Rec[0].SetL, -1);
    EXPECT_EQ(rc.Rec[0].Obs.Count(), 3);
  }
  {
    // Three descendants of which two hold records: resolved between those two.
    auto t = makeTree({{"r", "", "", 1}, {"a", "r", "A", 1}, {"x", "r", "X", 1}, {"b", "r", "B", 1}});
    Recons rc = OR(r, t, 0, 0, false);
    EXPECT_EQ(rc.Rec[0].SetL, 1);
    EXPECT_EQ(rc.Rec[0].SetR, 3);
  }
  {
    // One informative descendant: its range and cost, no event. Size 1: D's 3 pixels cost 2.
    auto t = makeTree({{"r", "", "", 1}, {"d", "r", "D", 1}, {"x", "r", "nobody", 1}});
    Recons rc = OR(r, t, 1, 0, false);
    EXPECT_EQ(rc.Rec[1].Cost, 2);
    EXPECT_EQ(rc.Rec[0].Cost, 2);
    EXPECT_EQ(rc.Rec[0].SetL, -1);
    EXPECT_TRUE(rc.Rec[0].Obs.Equal(rc.Rec[1].Obs));
  }
  {
    // No records at all: all empty, cost 0.
    auto t = makeTree({{"r", "", "", 1}, {"a", "r", "P", 1}, {"b", "r", "Q", 1}});
    Recons rc = OR(r, t, 1, 0, false);
    EXPECT_EQ(rc.Total(), 0);
    EXPECT_EQ(rc.Evaluate().Vics + rc.Evaluate().Symp, 0);
  }
}

TEST(Initial, DecidesWithCostsAtOneAndCostsLikeOptimize) {
  for (uint64_t seed = 1; seed <= 20; seed++) {
    synth::Plan s{.Terms = 40, .Pixels = 160, .Shape = synth::Shape::Random, .Seed = seed, .Empty = 0.1,
                  .ZeroLen = 0.1, .Polytomy = 0.2};
    auto t = synth::MakeTree(s);
    auto r = synth::MakeRaster(s, t);
    Recons rc = OR(r, t, seed % 3 ? 2.5 : 0, seed % 2 ? 3 : 0, seed % 4 == 0);
    // One set of codes has one cost: a fresh evaluation of OR's codes gives its figures bit for bit.
    Recons fresh = rc.MakeCopy();
    fresh.Reevaluate();
    EXPECT_TRUE(sameState(rc, fresh)) << "seed " << seed;
    EXPECT_TRUE(matchesReference(rc)) << "seed " << seed;
    // A vicariance cost of 10 changes costs, never codes.
    Recons dear = rc.MakeCopy();
    dear.SetCosts(10, 1, 1, 1);
    for (size_t i = 0; i < rc.Rec.size(); i++) EXPECT_EQ(dear.Rec[i].Flag, rc.Rec[i].Flag);
  }
}

// ---- incremental evaluation: DownPass, TryCode and a fresh evaluation agree bit for bit --------------

void incrementalAgreesWithFreshEvaluation();

// Every set of probe kernels the processor runs (their pass and their ancestors' steps), each chosen in
// turn, against plain evaluation.
TEST(Cost, IncrementalAgreesWithFreshEvaluation) {
  const std::string was(KernelsInUse());
  for (const PassKernel& k : PassKernels()) {
    if (!UseKernels(k.Name)) {
      std::printf("kernels %s: not run by this processor\n", k.Name);
      continue;
    }
    SCOPED_TRACE(k.Name);
    incrementalAgreesWithFreshEvaluation();
  }
  ASSERT_TRUE(UseKernels(was));
}

void incrementalAgreesWithFreshEvaluation() {
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  int64_t skipped = 0;  // sets seen with lines the probes skip
  for (uint64_t seed = 1; seed <= 52; seed++) {
    // Beyond seed 40 the sets run to dozens of lanes, of which a change touches only a few.
    const int pixels = seed <= 40 ? 40 + static_cast<int>(seed * 37 % 400) : 1500 + static_cast<int>(seed * 131 % 1500);
    synth::Plan s{.Terms = 5 + static_cast<int>(seed * 7 % 60), .Pixels = pixels,
                  .Shape = static_cast<synth::Shape>(seed % 3), .Seed = seed, .Fill = static_cast<int>(seed % 3),
                  .Width = 30, .Empty = seed % 5 ? 0.1 : 0, .ZeroLen = seed % 2 ? 0.15 : 0, .Polytomy = 0.3};
    auto t = synth::MakeTree(s);
    auto r = synth::MakeRaster(s, t);
    Recons plain = OR(r, t, seed % 3 ? 1.5 : 0, seed % 4 ? 7 : 0, seed % 2 == 0);
    plain.SetCosts(1.25, 0.5, 3, 2);
    Recons fast = plain.MakeCopy();
    std::vector<int> resolved;
    for (size_t i = 0; i < plain.Rec.size(); i++)
      if (plain.Rec[i].SetL >= 0) resolved.push_back(static_cast<int>(i));
    if (resolved.empty()) continue;
    rng::Source rnd(seed);
    for (int step = 0; step < 300; step++) {
      const int i = resolved[rnd.Uniform(static_cast<uint32_t>(resolved.size()))];
      const int code = codes[rnd.Uniform(9)];
      // A probe tells the figure without changing anything; probes of other codes may come between.
      const Recons before = fast.MakeCopy();
      const double probed = fast.Probe(i, code);
      (void)fast.Probe(i, codes[rnd.Uniform(9)]);
      ASSERT_EQ(bits(fast.Probe(i, code)), bits(probed));
      // A bounded probe may stop once its answer is known: it never calls a total below its bound not
      // below, and at bounds up to the present total it calls one not below the bound exactly so.
      const double held = fast.Total(), inf = std::numeric_limits<double>::infinity();
      for (double bound : {held, std::nextafter(held, -inf), probed, std::nextafter(probed, inf), -inf, inf}) {
        const double below = fast.ProbeBelow(i, code, bound);
        if (probed < bound) {
          ASSERT_LT(below, bound) << "seed " << seed << " step " << step << " bound " << bound;
        } else if (bound <= held && below < bound) {
          // a maybe: only where some subtree's cost went down (the total is then not above the held one)
          ASSERT_LE(probed, held) << "seed " << seed << " step " << step << " bound " << bound;
        }
      }
      ASSERT_TRUE(sameState(fast, before));
      ASSERT_TRUE(sameState(fast, before));
      if (step % 10 == 0)
        for (int e : codes) {  // every code at the node, the kept work shared between them
          Recons tmp = fast.MakeCopy();
          ASSERT_EQ(bits(fast.Probe(i, e)), bits(tmp.TryCode(i, e))) << "seed " << seed << " code " << e;
        }
      plain.Rec[i].Flag = code;
      const double a = plain.DownPass(i);
      const double b = fast.TryCode(i, code);
      ASSERT_EQ(bits(a), bits(probed)) << "seed " << seed << " step " << step;
      ASSERT_EQ(bits(a), bits(b)) << "seed " << seed << " step " << step;
      ASSERT_TRUE(sameState(plain, fast)) << "seed " << seed << " step " << step;
      // Every set's lines that hold a bit are among those its entry says may (the probes skip the others).
      for (const Recons* x : {&plain, &fast})
        for (const Node& n : x->Rec) {
          ASSERT_EQ(LinesOf(n.Obs, n.Fill) & ~n.Lines, 0u) << "seed " << seed << " step " << step;
          skipped += n.Obs.LaneCount() <= 512 && std::popcount(n.Lines) < (n.Obs.LaneCount() + 7) / 8;
        }
    }
    ASSERT_TRUE(matchesReference(plain)) << "seed " << seed;
    Recons fresh = plain.MakeCopy();
    fresh.Reevaluate();
    ASSERT_TRUE(sameState(plain, fresh)) << "seed " << seed;
  }
  EXPECT_GT(skipped, 0) << "no set had a line to skip: the probes' line masks went untested";
}

// Every pass kernel the processor runs, called directly, gives the scalar passes' changed lanes and counts
// on nodes of every length around the vector width, with ranges that differ in no lane, some and all.
TEST(Cost, EveryNodePassAgrees) {
  std::mt19937_64 gen(5);
  const PassKernel& reference = PassKernels().back();
  ASSERT_STREQ(reference.Name, "default");
  for (const PassKernel& k : PassKernels()) {
    if (!k.Supported()) {
      std::printf("pass %s: not run by this processor\n", k.Name);
      continue;
    }
    for (int lanes : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 16, 17, 19, 23, 33, 47, 64, 65, 130, 511, 512, 513, 700}) {
      for (int mode = 0; mode < 4; mode++) {
        std::vector<bitfield::Lane> w[6];
        for (auto& v : w) {
          v.resize(static_cast<size_t>(lanes));
          for (auto& x : v) x = mode == 3 ? ~bitfield::Lane{0} : gen() & gen();  // 3: the largest counts
        }
        // n the union of l and r (mode 0), l's range in every other lane (1), or unrelated (2 and 3).
        for (int i = 0; i < lanes; i++) {
          if (mode == 0) w[4][i] = w[0][i] | w[2][i], w[5][i] = w[1][i] | w[3][i];
          if (mode == 1 && i % 2) w[4][i] = w[0][i], w[5][i] = w[1][i];
        }
        // Lines left zero in all six sets, told to the kernel as lines it need not read (all lines read by
        // the reference). Every line holds bits in mode 3.
        uint64_t lines = ~uint64_t{0};
        if (lanes > 8 && mode != 3) {
          lines = gen();
          for (int i = 0; i < lanes; i++)
            if (i / 8 < 64 && !(lines >> (i / 8) & 1))
              for (auto& v : w) v[i] = 0;
        }
        const NodePass p{w[0].data(), w[1].data(), w[2].data(), w[3].data(), w[4].data(), w[5].data(), lanes, lines};
        NodePass all = p;
        all.lines = ~uint64_t{0};
        std::vector<int> a[3], b[3];
        for (int c = 0; c < 3; c++) a[c].resize(lanes + 1), b[c].resize(lanes + 1);
        int* ia[3] = {a[0].data(), a[1].data(), a[2].data()};
        int* ib[3] = {b[0].data(), b[1].data(), b[2].data()};
        int ma[3], mb[3], ca[9], cb[9];
        k.Run(p, ia, ma, ca);
        reference.Run(all, ib, mb, cb);
        for (int q = 0; q < 9; q++) ASSERT_EQ(ca[q], cb[q]) << k.Name << " lanes " << lanes << " count " << q;
        for (int c = 0; c < 3; c++) {
          ASSERT_EQ(ma[c], mb[c]) << k.Name << " lanes " << lanes << " mode " << mode << " range " << c;
          for (int j = 0; j < ma[c]; j++) ASSERT_EQ(a[c][j], b[c][j]) << k.Name << " lanes " << lanes;
        }
        if (mode == 0) {
          ASSERT_EQ(ma[0], 0);
        }
      }
    }
  }
}

TEST(Cost, RandomizeDrawsInIndexOrder) {
  synth::Plan s{.Terms = 50, .Pixels = 200, .Seed = 4};
  auto t = synth::MakeTree(s);
  auto r = synth::MakeRaster(s, t);
  const Recons init = OR(r, t, 0, 0, false);
  const int codes[] = {1, 2, 3, 4, 5, 6, 7, 8};

  // p = 0 draws nothing; p outside 0..100 acts as 10.
  rng::Source a(9), b(9);
  Recons x = init.MakeCopy();
  x.Randomize(0, codes, a);
  EXPECT_TRUE(sameState(x, init));
  EXPECT_EQ(a.Uniform(1000000), b.Uniform(1000000));
  for (int p : {-5, 250}) {
    rng::Source c(11), d(11);
    Recons y = init.MakeCopy(), z = init.MakeCopy();
    y.Randomize(p, codes, c);
    z.Randomize(10, codes, d);
    EXPECT_TRUE(sameState(y, z)) << p;
  }
  // The draws, spelled out: one per resolved node, r <= p redraws, then the code by position.
  rng::Source e(5), f(5);
  Recons w = init.MakeCopy(), v = init.MakeCopy();
  w.Randomize(30, codes, e);
  for (size_t i = 0; i < v.Rec.size(); i++) {
    if (v.Rec[i].SetL == -1) continue;
    if (static_cast<int>(f.Uniform(100)) <= 30) {
      v.Rec[i].Flag = codes[f.Uniform(8)];
      v.DownPass(static_cast<int>(i));
    }
  }
  EXPECT_TRUE(sameState(w, v));
  EXPECT_TRUE(matchesReference(w));
}

// ---- the model ----------------------------------------------------------------------------------------

TEST(Model, IsDiff) {
  // L's range contains R's: codes 2 and 3 leave the same range.
  auto t = pair();
  auto t2 = pair();
  auto r = makeRaster(32, {{"A", {1, 2}, {}}, {"B", {2}, {}}});
  Recons a = OR(r, t, 0, 0, false);
  Recons b = a.MakeCopy();
  b.ID = "other";
  b.SetVicCost(5);
  EXPECT_FALSE(a.IsDiff(b));  // ID and costs do not count
  a.Rec[0].Flag = FlagSympFull;
  a.DownPass(0);
  b.Rec[0].Flag = FlagSympSetL;
  b.DownPass(0);
  EXPECT_FALSE(a.IsDiff(b));
  b.Rec[0].Flag = FlagSympSetR;
  b.DownPass(0);
  EXPECT_TRUE(a.IsDiff(b));  // R's range is smaller
  b.Rec[0].Flag = FlagVic;
  b.DownPass(0);
  EXPECT_TRUE(a.IsDiff(b));  // same range, another event
  Recons c = OR(r, t2, 0, 0, false);
  EXPECT_TRUE(c.IsDiff(OR(r, t, 0, 0, false)));  // another tree object
  auto leaf = makeTree({{"x", "", "X", 1}});
  auto leaf2 = makeTree({{"x", "", "X", 1}});
  EXPECT_TRUE(OR(r, leaf, 0, 0, false).IsDiff(OR(r, leaf2, 0, 0, false)));
}

TEST(Model, EvaluateAndLetters) {
  synth::Plan s{.Terms = 30, .Pixels = 100, .Seed = 2};
  auto t = synth::MakeTree(s);
  auto r = synth::MakeRaster(s, t);
  Recons rc = OR(r, t, 0, 0, false);
  int k = 0;
  for (size_t i = 0; i < rc.Rec.size(); i++)
    if (rc.Rec[i].SetL >= 0) rc.Rec[i].Flag = 1 + k++ % 8;
  rc.Reevaluate();
  Eval e = rc.Evaluate();
  EXPECT_EQ(e.Vics + e.Symp + e.Point + e.Found, k);
  EXPECT_EQ(e.Vics, (k + 7) / 8);
  const char* letters[] = {"*", "v", "s", "s", "s", "p", "p", "f", "f", "*", "*"};
  for (int c = 0; c <= 9; c++) EXPECT_EQ(Letter(c), letters[c]);
  EXPECT_EQ(Letter(-1), "*");
  auto empty = makeTree({{"r", "", "", 1}, {"a", "r", "P", 1}, {"b", "r", "Q", 1}});
  Eval z = OR(r, empty, 0, 0, false).Evaluate();
  EXPECT_EQ(z.Vics + z.Symp + z.Point + z.Found, 0);
}

TEST(Model, CopiesOwnTheirSets) {
  synth::Plan s{.Terms = 30, .Pixels = 100, .Seed = 3};
  auto t = synth::MakeTree(s);
  auto r = synth::MakeRaster(s, t);
  const Recons init = OR(r, t, 1, 0, false);
  Recons copy = init.MakeCopy();
  Recons keep = init.MakeCopy();
  // A copy's internal sets lie one after another in one block (a worker's copy is one allocation); the
  // terminals' sets, which never change, are the initial reconstruction's words, read in place, and
  // those are the raster's own.
  const bitfield::Lane* next = nullptr;
  std::vector<bitfield::Bitfield> taxa;  // the raster's sets as they were
  for (size_t i = 0; i < copy.Rec.size(); i++) {
    const Node& n = copy.Rec[i];
    if (!n.Node->First) {
      ASSERT_EQ(n.Obs.Lanes(), init.Rec[i].Obs.Lanes()) << i;
      ASSERT_EQ(n.Fill.Lanes(), init.Rec[i].Fill.Lanes()) << i;
      const raster::Taxon* tax = r.Taxon(n.Node->Term);
      ASSERT_TRUE(tax) << i;
      ASSERT_EQ(n.Obs.Lanes(), tax->Obs.Lanes()) << i;
      ASSERT_EQ(n.Fill.Lanes(), tax->Fill.Lanes()) << i;
      taxa.push_back(tax->Obs);
      taxa.push_back(tax->Fill);
      continue;
    }
    if (next) {
      ASSERT_EQ(n.Fill.Lanes(), next) << i;
    }
    ASSERT_EQ(n.Obs.Lanes(), n.Fill.Lanes() + n.Fill.LaneCount()) << i;
    next = n.Obs.Lanes() + n.Obs.LaneCount();
  }
  // Changing any set of a copy, a shared one included, changes neither the original nor other copies.
  for (auto& n : copy.Rec) n.Obs.Reset(), n.Fill.Reset();
  EXPECT_TRUE(sameState(init, keep));
  for (size_t i = 0, k = 0; i < copy.Rec.size(); i++)
    if (!copy.Rec[i].Node->First) {
      const raster::Taxon* tax = r.Taxon(copy.Rec[i].Node->Term);
      EXPECT_TRUE(tax->Obs.Equal(taxa[k]) && tax->Fill.Equal(taxa[k + 1])) << i;
      k += 2;
    }
  copy.Copy(init);
  EXPECT_TRUE(sameState(init, copy));

  // Copies keep their sets in one block: a copy of a copy, moved around and assigned, stays apart.
  Recons second = copy.MakeCopy();
  std::vector<Recons> moved;
  moved.push_back(std::move(second));
  for (int k = 0; k < 8; k++) moved.push_back(keep.MakeCopy());  // the first moves as the list grows
  for (auto& n : copy.Rec) n.Obs.Reset(), n.Fill.Reset();
  EXPECT_TRUE(sameState(init, moved.front()));
  Recons other = OR(r, synth::MakeTree({.Terms = 7, .Pixels = 100, .Seed = 4}), 1, 0, false);
  Recons same = init.MakeCopy();
  same.Rec = copy.Rec;   // the same shape: the values go into same's own block
  other.Rec = init.Rec;  // another shape: a copy of its own
  for (auto& n : copy.Rec) n.Obs.Set(0);
  EXPECT_FALSE(same.Rec[0].Obs.IsOn(0));
  EXPECT_TRUE(sameState(init, other));
}

TEST(ModelDeathTest, CopyAcrossTreesOrRasters) {
  auto t = pair(), t2 = pair();
  auto r = makeRaster(32, {{"A", {1}, {}}}), r2 = makeRaster(32, {{"A", {1}, {}}});
  Recons a = OR(r, t, 0, 0, false);
  EXPECT_DEATH(a.Copy(OR(r2, t2, 0, 0, false)), "copy can only be made on a reconstruction of the same tree");
  EXPECT_DEATH(a.Copy(OR(r2, t, 0, 0, false)), "copy can only be made on a reconstruction with the same raster");
}

}  // namespace
}  // namespace events

namespace events {
namespace {

// ---- the reconstruction table -------------------------------------------------------------------------

std::FILE* memfile(const std::string& s) {
  std::FILE* f = std::tmpfile();
  std::fwrite(s.data(), 1, s.size(), f);
  std::rewind(f);
  return f;
}

// Two trees over the same raster: "A" (root n0 over x and c, which has no records; x over a and b) and
// "a" (root m over a and b).
struct TableFixture {
  raster::Raster r = makeRaster(32, {{"A", {0, 1}, {}}, {"B", {10}, {}}, {"C", {20}, {}}});
  std::vector<tree::Tree> trees;
  TableFixture() {
    trees.push_back(makeTree({{"n0", "", "", 1}, {"x", "n0", "", 1}, {"c", "n0", "Q", 1}, {"a", "x", "A", 1},
                              {"b", "x", "B", 1}}, "A"));
    trees.push_back(makeTree({{"m", "", "", 1}, {"a", "m", "A", 1}, {"b", "m", "B", 1}}, "a"));
    trees.push_back(makeTree({{"k", "", "", 1}, {"a", "k", "A", 1}, {"b", "k", "B", 1}}, "Beta"));
  }
  sys::Result<std::vector<Recons>> read(const std::string& text) {
    std::FILE* f = memfile(text);
    auto res = Read(f, r, trees, 0, 0, false);
    std::fclose(f);
    return res;
  }
};

TEST(Table, Errors) {
  struct Case {
    const char* table;
    const char* msg;
  } cases[] = {
      {"", "header (recons): EOF"},
      {"Tree\tNode\tEvent\tSet\r\n",
       "header (recons): incomplete header: no \"ID\" column; the header has 4 fields \"Tree\", \"Node\", \"Event\", \"Set\""},
      {"Tree\tID\tNode\tEvent\tSet\r\nA\tr1\tx\tq\t*\r\n", "(recons) row 1: unknown event q"},
      {"Tree\tID\tNode\tEvent\tSet\r\nA\tr1\tx\t\r\n", "(recons) row 1: line 2, column 0: wrong number of fields in line (4 fields, the header has 5: an empty cell is read as no field; write a value, or leave the column out)"},
      {"Tree\tID\tNode\tEvent\tSet\r\nA\tr1\tx\tv\t*\r\nA\tr1\tx\tP\tc\r\n", "(recons) row 2: invalid set for node x (tree A)"},
      {"Tree\tID\tNode\tEvent\tSet\r\nA\tr1\tx\tf\t*\r\n", "(recons) row 1: invalid set for node x (tree A)"},
      {"Tree\tID\tNode\tEvent\tSet\r\nA\tr1\tzz\tv\t*\r\n", "(recons) row 1: unknown node zz (tree A)"},
      {"Tree\tID\tNode\tEvent\tSet\r\nA\t\"r\r1\"\tx\tv\t*\r\n",
       "(recons) row 1: reconstruction ID holds a carriage return or a line feed, which a table cannot keep"},
  };
  for (const Case& c : cases) {
    TableFixture fx;
    auto res = fx.read(c.table);
    ASSERT_FALSE(res.has_value()) << c.table;
    EXPECT_EQ(res.error().msg, c.msg);
  }
}

// The codes of every resolved node of every reconstruction read, with its tree and identifier.
std::string summary(const std::vector<Recons>& rs) {
  std::string s;
  for (const Recons& r : rs) {
    s += r.Tree->ID + "/" + r.ID + ":";
    for (const Node& n : r.Rec)
      if (n.SetL >= 0) s += std::to_string(n.Flag);
    s += " ";
  }
  return s;
}

TEST(Table, Rows) {
  struct Case {
    const char* name;
    const char* rows;  // after the header "Tree ID Node Event Set"
    const char* want;
  } cases[] = {
      {"only the header", "", ""},
      {"an unknown tree is skipped", "Z\tr\tx\tv\t*\r\n", ""},
      {"exact identifier first", "a\tr\tm\tf\ta\r\n", "a/r:8 "},
      {"exactly A, not a", "A\tr\tx\ts\tb\r\n", "A/r:4 "},
      {"else regardless of case", "BETA\tr\tk\ts\ta\r\n", "Beta/r:3 "},
      {"upper-case letters", "A\tr\tx\tP\ta\r\n", "A/r:6 "},
      {"s with * is full sympatry", "A\tr\tx\tv\t*\r\nA\tr\tx\ts\t*\r\n", "A/r:2 "},
      {"s naming neither keeps the event", "A\tr\tx\ts\tc\r\n", "A/r:1 "},
      {"* keeps the event", "A\tr\tx\t*\t*\r\n", "A/r:1 "},
      {"a node that cannot carry an event", "A\tr\tn0\tv\t*\r\n", "A/r:1 "},
      {"an empty identifier", "A\tr\tx\tf\tb\r\nA\t\tx\tv\t*\r\n", "A/r:7 "},
      {"a pair that comes back", "A\ta\tx\tf\ta\r\nA\tb\tx\tp\tb\r\nA\ta\tx\ts\ta\r\n", "A/a:8 A/b:5 A/a:3 "},
  };
  for (const Case& c : cases) {
    TableFixture fx;
    auto res = fx.read(std::string("TREE\tjunk\tNode ID\tev\tSET\tId\r\n") + [&] {
      // Reorder the five fields of each row into the header's order, with a junk column.
      std::string out, line;
      for (const char* p = c.rows; *p; p++) {
        line += *p;
        if (*p != '\n') continue;
        std::vector<std::string> f;
        size_t at = 0;
        std::string body = line.substr(0, line.size() - 2);
        while (true) {
          size_t tab = body.find('\t', at);
          f.push_back(body.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
          if (tab == std::string::npos) break;
          at = tab + 1;
        }
        out += f[0] + "\tj\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t" + f[1] + "\r\n";
        line.clear();
      }
      return out;
    }());
    ASSERT_TRUE(res.has_value()) << c.name << ": " << res.error().msg;
    EXPECT_EQ(summary(*res), c.want) << c.name;
  }
}

TEST(Table, ReaderHandsOutOneReconstructionAtATime) {
  TableFixture fx;
  std::FILE* f = memfile(
      "Tree\tID\tNode\tEvent\tSet\r\nA\ta\tx\tf\ta\r\nZ\tq\tx\tv\t*\r\nA\ta\tx\ts\ta\r\nA\tb\tx\tp\tb\r\n"
      "a\tc\tm\tv\t*\r\nA\td\tx\tq\t*\r\n");
  TableReader rd(f, fx.r, fx.trees, 0, 0, false);
  std::string got;
  for (;;) {
    auto rc = rd.Next();
    if (!rc) {
      got += "error: " + rc.error().msg;
      break;
    }
    if (!*rc) break;
    got += summary({**rc});
  }
  // A row of a tree not loaded between two rows of one pair leaves it open; a failing row ends the table
  // after what was read before it, and nothing follows.
  EXPECT_EQ(got, "A/a:3 A/b:5 a/c:1 error: (recons) row 6: unknown event q");
  auto after = rd.Next();
  EXPECT_TRUE(after && !*after);
  std::fclose(f);
}

TEST(Table, WriteReadsBack) {
  synth::Plan s{.Terms = 40, .Pixels = 200, .Shape = synth::Shape::Random, .Seed = 12, .Empty = 0.1, .Polytomy = 0.3};
  std::vector<tree::Tree> trees;
  trees.push_back(synth::MakeTree(s));
  auto r = synth::MakeRaster(s, trees[0]);
  Recons rc = OR(r, trees[0], 2, 3, true);
  rng::Source rnd(8);
  const int codes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  rc.Randomize(100, codes, rnd);
  rc.ID = "0.7";
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  {
    // Output writes to a descriptor: go through a temporary file.
    std::FILE* tmp = std::tmpfile();
    sys::Output out(fileno(tmp), "tmp");
    rc.Write(out, true);
    rc.Write(out, false);
    ASSERT_TRUE(out.Flush().has_value());
    std::rewind(tmp);
    int ch;
    while ((ch = std::fgetc(tmp)) != EOF) std::fputc(ch, mem);
    std::fclose(tmp);
  }
  std::fclose(mem);
  std::string text(buf, len);
  std::free(buf);
  int internal = 0;
  for (const auto& n : trees[0].Nodes) internal += n->First != nullptr;
  EXPECT_EQ(text.substr(0, 24), "Tree\tID\tNode\tEvent\tSet\r\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * internal);
  std::FILE* in = memfile(text);
  auto back = Read(in, r, trees, 2, 3, true);
  std::fclose(in);
  ASSERT_TRUE(back.has_value()) << back.error().msg;
  ASSERT_EQ(back->size(), 1u);  // the same pair twice in a row is one reconstruction
  EXPECT_FALSE((*back)[0].IsDiff(rc));
  EXPECT_EQ(bits((*back)[0].Total()), bits(rc.Total()));
  EXPECT_TRUE(sameState((*back)[0], rc));
}

TEST(Table, WriteRows) {
  TableFixture fx;
  Recons rc = OR(fx.r, fx.trees[0], 0, 0, false);
  rc.ID = " odd";
  rc.Rec[1].Flag = FlagFoundSetR;
  rc.DownPass(1);
  std::FILE* tmp = std::tmpfile();
  sys::Output out(fileno(tmp), "tmp");
  rc.Write(out, false);
  ASSERT_TRUE(out.Flush().has_value());
  std::rewind(tmp);
  std::string text;
  for (int ch; (ch = std::fgetc(tmp)) != EOF;) text += static_cast<char>(ch);
  std::fclose(tmp);
  EXPECT_EQ(text, "A\t\" odd\"\tn0\t*\t*\r\nA\t\" odd\"\tx\tf\tb\r\n");
}

}  // namespace
}  // namespace events
