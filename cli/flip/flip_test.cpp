#include "flip/flip.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "biogeo/biogeo.h"
#include "gen/gen.h"
#include "harness.h"
#include "raster/raster.h"
#include "tree/tree.h"

namespace {

// A generated data set, written into a scratch folder and read back as the commands read it.
struct Data {
  harness::Scratch dir;
  biogeo::DataSet data;
  raster::Raster ras;
  std::vector<tree::Tree> trees;
};

// Rows of a tree none of whose terminals has records: it has no resolved node.
const char* kBareTree = "bare\tb0\t-1\t1\t\nbare\tb1\tb0\t1\tnowhere one\nbare\tb2\tb0\t1\tnowhere two\n";

std::unique_ptr<Data> load(const gen::Plan& s, bool bare = false) {
  auto d = std::make_unique<Data>();
  EXPECT_TRUE(gen::Write(s, d->dir.Dir().string()));
  if (bare) d->dir.Put("trees.tab", d->dir.Get("trees.tab") + kBareTree);
  auto open = [&](const char* name) { return std::fopen((d->dir.Dir() / name).c_str(), "r"); };
  std::FILE* f = open("records.tab");
  auto data = biogeo::Read(f);
  std::fclose(f);
  EXPECT_TRUE(data) << data.error().msg;
  d->data = std::move(*data);
  d->ras = raster::Rasterize(d->data, 360, 2);
  f = open("trees.tab");
  auto trees = tree::Read(f);
  std::fclose(f);
  EXPECT_TRUE(trees) << trees.error().msg;
  d->trees = std::move(*trees);
  return d;
}

std::vector<int> resolved(const events::Recons& r) {
  std::vector<int> nodes;
  for (size_t i = 0; i < r.Rec.size(); i++)
    if (r.Rec[i].SetL != -1) nodes.push_back(static_cast<int>(i));
  return nodes;
}

// The first single change of one resolved node's code that lowers the cost, as "node:code"; "" if none.
std::string betterNeighbour(events::Recons r) {
  const double cost = r.Total();
  for (int n : resolved(r)) {
    const int prev = r.Rec[n].Flag;
    for (int e : flip::kCodes) {
      r.Rec[n].Flag = e;
      if (r.DownPass(n) < cost) return r.Rec[n].Node->ID + ":" + std::to_string(e);
    }
    r.Rec[n].Flag = prev;
    r.DownPass(n);
  }
  return "";
}

std::string codes(const events::Recons& r) {
  std::string s;
  for (const auto& e : r.Rec) s += static_cast<char>('0' + e.Flag);
  return s;
}


// The generator's options together: every terminal of every tree has records of its own, and the
// trees hold every taxon.
TEST(Generator, EveryTerminalHasRecords) {
  const gen::Plan plans[] = {{30, 300, gen::Shape::Balanced, 3, 1, 4}, {30, 300, gen::Shape::Comb, 3, 1, 4, true},
                             {30, 300, gen::Shape::Balanced, 3, 1, 4, false, 2},
                             {30, 300, gen::Shape::Comb, 3, 1, 4, false, 2}};
  for (const gen::Plan& plan : plans) {
    SCOPED_TRACE(gen::Name(plan));
    auto d = load(plan);
    ASSERT_EQ(d->trees.size(), 3u);
    for (const tree::Tree& t : d->trees) {
      size_t terminals = 0;
      for (const auto& n : t.Nodes)
        if (!n->First) {
          terminals++;
          EXPECT_NE(d->data.Taxon(n->Term), nullptr) << t.ID << " " << n->ID;
        }
      EXPECT_EQ(terminals, d->data.Ls.size()) << t.ID;
    }
  }
}
TEST(Shuffle, DrawsOverTheWholeList) {
  // Swapping each position with any position (not only later ones) favours some orders of three:
  // of the 27 equally likely draw sequences, 5 give each of three orders and 4 each of the others.
  rng::Source rnd(rng::StreamKey(1, 2, 3));
  std::map<std::vector<int>, int> seen;
  const int rounds = 270000;
  for (int k = 0; k < rounds; k++) {
    std::vector<int> v = {0, 1, 2};
    flip::shuffle(v, rnd);
    seen[v]++;
  }
  ASSERT_EQ(seen.size(), 6u);
  std::multiset<int> counts;
  for (auto& [v, n] : seen) counts.insert(n < 45000 ? 4 : 5);
  EXPECT_EQ(counts, (std::multiset<int>{4, 4, 4, 5, 5, 5}));
}

TEST(Shuffle, ABlockOfTheSharedStreamDrawsTheStreamItself) {
  rng::Source shared(42), same(42);
  rng::Source block(shared, 3);
  for (int k = 0; k < 10; k++) EXPECT_EQ(block.Uniform(1000), same.Uniform(1000)) << k;
  // Four blocks of three were taken: the shared stream goes on after them.
  for (int k = 0; k < 2; k++) same.Uniform(1000);
  EXPECT_EQ(shared.Uniform(1000), same.Uniform(1000));
}

TEST(FlipRecons, EndsInALocalOptimumByEitherPath) {
  struct Case {
    gen::Plan plan;
    double size, sympSize;
    bool brlen;
  } cases[] = {
      {{40, 300, gen::Shape::Balanced, 1, 1}, 0, 0, false},
      {{40, 300, gen::Shape::Comb, 1, 2}, 0, 0, true},
      {{25, 200, gen::Shape::Balanced, 1, 3}, 3, 5, true},
  };
  for (const Case& c : cases) {
    auto d = load(c.plan);
    events::Recons init = events::OR(d->ras, d->trees[0], c.size, c.sympSize, c.brlen);
    init.SetCosts(1.5, 1, 2, 1.25);
    for (uint64_t rep = 0; rep < 6; rep++) {
      events::Recons plain = init.MakeCopy(), fast = init.MakeCopy();
      rng::Source a(rng::StreamKey(9, rep, 0)), b(rng::StreamKey(9, rep, 0));
      std::vector<int> na = resolved(init), nb = na;
      std::array<int, 8> ca = flip::kCodes, cb = flip::kCodes;
      plain.Randomize(50, ca, a);
      fast.Randomize(50, cb, b);
      const double tp = flip::flipRecons(plain, na, ca, a, true);
      const double tf = flip::flipRecons(fast, nb, cb, b, false);
      SCOPED_TRACE(gen::Name(c.plan) + " replicate " + std::to_string(rep));
      EXPECT_EQ(betterNeighbour(plain), "");
      EXPECT_EQ(tp, plain.Total());
      // Same draws, same answers, to the last bit: the fast climb skips the nodes it knows, but shuffles
      // as the plain one does and stops where it stops.
      EXPECT_EQ(codes(plain), codes(fast));
      EXPECT_EQ(tp, tf);
      EXPECT_EQ(betterNeighbour(fast), "");
      EXPECT_EQ(na, nb);
      EXPECT_EQ(ca, cb);
      EXPECT_EQ(a.Uniform(1u << 30), b.Uniform(1u << 30));
    }
  }
}

TEST(Stored, AgreesWithTheFullReconstruction) {
  auto d = load({30, 240, gen::Shape::Balanced, 1, 4});
  events::Recons init = events::OR(d->ras, d->trees[0], 0, 0, false);
  // Kept in three pools, as by three workers, then moved to the tree's, as when the workers end.
  flip::RangePool pool, worker[3];
  std::vector<events::Recons> full;
  std::vector<flip::Stored> kept;
  rng::Source rnd(rng::StreamKey(5, 0, 0));
  std::array<int, 8> cs = flip::kCodes;
  for (int k = 0; k < 40; k++) {
    events::Recons r = init.MakeCopy();
    // Few changes, so that many pairs differ only where sympatry codes keep equal ranges.
    r.Randomize(k % 2 ? 3 : 15, cs, rnd);
    kept.push_back(flip::Stored::Keep(r, "x" + std::to_string(k), worker[k % 3]));
    full.push_back(std::move(r));
  }
  for (flip::Stored& s : kept) s.MoveTo(pool);
  int same = 0;
  for (size_t i = 0; i < full.size(); i++) {
    events::Recons back;
    kept[i].Restore(init, back);
    EXPECT_EQ(codes(back), codes(full[i]));
    EXPECT_EQ(back.Total(), full[i].Total());
    EXPECT_FALSE(back.IsDiff(full[i]));
    for (size_t j = 0; j < full.size(); j++) {
      const bool want = full[i].IsDiff(full[j]);
      same += !want;
      EXPECT_EQ(kept[i].IsDiff(full[j]), want) << i << " " << j;
      EXPECT_EQ(kept[i].IsDiff(kept[j]), want) << i << " " << j;
    }
  }
  EXPECT_GT(same, static_cast<int>(full.size()));  // the fixture has equal answers beyond the diagonal
}

TEST(KeptSet, AgreesWithTheFullSet) {
  // Sets of 9 words (three lanes, the last one partly used) and one of another size.
  struct Case {
    std::vector<int> bits;
    int fields = 9;
  };
  const std::vector<Case> cases = {{{}}, {{0}}, {{63}}, {{64}}, {{0, 64}}, {{130, 143}}, {{1, 70, 140}},
                                   {{0}, 5}, {{}, 5}};
  auto make = [](const Case& c) {
    bitfield::Bitfield b(c.fields);
    for (int k : c.bits) b.Set(k);
    return b;
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const bitfield::Bitfield a = make(cases[i]);
    const flip::KeptSet k(a);
    bitfield::Bitfield back(a.Fields());
    k.ForEachLane([&](int lane, bitfield::Lane v) { back.Writable()[lane] = v; });
    EXPECT_TRUE(back.Equal(a)) << i;
    for (size_t j = 0; j < cases.size(); j++) {
      const bitfield::Bitfield b = make(cases[j]);
      const bool want = a.Fields() == b.Fields() && a.Equal(b);
      EXPECT_EQ(k.Equal(b), want) << i << " " << j;
      EXPECT_EQ(k.Equal(flip::KeptSet(b)), want) << i << " " << j;
    }
  }
}

TEST(RangePool, KeepsEqualSetsOnce) {
  flip::RangePool pool;
  bitfield::Bitfield a(9), b(9), c(9);
  a.Set(3);
  b.Set(3);
  c.Set(130);
  auto ra = pool.Intern(a), rb = pool.Intern(b), rc = pool.Intern(c);
  EXPECT_EQ(ra, rb);
  EXPECT_NE(ra, rc);
  EXPECT_EQ(pool.Live(), 2u);
  rc.reset();
  EXPECT_EQ(pool.Live(), 1u);

  // Sets pooled elsewhere: an equal one gives way to the pool's, another joins as it is.
  flip::RangePool other;
  auto oa = other.Intern(a), oc = other.Intern(c);
  EXPECT_EQ(pool.Adopt(oa), ra);
  EXPECT_EQ(pool.Adopt(oc), oc);
  EXPECT_EQ(pool.Intern(c), oc);
  EXPECT_EQ(pool.Live(), 2u);
}

// Every tree's list, as written: tree position -> (identifier, codes) per reconstruction.
using Lists = std::map<int, std::vector<std::pair<std::string, std::string>>>;

Lists search(const Data& d, flip::Params p, const std::vector<int>& order = {}) {
  Lists got;
  std::vector<int> arrived;
  events::Recons scratch;
  flip::Search s(static_cast<int>(d.trees.size()), p, nullptr, [&](const flip::Found& f) {
    arrived.push_back(f.Tree);
    for (const auto& st : f.List) {
      st.Restore(*f.Initial, scratch);
      EXPECT_EQ(scratch.Total(), f.List.front().Cost());
      EXPECT_EQ(betterNeighbour(scratch), "") << scratch.ID;
      got[f.Tree].push_back({st.ID(), codes(scratch)});
    }
    for (size_t i = 0; i < f.List.size(); i++)
      for (size_t j = 0; j < i; j++) EXPECT_TRUE(f.List[i].IsDiff(f.List[j]));
  });
  for (const auto& t : d.trees) s.Start(events::OR(d.ras, t, 0, 0, false));
  s.Finish();
  EXPECT_EQ(arrived.size(), d.trees.size());
  if (!order.empty()) {
    EXPECT_EQ(arrived, order);
  }
  return got;
}

TEST(Search, ManyTreesOnASmallPoolNeitherDeadlockNorDiffer) {
  // More workers than pool threads many times over: a collector that waited on a pool thread would hang.
  auto d = load({12, 60, gen::Shape::Balanced, 40, 6}, true);
  const int limit = task::Limit();
  task::SetLimit(2);
  flip::Params p;
  p.Procs = 6;
  p.Replicates = 4;
  p.Seed = 77;
  std::vector<int> inOrder(d->trees.size());
  for (size_t i = 0; i < inOrder.size(); i++) inOrder[i] = static_cast<int>(i);
  Lists first = search(*d, p, inOrder);
  task::SetLimit(8);
  EXPECT_EQ(search(*d, p, inOrder), first);
  // The bare tree holds only the initial reconstruction, once, merged from every worker.
  EXPECT_EQ(first[40], (std::vector<std::pair<std::string, std::string>>{{"or", std::string(3, '0')}}));
  p.Seed.reset();
  search(*d, p);
  task::SetLimit(limit);
}

TEST(Search, HoldsAWindowOfTreesAndWritesEachAsItFinishes) {
  auto d = load({12, 60, gen::Shape::Balanced, 30, 7}, true);
  flip::Params p;
  p.Procs = 3;
  p.Replicates = 3;
  p.Seed = 5;
  const Lists all = search(*d, p);
  for (bool seeded : {true, false}) {
    SCOPED_TRACE(seeded ? "seeded" : "clock");
    if (!seeded) p.Seed.reset();
    p.Window = 4;
    size_t started = 0, written = 0, most = 0;
    Lists got;
    events::Recons scratch;
    flip::Search s(static_cast<int>(d->trees.size()), p, nullptr, [&](const flip::Found& f) {
      written++;
      for (const auto& st : f.List) {
        st.Restore(*f.Initial, scratch);
        got[f.Tree].push_back({st.ID(), codes(scratch)});
      }
    });
    for (const auto& t : d->trees) {
      s.Start(events::OR(d->ras, t, 0, 0, false));
      started++;
      most = std::max(most, started - written);
      // A tree beyond the window is started only once an earlier one has been written.
      EXPECT_LE(started - written, 4u);
    }
    EXPECT_GE(written, d->trees.size() - 4);
    s.Finish();
    EXPECT_EQ(written, d->trees.size());
    EXPECT_EQ(most, 4u);
    if (seeded) {
      EXPECT_EQ(got, all);  // the window changes nothing of the answers
    }
  }
}

TEST(ProgressLine, ShowsCountsBestAndTime) {
  EXPECT_EQ(flip::ProgressLine(1, 3, 250, 1200, 41.5, 75.2), "trees 1/3, replicates 250/1200, best 41.500, 1:15");
  EXPECT_EQ(flip::ProgressLine(0, 1, 0, 10, std::nullopt, 3725), "trees 0/1, replicates 0/10, 1:02:05");
}

// End to end: the built binary on generated data.

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> fields(const std::string& l) {
  std::vector<std::string> out;
  std::stringstream in(l);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

TEST(EvFlip, SeededRunsWriteTheSameTable) {
  auto d = load({40, 400, gen::Shape::Balanced, 3, 8}, true);
  const std::vector<std::string> args = {"ev.flip", "--seed", "12", "-r", "6", "-b"};
  harness::Outcome a = harness::Run(d->dir.Dir(), args);
  ASSERT_EQ(a.code, 0) << a.err;
  auto rows = lines(a.out);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0], "Tree\tID\tNode\tEvent\tSet");
  // Trees in the order of the trees file.
  std::vector<std::string> trees;
  for (size_t i = 1; i < rows.size(); i++) {
    auto f = fields(rows[i]);
    if (trees.empty() || trees.back() != f[0]) trees.push_back(f[0]);
  }
  EXPECT_EQ(trees, (std::vector<std::string>{"tree0", "tree1", "tree2", "bare"}));
  EXPECT_EQ(harness::Run(d->dir.Dir(), args).out, a.out);
  EXPECT_EQ(harness::RunOnOneCore(d->dir.Dir(), args).out, a.out);
  auto plain = args;
  plain.push_back("--plain");
  EXPECT_EQ(harness::Run(d->dir.Dir(), plain).out, a.out);
  auto other = args;
  other[2] = "13";
  EXPECT_NE(harness::Run(d->dir.Dir(), other).out, a.out);
}

// Seeded tables are part of what the program promises: every change of the inner search (bounded probes,
// lazy ways up, shared terminal sets, wider counts) must give the very same bytes. The figures are the
// FNV-1a hashes of the tables this program wrote before that work; a search that stopped a probe too early,
// or added costs in another order, writes other answers.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EvFlip, SeededTablesStayAsTheyWere) {
  struct Case {
    const char* name;
    gen::Plan plan;           // generated data, unless the example's records with a trees file of testdata
    const char* trees;
    std::vector<std::string> args;
    uint64_t hash;
  };
  const Case cases[] = {
      {"two balanced trees", {60, 600, gen::Shape::Balanced, 2, 5}, nullptr, {"--seed", "3", "-r", "4"},
       0x142137b1a76e26a4ULL},
      {"comb, lengths, size term", {60, 600, gen::Shape::Comb, 1, 6}, nullptr,
       {"--seed", "4", "-r", "4", "-b", "-z", "3"}, 0x94b6ccacb86edf15ULL},
      {"many equal answers, sympatry size", {40, 400, gen::Shape::Balanced, 1, 7, 10, true}, nullptr,
       {"--seed", "5", "-r", "3", "--sympSize", "5"}, 0x60d958d0a432ac99ULL},
      {"example", {}, "", {"--seed", "1", "-r", "5"}, 0x41d0555dec4ddef9ULL},
      {"example with polytomies", {}, "polytomies.tab", {"--seed", "2", "-r", "5", "-z", "2"},
       0xce3826f3acb8f30dULL},
  };
  for (const Case& c : cases) {
    harness::Scratch dir;
    if (c.trees) {
      dir.Put("records.tab", readFile(harness::ExampleDir() + "/records.tab"));
      dir.Put("trees.tab", readFile(*c.trees ? std::string(RANMOR_FLIP_TESTDATA) + "/" + c.trees
                                             : harness::ExampleDir() + "/trees.tab"));
    } else {
      ASSERT_TRUE(gen::Write(c.plan, dir.Dir().string()));
    }
    std::vector<std::string> args = {"ev.flip"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (bool plain : {false, true}) {
      if (plain) args.push_back("--plain");
      harness::Outcome o = harness::Run(dir.Dir(), args);
      ASSERT_EQ(o.code, 0) << c.name << ": " << o.err;
      EXPECT_EQ(fnv1a(o.out), c.hash) << c.name << (plain ? " (plain)" : "");
    }
  }
}

// The verbose run of one tree: the record of the run, worker lines, then the "Tree" line, then the table.
struct Verbose {
  std::string run;
  std::vector<std::string> workers;
  std::string tree;
  std::vector<std::string> table;
};

Verbose splitVerbose(const std::string& out) {
  Verbose v;
  auto ls = lines(out);
  size_t i = 0;
  if (i < ls.size() && ls[i].rfind("Run: ", 0) == 0) v.run = ls[i++];
  while (i < ls.size() && ls[i].rfind("Tree ", 0) != 0) v.workers.push_back(ls[i++]);
  if (i < ls.size()) v.tree = ls[i++];
  v.table.assign(ls.begin() + static_cast<long>(i), ls.end());
  return v;
}

TEST(EvFlip, WritesDistinctLocalOptimaThatEvEvalAgreesWith) {
  auto d = load({30, 250, gen::Shape::Comb, 1, 9});
  const std::vector<std::string> opts = {"--vic", "2", "-z", "4", "-b"};
  std::vector<std::string> args = {"ev.flip", "-v", "-p", "3", "-r", "8", "-o", "out.tab"};
  args.insert(args.end(), opts.begin(), opts.end());
  harness::Outcome o = harness::Run(d->dir.Dir(), args);
  ASSERT_EQ(o.code, 0) << o.err;
  Verbose v = splitVerbose(o.out);
  EXPECT_TRUE(v.table.empty());  // the table went to the file
  for (const auto& w : v.workers)
    EXPECT_TRUE(w.rfind("Replicate tree0.", 0) == 0 || w.rfind("Process: tree0.", 0) == 0) << w;
  EXPECT_EQ(v.workers.size(), 3u * 8 + 3);
  double best = 0;
  int found = 0;
  ASSERT_EQ(std::sscanf(v.tree.c_str(), "Tree tree0 best: %lf recs found: %d", &best, &found), 2) << v.tree;

  std::FILE* f = std::fopen((d->dir.Dir() / "out.tab").c_str(), "r");
  ASSERT_NE(f, nullptr);
  auto recs = events::Read(f, d->ras, d->trees, 4, 0, true);
  std::fclose(f);
  ASSERT_TRUE(recs) << recs.error().msg;
  ASSERT_EQ(static_cast<int>(recs->size()), found);
  char want[64];
  std::snprintf(want, sizeof want, "%.3f", best);
  for (size_t i = 0; i < recs->size(); i++) {
    events::Recons& r = (*recs)[i];
    r.SetCosts(2, 1, 1, 1);
    char got[64];
    std::snprintf(got, sizeof got, "%.3f", r.Total());
    EXPECT_STREQ(got, want) << r.ID;
    EXPECT_EQ(betterNeighbour(r), "") << r.ID;
    for (size_t j = 0; j < i; j++) EXPECT_TRUE(r.IsDiff((*recs)[j])) << r.ID << " " << (*recs)[j].ID;
  }

  std::vector<std::string> eval = {"ev.eval", "-i", "out.tab"};
  eval.insert(eval.end(), opts.begin(), opts.end());
  harness::Outcome e = harness::Run(d->dir.Dir(), eval);
  ASSERT_EQ(e.code, 0) << e.err;
  auto rows = lines(e.out);
  ASSERT_EQ(static_cast<int>(rows.size()), found + 1);
  for (size_t i = 1; i < rows.size(); i++) EXPECT_EQ(fields(rows[i])[2], want) << rows[i];
}

TEST(EvFlip, OneTreeVerboseOnStandardOutput) {
  auto d = load({16, 100, gen::Shape::Balanced, 1, 10});
  harness::Outcome o = harness::Run(d->dir.Dir(), {"ev.flip", "-v", "-p", "2", "-r", "3", "--seed", "4"});
  ASSERT_EQ(o.code, 0) << o.err;
  Verbose v = splitVerbose(o.out);
  EXPECT_EQ(v.workers.size(), 2u * 3 + 2);
  ASSERT_FALSE(v.table.empty());
  EXPECT_EQ(v.table[0], "Tree\tID\tNode\tEvent\tSet");
  // Each reconstruction writes one row per internal node: 15 of a balanced tree of 16 terminals.
  int found = 0;
  ASSERT_EQ(std::sscanf(v.tree.c_str(), "Tree tree0 best: %*f recs found: %d", &found), 1) << v.tree;
  EXPECT_EQ(v.table.size(), 1u + 15u * static_cast<unsigned>(found));
}

TEST(EvFlip, EdgeCases) {
  auto d = load({24, 200, gen::Shape::Balanced, 1, 11}, true);
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"ev.flip", "-v"};
    args.insert(args.end(), extra.begin(), extra.end());
    harness::Outcome o = harness::Run(d->dir.Dir(), args);
    EXPECT_EQ(o.code, 0) << o.err;
    return lines(o.out);
  };
  auto grep = [](const std::vector<std::string>& ls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : ls)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  };

  // A tree without resolved nodes gives exactly the initial reconstruction, whatever the options.
  auto ls = run({"-p", "3", "-r", "2", "-m", "100"});
  EXPECT_EQ(grep(ls, "Tree bare "), (std::vector<std::string>{"Tree bare best: 0.000 recs found: 1"}));
  EXPECT_EQ(grep(ls, "bare\t"), (std::vector<std::string>{"bare\tor\tb0\t*\t*"}));

  // With one worker nothing is merged: the tree keeps exactly what the worker stored.
  ls = run({"-p", "1", "-r", "12", "--seed", "3"});
  int stored = 0, found = 0;
  ASSERT_EQ(std::sscanf(grep(ls, "Process: tree0.0 ")[0].c_str(), "Process: tree0.0 hits: %*d (of 12) best: %*f stored: %d", &stored), 1);
  ASSERT_EQ(std::sscanf(grep(ls, "Tree tree0 ")[0].c_str(), "Tree tree0 best: %*f recs found: %d", &found), 1);
  EXPECT_EQ(found, stored);

  // No replicates asked: 100 each.
  ls = run({"-p", "1", "-r", "0", "--seed", "3"});
  EXPECT_EQ(grep(ls, "Replicate tree0.0.").size(), 100u);
  EXPECT_EQ(grep(ls, "Process: tree0.0 ")[0].find("(of 100)") != std::string::npos, true);

  // No perturbation: the random order of nodes and codes alone still leads to different optima.
  ls = run({"-p", "1", "-r", "30", "-m", "0", "--seed", "5"});
  std::set<std::string> costs;
  for (const auto& l : grep(ls, "Replicate tree0.0.")) costs.insert(l.substr(l.find(": ")));
  EXPECT_GT(costs.size(), 1u);
}

TEST(EvFlip, FailuresLeaveTheOutputFileAlone) {
  harness::Scratch dir;
  dir.Put("out.tab", "old\n");
  harness::Outcome o = harness::Run(dir.Dir(), {"ev.flip", "--symp", "0", "-o", "out.tab"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.flip: event costs should be greater than 0\n");
  o = harness::Run(dir.Dir(), {"ev.flip", "-z", "nan", "-o", "out.tab"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.flip: -z and --sympSize should be numbers (0 leaves the term out)\n");
  o = harness::Run(dir.Dir(), {"ev.flip", "-o", "out.tab"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("ev.flip: open records.tab: ", 0), 0u) << o.err;
  EXPECT_EQ(dir.Get("out.tab"), "old\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"out.tab"}));
}

}  // namespace
