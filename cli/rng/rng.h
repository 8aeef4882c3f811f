// Uniform integer draws. A counter-based generator: draw k of a stream is a mixing hash of the stream's key
// and k, so a stream shared by many tasks only advances one atomic counter and needs no lock.
#pragma once
#include <atomic>
#include <cstdint>

namespace rng {

// splitmix64's finaliser: a bijective mix with full avalanche, good enough for uniform draws.
inline uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

class Source {
 public:
  explicit Source(uint64_t key) : key_(key) {}
  // A stream that only one thread ever draws from: its counter is a plain integer, no atomic step.
  struct Alone {};
  Source(uint64_t key, Alone) : key_(key), alone_(true) {}
  // One task's share of a shared stream: it takes the parent's draw positions a block at a time (one
  // atomic step per block) and uses them alone, so tasks that draw often do not fight over the parent's
  // counter; its draws are draws of the parent's stream. Used by one thread only.
  Source(Source& parent, uint32_t block) : key_(parent.key_), parent_(&parent), block_(block < 1 ? 1 : block) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // A draw uniform over 0 .. n-1 (n >= 1). Safe to call from several threads at once, but for a stream
  // made Alone or as a share of another. Inline: the search draws for every node it visits.
  uint32_t Uniform(uint32_t n) {
    if (n <= 1) return 0;
    // Lemire's multiply-and-shift with rejection: exactly uniform over 0 .. n-1.
    uint64_t m = (next() >> 32) * n;
    auto low = static_cast<uint32_t>(m);
    if (low < n) {
      const uint32_t threshold = static_cast<uint32_t>(-n) % n;
      while (low < threshold) {
        m = (next() >> 32) * n;
        low = static_cast<uint32_t>(m);
      }
    }
    return static_cast<uint32_t>(m >> 32);
  }
  // count draws uniform over 0 .. n-1 into out: exactly the draws of count calls of Uniform(n), made
  // faster (the counter stays in a register and the mixes of successive draws overlap).
  void Draws(uint32_t n, uint32_t* out, uint32_t count);
  void Reseed(uint64_t key) {
    key_ = key;
    ctr_.store(0, std::memory_order_relaxed);
    local_ = end_ = 0;
  }

 private:
  // Draw k of the stream is the mix of the key and k.
  uint64_t at(uint64_t k) const { return Mix(key_ + (k + 1) * 0x9e3779b97f4a7c15ULL); }
  uint64_t next() { return at(alone_ ? local_++ : position()); }
  uint64_t position();  // the next draw position of a shared stream or a share
  uint64_t key_;
  std::atomic<uint64_t> ctr_{0};
  Source* parent_ = nullptr;  // the shared stream this one draws a block at a time from
  uint64_t local_ = 0, end_ = 0, block_ = 0;
  bool alone_ = false;
};

// The key of a private stream derived from a user seed and two numbers (tree position, worker number).
uint64_t StreamKey(uint64_t seed, uint64_t a, uint64_t b);

// The process-wide stream, seeded at start-up from the clock in whole seconds.
Source& Global();

}  // namespace rng
