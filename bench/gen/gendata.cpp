// gendata: writes a generated records.tab and trees.tab into a folder, for the benchmarks.
//   gendata DIR TERMINALS PIXELS balanced|comb [TREES [SEED [TWINS [sparse|dense [MOVES]]]]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gen/gen.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: gendata DIR TERMINALS PIXELS balanced|comb [TREES [SEED [TWINS [sparse|dense [MOVES]]]]]\n");
    return 2;
  }
  gen::Plan s;
  s.Terminals = std::atoi(argv[2]);
  s.Pixels = std::atoi(argv[3]);
  const std::string shape = argv[4];
  if (shape != "balanced" && shape != "comb") {
    std::fprintf(stderr, "gendata: shape must be balanced or comb\n");
    return 2;
  }
  s.Form = shape == "comb" ? gen::Shape::Comb : gen::Shape::Balanced;
  if (argc > 5) s.Trees = std::atoi(argv[5]);
  if (argc > 6) s.Seed = std::strtoull(argv[6], nullptr, 10);
  if (argc > 7) s.Twins = std::atoi(argv[7]);
  if (argc > 8) s.Sparse = std::string(argv[8]) == "sparse";
  if (argc > 9) s.Moves = std::atoi(argv[9]);
  if (auto ok = gen::Write(s, argv[1]); !ok) {
    std::fprintf(stderr, "gendata: %s\n", ok.error().msg.c_str());
    return 1;
  }
  return 0;
}
