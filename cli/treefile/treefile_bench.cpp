// Reading a posterior sample: 1,000 NEXUS trees of 100 terminals with a translate table, and rooting
// each of them on an outgroup.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "treefile/treefile.h"

namespace {

// A random binary tree of n terminals numbered 1..n, as a Bayesian program writes it.
std::string randomTree(int n, std::mt19937& rng) {
  // Each pass joins two parts into one, so n terminals take n - 1 joins; n must be at least 1.
  std::vector<std::string> parts;
  for (int i = 1; i <= n; i++) parts.push_back(std::to_string(i) + ":0.123456");
  while (parts.size() > 1) {
    size_t a = rng() % parts.size();
    std::string x = parts[a];
    // The first part leaves the list before the second is drawn, so no part is joined with itself,
    // and b indexes the shortened list.
    parts.erase(parts.begin() + static_cast<long>(a));
    size_t b = rng() % parts.size();
    parts[b] = "(" + x + "," + parts[b] + "):0.654321";
  }
  return parts[0];
}

std::string posterior(int trees, int terminals) {
  // The fixed seed gives the same text on every run; one generator carried through all the trees
  // lets them differ.
  std::mt19937 rng(1);
  std::string s = "#NEXUS\nbegin trees;\n  translate\n";
  for (int i = 1; i <= terminals; i++)
    s += "    " + std::to_string(i) + " Taxon_" + std::to_string(i) + (i < terminals ? ",\n" : ";\n");
  for (int t = 0; t < trees; t++)
    s += "  tree gen." + std::to_string(t * 100) + " = [&U] " + randomTree(terminals, rng) + ";\n";
  return s + "end;\n";
}

void BM_ReadPosterior(benchmark::State& state) {
  std::string text = posterior(1000, 100);
  for (auto _ : state) {
    // Of the 1,000 trees 250 are dropped and 750 kept, but the dropped ones are parsed too, so the
    // whole text counts as bytes processed.
    auto trees = treefile::Read(text, {.Burnin = 25, .Percent = true, .Every = 1, .Max = 0}, "post");
    if (!trees) state.SkipWithError(trees.error().msg.c_str());
    benchmark::DoNotOptimize(trees);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPosterior)->Unit(benchmark::kMillisecond);

void BM_RootOnOutgroup(benchmark::State& state) {
  auto trees = treefile::Read(posterior(1000, 100), {}, "post");
  for (auto _ : state) {
    // One terminal is a side of its own branch in whatever random tree; the blank matches the
    // underscore in Taxon_1.
    for (auto& t : *trees) benchmark::DoNotOptimize(treefile::Root(t, {"Taxon 1"}));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trees->size()));
}
BENCHMARK(BM_RootOnOutgroup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
