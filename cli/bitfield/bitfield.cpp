// Count and Common run billions of times in the search: they count a 64-bit lane at a time. GCC's
// target_clones builds a population-count version beside the plain one and picks at load time.
#include "bitfield/bitfield.h"

#include <array>
#include <bit>

namespace bitfield {

namespace {
std::array<uint8_t, 65536> table;
}

void InitBitCount() {
  for (uint32_t w = 0; w < 65536; w++) {
    int n = 0;
    for (int b = 0; b < 16; b++) n += (w >> b) & 1;
    table[w] = static_cast<uint8_t>(n);
  }
}

const uint8_t* BitCount() { return table.data(); }

// The clone resolver runs while the dynamic loader relocates, before ThreadSanitizer's runtime is up, and
// crashes there when instrumented; thread-sanitized builds use the plain version only.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RANMOR_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define RANMOR_POPCNT_CLONES
#endif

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
