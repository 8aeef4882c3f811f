// tr.ls and tr.in as a user meets them: the ranmor binary run in a scratch folder.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

// The form in which tr.in is expected to write the table whatever form it read: these five columns
// in this order, with CR LF line ends. Tests that expect or build such a table start from it, so a
// change of column order here must go with their rows.
const char* kHeader = "Tree\tNode\tAncestor\tLength\tTerminal\r\n";

// Runs ranmor through the shell, for what the harness cannot arrange: a file-size limit, a full device.
Outcome shell(const Scratch& dir, const std::string& setup, const std::string& args, const std::string& redirect) {
  // Standard error goes to a folder of its own, since tests compare dir.List() with the exact
  // files that may be left in dir.
  Scratch logs;
  // setup is pasted in front of exec, so a non-empty one must end in its own "&&"; an empty one
  // leaves "cd ... && exec ...". exec replaces the shell with ranmor, which keeps the limits and
  // ignored signals that setup put in place. args is unquoted and so split by the shell, while the
  // paths stand in single quotes.
  std::string cmd = "cd '" + dir.Dir().string() + "' && " + setup + " exec '" + harness::Binary() + "' " + args +
                    " " + redirect + " 2>'" + (logs.Dir() / "err").string() + "'";
  int status = std::system(cmd.c_str());
  // o.out is not filled in, as standard output goes wherever redirect sends it; callers can check
  // only err and code.
  Outcome o;
  o.err = logs.Get("err");
  // std::system gives a wait status, not an exit code. A run killed by a signal has no exit code
  // and becomes -1, which none of the expected codes matches.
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
  // A missing table is an error, but one with only a header is an empty list and a success. The
  // interleaved rows belong to b, a, b, a, so the expected list is "b" then "a": neither sorted
  // nor with repeats.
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
    // The files come in pairs, so i steps by two: c.files[i] is the name and c.files[i + 1] its
    // text. An empty list makes no file, which is how the first case gets a folder without
    // trees.tab.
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
  // /dev/full opens normally and refuses each write with "no space left", so the error can show up
  // as late as the last flush of buffered output. The command still has to notice it and exit with
  // 1.
  Outcome o = shell(dir, "", "tr.ls", ">/dev/full");
  EXPECT_EQ(o.err, "tr.ls: write /dev/stdout: no space left on device\n");
  EXPECT_EQ(o.code, 1);
}

TEST(TrIn, CreatesTheTableThenAppendsWithoutTouchingEarlierTrees) {
  Scratch dir;
  // One text for several rules: "tree x =" before the first parenthesis is skipped, the group's
  // label 95 is dropped, 1e-1 is read as 0.1, and Gorilla, which has no length, gets 1. The
  // underscore becomes a blank and the two blanks inside the quotes become one. Nodes are numbered
  // from the root, each before its descendants.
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
  // The option stands before the tree ID; the plain word after the ID changes nothing.
  o = harness::Run(dir.Dir(), {"tr.in", "-i", "second.tre", "second", "ignored"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  // The expected text begins with the bytes of the first import, so the second may add rows only
  // after them.
  EXPECT_EQ(dir.Get("trees.tab"), first +
                                      "second\t0\t-1\t1.000000\t\r\n"
                                      "second\t1\t0\t1.000000\tA\r\n"
                                      "second\t2\t0\t1.000000\tB\r\n");
  EXPECT_EQ(harness::Run(dir.Dir(), {"tr.ls"}).out, "first\nsecond\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"second.tre", "trees.tab"}));
}

TEST(TrIn, RewritesAnOldTableInTheStandardForm) {
  Scratch dir;
  // The columns stand in another order under other accepted names, with an Extra column that has
  // no place in the standard form. The expected result gives the root r ancestor -1, length 1 and
  // no name, turns the length -3 into 1, tidies the blanks of "Two   words" and leaves out row c,
  // whose tree field is empty.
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
  // The two trees already here serve different cases: "old" collides with a single tree of that
  // ID, while "set.2" collides only with the second ID that a file of three trees imported as
  // "set" would get.
  const std::string table = std::string(kHeader) + "old\t0\t-1\t1.000000\t\r\nold\t1\t0\t1.000000\tA\r\n" +
                            "set.2\t0\t-1\t1.000000\t\r\nset.2\t1\t0\t1.000000\tA\r\n";
  // Tree a is good and tree b uses token 3, which is neither a key nor a name of the translate
  // table. The failure comes after a whole tree has been read, so the case also shows that the
  // good tree is not added on its own.
  const std::string nexus = "#NEXUS\nbegin trees;\ntranslate 1 A, 2 B;\ntree a = (1,2);\ntree b = (1,3);\nend;\n";
  // In "(A,B)C,D);" the root ends at the first ")", the label C is stepped over and the "," is
  // refused. The prefix "(tree 2)" counts trees in the file, and a first tree gets plain "(tree)".
  // The long name is 64 << 20 = 67108864 bytes, the whole limit by itself, so the identifiers
  // beside it take the row over. Outgroup A,C fails because each of the groups (A,B) and (C,D)
  // holds just one of the two, so no branch has both alone on one side.
  const failCase cases[] = {
      {"no tree ID", {"tr.in"}, "(A,B)", "tr.in: expecting tree ID\n"},
      {"an empty tree ID would be read back as nothing", {"tr.in", ""}, "(A,B)", "tr.in: expecting tree ID\n"},
      {"tree ID in use", {"tr.in", "old"}, "(A,B)", "tr.in: tree ID already used\n"},
      {"no input file", {"tr.in", "-i", "missing.tre", "new"}, "", "tr.in: open missing.tre: no such file or directory\n"},
      {"too few descendants", {"tr.in", "new"}, "((A,B))", "tr.in: (tree): node 0 with too few descendants\n"},
      {"no tree at all", {"tr.in", "new"}, "", "tr.in: (tree): unexpected end of input\n"},
      {"unclosed group", {"tr.in", "new"}, "((A,B),C", "tr.in: (tree): unexpected end of input\n"},
      {"bad length", {"tr.in", "new"}, "(A:1..2,B)", "tr.in: (tree): invalid branch length \"1..2\"\n"},
      // The root closes before D: D would be lost.
      {"a group the root did not close", {"tr.in", "new"}, "(A,B)C,D);",
       "tr.in: (tree): \",\" after the root: the parentheses do not balance\n"},
      {"one parenthesis too many", {"tr.in", "new"}, "(A,B);((A,B),C));",
       "tr.in: (tree 2): \")\" after the root: the parentheses do not balance\n"},
      {"a carriage return in the tree ID would not read back", {"tr.in", "a\rb"}, "(A,B)",
       "tr.in: tree ID \"a\\rb\" holds a carriage return or a line feed, which trees.tab cannot keep\n"},
      {"a line feed too", {"tr.in", "a\nb"}, "(A,B)",
       "tr.in: tree ID \"a\\nb\" holds a carriage return or a line feed, which trees.tab cannot keep\n"},
      {"a terminal name longer than a row of the table may be", {"tr.in", "new"},
       "(A,'" + std::string(64 << 20, 'x') + "')",
       "tr.in: node 2 (tree new): its identifiers and name are too long for a row of trees.tab (at most 67108864 "
       "bytes)\n"},
      {"an ID of the set already used", {"tr.in", "set"}, "(A,B);(A,C);(A,D);", "tr.in: tree ID set.2 already used\n"},
      {"a token the translate table lacks, in the second tree", {"tr.in", "new"}, nexus,
       "tr.in: (tree 2): taxon token 3 is not in the translate table\n"},
      {"a translate entry for a taxon the taxa block lacks", {"tr.in", "new"},
       "#NEXUS\nbegin taxa; taxlabels A B; end;\nbegin trees; translate 1 A, 2 C; tree a = (1,2); end;",
       "tr.in: line 3: translate: token 2 names C, which is not a taxon of the taxa block\n"},
      {"a burn-in of every tree", {"tr.in", "--burnin", "3", "new"}, "(A,B);(A,C);(A,D);",
       "tr.in: the burn-in drops all 3 trees of the file\n"},
      {"a burn-in that is no number", {"tr.in", "--burnin", "10 %", "new"}, "(A,B)",
       "tr.in: invalid burn-in \"10 %\" (a number of trees, or a whole percentage such as 25%)\n"},
      {"every 0th tree", {"tr.in", "--every", "0", "new"}, "(A,B)", "tr.in: --every must be at least 1\n"},
      {"a negative most", {"tr.in", "--max", "-1", "new"}, "(A,B)", "tr.in: --max must be 0 (all trees) or more\n"},
      {"the table itself as the tree file", {"tr.in", "-i", "./trees.tab", "new"}, "",
       "tr.in: output trees.tab is the input ./trees.tab: read the trees from another file\n"},
      {"an outgroup that is not a terminal", {"tr.in", "--outgroup", "A,Z", "new"}, "(A,(B,C));(A,(B,D));",
       "tr.in: outgroup Z is not a terminal of tree new.1\n"},
      {"an outgroup that is not one side of a branch", {"tr.in", "--outgroup", "A,C", "new"}, "((A,B),(C,D),E)",
       "tr.in: the outgroup (A, C) is not one side of a branch of tree new\n"},
  };
  for (const auto& c : cases) {
    Scratch dir;
    // Each case starts from a fresh folder and the same table, so no case depends on what another
    // one did.
    dir.Put("trees.tab", table);
    Outcome o = harness::Run(dir.Dir(), c.args, c.input);
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(dir.Get("trees.tab"), table) << c.name;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"trees.tab"}) << c.name;
  }
}

struct setCase {
  const char* name;
  std::vector<std::string> args;
  // What tr.ls prints after the import, which shows both how many trees were kept and the IDs they
  // got.
  std::string ls;
};

// A posterior sample as a Bayesian program writes it: a translate table, annotations, CR LF.
const char* kPosterior =
    "#NEXUS\r\n"
    "[ID: 0123]\r\n"
    "begin trees;\r\n"
    "   translate\r\n"
    "      2 'Nothofagus alpina',\r\n"
    "      1 Nothofagus_obliqua,\r\n"
    "      3 Fuscospora;\r\n"
    "   tree gen.0 = [&U] ((1:0.1,2:0.2):0.3,3:0.4);\r\n"
    "   tree gen.100 [&lnP=-10.5] = [&U] ((1:0.2[&rate={1,2}],3:0.2):0.3,2:0.4);\r\n"
    "   tree gen.200 = [&U] ((1:0.3,2:0.2):0.3,3:0.4);\r\n"
    "   tree gen.300 = [&U] ((2:0.4,3:0.2):0.3,1:0.4);\r\n"
    "   tree gen.400 = [&U] ((1:0.5,2:0.2):0.3,3:0.4);\r\n"
    "end;\r\n";

TEST(TrIn, ImportsTheChosenTreesOfASet) {
  // kPosterior holds five trees. A burn-in of 2 leaves three. 50% drops 5 * 50 / 100 = 2 in whole
  // numbers, and every second tree from there is the third and the fifth, giving two. IDs number
  // the kept trees, not their places in the file, and a single kept tree gets the bare ID without
  // ".1".
  const setCase cases[] = {
      {"all trees", {"tr.in", "-i", "p.nex", "post"}, "post.1\npost.2\npost.3\npost.4\npost.5\n"},
      {"a burn-in of trees", {"tr.in", "--burnin", "2", "-i", "p.nex", "post"}, "post.1\npost.2\npost.3\n"},
      {"a burn-in in percent, rounded down, then every second", {"tr.in", "--burnin", "50%", "--every", "2", "-i", "p.nex", "post"},
       "post.1\npost.2\n"},
      {"at most one tree keeps the ID", {"tr.in", "--max", "1", "-i", "p.nex", "post"}, "post\n"},
  };
  for (const auto& c : cases) {
    Scratch dir;
    dir.Put("p.nex", kPosterior);
    Outcome o = harness::Run(dir.Dir(), c.args);
    EXPECT_EQ(o.err, "") << c.name;
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(harness::Run(dir.Dir(), {"tr.ls"}).out, c.ls) << c.name;
  }
  // The trees kept are the right ones, named through the translate table.
  Scratch dir;
  dir.Put("p.nex", kPosterior);
  // 60% of five trees drops three, so gen.300 and gen.400 remain as post.1 and post.2. The
  // translate table lists token 2 before token 1, so the names below come out right only when
  // tokens are looked up by key and not by their position.
  harness::Run(dir.Dir(), {"tr.in", "--burnin", "60%", "-i", "p.nex", "post"});
  EXPECT_EQ(dir.Get("trees.tab"), std::string(kHeader) +
                                      "post.1\t0\t-1\t1.000000\t\r\n"
                                      "post.1\t1\t0\t0.300000\t\r\n"
                                      "post.1\t2\t1\t0.400000\tNothofagus alpina\r\n"
                                      "post.1\t3\t1\t0.200000\tFuscospora\r\n"
                                      "post.1\t4\t0\t0.400000\tNothofagus obliqua\r\n"
                                      "post.2\t0\t-1\t1.000000\t\r\n"
                                      "post.2\t1\t0\t0.300000\t\r\n"
                                      "post.2\t2\t1\t0.500000\tNothofagus obliqua\r\n"
                                      "post.2\t3\t1\t0.200000\tNothofagus alpina\r\n"
                                      "post.2\t4\t0\t0.400000\tFuscospora\r\n");
}

// Arguments after the tree ID are not options, and are ignored; one written as an option (a burn-in put
// after the ID) is refused, since the trees it meant to leave out would be imported.
TEST(TrIn, RefusesAnOptionAfterTheTreeID) {
  // In each case args[2] exists, and the checks below use it as the case's label: "--burnin",
  // "extra" and "2".
  const struct {
    std::vector<std::string> args;
    // 2 for a command line that is refused, unlike the 1 that the failures in
    // FailuresLeaveTheTableAlone give.
    int code;
    std::string err, ls;  // the first line of standard error
  } cases[] = {
      {{"tr.in", "post", "--burnin", "2"}, 2,
       "\"--burnin\" after the tree ID \"post\" is not read as an option, nor what follows it: give the options "
       "before the tree ID",
       ""},
      {{"tr.in", "post", "extra", "-"}, 0, "", "post.1\npost.2\npost.3\n"},
      {{"tr.in", "--burnin", "2", "post"}, 0, "", "post\n"},
  };
  for (const auto& c : cases) {
    Scratch dir;
    Outcome o = harness::Run(dir.Dir(), c.args, "(A,B);\n(A,C);\n(B,C);\n");
    EXPECT_EQ(o.code, c.code) << c.args[2];
    // Only the first line is compared, so text printed after it is not checked. When standard
    // error is empty, find gives npos and substr returns the empty string whole.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err) << c.args[2];
    // The refused command must leave no table, and tr.ls without a table is an error, so the file
    // is looked for first. With a burn-in of 2 out of three trees just one is kept, hence "post"
    // and not "post.1".
    EXPECT_EQ(dir.Has("trees.tab") ? harness::Run(dir.Dir(), {"tr.ls"}).out : "", c.ls) << c.args[2];
  }
}

// Trees imported as read, with a warning of what trees.tab does not keep as written. trees.tab keeps no
// weight, so trees weighed differently are warned of (a summary counts each once); equal weights, one
// tree, or different weights only among trees left out are no cause. A name with a blank, neither quoted
// nor written with underscores, is read as two terminals: the first such pair of a kept tree is named.
TEST(TrIn, WarnsOfWhatTreesDoNotKeepAsWritten) {
  const std::string warning = "tr.in: warning: the trees carry different weights ([&W ...]), which trees.tab does "
                              "not keep: a summary over them counts each tree once\n";
  // pair starts with the tree's ID, as in "s: \"A\" and \"B\"", since the words before it are
  // added here. The ID is the one the tree gets in the table, so the third of three kept trees is
  // s.3.
  auto joined = [](const std::string& pair) {
    return "tr.in: warning: tree " + pair +
           " stand without a comma between them and were read as two terminals; write a name with blanks in "
           "quotes or with underscores ('Puma concolor' or Puma_concolor)\n";
  };
  // A tree without a [&W] comment weighs 1, so a single 0.5 beside it is a difference, while 1/2
  // and 0.5 are equal. "x" is read as NaN, which has a message of its own. In the translate case
  // the terminals are renamed before the warning is made, so it names Puma and concolor and not
  // the tokens 1 and 2.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string in, err;
  } cases[] = {
      {"a credible set", {"tr.in", "s"},
       "#NEXUS\nbegin trees;\ntree tree_1 [p = 0.8] = [&W 0.8] ((A,B),C);\ntree tree_2 [p = 0.2] = [&W 0.2] "
       "((A,C),B);\nend;\n",
       warning},
      {"a weight on one tree only", {"tr.in", "s"}, "((A,B),C);\n[&W 0.5] ((A,C),B);\n", warning},
      {"equal weights", {"tr.in", "s"}, "[&W 1/2] ((A,B),C);\n[&W 0.5] ((A,C),B);\n", ""},
      {"one tree, whatever its weight", {"tr.in", "s"}, "[&W x] ((A,B),C);\n", ""},
      {"weights that are no numbers", {"tr.in", "s"}, "[&W x] ((A,B),C);\n[&W x] ((A,C),B);\n",
       "tr.in: warning: the trees carry weights ([&W ...]) that are no numbers, which trees.tab does not keep: a "
       "summary over them counts each tree once\n"},
      {"different weights only in the burn-in", {"tr.in", "--burnin", "1", "s"},
       "[&W 0.1] ((A,B),C);\n[&W 0.5] ((A,C),B);\n[&W 0.5] ((B,C),A);\n", ""},
      {"a blank in a name", {"tr.in", "s"}, "((Puma concolor,B),C);", joined("s: \"Puma\" and \"concolor\"")},
      {"with lengths", {"tr.in", "s"}, "((A:1 B:2,C:1),D:1);", joined("s: \"A\" and \"B\"")},
      {"the second tree of a file", {"tr.in", "s"}, "((A,B),C);\n((A,C),B);\n((A B),C);\n",
       joined("s.3: \"A\" and \"B\"")},
      {"a NEXUS translate table", {"tr.in", "s"},
       "#NEXUS\nbegin trees;\ntranslate 1 Puma, 2 concolor, 3 C;\ntree a = ((1 2),3);\nend;\n",
       joined("s: \"Puma\" and \"concolor\"")},
      {"only in the burn-in", {"tr.in", "--burnin", "1", "s"}, "((A B),C);\n((A,B),C);\n", ""},
      {"quotes, underscores, a label after a group and blanks around commas", {"tr.in", "s"},
       "(('Puma concolor' , Puma_yagouaroundi)P ,C) ;", ""},
  };
  for (const auto& c : cases) {
    Scratch dir;
    Outcome o = harness::Run(dir.Dir(), c.args, c.in);
    // A warning does not stop the import: the exit code stays 0 and the table is written.
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_TRUE(dir.Has("trees.tab")) << c.name;
  }
}

TEST(TrIn, RootsEachTreeOnTheOutgroup) {
  Scratch dir;
  // The branch to C has length 3 and the new root goes in its middle, giving 1.5 on each side. The
  // old root keeps A and B and becomes an inner node, node 2. The outgroup's side is built first,
  // so C is node 1 although it was written last.
  Outcome o = harness::Run(dir.Dir(), {"tr.in", "--outgroup", "C", "r"}, "(A:1,B:2,C:3);");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(dir.Get("trees.tab"), std::string(kHeader) +
                                      "r\t0\t-1\t1.000000\t\r\n"
                                      "r\t1\t0\t1.500000\tC\r\n"
                                      "r\t2\t0\t1.500000\t\r\n"
                                      "r\t3\t2\t1.000000\tA\r\n"
                                      "r\t4\t2\t2.000000\tB\r\n");
}

// Imports at once each read, change and replace the table; the folder's lock makes each wait for the
// one before, so every tree lands, and no lock file stays behind.
TEST(TrIn, ImportsAtOnceAllLand) {
  Scratch dir;
  std::string table = kHeader;
  table += "big\t0\t-1\t1.000000\t\r\n";
  // Five thousand rows make each read and rewrite of the table longer, which gives the twelve runs
  // more chance to overlap.
  for (int i = 1; i <= 5000; i++) table += "big\t" + std::to_string(i) + "\t0\t1.000000\tTerminal " + std::to_string(i) + "\r\n";
  dir.Put("trees.tab", table);
  dir.Put("t.tre", "((A,B),C);");
  // All runs append to one errors file with >>, so none wipes out another's message. A bare wait
  // returns 0 whatever the background runs returned, so the exit status tells nothing of a failed
  // import; the errors file and the list of trees do.
  std::string cmd = "cd '" + dir.Dir().string() + "' && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do '" + harness::Binary() +
                    "' tr.in -i t.tre t$i 2>>errors & done; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(dir.Get("errors"), "");
  // The shell made this file in the same folder, so it has to go before the folder's contents are
  // compared.
  std::filesystem::remove(dir.Dir() / "errors");
  std::string ls = harness::Run(dir.Dir(), {"tr.ls"}).out;
  // The line feed in the search keeps t1 from being found in t10, t11 or t12. No order is asked of
  // the twelve, as it depends on which run gets the lock first.
  for (int i = 1; i <= 12; i++) EXPECT_NE(ls.find("t" + std::to_string(i) + "\n"), std::string::npos) << i;
  EXPECT_EQ(ls.substr(0, 4), "big\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"t.tre", "trees.tab"}));
}

// 50 MB of "(" once took gigabytes; now the text is checked before any node is made.
TEST(TrIn, MemoryIsBoundedByTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more than the limit";
#endif
  Scratch dir;
  dir.Put("deep.tre", std::string(50'000'000, '('));
  // ulimit -v counts units of 1024 bytes, so the command gets about 512 MB of address space for 50
  // MB of text, some 10 bytes for each parenthesis. A node for each one would not fit. The message
  // has no hint about a misplaced ";" because the text holds none.
  Outcome o = shell(dir, "ulimit -v 500000 &&", "tr.in -i deep.tre deep", ">/dev/null");
  EXPECT_EQ(o.err, "tr.in: (tree): unexpected end of input\n");
  EXPECT_EQ(o.code, 1);
}

// At a terminal a user would otherwise face a silent wait; script(1) gives the command one. Through a
// pipe (every other test here) nothing is said.
TEST(TrIn, SaysOnceThatItWaitsAtATerminal) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  Scratch dir, logs;
  // script -e passes on the command's exit status, which the ASSERT below relies on, and timeout
  // ends a run that waits for ever. \004 is Control+D, which a terminal takes as the end of input
  // only at the start of a line, hence the \n before it. The doubled backslashes leave both
  // escapes for printf to read.
  std::string cmd = "cd '" + dir.Dir().string() + "' && printf '(A,B);\\n\\004' | timeout 60 script -qec \"'" +
                    harness::Binary() + "' tr.in tty\" /dev/null >'" + (logs.Dir() / "out").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out = logs.Get("out");
  const std::string said = "tr.in: waiting for a tree on standard input (end it with Control+D)";
  ASSERT_NE(out.find(said), std::string::npos) << out;
  // The second search starts one character after the first match, so npos means that the message
  // was printed once. The terminal carries standard output and standard error together, so both
  // are searched.
  EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos) << out;
  EXPECT_EQ(harness::Run(dir.Dir(), {"tr.ls"}).out, "tty\n");
}

TEST(TrIn, ABrokenTableIsReportedAndKept) {
  Scratch dir;
  // The header lacks a Terminal column, so the table cannot be read and the new tree has nothing
  // to be added to. The file must stay as it is and not be replaced by a table holding only the
  // new tree.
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
  // Two thousand rows of about 30 bytes or more make some 67 KB, far past the limit set below, so
  // the write has to fail before the table is complete.
  for (int i = 1; i <= 2000; i++) table += "big\t" + std::to_string(i) + "\t0\t1.000000\tTerminal " + std::to_string(i) + "\r\n";
  dir.Put("trees.tab", table);
  // The tree comes from a file because shell() supplies no standard input.
  dir.Put("new.tre", "(A,B)");
  // ulimit -f counts blocks of 512 or 1024 bytes depending on the shell, so a file may grow to 16
  // KB at most. Going past it normally kills the process with SIGXFSZ; the empty trap ignores the
  // signal, exec hands that on to ranmor, and the write returns an error that the command can
  // report.
  Outcome o = shell(dir, "ulimit -f 16 && trap '' XFSZ &&", "tr.in -i new.tre new", ">/dev/null");
  EXPECT_EQ(o.err, "tr.in: write trees.tab: file too large\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(dir.Get("trees.tab"), table);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"new.tre", "trees.tab"}));
}

TEST(TrIn, Help) {
  // The unnamed Scratch lives until the end of this statement, and so for the whole run of the
  // command.
  Outcome o = harness::Run(Scratch().Dir(), {"help", "tr.in"});
  // The help is compared as a whole, blanks and tabs included, so any change to the command's
  // usage text has to be made here too.
  EXPECT_EQ(o.out,
            "usage:\n"
            "\n"
            "    ranmor tr.in [-i|--input file] [--burnin N|P%] [--every K] [--max N] [--outgroup name[,name...]] tree-id\n"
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
            "By default, the trees are read from the standard input. The input is either\n"
            "a NEXUS file (it starts with '#NEXUS'), whose trees blocks are read with\n"
            "their translate tables (other blocks are skipped), or one or more trees in\n"
            "parenthetical format, each ending with ';' (text before a tree, such as\n"
            "'tree name =', is skipped). Comments in square brackets, annotations such as\n"
            "[&R] or [&rate=1.5], and labels of internal nodes are dropped. When one tree\n"
            "is kept it gets the tree-id; when several are kept they get the ids\n"
            "tree-id.1, tree-id.2, ... in the order of the file. All trees are added to\n"
            "trees.tab at once, or none when any fails.\n"
            "\n"
            "Options are:\n"
            "\n"
            "    -i file\n"
            "    --input file\n"
            "      If defined, the trees will be read from the indicated file, instead\n"
            "      of the standard input.\n"
            "\n"
            "    --burnin N\n"
            "    --burnin P%\n"
            "      Drop the first N trees of the input, or the first P percent of them\n"
            "      (rounded down).\n"
            "\n"
            "    --every K\n"
            "      Keep every K-th tree of those left after the burn-in (by default,\n"
            "      every tree).\n"
            "\n"
            "    --max N\n"
            "      Keep at most N trees (0, the default, keeps them all).\n"
            "\n"
            "    --outgroup name[,name...]\n"
            "      Root each tree on the branch that separates the named terminals\n"
            "      from all the others, reading the tree as unrooted; the root is put\n"
            "      in the middle of that branch. A tree already rooted on that branch\n"
            "      is left as it is, so a dated tree keeps its root's age. Without it,\n"
            "      each tree is rooted as written.\n"
            "\n"
            "    tree-id\n"
            "      Set the id of the tree.\n"
            "\n");
  EXPECT_EQ(o.code, 0);
}

}  // namespace
