// tx.ck's suggestions: terminals that match no record name against the names of a large download, half of
// them a typo away from a name and half far from every name (the case that reads the most names).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "biogeo/match.h"
#include "rng/rng.h"

namespace {

std::string word(rng::Source& rnd, int lo, int hi) {
  std::string w;
  const int n = lo + static_cast<int>(rnd.Uniform(static_cast<uint32_t>(hi - lo + 1)));
  for (int i = 0; i < n; i++) w.push_back(static_cast<char>('a' + rnd.Uniform(26)));
  return w;
}

std::string binomial(rng::Source& rnd) {
  std::string g = word(rnd, 5, 10);
  g[0] = static_cast<char>(g[0] - 'a' + 'A');
  return g + " " + word(rnd, 5, 12);
}

void suggest(benchmark::State& state) {
  rng::Source rnd(rng::StreamKey(1, 0, 0));
  std::vector<std::string> names;
  for (int64_t i = 0; i < state.range(0); i++) names.push_back(binomial(rnd));
  const biogeo::NameMatcher m(names);
  std::vector<std::string> terminals;
  for (int i = 0; i < 256; i++) {
    if (i % 2) {
      terminals.push_back(binomial(rnd));
    } else {
      std::string t = names[rnd.Uniform(static_cast<uint32_t>(names.size()))];
      t[rnd.Uniform(static_cast<uint32_t>(t.size()))] = static_cast<char>('a' + rnd.Uniform(26));
      terminals.push_back(t);
    }
  }
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Suggest(terminals[k]));
    k = (k + 1) % terminals.size();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(suggest)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
