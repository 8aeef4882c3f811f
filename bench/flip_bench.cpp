// Tried codes per second of the flip search's inner step, by plain DownPass and by the fast evaluation,
// on generated data; prints both side by side with their ratio after the usual benchmark table.
// Each iteration visits one resolved node as a failed visit of the climb does: the seven other codes,
// then the old code back. Before timing, both paths run one sequence of tries and must agree bit for bit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "biogeo/biogeo.h"
#include "events/events.h"
#include "flip/flip.h"
#include "gen/gen.h"
#include "raster/raster.h"
#include "tree/tree.h"

namespace {

const gen::Plan kCases[] = {
    {100, 1000, gen::Shape::Balanced, 1, 1},   {500, 3000, gen::Shape::Balanced, 1, 1},
    {500, 3000, gen::Shape::Comb, 1, 1},       {2000, 5000, gen::Shape::Comb, 1, 1},
    {2000, 20000, gen::Shape::Balanced, 1, 1}, {2000, 20000, gen::Shape::Comb, 1, 1},
};

struct Case {
  biogeo::DataSet data;
  raster::Raster ras;
  std::vector<tree::Tree> trees;
  events::Recons start;  // a perturbed initial reconstruction, as a replicate climbs from
  std::vector<int> nodes;
  std::string mismatch;  // where the two paths disagreed, if they did
};

std::unique_ptr<Case> build(const gen::Plan& s) {
  auto c = std::make_unique<Case>();
  auto dir = std::filesystem::temp_directory_path() / ("ranmor-bench-" + gen::Name(s));
  std::filesystem::create_directories(dir);
  if (auto ok = gen::Write(s, dir.string()); !ok) {
    c->mismatch = ok.error().msg;
    return c;
  }
  std::FILE* f = std::fopen((dir / "records.tab").c_str(), "r");
  c->data = std::move(*biogeo::Read(f));
  std::fclose(f);
  c->ras = raster::Rasterize(c->data, 360, 2);
  f = std::fopen((dir / "trees.tab").c_str(), "r");
  c->trees = std::move(*tree::Read(f));
  std::fclose(f);
  std::filesystem::remove_all(dir);

  c->start = events::OR(c->ras, c->trees[0], 0, 0, false);
  rng::Source rnd(rng::StreamKey(1, 0, 0));
  std::array<int, 8> codes = flip::kCodes;
  c->start.Randomize(25, codes, rnd);
  for (size_t i = 0; i < c->start.Rec.size(); i++)
    if (c->start.Rec[i].SetL != -1) c->nodes.push_back(static_cast<int>(i));

  // Both paths must take the same codes and reach the same totals, bit for bit, step by step.
  events::Recons plain = c->start.MakeCopy(), fast = c->start.MakeCopy();
  for (int k = 0; k < 2000 && c->mismatch.empty(); k++) {
    const int n = c->nodes[rnd.Uniform(static_cast<uint32_t>(c->nodes.size()))];
    const double best = plain.Total() + (k % 2 ? 1e9 : 0);  // odd steps accept the first code tried
    const int a = flip::tryNode(plain, n, codes, best, true), b = flip::tryNode(fast, n, codes, best, false);
    if (a != b || plain.Total() != fast.Total())
      c->mismatch = "tried node " + std::to_string(k) + ": plain and fast paths differ";
  }
  return c;
}

Case& get(int i) {
  static std::map<int, std::unique_ptr<Case>> cache;
  auto& c = cache[i];
  if (!c) c = build(kCases[i]);
  return *c;
}

void tried(benchmark::State& state, int i, bool plain) {
  Case& c = get(i);
  if (!c.mismatch.empty()) {
    state.SkipWithError(c.mismatch.c_str());
    return;
  }
  events::Recons r = c.start.MakeCopy();
  rng::Source rnd(rng::StreamKey(2, 0, 0));
  int64_t count = 0;
  // One node's trial as the climb makes it when nothing improves: the seven other codes, and for the
  // plain path the restore of the present one.
  const double never = -std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const int n = c.nodes[rnd.Uniform(static_cast<uint32_t>(c.nodes.size()))];
    benchmark::DoNotOptimize(flip::tryNode(r, n, flip::kCodes, never, plain));
    count += static_cast<int64_t>(flip::kCodes.size()) - 1;
  }
  state.SetItemsProcessed(count);
  state.counters["nodes"] = static_cast<double>(r.Rec.size());
  state.counters["fields"] = c.ras.Fields;
}

// Keeps every run's tried codes per second for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find("/min_time"));
      if (!r.error_occurred && it != r.counters.end()) rate[name] = it->second;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < static_cast<int>(std::size(kCases)); i++) {
    const std::string name = gen::Name(kCases[i]);
    benchmark::RegisterBenchmark(("tried/" + name + "/plain").c_str(), tried, i, true);
    benchmark::RegisterBenchmark(("tried/" + name + "/fast").c_str(), tried, i, false);
  }
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  std::printf("\n");
  std::printf("%-24s %16s %16s %8s\n", "case", "plain codes/s", "fast codes/s", "ratio");
  for (const gen::Plan& s : kCases) {
    const std::string name = gen::Name(s);
    auto p = summary.rate.find("tried/" + name + "/plain"), f = summary.rate.find("tried/" + name + "/fast");
    if (p == summary.rate.end() || f == summary.rate.end()) continue;
    std::printf("%-24s %16.0f %16.0f %7.1fx\n", name.c_str(), p->second, f->second, f->second / p->second);
  }
  benchmark::Shutdown();
  return 0;
}
