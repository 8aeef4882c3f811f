/*
 * Builds a pseudo-random tree and matching taxon ranges from a Plan, and prints each as a
 * tab-separated table. MakeTree lays out the shape as index-linked Proto nodes, then turns them
 * into linked tree nodes in preorder; MakeRaster walks those nodes in order and gives each
 * terminal it keeps a patch of pixels. Both seed their own stream from the plan, so adding,
 * dropping or reordering a draw changes everything drawn after it. RecordsTab needs the plan the
 * raster was built with, because pixel numbers are decoded by its width.
 */
#include "events/synth.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "rng/rng.h"
#include "tsv/tsv.h"

namespace events::synth {

namespace {

// A uniform real in [0, 1).
double unit(rng::Source& rnd) { return rnd.Uniform(1u << 30) / double(1u << 30); }

struct Proto {
  std::vector<std::vector<int>> kids;  // per proto node
  std::vector<int> term;               // terminal number, -1 for internal
  int add(int t) {
    kids.emplace_back();
    term.push_back(t);
    return static_cast<int>(term.size()) - 1;
  }
};

int balanced(Proto& p, int lo, int hi) {
  if (hi - lo == 1) return p.add(lo);
  const int n = p.add(-1);
  const int mid = lo + (hi - lo) / 2;
  const int a = balanced(p, lo, mid), b = balanced(p, mid, hi);
  // Stored by index only after both recursive calls, since add() can reallocate kids and would
  // invalidate a reference taken earlier.
  p.kids[n] = {a, b};
  return n;
}

}  // namespace

tree::Tree MakeTree(const Plan& s) {
  rng::Source rnd(rng::StreamKey(s.Seed, 1, 0));
  Proto p;
  int root;
  const int n = std::max(1, s.Terms);
  if (s.Shape == Shape::Balanced) {
    root = balanced(p, 0, n);
  } else if (s.Shape == Shape::Comb) {
    // Built from the tip towards the root: with three terminals, t2 is joined with t1, and that
    // pair with t0.
    int last = p.add(n - 1);
    for (int k = n - 2; k >= 0; k--) {
      const int j = p.add(-1);
      p.kids[j] = {p.add(k), last};
      last = j;
    }
    root = last;
  } else {
    std::vector<int> pool;
    for (int k = 0; k < n; k++) pool.push_back(p.add(k));
    while (pool.size() > 1) {
      // The polytomy draw happens only with three or more subtrees left. Each join shrinks the
      // pool by one or two, so it ends at exactly one, the root.
      const int take = pool.size() >= 3 && unit(rnd) < s.Polytomy ? 3 : 2;
      const int j = p.add(-1);
      for (int c = 0; c < take; c++) {
        const size_t at = rnd.Uniform(static_cast<uint32_t>(pool.size()));
        p.kids[j].push_back(pool[at]);
        pool.erase(pool.begin() + static_cast<long>(at));
      }
      pool.push_back(j);
    }
    root = pool[0];
  }

  // Preorder numbering puts every node after its ancestor; iterative, for deep combs.
  tree::Tree t{.ID = std::string("g"), .Root = nullptr, .Nodes = {}};
  std::vector<std::pair<int, tree::Node*>> stack = {{root, nullptr}};
  int internal = 0;
  while (!stack.empty()) {
    auto [q, anc] = stack.back();
    stack.pop_back();
    auto node = std::make_unique<tree::Node>();
    // Index equals the node's position in t.Nodes, so it must be taken before the push.
    node->Index = static_cast<int>(t.Nodes.size());
    node->Anc = anc;
    if (p.term[q] >= 0) {
      node->Term = fmt::format("t{}", p.term[q]);
      node->ID = node->Term;
    } else {
      node->ID = fmt::format("n{}", internal++);
    }
    if (anc) {
      // Multiples of 1/64 print exactly with six decimals, so trees.tab gives back the same lengths.
      node->Len = unit(rnd) < s.ZeroLen ? 0 : (1 + rnd.Uniform(128)) / 64.0;
      if (!anc->First) {
        anc->First = node.get();
      } else {
        tree::Node* last = anc->First;
        while (last->Sister) last = last->Sister;
        last->Sister = node.get();
      }
    }
    // The raw pointer stays valid after the move and when Nodes grows, because the node itself
    // stays on the heap.
    tree::Node* me = node.get();
    t.Nodes.push_back(std::move(node));
    // Pushed in reverse so that the first child is popped first and the sister chain keeps the
    // order of kids.
    for (auto it = p.kids[q].rbegin(); it != p.kids[q].rend(); ++it) stack.push_back({*it, me});
  }
  t.Root = t.Nodes[0].get();
  return t;
}

raster::Raster MakeRaster(const Plan& s, const tree::Tree& t) {
  rng::Source rnd(rng::StreamKey(s.Seed, 2, 0));
  raster::Raster r;
  r.Fill = s.Fill;
  const int w = std::max(1, s.Width);
  const int pixels = std::max(0, s.Pixels);
  // Rounds up, so the last row may be partial: 201 pixels at width 100 make 3 rows, the last with
  // one pixel.
  const int rows = (pixels + w - 1) / w;
  r.Fields = (pixels + 15) / 16;
  // Keys use a stride of 360 whatever the width: at width 100, pixel 205 is column 5 of row 2, key
  // 725.
  for (int k = 0; k < pixels; k++) r.Pixel[k % w + raster::PixelIndex{360} * (k / w)] = k;

  // Terminals in tree order, placed along a serpentine walk of the grid, so that sisters are neighbours.
  std::vector<const tree::Node*> terms;
  for (const auto& n : t.Nodes)
    if (!n->Term.empty() && unit(rnd) >= s.Empty) terms.push_back(n.get());
  const int nt = static_cast<int>(terms.size());
  std::vector<std::pair<double, double>> centre(nt);
  std::vector<std::vector<int>> obs(nt);
  const double area = double(pixels) * 3 / std::max(1, nt);  // each pixel in about three taxa
  for (int j = 0; j < nt; j++) {
    // Each terminal draws within its own equal share of the walk: with 20 terminals on 200 pixels,
    // number 3 lands in [30, 40).
    const double at = (j + unit(rnd)) / std::max(1, nt) * pixels;
    int row = static_cast<int>(at) / w, col = static_cast<int>(at) % w;
    // Odd rows run backwards: at width 100, position 99 is column 99 of row 0 and position 100 is
    // column 99 of row 1, directly below.
    if (row % 2) col = w - 1 - col;
    // The jitter of up to two pixels can push a centre off the grid, hence the bounds test and the
    // clamps below.
    centre[j] = {col + 4 * (unit(rnd) - 0.5), row + 4 * (unit(rnd) - 0.5)};
    const double rad = std::sqrt(area * (0.3 + 1.4 * unit(rnd)) / 3.14159);
    for (int dy = static_cast<int>(-rad) - 1; dy <= rad + 1; dy++)
      for (int dx = static_cast<int>(-rad) - 1; dx <= rad + 1; dx++) {
        const int x = static_cast<int>(centre[j].first) + dx, y = static_cast<int>(centre[j].second) + dy;
        if (x < 0 || x >= w || y < 0 || y >= rows || x + w * y >= pixels) continue;
        if (dx * dx + dy * dy > rad * rad || unit(rnd) < 0.3) continue;
        obs[j].push_back(x + w * y);
      }
    // The random thinning or the grid edge can leave a disc empty; the pixel nearest the centre
    // then keeps the taxon from having no records.
    if (obs[j].empty()) {
      const int x = std::clamp(static_cast<int>(centre[j].first), 0, w - 1);
      const int y = std::clamp(static_cast<int>(centre[j].second), 0, std::max(0, rows - 1));
      obs[j].push_back(std::min(pixels - 1, x + w * y));
    }
  }
  // Every pixel observed: an unclaimed one goes to the taxon whose centre is nearest.
  if (nt > 0) {
    std::vector<bool> seen(pixels);
    for (const auto& o : obs)
      for (int k : o) seen[k] = true;
    for (int k = 0; k < pixels; k++) {
      if (seen[k]) continue;
      const double x = k % w, y = k / w;
      int best = 0;
      double bd = 1e300;
      for (int j = 0; j < nt; j++) {
        const double d = std::hypot(centre[j].first - x, centre[j].second - y);
        // The strict comparison gives a tie to the earlier terminal.
        if (d < bd) bd = d, best = j;
      }
      obs[best].push_back(k);
    }
  }
  for (int j = 0; j < nt; j++) {
    auto tax = std::make_unique<raster::Taxon>();
    tax->Name = terms[j]->Term;
    tax->Obs = bitfield::Bitfield(r.Fields);
    tax->Fill = bitfield::Bitfield(r.Fields);
    for (int k : obs[j]) {
      tax->Obs.Set(k);
      const int x = k % w, y = k / w;
      // Fill covers a square of side 2 * Fill + 1 around each observed pixel, 3 by 3 for a fill of
      // 1, cut off at the grid edges without wrapping.
      for (int dy = -s.Fill; dy <= s.Fill; dy++)
        for (int dx = -s.Fill; dx <= s.Fill; dx++) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || xx >= w || yy < 0 || xx + w * yy >= pixels) continue;
          tax->Fill.Set(xx + w * yy);
        }
    }
    r.Names[tsv::Lower(tax->Name)] = std::move(tax);
  }
  return r;
}

std::string RecordsTab(const Plan& s, const raster::Raster& r) {
  const int w = std::max(1, s.Width);
  std::vector<const raster::Taxon*> taxa;
  for (const auto& [name, t] : r.Names) taxa.push_back(t.get());
  // Sorted as text, so t10 comes before t2.
  std::sort(taxa.begin(), taxa.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
  std::string out = "Name\tLongitude\tLatitude\r\n";
  // Coordinates are pixel centres counted from the north-west corner: pixel 0 is -179.5, 89.5, and
  // at width 100 pixel 205 is -174.5, 87.5.
  for (const raster::Taxon* t : taxa)
    for (int k = 0; k < s.Pixels; k++)
      if (t->Obs.IsOn(k))
        out += fmt::format("{}\t{:.1f}\t{:.1f}\r\n", t->Name, k % w - 180 + 0.5, 90 - k / w - 0.5);
  return out;
}

std::string TreesTab(const tree::Tree& t) {
  std::string out = "Tree\tNode\tAncestor\tLength\tTerminal\r\n";
  for (const auto& n : t.Nodes)
    out += fmt::format("{}\t{}\t{}\t{:.6f}\t{}\r\n", t.ID, n->ID, n->Anc ? n->Anc->ID : "-1", n->Len, n->Term);
  return out;
}

}  // namespace events::synth
