// Pixel sets. Bit position k is bit k mod 16 of 16-bit word k / 16, and every set of one raster has the
// raster's number of 16-bit words. The words are stored packed four to a 64-bit lane (word w in bits
// 16 * (w mod 4) and up of lane w / 4), so bit k is bit k mod 64 of lane k / 64, and counts run a lane at a
// time with the processor's population count. No operation allocates, except making a set.
#pragma once
#include <cstdint>
#include <vector>

namespace bitfield {

using Lane = uint64_t;

// Lanes needed for a set of the given number of 16-bit words.
constexpr int LanesFor(int fields) { return (fields + 3) / 4; }

// The process-wide table of bit counts of every 16-bit value, built once by InitBitCount at start-up.
void InitBitCount();
const uint8_t* BitCount();

// Hot-path kernels over n lanes; unused high bits of the last lane are always zero.
int CountLanes(const Lane* a, int n);
int CommonLanes(const Lane* a, const Lane* b, int n);

// Bit count of one lane without the population-count instruction: a set of up to 64 pixels is counted
// inline, which beats the call into the dispatched kernel.
constexpr int laneCount(Lane x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

class Bitfield {
 public:
  Bitfield() = default;
  // An all-zero set of fields 16-bit words.
  explicit Bitfield(int fields) : lanes_(LanesFor(fields)), fields_(fields) {}

  int Fields() const { return fields_; }
  int LaneCount() const { return static_cast<int>(lanes_.size()); }
  const Lane* Lanes() const { return lanes_.data(); }
  Lane* Lanes() { return lanes_.data(); }

  // Number of 1 bits.
  int Count() const {
    if (lanes_.size() == 1) return laneCount(lanes_[0]);
    return CountLanes(lanes_.data(), LaneCount());
  }
  // Number of positions set in both (over o's words).
  int Common(const Bitfield& o) const {
    if (o.lanes_.size() == 1) return laneCount(lanes_[0] & o.lanes_[0]);
    return CommonLanes(lanes_.data(), o.lanes_.data(), o.LaneCount());
  }
  // This becomes this OR o.
  void Union(const Bitfield& o) {
    const int n = o.LaneCount();
    for (int i = 0; i < n; i++) lanes_[i] |= o.lanes_[i];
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
    const int n = LaneCount() < o.LaneCount() ? LaneCount() : o.LaneCount();
    for (int i = 0; i < n; i++) lanes_[i] = o.lanes_[i];
  }
  void Reset() {
    for (auto& l : lanes_) l = 0;
  }
  bool IsOn(int k) const { return (lanes_[k >> 6] >> (k & 63)) & 1; }
  void Set(int k) { lanes_[k >> 6] |= Lane{1} << (k & 63); }
  // 16-bit word i.
  uint16_t Word(int i) const { return static_cast<uint16_t>(lanes_[i >> 2] >> (16 * (i & 3))); }

 private:
  std::vector<Lane> lanes_;
  int fields_ = 0;
};

}  // namespace bitfield
