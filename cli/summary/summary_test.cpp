#include "summary/summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "biogeo/biogeo.h"

namespace {

// One pixel per taxon, no fill: a at pixel 0, b at 1, c at 2, d at 3 (and e at 4).
const char* kRecords =
    "Name\tLongitude\tLatitude\n"
    "a\t-179.5\t89.5\nb\t-178.5\t89.5\nc\t-177.5\t89.5\nd\t-176.5\t89.5\ne\t-175.5\t89.5\n";

// T, the target: ((a,b)x,(c,d)y)r. S1 the same clades under other node names; S2 ((a,c),(b,d)); S3
// ((((a,b)x)w,c)u,d)r, where w is a single-child node over x.
const char* kTrees =
    "Tree\tNode\tAncestor\tTerminal\n"
    "T\tr\t-1\t\nT\tx\tr\t\nT\ty\tr\t\nT\tta\tx\ta\nT\ttb\tx\tb\nT\ttc\ty\tc\nT\ttd\ty\td\n"
    "S1\tR\t-1\t\nS1\tX\tR\t\nS1\tY\tR\t\nS1\tA\tX\ta\nS1\tB\tX\tb\nS1\tC\tY\tc\nS1\tD\tY\td\n"
    "S2\tr\t-1\t\nS2\tx\tr\t\nS2\ty\tr\t\nS2\ta\tx\ta\nS2\tc\tx\tc\nS2\tb\ty\tb\nS2\td\ty\td\n"
    "S3\tr\t-1\t\nS3\tu\tr\t\nS3\td\tr\td\nS3\tw\tu\t\nS3\tc\tu\tc\nS3\tx\tw\t\nS3\ta\tx\ta\nS3\tb\tx\tb\n"
    // S4 holds a taxon the target lacks: only (a,b) can match.
    "S4\tr\t-1\t\nS4\tx\tr\t\nS4\ty\tr\t\nS4\ta\tx\ta\nS4\tb\tx\tb\nS4\tc\ty\tc\nS4\tz\ty\t\nS4\td\tz\td\n"
    "S4\te\tz\te\n"
    // S5 is T with its terminal names in other letter case.
    "S5\tr\t-1\t\nS5\tx\tr\t\nS5\ty\tr\t\nS5\ta\tx\tA\nS5\tb\tx\tB\nS5\tc\ty\tc\nS5\td\ty\tD\n";

struct Fixture {
  biogeo::DataSet data;
  raster::Raster ras;
  std::vector<tree::Tree> trees;
};

std::FILE* input(const std::string& text) {
  static std::vector<std::unique_ptr<std::string>> keep;
  keep.push_back(std::make_unique<std::string>(text));
  return fmemopen(keep.back()->data(), keep.back()->size(), "r");
}

std::unique_ptr<Fixture> load() {
  auto f = std::make_unique<Fixture>();
  std::FILE* in = input(kRecords);
  auto d = biogeo::Read(in);
  std::fclose(in);
  EXPECT_TRUE(d) << d.error().msg;
  f->data = std::move(*d);
  f->ras = raster::Rasterize(f->data, 360, 0);
  in = input(kTrees);
  auto t = tree::Read(in);
  std::fclose(in);
  EXPECT_TRUE(t) << t.error().msg;
  f->trees = std::move(*t);
  return f;
}

sys::Result<void> summarise(summary::Summary& s, const Fixture& f, const std::string& table) {
  std::FILE* in = input("Tree\tID\tNode\tEvent\tSet\n" + table);
  events::TableReader rd(in, f.ras, f.trees, 0, 0, false);
  auto ok = summary::AddTable(s, rd);
  std::fclose(in);
  return ok;
}

int node(const tree::Tree& t, const std::string& id) {
  for (const auto& n : t.Nodes)
    if (n->ID == id) return n->Index;
  return -1;
}

TEST(Summary, SupportsSharesAndPixelsOfAWorkedSet) {
  auto f = load();
  const tree::Tree& T = f->trees[0];
  summary::Summary s(T, f->ras);
  // The target's own reconstructions are left out; S1 has two reconstructions, S2 one, S3 three.
  ASSERT_TRUE(summarise(s, *f,
                        "T\tor\tr\ts\t*\n"
                        "S1\t1\tR\tv\t*\nS1\t1\tX\tv\t*\nS1\t1\tY\ts\t*\n"
                        "S1\t2\tR\tv\t*\nS1\t2\tX\ts\tB\nS1\t2\tY\tp\tC\n"
                        "S2\t1\tr\ts\t*\nS2\t1\tx\tv\t*\nS2\t1\ty\tv\t*\n"
                        "S3\t1\tr\tf\td\nS3\t1\tu\tv\t*\nS3\t1\tx\ts\tb\n"
                        "S3\t2\tr\tv\t*\nS3\t2\tu\ts\t*\nS3\t2\tx\tv\t*\n"
                        "S3\t3\tr\tv\t*\nS3\t3\tu\tv\t*\nS3\t3\tx\tf\tb\n"));
  EXPECT_EQ(s.Trees(), 3);

  struct want {
    const char* node;
    int trees;
    double support;
    std::array<double, 5> shares;  // vic, symp, point, found, none
    int pixels, half;
    std::vector<double> pixelShares;  // of pixels 0..3, 0 where absent
  };
  const want cases[] = {
      // (a,b): S1 (v, s keeping b) and S3 at x, not at the single-child w above it (s keeping b, v, f
      // keeping b). Pixel a: S1 1/2, S3 1/3; pixel b: 1 in both.
      {"x", 2, 2.0 / 3, {(0.5 + 1.0 / 3) / 2, (0.5 + 1.0 / 3) / 2, 0, 1.0 / 6, 0}, 2, 1,
       {(0.5 + 1.0 / 3) / 2, 1, 0, 0}},
      // (c,d): S1 alone (s, p keeping c). Pixel d at exactly one half counts.
      {"y", 1, 1.0 / 3, {0, 0.5, 0.5, 0, 0}, 2, 2, {0, 0, 1, 0.5}},
      // The root: S1 (v, v), S2 (s), S3 (f keeping d, v, v).
      {"r", 3, 1, {(1 + 2.0 / 3) / 3, 1.0 / 3, 0, 1.0 / 9, 0}, 4, 4,
       {(0.5 + 1 + 1.0 / 3) / 3, (1 + 1 + 2.0 / 3) / 3, (1 + 1 + 2.0 / 3) / 3, (0.5 + 1 + 1) / 3}},
  };
  for (const want& w : cases) {
    SCOPED_TRACE(w.node);
    const int i = node(T, w.node);
    const summary::Clade c = s.At(i);
    EXPECT_EQ(c.Trees, w.trees);
    EXPECT_DOUBLE_EQ(c.Support, w.support);
    for (int k = 0; k < summary::kClasses; k++) EXPECT_NEAR(c.Shares[k], w.shares[k], 1e-12) << k;
    EXPECT_EQ(c.Pixels, w.pixels);
    EXPECT_EQ(c.Half, w.half);
    std::vector<double> got(4, 0);
    for (const summary::PixelShare& p : s.Pixels(i)) got[static_cast<size_t>(p.Bit)] = p.Share;
    for (int k = 0; k < 4; k++) EXPECT_NEAR(got[k], w.pixelShares[k], 1e-12) << "pixel " << k;
  }
}

TEST(Summary, ForeignTaxaUnresolvedNodesAndNoTrees) {
  auto f = load();
  const tree::Tree& T = f->trees[0];
  summary::Summary none(T, f->ras);
  EXPECT_EQ(none.At(node(T, "r")).Support, 0);  // nothing summarised: all 0
  EXPECT_EQ(none.At(node(T, "r")).Shares, (std::array<double, 5>{}));

  summary::Summary s(T, f->ras);
  // S4 holds e, so its root and (d,e) match nothing; its (a,b) matches x. The node z (d,e) is resolved
  // but its parent y holds c and (d,e): the target's y = (c,d) is not there.
  ASSERT_TRUE(summarise(s, *f, "S4\t1\tr\tv\t*\nS4\t1\tx\tv\t*\nS4\t1\ty\tv\t*\nS4\t1\tz\tv\t*\n"));
  EXPECT_EQ(s.At(node(T, "x")).Trees, 1);
  EXPECT_EQ(s.At(node(T, "x")).Shares[summary::Vic], 1);
  EXPECT_EQ(s.At(node(T, "y")).Trees, 0);
  EXPECT_EQ(s.At(node(T, "r")).Trees, 0);
  EXPECT_EQ(s.At(node(T, "r")).Pixels, 0);
  EXPECT_TRUE(s.Pixels(node(T, "r")).empty());

  // A tree whose rows leave every node as the initial reconstruction has it: nodes of S3 that can carry
  // no event count as no event; w, a single-child node, never stands for (a,b).
  summary::Summary u(T, f->ras);
  ASSERT_TRUE(summarise(u, *f, "S3\tor\tr\tv\t*\n"));
  EXPECT_EQ(u.At(node(T, "r")).Shares[summary::Vic], 1);
  EXPECT_EQ(u.At(node(T, "x")).Trees, 1);
  EXPECT_EQ(u.At(node(T, "x")).Shares[summary::None] + u.At(node(T, "x")).Shares[summary::Vic] +
                u.At(node(T, "x")).Shares[summary::Symp],
            1);
}

TEST(Summary, TerminalNamesMatchWithoutLetterCase) {
  auto f = load();
  const tree::Tree& T = f->trees[0];
  summary::Summary s(T, f->ras);
  ASSERT_TRUE(summarise(s, *f, "S5\t1\tr\tv\t*\nS5\t1\tx\tv\t*\nS5\t1\ty\ts\t*\n"));
  for (const char* n : {"r", "x", "y"}) EXPECT_EQ(s.At(node(T, n)).Trees, 1) << n;
  EXPECT_EQ(s.At(node(T, "y")).Shares[summary::Symp], 1);
}

TEST(Summary, TableErrors) {
  auto f = load();
  summary::Summary s(f->trees[0], f->ras);
  auto ok = summarise(s, *f, "S1\t1\tR\tv\t*\nS2\t1\tr\tv\t*\nS1\t2\tR\tv\t*\n");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().msg, "(recons): the reconstructions of tree S1 do not stand together");
  summary::Summary t(f->trees[0], f->ras);
  ok = summarise(t, *f, "S1\t1\tR\tq\t*\n");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().msg, "(recons) row 1: unknown event q");
}

TEST(Summary, ClassOfEveryCode) {
  const summary::Class want[] = {summary::None,  summary::Vic,   summary::Symp,  summary::Symp, summary::Symp,
                                 summary::Point, summary::Point, summary::Found, summary::Found};
  for (int code = 0; code <= 8; code++) EXPECT_EQ(summary::ClassOf(code), want[code]) << code;
  EXPECT_EQ(summary::ClassOf(9), summary::None);
}

}  // namespace
