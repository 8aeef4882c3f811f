/*
 * Tests reading, choosing, weighting and rooting trees by running tables of small inputs and
 * comparing the outcome with an expected value, usually one string. Trees go through Read and then
 * text(), which writes them back in one fixed notation and checks their node numbering on the way.
 * The rooting tests read a tree first, change it in place with Root and print it again, so they
 * depend on Read and ParseNames working. Failures are compared by their full message, so rewording
 * an error in the library means changing the tables here too.
 */
#include "treefile/treefile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

// A tree written back in parenthetical notation: names quoted, lengths other than 1 after a colon. It
// also checks the invariants every caller relies on.
std::string text(const tree::Tree& t) {
  std::string s;
  // The walk keeps its own stack instead of recursing, and closing runs parallel to it: both are
  // pushed and popped together. A node with descendants is visited twice, first to write "(" and,
  // once its descendants are done, to write ")" and its length. For ((A,B):0.5,C) the inner node
  // writes "(", then come 'A','B', then its second visit writes "):0.5,", and C follows.
  std::vector<const tree::Node*> stack{t.Root};
  std::vector<bool> closing{false};
  // An ancestor must have a lower index than its descendants, and ID must be the index as text.
  // These are EXPECT checks because ASSERT returns without a value, which a function returning a
  // string can't do.
  for (size_t i = 0; i < t.Nodes.size(); i++) {
    EXPECT_EQ(t.Nodes[i]->Index, static_cast<int>(i));
    EXPECT_EQ(t.Nodes[i]->ID, std::to_string(i));
    if (t.Nodes[i]->Anc) {
      EXPECT_LT(t.Nodes[i]->Anc->Index, t.Nodes[i]->Index);
    }
  }
  while (!stack.empty()) {
    const tree::Node* n = stack.back();
    bool close = closing.back();
    stack.pop_back();
    closing.pop_back();
    if (close) {
      s += ")";
    } else if (n->First) {
      s += "(";
      // Pushed before the descendants so that it comes off the stack after all of them.
      stack.push_back(n);
      closing.push_back(true);
      std::vector<const tree::Node*> kids;
      for (const tree::Node* d = n->First; d; d = d->Sister) kids.push_back(d);
      // Pushed last to first, so the first descendant is popped first and the tree's own order is
      // kept. The test i-- > 0 stops at zero without the unsigned index wrapping.
      for (size_t i = kids.size(); i-- > 0;) {
        stack.push_back(kids[i]);
        closing.push_back(false);
      }
      // Skips the length and comma below, which belong after the closing parenthesis and are
      // written on the second visit.
      continue;
    } else {
      // Apostrophes inside a name are not doubled, so O'Brien's oak comes out as 'O'Brien's oak'
      // in the expected strings.
      s += "'" + n->Term + "'";
    }
    // A branch read without a length has length 1, so B in (A:0.5,B) prints bare, and so does a
    // branch written as B:1. The expected strings can't tell the two apart.
    if (n->Len != 1) s += fmt::format(":{}", n->Len);
    // The next entry is a sister unless it is a closing visit, so a comma is written only between
    // sisters, never before ")" or after the root.
    if (!stack.empty() && !closing.back()) s += ",";
  }
  return s;
}

// Turns success and failure into one string, so that a table needs a single expected column. Each
// tree gives a line of its ID and notation, which also shows whether the id was kept as "t" or
// numbered "t.1", "t.2".
std::string read(const std::string& in, treefile::Selection sel = {}) {
  auto trees = treefile::Read(in, sel, "t");
  if (!trees) return "error: " + trees.error().msg;
  std::string s;
  for (const auto& t : *trees) s += t.ID + " " + text(t) + "\n";
  return s;
}

struct readCase {
  const char* name;
  std::string in, want;
};

TEST(Read, TreeFiles) {
  // The inputs with zero bytes pass their length explicitly, because a string built from the bare
  // literal would end at the first zero; changing such a text means counting again. In the case
  // with a taxa block, tree one stands before the translate command, so 1, 2 and 3 are positions
  // in the taxa block, while tree two uses the table for 1 and takes A and 'C c' as names.
  const readCase cases[] = {
      {"one parenthetical tree keeps the id", "((A:0.5,B),C);", "t (('A':0.5,'B'),'C')\n"},
      {"several parenthetical trees, text between them skipped",
       "tree one = (A,B);\r\ntree two = [a (comment)] ((A,B)95:0.5,C):3;\n(C,'D  E'); trailing words",
       "t.1 ('A','B')\nt.2 (('A','B'):0.5,'C')\nt.3 ('C','D E')\n"},
      {"a quoted root label may hold what would end the tree", "((A,B),C)'root, (all)':0.1;\n(A,D);",
       "t.1 (('A','B'),'C')\nt.2 ('A','D')\n"},
      {"a tree without its semicolon still ends where the next opens", "(A,B)\n(C,D);",
       "t.1 ('A','B')\nt.2 ('C','D')\n"},
      {"NEXUS with a translate table out of order, quoted names with commas and apostrophes",
       "#NEXUS\n"
       "begin trees;\n"
       "  translate\n"
       "    3 'Smith, J.',\n"
       "    1 'O''Brien''s oak',\n"
       "    2 Nothofagus_alpina\n"
       "  ;\n"
       "  tree gen.0 = ((1:0.1,2:0.2):0.3,3:0.4);\n"
       "end;\n",
       "t (('O'Brien's oak':0.1,'Nothofagus alpina':0.2):0.3,'Smith, J.':0.4)\n"},
      {"comments before the equals sign and holding one, annotations with braces, rooting marks",
       "#nexus\n"
       "[written by hand = for a test]\n"
       "BEGIN TREES;\n"
       "Translate 1 A, 2 B, 3 C;\n"
       "TREE gen.0 [&B IgrBrlens = 1] = [&U] ((1[&rate={1.5,2}]:0.1[&len_95%HPD={0.01,0.2}],2:0.2)"
       "[&prob=0.9,set={1,2}]:0.3,3:0.4)[&root];\n"
       "tree * gen.1 = [&R] (1,(2,3));\n"
       "END;\n",
       "t.1 (('A':0.1,'B':0.2):0.3,'C':0.4)\nt.2 ('A',('B','C'))\n"},
      {"a byte-order mark and CR LF line ends; other blocks skipped, their words included",
       "\xEF\xBB\xBF#NEXUS\r\n"
       "begin mrbayes;\r\n  set autoclose=yes;\r\n  tree x = (bogus,tree);\r\nend;\r\n"
       "begin trees;\r\n\ttranslate 1 A,\r\n 2 B;\r\n\ttree a = (1,2);\r\nendblock;\r\n",
       "t ('A','B')\n"},
      {"an apostrophe inside double quotes in another program's block; a stray double quote",
       "#NEXUS\nbegin trees; tree x = (A,B); end;\n"
       "begin figtree;\n\tset title.text=\"Smith's beeches\";\n\tset x=\"a;\nend;\n"
       "begin trees; tree y = (A,C); end;\n",
       "t.1 ('A','B')\nt.2 ('A','C')\n"},
      {"tokens that are taxon names already, and names from the taxa block by number",
       "#NEXUS\nbegin taxa; dimensions ntax=3; taxlabels A 'B b' C_c; end;\n"
       "begin trees; tree one = (1,(2,3)); translate 1 A; tree two = (1,(A,'C c'));\nend;",
       "t.1 ('A',('B b','C c'))\nt.2 ('A',('A','C c'))\n"},
      {"a tree in a NEXUS file without a translate table keeps its names", "#NEXUS\nbegin trees; tree x = (A_a,B);end;",
       "t ('A a','B')\n"},
      {"an invalid byte reads the same in a translate table as in a tree",
       "#NEXUS\nbegin trees; translate 1 'A\xff'; tree x = (1,A\xff); end;", "t ('A\uFFFD','A\uFFFD')\n"},
      {"UTF-16 text", std::string("\xFF\xFE(\0A\0,\0B\0)\0;\0", 14),
       "error: (tree): line 1: a zero byte (is the file UTF-16? save it as UTF-8)"},
      {"a zero byte in a NEXUS file", std::string("#NEXUS\nbegin trees;\ntree x = (A,B\0);\nend;\n", 42),
       "error: (tree): line 3: a zero byte (is the file UTF-16? save it as UTF-8)"},
      {"no tree at all", "", "error: (tree): unexpected end of input"},
      {"an error in the second tree names it", "(A,B);(A);", "error: (tree 2): node 0 with too few descendants"},
      {"a tree whose \")\" is missing reads on to the end, and its \";\" shows where it should have ended",
       "(A,B);\n((A,'B;'),[;]C;\n((A,B),C);\n",
       "error: (tree 2): unexpected end of input (the \";\" on line 2 stands inside the tree's parentheses: a \")\" "
       "is missing before it?)"},
      {"the same in a NEXUS file", "#NEXUS\nbegin trees;\ntree a = ((A,B),C;\nend;\n",
       "error: (tree): unexpected end of input (the \";\" on line 3 stands inside the tree's parentheses: a \")\" "
       "is missing before it?)"},
      {"an unclosed tree without a \";\"", "((A,B),C", "error: (tree): unexpected end of input"},
      {"a NEXUS file without trees", "#NEXUS\nbegin taxa; taxlabels A B; end;", "error: (tree): no tree in the NEXUS file"},
      {"a token the translate table lacks", "#NEXUS\nbegin trees; translate 1 A, 2 B; tree x = (1,2); tree y = (1,3); end;",
       "error: (tree 2): taxon token 3 is not in the translate table"},
      {"a translate entry for a taxon the taxa block lacks",
       "#NEXUS\nbegin taxa; taxlabels A B; end;\nbegin trees;\ntranslate 1 A, 2 Z; tree x = (1,2); end;",
       "error: line 4: translate: token 2 names Z, which is not a taxon of the taxa block"},
      {"a taxon the taxa block lacks", "#NEXUS\nbegin taxa; taxlabels A B; end; begin trees; tree x = (A,4); end;",
       "error: (tree): taxon 4 is not in the taxa block"},
      {"a translate token given twice", "#NEXUS\nbegin trees; translate 1 A, 1 B; tree x = (1,2); end;",
       "error: line 2: translate: token 1 given twice"},
      {"a translate entry without its separator", "#NEXUS\nbegin trees; translate 1 A 2 B; tree x = (1,2); end;",
       "error: line 2: translate: expected \",\" or \";\" after token 1"},
      {"a NEXUS tree whose root closes before its last taxa",
       "#NEXUS\nbegin trees;\ntree x = ((A,B),C)'root, label':0.1[&h={1,2}];\ntree y = ((A,B),C),D;\nend;",
       "error: (tree 2): line 4: \",\" after the root: the parentheses do not balance"},
      {"a NEXUS tree with a parenthesis too many", "#NEXUS\nbegin trees; tree x = ((A,B),C));\nend;",
       "error: (tree): line 2: \")\" after the root: the parentheses do not balance"},
      {"a tree command without its equals sign", "#NEXUS\nbegin trees; tree x (A,B); end;",
       "error: line 2: tree x: expected \"=\""},
      {"nothing that opens a tree after the equals sign", "#NEXUS\nbegin trees;\ntree x = ;\ntree y = (A,B); end;",
       "error: line 3: tree x: expected \"(\" after \"=\""},
      {"a comment that never closes", "#NEXUS\nbegin trees; [open\ntree x = (A,B); end;",
       "error: line 2: comment without its closing \"]\""},
      {"a quote that never closes", "#NEXUS\nbegin trees; translate 1 'A, 2 B; end;",
       "error: line 2: quoted name without its closing quote"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.want) << c.name;
}

TEST(Read, KeepsTheChosenTreesAndChecksTheOthers) {
  std::string five = "(A,B);(A,C);(A,D);(A,E);(A,F);";
  treefile::Selection sel;
  sel.Burnin = 1;
  sel.Every = 2;
  // The burn-in drops B's tree, and every second one of C, D, E, F leaves C and E.
  EXPECT_EQ(read(five, sel), "t.1 ('A','C')\nt.2 ('A','E')\n");
  // Burnin and Every stay set, so only C's tree is left, and as the only one it is called plain
  // "t". The same sel serves the last check, where the burn-in covers the broken tree.
  sel.Max = 1;
  EXPECT_EQ(read(five, sel), "t ('A','C')\n");
  // A broken tree in the burn-in is still an error: the file is not what its writer meant.
  EXPECT_EQ(read("(A);" + five, sel), "error: (tree): node 0 with too few descendants");
}

// An empty err marks a case that must succeed and give want; otherwise only the message is
// compared and want is ignored.
struct selectCase {
  int64_t count, burnin;
  bool percent;
  int64_t every, max;
  std::vector<int64_t> want;
  std::string err;
};

// The weight written before each kept tree, as credible sets and consensus programs write them.
TEST(Read, WeightsOfTheKeptTrees) {
  // The weights follow the kept trees, not the file: with a burn-in of 1, weights 1, 2, 3 become
  // 2, 3. The fraction 3/10 gives 0.3, and a quoted title holding [&W 9] leaves its tree at 1.
  struct Case {
    const char* name;
    std::string in;
    treefile::Selection sel;
    std::vector<double> want;
  } cases[] = {
      {"NEXUS, after the equals sign; a title is no comment",
       "#NEXUS\nbegin trees; translate 1 A, 2 B, 3 C;\n"
       "tree tree_1 [p = 0.7, P = 0.7] = [&W 0.7] ((1,2),3);\n"
       "tree tree_2 [p = 0.3, P = 1.0] = [&w 3/10] ((1,3),2);\n"
       "tree 'a [&W 9]' = [&U] ((2,3),1);\nend;",
       {}, {0.7, 0.3, 1}},
      {"parenthetical trees; a comment inside a tree or another annotation is no weight",
       "[&W 2] ((A,B),C);\n[&Wx 5][&R] ((A,C)[&W 4],B);\n[&W] (A,B);\n[&W two] (A,B);", {}, {2, 1, NAN, NAN}},
      {"only the trees kept", "[&W 1](A,B); [&W 2](A,C); [&W 3](A,D);", {.Burnin = 1}, {2, 3}},
  };
  for (const Case& c : cases) {
    // Starts with a leftover value, so the size check fails if Read appends to the vector instead
    // of replacing its contents.
    std::vector<double> w = {9};
    auto trees = treefile::Read(c.in, c.sel, "t", &w);
    ASSERT_TRUE(trees) << c.name << ": " << trees.error().msg;
    ASSERT_EQ(w.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < w.size(); i++) {
      // NaN is unequal even to itself, so an expected NaN needs its own check.
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(w[i])) << c.name << " " << i;
      } else {
        EXPECT_DOUBLE_EQ(w[i], c.want[i]) << c.name << " " << i;
      }
    }
  }
}

TEST(Select, BurninEveryAndMax) {
  // With 1001 trees and 10 percent, 100.1 rounds down to 100, and steps of 100 reach position
  // 1000, the last one. With 3 trees and 99 percent, 2.97 rounds down to 2, so one tree survives.
  // A step of INT64_MAX from position 1 would overflow if it were simply added, yet must give just
  // {1}.
  const selectCase cases[] = {
      {5, 0, false, 1, 0, {0, 1, 2, 3, 4}, ""},
      {5, 2, false, 1, 0, {2, 3, 4}, ""},
      {10, 25, true, 1, 0, {2, 3, 4, 5, 6, 7, 8, 9}, ""},  // 2.5 trees round down to 2
      {10, 25, true, 3, 0, {2, 5, 8}, ""},
      {10, 0, false, 4, 2, {0, 4}, ""},
      {1001, 10, true, 100, 0, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, ""},
      {3, 99, true, 1, 0, {2}, ""},
      {4, 1, false, INT64_MAX, 0, {1}, ""},
      {5, 5, false, 1, 0, {}, "the burn-in drops all 5 trees of the file"},
      {1, 100, true, 1, 0, {}, "the burn-in drops all 1 tree of the file"},
      {5, 0, false, 0, 0, {}, "--every must be at least 1"},
  };
  for (const auto& c : cases) {
    treefile::Selection sel{.Burnin = c.burnin, .Percent = c.percent, .Every = c.every, .Max = c.max};
    auto got = treefile::Select(c.count, sel);
    if (c.err.empty()) {
      // The message is evaluated only when the assertion fails, so error() is not called on a
      // successful result.
      ASSERT_TRUE(got) << got.error().msg;
      EXPECT_EQ(*got, c.want) << c.count << " " << c.burnin;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().msg, c.err);
    }
  }
}

TEST(ParseBurnin, CountsAndPercents) {
  const std::pair<const char*, const char*> cases[] = {
      {"250", "250 trees"}, {"25%", "25 percent"}, {"0%", "0 percent"}, {"100%", "100 percent"},
      {"101%", "invalid burn-in \"101%\""}, {"-1", "invalid burn-in \"-1\""}, {"x", "invalid burn-in \"x\""},
      {"%", "invalid burn-in \"%\""}, {"2.5%", "invalid burn-in \"2.5%\""}, {"0.25", "invalid burn-in \"0.25\""},
  };
  // The ending shared by the error messages, cut off before comparing so that the table holds only
  // the part that varies.
  const std::string forms = " (a number of trees, or a whole percentage such as 25%)";
  for (const auto& [in, want] : cases) {
    auto s = treefile::ParseBurnin(in, {});
    std::string got = s ? fmt::format("{} {}", s->Burnin, s->Percent ? "percent" : "trees") : s.error().msg;
    if (!s) {
      // Must come before the resize: it guarantees that got is at least as long as forms, so the
      // subtraction can't wrap.
      ASSERT_TRUE(got.ends_with(forms)) << got;
      got.resize(got.size() - forms.size());
    }
    EXPECT_EQ(got, want) << in;
  }
}

// The outgroup is a comma-separated list for ParseNames. The want field is a tree as text() writes
// it in the first test below and an error message in the second.
struct rootCase {
  const char* name;
  std::string tree, outgroup, want;
};

TEST(Root, OnTheBranchOfTheOutgroup) {
  // Rooting ((A:1,B:2):3,(C:4,D:5):6) on D halves its branch of 5 into 2.5 and 2.5, and the old
  // root's branches 3 and 6 join into one of 9. When C,D is asked for, the root already lies
  // there, so 3 and 6 stay as they are instead of being evened out to 4.5 each.
  const rootCase cases[] = {
      {"an unrooted tree of three descendants at the root", "(A:1,B:2,(C:3,D:4):6);", "A",
       "('A':0.5,('B':2,('C':3,'D':4):6):0.5)"},
      {"a rooted tree rooted elsewhere: the old root goes, its two branches one", "((A:1,B:2):3,(C:4,D:5):6);", "D",
       "('D':2.5,('C':4,('A','B':2):9):2.5)"},
      {"a tree already rooted there is kept as written", "((A:1,B:2):3,(C:4,D:5):6);", "C,D",
       "(('A','B':2):3,('C':4,'D':5):6)"},
      {"the outgroup may be the side that holds the root", "((A,B),C,(D,E));", "A,B,C",
       "((('A','B'),'C'):0.5,('D','E'):0.5)"},
      {"names with underscores are the names with blanks", "(Homo_sapiens,B,(C,D));", "Homo_sapiens",
       "('Homo sapiens':0.5,('B',('C','D')):0.5)"},
  };
  for (const auto& c : cases) {
    auto trees = treefile::Read(c.tree, {}, "t");
    ASSERT_TRUE(trees) << c.name;
    auto names = treefile::ParseNames(c.outgroup);
    ASSERT_TRUE(names) << c.name;
    // Changes the tree in place, so text() below also checks that the nodes were numbered again
    // correctly.
    auto ok = treefile::Root((*trees)[0], *names);
    EXPECT_EQ(ok ? text((*trees)[0]) : "error: " + ok.error().msg, c.want) << c.name;
  }
}

TEST(Root, RefusesWhatIsNotOneSideOfABranch) {
  // These trees all read without error; it is Root that refuses them. In ((A,B),(C,D),E) no single
  // branch has A and C on one side and B, D and E on the other.
  const rootCase cases[] = {
      {"not a terminal", "((A,B),C);", "Z", "outgroup Z is not a terminal of tree t"},
      {"a terminal twice", "((A,B),A);", "A", "outgroup A stands twice in tree t"},
      {"not one side of a branch", "((A,B),(C,D),E);", "A,C",
       "the outgroup (A, C) is not one side of a branch of tree t"},
      {"every terminal", "((A,B),C);", "A,B,C", "the outgroup holds every terminal of tree t"},
  };
  for (const auto& c : cases) {
    auto trees = treefile::Read(c.tree, {}, "t");
    ASSERT_TRUE(trees) << c.name;
    // The names are dereferenced without a check, so each outgroup in this table must be a list
    // that ParseNames accepts.
    auto ok = treefile::Root((*trees)[0], *treefile::ParseNames(c.outgroup));
    ASSERT_FALSE(ok) << c.name;
    EXPECT_EQ(ok.error().msg, c.want) << c.name;
  }
  EXPECT_EQ(treefile::ParseNames("A,,B").error().msg, "empty name in \"A,,B\"");
}

}  // namespace
