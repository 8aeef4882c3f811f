// Tried codes per second of the flip search's inner step, by plain DownPass and by the fast evaluation,
// on generated data; prints both side by side with their ratio after the usual benchmark table.
// Each iteration visits one resolved node as a failed visit of the climb does, at a local optimum the
// climb reached: the seven other codes, none below the present total, then (plain) the old code back.
// Before timing, both paths run one sequence of tries and must agree bit for bit. Beside them, the floor:
// one AND-and-count over the words of two sets of the same case. And the fast path once more by every set
// of kernels the processor runs (`tried/CASE/fast/NAME`), the default set being the widest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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
  events::Recons start;  // a local optimum of one replicate's climb
  events::Recons optimum;  // where the timed visits are made
  std::vector<int> nodes;
  std::string mismatch;  // where the two paths disagreed, if they did
};

std::unique_ptr<Case> build(const gen::Plan& s) {
  auto c = std::make_unique<Case>();
  // A directory of this process's own, so that runs side by side do not remove each other's files.
  std::string where = std::filesystem::temp_directory_path() / ("ranmor-bench-" + gen::Name(s) + "-XXXXXX");
  if (!mkdtemp(where.data())) {
    c->mismatch = "cannot make a temporary directory";
    return c;
  }
  const std::filesystem::path dir = where;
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
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  c->start = events::OR(c->ras, c->trees[0], 0, 0, false);
  rng::Source rnd(rng::StreamKey(1, 0, 0));
  std::array<int, 8> codes = flip::kCodes;
  c->start.Randomize(25, codes, rnd);
  for (size_t i = 0; i < c->start.Rec.size(); i++)
    if (c->start.Rec[i].SetL != -1) c->nodes.push_back(static_cast<int>(i));
  {
    events::Recons climbed = c->start.MakeCopy();
    std::vector<int> order = c->nodes;
    flip::flipRecons(climbed, order, codes, rnd);
    // Step by step from the perturbed start, then timed at the optimum it reaches.
    c->optimum = std::move(climbed);
  }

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

// The kernels the probes run unless a benchmark asks for others: the widest the processor runs.
std::string defaultKernels() {
#ifdef RANMOR_KERNEL_SETS
  static const std::string name(events::KernelsInUse());
  return name;
#else
  return {};
#endif
}

bool useKernels([[maybe_unused]] const std::string& name) {
#ifdef RANMOR_KERNEL_SETS
  return events::UseKernels(name);
#else
  return name.empty();
#endif
}

void tried(benchmark::State& state, int i, bool plain, const std::string& kernels) {
  Case& c = get(i);
  if (!c.mismatch.empty()) {
    state.SkipWithError(c.mismatch.c_str());
    return;
  }
  if (!useKernels(kernels.empty() ? defaultKernels() : kernels)) {
    state.SkipWithError("the processor does not run these kernels");
    return;
  }
  events::Recons r = c.optimum.MakeCopy();
  rng::Source rnd(rng::StreamKey(2, 0, 0));
  int64_t count = 0;
  // One node's trial as the climb makes it when nothing improves: the seven other codes, and for the
  // plain path the restore of the present one. At a local optimum no code goes below the total.
  const double best = r.Total();
  for (auto _ : state) {
    const int n = c.nodes[rnd.Uniform(static_cast<uint32_t>(c.nodes.size()))];
    benchmark::DoNotOptimize(flip::tryNode(r, n, flip::kCodes, best, plain));
    count += static_cast<int64_t>(flip::kCodes.size()) - 1;
  }
  state.SetItemsProcessed(count);
  state.counters["nodes"] = static_cast<double>(r.Rec.size());
  state.counters["fields"] = c.ras.Fields;
  useKernels(defaultKernels());
}

// The floor a tried code is measured against: one AND-and-count of an observed and a filled set over
// the words of the case (the count the cost of an event is made of), by the kernel the search uses.
void floor(benchmark::State& state, int i) {
  Case& c = get(i);
  if (!c.mismatch.empty()) {
    state.SkipWithError(c.mismatch.c_str());
    return;
  }
  const events::Recons& r = c.optimum;
  const bitfield::Bitfield& a = r.Rec[0].Obs;
  const bitfield::Bitfield& b = r.Rec[r.Rec.size() - 1].Fill;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.Lanes());
    benchmark::DoNotOptimize(bitfield::CommonLanes(a.Lanes(), b.Lanes(), a.LaneCount()));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lanes"] = a.LaneCount();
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
  defaultKernels();  // before any benchmark picks others
  for (int i = 0; i < static_cast<int>(std::size(kCases)); i++) {
    const std::string name = gen::Name(kCases[i]);
    benchmark::RegisterBenchmark(("tried/" + name + "/plain").c_str(), tried, i, true, std::string());
    benchmark::RegisterBenchmark(("tried/" + name + "/fast").c_str(), tried, i, false, std::string());
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), floor, i);
  }
#ifdef RANMOR_KERNEL_SETS  // set where the code has sets of kernels to choose from (not in older code)
  for (int i = 0; i < static_cast<int>(std::size(kCases)); i++)
    for (const events::PassKernel& k : events::PassKernels())
      if (k.Supported())
        benchmark::RegisterBenchmark(("tried/" + gen::Name(kCases[i]) + "/fast/" + k.Name).c_str(), tried, i,
                                     false, std::string(k.Name));
#endif
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  std::printf("\n");
  std::printf("%-24s %16s %16s %8s %12s %10s\n", "case", "plain codes/s", "fast codes/s", "ratio", "floor ns",
              "per floor");
  for (const gen::Plan& s : kCases) {
    const std::string name = gen::Name(s);
    auto p = summary.rate.find("tried/" + name + "/plain"), f = summary.rate.find("tried/" + name + "/fast");
    auto fl = summary.rate.find("floor/" + name);
    if (p == summary.rate.end() || f == summary.rate.end()) continue;
    std::printf("%-24s %16.0f %16.0f %7.1fx", name.c_str(), p->second, f->second, f->second / p->second);
    // A tried code's time in floors: how far the search is from counting the words once.
    if (fl != summary.rate.end())
      std::printf(" %12.1f %9.1fx", 1e9 / fl->second, fl->second / f->second);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
