// The cost evaluation at the sizes users run: one DownPass from a leaf (the search's baseline), tried codes
// per second by plain DownPass and by the fast path at a local optimum, and ev.eval's whole pipeline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "biogeo/biogeo.h"
#include "bitfield/bitfield.h"
#include "events/events.h"
#include "events/synth.h"
#include "raster/raster.h"
#include "rng/rng.h"
#include "tree/tree.h"

namespace {

using events::synth::Shape;
using events::synth::Plan;

struct Data {
  Plan plan;
  tree::Tree tree;
  raster::Raster raster;
  events::Recons local;        // a local optimum of the climb
  std::vector<int> resolved;
};

const int kCodes[] = {1, 2, 3, 4, 5, 6, 7, 8};

// First-improvement climb to a local optimum, as the search does (fast path; the answers are the same).
void climb(events::Recons& r, std::vector<int> nodes, rng::Source& rnd) {
  double best = r.Total();
  for (bool improved = true; improved;) {
    improved = false;
    for (size_t i = 0; i < nodes.size(); i++) std::swap(nodes[i], nodes[rnd.Uniform(static_cast<uint32_t>(nodes.size()))]);
    for (int n : nodes) {
      const int prev = r.Rec[n].Flag;
      for (int e : kCodes) {
        if (e == prev) continue;
        if (r.Probe(n, e) < best) {
          best = r.TryCode(n, e);
          improved = true;
          break;
        }
      }
      if (improved) break;
    }
  }
}

Data* make(int terms, int pixels, Shape shape) {
  auto* d = new Data{Plan{.Terms = terms, .Pixels = pixels, .Shape = shape, .Seed = 42, .Fill = 2,
                          .Width = pixels > 18000 ? 200 : 100}, {}, {}, {}, {}};
  d->tree = events::synth::MakeTree(d->plan);
  d->raster = events::synth::MakeRaster(d->plan, d->tree);
  d->local = events::OR(d->raster, d->tree, 0, 0, false);
  for (size_t i = 0; i < d->local.Rec.size(); i++)
    if (d->local.Rec[i].SetL >= 0) d->resolved.push_back(static_cast<int>(i));
  rng::Source rnd(7);
  d->local.Randomize(25, kCodes, rnd);
  climb(d->local, d->resolved, rnd);
  return d;
}

Data& balanced500() {
  static Data* d = make(500, 3000, Shape::Balanced);
  return *d;
}
Data& comb2000() {
  static Data* d = make(2000, 5000, Shape::Comb);
  return *d;
}

// One DownPass from a leaf, leaves taken in turn.
void BM_DownPassFromLeaf(benchmark::State& st) {
  Data& d = balanced500();
  events::Recons r = d.local.MakeCopy();
  std::vector<int> leaves;
  for (size_t i = 0; i < r.Rec.size(); i++)
    if (!r.Rec[i].Node->First) leaves.push_back(static_cast<int>(i));
  size_t k = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(r.DownPass(leaves[k]));
    if (++k == leaves.size()) k = 0;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DownPassFromLeaf);

// The climb's inner loop at a local optimum: every other code at a node, then the restore.
template <bool fast>
void triedCodes(benchmark::State& st, Data& d) {
  events::Recons r = d.local.MakeCopy();
  rng::Source rnd(3);
  int64_t tried = 0;
  double sink = 0;
  for (auto _ : st) {
    const int n = d.resolved[rnd.Uniform(static_cast<uint32_t>(d.resolved.size()))];
    const int prev = r.Rec[n].Flag;
    // At a local optimum no code improves: the plain path sets each and restores by DownPass, the
    // fast path probes each and has nothing to restore.
    for (int e : kCodes) {
      if (e == prev) continue;
      if (fast) {
        sink += r.Probe(n, e);
      } else {
        r.Rec[n].Flag = e;
        sink += r.DownPass(n);
      }
      tried++;
    }
    if (!fast) {
      r.Rec[n].Flag = prev;
      sink += r.DownPass(n);
    }
  }
  benchmark::DoNotOptimize(sink);
  st.SetItemsProcessed(tried);
  st.counters["codes/s"] = benchmark::Counter(static_cast<double>(tried), benchmark::Counter::kIsRate);
}

void BM_TriedCodes_Balanced500_Plain(benchmark::State& st) { triedCodes<false>(st, balanced500()); }
void BM_TriedCodes_Balanced500_Fast(benchmark::State& st) { triedCodes<true>(st, balanced500()); }
void BM_TriedCodes_Comb2000_Plain(benchmark::State& st) { triedCodes<false>(st, comb2000()); }
void BM_TriedCodes_Comb2000_Fast(benchmark::State& st) { triedCodes<true>(st, comb2000()); }
BENCHMARK(BM_TriedCodes_Balanced500_Plain);
BENCHMARK(BM_TriedCodes_Balanced500_Fast);
BENCHMARK(BM_TriedCodes_Comb2000_Plain);
BENCHMARK(BM_TriedCodes_Comb2000_Fast);

// ev.eval's pipeline on 500 terminals and 3,000 pixels: the records and trees tables read and rasterised,
// a table of 20 reconstructions read and applied, the costs set and every reconstruction evaluated.
void BM_EvalPipeline(benchmark::State& st) {
  Data& d = balanced500();
  const std::string records = events::synth::RecordsTab(d.plan, d.raster);
  const std::string trees = events::synth::TreesTab(d.tree);
  std::string table = "Tree\tID\tNode\tEvent\tSet\r\n";
  rng::Source rnd(1);
  events::Recons r = d.local.MakeCopy();
  for (int k = 0; k < 20; k++) {
    r.Randomize(50, kCodes, rnd);
    r.ID = std::to_string(k);
    for (size_t i = 0; i < r.Rec.size(); i++)
      if (r.Rec[i].Node->First)
        table += "g\t" + r.ID + "\t" + r.Rec[i].Node->ID + "\t" + std::string(events::Letter(r.Rec[i].Flag)) +
                 "\t" + std::string(r.SetText(static_cast<int>(i))) + "\r\n";
  }
  auto open = [](const std::string& s) { return fmemopen(const_cast<char*>(s.data()), s.size(), "r"); };
  for (auto _ : st) {
    std::FILE* rf = open(records);
    auto data = biogeo::Read(rf);
    std::fclose(rf);
    auto ras = raster::Rasterize(*data, 360, 2);
    std::FILE* tf = open(trees);
    auto ts = tree::Read(tf);
    std::fclose(tf);
    std::FILE* in = open(table);
    auto recs = events::Read(in, ras, *ts, 0, 0, true);
    std::fclose(in);
    double sum = 0;
    for (auto& x : *recs) {
      x.SetCosts(2, 1, 1.5, 1);
      sum += x.Total() + x.Evaluate().Vics;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_EvalPipeline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bitfield::InitBitCount();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
