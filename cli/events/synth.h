// Generated trees and rasters of any size, for tests, benchmarks and fuzzing: sister taxa live near each
// other on a grid of pixels, as real ranges tend to, so that the search meets realistic overlaps.
#pragma once
#include <cstdint>
#include <string>

#include "raster/raster.h"
#include "tree/tree.h"

namespace events::synth {

enum class Shape { Balanced, Comb, Random };

struct Plan {
  int Terms = 20;          // terminals t0, t1, ...
  int Pixels = 200;        // occupied pixels, every one observed by some taxon
  synth::Shape Shape = synth::Shape::Balanced;
  uint64_t Seed = 1;
  int Fill = 1;            // fill distance in pixels
  int Width = 100;         // grid columns (at most 360 for RecordsTab)
  double Empty = 0;        // share of terminals without records
  double ZeroLen = 0;      // share of branches of length 0
  double Polytomy = 0;     // Random shape: chance that a join takes three subtrees
};

// The tree "g": internal nodes n0 (the root), n1, ... in preorder, terminals named like their taxa.
tree::Tree MakeTree(const Plan& s);

// The raster of the tree's terminals (those with records), bit k for pixel k of the grid.
raster::Raster MakeRaster(const Plan& s, const tree::Tree& t);

// The same data as files: records.tab (one record at the centre of each observed pixel of a 1-degree
// grid) and trees.tab; read with 360 columns and fill s.Fill they give a raster of the same costs.
std::string RecordsTab(const Plan& s, const raster::Raster& r);
std::string TreesTab(const tree::Tree& t);

}  // namespace events::synth
