/*
 * Checks the trees table reader and writer, the parenthetical reader and the NEXUS writer by
 * comparing whole texts. Input strings go through temporary files into a reader, and the resulting
 * tree is flattened to one string, so nodes, links and error messages are compared with a single
 * equality. Flattening a tree also asserts its structural invariants, so the table-driven cases
 * cover them at no extra cost. Writer output is collected from a temporary file in the same
 * manner. Two stress tests use very deep and very wide trees, where recursion or repeated list
 * walks would show.
 */
#include "tree/tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace {

// A file over the text, as the readers take it.
struct memFile {
  // Owns the stream: the readers only borrow f, and closing it in the destructor also removes the
  // temporary file. The object must therefore outlive the read, which is why callers keep it in a
  // local variable.
  explicit memFile(const std::string& text) : f(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), f);
    // After the write the position is at the end, so a reader would meet end of file at once. C
    // also requires a repositioning or a flush between writing and reading the same stream.
    std::rewind(f);
  }
  ~memFile() { std::fclose(f); }
  std::FILE* f;
};

// One line per node: tree, node, ancestor ("-" for none), length, 'terminal' and {descendants}. It also
// checks the invariants every caller relies on.
std::string dump(const tree::Tree& t) {
  std::string s;
  // Root is a plain pointer into storage owned by Nodes. An empty tree must have a null Root,
  // otherwise Root must be the very object in slot 0, not just a node with the same ID.
  EXPECT_EQ(t.Root, t.Nodes.empty() ? nullptr : t.Nodes[0].get());
  for (size_t i = 0; i < t.Nodes.size(); i++) {
    const tree::Node& n = *t.Nodes[i];
    EXPECT_EQ(n.Index, static_cast<int>(i));
    // Only the root lacks an ancestor. The strict comparison also rules out a node that is its own
    // ancestor, and so any cycle through Anc.
    if (n.Anc) {
      EXPECT_LT(n.Anc->Index, n.Index);
    }
    // The doubled brace is fmt's escape for one literal brace, which is closed after the
    // descendants are listed. Six decimals match the precision of the table writer.
    s += fmt::format("{} {} {} {:.6f} '{}' {{", t.ID, n.ID, n.Anc ? n.Anc->ID : "-", n.Len, n.Term);
    // Follows First and then the Sister links, so the order printed is the order in which the
    // reader linked the descendants. Each one must point back to this node, which catches a node
    // linked into the wrong list.
    for (const tree::Node* d = n.First; d; d = d->Sister) {
      EXPECT_EQ(d->Anc, &n);
      s += (d == n.First ? "" : " ") + d->ID;
    }
    s += "}\n";
  }
  return s;
}

// Keeps the vector's order, which Read sets by the first row of each tree. Interleaved rows of
// trees 1, 2 and 1 thus print as both nodes of tree 1 followed by tree 2. No trees gives an empty
// string, as the header-only case expects.
std::string dump(const std::vector<tree::Tree>& trees) {
  std::string s;
  for (const auto& t : trees) s += dump(t);
  return s;
}

// Folds success and failure into one string, so a case states either a dump or a message after
// "error: " and both are checked by the same comparison.
std::string readTable(const std::string& text) {
  memFile in(text);
  auto trees = tree::Read(in.f);
  return trees ? dump(*trees) : "error: " + trees.error().msg;
}

// The tree ID is fixed to "t", which is why each expected node line of the parenthetical cases
// starts with it.
std::string readParen(const std::string& text) {
  memFile in(text);
  auto t = tree::ReadParenthetic(in.f, "t");
  return t ? dump(*t) : "error: " + t.error().msg;
}

// What Write puts out, with or without the header row.
std::string written(const tree::Tree& t, bool header) {
  std::FILE* f = std::tmpfile();
  std::string s;
  {
    // The output works on the descriptor beneath f. The inner block ends it, after a checked
    // flush, before f is rewound and read; bytes still held back at that point would be absent
    // from the result.
    sys::Output out(fileno(f), "tmp");
    tree::Write(t, out, header);
    EXPECT_TRUE(out.Flush());
  }
  std::rewind(f);
  char buf[4096];
  // Appends exactly the count that was read, since the last chunk is usually short and buf holds
  // no terminating zero.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

// A case holds the input text and the full expected result; name only labels a failure.
struct textCase {
  const char* name;
  std::string in, want;
};

TEST(Read, Tables) {
  // In the lengths case a value that cannot be used leaves the node's default of 1 and is no
  // error: "1e999" overflows, and "0x10" fails because parsing stops at the x. "1e-999" underflows
  // to 0, which is kept, and "-0" is turned into plain 0. The root's 7 is not looked at, because
  // Read takes lengths only for nodes with an ancestor.
  const textCase cases[] = {
      {"mixed-case names, no length column",
       "Tree\tNode ID\tParent\tTermName\n"
       "a\tr\t-1\tignored\n"
       "a\tx\tr\tHomo   sapiens \n"
       "a\ty\tr\tPan\n",
       "a r - 1.000000 '' {x y}\n"
       "a x r 1.000000 'Homo sapiens' {}\n"
       "a y r 1.000000 'Pan' {}\n"},
      {"root marks -1, xx and an empty last field; interleaved trees share node names",
       "node\ttree\tterm\tanc\n"
       "r\t1\tnot read\txx\n"
       "r\t2\tnot read\t-1\n"
       "A\t1\tA\tr\n"
       "A\t2\tA\tr\n"
       "B\t1\tB\tr\n"
       "r\t3\tnot read\t\n",
       "1 r - 1.000000 '' {A B}\n"
       "1 A r 1.000000 'A' {}\n"
       "1 B r 1.000000 'B' {}\n"
       "2 r - 1.000000 '' {A}\n"
       "2 A r 1.000000 'A' {}\n"
       "3 r - 1.000000 '' {}\n"},
      {"lengths: the root's is 1, unusable ones are 1",
       "Tree\tNode\tAnc\tLength\tTerm\n"
       "t\tr\t-1\t7\t\n"
       "t\ta\tr\t-2\ta\n"
       "t\tb\tr\tabc\tb\n"
       "t\tc\tr\t0\tc\n"
       "t\td\tr\tinf\td\n"
       "t\te\tr\tnan\te\n"
       "t\tf\tr\t1e-1\tf\n"
       "t\tg\tr\t 2.5 \tg\n"
       "t\th\tr\t+3\th\n"
       "t\ti\tr\t-0\ti\n"
       "t\tj\tr\t1e999\tj\n"
       "t\tk\tr\t1e-999\tk\n"
       "t\tl\tr\t0x10\tl\n",
       "t r - 1.000000 '' {a b c d e f g h i j k l}\n"
       "t a r 1.000000 'a' {}\n"
       "t b r 1.000000 'b' {}\n"
       "t c r 0.000000 'c' {}\n"
       "t d r 1.000000 'd' {}\n"
       "t e r 1.000000 'e' {}\n"
       "t f r 0.100000 'f' {}\n"
       "t g r 2.500000 'g' {}\n"
       "t h r 3.000000 'h' {}\n"
       "t i r 0.000000 'i' {}\n"
       "t j r 1.000000 'j' {}\n"
       "t k r 0.000000 'k' {}\n"
       "t l r 1.000000 'l' {}\n"},
      {"the later of two length columns; an empty length field",
       "tree\tnode\tanc\tlen\tterm\tlength\n"
       "t\tr\t-1\t5\tx\t5\n"
       "t\ta\tr\t5\ta\t0.25\n"
       "t\tb\tr\t5\tb\t\n",
       "t r - 1.000000 '' {a b}\n"
       "t a r 0.250000 'a' {}\n"
       "t b r 1.000000 'b' {}\n"},
      {"a leaf with no terminal name", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\ta\tr\t\n",
       "t r - 1.000000 '' {a}\nt a r 1.000000 '' {}\n"},
      {"header only", "Tree\tNode\tAncestor\tTerminal\r\n", ""},
      {"empty input", "", "error: header (tree): EOF"},
      {"no terminal column", "tree\tnode\tanc\tlen\nt\tr\t-1\t1\n", "error: header (tree): incomplete header: no \"Terminal\" column; the header has 4 fields \"tree\", \"node\", \"anc\", \"len\""},
      {"bad header row", "tree\tno\"de\n", "error: header (tree): line 1, column 7: bare \" in non-quoted-field"},
      {"an empty middle field shortens the row",
       "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\t\tr\tA\n",
       "error: (tree) row 2: line 3, column 0: wrong number of fields in line (3 fields, the header has 4: an empty cell is read as no field; write a value, or leave the column out)"},
      {"a row with an empty node field is skipped and counted",
       "anc\tterm\ttree\tnode\n-1\tx\tt\tr\nr\tA\tt\t\nr\tC\tt\tr\n",
       "error: (tree) row 3: node id r (tree t) repeated"},
      {"a row with an empty tree field is skipped",
       "anc\tterm\tnode\ttree\n-1\tx\tr\tt\nr\tA\ta\t\nr\tB\tb\tt\n",
       "t r - 1.000000 '' {b}\nt b r 1.000000 'B' {}\n"},
      {"second root", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\tq\txx\t\n", "error: (tree) row 2: node without parent"},
      {"node before its ancestor", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\ta\tb\tA\nt\tb\tr\t\n",
       "error: (tree) row 2: ancestor b of node id a (tree t) not found"},
      {"ancestor in another tree", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nu\ta\tr\tA\n",
       "error: (tree) row 2: ancestor r of node id a (tree u) not found"},
      {"ancestor is a terminal", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\ta\tr\tA\nt\tb\ta\tB\n",
       "error: (tree) row 3: ancestor a of node id b (tree t) is a terminal"},
      {"bare quote", "tree\tnode\tanc\tterm\nt\tr\t-1\ta\"b\n",
       "error: (tree) row 1: line 2, column 8: bare \" in non-quoted-field"},
      // A table keeps no line break inside a field, so such an identifier would not survive a rewrite.
      {"a carriage return in a quoted node identifier", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\t\"a\rb\"\tr\tA\n",
       "error: (tree) row 2: node ID \"a\\rb\" (tree t) holds a carriage return or a line feed, which trees.tab cannot keep"},
      {"a line feed in a quoted tree identifier", "tree\tnode\tanc\tterm\n\"t\nu\"\tr\t-1\t\n",
       "error: (tree) row 1: tree ID \"t\\nu\" holds a carriage return or a line feed, which trees.tab cannot keep"},
      // A reconstruction table writes "s" and "*" for full sympatry: a sympatry keeping a node "*" would
      // read back as full sympatry.
      {"a node named as the table's mark for no node", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\t*\tr\tA\n",
       "error: (tree) row 2: node ID \"*\" (tree t) is what a reconstruction table writes for no node, so no table "
       "could name it"},
      {"a line break in a terminal name is white space", "tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\ta\tr\t\"A\r\nb\"\n",
       "t r - 1.000000 '' {a}\nt a r 1.000000 'A b' {}\n"},
  };
  // A failing case does not stop the loop, so one run reports each broken case by name.
  for (const auto& c : cases) EXPECT_EQ(readTable(c.in), c.want) << c.name;
}

TEST(Write, RowsInInputOrderWithTheStandardColumns) {
  // The columns are shuffled and one is unknown, so the output order must come from the writer,
  // not the input. The root's 9 comes out as 1.000000, 0.1234567 rounds to 0.123457, and 1e22 is
  // spelled out in fixed notation.
  memFile in(
      "Extra\tLen\tAnc\tNode\tTree\tTerm\n"
      "x\t9\t-1\tr\tT 1\t\n"
      "x\t2.5\tr\ta\tT 1\t\"say \"\"hi\"\"\"\n"
      "x\t0.1234567\tr\ti\tT 1\t\n"
      "x\tabc\ti\tb\tT 1\tB\n"
      "x\t1e22\ti\tc\tT 1\tC\n");
  auto trees = tree::Read(in.f);
  ASSERT_TRUE(trees) << trees.error().msg;
  ASSERT_EQ(trees->size(), 1u);
  std::string rows =
      "T 1\tr\t-1\t1.000000\t\r\n"
      "T 1\ta\tr\t2.500000\t\"say \"\"hi\"\"\"\r\n"
      "T 1\ti\tr\t0.123457\t\r\n"
      "T 1\tb\ti\t1.000000\tB\r\n"
      "T 1\tc\ti\t10000000000000000000000.000000\tC\r\n";
  EXPECT_EQ(written((*trees)[0], true), "Tree\tNode\tAncestor\tLength\tTerminal\r\n" + rows);
  EXPECT_EQ(written((*trees)[0], false), rows);
}

// The two written texts are compared rather than the trees, because the first write already
// rounds: 1e-7 becomes 0.000000. After that nothing may change. The tab in the tree ID and the
// double quotes around q force the writer to quote fields, and Read must keep that leading tab, as
// it does not normalise tree IDs.
TEST(Write, ReadsBackTheSameRows) {
  memFile in("((Homo_sapiens:0.5,'O''Brien':2)90:1.25,(\"q\",'x\ty'):1e-7);");
  auto t = tree::ReadParenthetic(in.f, "\tid");
  ASSERT_TRUE(t) << t.error().msg;
  std::string first = written(*t, true);
  memFile back(first);
  auto trees = tree::Read(back.f);
  ASSERT_TRUE(trees) << trees.error().msg;
  ASSERT_EQ(trees->size(), 1u);
  EXPECT_EQ((*trees)[0].ID, "\tid");
  EXPECT_EQ(written((*trees)[0], true), first);
}

// Numbers are given in preorder, so (A,(B,C)) has root 0, A 1, the inner group 2, B 3 and C 4.
// Messages use the same numbers: in (B,(A)) the group with one descendant is node 2.
TEST(ReadParenthetic, Trees) {
  // Negative, infinite and NaN lengths fall back to 1 as in the table, but text that is not a
  // number, or is out of range, is an error here, whereas the table reader quietly keeps the
  // default.
  const textCase cases[] = {
      {"three terminals", "(A,(B,C));",
       "t 0 - 1.000000 '' {1 2}\n"
       "t 1 0 1.000000 'A' {}\n"
       "t 2 0 1.000000 '' {3 4}\n"
       "t 3 2 1.000000 'B' {}\n"
       "t 4 2 1.000000 'C' {}\n"},
      {"text before the tree, underscores, the root's length and what follows are not read",
       "tree one = [&R (x)] (Homo_sapiens,__a__b_ ,c):7;junk(",
       "t 0 - 1.000000 '' {1 2 3}\n"
       "t 1 0 1.000000 'Homo sapiens' {}\n"
       "t 2 0 1.000000 'a b' {}\n"
       "t 3 0 1.000000 'c' {}\n"},
      {"lengths", "((A:1e-1,B:-1):2,C:0,D:inf,E:nan,F:+3)",
       "t 0 - 1.000000 '' {1 4 5 6 7}\n"
       "t 1 0 2.000000 '' {2 3}\n"
       "t 2 1 0.100000 'A' {}\n"
       "t 3 1 1.000000 'B' {}\n"
       "t 4 0 0.000000 'C' {}\n"
       "t 5 0 1.000000 'D' {}\n"
       "t 6 0 1.000000 'E' {}\n"
       "t 7 0 3.000000 'F' {}\n"},
      {"an internal label is dropped, not a terminal", "((A,B)X,C)",
       "t 0 - 1.000000 '' {1 4}\n"
       "t 1 0 1.000000 '' {2 3}\n"
       "t 2 1 1.000000 'A' {}\n"
       "t 3 1 1.000000 'B' {}\n"
       "t 4 0 1.000000 'C' {}\n"},
      {"support values with lengths keep the group's length", "((A:1,B:2)95:0.5,C)100;",
       "t 0 - 1.000000 '' {1 4}\n"
       "t 1 0 0.500000 '' {2 3}\n"
       "t 2 1 1.000000 'A' {}\n"
       "t 3 1 2.000000 'B' {}\n"
       "t 4 0 1.000000 'C' {}\n"},
      {"quoted and spaced labels", "(((A,B) 'a label':3,C)lab,D)",
       "t 0 - 1.000000 '' {1 6}\n"
       "t 1 0 1.000000 '' {2 5}\n"
       "t 2 1 3.000000 '' {3 4}\n"
       "t 3 2 1.000000 'A' {}\n"
       "t 4 2 1.000000 'B' {}\n"
       "t 5 1 1.000000 'C' {}\n"
       "t 6 0 1.000000 'D' {}\n"},
      {"quoted names: spaces collapse, doubled quotes, literal brackets and underscores",
       "(' A \t  B ','O''Brien','[x]_y',''''):1",
       "t 0 - 1.000000 '' {1 2 3 4}\n"
       "t 1 0 1.000000 'A B' {}\n"
       "t 2 0 1.000000 'O'Brien' {}\n"
       "t 3 0 1.000000 '[x]_y' {}\n"
       "t 4 0 1.000000 ''' {}\n"},
      {"comments anywhere outside quotes", "(A[&rate=1]:3,B:[c]2[d [nested]],[x]C[y])",
       "t 0 - 1.000000 '' {1 2 3}\n"
       "t 1 0 3.000000 'A' {}\n"
       "t 2 0 2.000000 'B' {}\n"
       "t 3 0 1.000000 'C' {}\n"},
      {"UTF-8, an invalid byte and double quotes", "(Ñandú,a\xff\"b\";)",
       "t 0 - 1.000000 '' {1 2}\n"
       "t 1 0 1.000000 'Ñandú' {}\n"
       "t 2 0 1.000000 'a\xEF\xBF\xBD\"b\";' {}\n"},
      {"Unicode white space ends a name", "(A\u00a0B,C)",
       "t 0 - 1.000000 '' {1 2 3}\n"
       "t 1 0 1.000000 'A' {}\n"
       "t 2 0 1.000000 'B' {}\n"
       "t 3 0 1.000000 'C' {}\n"},
      {"no parenthesis", "A,B;", "error: (tree): unexpected end of input"},
      {"empty input", "", "error: (tree): unexpected end of input"},
      {"unclosed group", "((A,B),C", "error: (tree): unexpected end of input"},
      {"unclosed quote", "('A,B)", "error: (tree): unexpected end of input"},
      {"unclosed comment", "(A[x,B)", "error: (tree): unexpected end of input"},
      {"input ends in a length", "(A,B:1", "error: (tree): unexpected end of input"},
      {"one descendant", "(A)", "error: (tree): node 0 with too few descendants"},
      {"one descendant inside", "(B,(A))", "error: (tree): node 2 with too few descendants"},
      {"a label is no descendant", "((A,B)X)", "error: (tree): node 0 with too few descendants"},
      {"length before a descendant", "(:1,A)", "error: (tree): unexpected branch length"},
      {"only underscores", "(A,__)", "error: (tree): empty taxon name (just underlines)"},
      {"empty quotes", "('',A)", "error: (tree): empty block string"},
      {"a trailing comma is a leaf without a name", "((A,B),C,)",
       "error: (tree): empty taxon name between \",\" and \")\""},
      {"two commas", "(A,,B)", "error: (tree): empty taxon name between \",\" and \",\""},
      {"a leading comma", "((,A),B)", "error: (tree): empty taxon name between \"(\" and \",\""},
      {"a length without its leaf", "((A,B),C:1, :2)", "error: (tree): empty taxon name between \",\" and \":\""},
      {"length not a number", "(A:x1,B)", "error: (tree): invalid branch length \"x1\""},
      {"empty length", "(A:,B)", "error: (tree): invalid branch length \"\""},
      {"length out of range", "(A:1e999,B)", "error: (tree): branch length \"1e999\" out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(readParen(c.in), c.want) << c.name;
}

// A comb of n terminals: (t1,(t2,(t3,...(tn-1,tn)...))), as deep as it is wide.
std::string comb(int n) {
  std::string s;
  // Opens n - 1 groups, each with one terminal before the next group, and the last line closes
  // them all. For n = 3 the text is (t1:0.5,(t2:0.5,t3)); where t3 and the inner groups have no
  // length and so read as 1. With n = 1 there is no parenthesis and hence no tree to read.
  for (int i = 1; i < n; i++) s += "(t" + std::to_string(i) + ":0.5,";
  s += "t" + std::to_string(n) + std::string(n - 1, ')') + ";";
  return s;
}

// Deep trees must not cost call stack: a comb of a million terminals is read, written and read back.
TEST(Deep, MillionTerminalComb) {
  constexpr int kTerminals = 1000000;
  memFile in(comb(kTerminals));
  auto t = tree::ReadParenthetic(in.f, "comb");
  ASSERT_TRUE(t) << t.error().msg;
  // With two descendants per group, n terminals need n - 1 groups, so there are 2n - 1 nodes.
  ASSERT_EQ(t->Nodes.size(), 2u * kTerminals - 1);
  EXPECT_EQ(t->Nodes.back()->Term, "t" + std::to_string(kTerminals));
  // In preorder the innermost group is followed directly by its two terminals, so the last node's
  // ancestor sits three from the end. For n = 3 there are 5 nodes, and t3 at index 4 hangs from
  // node 2.
  EXPECT_EQ(t->Nodes.back()->Anc->Index, static_cast<int>(t->Nodes.size()) - 3);
  memFile table(written(*t, true));
  auto back = tree::Read(table.f);
  ASSERT_TRUE(back) << back.error().msg;
  ASSERT_EQ(back->size(), 1u);
  const tree::Tree& b = (*back)[0];
  ASSERT_EQ(b.Nodes.size(), t->Nodes.size());
  // The two trees own separate nodes, so their pointers can never match; links are compared by
  // Index, with -1 standing for no node.
  auto index = [](const tree::Node* n) { return n ? n->Index : -1; };
  // Differences are counted and asserted once, because a check per node could print up to two
  // million failures. Comparing Len exactly is sound here: the lengths are 0.5 and 1, which six
  // decimals preserve.
  size_t differ = 0;
  for (size_t i = 0; i < b.Nodes.size(); i++) {
    const tree::Node& x = *b.Nodes[i];
    const tree::Node& y = *t->Nodes[i];
    differ += x.ID != y.ID || x.Term != y.Term || x.Len != y.Len || index(x.Anc) != index(y.Anc) ||
              index(x.First) != index(y.First) || index(x.Sister) != index(y.Sister);
  }
  EXPECT_EQ(differ, 0u) << "nodes that changed on the way through the table";
}

// Many descendants of one node are appended in constant time each.
TEST(Deep, WideStar) {
  constexpr int kTerminals = 200000;
  std::string table = "tree\tnode\tanc\tterm\nt\tr\t-1\t\n";
  // All these rows name r as ancestor. It is found without a table lookup, as the previous row's
  // node or that node's own ancestor, so the test mainly exercises appending to one long sister
  // list.
  for (int i = 0; i < kTerminals; i++) table += fmt::format("t\t{}\tr\tA{}\n", i, i);
  memFile in(table);
  auto trees = tree::Read(in.f);
  ASSERT_TRUE(trees) << trees.error().msg;
  int n = 0;
  // IDs were handed out in row order, so this checks both that no sister is lost and that their
  // order is kept. The assertion stops at the first mismatch instead of reporting all that follow
  // it.
  for (const tree::Node* d = (*trees)[0].Root->First; d; d = d->Sister) ASSERT_EQ(d->ID, std::to_string(n++));
  EXPECT_EQ(n, kTerminals);
}

}  // namespace

namespace {

// Collects the NEXUS text as written does for table rows, with the same need to flush and end the
// output before the file is read.
std::string nexus(const tree::Tree& t, const std::vector<std::string>& notes) {
  std::FILE* f = std::tmpfile();
  {
    sys::Output out(fileno(f), "tmp");
    tree::WriteNexus(t, notes, out);
    EXPECT_TRUE(out.Flush());
  }
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(WriteNexus, TaxaTreeNotesAndQuoting) {
  memFile in("((a:0.5,b_c:2)x:1,('it''s':1,'d.e_f':0.25):3);");
  auto t = tree::ReadParenthetic(in.f, "tree 1");
  ASSERT_TRUE(t) << t.error().msg;
  // One note per node, indexed by Index; those left empty must add nothing to the text.
  std::vector<std::string> notes(t->Nodes.size());
  notes[0] = "&support=1.000";
  // Node 1 is the first group, whose label x was dropped on reading. The expected text has the
  // note without its bracket, since a "]" inside would end the NEXUS comment early. The note
  // stands between the group's parenthesis and its length.
  notes[1] = "&odd]bracket";
  EXPECT_EQ(nexus(*t, notes),
            "#NEXUS\n\nbegin taxa;\n\tdimensions ntax=4;\n\ttaxlabels\n\t\ta\n\t\t'b c'\n\t\t'it''s'\n\t\t'd.e_f'\n;\n"
            "end;\n\nbegin trees;\n\ttree 'tree 1' = [&R] ((a:0.5,'b c':2)[&oddbracket]:1,('it''s':1,'d.e_f':0.25):3)"
            "[&support=1.000];\nend;\n");
}

// A trees table may hold a terminal twice and a leaf without a taxon: the taxa block lists every label
// of the tree once, the unnamed leaf under the node ID it is written with.
TEST(WriteNexus, TaxaBlockListsEveryLabelOnce) {
  memFile in("tree\tnode\tanc\tterm\nt\tr\t-1\t\nt\tx\tr\tA\nt\ty\tr\t\nt\tz\tr\tA\n");
  auto trees = tree::Read(in.f);
  ASSERT_TRUE(trees) << trees.error().msg;
  // An empty notes vector is valid and means no notes, although the tree has four nodes. Only the
  // taxa block merges the two A terminals, giving ntax=2; the tree itself still holds both.
  EXPECT_EQ(nexus((*trees)[0], {}),
            "#NEXUS\n\nbegin taxa;\n\tdimensions ntax=2;\n\ttaxlabels\n\t\tA\n\t\ty\n;\nend;\n\n"
            "begin trees;\n\ttree t = [&R] (A:1,y:1,A:1);\nend;\n");
}

}  // namespace
