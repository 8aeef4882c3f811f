// Rasterize at the size of a large study: 100,000 records of 2,000 taxa in 20,000 occupied pixels, fill 2.
// Run under taskset to pin the processor count; the pool gets twice the processors, as ranmor sets it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "biogeo/biogeo.h"
#include "raster/raster.h"
#include "task/task.h"

namespace {

constexpr int kTaxa = 2000, kRecords = 100000, kPixels = 20000, kCols = 360;

// Every taxon's records fall in a run of neighbouring occupied pixels, as real ranges cluster; each
// pixel is shared by a few taxa and every one of the kPixels is used.
biogeo::DataSet makeData() {
  std::mt19937 gen(42);
  std::vector<int> cells(kCols * (kCols / 2));
  for (int i = 0; i < static_cast<int>(cells.size()); i++) cells[i] = i;
  std::shuffle(cells.begin(), cells.end(), gen);
  cells.resize(kPixels);
  std::sort(cells.begin(), cells.end());

  biogeo::DataSet d;
  const int perTaxon = kRecords / kTaxa;
  for (int t = 0; t < kTaxa; t++) {
    auto tx = std::make_unique<biogeo::Taxon>();
    tx->Name = "Taxon " + std::to_string(t);
    for (int j = 0; j < perTaxon; j++) {
      const int cell = cells[(t * perTaxon + j) % kPixels];
      const double lon = -180 + cell % kCols + 0.25 + (gen() % 50) / 100.0;
      const double lat = 90 - cell / kCols - 0.25 - (gen() % 50) / 100.0;
      tx->Recs.push_back({"", lon, lat});
    }
    d.Names.emplace("taxon " + std::to_string(t), tx.get());
    d.Ls.push_back(std::move(tx));
  }
  return d;
}

void BM_Rasterize(benchmark::State& state) {
  static const biogeo::DataSet data = makeData();
  const int limit = state.range(0) ? static_cast<int>(state.range(0)) : 2 * task::Processors();
  task::SetLimit(limit);
  size_t pixels = 0;
  for (auto _ : state) {
    raster::Raster ras = raster::Rasterize(data, kCols, 2);
    pixels = ras.Pixel.size();
    benchmark::DoNotOptimize(ras);
  }
  state.counters["pixels"] = static_cast<double>(pixels);
  state.counters["threads"] = limit;
}

}  // namespace

// Argument: pool size; 0 means twice the processors, as at start-up.
BENCHMARK(BM_Rasterize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
