/*
 * Checks how a tree table becomes linked nodes, and what is then derived from those nodes. Texts
 * pass through openText to TreeRead; the table-driven cases turn the result back into one string,
 * so structure and error messages are compared the same way. The later tests take the trees
 * themselves, and PrepareTrees has to run on them before levels, nesting, leaf rows and data marks
 * can be checked. The lookup tests use trees just as they were read.
 */
#include "tree.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

// Every tree as "ID{node(anc,term) ...}", or the message.
std::string read(const std::string& text) {
  File f = openText(text);
  auto trees = TreeRead(f.get());
  if (!trees) return trees.error();
  std::string out;
  for (const Tree& t : *trees) {
    out += t.ID + "{";
    for (const PhyNode& n : t.Nodes) {
      // The parent is printed by its id, found through the index in Anc, so a wrong link shows up
      // as a wrong name. A terminal appears only if the node has one, with its blanks kept. The
      // mark "!index" makes the comparison fail when a node's Index differs from its position.
      out += n.ID + "(" + (n.Anc == kNone ? "-" : t.Nodes[n.Anc].ID) + (n.Term ? "," + *n.Term : "") + ")";
      if (n.Index != &n - t.Nodes.data()) out += "!index";
    }
    out += "} ";
  }
  return out;
}

class TreeCase : public testing::TestWithParam<Case> {};

TEST_P(TreeCase, Reads) { EXPECT_EQ(read(GetParam().in), GetParam().want) << GetParam().what; }

const char* kHead = "tree\tnode\tancestor\tterminal\n";

INSTANTIATE_TEST_SUITE_P(
    Table, TreeCase,
    testing::Values(
        Case{"two trees interleaved, root marks, root terminal ignored",
             std::string(kHead) + "t\tr\t\"\"\tX\nu\tq\txx\t-\nt\ta\tr\tA \nu\tb\tq\tB\nt\tc\tr\tC\n",
             "t{r(-)a(r,A )c(r,C)} u{q(-)b(q,B)} "},
        Case{"-1 marks a root; empty terminal gives none", std::string(kHead) + "t\tr\t-1\t\nt\ta\tr\t\n",
             "t{r(-)a(r)} "},
        Case{"other column names, any order, extra columns",
             "Len\tTermName\tParent\tNode ID\tTREE\n1\t\"\"\t\"\"\tr\tt\n1\tA\tr\ta\tt\n", "t{r(-)a(r,A)} "},
        Case{"alternative names anc and term", "tree\tnode\tanc\tterm\nt\tr\txx\t\nt\ta\tr\tA\n", "t{r(-)a(r,A)} "},
        Case{"ancestor with a terminal name accepted", std::string(kHead) + "t\tr\txx\t\nt\ta\tr\tA\nt\tb\ta\tB\n",
             "t{r(-)a(r,A)b(a,B)} "},
        Case{"rows with an empty tree or node skipped",
             std::string(kHead) + "t\tr\txx\t\n\"\"\tz\tr\tZ\nt\t\"\"\tr\tZ\nt\ta\tr\tA\n", "t{r(-)a(r,A)} "},
        Case{"second root", std::string(kHead) + "t\tr\txx\t\nt\ts\txx\t\n", "(tree): line: 3, tree t already with a root"},
        Case{"ancestor on a later row", std::string(kHead) + "t\tr\txx\t\nt\ta\tb\tA\nt\tb\tr\tB\n",
             "(tree): line: 3, node a without parent"},
        Case{"ancestor in another tree", std::string(kHead) + "t\tr\txx\t\nu\ta\tr\tA\n",
             "(tree): line: 3, node a without parent"},
        Case{"node id twice", std::string(kHead) + "t\tr\txx\t\nt\ta\tr\tA\nt\ta\tr\tB\n",
             "(tree): line: 4, node id a already in use"},
        Case{"wrong field count", std::string(kHead) + "t\tr\txx\t\nt\ta\tr\n", "(tree): line: 3, wrong number of fields in line (3 fields, the header has 4: an empty cell is read as no field; write a value, or leave the column out)"},
        Case{"empty file", "", "header (tree): EOF"},
        Case{"terminal column missing", "tree\tnode\tancestor\nt\tr\t\n", "header (tree): incomplete header: no \"Terminal\" column; the header has 3 fields \"tree\", \"node\", \"ancestor\""},
        Case{"header only: no tree", kHead, "(tree): the table holds no tree"},
        Case{"only skipped rows: no tree", std::string(kHead) + "\"\"\tr\txx\t\n", "(tree): the table holds no tree"}));

// A failed read is reported without ending the test, because the fatal assertions cannot be used
// in a function that returns a value. The caller then gets an empty list, so it must check the
// size or pass a readable table before indexing.
Trees readTrees(const std::string& text) {
  File f = openText(text);
  auto trees = TreeRead(f.get());
  EXPECT_TRUE(trees) << trees.error();
  return trees ? std::move(*trees) : Trees{};
}

// r((a(A,B),C),D) with records for A, B and D only.
TEST(PrepareTrees, LevelsNestsRanksAndData) {
  Trees trees = readTrees(std::string(kHead) +
                          "t\tr\txx\t\nt\tn\tr\t\nt\ta\tn\t\nt\tA\ta\tA\nt\tB\ta\tB\nt\tC\tn\tC\nt\tD\tr\tD\n");
  // C is listed without records and E matches no terminal: the first must count as having no data,
  // the second must change nothing.
  Taxa taxa{{"A", {GeoRef{}}}, {"B", {GeoRef{}}}, {"C", {}}, {"D", {GeoRef{}}}, {"E", {GeoRef{}}}};
  PrepareTrees(trees, taxa);
  std::string got;
  for (const PhyNode& n : trees[0].Nodes)
    got += n.ID + ":L" + std::to_string(n.Level) + "N" + std::to_string(n.Nest) + (n.First == kNone ? "Y" + std::to_string(n.Y) : "") +
           (n.HasData ? "+" : "-") + " ";
  // L counts upwards from the leaves by the highest child: a is 1, n is 1 + max(1, 0) = 2, r is 3.
  // N counts steps down from the root. Y numbers the leaves from 0 in depth-first order. One
  // descendant with data is enough, so n has data through a although C has none.
  EXPECT_EQ(got, "r:L3N0+ n:L2N1+ a:L1N2+ A:L0N3Y0+ B:L0N3Y1+ C:L0N2Y2- D:L0N1Y3+ ");
}

TEST(PrepareTrees, TerminalMatchesExactTextOnly) {
  Trees trees = readTrees(std::string(kHead) + "t\tr\txx\t\nt\ta\tr\tA\nt\tb\tr\ta\nt\tc\tr\tA \nt\td\tr\tA\n");
  PrepareTrees(trees, Taxa{{"A", {GeoRef{}}}});
  std::string got;
  for (const PhyNode& n : trees[0].Nodes) got += n.HasData ? '+' : '-';
  // The root gets its mark through node a. Node b differs in case, c has a trailing blank, and d
  // repeats a name already taken.
  EXPECT_EQ(got, "++---");  // only the first terminal named exactly "A"
}

TEST(PrepareTrees, DeepCombDoesNotRecurse) {
  std::string text = std::string(kHead) + "t\t0\txx\t\n";
  const int depth = 200000;
  // Each step hangs inner node i and leaf Li under node i - 1, the inner node first. One call per
  // level would nest 200000 deep and could exhaust the stack.
  for (int i = 1; i <= depth; i++) {
    text += "t\t" + std::to_string(i) + "\t" + std::to_string(i - 1) + "\t\n";
    text += "t\tL" + std::to_string(i) + "\t" + std::to_string(i - 1) + "\tT" + std::to_string(i) + "\n";
  }
  Trees trees = readTrees(text);
  ASSERT_EQ(trees.size(), 1u);
  PrepareTrees(trees, Taxa{{"T1", {GeoRef{}}}});
  EXPECT_EQ(trees[0].Nodes[0].Level, depth);
  EXPECT_TRUE(trees[0].Nodes[0].HasData);
  EXPECT_EQ(trees[0].Nodes.back().Nest, depth);
  // The last inner node has no children, so it is a leaf too and takes row 0; L200000 takes row 1,
  // and so on up to L1 at row 200000.
  EXPECT_EQ(GetNode(trees[0], "L1")->Y, depth);  // the comb's first leaf comes last in depth-first order
}

TEST(Lookups, FirstExactMatch) {
  Trees trees = readTrees(std::string(kHead) + "t\tr\txx\t\nt\ta\tr\t\nt\tb\tr\tB\nT\tr\txx\t\n");
  EXPECT_EQ(GetTree(trees, "T"), &trees[1]);
  EXPECT_EQ(GetTree(trees, "x"), nullptr);
  EXPECT_EQ(GetNode(trees[0], "b"), &trees[0].Nodes[2]);
  // Node b carries the terminal "B", so ids and terminal names are searched separately. An empty
  // name finds nothing, even though the root and node a have no terminal.
  EXPECT_EQ(GetNode(trees[0], "B"), nullptr);
  EXPECT_EQ(GetTerm(trees[0], "B"), &trees[0].Nodes[2]);
  EXPECT_EQ(GetTerm(trees[0], ""), nullptr);
}

}  // namespace
