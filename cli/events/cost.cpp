// Cost evaluation: the range and cost of each internal node from its descendants and its code, the walk
// from a node to the root (DownPass, the reference, and TryCode, the search's), the event-cost setters and
// the random perturbation.
//
// Hot path: optimize, DownPass and TryCode allocate nothing, lock nothing and call nothing virtual. The bit
// kernels below work a 64-bit lane at a time and are built twice by target_clones, once with the
// processor's population count instruction, picked at load time.
//
// Costs are compared for exact equality, so every cost is added up in one order only: integer counts
// first, then the float terms in the order the formulas below write them. TryCode re-adds the kept terms
// of a node in exactly that order, which is why it gives the same doubles as DownPass.
#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#include "events/events.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <iterator>

namespace events {

namespace {

using bitfield::Lane;

#define RANMOR_HOT RANMOR_POPCNT_CLONES

// n becomes a OR b, Obs and Fill; tells whether n changed and counts its new observed pixels.
RANMOR_HOT bool unionInto(Lane* nObs, Lane* nFill, const Lane* aObs, const Lane* aFill, const Lane* bObs,
                          const Lane* bFill, int lanes, int* cells) {
  Lane diff = 0;
  int c = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane o = aObs[k] | bObs[k], f = aFill[k] | bFill[k];
    diff |= (o ^ nObs[k]) | (f ^ nFill[k]);
    nObs[k] = o;
    nFill[k] = f;
    c += std::popcount(o);
  }
  *cells = c;
  return diff != 0;
}

// n becomes a copy of a, Obs and Fill; tells whether n changed and counts its new observed pixels.
RANMOR_HOT bool copyInto(Lane* nObs, Lane* nFill, const Lane* aObs, const Lane* aFill, int lanes, int* cells) {
  Lane diff = 0;
  int c = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane o = aObs[k], f = aFill[k];
    diff |= (o ^ nObs[k]) | (f ^ nFill[k]);
    nObs[k] = o;
    nFill[k] = f;
    c += std::popcount(o);
  }
  *cells = c;
  return diff != 0;
}

// One pass over the lanes of a resolved node between l and r: the counts of every code's event cost,
// laid out as Base::cnt.
RANMOR_HOT void scanCounts(const Lane* lObs, const Lane* lFill, const Lane* rObs, const Lane* rFill, int lanes,
                           int* cnt) {
  int lr = 0, rl = 0, ll = 0, rr = 0, cu = 0, lu = 0, ul = 0, ru = 0, ur = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane lo = lObs[k], lf = lFill[k], ro = rObs[k], rf = rFill[k];
    const Lane uo = lo | ro, uf = lf | rf;
    lr += std::popcount(lo & rf);
    rl += std::popcount(ro & lf);
    ll += std::popcount(lo & lf);
    rr += std::popcount(ro & rf);
    cu += std::popcount(uo);
    lu += std::popcount(lo & uf);
    ul += std::popcount(uo & lf);
    ru += std::popcount(ro & uf);
    ur += std::popcount(uo & rf);
  }
  const int c[9] = {lr, rl, ll, rr, cu, lu, ul, ru, ur};
  for (int q = 0; q < 9; q++) cnt[q] = c[q];
}

// The lanes where the union of l and r, l's and r's range differ from n's (idx[0], idx[1], idx[2]).
void scanChanges(const Lane* lObs, const Lane* lFill, const Lane* rObs, const Lane* rFill, const Lane* nObs,
                 const Lane* nFill, int lanes, int* const* idx, int* m) {
  int m1 = 0, m2 = 0, m3 = 0;
  int *i1 = idx[0], *i2 = idx[1], *i3 = idx[2];
  for (int k = 0; k < lanes; k++) {
    const Lane lo = lObs[k], lf = lFill[k], ro = rObs[k], rf = rFill[k], no = nObs[k], nf = nFill[k];
    // Written always, kept only where the lane differs.
    i1[m1] = k;
    m1 += (((lo | ro) ^ no) | ((lf | rf) ^ nf)) != 0;
    i2[m2] = k;
    m2 += ((lo ^ no) | (lf ^ nf)) != 0;
    i3[m3] = k;
    m3 += ((ro ^ no) | (rf ^ nf)) != 0;
  }
  m[0] = m1;
  m[1] = m2;
  m[2] = m3;
}

// The two passes above as one, four lanes at a time with AVX2: the nine counts in vector accumulators (the
// nibble-table count of bitfield, summed per lane by vpsadbw), the changed lanes from per-lane compares.
#if defined(__x86_64__) && !defined(__clang__)
#define RANMOR_AVX2_PASS 1
__attribute__((target("avx2,popcnt"))) inline __m256i count4(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3,
                                         1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i a = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
  const __m256i b = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
  return _mm256_sad_epu8(_mm256_add_epi8(a, b), _mm256_setzero_si256());
}

__attribute__((target("avx2,popcnt"))) int sum4(__m256i acc) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<int>(_mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1));
}

__attribute__((target("avx2,popcnt"))) inline __m256i at(const Lane* x, int k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
}

__attribute__((target("avx2,popcnt"))) inline int same(__m256i o, __m256i f, __m256i no, __m256i nf, __m256i zero) {
  const __m256i d = _mm256_or_si256(_mm256_xor_si256(o, no), _mm256_xor_si256(f, nf));
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(d, zero)));
}

// The lanes [from, to) of a node's pass: four at a time, the last ones alone as the scalar passes take them.
// Counts go to acc (vectors) and c, changed lanes to idx at m.
__attribute__((target("avx2,popcnt"), always_inline)) inline void passAvx2Range(const NodePass& p, int from, int to,
                                                                               __m256i* acc, int* c,
                                                                               int* const* idx, int* m) {
  int m1 = m[0], m2 = m[1], m3 = m[2];
  int *i1 = idx[0], *i2 = idx[1], *i3 = idx[2];
  const __m256i zero = _mm256_setzero_si256();
  int k = from;
  for (; k + 4 <= to; k += 4) {
    const __m256i lo = at(p.lObs, k), lf = at(p.lFill, k), ro = at(p.rObs, k), rf = at(p.rFill, k);
    const __m256i uo = _mm256_or_si256(lo, ro), uf = _mm256_or_si256(lf, rf);
    acc[0] = _mm256_add_epi64(acc[0], count4(_mm256_and_si256(lo, rf)));
    acc[1] = _mm256_add_epi64(acc[1], count4(_mm256_and_si256(ro, lf)));
    acc[2] = _mm256_add_epi64(acc[2], count4(_mm256_and_si256(lo, lf)));
    acc[3] = _mm256_add_epi64(acc[3], count4(_mm256_and_si256(ro, rf)));
    acc[4] = _mm256_add_epi64(acc[4], count4(uo));
    acc[5] = _mm256_add_epi64(acc[5], count4(_mm256_and_si256(lo, uf)));
    acc[6] = _mm256_add_epi64(acc[6], count4(_mm256_and_si256(uo, lf)));
    acc[7] = _mm256_add_epi64(acc[7], count4(_mm256_and_si256(ro, uf)));
    acc[8] = _mm256_add_epi64(acc[8], count4(_mm256_and_si256(uo, rf)));
    const __m256i no = at(p.nObs, k), nf = at(p.nFill, k);
    // A bit per lane that equals n's: the union's, L's and R's.
    const int s1 = same(uo, uf, no, nf, zero), s2 = same(lo, lf, no, nf, zero), s3 = same(ro, rf, no, nf, zero);
    for (int j = 0; j < 4; j++) {
      i1[m1] = k + j;
      m1 += !((s1 >> j) & 1);
      i2[m2] = k + j;
      m2 += !((s2 >> j) & 1);
      i3[m3] = k + j;
      m3 += !((s3 >> j) & 1);
    }
  }
  for (; k < to; k++) {
    const Lane lo = p.lObs[k], lf = p.lFill[k], ro = p.rObs[k], rf = p.rFill[k], no = p.nObs[k], nf = p.nFill[k];
    const Lane uo = lo | ro, uf = lf | rf;
    c[0] += std::popcount(lo & rf), c[1] += std::popcount(ro & lf), c[2] += std::popcount(lo & lf);
    c[3] += std::popcount(ro & rf), c[4] += std::popcount(uo), c[5] += std::popcount(lo & uf);
    c[6] += std::popcount(uo & lf), c[7] += std::popcount(ro & uf), c[8] += std::popcount(uo & rf);
    i1[m1] = k;
    m1 += ((uo ^ no) | (uf ^ nf)) != 0;
    i2[m2] = k;
    m2 += ((lo ^ no) | (lf ^ nf)) != 0;
    i3[m3] = k;
    m3 += ((ro ^ no) | (rf ^ nf)) != 0;
  }
  m[0] = m1, m[1] = m2, m[2] = m3;
}

__attribute__((target("avx2,popcnt"))) void passAvx2(const NodePass& p, int* const* idx, int* m, int* cnt) {
  __m256i acc[9];
  for (__m256i& a : acc) a = _mm256_setzero_si256();
  int c[9] = {};
  m[0] = m[1] = m[2] = 0;
  // Runs of lines that may hold a bit, each as one range of lanes; the other lanes are zero in all six
  // sets and give no count and no change.
  const int lines = (p.lanes + 7) >> 3;
  if (lines > 64) {
    passAvx2Range(p, 0, p.lanes, acc, c, idx, m);
  } else {
    for (uint64_t x = lines == 64 ? p.lines : p.lines & ((uint64_t{1} << lines) - 1); x;) {
      const int q = std::countr_zero(x);
      const int run = std::countr_one(x >> q);
      passAvx2Range(p, q << 3, std::min(p.lanes, (q + run) << 3), acc, c, idx, m);
      x = q + run >= 64 ? 0 : x & (~uint64_t{0} << (q + run));
    }
  }
  for (int q = 0; q < 9; q++) cnt[q] = c[q] + sum4(acc[q]);
}
bool hasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

// The same pass a line of eight lanes at a time with AVX-512: the nine counts by the vector population
// count, the changed lanes of a line as a mask whose lane numbers are compressed into place.
#define RANMOR_AVX512_KERNELS 1
#define RANMOR_AVX512 __attribute__((target("avx512f,avx512vl,avx512vpopcntdq,popcnt")))
RANMOR_AVX512 inline __m512i count8(__m512i v) { return _mm512_popcnt_epi64(v); }
// The sum of the eight words (stored and added: GCC 12's reduction intrinsics warn of uninitialized use),
// added as unsigned words: four 16-bit counts packed in one use the top bit. sum8 takes it back to a
// signed count (the steps' changes of counts may be negative), exact modulo 2^64.
RANMOR_AVX512 inline uint64_t sum8Wide(__m512i v) {
  alignas(64) uint64_t part[8];
  _mm512_store_si512(part, v);
  uint64_t s = 0;
  for (uint64_t x : part) s += x;
  return s;
}
RANMOR_AVX512 inline int sum8(__m512i v) { return static_cast<int>(sum8Wide(v)); }
// Each word shifted left (under an all-ones mask: GCC 12's unmasked shift warns of uninitialized use).
template <unsigned By>
RANMOR_AVX512 inline __m512i shl(__m512i v) {
  return _mm512_maskz_slli_epi64(0xff, v, By);
}

// Lanes [from, to) in lines of eight, the last one cut by a mask; loads past `to` are masked off, so they
// read nothing.
RANMOR_AVX512 inline void passAvx512Range(const NodePass& p, int from, int to, __m512i* acc, int* const* idx,
                                          int* m) {
  int m1 = m[0], m2 = m[1], m3 = m[2];
  int *i1 = idx[0], *i2 = idx[1], *i3 = idx[2];
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int k = from; k < to; k += 8) {
    const __mmask8 in = to - k >= 8 ? __mmask8(0xff) : __mmask8((1u << (to - k)) - 1);
    const __m512i lo = _mm512_maskz_loadu_epi64(in, p.lObs + k), lf = _mm512_maskz_loadu_epi64(in, p.lFill + k);
    const __m512i ro = _mm512_maskz_loadu_epi64(in, p.rObs + k), rf = _mm512_maskz_loadu_epi64(in, p.rFill + k);
    const __m512i no = _mm512_maskz_loadu_epi64(in, p.nObs + k), nf = _mm512_maskz_loadu_epi64(in, p.nFill + k);
    const __m512i uo = _mm512_or_si512(lo, ro), uf = _mm512_or_si512(lf, rf);
    acc[0] = _mm512_add_epi64(acc[0], count8(_mm512_and_si512(lo, rf)));
    acc[1] = _mm512_add_epi64(acc[1], count8(_mm512_and_si512(ro, lf)));
    acc[2] = _mm512_add_epi64(acc[2], count8(_mm512_and_si512(lo, lf)));
    acc[3] = _mm512_add_epi64(acc[3], count8(_mm512_and_si512(ro, rf)));
    acc[4] = _mm512_add_epi64(acc[4], count8(uo));
    acc[5] = _mm512_add_epi64(acc[5], count8(_mm512_and_si512(lo, uf)));
    acc[6] = _mm512_add_epi64(acc[6], count8(_mm512_and_si512(uo, lf)));
    acc[7] = _mm512_add_epi64(acc[7], count8(_mm512_and_si512(ro, uf)));
    acc[8] = _mm512_add_epi64(acc[8], count8(_mm512_and_si512(uo, rf)));
    // A bit per lane that differs from n's: the union's, L's and R's (zero past `to`, all loads being zero).
    const __mmask8 d1 = _mm512_test_epi64_mask(_mm512_xor_si512(uo, no), _mm512_xor_si512(uo, no)) |
                        _mm512_test_epi64_mask(_mm512_xor_si512(uf, nf), _mm512_xor_si512(uf, nf));
    const __mmask8 d2 = _mm512_test_epi64_mask(_mm512_xor_si512(lo, no), _mm512_xor_si512(lo, no)) |
                        _mm512_test_epi64_mask(_mm512_xor_si512(lf, nf), _mm512_xor_si512(lf, nf));
    const __mmask8 d3 = _mm512_test_epi64_mask(_mm512_xor_si512(ro, no), _mm512_xor_si512(ro, no)) |
                        _mm512_test_epi64_mask(_mm512_xor_si512(rf, nf), _mm512_xor_si512(rf, nf));
    const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(k), step);
    // Compressed in a register and stored under a mask of as many lanes as were kept: nothing is written
    // past them.
    const int n1 = std::popcount(unsigned{d1}), n2 = std::popcount(unsigned{d2}), n3 = std::popcount(unsigned{d3});
    _mm256_mask_storeu_epi32(i1 + m1, __mmask8((1u << n1) - 1), _mm256_maskz_compress_epi32(d1, lanes));
    _mm256_mask_storeu_epi32(i2 + m2, __mmask8((1u << n2) - 1), _mm256_maskz_compress_epi32(d2, lanes));
    _mm256_mask_storeu_epi32(i3 + m3, __mmask8((1u << n3) - 1), _mm256_maskz_compress_epi32(d3, lanes));
    m1 += n1, m2 += n2, m3 += n3;
  }
  m[0] = m1, m[1] = m2, m[2] = m3;
}

RANMOR_AVX512 void passAvx512(const NodePass& p, int* const* idx, int* m, int* cnt) {
  __m512i acc[9];
  for (__m512i& a : acc) a = _mm512_setzero_si512();
  m[0] = m[1] = m[2] = 0;
  const int lines = (p.lanes + 7) >> 3;
  if (lines > 64) {
    passAvx512Range(p, 0, p.lanes, acc, idx, m);
  } else {
    for (uint64_t x = lines == 64 ? p.lines : p.lines & ((uint64_t{1} << lines) - 1); x;) {
      const int q = std::countr_zero(x);
      const int run = std::countr_one(x >> q);
      passAvx512Range(p, q << 3, std::min(p.lanes, (q + run) << 3), acc, idx, m);
      x = q + run >= 64 ? 0 : x & (~uint64_t{0} << (q + run));
    }
  }
  if (lines > 64) {
    for (int q = 0; q < 9; q++) cnt[q] = sum8(acc[q]);
    return;
  }
  // Over at most 64 lines a lane of a count holds at most 64 * 64 and the eight lanes at most 32,768:
  // four counts fit in one sum, 16 bits each.
  for (int q = 0; q < 8; q += 4) {
    const __m512i packed = _mm512_or_si512(_mm512_or_si512(acc[q], shl<16>(acc[q + 1])),
                                           _mm512_or_si512(shl<32>(acc[q + 2]), shl<48>(acc[q + 3])));
    const uint64_t sum = sum8Wide(packed);
    for (int f = 0; f < 4; f++) cnt[q + f] = static_cast<int>(sum >> (16 * f) & 0xffff);
  }
  cnt[8] = sum8(acc[8]);
}
bool hasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("popcnt");
}
#endif

void passScalar(const NodePass& p, int* const* idx, int* m, int* cnt) {
  const int lines = (p.lanes + 7) >> 3;
  if (lines > 64 || p.lines == ~uint64_t{0}) {
    scanChanges(p.lObs, p.lFill, p.rObs, p.rFill, p.nObs, p.nFill, p.lanes, idx, m);
    scanCounts(p.lObs, p.lFill, p.rObs, p.rFill, p.lanes, cnt);
    return;
  }
  // Line by line where a line may hold a bit, each line's changed lanes after the earlier lines'.
  m[0] = m[1] = m[2] = 0;
  for (int q = 0; q < 9; q++) cnt[q] = 0;
  for (uint64_t x = lines == 64 ? p.lines : p.lines & ((uint64_t{1} << lines) - 1); x; x &= x - 1) {
    const int from = std::countr_zero(x) << 3, n = std::min(p.lanes, from + 8) - from;
    int* at[3] = {idx[0] + m[0], idx[1] + m[1], idx[2] + m[2]};
    int got[3], c[9];
    scanChanges(p.lObs + from, p.lFill + from, p.rObs + from, p.rFill + from, p.nObs + from, p.nFill + from, n, at,
                got);
    scanCounts(p.lObs + from, p.lFill + from, p.rObs + from, p.rFill + from, n, c);
    for (int r = 0; r < 3; r++) {
      for (int j = 0; j < got[r]; j++) at[r][j] += from;
      m[r] += got[r];
    }
    for (int q = 0; q < 9; q++) cnt[q] += c[q];
  }
}
bool always() { return true; }

constexpr PassKernel kPassKernels[] = {
#ifdef RANMOR_AVX512_KERNELS
    {"avx512", passAvx512, hasAvx512},
#endif
#ifdef RANMOR_AVX2_PASS
    {"avx2", passAvx2, hasAvx2},
#endif
    {"default", passScalar, always},
};

// What the probes run: the node's pass and the ancestors' steps, by name. Widest first.
struct Step;
struct StepResult;
using StepFn = void (*)(const Step&, StepResult*);
struct KernelSet {
  const PassKernel* pass;
  const StepFn (*steps)[4][3][3];  // by kind of counts, side of the child and class of the range
  // Steps over fewer changed lanes than this take the scalar ones: on one line or less, gathering eight
  // lanes costs more than reading a few one by one (measured with flip_bench).
  int wideFrom = 0;
};
const KernelSet& kernelsNamed(std::string_view name);

// The set the probes use: the widest the processor runs, unless a test or benchmark chose another. The
// sets are made at their first use, so a thread that finds the pointer acquires what the thread that
// stored it made.
std::atomic<const KernelSet*> inUse{nullptr};

const KernelSet& chosen() {
  const KernelSet* k = inUse.load(std::memory_order_acquire);
  if (k) return *k;
  for (const PassKernel& p : kPassKernels)
    if (p.Supported()) {
      k = &kernelsNamed(p.Name);
      break;
    }
  inUse.store(k, std::memory_order_release);
  return *k;
}

// Which of an event's counts a code's cost is made of (Node::In).
enum Kind { KVic, KSymp, KPointL, KPointR };

int kindOf(int code) {
  switch (code) {
    case FlagVic:
      return KVic;
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR:
      return KSymp;
    case FlagPointSetR:  // L is the point or the founder
    case FlagFoundSetR:
      return KPointL;
    default:
      return KPointR;
  }
}

// One ancestor p with an event, over the lanes where one of its descendants changed.
struct Step {
  const int* idx;  // the changed lanes of the child, m of them, with its new words
  const Lane* cObs;
  const Lane* cFill;
  int m;
  bool isL, isR;  // the child is p's L, its R, or neither
  int cls;        // the range p's code gives it: 1 the union, 2 L's, 3 R's
  int kind;       // the counts p's event is made of
  const Lane *lObs, *lFill, *rObs, *rFill;  // the present words of L and R (p's follow from them)
  int* oIdx;  // out: the lanes where p's range changes, with its new words
  Lane* oObs;
  Lane* oFill;
};

struct StepResult {
  int m;       // lanes where p's range changes
  int dCells;  // change of p's observed pixels
  int d[4];    // change of each of p's event counts
};

// p's new range at the child's changed lanes, and how much its counts move there: each count less what
// the old words of those lanes gave, plus what the new give. One function for each kind of counts, side of
// the child (0 neither, 1 L, 2 R) and class of p's range, so that the lane loop carries no choice.
template <int Kind, int Side, int Cls>
RANMOR_HOT void eventStepOf(const Step& s, StepResult* res) {
  int mm = 0, dc = 0, d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  for (int j = 0; j < s.m; j++) {
    const int k = s.idx[j];
    const Lane lo = s.lObs[k], lf = s.lFill[k], ro = s.rObs[k], rf = s.rFill[k];
    // p's present words are those its code gives it from L's and R's: they need not be read.
    const Lane po = Cls == 1 ? lo | ro : Cls == 2 ? lo : ro, pf = Cls == 1 ? lf | rf : Cls == 2 ? lf : rf;
    const Lane nlo = Side == 1 ? s.cObs[j] : lo, nlf = Side == 1 ? s.cFill[j] : lf;
    const Lane nro = Side == 2 ? s.cObs[j] : ro, nrf = Side == 2 ? s.cFill[j] : rf;
    const Lane npo = Cls == 1 ? nlo | nro : Cls == 2 ? nlo : nro;
    const Lane npf = Cls == 1 ? nlf | nrf : Cls == 2 ? nlf : nrf;
    dc += std::popcount(npo) - std::popcount(po);
    if constexpr (Kind == KVic) {  // in(L, R), in(R, L)
      d0 += std::popcount(nlo & nrf) - std::popcount(lo & rf);
      d1 += std::popcount(nro & nlf) - std::popcount(ro & lf);
    } else if constexpr (Kind == KSymp) {  // in(L, n), in(n, L), in(R, n), in(n, R)
      d0 += std::popcount(nlo & npf) - std::popcount(lo & pf);
      d1 += std::popcount(npo & nlf) - std::popcount(po & lf);
      d2 += std::popcount(nro & npf) - std::popcount(ro & pf);
      d3 += std::popcount(npo & nrf) - std::popcount(po & rf);
    } else if constexpr (Kind == KPointL) {  // in(L, n)
      d0 += std::popcount(nlo & npf) - std::popcount(lo & pf);
    } else {  // in(R, n)
      d0 += std::popcount(nro & npf) - std::popcount(ro & pf);
    }
    s.oIdx[mm] = k, s.oObs[mm] = npo, s.oFill[mm] = npf;
    mm += ((npo ^ po) | (npf ^ pf)) != 0;
  }
  res->m = mm;
  res->dCells = dc;
  res->d[0] = d0;
  res->d[1] = d1;
  res->d[2] = d2;
  res->d[3] = d3;
}

#define RANMOR_STEPS_OF(F, K)                          \
  {                                                    \
    {F<K, 0, 1>, F<K, 0, 2>, F<K, 0, 3>},              \
        {F<K, 1, 1>, F<K, 1, 2>, F<K, 1, 3>},          \
        {F<K, 2, 1>, F<K, 2, 2>, F<K, 2, 3>},          \
  }
const StepFn kSteps[4][3][3] = {RANMOR_STEPS_OF(eventStepOf, KVic), RANMOR_STEPS_OF(eventStepOf, KSymp),
                                RANMOR_STEPS_OF(eventStepOf, KPointL), RANMOR_STEPS_OF(eventStepOf, KPointR)};

#ifdef RANMOR_AVX512_KERNELS
RANMOR_AVX512 inline __m512i gather(__mmask8 in, __m256i k, const Lane* base) {
  return _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), in, k, base, 8);
}

// acc moved by the change of a count at eight lanes: its new words' count less its old words'.
RANMOR_AVX512 inline __m512i moved(__m512i acc, __m512i now, __m512i was) {
  return _mm512_add_epi64(acc, _mm512_sub_epi64(count8(now), count8(was)));
}

// The step above eight changed lanes at a time: the words of L, R and p gathered at those lanes, the lanes
// where p's range changes compressed into place (nothing is written past them).
template <int Kind, int Side, int Cls>
RANMOR_AVX512 void eventStepOf512(const Step& s, StepResult* res) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i dc = zero, d0 = zero, d1 = zero, d2 = zero, d3 = zero;
  int mm = 0;
  for (int j = 0; j < s.m; j += 8) {
    const __mmask8 in = s.m - j >= 8 ? __mmask8(0xff) : __mmask8((1u << (s.m - j)) - 1);
    const __m256i k = _mm256_maskz_loadu_epi32(in, s.idx + j);
    const __m512i lo = gather(in, k, s.lObs), lf = gather(in, k, s.lFill), ro = gather(in, k, s.rObs),
                  rf = gather(in, k, s.rFill);
    const __m512i po = Cls == 1 ? _mm512_or_si512(lo, ro) : Cls == 2 ? lo : ro;
    const __m512i pf = Cls == 1 ? _mm512_or_si512(lf, rf) : Cls == 2 ? lf : rf;
    const __m512i co = _mm512_maskz_loadu_epi64(in, s.cObs + j), cf = _mm512_maskz_loadu_epi64(in, s.cFill + j);
    const __m512i nlo = Side == 1 ? co : lo, nlf = Side == 1 ? cf : lf;
    const __m512i nro = Side == 2 ? co : ro, nrf = Side == 2 ? cf : rf;
    const __m512i npo = Cls == 1 ? _mm512_or_si512(nlo, nro) : Cls == 2 ? nlo : nro;
    const __m512i npf = Cls == 1 ? _mm512_or_si512(nlf, nrf) : Cls == 2 ? nlf : nrf;
    dc = moved(dc, npo, po);
    if constexpr (Kind == KVic) {
      d0 = moved(d0, _mm512_and_si512(nlo, nrf), _mm512_and_si512(lo, rf));
      d1 = moved(d1, _mm512_and_si512(nro, nlf), _mm512_and_si512(ro, lf));
    } else if constexpr (Kind == KSymp) {
      d0 = moved(d0, _mm512_and_si512(nlo, npf), _mm512_and_si512(lo, pf));
      d1 = moved(d1, _mm512_and_si512(npo, nlf), _mm512_and_si512(po, lf));
      d2 = moved(d2, _mm512_and_si512(nro, npf), _mm512_and_si512(ro, pf));
      d3 = moved(d3, _mm512_and_si512(npo, nrf), _mm512_and_si512(po, rf));
    } else if constexpr (Kind == KPointL) {
      d0 = moved(d0, _mm512_and_si512(nlo, npf), _mm512_and_si512(lo, pf));
    } else {
      d0 = moved(d0, _mm512_and_si512(nro, npf), _mm512_and_si512(ro, pf));
    }
    // Lanes outside `in` are zero in every word, so they never count as changed.
    const __m512i xo = _mm512_xor_si512(npo, po), xf = _mm512_xor_si512(npf, pf);
    const __mmask8 diff = _mm512_test_epi64_mask(_mm512_or_si512(xo, xf), _mm512_or_si512(xo, xf));
    const int n = std::popcount(unsigned{diff});
    const __mmask8 keep = __mmask8((1u << n) - 1);
    _mm256_mask_storeu_epi32(s.oIdx + mm, keep, _mm256_maskz_compress_epi32(diff, k));
    _mm512_mask_storeu_epi64(s.oObs + mm, keep, _mm512_maskz_compress_epi64(diff, npo));
    _mm512_mask_storeu_epi64(s.oFill + mm, keep, _mm512_maskz_compress_epi64(diff, npf));
    mm += n;
  }
  res->m = mm;
  res->dCells = sum8(dc);
  res->d[0] = sum8(d0);
  res->d[1] = sum8(d1);
  res->d[2] = sum8(d2);
  res->d[3] = sum8(d3);
}

const StepFn kSteps512[4][3][3] = {RANMOR_STEPS_OF(eventStepOf512, KVic), RANMOR_STEPS_OF(eventStepOf512, KSymp),
                                   RANMOR_STEPS_OF(eventStepOf512, KPointL),
                                   RANMOR_STEPS_OF(eventStepOf512, KPointR)};
#undef RANMOR_AVX512
#endif
#undef RANMOR_STEPS_OF

const PassKernel& passNamed(std::string_view name) {
  for (const PassKernel& p : kPassKernels)
    if (name == p.Name) return p;
  return kPassKernels[std::size(kPassKernels) - 1];
}

const KernelSet& kernelsNamed(std::string_view name) {
  static const KernelSet sets[] = {
#ifdef RANMOR_AVX512_KERNELS
      {&passNamed("avx512"), &kSteps512, 9},
#endif
#ifdef RANMOR_AVX2_PASS
      {&passNamed("avx2"), &kSteps},
#endif
      {&passNamed("default"), &kSteps},
  };
  for (const KernelSet& k : sets)
    if (name == k.pass->Name) return k;
  return sets[std::size(sets) - 1];
}

void eventStep(const Step& s, StepResult* res) {
  const KernelSet& k = chosen();
  (*(s.m < k.wideFrom ? &kSteps : k.steps))[s.kind][s.isL ? 1 : s.isR ? 2 : 0][s.cls - 1](s, res);
}

// An ancestor without event: its new range at the changed lanes idx is the union of its descendants'
// words, already gathered in obs and fill; out gets the lanes where it differs from p's, and the result
// is the change of p's observed pixels.
struct Out {
  int* idx;
  Lane* obs;
  Lane* fill;
};

RANMOR_HOT int unionStep(const int* idx, const Lane* obs, const Lane* fill, int m, const Lane* pObs,
                         const Lane* pFill, Out out, int* dCells) {
  int mm = 0, dc = 0;
  for (int j = 0; j < m; j++) {
    const int k = idx[j];
    const Lane o = obs[j], f = fill[j], po = pObs[k], pf = pFill[k];
    dc += std::popcount(o) - std::popcount(po);
    out.idx[mm] = k, out.obs[mm] = o, out.fill[mm] = f;
    mm += ((o ^ po) | (f ^ pf)) != 0;
  }
  *dCells = dc;
  return mm;
}

// The two crossed counts of a vicariance: in(L, R) and in(R, L), in one pass.
RANMOR_HOT void common2(const Lane* lObs, const Lane* lFill, const Lane* rObs, const Lane* rFill, int lanes,
                        int* inLR, int* inRL) {
  int a = 0, b = 0;
  for (int k = 0; k < lanes; k++) {
    a += std::popcount(lObs[k] & rFill[k]);
    b += std::popcount(rObs[k] & lFill[k]);
  }
  *inLR = a;
  *inRL = b;
}

// The four counts of a sympatry, in one pass: in(L, n), in(n, L), in(R, n), in(n, R).
RANMOR_HOT void common4(const Lane* nObs, const Lane* nFill, const Lane* lObs, const Lane* lFill,
                        const Lane* rObs, const Lane* rFill, int lanes, int* out) {
  int a = 0, b = 0, c = 0, d = 0;
  for (int k = 0; k < lanes; k++) {
    a += std::popcount(lObs[k] & nFill[k]);
    b += std::popcount(nObs[k] & lFill[k]);
    c += std::popcount(rObs[k] & nFill[k]);
    d += std::popcount(nObs[k] & rFill[k]);
  }
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

RANMOR_HOT int common1(const Lane* aObs, const Lane* bFill, int lanes) {
  int c = 0;
  for (int k = 0; k < lanes; k++) c += std::popcount(aObs[k] & bFill[k]);
  return c;
}

// The event formulas, each written once; the counts come from the caller. Inlined: the trials work them
// out for every code of a range and every ancestor whose terms move.
#define RANMOR_FORMULA [[gnu::always_inline]] inline

RANMOR_FORMULA double vicFormula(const Recons& r, int inLR, int cellL, int inRL, int cellR, const tree::Node* l,
                                 const tree::Node* rt) {
  const int a = inLR + (inLR == cellL ? 1 : 0);
  const int b = inRL + (inRL == cellR ? 1 : 0);
  return (r.weigh(a, l) + r.weigh(b, rt)) + r.VicC;
}

// in = {in(L, n), in(n, L), in(R, n), in(n, R)}.
RANMOR_FORMULA double sympFormula(const Recons& r, int cellN, int cellL, int cellR, const int* in,
                                  const tree::Node* l, const tree::Node* rt) {
  const int costL = (cellL - in[0]) + (cellN - in[1]);
  const int costR = (cellR - in[2]) + (cellN - in[3]);
  const double extra = r.SympSize > 0 ? cellN / r.SympSize : 0;
  return ((r.weigh(costR, rt) + r.weigh(costL, l)) + r.SympC) + extra;
}

RANMOR_FORMULA double pointFormula(const Recons& r, int m, int cellD, const tree::Node* d) {
  const int x = (cellD - m) + (cellD - 1) + (m == 0 ? 2 : 0);
  return r.weigh(x, d) + r.PointC;
}

RANMOR_FORMULA double founderFormula(const Recons& r, int m, int cellD, const tree::Node* d) {
  const int x = m + (cellD - 1) + (m == cellD ? 2 : 0);
  return r.weigh(x, d) + r.FoundC;
}
#undef RANMOR_FORMULA

// Whether the entry carries an event: resolved, with one of the codes 1 to 8.
bool hasEvent(const Node& n) { return n.SetL >= 0 && n.Flag >= FlagVic && n.Flag <= FlagFoundSetL; }

// The range a code gives its node: 0 none (no event), 1 the union of L and R, 2 L's, 3 R's.
int rangeClass(const Node& n, int code) {
  if (n.SetL < 0) return 0;
  switch (code) {
    case FlagVic:
    case FlagSympFull:
      return 1;
    case FlagSympSetL:
    case FlagPointSetL:
    case FlagFoundSetL:
      return 2;
    case FlagSympSetR:
    case FlagPointSetR:
    case FlagFoundSetR:
      return 3;
    default:
      return 0;
  }
}

// The pixel counts of event code c's cost at a node whose range is n, between l and r, over `lanes`
// lanes, laid out as Node::In: for vicariance in(L, R), in(R, L); for sympatry in(L, n), in(n, L),
// in(R, n), in(n, R); for point and founder events in(d, n) of the point or founder descendant d.
void eventCounts(int code, const Lane* nObs, const Lane* nFill, const Lane* lObs, const Lane* lFill,
                 const Lane* rObs, const Lane* rFill, int lanes, int* in) {
  in[0] = in[1] = in[2] = in[3] = 0;
  switch (code) {
    case FlagVic:
      common2(lObs, lFill, rObs, rFill, lanes, &in[0], &in[1]);
      break;
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR:
      common4(nObs, nFill, lObs, lFill, rObs, rFill, lanes, in);
      break;
    case FlagPointSetR:  // L is the point or the founder
    case FlagFoundSetR:
      in[0] = common1(lObs, nFill, lanes);
      break;
    case FlagPointSetL:
    case FlagFoundSetL:
      in[0] = common1(rObs, nFill, lanes);
      break;
    default:
      break;
  }
}

// The cost of event code c (1 to 8) from its pixel counts and the observed pixels of n, L and R.
// Inlined: the probes call it for every code and every ancestor whose terms move.
[[gnu::always_inline]] inline double eventFormula(const Recons& rc, int code, const int* in, int cellN, int cellL,
                                                  int cellR, const tree::Node* lt, const tree::Node* rt) {
  switch (code) {
    case FlagVic:
      return vicFormula(rc, in[0], cellL, in[1], cellR, lt, rt);
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR:
      return sympFormula(rc, cellN, cellL, cellR, in, lt, rt);
    case FlagPointSetR:  // L is the point
      return pointFormula(rc, in[0], cellL, lt);
    case FlagPointSetL:
      return pointFormula(rc, in[0], cellR, rt);
    case FlagFoundSetR:  // L is the founder
      return founderFormula(rc, in[0], cellL, lt);
    default:  // FlagFoundSetL
      return founderFormula(rc, in[0], cellR, rt);
  }
}

}  // namespace

double Recons::weigh(int changes, const tree::Node* t) const {
  if (!UseLen) return changes;
  // No change costs nothing on any branch, a zero-length one included (0 / 0 would be NaN, and a NaN
  // cost never ties nor beats anything); a change over a zero length stays +inf.
  if (changes == 0) return 0;
  return changes / t->Len;
}

double Recons::sizeTerm(int cells, const tree::Node* t) const {
  double b = (cells - 1) / Size;
  if (UseLen) b = t->Len == 0 ? 0 : b * t->Len;  // a zero-length branch weighs nothing, even an infinite b
  return b;
}

double Recons::vicariance(int i) const {
  const Node& n = Rec[i];
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  return vicFormula(*this, l.Obs.Common(r.Fill), l.Obs.Count(), r.Obs.Common(l.Fill), r.Obs.Count(), l.Node,
                    r.Node);
}

double Recons::sympatry(int i) const {
  const Node& n = Rec[i];
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  const int in[4] = {l.Obs.Common(n.Fill), n.Obs.Common(l.Fill), r.Obs.Common(n.Fill), n.Obs.Common(r.Fill)};
  return sympFormula(*this, n.Obs.Count(), l.Obs.Count(), r.Obs.Count(), in, l.Node, r.Node);
}

double Recons::point(int i, int d) const {
  const Node& p = Rec[d];
  return pointFormula(*this, p.Obs.Common(Rec[i].Fill), p.Obs.Count(), p.Node);
}

double Recons::founder(int i, int d) const {
  const Node& f = Rec[d];
  return founderFormula(*this, f.Obs.Common(Rec[i].Fill), f.Obs.Count(), f.Node);
}

void Recons::recost(int i) {
  Node& n = Rec[i];
  const tree::Node* t = n.Node;
  if (!t->First) return;
  if (!hasEvent(n)) {
    double c = 0;
    for (const tree::Node* d = t->First; d; d = d->Sister) c += Rec[d->Index].Cost;
    n.Cost = c;
    return;
  }
  double cost = Rec[n.SetL].Cost + Rec[n.SetR].Cost;
  cost = cost + n.EvCost;
  if (Size > 0) cost = n.SizeCost + cost;
  n.Cost = cost;
}

bool Recons::refresh(int i) {
  Node& n = Rec[i];
  const tree::Node* t = n.Node;
  if (!t->First) return false;  // terminal ranges and costs never change
  const int lanes = n.Obs.LaneCount();
  Lane* nObs = n.Obs.Writable();
  Lane* nFill = n.Fill.Writable();
  bool changed = false;

  if (!hasEvent(n)) {
    // The union of all descendants, gathered descendant by descendant so that every loop streams over
    // whole sets, then compared with the old range as it is put in place.
    if (scratch_.obs.size() < static_cast<size_t>(lanes)) {
      scratch_.obs.assign(lanes, 0);
      scratch_.fill.assign(lanes, 0);
    }
    Lane* o = scratch_.obs.data();
    Lane* f = scratch_.fill.data();
    const tree::Node* d = t->First;
    {
      const Lane* dObs = Rec[d->Index].Obs.Lanes();
      const Lane* dFill = Rec[d->Index].Fill.Lanes();
      for (int k = 0; k < lanes; k++) o[k] = dObs[k], f[k] = dFill[k];
    }
    for (d = d->Sister; d; d = d->Sister) {
      const Lane* dObs = Rec[d->Index].Obs.Lanes();
      const Lane* dFill = Rec[d->Index].Fill.Lanes();
      for (int k = 0; k < lanes; k++) o[k] |= dObs[k], f[k] |= dFill[k];
    }
    Lane diff = 0;
    for (int k = 0; k < lanes; k++) {
      diff |= (o[k] ^ nObs[k]) | (f[k] ^ nFill[k]);
      nObs[k] = o[k];
      nFill[k] = f[k];
    }
    n.Cells = n.Obs.Count();
    n.Lines = 0;
    for (d = t->First; d; d = d->Sister) n.Lines |= Rec[d->Index].Lines;
    n.In[0] = n.In[1] = n.In[2] = n.In[3] = 0;
    n.EvCost = 0;
    n.SizeCost = 0;
    recost(i);
    return diff != 0;
  }

  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  const int code = n.Flag;
  // The range first: the event's cost sees the node's new range.
  switch (code) {
    case FlagVic:
    case FlagSympFull:
      changed = unionInto(nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), lanes,
                          &n.Cells);
      n.Lines = l.Lines | r.Lines;
      break;
    case FlagSympSetL:
    case FlagPointSetL:
    case FlagFoundSetL:
      changed = copyInto(nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), lanes, &n.Cells);
      n.Lines = l.Lines;
      break;
    default:  // FlagSympSetR, FlagPointSetR, FlagFoundSetR
      changed = copyInto(nObs, nFill, r.Obs.Lanes(), r.Fill.Lanes(), lanes, &n.Cells);
      n.Lines = r.Lines;
      break;
  }
  eventCounts(code, nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), lanes, n.In);
  n.EvCost = eventFormula(*this, code, n.In, n.Cells, l.Cells, r.Cells, l.Node, r.Node);
  n.SizeCost = Size > 0 ? sizeTerm(n.Cells, t) : 0;
  recost(i);
  return changed;
}

void Recons::optimize(int i) {
  epoch_++;
  (void)refresh(i);
}

double Recons::DownPass(int i) {
  epoch_++;
  for (const tree::Node* v = Rec[i].Node; v; v = v->Anc) optimize(v->Index);
  return Total();
}

double Recons::TryCode(int i, int code) {
  epoch_++;
  Rec[i].Flag = code;
  bool changed = refresh(i);
  // Once a range comes out as it was, no range above can change: from there only the costs move.
  for (const tree::Node* v = Rec[i].Node->Anc; v; v = v->Anc) {
    if (changed)
      changed = refresh(v->Index);
    else
      recost(v->Index);
  }
  return Total();
}

void Recons::Reevaluate() {
  epoch_++;
  for (int i = static_cast<int>(Rec.size()) - 1; i >= 0; i--) optimize(i);
}

std::span<const PassKernel> PassKernels() { return kPassKernels; }

bool UseKernels(std::string_view name) {
  for (const PassKernel& p : kPassKernels)
    if (name == p.Name) {
      if (!p.Supported()) return false;
      inUse.store(&kernelsNamed(name), std::memory_order_release);
      return true;
    }
  return false;
}

std::string_view KernelsInUse() { return chosen().pass->Name; }

void Recons::Change::fit(int lanes) {
  if (idx.size() >= static_cast<size_t>(lanes)) return;
  idx.assign(lanes, 0);
  obs.assign(lanes, 0);
  fill.assign(lanes, 0);
}

void Recons::fitScratch(int lanes) {
  if (lanes <= scratch_.lanes && scratch_.anc.size() == Rec.size() && scratch_.shape == Rec[0].Node) return;
  for (Change& c : scratch_.base.change) c.fit(lanes);
  for (Change& c : scratch_.roll) c.fit(lanes);
  if (scratch_.obs.size() < static_cast<size_t>(lanes)) {
    scratch_.obs.assign(lanes, 0);
    scratch_.fill.assign(lanes, 0);
  }
  if (scratch_.anc.size() != Rec.size() || scratch_.shape != Rec[0].Node) {
    scratch_.anc.resize(Rec.size());
    for (size_t k = 0; k < Rec.size(); k++) scratch_.anc[k] = Rec[k].Node->Anc ? Rec[k].Node->Anc->Index : -1;
    scratch_.shape = Rec[0].Node;
  }
  if (scratch_.base.path.capacity() < 64) {
    scratch_.base.path.reserve(64);
    scratch_.base.suffix.reserve(64);
  }
  scratch_.lanes = std::max(scratch_.lanes, lanes);
}

bool Recons::climb() {
  Base& b = scratch_.base;
  const int at = b.next;
  if (at < 0) return false;
  const int child = b.child;
  // At the ancestor, everything of its cost but the term of the descendant on the way.
  const Node& pe = Rec[at];
  Up u;
  u.index = at;
  if (!hasEvent(pe)) {
    // The costs before the child summed as optimize sums them; those after it are added one by one.
    double c = 0;
    const tree::Node* d = pe.Node->First;
    for (; d->Index != child; d = d->Sister) c += Rec[d->Index].Cost;
    u.other = c;
    u.suffix = static_cast<int>(b.suffix.size());
    for (d = d->Sister; d; d = d->Sister) b.suffix.push_back(Rec[d->Index].Cost);
    u.suffixes = static_cast<int>(b.suffix.size()) - u.suffix;
  } else {
    if (pe.SetL == child) {
      u.kind = 1;
      u.other = Rec[pe.SetR].Cost;
    } else if (pe.SetR == child) {
      u.kind = 2;
      u.other = Rec[pe.SetL].Cost;
    } else {
      u.kind = 3;
      u.other = Rec[pe.SetL].Cost + Rec[pe.SetR].Cost;
    }
    u.ev = pe.EvCost;
    u.size = pe.SizeCost;
  }
  b.path.push_back(u);
  b.child = at;
  b.next = scratch_.anc[at];
  return true;
}

void Recons::prepare(int i) {
  const Node& n = Rec[i];
  const int lanes = n.Obs.LaneCount();
  fitScratch(lanes);
  Base& b = scratch_.base;
  b.node = i;
  b.epoch = epoch_;
  for (Change& c : b.change) c.m = -1;

  // The way up is built lazily, as far as the probes go: most stop where the terms stop moving.
  b.path.clear();
  b.suffix.clear();
  b.next = scratch_.anc[i];
  b.child = i;
  if (n.SetL < 0) return;

  // The node's own pass: the lanes where each range a code can give differs, and every code's counts.
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  int* idx[3] = {b.change[1].idx.data(), b.change[2].idx.data(), b.change[3].idx.data()};
  int m[3];
  const NodePass pass{l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), n.Obs.Lanes(), n.Fill.Lanes(),
                      lanes, l.Lines | r.Lines | n.Lines};
  chosen().pass->Run(pass, idx, m, b.cnt);
  for (int c = 1; c <= 3; c++) {
    Change& ch = b.change[c];
    ch.m = m[c - 1];
    ch.cells = c == 1 ? b.cnt[4] : c == 2 ? l.Cells : r.Cells;
    for (int j = 0; j < ch.m; j++) {
      const int k = ch.idx[j];
      const Lane lo = l.Obs.Lanes()[k], lf = l.Fill.Lanes()[k], ro = r.Obs.Lanes()[k], rf = r.Fill.Lanes()[k];
      ch.obs[j] = c == 1 ? lo | ro : c == 2 ? lo : ro;
      ch.fill[j] = c == 1 ? lf | rf : c == 2 ? lf : rf;
    }
  }
}

// Works out what the range of class cls at entry i changes above it: the event costs and range-size
// terms of the ancestors whose participants' ranges change, up to and including the first ancestor whose
// own range comes out as it is. Only the lanes where a range changed are looked at: the counts of an
// ancestor's event are its kept ones less what the old words of those lanes gave, plus what the new give.
void Recons::trial(int i, int cls, Trial& tr) {
  const Node& n = Rec[i];
  const int lanes = n.Obs.LaneCount();
  tr.node = i;
  tr.epoch = epoch_;
  tr.levels = 0;
  // The codes giving this range, and their costs on the way up: always three, so that the loops over
  // them carry no choice (a range given by fewer codes repeats its last, the range of no event has slot 0).
  static constexpr int kCodesOf[4][3] = {{0, 0, 0}, {FlagVic, FlagSympFull, FlagSympFull},
                                         {FlagSympSetL, FlagPointSetL, FlagFoundSetL},
                                         {FlagSympSetR, FlagPointSetR, FlagFoundSetR}};
  constexpr int codes = 3;
  double c[3];
  ownCosts(i, cls, c);
  Change& own = scratch_.base.change[cls];
  if (own.m < 0) {  // the union of all descendants
    Lane* obs = scratch_.obs.data();
    Lane* fill = scratch_.fill.data();
    for (int k = 0; k < lanes; k++) obs[k] = fill[k] = 0;
    for (const tree::Node* d = n.Node->First; d; d = d->Sister) {
      const Lane* dObs = Rec[d->Index].Obs.Lanes();
      const Lane* dFill = Rec[d->Index].Fill.Lanes();
      for (int k = 0; k < lanes; k++) obs[k] |= dObs[k], fill[k] |= dFill[k];
    }
    for (int k = 0; k < lanes; k++) own.idx[k] = k;
    int dc;
    own.m = unionStep(own.idx.data(), obs, fill, lanes, n.Obs.Lanes(), n.Fill.Lanes(),
                      {own.idx.data(), own.obs.data(), own.fill.data()}, &dc);
    own.cells = n.Cells + dc;
  }

  // Up the tree while the range changes, each ancestor read where it is (the way up of the probes is
  // built only past the entries whose terms move).
  const Change* cur = &own;
  int child = i;
  for (int k = 0; cur->m > 0; k++) {
    const int at = scratch_.anc[child];
    if (at < 0) break;
    const Node& pe = Rec[at];
    Change& next = scratch_.roll[k & 1];
    const int m = cur->m;
    if (!hasEvent(pe)) {
      Lane* obs = scratch_.obs.data();
      Lane* fill = scratch_.fill.data();
      for (int j = 0; j < m; j++) obs[j] = fill[j] = 0;
      for (const tree::Node* d = pe.Node->First; d; d = d->Sister) {
        if (d->Index == child) {
          for (int j = 0; j < m; j++) obs[j] |= cur->obs[j], fill[j] |= cur->fill[j];
        } else {
          const Lane* dObs = Rec[d->Index].Obs.Lanes();
          const Lane* dFill = Rec[d->Index].Fill.Lanes();
          for (int j = 0; j < m; j++) obs[j] |= dObs[cur->idx[j]], fill[j] |= dFill[cur->idx[j]];
        }
      }
      int dc;
      next.m = unionStep(cur->idx.data(), obs, fill, m, pe.Obs.Lanes(), pe.Fill.Lanes(),
                         {next.idx.data(), next.obs.data(), next.fill.data()}, &dc);
      next.cells = pe.Cells + dc;
      // Each code's cost of the ancestor from its cost of the child, as recost adds them: the costs
      // before the child summed first, those after it one by one.
      double before = 0;
      const tree::Node* d = pe.Node->First;
      for (; d->Index != child; d = d->Sister) before += Rec[d->Index].Cost;
      for (int q = 0; q < codes; q++) {
        double cost = before + c[q];
        for (const tree::Node* e = d->Sister; e; e = e->Sister) cost += Rec[e->Index].Cost;
        c[q] = cost;
      }
    } else {
      const Node& l = Rec[pe.SetL];
      const Node& r = Rec[pe.SetR];
      const bool isL = pe.SetL == child, isR = pe.SetR == child;
      const Step s{cur->idx.data(), cur->obs.data(), cur->fill.data(), m, isL, isR, rangeClass(pe, pe.Flag),
                   kindOf(pe.Flag), l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), next.idx.data(),
                   next.obs.data(), next.fill.data()};
      StepResult res;
      eventStep(s, &res);
      next.m = res.m;
      next.cells = pe.Cells + res.dCells;
      int in[4];
      for (int q = 0; q < 4; q++) in[q] = pe.In[q] + res.d[q];
      const double ev = eventFormula(*this, pe.Flag, in, next.cells, isL ? cur->cells : l.Cells,
                                     isR ? cur->cells : r.Cells, l.Node, r.Node);
      const double size = Size > 0 ? sizeTerm(next.cells, pe.Node) : 0;
      // The child is L or R (the sum is the same either way round) or neither: its cost is then not one
      // of the ancestor's terms.
      const bool takes = isL || isR;
      const double other = isL ? r.Cost : isR ? l.Cost : l.Cost + r.Cost;
      for (int q = 0; q < codes; q++) {
        double cost = takes ? other + c[q] : other;
        cost = cost + ev;
        if (Size > 0) cost = size + cost;
        c[q] = cost;
      }
    }
    tr.levels++;
    child = at;
    cur = &next;
  }
  tr.at = child;
  for (int q = 0; q < codes; q++) tr.top[kCodesOf[cls][q]] = c[q];
}

void Recons::ownCosts(int i, int cls, double* c) const {
  const Node& n = Rec[i];
  if (cls == 0) {
    double x = 0;
    for (const tree::Node* d = n.Node->First; d; d = d->Sister) x += Rec[d->Index].Cost;
    c[0] = c[1] = c[2] = x;
    return;
  }
  // The counts of each code from the node's one pass (Base::cnt): the range of n is the union for codes
  // 1 and 2, L's for 3, 6 and 8, R's for 4, 5 and 7; the formulas as eventFormula picks them.
  enum { LR, RL, LL, RR, CU, LU, UL, RU, UR };
  const int* k = scratch_.base.cnt;
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  const double below = l.Cost + r.Cost;
  double ev[3];
  int cellN;
  switch (cls) {
    case 1: {  // vicariance, full sympatry
      const int in[4] = {k[LU], k[UL], k[RU], k[UR]};
      cellN = k[CU];
      ev[0] = vicFormula(*this, k[LR], l.Cells, k[RL], r.Cells, l.Node, r.Node);
      ev[1] = sympFormula(*this, cellN, l.Cells, r.Cells, in, l.Node, r.Node);
      break;
    }
    case 2: {  // n is L: sympatry, point and founder events where R is inside L's range
      const int in[4] = {k[LL], k[LL], k[RL], k[LR]};
      cellN = l.Cells;
      ev[0] = sympFormula(*this, cellN, l.Cells, r.Cells, in, l.Node, r.Node);
      ev[1] = pointFormula(*this, k[RL], r.Cells, r.Node);
      ev[2] = founderFormula(*this, k[RL], r.Cells, r.Node);
      break;
    }
    default: {  // n is R: sympatry, point and founder events where L is inside R's range
      const int in[4] = {k[LR], k[RL], k[RR], k[RR]};
      cellN = r.Cells;
      ev[0] = sympFormula(*this, cellN, l.Cells, r.Cells, in, l.Node, r.Node);
      ev[1] = pointFormula(*this, k[LR], l.Cells, l.Node);
      ev[2] = founderFormula(*this, k[LR], l.Cells, l.Node);
      break;
    }
  }
  if (cls == 1) ev[2] = ev[1];
  const double size = Size > 0 ? sizeTerm(cellN, n.Node) : 0;
  for (int q = 0; q < 3; q++) {
    c[q] = below + ev[q];
    if (Size > 0) c[q] = size + c[q];
  }
}

double Recons::Probe(int i, int code) { return probe(i, code, false, 0, nullptr); }

double Recons::ProbeBelow(int i, int code, double bound, int* decided) {
  return probe(i, code, true, bound, decided);
}

double Recons::probe(int i, int code, bool bounded, double bound, int* decided) {
  const Node& n = Rec[i];
  if (decided) *decided = 0;  // unless a subtree's cost settles it below
  if (n.SetL < 0 && !n.Node->First) return Total();  // a terminal (a resolved node never is)
  Base& b = scratch_.base;
  if (b.node != i || b.epoch != epoch_) prepare(i);
  const int cls = rangeClass(n, code);
  Trial& tr = scratch_.trial[cls];
  if (tr.node != i || tr.epoch != epoch_) trial(i, cls, tr);

  // Where the range's terms end, the code's cost of the highest entry they move. Above it each cost is
  // the kept terms added to the cost of the child on the way, and a rounded addition never decreases
  // when one of its terms grows: once the child's cost is the held one the total is the held total, and
  // once it is above, the total is not below the held one. So a bounded probe needs to climb no further
  // than that: above a child's cost that went down, the total cannot be above the held one, and may be
  // below it (the caller then evaluates it exactly).
  double c = tr.top[cls == 0 ? 0 : code];
  const double held = Total();
  const bool stop = bounded && bound <= held;
  for (int k = tr.levels;; k++) {
    const int at = k == tr.levels ? tr.at : b.path[k - 1].index;
    const double was = Rec[at].Cost;
    if (c == was || (stop && c > was)) {
      if (decided) *decided = at;
      return held;
    }
    if (bounded && c < was) return -std::numeric_limits<double>::infinity();
    while (static_cast<int>(b.path.size()) <= k && climb()) {
    }
    if (k >= static_cast<int>(b.path.size())) break;  // past the root
    const Up& u = b.path[k];
    double cost;
    switch (u.kind) {
      case 0:
        cost = u.other + c;
        for (int q = 0; q < u.suffixes; q++) cost += b.suffix[u.suffix + q];
        c = cost;
        continue;
      case 1:
        cost = c + u.other;
        break;
      case 2:
        cost = u.other + c;
        break;
      default:
        cost = u.other;
        break;
    }
    cost = cost + u.ev;
    if (Size > 0) cost = u.size + cost;
    c = cost;
  }
  return c;
}

namespace {

// Sets one event cost and re-evaluates every node whose code is of that kind.
void setCost(Recons& r, double& field, double x, int from, int to) {
  if (x == field) return;
  field = x;
  for (int i = 0; i < static_cast<int>(r.Rec.size()); i++)
    if (r.Rec[i].Flag >= from && r.Rec[i].Flag <= to) r.DownPass(i);
}

}  // namespace

void Recons::SetVicCost(double x) { setCost(*this, VicC, x, FlagVic, FlagVic); }
void Recons::SetSympCost(double x) { setCost(*this, SympC, x, FlagSympFull, FlagSympSetR); }
void Recons::SetPointCost(double x) { setCost(*this, PointC, x, FlagPointSetR, FlagPointSetL); }
void Recons::SetFoundCost(double x) { setCost(*this, FoundC, x, FlagFoundSetR, FlagFoundSetL); }

void Recons::SetCosts(double vic, double symp, double point, double found) {
  SetVicCost(vic);
  SetSympCost(symp);
  SetFoundCost(found);
  SetPointCost(point);
}

void Recons::Randomize(int p, std::span<const int> codes, rng::Source& rnd) {
  if (p == 0 || codes.empty()) return;
  if (p < 0 || p > 100) p = 10;
  for (int i = 0; i < static_cast<int>(Rec.size()); i++) {
    if (Rec[i].SetL == -1) continue;
    const int r = static_cast<int>(rnd.Uniform(100));
    if (r <= p) TryCode(i, codes[rnd.Uniform(static_cast<uint32_t>(codes.size()))]);
  }
}

}  // namespace events
