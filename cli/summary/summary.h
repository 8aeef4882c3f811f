// Summaries of reconstructions over a set of trees, onto one target tree: for every node of the target,
// how many of the summarised trees hold its clade (the same set of terminal taxa, compared by name), the
// shares of the events those trees' reconstructions put at the clade, and the share of every pixel of its
// range. Every summarised tree weighs 1; each of its k reconstructions weighs 1/k.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "events/events.h"
#include "raster/raster.h"
#include "sys/error.h"
#include "tree/tree.h"

namespace summary {

// The event classes, in the order of the summary table's columns.
enum Class : int { Vic = 0, Symp, Point, Found, None };
inline constexpr int kClasses = 5;
// The class of an event code: 1 vicariance; 2, 3, 4 sympatry; 5, 6 point; 7, 8 founder; else none.
Class ClassOf(int code);

// A target node's figures.
struct Clade {
  int Trees = 0;       // summarised trees that hold the clade
  double Support = 0;  // Trees over all summarised trees; 0 when there are none
  std::array<double, kClasses> Shares{};  // of the weight of those trees' reconstructions; all 0 if Trees is 0
  int Pixels = 0;      // pixels in the clade's range (Obs) in at least one of those reconstructions
  int Half = 0;        // pixels whose share of that weight is at least one half
};

// A pixel of a clade's range: its bit position in the raster's sets and its share of the weight.
struct PixelShare {
  int Bit = 0;
  double Share = 0;
};

class Summary {
 public:
  // The target tree and the raster every reconstruction is built on; both must outlive the summary.
  Summary(const tree::Tree& target, const raster::Raster& r);

  // Adds one summarised tree: all its reconstructions, of one and the same tree. None adds nothing. Of a
  // chain of single-child nodes, which all hold the same taxa, the lowest stands for the clade.
  void Add(std::span<const events::Recons> recs);

  const tree::Tree& Target() const { return target_; }
  // Summarised trees added so far.
  int Trees() const { return trees_; }
  // The figures of target node i (of Index i).
  Clade At(int i) const;
  // The pixels of node i's clade with a share above 0, by bit position.
  std::vector<PixelShare> Pixels(int i) const;

 private:
  // The terminal taxa below a node: one bit per taxon of the target, in a few 64-bit words.
  using Key = std::vector<uint64_t>;
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Sums {
    int trees = 0;
    std::array<double, kClasses> shares{};
    std::unordered_map<int, double> pixels;  // bit -> summed weight
  };
  // Each node's clade as a key; false where the node has no taxon below it or one the target lacks.
  std::vector<bool> keys(const tree::Tree& t, std::vector<Key>& out) const;

  const tree::Tree& target_;
  std::unordered_map<std::string, int> taxa_;             // target's lower-cased taxon name -> bit
  std::unordered_map<Key, std::vector<int>, KeyHash> clades_;  // clade -> target nodes holding it
  std::vector<Sums> sums_;                                // by target node
  int trees_ = 0;
  // Per-pixel counts of one tree's reconstructions, and the pixels they touched.
  std::vector<int> count_;
  std::vector<int> touched_;
};

// Reads the reconstruction table from rd tree by tree into s: the reconstructions of each tree are
// gathered (they must stand together in the table) and added at once, so memory holds one tree's
// reconstructions. Reconstructions of the target tree are left out (the target must be one of the
// reader's trees: trees are told apart by identity).
[[nodiscard]] sys::Result<void> AddTable(Summary& s, events::TableReader& rd);

}  // namespace summary
