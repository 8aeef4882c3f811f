// Cutting crops and encoding them, the two costs of every map.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "image/image.h"

namespace {

image::Image world() {
  image::Image m(1440, 720, 8);
  for (int y = 0; y < m.H(); y++)
    for (int x = 0; x < m.W(); x++)
      m.Set(x, y, {uint16_t(x * 45), uint16_t(y * 91), uint16_t((x ^ y) * 257), 0xffff});
  return m;
}

void BM_Crop(benchmark::State& state) {
  image::Image m = world();
  for (auto _ : state) benchmark::DoNotOptimize(m.Crop(100, 100, 320, 240));
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_Crop);

void BM_EncodePNG(benchmark::State& state) {
  image::Image c = world().Crop(100, 100, 320, 240);
  int fd = open("/dev/null", O_WRONLY);
  sys::Output out(fd, "/dev/null");
  for (auto _ : state) {
    if (!image::EncodePNG(c, out)) state.SkipWithError("encode failed");
    (void)out.Flush();
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_EncodePNG);

}  // namespace

BENCHMARK_MAIN();
