// The reconstruction model: event letters and kept sets, copies, comparison of answers, event counts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "events/events.h"

namespace events {

namespace {

bool isSympatry(int code) { return code == FlagSympFull || code == FlagSympSetL || code == FlagSympSetR; }

// A precondition no input can reach: stop with the fixed message.
[[noreturn]] void stop(const char* msg) {
  std::fprintf(stderr, "%s\n", msg);
  std::abort();
}

}  // namespace

// The letter drops which side an event falls on, so FlagPointSetL and FlagPointSetR both give "p";
// SetText tells the two apart. A code outside the eight listed, such as that of a node without an
// event, gives "*".
std::string_view Letter(int code) {
  switch (code) {
    case FlagVic:
      return "v";
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR:
      return "s";
    case FlagPointSetR:
    case FlagPointSetL:
      return "p";
    case FlagFoundSetR:
    case FlagFoundSetL:
      return "f";
    default:
      return "*";
  }
}

// A code ending in SetL yields the ID of the node at index SetL, and one ending in SetR that at
// SetR. That index must not be -1 when such a code is set, since it goes straight into Rec.
// Vicariance and full sympatry single out no side and give "*".
std::string_view Recons::SetText(int i) const {
  const Node& n = Rec[i];
  switch (n.Flag) {
    case FlagSympSetL:
    case FlagPointSetL:
    case FlagFoundSetL:
      return Rec[n.SetL].Node->ID;
    case FlagSympSetR:
    case FlagPointSetR:
    case FlagFoundSetR:
      return Rec[n.SetR].Node->ID;
    default:
      return "*";
  }
}

// The copy takes one block for the words of nodes that are not shared, sized by a first pass,
// while shared nodes keep pointing at the same words. Copying terminals_ gives the new object its
// own hold on the terminals' block.
Entries::Entries(const Entries& o) : std::vector<Node>(), terminals_(o.terminals_) {
  size_t lanes = 0;
  for (const Node& n : o)
    if (!n.Obs.Shared()) lanes += static_cast<size_t>(n.Fill.LaneCount() + n.Obs.LaneCount());
  block_ = std::make_unique_for_overwrite<bitfield::Lane[]>(lanes);
  reserve(o.size());
  bitfield::Lane* at = block_.get();
  for (const Node& n : o) {
    // Every field of Node, the two sets empty, then placed with their words at the next place in the block,
    // or over the same shared words.
    Node& d = emplace_back(Node{n.Node, {}, {}, n.SetL, n.SetR, n.Cost, n.Flag, n.EvCost, n.SizeCost, n.Cells,
                                {n.In[0], n.In[1], n.In[2], n.In[3]}, n.Lines});
    if (n.Obs.Shared()) {
      d.Fill.ShareWith(n.Fill);
      d.Obs.ShareWith(n.Obs);
      continue;
    }
    d.Fill.CopyOnto(at, n.Fill);
    d.Obs.CopyOnto(at + n.Fill.LaneCount(), n.Obs);
    // The step must match the sum made in the counting pass, or later nodes would overrun the
    // block. With 3 lanes in each set, Fill goes to lane 0, Obs to lane 3 and the next node starts
    // at lane 6.
    at += n.Fill.LaneCount() + n.Obs.LaneCount();
  }
}

// When sizes, lane counts and shared words all agree, the nodes are assigned in place and the
// existing block is kept. On any mismatch a full copy is built first and then moved in.
Entries& Entries::operator=(const Entries& o) {
  if (this == &o) return *this;
  bool same = size() == o.size() && terminals_ == o.terminals_;
  for (size_t i = 0; same && i < size(); i++) {
    const Node &d = (*this)[i], &n = o[i];
    same = d.Fill.LaneCount() == n.Fill.LaneCount() && d.Obs.LaneCount() == n.Obs.LaneCount() &&
           d.Obs.Shared() == n.Obs.Shared() && (!n.Obs.Shared() || d.Obs.Lanes() == n.Obs.Lanes());
  }
  if (!same) return *this = Entries(o);
  for (size_t i = 0; i < size(); i++) (*this)[i] = o[i];  // shared words are the same: nothing to copy
  return *this;
}

void Entries::ShareTerminals() {
  size_t lanes = 0;
  for (const Node& n : *this)
    if (!n.Node->First && !n.Obs.Shared()) lanes += static_cast<size_t>(n.Fill.LaneCount() + n.Obs.LaneCount());
  auto block = std::make_shared_for_overwrite<bitfield::Lane[]>(lanes);
  // The words move into the new block first, then every terminal's sets share them from there.
  bitfield::Lane* at = block.get();
  for (Node& n : *this) {
    if (n.Node->First || n.Obs.Shared()) continue;
    bitfield::Bitfield fill, obs;
    fill.CopyOnto(at, n.Fill);
    obs.CopyOnto(at + n.Fill.LaneCount(), n.Obs);
    at += n.Fill.LaneCount() + n.Obs.LaneCount();
    n.Fill.ShareWith(fill);
    n.Obs.ShareWith(obs);
  }
  terminals_ = std::move(block);
}

Recons Recons::MakeCopy() const { return *this; }

// Overwrites an existing reconstruction node by node. The tree check comes first because the loop
// indexes Rec by src's length, without a bounds check.
void Recons::Copy(const Recons& src) {
  if (Tree != src.Tree) stop("copy can only be made on a reconstruction of the same tree");
  if (Raster != src.Raster) stop("copy can only be made on a reconstruction with the same raster");
  // The epoch advances instead of taking src's value, so a number noted before the copy no longer
  // matches.
  epoch_++;
  ID = src.ID;
  UseLen = src.UseLen;
  Size = src.Size;
  VicC = src.VicC;
  SympC = src.SympC;
  FoundC = src.FoundC;
  PointC = src.PointC;
  SympSize = src.SympSize;
  for (size_t i = 0; i < src.Rec.size(); i++) {
    Node& d = Rec[i];
    const Node& s = src.Rec[i];
    d.Obs.CopyFrom(s.Obs);
    d.Fill.CopyFrom(s.Fill);
    d.SetL = s.SetL;
    d.SetR = s.SetR;
    d.Cost = s.Cost;
    d.Flag = s.Flag;
    d.EvCost = s.EvCost;
    d.SizeCost = s.SizeCost;
    d.Cells = s.Cells;
    for (int k = 0; k < 4; k++) d.In[k] = s.In[k];
    d.Lines = s.Lines;
  }
}

// Bit b of the mask is set when one of lanes 8b to 8b+7 is non-zero in either set; a word in lane
// 17 sets bit 2, as 17 >> 3 is 2. The 64 bits cover 512 lanes, and longer sets report every bit,
// so no occupied group is missed.
uint64_t LinesOf(const bitfield::Bitfield& obs, const bitfield::Bitfield& fill) {
  const int lanes = std::max(obs.LaneCount(), fill.LaneCount());
  if (lanes > 512) return ~uint64_t{0};
  uint64_t m = 0;
  for (int k = 0; k < lanes; k++) {
    const bitfield::Lane w = (k < obs.LaneCount() ? obs.Lanes()[k] : 0) | (k < fill.LaneCount() ? fill.Lanes()[k] : 0);
    if (w) m |= uint64_t{1} << (k >> 3);
  }
  return m;
}

bool Recons::IsDiff(const Recons& b) const {
  if (Tree != b.Tree) return true;
  for (size_t i = 0; i < Rec.size(); i++) {
    const Node& x = Rec[i];
    const Node& y = b.Rec[i];
    if (!x.Node->First) continue;
    if (isSympatry(x.Flag) && isSympatry(y.Flag)) {
      // Sympatries are the same answer when they leave the same ancestral range, whatever their Set.
      if (!x.Obs.Equal(y.Obs) || !x.Fill.Equal(y.Fill)) return true;
      continue;
    }
    // A sympatry against another event also ends here and differs, as their codes do.
    if (x.Flag != y.Flag) return true;
  }
  return false;
}

// Counts events by kind over internal nodes, merging the sides. Nodes without an event fall to the
// default, so the four counts can add up to less than the number of internal nodes.
Eval Recons::Evaluate() const {
  Eval e;
  for (const Node& n : Rec) {
    if (!n.Node->First) continue;
    switch (n.Flag) {
      case FlagVic:
        e.Vics++;
        break;
      case FlagSympFull:
      case FlagSympSetL:
      case FlagSympSetR:
        e.Symp++;
        break;
      case FlagPointSetR:
      case FlagPointSetL:
        e.Point++;
        break;
      case FlagFoundSetR:
      case FlagFoundSetL:
        e.Found++;
        break;
      default:
        break;
    }
  }
  return e;
}

}  // namespace events
