// Fuzzes the summary over a table onto a fixed target: any input either summarises or fails with a
// message, and what it summarises holds together (supports and shares between 0 and 1, shares adding up
// to 1 where the clade was found, no more pixels at half than in the range).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bitfield/bitfield.h"
#include "events/events.h"
#include "events/synth.h"
#include "summary/summary.h"

namespace {

// Three random trees over the same taxa, g1 the target.
struct Fixture {
  std::vector<tree::Tree> trees;
  raster::Raster raster;
  Fixture() {
    bitfield::InitBitCount();
    events::synth::Plan plan{.Terms = 10, .Pixels = 30, .Shape = events::synth::Shape::Random, .Seed = 3,
                             .Width = 10, .Empty = 0.2, .Polytomy = 0.3};
    for (int k = 1; k <= 3; k++) {
      plan.Seed = static_cast<uint64_t>(k);
      trees.push_back(events::synth::MakeTree(plan));
      trees.back().ID = "g" + std::to_string(k);
    }
    raster = events::synth::MakeRaster(plan, trees[0]);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fx = new Fixture;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  summary::Summary s(fx->trees[0], fx->raster);
  events::TableReader rd(in, fx->raster, fx->trees, 0, 0, false);
  auto ok = summary::AddTable(s, rd);
  std::fclose(in);
  if (!ok) {
    if (ok.error().msg.empty()) std::abort();
    return 0;
  }
  if (s.Trees() > 2) std::abort();
  for (int i = 0; i < static_cast<int>(fx->trees[0].Nodes.size()); i++) {
    const summary::Clade c = s.At(i);
    if (c.Trees < 0 || c.Trees > s.Trees() || c.Support < 0 || c.Support > 1 || c.Half > c.Pixels) std::abort();
    double sum = 0;
    for (double x : c.Shares) {
      if (!(x >= 0 && x <= 1 + 1e-12)) std::abort();
      sum += x;
    }
    if ((c.Trees > 0 && std::fabs(sum - 1) > 1e-9) || (c.Trees == 0 && sum != 0)) std::abort();
    if (static_cast<int>(s.Pixels(i).size()) != c.Pixels) std::abort();
  }
  return 0;
}
