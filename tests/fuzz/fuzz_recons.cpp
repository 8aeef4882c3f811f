// Fuzzes the reconstruction table reader over a fixed small tree and raster: any input either reads or
// fails with a message; a table read writes back and reads again to the same reconstructions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitfield/bitfield.h"
#include "events/events.h"
#include "events/synth.h"

namespace {

struct Fixture {
  events::synth::Plan plan{.Terms = 12, .Pixels = 40, .Shape = events::synth::Shape::Random, .Seed = 3,
                           .Width = 10, .Empty = 0.2, .Polytomy = 0.3};
  std::vector<tree::Tree> trees;
  raster::Raster raster;
  Fixture() {
    bitfield::InitBitCount();
    trees.push_back(events::synth::MakeTree(plan));
    raster = events::synth::MakeRaster(plan, trees[0]);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fx = new Fixture;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  auto recs = events::Read(in, fx->raster, fx->trees, 1.5, 2, true);
  std::fclose(in);
  if (!recs) return 0;
  // What was read writes back and reads again to the same answers and costs.
  std::FILE* tmp = std::tmpfile();
  {
    sys::Output out(fileno(tmp), "tmp");
    for (size_t i = 0; i < recs->size(); i++) (*recs)[i].Write(out, i == 0);
    if (!out.Flush()) std::abort();
  }
  std::rewind(tmp);
  if (recs->empty()) {
    std::fclose(tmp);
    return 0;
  }
  auto back = events::Read(tmp, fx->raster, fx->trees, 1.5, 2, true);
  std::fclose(tmp);
  if (!back) std::abort();
  // Consecutive reconstructions with one identifier merge on reading back, so compare each one read back
  // with the last of its run. The reader refuses identifiers that a written table could not keep.
  for (const auto& rc : *recs)
    if (rc.ID.find_first_of("\r\n") != std::string::npos) std::abort();
  size_t j = 0;
  for (size_t i = 0; i < recs->size(); i++) {
    if (i + 1 < recs->size() && (*recs)[i + 1].ID == (*recs)[i].ID) continue;
    if (j >= back->size() || (*back)[j].IsDiff((*recs)[i]) || (*back)[j].Total() != (*recs)[i].Total())
      std::abort();
    j++;
  }
  return 0;
}
