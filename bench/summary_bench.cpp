// Summaries over a tree set: trees added per second, each with its reconstructions, onto a target of the
// same taxa (random trees of 100 and 1,000 terminals, ten reconstructions per tree).
#include <benchmark/benchmark.h>

#include <vector>

#include "events/events.h"
#include "events/synth.h"
#include "rng/rng.h"
#include "summary/summary.h"
#include "tree/tree.h"

namespace {

constexpr int kTrees = 50, kRecons = 10;
const int kCodes[] = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_SummaryAdd(benchmark::State& state) {
  events::synth::Plan p{.Terms = static_cast<int>(state.range(0)), .Pixels = 10 * static_cast<int>(state.range(0)),
                        .Shape = events::synth::Shape::Random, .Seed = 1};
  const tree::Tree target = events::synth::MakeTree(p);
  const raster::Raster ras = events::synth::MakeRaster(p, target);
  std::vector<tree::Tree> trees;
  for (int k = 0; k < kTrees; k++) {
    p.Seed = static_cast<uint64_t>(k + 2);
    trees.push_back(events::synth::MakeTree(p));
  }
  std::vector<std::vector<events::Recons>> recs(kTrees);
  rng::Source rnd(7);
  for (int k = 0; k < kTrees; k++)
    for (int r = 0; r < kRecons; r++) {
      recs[k].push_back(events::OR(ras, trees[k], 0, 0, false));
      recs[k].back().Randomize(50, kCodes, rnd);
    }
  for (auto _ : state) {
    summary::Summary s(target, ras);
    for (const auto& r : recs) s.Add(r);
    benchmark::DoNotOptimize(s.At(0));
  }
  state.SetItemsProcessed(state.iterations() * kTrees);
}
BENCHMARK(BM_SummaryAdd)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
