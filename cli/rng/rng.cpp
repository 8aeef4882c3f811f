#include "rng/rng.h"

namespace rng {

namespace {

// splitmix64's finaliser: a bijective mix with full avalanche, good enough for uniform draws.
uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

}  // namespace

uint64_t Source::next() {
  uint64_t k;
  if (parent_) {
    if (local_ == end_) {
      local_ = parent_->ctr_.fetch_add(block_, std::memory_order_relaxed);
      end_ = local_ + block_;
    }
    k = local_++;
  } else if (alone_) {
    k = local_++;
  } else {
    k = ctr_.fetch_add(1, std::memory_order_relaxed);
  }
  return mix(key_ + (k + 1) * kGolden);
}

uint32_t Source::Uniform(uint32_t n) {
  if (n <= 1) return 0;
  // Lemire's multiply-and-shift with rejection: exactly uniform over 0 .. n-1.
  uint64_t x = next() >> 32;
  uint64_t m = x * n;
  uint32_t low = static_cast<uint32_t>(m);
  if (low < n) {
    uint32_t threshold = static_cast<uint32_t>(-n) % n;
    while (low < threshold) {
      x = next() >> 32;
      m = x * n;
      low = static_cast<uint32_t>(m);
    }
  }
  return static_cast<uint32_t>(m >> 32);
}

uint64_t StreamKey(uint64_t seed, uint64_t a, uint64_t b) {
  return mix(mix(mix(seed) ^ (a + 0x632be59bd9b4e019ULL)) ^ (b + 0x8cb92ba72f3d8dd7ULL));
}

Source& Global() {
  static Source s(0);
  return s;
}

}  // namespace rng
