// tr.ls and tr.in as a user meets them: the ranmor binary run in a scratch folder.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::Outcome;
using harness::Scratch;

// A command that fails before it reads its standard input closes the pipe the harness is still writing
// the input into; that must not end the test.
const bool kNoSigpipe = (std::signal(SIGPIPE, SIG_IGN), true);

const char* kHeader = "Tree\tNode\tAncestor\tLength\tTerminal\r\n";

// Runs ranmor through the shell, for what the harness cannot arrange: a file-size limit, a full device.
Outcome shell(const Scratch& dir, const std::string& setup, const std::string& args, const std::string& redirect) {
  Scratch logs;
  std::string cmd = "cd '" + dir.Dir().string() + "' && " + setup + " exec '" + harness::Binary() + "' " + args +
                    " " + redirect + " 2>'" + (logs.Dir() / "err").string() + "'";
  int status = std::system(cmd.c_str());
  Outcome o;
  o.err = logs.Get("err");
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

struct lsCase {
  const char* name;
  std::vector<std::string> files;  // name, text, name, text...
  std::string out, err;
  int code;
};

TEST(TrLs, ListsTreesInTheOrderTheyFirstAppear) {
  const lsCase cases[] = {
      {"no trees.tab", {}, "", "tr.ls: open trees.tab: no such file or directory\n", 1},
      {"header only", {"trees.tab", "Tree\tNode\tAnc\tTerm\n"}, "", "", 0},
      {"interleaved trees",
       {"trees.tab", "tree\tnode\tanc\tterm\nb\tr\t-1\t\na\tr\t-1\t\nb\tx\tr\tX\na\tx\tr\tX\n"},
       "b\na\n",
       "",
       0},
      {"a broken table", {"trees.tab", "tree\tnode\tanc\tterm\nt\tx\tr\tX\n"}, "",
       "tr.ls: (tree) row 1: ancestor r of node id x (tree t) not found\n", 1},
  };
  for (const auto& c : cases) {
    Scratch dir;
    for (size_t i = 0; i + 1 < c.files.size(); i += 2) dir.Put(c.files[i], c.files[i + 1]);
    Outcome o = harness::Run(dir.Dir(), {"tr.ls", "ignored"});
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(o.code, c.code) << c.name;
  }
}

TEST(TrLs, ReportsAFullStandardOutput) {
  Scratch dir;
  dir.Put("trees.tab", "tree\tnode\tanc\tterm\nt\tr\t-1\t\n");
  Outcome o = shell(dir, "", "tr.ls", ">/dev/full");
  EXPECT_EQ(o.err, "tr.ls: write /dev/stdout: no space left on device\n");
  EXPECT_EQ(o.code, 1);
}

TEST(TrIn, CreatesTheTableThenAppendsWithoutTouchingEarlierTrees) {
  Scratch dir;
  Outcome o = harness::Run(dir.Dir(), {"tr.in", "first"}, "tree x = ((Homo_sapiens:0.5,'Pan  troglodytes':2)95:1e-1,Gorilla);");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  std::string first = std::string(kHeader) +
                      "first\t0\t-1\t1.000000\t\r\n"
                      "first\t1\t0\t0.100000\t\r\n"
                      "first\t2\t1\t0.500000\tHomo sapiens\r\n"
                      "first\t3\t1\t2.000000\tPan troglodytes\r\n"
                      "first\t4\t0\t1.000000\tGorilla\r\n";
  EXPECT_EQ(dir.Get("trees.tab"), first);

  dir.Put("second.tre", "(A,B);");
  o = harness::Run(dir.Dir(), {"tr.in", "-i", "second.tre", "second", "ignored"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(dir.Get("trees.tab"), first +
                                      "second\t0\t-1\t1.000000\t\r\n"
                                      "second\t1\t0\t1.000000\tA\r\n"
                                      "second\t2\t0\t1.000000\tB\r\n");
  EXPECT_EQ(harness::Run(dir.Dir(), {"tr.ls"}).out, "first\nsecond\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"second.tre", "trees.tab"}));
}

TEST(TrIn, RewritesAnOldTableInTheStandardForm) {
  Scratch dir;
  dir.Put("trees.tab",
          "Extra\tTerm\tParent\tLen\tNode\tTree\n"
          "e\tx\txx\t5\tr\told\n"
          "e\t  Two   words \tr\t0.25\ta\told\n"
          "e\tB\tr\t-3\tb\told\n"
          "e\tC\tr\t1\tc\t\n");
  Outcome o = harness::Run(dir.Dir(), {"tr.in", "new"}, "(A,B)");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(dir.Get("trees.tab"), std::string(kHeader) +
                                      "old\tr\t-1\t1.000000\t\r\n"
                                      "old\ta\tr\t0.250000\tTwo words\r\n"
                                      "old\tb\tr\t1.000000\tB\r\n"
                                      "new\t0\t-1\t1.000000\t\r\n"
                                      "new\t1\t0\t1.000000\tA\r\n"
                                      "new\t2\t0\t1.000000\tB\r\n");
}

struct failCase {
  const char* name;
  std::vector<std::string> args;
  std::string input, err;
};

// Every failure leaves trees.tab as it was and no temporary file behind.
TEST(TrIn, FailuresLeaveTheTableAlone) {
  const std::string table = std::string(kHeader) + "old\t0\t-1\t1.000000\t\r\nold\t1\t0\t1.000000\tA\r\n";
  const failCase cases[] = {
      {"no tree ID", {"tr.in"}, "(A,B)", "tr.in: expecting tree ID\n"},
      {"an empty tree ID would be read back as nothing", {"tr.in", ""}, "(A,B)", "tr.in: expecting tree ID\n"},
      {"tree ID in use", {"tr.in", "old"}, "(A,B)", "tr.in: tree ID already used\n"},
      {"no input file", {"tr.in", "-i", "missing.tre", "new"}, "", "tr.in: open missing.tre: no such file or directory\n"},
      {"too few descendants", {"tr.in", "new"}, "((A,B))", "tr.in: (tree): node 0 with too few descendants\n"},
      {"no tree at all", {"tr.in", "new"}, "", "tr.in: (tree): unexpected end of input\n"},
      {"unclosed group", {"tr.in", "new"}, "((A,B),C", "tr.in: (tree): unexpected end of input\n"},
      {"bad length", {"tr.in", "new"}, "(A:1..2,B)", "tr.in: (tree): invalid branch length \"1..2\"\n"},
  };
  for (const auto& c : cases) {
    Scratch dir;
    dir.Put("trees.tab", table);
    Outcome o = harness::Run(dir.Dir(), c.args, c.input);
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(dir.Get("trees.tab"), table) << c.name;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"trees.tab"}) << c.name;
  }
}

TEST(TrIn, ABrokenTableIsReportedAndKept) {
  Scratch dir;
  const std::string table = "tree\tnode\tanc\tlen\nt\tr\t-1\t1\n";
  dir.Put("trees.tab", table);
  Outcome o = harness::Run(dir.Dir(), {"tr.in", "new"}, "(A,B)");
  EXPECT_EQ(o.err, "tr.in: header (tree): incomplete header: no \"Terminal\" column; the header has 4 fields \"tree\", \"node\", \"anc\", \"len\"\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(dir.Get("trees.tab"), table);
}

// A write that fails part-way (here the file-size limit; a full disk is the same) must not cost the trees
// the table held.
TEST(TrIn, AFailedWriteKeepsTheOldTable) {
  Scratch dir;
  std::string table = kHeader;
  table += "big\t0\t-1\t1.000000\t\r\n";
  for (int i = 1; i <= 2000; i++) table += "big\t" + std::to_string(i) + "\t0\t1.000000\tTerminal " + std::to_string(i) + "\r\n";
  dir.Put("trees.tab", table);
  dir.Put("new.tre", "(A,B)");
  Outcome o = shell(dir, "ulimit -f 16 && trap '' XFSZ &&", "tr.in -i new.tre new", ">/dev/null");
  EXPECT_EQ(o.err, "tr.in: write trees.tab: file too large\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(dir.Get("trees.tab"), table);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"new.tre", "trees.tab"}));
}

TEST(TrIn, Help) {
  Outcome o = harness::Run(Scratch().Dir(), {"help", "tr.in"});
  EXPECT_EQ(o.out,
            "usage:\n"
            "\n"
            "    ranmor tr.in [-i|--input file] tree-id\n"
            "\n"
            "Tr.in reads a tree in parenthetical notation, assuming that each terminal is\n"
            "stored by its name (underline character will be transformed into space), and\n"
            "prints in as a tab table that contains the tree.\n"
            "\n"
            "The output file, has the following columns:\n"
            "\tTree\t\tTree identifier\n"
            "\tNode\t\tNode identifier\n"
            "\tAncestor\tIdentifier of the ancestor of the node\n"
            "\tTerminal\tThe name of the terminal taxon\n"
            "\tLength\t\tThe length of the branch\n"
            "The table must be sorted in a form that each node is read only after its\n"
            "ancestor was already readed.\n"
            "\n"
            "By default, the tree is read from the standard input. The tree must be in\n"
            "parenthetical format, without any header (such as 'tread' or 'tree ='). Only\n"
            "one tree will be read from the input.\n"
            "\n"
            "Options are:\n"
            "\n"
            "    -i file\n"
            "    --input file\n"
            "      If defined, the tree in parenthetical format will read from the\n"
            "      indicated file, instead of the standard input.\n"
            "\n"
            "    tree-id\n"
            "      Set the id of the tree.\n"
            "\n");
  EXPECT_EQ(o.code, 0);
}

}  // namespace
