// Count and Common against the plain loop they replace: 16-bit words, each counted through the table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitfield/bitfield.h"

namespace {

struct Sets {
  bitfield::Bitfield a, b;
  std::vector<uint16_t> wa, wb;  // the same sets as plain 16-bit words
};

// Puts each pixel in a and in b with a chance of about one in three, drawn separately. The seed is
// fixed, so benchmarks given the same size measure the same sets.
Sets makeSets(int pixels) {
  // Rounds up to whole words: 1000 pixels need (1000 + 15) / 16 = 63, the last holding only 8 of
  // them.
  const int fields = (pixels + 15) / 16;
  Sets s{bitfield::Bitfield(fields), bitfield::Bitfield(fields), std::vector<uint16_t>(fields),
         std::vector<uint16_t>(fields)};
  std::mt19937 gen(1);
  for (int k = 0; k < pixels; k++) {
    // The bitfield and the plain words are set under one test, which keeps them equal; pixel 37 is
    // bit 5 of word 2.
    if (gen() % 3 == 0) s.a.Set(k), s.wa[k / 16] |= uint16_t(1u << (k % 16));
    if (gen() % 3 == 0) s.b.Set(k), s.wb[k / 16] |= uint16_t(1u << (k % 16));
  }
  return s;
}

void BM_CountLanes(benchmark::State& state) {
  bitfield::InitBitCount();
  Sets s = makeSets(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Makes the compiler assume that the set may have changed, so it can't count once and reuse
    // the result in later iterations.
    benchmark::DoNotOptimize(s.a);
    benchmark::DoNotOptimize(s.a.Count());
  }
}

void BM_CountTable16(benchmark::State& state) {
  bitfield::InitBitCount();
  Sets s = makeSets(static_cast<int>(state.range(0)));
  const uint8_t* table = bitfield::BitCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.wa);
    int n = 0;
    for (uint16_t w : s.wa) n += table[w];
    benchmark::DoNotOptimize(n);
  }
}

void BM_CommonLanes(benchmark::State& state) {
  bitfield::InitBitCount();
  Sets s = makeSets(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.a);
    benchmark::DoNotOptimize(s.a.Common(s.b));
  }
}

void BM_CommonTable16(benchmark::State& state) {
  bitfield::InitBitCount();
  Sets s = makeSets(static_cast<int>(state.range(0)));
  const uint8_t* table = bitfield::BitCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.wa);
    int n = 0;
    // Both vectors were made with the same field count, so one bound serves both.
    for (size_t i = 0; i < s.wb.size(); i++) n += table[s.wa[i] & s.wb[i]];
    benchmark::DoNotOptimize(n);
  }
}

// The AND-and-count floor of each kernel, called directly, over the words of two sets.
void BM_CommonKernel(benchmark::State& state, const bitfield::Kernel* k) {
  // Tested before any call into the kernel and before the sets are built; the skip is reported in
  // place of a time.
  if (!k->Supported()) {
    state.SkipWithError("not run by this processor");
    return;
  }
  Sets s = makeSets(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.a);
    benchmark::DoNotOptimize(k->Common(s.a.Lanes(), s.b.Lanes(), s.a.LaneCount()));
  }
  state.counters["lanes"] = s.a.LaneCount();
}

// Registers one benchmark per kernel during static initialisation. Each keeps the pointer &k until
// it runs, so the kernels must outlive this loop.
const bool registered = [] {
  for (const bitfield::Kernel& k : bitfield::Kernels())
    benchmark::RegisterBenchmark((std::string("BM_CommonKernel/") + k.Name).c_str(), BM_CommonKernel, &k)
        ->Arg(3000)->Arg(5000)->Arg(20000);
  return true;
}();

}  // namespace

BENCHMARK(BM_CountLanes)->Arg(16)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CountTable16)->Arg(16)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CommonLanes)->Arg(16)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CommonTable16)->Arg(16)->Arg(1000)->Arg(10000);
