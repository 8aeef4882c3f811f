// Count and Common run billions of times in the search: they count a 64-bit lane or more at a time, by the
// widest kernel the processor runs, picked when the program is loaded.
#include "bitfield/bitfield.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <iterator>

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


// The kernels. Each gives the same integers; they differ only in how many lanes one instruction counts.

namespace {

// Through the table, a 16-bit word at a time: for processors without a population count.
int countTable(const Lane* a, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += laneCount(a[i]);
  return c;
}
int commonTable(const Lane* a, const Lane* b, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += laneCount(a[i] & b[i]);
  return c;
}

#if defined(__x86_64__)
#define RANMOR_X86_KERNELS 1

__attribute__((target("popcnt"))) int countPopcnt(const Lane* a, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += std::popcount(a[i]);
  return c;
}
__attribute__((target("popcnt"))) int commonPopcnt(const Lane* a, const Lane* b, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += std::popcount(a[i] & b[i]);
  return c;
}

// Four lanes at a time: the count of each nibble from a 16-entry table (vpshufb), the bytes' counts
// summed per lane (vpsadbw) into four 64-bit accumulators, which never overflow.
__attribute__((target("avx2,popcnt"))) inline __m256i nibbleCount(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3,
                                         1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
  const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
  return _mm256_sad_epu8(_mm256_add_epi8(lo, hi), _mm256_setzero_si256());
}
__attribute__((target("avx2,popcnt"))) int sum4(__m256i acc) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<int>(_mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1));
}
__attribute__((target("avx2,popcnt"))) int countAvx2(const Lane* a, int n) {
  __m256i acc = _mm256_setzero_si256();
  int i = 0;
  for (; i + 4 <= n; i += 4)
    acc = _mm256_add_epi64(acc, nibbleCount(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i))));
  int c = sum4(acc);
  for (; i < n; i++) c += std::popcount(a[i]);
  return c;
}
__attribute__((target("avx2,popcnt"))) int commonAvx2(const Lane* a, const Lane* b, int n) {
  __m256i acc = _mm256_setzero_si256();
  int i = 0;
  for (; i + 4 <= n; i += 4)
    acc = _mm256_add_epi64(acc, nibbleCount(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)))));
  int c = sum4(acc);
  for (; i < n; i++) c += std::popcount(a[i] & b[i]);
  return c;
}

// Eight lanes at a time with the processor's vector population count; the last lanes under a mask.
// (The sum goes through memory: GCC 12's reduction intrinsic trips its own uninitialised-value warning.)
__attribute__((target("avx512f,avx512vpopcntdq"))) int sum8(__m512i acc) {
  uint64_t t[8];
  _mm512_storeu_si512(t, acc);
  uint64_t c = 0;
  for (uint64_t v : t) c += v;
  return static_cast<int>(c);
}
__attribute__((target("avx512f,avx512vpopcntdq"))) int countAvx512(const Lane* a, int n) {
  __m512i acc = _mm512_setzero_si512();
  int i = 0;
  for (; i + 8 <= n; i += 8) acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_loadu_si512(a + i)));
  if (i < n) {
    const __mmask8 m = static_cast<__mmask8>((1u << (n - i)) - 1);
    acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_maskz_loadu_epi64(m, a + i)));
  }
  return sum8(acc);
}
__attribute__((target("avx512f,avx512vpopcntdq"))) int commonAvx512(const Lane* a, const Lane* b, int n) {
  __m512i acc = _mm512_setzero_si512();
  int i = 0;
  for (; i + 8 <= n; i += 8)
    acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i))));
  if (i < n) {
    const __mmask8 m = static_cast<__mmask8>((1u << (n - i)) - 1);
    acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_maskz_loadu_epi64(m, a + i),
                                                                       _mm512_maskz_loadu_epi64(m, b + i))));
  }
  return sum8(acc);
}

bool hasPopcnt() { return __builtin_cpu_supports("popcnt"); }
bool hasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }
bool hasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"); }
#endif

bool always() { return true; }

// Widest first: the first one the processor runs is the one used.
constexpr Kernel kKernels[] = {
#ifdef RANMOR_X86_KERNELS
    {"avx512", countAvx512, commonAvx512, hasAvx512},
    {"avx2", countAvx2, commonAvx2, hasAvx2},
    {"popcnt", countPopcnt, commonPopcnt, hasPopcnt},
#endif
    {"default", countTable, commonTable, always},
};

const Kernel* pick() {
#ifdef RANMOR_X86_KERNELS
  __builtin_cpu_init();
#endif
  for (const Kernel& k : kKernels)
    if (k.Supported()) return &k;
  return &kKernels[std::size(kKernels) - 1];
}

}  // namespace

std::span<const Kernel> Kernels() { return kKernels; }

const Kernel& ChosenKernel() {
  static const Kernel* chosen = pick();
  return *chosen;
}

// Chosen when the program is loaded: the dynamic loader asks the resolvers which kernel each name binds to,
// so a call costs what a call into a shared library does. The resolvers run while the loader relocates,
// before any sanitizer's runtime is up: they touch nothing but the processor's feature bits, and sanitized
// builds call through the chosen kernel instead.
#if defined(RANMOR_X86_KERNELS) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
extern "C" {
__attribute__((no_sanitize_undefined)) static decltype(&countTable) resolveCount() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return countAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return countAvx2;
  if (__builtin_cpu_supports("popcnt")) return countPopcnt;
  return countTable;
}
__attribute__((no_sanitize_undefined)) static decltype(&commonTable) resolveCommon() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return commonAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return commonAvx2;
  if (__builtin_cpu_supports("popcnt")) return commonPopcnt;
  return commonTable;
}
}
int CountLanes(const Lane* a, int n) __attribute__((ifunc("resolveCount")));
int CommonLanes(const Lane* a, const Lane* b, int n) __attribute__((ifunc("resolveCommon")));
#else
int CountLanes(const Lane* a, int n) { return ChosenKernel().Count(a, n); }
int CommonLanes(const Lane* a, const Lane* b, int n) { return ChosenKernel().Common(a, b, n); }
#endif

}  // namespace bitfield
