// Pixel sets. Bit position k is bit k mod 16 of 16-bit word k / 16, and every set of one raster has the
// raster's number of 16-bit words. The words are stored packed four to a 64-bit lane (word w in bits
// 16 * (w mod 4) and up of lane w / 4), so bit k is bit k mod 64 of lane k / 64, and counts run a lane at a
// time with the processor's population count. No operation allocates, except making a set, assigning
// one of another size, and the first change of a set that shares its words.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

// Marks a hot function to be built twice, with and without the population-count instruction, the
// loader picking one for the processor. The clone resolver runs while the dynamic loader relocates,
// before ThreadSanitizer's runtime is up, and crashes there when instrumented; thread-sanitized builds
// use the plain version only.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RANMOR_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define RANMOR_POPCNT_CLONES
#endif

namespace bitfield {

using Lane = uint64_t;

// Lanes needed for a set of the given number of 16-bit words.
constexpr int LanesFor(int fields) { return (fields + 3) / 4; }

// The process-wide table of bit counts of every 16-bit value. It is a constant, filled when the program
// is built, so no set can be counted before it is ready; InitBitCount is the start-up hook and has
// nothing left to do.
extern const std::array<uint8_t, 65536> bitCount;
void InitBitCount();
const uint8_t* BitCount();

// Hot-path kernels over n lanes; unused high bits of the last lane are always zero. They go to the widest
// of the kernels below that the processor runs, chosen when the program is loaded.
int CountLanes(const Lane* a, int n);
int CommonLanes(const Lane* a, const Lane* b, int n);

// One way of counting: "avx512" (vector population count, eight lanes at once), "avx2" (nibble table, four
// lanes), "popcnt" (the scalar instruction) and "default" (the 16-bit table). All give the same counts.
struct Kernel {
  const char* Name;
  int (*Count)(const Lane* a, int n);
  int (*Common)(const Lane* a, const Lane* b, int n);
  bool (*Supported)();  // whether this processor runs it
};
// Every kernel built for this processor family, widest first (for tests and benchmarks).
std::span<const Kernel> Kernels();
// The one CountLanes and CommonLanes use.
const Kernel& ChosenKernel();

// Bit count of one lane through the table, four words at once: a set of up to 64 pixels is counted
// inline, which beats the call into the dispatched kernel.
inline int laneCount(Lane x) {
  return bitCount[x & 0xFFFF] + bitCount[(x >> 16) & 0xFFFF] + bitCount[(x >> 32) & 0xFFFF] + bitCount[x >> 48];
}

class Bitfield {
 public:
  Bitfield() = default;
  // An all-zero set of fields 16-bit words.
  explicit Bitfield(int fields)
      : own_(new Lane[static_cast<size_t>(LanesFor(fields))]()), lanes_(own_.get()), n_(LanesFor(fields)),
        fields_(fields) {}
  Bitfield(const Bitfield& o)
      : own_(o.n_ ? new Lane[static_cast<size_t>(o.n_)] : nullptr), lanes_(own_.get()), n_(o.n_),
        fields_(o.fields_) {
    for (int i = 0; i < n_; i++) lanes_[i] = o.lanes_[i];
  }
  // Makes this a copy of o whose words live in storage (o.LaneCount() lanes that outlive this set), so
  // that many sets can share one allocation.
  void CopyOnto(Lane* storage, const Bitfield& o) {
    own_.reset();
    shared_ = false;
    lanes_ = storage;
    n_ = o.n_;
    fields_ = o.fields_;
    for (int i = 0; i < n_; i++) lanes_[i] = o.lanes_[i];
  }
  // Makes this set read the words of o where they are, without a copy: sets that never change (the
  // terminals of every copy of a reconstruction) share one storage. Whoever shares keeps that storage
  // alive. The first change of a sharing set copies the words into storage of its own.
  void ShareWith(const Bitfield& o) {
    own_.reset();
    shared_ = true;
    lanes_ = o.lanes_;
    n_ = o.n_;
    fields_ = o.fields_;
  }
  // Whether the words are another set's, read in place.
  bool Shared() const { return shared_; }
  // Words in storage given to CopyOnto stay there: a set moved from one is a copy that owns its words,
  // so no set but the one placed over the storage ever points into it.
  Bitfield(Bitfield&& o) noexcept {
    if (o.own_)
      take(o);
    else
      *this = static_cast<const Bitfield&>(o);
  }
  // A set of the same size takes the words into its own storage, wherever that lives.
  Bitfield& operator=(const Bitfield& o) {
    if (this == &o || (lanes_ == o.lanes_ && n_ == o.n_ && fields_ == o.fields_)) return *this;
    if (n_ == o.n_ && fields_ == o.fields_) {
      Lane* w = Writable();
      for (int i = 0; i < n_; i++) w[i] = o.lanes_[i];
      return *this;
    }
    return *this = Bitfield(o);
  }
  // As a copy, but that owned words of another size move here.
  Bitfield& operator=(Bitfield&& o) noexcept {
    if (this == &o) return *this;
    if ((n_ == o.n_ && fields_ == o.fields_) || !o.own_) return *this = static_cast<const Bitfield&>(o);
    take(o);
    return *this;
  }

  int Fields() const { return fields_; }
  int LaneCount() const { return n_; }
  const Lane* Lanes() const { return lanes_; }
  // The words to change (a sharing set first takes a copy of its own).
  Lane* Writable() {
    if (shared_) [[unlikely]]
      unshare();
    return lanes_;
  }

  // Number of 1 bits.
  int Count() const {
    if (fields_ == 1) return bitCount[lanes_[0] & 0xFFFF];
    if (n_ == 1) return laneCount(lanes_[0]);
    return CountLanes(lanes_, n_);
  }
  // Number of positions set in both (over o's words).
  int Common(const Bitfield& o) const {
    if (o.fields_ == 1) return bitCount[lanes_[0] & o.lanes_[0] & 0xFFFF];
    if (o.n_ == 1) return laneCount(lanes_[0] & o.lanes_[0]);
    return CommonLanes(lanes_, o.lanes_, o.n_);
  }
  // This becomes this OR o.
  void Union(const Bitfield& o) {
    const int n = o.LaneCount();
    Lane* w = Writable();
    for (int i = 0; i < n; i++) w[i] |= o.lanes_[i];
  }
  // Whether every word of o equals this set's word.
  bool Equal(const Bitfield& o) const {
    const int n = o.LaneCount();
    for (int i = 0; i < n; i++)
      if (lanes_[i] != o.lanes_[i]) return false;
    return true;
  }
  // Copies o's words into this set (as many as both hold).
  void CopyFrom(const Bitfield& o) {
    if (lanes_ == o.lanes_) return;  // sharing the same words
    const int n = LaneCount() < o.LaneCount() ? LaneCount() : o.LaneCount();
    Lane* w = Writable();
    for (int i = 0; i < n; i++) w[i] = o.lanes_[i];
  }
  void Reset() {
    Lane* w = Writable();
    for (int i = 0; i < n_; i++) w[i] = 0;
  }
  bool IsOn(int k) const { return (lanes_[k >> 6] >> (k & 63)) & 1; }
  void Set(int k) { Writable()[k >> 6] |= Lane{1} << (k & 63); }
  // 16-bit word i.
  uint16_t Word(int i) const { return static_cast<uint16_t>(lanes_[i >> 2] >> (16 * (i & 3))); }

 private:
  // Takes o's own words, leaving o empty.
  void take(Bitfield& o) {
    own_ = std::move(o.own_);
    shared_ = false;
    lanes_ = o.lanes_;
    n_ = o.n_;
    fields_ = o.fields_;
    o.lanes_ = nullptr;
    o.n_ = o.fields_ = 0;
  }

  void unshare() {
    own_.reset(n_ ? new Lane[static_cast<size_t>(n_)] : nullptr);
    for (int i = 0; i < n_; i++) own_[i] = lanes_[i];
    lanes_ = own_.get();
    shared_ = false;
  }

  std::unique_ptr<Lane[]> own_;  // the words, unless they live in storage given at construction
  Lane* lanes_ = nullptr;
  bool shared_ = false;  // lanes_ are another set's words, never written through this one
  int n_ = 0;
  int fields_ = 0;
};

}  // namespace bitfield
