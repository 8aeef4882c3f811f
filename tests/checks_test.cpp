// Data that an analysis runs over without failing but that makes its result meaningless: tx.ck must name
// the cause, the analysis commands must warn of it on standard error, and their results stay as they are.
// Tables as spreadsheets save them must read as the same table, or fail saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {


using harness::Scratch;

// Four taxa with two records each, the eight in different pixels, so a tree of all four reports 8
// pixels occupied and one with a terminal missing from here reports 6. The cases below append rows
// to this text, which works because it ends in a newline.
const char* kRecords =
    "Name\tLongitude\tLatitude\n"
    "Taxon a\t10\t10\n"
    "Taxon a\t11\t12\n"
    "Taxon b\t20\t10\n"
    "Taxon b\t24\t14\n"
    "Taxon c\t30\t-10\n"
    "Taxon c\t31\t-14\n"
    "Taxon d\t40\t-10\n"
    "Taxon d\t45\t-12\n";

// ((a,b),(c,d)) with the terminal names given.
std::string trees(const std::vector<std::string>& terms) {
  // The root is node 0, marked by ancestor -1. Nodes 1 and 4 hang from it, with the first two
  // names as nodes 2 and 3 and the last two as nodes 5 and 6. Each row follows its ancestor's, as
  // the trees format demands. terms must hold at least four names, since the indexes are not
  // checked.
  std::string s = "Tree\tNode\tAncestor\tTerminal\n";
  s += "t\t0\t-1\t\nt\t1\t0\t\nt\t2\t1\t" + terms[0] + "\nt\t3\t1\t" + terms[1] + "\nt\t4\t0\t\nt\t5\t4\t" + terms[2] +
       "\nt\t6\t4\t" + terms[3] + "\n";
  return s;
}

// Has to stay above kCases, whose initialiser reads it: objects at namespace scope in one source
// file are initialised in the order they are defined.
const std::vector<std::string> kTerms = {"Taxon a", "Taxon b", "Taxon c", "Taxon d"};

// The initial reconstruction of tree t, for ev.eval, ev.map and ev.tree.
const char* kRecons = "Tree\tID\tNode\tEvent\tSet\r\nt\tr\t0\t*\t*\r\n";

// One data set with what tx.ck and the analyses must say about it. Each case holds exactly one
// tree, because the summary line expected of tx.ck is fixed at "1 of 1 trees".
struct Case {
  const char* what;
  std::string records, trees;
  std::string report;   // what tx.ck prints
  // Also decides whether tx.ck prints its summary on standard error. Lines marked "note:" do not
  // raise it: a taxon confined to one pixel still gives 0.
  int code;             // its exit status
  // Starts with the colon, since the test puts the command's name before it; empty means standard
  // error must stay empty.
  std::string warning;  // what the analysis commands print on standard error after their name
};

const Case kCases[] = {
    {"clean data", kRecords, trees(kTerms),
     "tree t: 4 terminals, 4 with records, 8 pixels occupied\nno problems found\n", 0, ""},
    {"records written with underscores", kRecords + std::string("Taxon_e\t50\t50\n"),
     trees({"Taxon a", "Taxon b", "Taxon c", "Taxon e"}),
     "tree t: 4 terminals, 3 with records, 6 pixels occupied\n"
     "  no records: Taxon e (did you mean \"Taxon_e\"?)\n"
     "records.tab: 2 taxa are a terminal of no tree\n  Taxon d\n  Taxon_e\n"
     "note: single-pixel range: Taxon_e (1 record)\n",
     1,
     ": warning: tree t: 1 of 4 terminals has no records (Taxon e); see ranmor tx.ck\n"},
    {"a one-letter typo", kRecords, trees({"Taxon a", "Taxon b", "Taxon c", "Taxon dd"}),
     "tree t: 4 terminals, 3 with records, 6 pixels occupied\n"
     "  no records: Taxon dd (did you mean \"Taxon d\"?)\n"
     "records.tab: 1 taxon is a terminal of no tree\n  Taxon d\n",
     1, ": warning: tree t: 1 of 4 terminals has no records (Taxon dd); see ranmor tx.ck\n"},
    {"terminals left as numbers", kRecords, trees({"1", "2", "3", "4"}),
     "tree t: 4 terminals, 0 with records, 0 pixels occupied\n"
     "  no records: 1\n  no records: 2\n  no records: 3\n  no records: 4\n"
     "  the terminals are numbers: was the tree's translate table applied? import it with taxon names\n"
     "records.tab: 4 taxa are a terminal of no tree\n  Taxon a\n  Taxon b\n  Taxon c\n  Taxon d\n",
     1, ": warning: tree t: 4 of 4 terminals have no records (1, 2, 3, ...); see ranmor tx.ck\n"},
    {"an unrooted tree", kRecords,
     "Tree\tNode\tAncestor\tTerminal\nt\t0\t-1\t\nt\t1\t0\t\nt\t2\t1\tTaxon a\nt\t3\t1\tTaxon b\n"
     "t\t4\t0\tTaxon c\nt\t5\t0\tTaxon d\n",
     "tree t: 4 terminals, 4 with records, 8 pixels occupied\n"
     "  unrooted: the root has 3 descendants; root it before analysis\n",
     1,
     ": warning: tree t: the root has 3 descendants (unrooted: root it before analysis); see ranmor tx.ck\n"},
    {"a terminal twice", kRecords, trees({"Taxon a", "Taxon b", "taxon B", "Taxon d"}),
     "tree t: 4 terminals, 4 with records, 6 pixels occupied\n"
     "  twice: Taxon b (nodes 3 and 5)\n"
     "records.tab: 1 taxon is a terminal of no tree\n  Taxon c\n",
     1, ": warning: tree t: 1 terminal stands more than once (Taxon b); see ranmor tx.ck\n"},
    {"records on one coordinate pair", kRecords + std::string("Taxon e\t50\t50\nTaxon e\t50\t50\n"),
     trees({"Taxon a", "Taxon b", "Taxon c", "Taxon e"}),
     "tree t: 4 terminals, 4 with records, 7 pixels occupied\n"
     "records.tab: 1 taxon is a terminal of no tree\n  Taxon d\n"
     "note: single-pixel range: Taxon e (2 records)\n"
     "note: one coordinate pair: Taxon e (2 records at 50, 50; often a country centroid)\n"
     "no problems found\n",
     0, ""},
    {"records without a name", "Longitude\tLatitude\tName\n10\t10\tTaxon a\n20\t10\tTaxon b\n30\t-10\tTaxon c\n"
                               "40\t-10\tTaxon d\n50\t50\t\n51\t51\t  \n",
     trees(kTerms),
     "tree t: 4 terminals, 4 with records, 4 pixels occupied\n"
     "records.tab: 1 taxon is a terminal of no tree\n  (no name, 2 records)\n"
     "note: single-pixel range: Taxon a (1 record)\nnote: single-pixel range: Taxon b (1 record)\n"
     "note: single-pixel range: Taxon c (1 record)\nnote: single-pixel range: Taxon d (1 record)\n"
     "no problems found\n",
     0, ""},
    // Names that differ in a byte of ISO-8859-1 are one: the terminal Taxon ç takes the records of Taxon é
    // and Taxon è, and the terminal written in UTF-8 matches none.
    {"names that are not UTF-8", kRecords + std::string("Taxon \xe9\t50\t50\nTaxon \xe8\t52\t52\n"),
     trees({"Taxon a", "Taxon b", "Taxon \xe7", "Taxon \u00e9"}),
     "tree t: 4 terminals, 3 with records, 6 pixels occupied\n"
     "  no records: Taxon \u00e9 (did you mean \"Taxon a\", \"Taxon b\" or \"Taxon c\"?)\n"
     "records.tab: 2 taxa are a terminal of no tree\n  Taxon c\n  Taxon d\n"
     "note: records.tab: 1 name holds bytes that are not UTF-8, read as \"\ufffd\" (Taxon \ufffd); save the file "
     "as UTF-8\n"
     "note: trees.tab: 1 terminal holds bytes that are not UTF-8, read as \"\ufffd\" (Taxon \ufffd); save the file "
     "as UTF-8\n",
     1, ": warning: tree t: 1 of 4 terminals has no records (Taxon \u00e9); see ranmor tx.ck\n"},
};

// Each case goes through tx.ck once and then through three analyses, each run twice on the same
// folder, plain and with -q. The quiet run is the yardstick: apart from the warning, the two must
// agree in output, status and drawing.
TEST(Checks, ReportAndWarnings) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.Put("records.tab", c.records);
    s.Put("trees.tab", c.trees);
    auto ck = harness::Run(s.Dir(), {"tx.ck"});
    EXPECT_EQ(ck.out, c.report);
    EXPECT_EQ(ck.code, c.code);
    EXPECT_EQ(ck.err, c.code ? "tx.ck: 1 of 1 trees has problems\n" : "");

    // Warnings go to standard error only; -q silences them; results and status are those of a quiet run.
    struct Analysis {
      // The first element is the command's name, which also begins the warning expected from it.
      std::vector<std::string> args;
      std::string input;
    };
    // The seed and the single process keep ev.flip repeatable; otherwise its loud and quiet
    // outputs could differ for reasons other than the warning. ev.eval gets its reconstruction on
    // standard input, ev.tree from the file recons.tab.
    const Analysis runs[] = {
        {{"ev.eval"}, kRecons},
        {{"ev.flip", "--seed", "1", "-p", "1", "-r", "2"}, ""},
        {{"ev.tree", "-i", "recons.tab"}, ""},
    };
    s.Put("recons.tab", kRecons);
    for (const Analysis& a : runs) {
      // Emptied before each analysis, so that any text found after the loud run was written by
      // that run and not by an earlier one.
      s.Put("t-rr.svg", "");
      SCOPED_TRACE(a.args[0]);
      auto loud = harness::Run(s.Dir(), a.args, a.input);
      auto quietArgs = a.args;
      // The option goes after the command's name, because one placed before it would be taken as
      // an option of ranmor itself and rejected.
      quietArgs.insert(quietArgs.begin() + 1, "-q");
      // Read before the quiet run starts, since that run writes to the same file name.
      const std::string svg = s.Get("t-rr.svg");
      auto quiet = harness::Run(s.Dir(), quietArgs, a.input);
      EXPECT_EQ(loud.err, c.warning.empty() ? "" : a.args[0] + c.warning);
      EXPECT_EQ(quiet.err, "");
      EXPECT_EQ(loud.out, quiet.out);
      EXPECT_EQ(loud.code, 0);
      if (a.args[0] == "ev.tree") {
        EXPECT_NE(svg, "");
      }
      EXPECT_EQ(quiet.code, 0);
      EXPECT_EQ(s.Get("t-rr.svg"), svg);
    }
  }
}

TEST(Checks, MapsWarnToo) {
  Scratch s;
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", trees({"Taxon a", "Taxon b", "Taxon c", "Taxon x"}));
  auto o = harness::Run(s.Dir(), {"ev.map"}, kRecons);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "ev.map: warning: tree t: 1 of 4 terminals has no records (Taxon x); see ranmor tx.ck\n");
  // The event of the only node is left open as "*", so a map of either kind is accepted; what
  // matters is that the warning did not stop the drawing.
  EXPECT_TRUE(s.Has("t-n0-rr-vic.png") || s.Has("t-n0-rr-symp.png"));
}

// Tables joined end to end repeat their reconstruction IDs: the commands that name files after them say
// so, since each such file is written once per reconstruction and keeps the last.
TEST(Checks, RepeatedReconstructionIDsAreWarnedOf) {
  Scratch s;
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", trees(kTerms));
  const std::string twice = std::string(kRecons) + "t\tq\t0\tv\t*\r\nt\tr\t0\tv\t*\r\n";
  const std::string warning = ": warning: tree t: 1 reconstruction ID stands more than once in the table (r); a file "
                              "named after it shows the last reconstruction of that ID\n";
  const std::vector<std::vector<std::string>> commands = {{"ev.tree"}, {"ev.map"}, {"ev.gis", "--format", "GTiff"}};
  for (const auto& args : commands) {
    auto o = harness::Run(s.Dir(), args, twice);
    EXPECT_EQ(o.code, 0) << args[0];
    EXPECT_EQ(o.err, args[0] + warning);
    auto quiet = args;
    quiet.insert(quiet.begin() + 1, "-q");
    EXPECT_EQ(harness::Run(s.Dir(), quiet, twice).err, "") << args[0];
    EXPECT_EQ(harness::Run(s.Dir(), args, kRecons).err, "") << args[0];
  }
  // ev.eval writes no file named after an ID: every reconstruction has its row.
  EXPECT_EQ(harness::Run(s.Dir(), {"ev.eval"}, twice).err, "");
}

// Rows of a tree that trees.tab does not hold (a table of other data, or of a tree renamed since) are left
// out of every result: the commands that read a table say so.
TEST(Checks, RowsOfTreesNotInTheTreesFileAreWarnedOf) {
  Scratch s;
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", trees(kTerms));
  const std::string table = std::string(kRecons) + "old\tr\t0\tv\t*\r\nold\tq\t0\ts\t*\r\nx\tr\t0\tv\t*\r\n";
  const std::string warning = ": warning: 3 rows of the table name a tree that trees.tab does not hold (old, x); "
                              "they were skipped\n";
  const std::vector<std::vector<std::string>> commands = {
      {"ev.eval"}, {"ev.tree"}, {"ev.map"}, {"ev.gis", "--format", "GTiff"}};
  for (const auto& args : commands) {
    auto o = harness::Run(s.Dir(), args, table);
    EXPECT_EQ(o.code, 0) << args[0];
    EXPECT_EQ(o.err, args[0] + warning);
    auto quiet = args;
    quiet.insert(quiet.begin() + 1, "-q");
    EXPECT_EQ(harness::Run(s.Dir(), quiet, table).err, "") << args[0];
  }
  // A table of the renamed tree alone gave only a header, and exit 0, without a word.
  auto eval = harness::Run(s.Dir(), {"ev.eval"}, "Tree\tID\tNode\tEvent\tSet\r\nold\tr\t0\tv\t*\r\n");
  EXPECT_EQ(eval.err, "ev.eval: warning: 1 row of the table names a tree that trees.tab does not hold (old); it was "
                      "skipped\n");
  // ev.sum then has no tree to summarise, and the warning says why.
  auto sum = harness::Run(s.Dir(), {"ev.sum"}, table);
  EXPECT_EQ(sum.code, 1);
  EXPECT_EQ(sum.err.substr(0, sum.err.find('\n') + 1), "ev.sum" + warning);
}

// Files named after identifiers that would fall on one name for two different things are refused before
// any is written: the later one would replace the earlier without a word.
TEST(Checks, FilesOfTwoThingsWithOneNameAreRefused) {
  std::string tab = "Tree\tNode\tAncestor\tTerminal\n";
  for (const char* t : {"t", "t-rq"})
    for (const char* row : {"a\t-1\t", "a-rb\ta\t", "1\ta-rb\tTaxon a", "2\ta-rb\tTaxon b", "c\ta\t",
                            "3\tc\tTaxon c", "4\tc\tTaxon d"})
      tab += std::string(t) + "\t" + row + "\n";
  const std::string head = "Tree\tID\tNode\tEvent\tSet\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string recons, err;
  } cases[] = {
      {{"ev.tree"}, head + "t\tq\ta\tv\t*\r\n",
       "ev.tree: tree \"t-rq\" and reconstruction \"q\" of tree \"t\" would be written to one file, \"t-rq.svg\": "
       "rename one of them\n"},
      {{"ev.gis", "--format", "GTiff"}, head + "t\tq-rz\ta\tv\t*\r\nt-rq\tz\ta\tv\t*\r\n",
       "ev.gis: reconstruction \"q-rz\" of tree \"t\" and reconstruction \"z\" of tree \"t-rq\" would be written to "
       "one file, \"t-rq-rz.tif\": rename one of them\n"},
      {{"ev.map"}, head + "t\tb-rc\ta\tv\t*\r\nt\tb-rc\ta-rb\tv\t*\r\nt\tc\ta\tv\t*\r\nt\tc\ta-rb\tv\t*\r\n",
       "ev.map: node \"a\" of reconstruction \"b-rc\" of tree \"t\" and node \"a-rb\" of reconstruction \"c\" of tree "
       "\"t\" would be written to one file, \"t-na-rb-rc-vic.png\": rename one of them\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.Put("records.tab", kRecords);
    s.Put("trees.tab", tab);
    auto args = c.args;
    args.insert(args.begin() + 1, "-q");
    auto o = harness::Run(s.Dir(), args, c.recons);
    EXPECT_EQ(o.code, 1) << c.args[0];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(s.List(), (std::vector<std::string>{"records.tab", "trees.tab"})) << c.args[0];
  }
}

// Only the trees a reconstruction table names are checked by the commands that read one.
TEST(Checks, WarningsCoverTheTreesInUse) {
  Scratch s;
  s.Put("records.tab", kRecords);
  // Tree u is appended without a header, as the text from trees() already has one. Its terminal
  // Nobody has no records. kRecons names only t, so ev.eval must stay silent, while ev.flip reads
  // no reconstruction table and must warn of u.
  s.Put("trees.tab", trees(kTerms) + "u\t0\t-1\t\nu\t1\t0\tNobody\nu\t2\t0\tTaxon a\n");
  auto eval = harness::Run(s.Dir(), {"ev.eval"}, kRecons);
  EXPECT_EQ(eval.err, "");
  auto flip = harness::Run(s.Dir(), {"ev.flip", "--seed", "1", "-p", "1", "-r", "1"});
  EXPECT_EQ(flip.err, "ev.flip: warning: tree u: 1 of 2 terminals has no records (Nobody); see ranmor tx.ck\n");
}

// The trees of a set that lack the same terminals share one warning line: a posterior sample of 1,000
// trees gave 1,000 lines that differed only in the tree's name.
TEST(Checks, TreesWithTheSameProblemsShareAWarning) {
  Scratch s;
  s.Put("records.tab", kRecords);
  std::string tab = trees(kTerms);
  for (const char* id : {"u1", "u2", "u3", "u4", "u5"})
    tab += std::string(id) + "\t0\t-1\t\n" + id + "\t1\t0\tNobody\n" + id + "\t2\t0\tTaxon a\n";
  tab += "w\t0\t-1\t\nw\t1\t0\tNobody\nw\t2\t0\tTaxon b\nw\t3\t0\tTaxon c\n";
  s.Put("trees.tab", tab);
  auto flip = harness::Run(s.Dir(), {"ev.flip", "--seed", "1", "-p", "1", "-r", "1"});
  EXPECT_EQ(flip.err,
            "ev.flip: warning: trees u1, u2, u3 and 2 more: 1 of 2 terminals has no records (Nobody); see ranmor "
            "tx.ck\n"
            "ev.flip: warning: tree w: 1 of 3 terminals has no records (Nobody); the root has 3 descendants (unrooted: "
            "root it before analysis); see ranmor tx.ck\n");
}

// A total of inf ties every reconstruction, whatever its other events: the search says so.
TEST(Checks, FlipWarnsWhenTheLeastCostIsInfinite) {
  Scratch dir;
  // A and B share a pixel across branches of length 0: with -b and no fill every event at node 1 is inf.
  dir.Put("records.tab", "Name\tLongitude\tLatitude\nA\t1.5\t1.5\nA\t2.5\t1.5\nB\t1.5\t1.5\nB\t3.5\t1.5\n"
                         "C\t50.5\t1.5\n");
  dir.Put("trees.tab", "Tree\tNode\tAncestor\tLength\tTerminal\nt\t0\t-1\t1\t\nt\t1\t0\t1\t\nt\t2\t1\t0\tA\n"
                       "t\t3\t1\t0\tB\nt\t4\t0\t1\tC\n");
  const std::string warning = "ev.flip: warning: tree t: every reconstruction found costs inf (a change over a branch "
                              "of length 0 with -b, or an infinite cost), so the search cannot compare them\n";
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"-b", "-f", "0"}, warning},
      {{"-b", "-f", "0", "-q"}, ""},
      {{"-b", "-f", "0", "--shard", "1/1"}, warning},
      {{"-f", "0"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ev.flip", "--seed", "1", "-p", "2", "-r", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto o = harness::Run(dir.Dir(), args);
    EXPECT_EQ(o.code, 0) << c.options[0];
    EXPECT_EQ(o.err, c.err) << c.options[0] << " " << c.options.back();
  }
}

TEST(Checks, FailuresOfTheirInputs) {
  Scratch s;
  auto none = harness::Run(s.Dir(), {"tx.ck"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "tx.ck: open records.tab: no such file or directory\n");
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", trees(kTerms));
  auto grid = harness::Run(s.Dir(), {"tx.ck", "-c", "0"});
  EXPECT_EQ(grid.code, 1);
  EXPECT_EQ(grid.err, "tx.ck: invalid number of columns: 0 (must be at least 1)\n");
  s.Put("trees.tab", "Tree\tNode\tAncestor\tTerminal\n");
  auto empty = harness::Run(s.Dir(), {"tx.ck"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "tx.ck: trees.tab holds no tree: import one with tr.in\n");
  // The search has nothing to write, not even a header: it says why.
  auto flip = harness::Run(s.Dir(), {"ev.flip", "--seed", "1", "-r", "1"});
  EXPECT_EQ(flip.code, 0);
  EXPECT_EQ(flip.out, "");
  EXPECT_EQ(flip.err, "ev.flip: warning: trees.tab holds no tree: import one with tr.in\n");
  EXPECT_EQ(harness::Run(s.Dir(), {"ev.flip", "-q", "--seed", "1", "-r", "1"}).err, "");
}

// Options end at the first word that is none: a value given to -b left every option after it unread, and
// the run succeeded without them (the search wrote 100 replicates to standard output instead of out.tab;
// ev.eval waited for a table on standard input). A word followed by an option is refused.
TEST(Checks, OptionsAfterAWordThatIsNoneAreRefused) {
  Scratch s;
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", trees(kTerms));
  s.Put("recs.tab", kRecons);
  s.Put("out.tab", "old\n");
  const std::string flip = "\": ev.flip takes options only, and would not read those after it (-b, -v and -q "
                           "take no value)";
  const std::string eval = "\": ev.eval takes options only, and would not read those after it (-b and -q take no "
                           "value; the table is read with -i file)";
  const struct {
    std::vector<std::string> args;
    std::string err;  // its first line
  } cases[] = {
      {{"ev.flip", "--seed", "1", "-b", "false", "-r", "1", "-o", "out.tab"}, "unexpected argument \"false" + flip},
      {{"ev.flip", "--seed", "1", "-r", "1", "2", "-o", "out.tab"}, "unexpected argument \"2" + flip},
      {{"ev.eval", "-b", "1", "-i", "recs.tab", "-o", "out.tab"}, "unexpected argument \"1" + eval},
      {{"ev.eval", "recs.tab", "-o", "out.tab"}, "unexpected argument \"recs.tab" + eval},
      {{"ev.gis", "x", "-i", "recs.tab", "-o", "out.tab"},
       "unexpected argument \"x\": ev.gis takes options only, and would not read those after it (-b and -q take no "
       "value; the table is read with -i file)"},
      {{"ev.tree", "x", "-i", "recs.tab"},
       "unexpected argument \"x\": ev.tree takes options only, and would not read those after it (-q takes no "
       "value; the table is read with -i file)"},
      {{"tx.ck", "x", "-c", "36"}, "unexpected argument \"x\": tx.ck takes options only, and would not read those "
                                  "after it"},
      {{"ev.map", "-i", "recs.tab", "world.png", "-q"},
       "\"-q\" after the map \"world.png\" is not read as an option, nor what follows it: give the options before "
       "the map"},
  };
  for (const auto& c : cases) {
    auto o = harness::Run(s.Dir(), c.args, kRecons);
    EXPECT_EQ(o.code, 2) << c.err;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err);
    EXPECT_EQ(o.out, "") << c.err;
    EXPECT_EQ(s.Get("out.tab"), "old\n") << c.err;
  }
  // A word with no option after it leaves none unread: ignored, as it always was.
  auto o = harness::Run(s.Dir(), {"ev.eval", "-i", "recs.tab", "-o", "out.tab", "extra"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(s.Get("out.tab"), "old\n");
}

// Tables saved with a byte-order mark, with CR LF line ends, or both, give the same results.
TEST(Tables, AsSpreadsheetsSaveThem) {
  // Puts a CR before every LF. Text that already has CR LF would end up with two CRs, which is why
  // kRecons is not passed through it below.
  auto crlf = [](const std::string& t) {
    std::string r;
    for (char ch : t) r += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return r;
  };
  // U+FEFF in UTF-8. If it were not dropped it would stick to the first column's name, and "Name"
  // or "Tree" would not be found.
  const std::string bom = "\xef\xbb\xbf";
  const std::string plainTrees = trees(kTerms);
  struct Variant {
    const char* what;
    std::string records, trees, recons;
  };
  const Variant variants[] = {
      {"as written", kRecords, plainTrees, kRecons},
      {"byte-order mark", bom + kRecords, bom + plainTrees, bom + kRecons},
      {"CR LF", crlf(kRecords), crlf(plainTrees), kRecons},
      {"both", bom + crlf(kRecords), bom + crlf(plainTrees), bom + kRecons},
  };
  Scratch s;
  std::string want;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    s.Put("records.tab", v.records);
    s.Put("trees.tab", v.trees);
    auto o = harness::Run(s.Dir(), {"ev.eval"}, v.recons);
    EXPECT_EQ(o.code, 0) << o.err;
    // The first variant, the plain tables, sets the result that it and the later ones are compared
    // with.
    if (want.empty()) want = o.out;
    EXPECT_EQ(o.out, want);
    // Shows that the names come out bare: a CR or mark kept in a field would appear in these
    // lists.
    EXPECT_EQ(harness::Run(s.Dir(), {"tx.ls"}).out, "Taxon a\nTaxon b\nTaxon c\nTaxon d\n");
    EXPECT_EQ(harness::Run(s.Dir(), {"tr.ls"}).out, "t\n");
  }
  // Guards against four outputs that agree only because none has a result row.
  EXPECT_NE(want.find("t\tr\t"), std::string::npos);
}

TEST(Tables, WhatIsWrongWithThem) {
  struct Case {
    const char* what;
    std::string records, err;
  };
  // The column in the last message counts from 0: "Name", "Longitude" and "Latitude" with two tabs
  // take 4 + 1 + 9 + 1 + 8 = 23 characters, so the first CR is at column 23. In the second case
  // the two adjacent tabs count as one separator, leaving 3 fields against the header's 4.
  const Case cases[] = {
      {"comma-separated", "Name,Longitude,Latitude\nTaxon a,10,10\n",
       "tx.ls: header (data): incomplete header: no \"Name\", \"Longitude\" or \"Latitude\" column; the header has "
       "one field \"Name,Longitude,Latitude\": is the file tab-separated?\n"},
      {"an empty cell in the middle", "Name\tCatalog\tLongitude\tLatitude\nTaxon a\t\t10\t10\n",
       "tx.ls: (data) row 1: line 2, column 0: wrong number of fields in line (3 fields, the header has 4: an "
       "empty cell is read as no field; write a value, or leave the column out)\n"},
      {"carriage returns only", "Name\tLongitude\tLatitude\rTaxon a\t10\t10\r",
       "tx.ls: header (data): line 1, column 23: line ends are carriage returns only; convert the file to LF or "
       "CR LF line ends\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.Put("records.tab", c.records);
    auto o = harness::Run(s.Dir(), {"tx.ls"});
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.code, 1) << c.what;
    // Nothing may be printed before the fault is found, or a script could take a partial list for
    // a whole one.
    EXPECT_EQ(o.out, "") << c.what;
  }
}

}  // namespace

namespace {

// Small faults met on the way: a cost of 1e60 or more printed whole, option values that do not fit.
TEST(SmallThings, LargeCostsAndValuesThatDoNotFit) {
  Scratch s;
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", trees(kTerms));
  s.Put("r.tab", "Tree\tID\tNode\tEvent\tSet\r\nt\tr\t0\tv\t*\r\nt\tr\t1\tv\t*\r\nt\tr\t4\tv\t*\r\n");
  auto big = harness::Run(s.Dir(), {"ev.eval", "-i", "r.tab", "--vic", "1e70"});
  EXPECT_EQ(big.out,
            "Tree\tRecID\tCost\tVics\tSymps\tPoint\tFound\r\n"
            "t\tr\t30000000000000003708438632311765912143098259439704842284285426847973376.000\t3\t0\t0\t0\r\n");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"ev.flip", "-p", "2147483648"}, 1, "ev.flip: invalid number of processes: 2147483648 (must be at most 1048576)\n"},
      {{"ev.flip", "-r", "4294967296"}, 1, "ev.flip: invalid number of replicates: 4294967296 (must be at most 2147483647)\n"},
      {{"ev.flip", "-m", "-4294967296"}, 1, "ev.flip: invalid random percentage: -4294967296 (must be at least -2147483648)\n"},
      // 0 is no seed either: a run the user asked to repeat must not draw from the clock.
      {{"ev.flip", "--seed", "0"}, 1, "ev.flip: the seed should be 1 or more\n"},
      {{"ev.flip", "--seed", "-1"}, 1, "ev.flip: the seed should be 1 or more\n"},
  };
  for (const Case& c : cases) {
    auto o = harness::Run(s.Dir(), c.args);
    EXPECT_EQ(o.code, c.code) << c.args[2];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace

namespace {

// The README's walk-through shows this report of the bundled example.
TEST(Checks, TheExampleIsClean) {
  Scratch s;
  for (const char* name : {"records.tab", "trees.tab"}) {
    // Copied byte for byte in binary mode, so line ends reach tx.ck as they are in the example. A
    // file that cannot be opened becomes an empty one, and the report then fails to match.
    std::ifstream f(std::filesystem::path(harness::ExampleDir()) / name, std::ios::binary);
    s.Put(name, std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
  }
  auto o = harness::Run(s.Dir(), {"tx.ck"});
  EXPECT_EQ(o.out,
            "tree nothofagus: 20 terminals, 20 with records, 47 pixels occupied\n"
            "tree alt: 20 terminals, 20 with records, 47 pixels occupied\n"
            "note: single-pixel range: Nothofagus alessandrii (1 record)\n"
            "no problems found\n");
  EXPECT_EQ(o.code, 0);
}

}  // namespace
