/*
 * Hands out draw positions, singly from a shared stream's counter or from a block that a share
 * claims once its last is used up, and derives stream keys.
 */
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

uint64_t StreamKey(uint64_t seed, uint64_t a, uint64_t b) {
  return Mix(Mix(Mix(seed) ^ (a + 0x632be59bd9b4e019ULL)) ^ (b + 0x8cb92ba72f3d8dd7ULL));
}

Source& Global() {
  static Source s(0);
  return s;
}

}  // namespace rng
