// Feeds arbitrary bytes to the image decoders: each must return an image or an error, never crash, and an
// image it accepts must write back as PNG and read again to the same pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/image.h"

namespace {

// Small enough that a forged header cannot exhaust the fuzzer's memory.
constexpr int64_t kFuzzMaxPixels = int64_t{1} << 20;

bool same(const image::Image& a, const image::Image& b) {
  if (a.W() != b.W() || a.H() != b.H() || a.Depth() != b.Depth()) return false;
  for (int y = 0; y < a.H(); y++)
    for (int x = 0; x < a.W(); x++)
      if (!(a.At(x, y) == b.At(x, y))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = image::Decode({data, size}, kFuzzMaxPixels);
  if (!m) return 0;
  if (m->W() < 0 || m->H() < 0 || int64_t{m->W()} * m->H() > kFuzzMaxPixels) std::abort();
  if (m->W() == 0 || m->H() == 0) return 0;
  int fd = memfd_create("fuzz_image", 0);
  if (fd < 0) return 0;
  bool ok;
  {
    sys::Output out(fd, "memfd");
    ok = image::EncodePNG(*m, out) && out.Flush();
  }
  if (!ok) std::abort();
  off_t n = lseek(fd, 0, SEEK_CUR);
  std::vector<uint8_t> png(static_cast<size_t>(n));
  if (pread(fd, png.data(), png.size(), 0) != n) std::abort();
  close(fd);
  auto back = image::Decode(png, kFuzzMaxPixels);
  if (!back || !same(*m, *back)) std::abort();
  return 0;
}
