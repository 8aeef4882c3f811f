// Reading and writing deep trees: a comb of a million terminals in both notations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tree/tree.h"

namespace {

// (t1:0.5,(t2:0.5,(...(tn-1:0.5,tn)...))): as deep as it is wide.
std::string comb(int n) {
  std::string s;
  for (int i = 1; i < n; i++) s += "(t" + std::to_string(i) + ":0.5,";
  // n must be at least 1, since n - 1 parentheses are closed here; comb(3) gives
  // "(t1:0.5,(t2:0.5,t3));".
  s += "t" + std::to_string(n) + std::string(n - 1, ')') + ";";
  return s;
}

// The stream is left at its end and belongs to the caller, who rewinds it before reading and
// closes it.
std::FILE* fileWith(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  return f;
}

std::string tableOf(const tree::Tree& t) {
  std::FILE* f = std::tmpfile();
  {
    sys::Output out(fileno(f), "tmp");
    tree::Write(t, out, true);
    (void)out.Flush();
  }
  // Output writes through the descriptor, past the stream's own buffer, so the size is the
  // position ftell reports after the flush; it has to be taken before the rewind.
  std::string s(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  (void)!std::fread(s.data(), 1, s.size(), f);
  std::fclose(f);
  return s;
}

void BM_ReadParentheticComb(benchmark::State& state) {
  std::FILE* f = fileWith(comb(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // One read takes the whole input, so without this the passes after the first would start at
    // its end.
    std::rewind(f);
    auto t = tree::ReadParenthetic(f, "comb");
    benchmark::DoNotOptimize(t);
  }
  std::fclose(f);
  // n terminals hang on n - 1 groups, so the items are nodes: 1,999,999 for the 1,000,000
  // terminals asked for.
  state.SetItemsProcessed(state.iterations() * (2 * state.range(0) - 1));
}
BENCHMARK(BM_ReadParentheticComb)->Arg(1000000)->Unit(benchmark::kMillisecond);

tree::Tree combTree(int n) {
  std::FILE* f = fileWith(comb(n));
  std::rewind(f);
  auto t = tree::ReadParenthetic(f, "comb");
  std::fclose(f);
  return std::move(*t);
}

// The table of a comb of n nodes (n / 2 terminals).
void BM_ReadTableComb(benchmark::State& state) {
  std::FILE* f = fileWith(tableOf(combTree(static_cast<int>(state.range(0) / 2))));
  for (auto _ : state) {
    std::rewind(f);
    auto trees = tree::Read(f);
    benchmark::DoNotOptimize(trees);
  }
  std::fclose(f);
  // 500,000 terminals make 999,999 nodes, one row each; with the header row that is 1,000,000
  // records a pass.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadTableComb)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_WriteComb(benchmark::State& state) {
  tree::Tree t = combTree(static_cast<int>(state.range(0) / 2));
  int fd = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    sys::Output out(fd, "/dev/null");
    tree::Write(t, out, true);
    // The flush belongs in the timed loop, so that rows still held by Output are counted too.
    benchmark::DoNotOptimize(out.Flush());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteComb)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
