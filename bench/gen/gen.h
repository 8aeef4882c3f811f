// Generated data sets for the benchmarks and the search's tests: taxa whose ranges are neighbouring
// stretches of occupied pixels, and balanced or comb-shaped trees over them, written as records.tab and
// trees.tab.
#pragma once
#include <cstdint>
#include <string>

#include "sys/error.h"

namespace gen {

enum class Shape { Balanced, Comb };

struct Plan {
  int Terminals = 100;
  int Pixels = 1000;  // occupied pixels of the whole data set (of a 360-column raster)
  Shape Form = Shape::Balanced;  // of every tree
  int Trees = 1;      // trees of the same shape over the same taxa, each with its own lengths
  uint64_t Seed = 1;
  // Leaves 1, 3, 5, ... of the first 2 * Twins become cherries of two taxa with one and the same pixel:
  // each such cherry has three equally cheap answers that change nothing above it, so a search meets
  // very many reconstructions of equal cost. Their stretch of pixels goes to the leaf before.
  int Twins = 0;
  // Occupied pixels three apart, so no taxon lies in another's filled range (with the default fill):
  // vicariance then costs its fixed cost everywhere and the best cost is easy to reach.
  bool Sparse = false;
  // Trees after the first get this many random nearest-neighbour interchanges of the shape (each swaps a
  // child of a node with that node's sister), so that they differ in topology as the trees of a
  // posterior sample do: clades near the tips recur in most trees, deep ones in fewer.
  int Moves = 0;
};

// Writes records.tab and trees.tab into the folder dir (which must exist).
[[nodiscard]] sys::Result<void> Write(const Plan& s, const std::string& dir);

// The name of a case, as used by the benchmarks and run.sh: "t500-p3000-balanced".
std::string Name(const Plan& s);

}  // namespace gen
