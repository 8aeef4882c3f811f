// The summary view's figures on a folder small enough to summarise by hand, and its failures.
#include "sum.h"

#include <gtest/gtest.h>

#include "biogeo.h"
#include "events.h"
#include "helpers.h"
#include "tree.h"

namespace {

class SummaryView : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.Records = "Name\tLon\tLat\nA\t-160\t70\nA\t-150\t70\nB\t-160\t40\nC\t-120\t70\n";
    // The target ((A,B),C); s1 holds its clade (A,B), s2 groups (A,C) instead.
    tables.Trees =
        "Tree\tNode\tAncestor\tTerminal\n"
        "tg\tr\txx\t\ntg\tn1\tr\t\ntg\tA\tn1\tA\ntg\tB\tn1\tB\ntg\tC\tr\tC\n"
        "s1\tr\txx\t\ns1\tn1\tr\t\ns1\tA\tn1\tA\ns1\tB\tn1\tB\ns1\tC\tr\tC\n"
        "s2\tr\txx\t\ns2\tm\tr\t\ns2\tA\tm\tA\ns2\tC\tm\tC\ns2\tB\tr\tB\n";
    // s1 weighs 1 in one reconstruction, s2 1/2 in each of two.
    recs =
        "Tree\tID\tNode\tEvent\tSet\n"
        "s1\tx\tr\tv\t*\ns1\tx\tn1\ts\t*\n"
        "s2\tx\tr\ts\t*\ns2\ty\tr\tv\t*\n";
    File r = openText(tables.Records), t = openText(tables.Trees);
    auto taxa = BioGeoRead(r.get());
    auto read = TreeRead(t.get());
    ASSERT_TRUE(taxa && read);
    trees = std::move(*read);
    PrepareTrees(trees, *taxa);
  }
  void TearDown() override { ForgetSummary(); }
  FolderTables tables;  // the data folder's tables as the window read them
  std::string recs;     // a reconstruction table as the window read it
  Trees trees;
};

TEST_F(SummaryView, FiguresAtEveryNodeOfTheTarget) {
  Tree& tg = trees.front();
  ASSERT_EQ(Summarise(tables, recs, tg), "");
  EXPECT_EQ(SummaryTarget(), &tg);
  EXPECT_EQ(SummaryTrees(), 2);
  const NodeSum root = SummaryAt(GetNode(tg, "r")->Index);
  ASSERT_TRUE(root.Internal);
  EXPECT_EQ(root.Support, 1);
  EXPECT_EQ(root.Trees, 2);
  EXPECT_EQ(root.Shares, (std::array<double, 5>{0.75, 0.25, 0, 0, 0}));  // (1 + 1/2) / 2 vicariance
  const NodeSum n1 = SummaryAt(GetNode(tg, "n1")->Index);
  ASSERT_TRUE(n1.Internal);
  EXPECT_EQ(n1.Support, 0.5);
  EXPECT_EQ(n1.Trees, 1);
  EXPECT_EQ(n1.Shares, (std::array<double, 5>{0, 1, 0, 0, 0}));
  EXPECT_FALSE(SummaryAt(GetNode(tg, "A")->Index).Internal);  // terminals carry no figures
  EXPECT_TRUE(SummaryCells(GetNode(tg, "A")->Index).empty());

  // The range of (A,B) holds the pixels of A's and B's records, each in s1's one reconstruction.
  const auto cells = SummaryCells(GetNode(tg, "n1")->Index);
  ASSERT_FALSE(cells.empty());
  for (const CellShare& c : cells) {
    EXPECT_EQ(c.Share, 1);
    EXPECT_EQ(c.Side, 1);
  }
  for (const auto& [lon, lat] : {std::pair{-160.0, 70.0}, {-150.0, 70.0}, {-160.0, 40.0}}) {
    bool found = false;
    for (const CellShare& c : cells)
      found |= c.West <= lon && lon <= c.West + c.Side && c.North - c.Side <= lat && lat <= c.North;
    EXPECT_TRUE(found) << lon << " " << lat;
  }
}

TEST_F(SummaryView, FailuresSayWhyAndForgetTheSummary) {
  Tree& tg = trees.front();
  ASSERT_EQ(Summarise(tables, recs, tg), "");
  struct {
    const char* what;
    std::string table;
    std::string want;
  } cases[] = {
      {"no table", "Tree\tID\tNode\tEvent\tSet\n", ""},
      {"a bad event", "Tree\tID\tNode\tEvent\tSet\ns1\tx\tr\tq\t*\n", "ranmor cannot summarise the table: "},
      // Only the target's own reconstructions (the last table opened held no other tree's): no tree is
      // summarised, and a support of 0 at every node would say that none holds its clades.
      {"the target's only", "Tree\tID\tNode\tEvent\tSet\ntg\tx\tr\tv\t*\ntg\tx\tn1\ts\t*\n",
       "no tree to summarise: the table holds no reconstruction of a tree of trees.tab other than the tree shown, tg"},
  };
  for (const auto& c : cases) {
    std::string why = Summarise(tables, c.table, tg);
    EXPECT_EQ(why.substr(0, c.want.size()), c.want) << c.what << ": " << why;
  }
  const std::string empty = Summarise(tables, "", tg);
  EXPECT_EQ(empty.substr(0, 35), "ranmor cannot summarise the table: ") << empty;
  EXPECT_EQ(SummaryTarget(), nullptr);
  const std::string unread = Summarise(FolderTables{"no table\n", tables.Trees}, recs, tg);
  EXPECT_EQ(unread.substr(0, 32), "ranmor cannot read records.tab: ") << unread;
  Tree other;
  other.ID = "elsewhere";
  EXPECT_EQ(Summarise(tables, recs, other), "ranmor reads no tree of that identifier");
  EXPECT_EQ(SummaryAt(0).Internal, false);
}

TEST_F(SummaryView, ATargetWhoseIdentifiersAreNoUtf8) {
  // Latin-1 identifiers of the target, which ranmor reads with U+FFFD for their stray bytes.
  std::string latin1 =
      "tg\xe9\tr\xe9\txx\t\ntg\xe9\tn1\tr\xe9\t\ntg\xe9\tA\tn1\tA\ntg\xe9\tB\tn1\tB\ntg\xe9\tC\tr\xe9\tC\n";
  tables.Trees.insert(tables.Trees.find('\n') + 1, latin1);
  File t = openText(tables.Trees);
  auto read = TreeRead(t.get());
  ASSERT_TRUE(read);
  Taxa taxa{Taxon{"A", {GeoRef{}}}, Taxon{"B", {GeoRef{}}}, Taxon{"C", {GeoRef{}}}};
  PrepareTrees(*read, taxa);
  Tree& tg = read->front();
  ASSERT_EQ(Summarise(tables, recs, tg), "");
  EXPECT_EQ(SummaryTrees(), 2);
  EXPECT_EQ(SummaryAt(GetNode(tg, "n1")->Index).Support, 0.5);
}

}  // namespace
