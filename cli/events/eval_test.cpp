// ev.eval as a user meets it: the evaluation table on the bundled example and on generated data, and the
// failures with their messages and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "biogeo/biogeo.h"
#include "events/events.h"
#include "events/synth.h"
#include "harness.h"
#include "raster/raster.h"
#include "tree/tree.h"

namespace {

using harness::Scratch;

// Binary mode keeps every byte, carriage returns included. A path that can't be opened gives an
// empty string, not a failure.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A folder holding the example's records.tab and trees.tab.
void putExample(const Scratch& dir) {
  for (const char* name : {"records.tab", "trees.tab"}) dir.Put(name, slurp(harness::ExampleDir() + "/" + name));
}

// A table naming every internal node of every tree with "*": the initial reconstructions.
std::string initialTable(const std::vector<tree::Tree>& trees) {
  std::string s = "Tree\tID\tNode\tEvent\tSet\r\n";
  // The "*" rows change no event, so reading them back leaves each tree's initial codes. Terminals
  // have no First and are skipped, as they carry no event. Every tree uses the identifier "or", so
  // only the tree's name tells the reconstructions apart.
  for (const auto& t : trees)
    for (const auto& n : t.Nodes)
      if (n->First) s += t.ID + "\tor\t" + n->ID + "\t*\t*\r\n";
  return s;
}

// One run's options next to the numbers they stand for. The two are matched by hand: {{"-z", "2"},
// 2} passes -z 2 and sets size to 2. The cases fill the fields by position, so reordering them
// would silently change what a case expects. The defaults describe a run without options.
struct Costs {
  std::vector<std::string> args;
  double size = 0, sympSize = 0, vic = 1, symp = 1, point = 1, found = 1;
  bool brlen = false;
};

// The evaluation table computed in this process, from the same files.
std::string expected(const std::string& dir, const std::string& table, const Costs& c) {
  std::FILE* rf = std::fopen((dir + "/records.tab").c_str(), "r");
  auto data = biogeo::Read(rf);
  std::fclose(rf);
  std::FILE* tf = std::fopen((dir + "/trees.tab").c_str(), "r");
  auto trees = tree::Read(tf);
  std::fclose(tf);
  EXPECT_TRUE(data && trees);
  // No case passes -c or -f, so these two values must give the raster the command builds by
  // default, or the tables differ.
  auto ras = raster::Rasterize(*data, 360, 2);
  // The stream reads the string's own bytes. The cast only satisfies fmemopen's parameter type,
  // since mode "r" never writes.
  std::FILE* in = fmemopen(const_cast<char*>(table.data()), table.size(), "r");
  // The reconstructions refer to ras and trees, so both have to stay alive until the rows below
  // are printed.
  auto recs = events::Read(in, ras, *trees, c.size, c.sympSize, c.brlen);
  std::fclose(in);
  EXPECT_TRUE(recs.has_value());
  std::string out = "Tree\tRecID\tCost\tVics\tSymps\tPoint\tFound\r\n";
  for (auto& r : *recs) {
    // Read leaves all four event costs at 1, so the case's costs are applied here. They change the
    // totals but not the codes, and so not the counts.
    r.SetCosts(c.vic, c.symp, c.point, c.found);
    auto e = r.Evaluate();
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s\t%s\t%.3f\t%d\t%d\t%d\t%d\r\n", r.Tree->ID.c_str(), r.ID.c_str(), r.Total(),
                  e.Vics, e.Symp, e.Point, e.Found);
    out += buf;
  }
  return out;
}

TEST(EvEval, ExampleCosts) {
  Scratch dir;
  putExample(dir);
  std::FILE* tf = std::fopen((dir.Dir() / "trees.tab").c_str(), "r");
  auto trees = tree::Read(tf);
  std::fclose(tf);
  ASSERT_TRUE(trees.has_value());
  std::string table = initialTable(*trees);
  // A second reconstruction of the first tree with other events at its first resolved nodes.
  table += "nothofagus\tx\t1\tf\t2\r\nnothofagus\tx\t2\tp\t3\r\nnothofagus\tx\t0\ts\t*\r\n";
  dir.Put("recs.tab", table);

  // The options come in several spellings: one or two dashes, with the value after "=" or as the
  // next argument. The last case gives the four event costs different values, so a mix-up between
  // them shows in the totals.
  const Costs cases[] = {
      {{}},
      {{"-b"}, 0, 0, 1, 1, 1, 1, true},
      {{"-z", "2"}, 2},
      {{"--sympSize", "4"}, 0, 4},
      {{"--vic", "2"}, 0, 0, 2},
      {{"-b", "-z=1.5", "-sympSize", "3", "--vic", "2", "--symp", "0.5", "--point", "3", "--found", "1.25"},
       1.5, 3, 2, 0.5, 3, 1.25, true},
  };
  for (const Costs& c : cases) {
    std::vector<std::string> args = {"ev.eval"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-i", "recs.tab"});
    auto o = harness::Run(dir.Dir(), args);
    ASSERT_EQ(o.code, 0) << o.err;
    // The argument count is only a hint to which case failed: 3 is the run without options, but
    // several cases share 5.
    EXPECT_EQ(o.out, expected(dir.Dir().string(), table, c)) << args.size();
  }
  // The figures pinned, so a change in any stage shows here.
  auto o = harness::Run(dir.Dir(), {"ev.eval"}, initialTable(*trees));
  // Without -i the table comes from standard input. With unit costs and no size terms, 52 is 9
  // vicariances plus 10 sympatries plus 33 pixel changes.
  EXPECT_EQ(o.out,
            "Tree\tRecID\tCost\tVics\tSymps\tPoint\tFound\r\n"
            "nothofagus\tor\t52.000\t9\t10\t0\t0\r\n"
            "alt\tor\t52.000\t9\t10\t0\t0\r\n");
  // --vic 2 costs more by exactly the count of vicariances.
  auto v = harness::Run(dir.Dir(), {"ev.eval", "--vic", "2"}, initialTable(*trees));
  // 52 + 9 * (2 - 1) = 61: the events stay as they were and only their fixed cost rises.
  EXPECT_EQ(v.out,
            "Tree\tRecID\tCost\tVics\tSymps\tPoint\tFound\r\n"
            "nothofagus\tor\t61.000\t9\t10\t0\t0\r\n"
            "alt\tor\t61.000\t9\t10\t0\t0\r\n");
}

TEST(EvEval, GeneratedCase) {
  // 500 terminals over 3,000 occupied pixels, read back from files as a user would give them.
  events::synth::Plan s{.Terms = 500, .Pixels = 3000, .Seed = 5, .Fill = 2, .ZeroLen = 0.05};
  auto t = events::synth::MakeTree(s);
  auto r = events::synth::MakeRaster(s, t);
  Scratch dir;
  dir.Put("records.tab", events::synth::RecordsTab(s, r));
  dir.Put("trees.tab", events::synth::TreesTab(t));
  std::vector<tree::Tree> one;
  // The tree is moved only after the raster and trees.tab have been made from it; t must not be
  // used afterwards.
  one.push_back(std::move(t));
  const std::string table = initialTable(one);
  dir.Put("recs.tab", table);
  // The second case divides by branch lengths, some of them zero through ZeroLen. A pixel change
  // on such a branch costs infinity, while no change costs nothing.
  for (const Costs& c : {Costs{{}}, Costs{{"-b", "-z", "3"}, 3, 0, 1, 1, 1, 1, true}}) {
    std::vector<std::string> args = {"ev.eval", "-i", "recs.tab", "-o", "out.tab"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = harness::Run(dir.Dir(), args);
    ASSERT_EQ(o.code, 0) << o.err;
    // With -o the table goes to the file alone, so standard output must stay empty.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(dir.Get("out.tab"), expected(dir.Dir().string(), table, c));
  }
}

TEST(EvEval, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // False leaves the folder without records.tab and trees.tab. The first case relies on this: it
    // must report the cost, not a missing file, which shows that costs are checked first.
    bool example;
    // Text given on standard input, where the command looks for the table when there is no -i.
    const char* input;
    int code;
    const char* err;
    const char* out;
  } cases[] = {
      {"a cost of 0, before any file", {"ev.eval", "--vic", "0", "-o", "out.tab"}, false, "", 1,
       "ev.eval: event costs should be greater than 0\n", ""},
      {"a negative cost", {"ev.eval", "--found=-1"}, true, "", 1, "ev.eval: event costs should be greater than 0\n", ""},
      // A NaN divisor would leave its size term out, as 0 does, without a word.
      {"a size divisor that is no number", {"ev.eval", "-z", "nan"}, true, "", 1,
       "ev.eval: -z and --sympSize should be numbers (0 leaves the term out)\n", ""},
      {"a sympatry divisor that is no number", {"ev.eval", "--sympSize", "NaN"}, true, "", 1,
       "ev.eval: -z and --sympSize should be numbers (0 leaves the term out)\n", ""},
      {"no records", {"ev.eval", "-o", "out.tab"}, false, "", 1, "ev.eval: open records.tab: no such file or directory\n", ""},
      {"no input file", {"ev.eval", "-i", "none.tab"}, true, "", 1, "ev.eval: open none.tab: no such file or directory\n", ""},
      {"empty input", {"ev.eval"}, true, "", 1, "ev.eval: header (recons): EOF\n", ""},
      {"a rejected row", {"ev.eval"}, true, "Tree\tID\tNode\tEvent\tSet\nnothofagus\ta\t1\tq\t*\n", 1,
       "ev.eval: (recons) row 1: unknown event q\n", ""},
      {"only a header", {"ev.eval"}, true, "tree\tid\tnode\tev\tset\n", 0, "",
       "Tree\tRecID\tCost\tVics\tSymps\tPoint\tFound\r\n"},
      {"no loaded tree named", {"ev.eval"}, true, "Tree\tID\tNode\tEvent\tSet\nnone\ta\t1\tv\t*\n", 0,
       "ev.eval: warning: 1 row of the table names a tree that trees.tab does not hold (none); it was skipped\n",
       "Tree\tRecID\tCost\tVics\tSymps\tPoint\tFound\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    if (c.example) putExample(dir);
    // A marker for the check below. Only the cases that pass -o out.tab could overwrite it.
    dir.Put("out.tab", "kept");
    auto o = harness::Run(dir.Dir(), c.args, c.input);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, c.out);
    // A failure never truncates an existing results file.
    if (c.code != 0) {
      EXPECT_EQ(dir.Get("out.tab"), "kept");
    }
  }
}

TEST(EvEval, FullOutput) {
  Scratch dir;
  putExample(dir);
  // Every write to /dev/full fails for lack of space. The doubled backslashes leave the escapes
  // for the shell's printf. The input is a bare header, so the failure must be noticed even when
  // the output is a single short line.
  std::string cmd = "cd '" + dir.Dir().string() + "' && printf 'Tree\\tID\\tNode\\tEvent\\tSet\\n' | '" +
                    harness::Binary() + "' ev.eval > /dev/full 2> err.txt; echo $? > rc.txt";
  // The shell's own status is that of the final echo, so 0 here says nothing about ev.eval, whose
  // exit code is kept in rc.txt.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(dir.Get("rc.txt"), "1\n");
  EXPECT_EQ(dir.Get("err.txt"), "ev.eval: write /dev/stdout: no space left on device\n");
}

TEST(EvEval, Help) {
  Scratch dir;
  auto o = harness::Run(dir.Dir(), {"help", "ev.eval"});
  ASSERT_EQ(o.code, 0);
  // Only the start of the usage text is pinned, enough to fix its indentation and line wrapping.
  EXPECT_EQ(o.out.substr(0, 120),
            "usage:\n\n    ranmor ev.eval [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-i|--input file] "
            "[--found number] [--");
  // The match includes the space left before the wrapped line break and the blank line that ends
  // the entry.
  EXPECT_NE(o.out.find("\n    --sympSize number\n      If set, it will add to the cost of a sympatry event, the "
                       "result of \n      ancestral_range_size / number.\n\n"),
            std::string::npos);
}

}  // namespace
