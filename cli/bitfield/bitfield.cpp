// Count and Common run billions of times in the search: they count a 64-bit lane at a time. GCC's
// target_clones builds a population-count version beside the plain one and picks at load time.
#include "bitfield/bitfield.h"

#include <array>
#include <bit>

namespace bitfield {

namespace {

// At compile time, each entry from its lowest bit and the entry of the other 15 (already filled): testing
// every bit of every value would pass the compiler's limit on constant evaluation in some builds.
constexpr std::array<uint8_t, 65536> makeBitCount() {
  std::array<uint8_t, 65536> t{};
  for (uint32_t w = 1; w < 65536; w++) t[w] = static_cast<uint8_t>((w & 1) + t[w >> 1]);
  return t;
}

}  // namespace

constinit const std::array<uint8_t, 65536> bitCount = makeBitCount();

void InitBitCount() {}

const uint8_t* BitCount() { return bitCount.data(); }


RANMOR_POPCNT_CLONES int CountLanes(const Lane* a, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += std::popcount(a[i]);
  return c;
}

RANMOR_POPCNT_CLONES int CommonLanes(const Lane* a, const Lane* b, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += std::popcount(a[i] & b[i]);
  return c;
}

}  // namespace bitfield
