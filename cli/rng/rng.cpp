#include "rng/rng.h"

namespace rng {

uint64_t Source::position() {
  if (!parent_) return ctr_.fetch_add(1, std::memory_order_relaxed);
  if (local_ == end_) {
    local_ = parent_->ctr_.fetch_add(block_, std::memory_order_relaxed);
    end_ = local_ + block_;
  }
  return local_++;
}

void Source::Draws(uint32_t n, uint32_t* out, uint32_t count) {
  if (n <= 1) {
    for (uint32_t i = 0; i < count; i++) out[i] = 0;
    return;
  }
  if (!alone_ && !parent_) {  // the shared stream itself: every position is an atomic step
    for (uint32_t i = 0; i < count; i++) out[i] = Uniform(n);
    return;
  }
  // Uniform's rejection, with its threshold worked out once: a low word below it (which is below n)
  // draws again.
  const uint32_t threshold = static_cast<uint32_t>(-n) % n;
  // Draw k mixes key + (k + 1) * step: from one draw to the next that grows by step.
  constexpr uint64_t step = 0x9e3779b97f4a7c15ULL;
  uint64_t k = local_, end = alone_ ? ~uint64_t{0} : end_;
  uint64_t z = key_ + (k + 1) * step;
  auto draw = [&] {
    if (k == end) {  // a share takes its parent's next block
      k = parent_->ctr_.fetch_add(block_, std::memory_order_relaxed);
      end = k + block_;
      z = key_ + (k + 1) * step;
    }
    const uint64_t m = (Mix(z) >> 32) * n;
    k++, z += step;
    return m;
  };
  for (uint32_t i = 0; i < count; i++) {
    uint64_t m = draw();
    while (static_cast<uint32_t>(m) < threshold) m = draw();
    out[i] = static_cast<uint32_t>(m >> 32);
  }
  local_ = k;
  if (!alone_) end_ = end;
}

uint64_t StreamKey(uint64_t seed, uint64_t a, uint64_t b) {
  return Mix(Mix(Mix(seed) ^ (a + 0x632be59bd9b4e019ULL)) ^ (b + 0x8cb92ba72f3d8dd7ULL));
}

Source& Global() {
  static Source s(0);
  return s;
}

}  // namespace rng
