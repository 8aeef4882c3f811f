// Cutting crops and encoding them, the two costs of every map.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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

// The bundled world image as ev.map writes it (a 16-bit crop of the whole of it), by filter and deflate
// level: the time of one map, and its size in bytes as a counter.
void BM_EncodeWorld(benchmark::State& state) {
  auto m = image::DecodeFile(RANMOR_EXAMPLE_DIR "/world.jpg");
  if (!m) {
    state.SkipWithError(m.error().msg.c_str());
    return;
  }
  const image::Image c = m->Crop(0, 0, m->W(), m->H());
  const image::PNGOptions o{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  int fd = open("/dev/null", O_WRONLY);
  sys::Output out(fd, "/dev/null");
  for (auto _ : state) {
    if (!image::EncodePNG(c, out, o)) state.SkipWithError("encode failed");
    (void)out.Flush();
  }
  close(fd);
  char name[] = "/tmp/ranmor-bench-XXXXXX";
  const int tmp = mkstemp(name);
  {
    sys::Output file(tmp, name);
    (void)image::EncodePNG(c, file, o);
    (void)file.Flush();
  }
  state.counters["bytes"] = static_cast<double>(lseek(tmp, 0, SEEK_END));
  close(tmp);
  unlink(name);
  state.SetItemsProcessed(state.iterations() * c.W() * c.H());
}
BENCHMARK(BM_EncodeWorld)
    ->ArgsProduct({{image::PNGFilterNone, image::PNGFilterSub, image::PNGFilterUp, image::PNGFilterPaeth},
                   {1, 2, 4, 6}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
