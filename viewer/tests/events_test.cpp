/*
 * Checks how a table of reconstructions is read into trees that are already loaded, and how an
 * empty reconstruction is built for a tree. The trees are read from text and then prepared with
 * the taxa, which decides the two descendant sets of a node; the reading of events depends on
 * those sets, so this order matters. Reading changes the trees in place, so tests start from
 * freshly loaded ones and compare a text rendering of what the trees hold afterwards, followed by
 * ok or the error. Further tests cover a second read into the same trees, identifiers that are not
 * UTF-8 and the lookup of a reconstruction.
 */
#include "events.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

// t: r(n(A,B),m(C,D,E),F) with records for A to E but not F: r has three descendants with data, so
// no sets; n and m have two. u: a second tree with the same node names.
const char* kTrees =
    "tree\tnode\tancestor\tterminal\n"
    "t\tr\txx\t\nt\tn\tr\t\nt\tA\tn\tA\nt\tB\tn\tB\nt\tm\tr\t\nt\tC\tm\tC\nt\tk\tm\t\nt\tD\tk\tD\nt\tE\tm\tE\n"
    "t\tF\tr\tF\nu\tr\txx\t\nu\tA\tr\tA\nu\tB\tr\tB\n";

// Nodes are numbered within their tree in table order, so in t: r 0, n 1, A 2, B 3, m 4, C 5, k 6,
// D 7, E 8, F 9. The sets and the error messages expected below use these numbers.
Trees loadTrees() {
  File f = openText(kTrees);
  auto trees = TreeRead(f.get());
  // An EXPECT, since an ASSERT cannot stand in a function that returns a value. The error is
  // evaluated only when the check fails; on success there is none to read.
  EXPECT_TRUE(trees) << trees.error();
  Taxa taxa;
  // One default record is enough for a taxon to count as having data; F is listed with no records
  // and so does not count.
  for (const char* name : {"A", "B", "C", "D", "E"}) taxa.push_back(Taxon{name, {GeoRef{}}});
  taxa.push_back(Taxon{"F", {}});
  PrepareTrees(*trees, taxa);
  // The move is spelled out because *trees is not a local variable itself, and returning it
  // plainly would ask for a copy.
  return std::move(*trees);
}

// "ID: node=event ..." for every reconstruction of every tree, events other than 0 only.
std::string show(const Trees& trees) {
  std::string out;
  for (const Tree& t : trees)
    for (const auto& rec : t.Recs) {
      // The name is written before any event, so a reconstruction without events still shows, as
      // "t/a:; ".
      out += t.ID + "/" + rec->ID + ":";
      for (const RecNode& rn : rec->Rec)
        if (rn.Event != EventNone) out += " " + t.Nodes[rn.Node].ID + "=" + std::to_string(rn.Event);
      out += "; ";
    }
  return out;
}

// The trees are rendered even when reading fails, so the expected strings also tell what was
// stored before the error.
std::string read(Trees& trees, const std::string& text) {
  File f = openText(text);
  auto done = ReadRecons(f.get(), trees);
  return show(trees) + (done ? "ok" : done.error());
}

// A node gets sets when exactly two of its direct descendants have data. So k, with D alone, has
// -1 and -1 just like m with three, and the terminals have none.
TEST(OR, SetsAreTheFirstTwoDescendantsWithData) {
  Trees trees = loadTrees();
  std::unique_ptr<Recons> rec = OR(trees[0]);
  EXPECT_EQ(rec->ID, "or");
  EXPECT_EQ(rec->Tree, &trees[0]);
  std::string got;
  for (const RecNode& rn : rec->Rec)
    got += trees[0].Nodes[rn.Node].ID + "(" + std::to_string(rn.SetL) + "," + std::to_string(rn.SetR) + "," +
           std::to_string(rn.Event) + ")";
  // r: n and m have data, F has none: n (1) and m (4). m: C (5), k (6), E (8) have data: three, no sets.
  EXPECT_EQ(got, "r(1,4,0)n(2,3,0)A(-1,-1,0)B(-1,-1,0)m(-1,-1,0)C(-1,-1,0)k(-1,-1,0)D(-1,-1,0)E(-1,-1,0)F(-1,-1,0)");
}

const char* kHead = "Tree\tID\tNode\tEvent\tSet\r\n";

class ReconsCase : public testing::TestWithParam<Case> {};

// Fresh trees for each case, because reading adds to whatever reconstructions the trees already
// hold.
TEST_P(ReconsCase, Reads) {
  Trees trees = loadTrees();
  EXPECT_EQ(read(trees, GetParam().in), GetParam().want) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconsCase,
    testing::Values(
        Case{"every kind of event, by the set's side",
             std::string(kHead) + "t\ta\tr\tv\t*\r\nt\ta\tn\ts\tA\r\nt\tb\tr\ts\tm\r\nt\tb\tn\tp\tA\r\n"
                                  "t\tc\tn\tp\tB\r\nt\tc\tr\tf\tn\r\nt\td\tr\tf\tm\r\nt\td\tn\ts\t*x\r\n",
             "t/a: r=1 n=3; t/b: r=4 n=6; t/c: r=8 n=5; t/d: r=7 n=2; ok"},
        Case{"rows gathered wherever they stand, later rows overwrite, * keeps the event",
             std::string(kHead) + "t\ta\tr\tv\t*\r\nt\tb\tr\ts\t*\r\nt\ta\tn\tf\tB\r\nt\ta\tr\tp\tn\r\nt\ta\tn\t*\t*\r\n",
             "t/a: r=6 n=7; t/b: r=2; ok"},
        Case{"whole words and extra columns; only the first letter counts",
             "cost\tev\tSET\tnode id\tid\tTREE\n1\tvicariance\tx\tr\ta\tt\n1\tsympatry\tB\tn\ta\tt\n",
             "t/a: r=1 n=4; ok"},
        Case{"unknown trees and nodes passed over; the reconstruction is still made",
             std::string(kHead) + "T\ta\tr\tv\t*\r\nzz\ta\tr\tv\t*\r\nt\ta\tq\tv\t*\r\nu\ta\tr\ts\tB\r\n",
             "t/a:; u/a: r=4; ok"},
        Case{"empty key fields skip the row before a reconstruction is made",
             "Tree\tID\tNode\tEvent\tSet\n\"\"\ta\tr\tv\t*\nt\t\"\"\tr\tv\t*\nt\ta\t\"\"\tv\t*\n", "ok"},
        Case{"vicariance and full sympatry on a node without sets",
             std::string(kHead) + "t\ta\tm\tv\t*\r\nt\tb\tm\ts\t*\r\n", "t/a: m=1; t/b: m=2; ok"},
        Case{"capital letter", std::string(kHead) + "t\ta\tr\tv\t*\r\nt\ta\tn\tV\t*\r\n",
             "t/a: r=1; (recons): line: 3, unknown event"},
        Case{"empty event", "Tree\tID\tNode\tEvent\tSet\nt\ta\tr\t\"\"\t*\n", "t/a:; (recons): line: 2, unknown event"},
        Case{"point with set *", std::string(kHead) + "t\ta\tr\tp\t*\r\n", "t/a:; (recons): line: 2, set is not a number"},
        Case{"set naming no node", std::string(kHead) + "t\ta\tr\tf\tzz\r\n", "t/a:; (recons): line: 2, set is not a number"},
        Case{"sympatry with a set that is neither descendant",
             std::string(kHead) + "t\ta\tr\ts\tA\r\n", "t/a:; (recons): line: 2, invalid set: read 2, expecting 1 or 4"},
        Case{"set event on a node without two descendants with data",
             std::string(kHead) + "t\ta\tm\tp\tC\r\n", "t/a:; (recons): line: 2, invalid set: read 5, expecting -1 or -1"},
        Case{"wrong field count keeps what was read",
             std::string(kHead) + "t\ta\tr\tv\t*\r\nt\tb\tr\r\n", "t/a: r=1; (recons): line: 3, wrong number of fields in line (3 fields, the header has 5: an empty cell is read as no field; write a value, or leave the column out)"},
        Case{"empty file", "", "header (recons): EOF"},
        Case{"set column missing", "Tree\tID\tNode\tEvent\nt\ta\tr\tv\n", "header (recons): incomplete header: no \"Set\" column; the header has 4 fields \"Tree\", \"ID\", \"Node\", \"Event\""},
        Case{"header only", kHead, "ok"}));

TEST(ReadRecons, LaterFileUpdatesInPlace) {
  Trees trees = loadTrees();
  EXPECT_EQ(read(trees, std::string(kHead) + "t\ta\tr\tv\t*\r\nt\ta\tn\ts\tB\r\n"), "t/a: r=1 n=4; ok");
  // Taken between the two reads, so that the comparison at the end spans the adding of b and the
  // update of a.
  Recons* first = trees[0].Recs[0].get();
  // In a, node n goes from 4 to 8 while r, which the second table does not name, keeps its 1.
  EXPECT_EQ(read(trees, std::string(kHead) + "t\tb\tr\ts\t*\r\nt\ta\tn\tf\tA\r\n"), "t/a: r=1 n=8; t/b: r=2; ok");
  EXPECT_EQ(trees[0].Recs[0].get(), first);  // the one on display is not moved by later reads
}

TEST(ReadRecons, IdentifiersThatAreNoUtf8AsRanmorWritesThem) {
  // A Latin-1 trees table: ranmor reads each stray byte as U+FFFD and writes its tables so. The tree
  // t\uFFFD exists as such too: a row naming it means that tree, not t\xe9.
  const std::string u = "\xef\xbf\xbd";
  File f = openText("tree\tnode\tancestor\tterminal\nt\xe9\tr\txx\t\nt\xe9\tA\xe9\tr\tA\nt\xe9\tB\tr\tB\n"
                    "t" + u + "\tr\txx\t\nt" + u + "\tA\tr\tA\nt" + u + "\tB\tr\tB\n"
                    "u\xff\tr\txx\t\nu\xff\tA\tr\tA\nu\xff\tB\xff\tr\tB\n");
  auto trees = TreeRead(f.get());
  ASSERT_TRUE(trees) << trees.error();
  // Both A and B need a record: r then has two sets in each tree, without which the p and s rows
  // would be refused.
  PrepareTrees(*trees, Taxa{Taxon{"A", {GeoRef{}}}, Taxon{"B", {GeoRef{}}}});
  // The bytes as they stand in the trees table still match, so the first row finds its tree and
  // set A directly. The third row finds u\xff and its node B\xff through their replaced forms, and
  // B is the right set, hence 4. The last row has two replacement characters where the tree has
  // one stray byte; it matches no tree and is passed over.
  EXPECT_EQ(read(*trees, std::string(kHead) + "t\xe9\tb\tr\tp\tA\xe9\r\nt" + u + "\ta\tr\tv\t*\r\n" + "u" + u +
                             "\tc\tr\ts\tB" + u + "\r\nu" + u + u + "\td\tr\tv\t*\r\n"),
            "t\xe9/b: r=6; t" + u + "/a: r=1; u\xff/c: r=4; ok");
}

TEST(GetRec, ByTreeAndID) {
  Trees trees = loadTrees();
  ASSERT_TRUE(read(trees, std::string(kHead) + "t\ta\tr\tv\t*\r\nt\tb\tr\tv\t*\r\n").ends_with("ok"));
  EXPECT_EQ(GetRec(trees[0].Recs, "t", "b"), trees[0].Recs[1].get());
  // The tree's identifier has to match too: b exists in this list, but belongs to t.
  EXPECT_EQ(GetRec(trees[0].Recs, "u", "b"), nullptr);
  // Identifiers are compared with case, unlike column names.
  EXPECT_EQ(GetRec(trees[0].Recs, "t", "B"), nullptr);
}

}  // namespace
