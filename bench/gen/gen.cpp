#include "gen/gen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "rng/rng.h"
#include "sys/sys.h"

namespace gen {

namespace {

constexpr int kCols = 360;   // the commands' default raster: one-degree pixels
constexpr int kTopRow = 20;  // keep clear of the pole, where rows are narrow on a real map

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

sys::Result<File> create(const std::string& path) {
  File f(std::fopen(path.c_str(), "w"));
  if (!f) return sys::Fail("create " + path + ": " + sys::ErrnoText(errno));
  return f;
}

sys::Result<void> finish(File f, const std::string& path) {
  // Read while the stream is still open. Buffered rows may reach the disk only in fclose, so its
  // result counts too, and release keeps Closer from closing the file a second time.
  const bool bad = std::ferror(f.get()) != 0;
  if (std::fclose(f.release()) != 0 || bad) return sys::Fail("write " + path + ": " + sys::ErrnoText(errno));
  return {};
}

// Every node row of one tree, ancestors first; leaves are t<i> of taxon sp<i>, in taxon order.
struct TreeWriter {
  std::FILE* f;
  std::string id;
  rng::Source& rnd;
  int next = 0;

  // Uniform(1001) gives 0 to 1000, so lengths run from 0.5 to 1.5 in steps of 0.001.
  double length() { return 0.5 + rnd.Uniform(1001) / 1000.0; }

  // Writes the node's row before returning its name, which puts ancestors ahead of their
  // descendants. An empty anc marks the root, whose length is fixed and takes no draw.
  std::string internal(const std::string& anc) {
    std::string n = "n" + std::to_string(next++);
    if (anc.empty())
      std::fprintf(f, "%s\t%s\t-1\t1.000000\t\n", id.c_str(), n.c_str());
    else
      std::fprintf(f, "%s\t%s\t%s\t%.6f\t\n", id.c_str(), n.c_str(), anc.c_str(), length());
    return n;
  }
  int twins = 0;
  void leaf(int i, const std::string& anc) {
    // With twins = 2, leaves 1 and 3 become internal nodes c1 and c3, and c1 carries the leaves
    // t1a and t1b.
    if (i % 2 == 1 && i < 2 * twins) {
      std::fprintf(f, "%s\tc%d\t%s\t%.6f\t\n", id.c_str(), i, anc.c_str(), length());
      for (const char* side : {"a", "b"})
        std::fprintf(f, "%s\tt%d%s\tc%d\t%.6f\tsp%d%s\n", id.c_str(), i, side, i, length(), i, side);
      return;
    }
    std::fprintf(f, "%s\tt%d\t%s\t%.6f\tsp%d\n", id.c_str(), i, anc.c_str(), length(), i);
  }
  // Halves the range [lo, hi), which must hold at least one leaf, until single leaves remain; 5
  // leaves divide into 2 and 3.
  void balanced(int lo, int hi, const std::string& anc) {
    if (hi - lo == 1) return leaf(lo, anc);
    const std::string n = internal(anc);
    const int mid = lo + (hi - lo) / 2;
    balanced(lo, mid, n);
    balanced(mid, hi, n);
  }
  // Needs two or more leaves. For n = 4, n0 holds t0 and n1, n1 holds t1 and n2, and n2 holds t2
  // and t3.
  void comb(int n) {
    std::string anc = internal("");
    for (int i = 0; i < n - 2; i++) {
      leaf(i, anc);
      anc = internal(anc);
    }
    leaf(n - 2, anc);
    leaf(n - 1, anc);
  }
};

// A rooted tree in memory: node 0 the root, leaves carrying their taxon number.
struct Topology {
  std::vector<int> parent;
  std::vector<std::vector<int>> kids;
  std::vector<int> taxon;  // -1 for internal nodes

  int add(int anc, int tax) {
    parent.push_back(anc);
    kids.emplace_back();
    taxon.push_back(tax);
    const int n = static_cast<int>(parent.size()) - 1;
    if (anc >= 0) kids[static_cast<size_t>(anc)].push_back(n);
    return n;
  }
  void balanced(int lo, int hi, int anc) {
    if (hi - lo == 1) {
      add(anc, lo);
      return;
    }
    const int n = add(anc, -1);
    const int mid = lo + (hi - lo) / 2;
    balanced(lo, mid, n);
    balanced(mid, hi, n);
  }
  void comb(int t) {
    int anc = add(-1, -1);
    for (int i = 0; i < t - 2; i++) {
      add(anc, i);
      anc = add(anc, -1);
    }
    add(anc, t - 2);
    add(anc, t - 1);
  }
  // Swaps a random child of a random internal node below the root with that node's sister.
  void interchange(rng::Source& rnd) {
    std::vector<int> inner;
    for (size_t v = 1; v < parent.size(); v++)
      if (!kids[v].empty()) inner.push_back(static_cast<int>(v));
    if (inner.empty()) return;
    const int v = inner[rnd.Uniform(static_cast<uint32_t>(inner.size()))];
    const int p = parent[static_cast<size_t>(v)];
    auto& sibs = kids[static_cast<size_t>(p)];
    const size_t si = sibs[0] == v ? 1 : 0;
    auto& mine = kids[static_cast<size_t>(v)];
    const size_t ci = rnd.Uniform(static_cast<uint32_t>(mine.size()));
    std::swap(sibs[si], mine[ci]);
    parent[static_cast<size_t>(sibs[si])] = p;
    parent[static_cast<size_t>(mine[ci])] = v;
  }
  // The rows of the tree, ancestors first: internal nodes n0, n1, ... in preorder, leaves t<taxon>; the
  // leaves of odd taxa below 2 * twins are cherries c<taxon> of two taxa, as TreeWriter makes them.
  void write(std::FILE* f, const std::string& id, rng::Source& rnd, int twins) const {
    int next = 0;
    std::vector<std::pair<int, std::string>> stack = {{0, ""}};
    while (!stack.empty()) {
      auto [v, anc] = stack.back();
      stack.pop_back();
      const double len = 0.5 + rnd.Uniform(1001) / 1000.0;
      const int tax = taxon[static_cast<size_t>(v)];
      if (tax >= 0 && tax % 2 == 1 && tax < 2 * twins) {
        std::fprintf(f, "%s\tc%d\t%s\t%.6f\t\n", id.c_str(), tax, anc.c_str(), len);
        for (const char* side : {"a", "b"})
          std::fprintf(f, "%s\tt%d%s\tc%d\t%.6f\tsp%d%s\n", id.c_str(), tax, side, tax,
                       0.5 + rnd.Uniform(1001) / 1000.0, tax, side);
        continue;
      }
      if (tax >= 0) {
        std::fprintf(f, "%s\tt%d\t%s\t%.6f\tsp%d\n", id.c_str(), tax, anc.c_str(), len, tax);
        continue;
      }
      const std::string n = "n" + std::to_string(next++);
      std::fprintf(f, "%s\t%s\t%s\t%.6f\t\n", id.c_str(), n.c_str(), anc.empty() ? "-1" : anc.c_str(),
                   anc.empty() ? 1.0 : len);
      const auto& ks = kids[static_cast<size_t>(v)];
      for (size_t k = ks.size(); k-- > 0;) stack.push_back({ks[k], n});
    }
  }
};

}  // namespace

std::string Name(const Plan& s) {
  return "t" + std::to_string(s.Terminals) + "-p" + std::to_string(s.Pixels) +
         (s.Form == Shape::Comb ? "-comb" : "-balanced") + (s.Twins ? "-twins" + std::to_string(s.Twins) : "") + (s.Sparse ? "-sparse" : "") + (s.Moves ? "-moves" + std::to_string(s.Moves) : "");
}

sys::Result<void> Write(const Plan& s, const std::string& dir) {
  if (s.Terminals < 2 || s.Pixels < s.Terminals) return sys::Fail("gen: need 2 or more terminals and a pixel each");
  rng::Source rnd(rng::StreamKey(s.Seed, static_cast<uint64_t>(s.Terminals), static_cast<uint64_t>(s.Pixels)));

  // A box of pixels a little larger than needed, walked row by row in alternating directions, so that
  // pixels near each other in the walk are near each other on the map.
  const int n = s.Pixels;
  const int step = s.Sparse ? 3 : 1;
  const int span = kCols / step;
  int rows = static_cast<int>(std::ceil(std::sqrt(1.3 * n / 2)));
  int cols = static_cast<int>(std::ceil(1.3 * n / rows));
  if (cols > span) {
    cols = span;
    rows = (static_cast<int>(1.3 * n) + span - 1) / span;
  }
  if (kTopRow + rows * step > 170) return sys::Fail("gen: too many pixels");
  std::vector<std::pair<int, int>> box;  // (row, column)
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) box.push_back({kTopRow + r * step, (r % 2 ? cols - 1 - c : c) * step});
  // Keep n of them, in walk order.
  std::vector<int> pick(box.size());
  for (size_t i = 0; i < pick.size(); i++) pick[i] = static_cast<int>(i);
  for (size_t i = 0; i + 1 < pick.size(); i++)
    std::swap(pick[i], pick[i + rnd.Uniform(static_cast<uint32_t>(pick.size() - i))]);
  pick.resize(static_cast<size_t>(n));
  std::sort(pick.begin(), pick.end());

  // Taxon t owns the t-th stretch of the walk (so every kept pixel is occupied) and shares a few pixels
  // of its neighbours' stretches, which makes sympatry and overlap possible.
  auto recs = create(dir + "/records.tab");
  if (!recs) return std::unexpected(recs.error());
  std::fprintf(recs->get(), "Name\tLongitude\tLatitude\n");
  const int t = s.Terminals;
  for (int i = 0; i < t; i++) {
    const int lo = static_cast<int>(int64_t{i} * n / t), hi = static_cast<int>(int64_t{i + 1} * n / t);
    std::vector<int> mine;
    for (int k = lo; k < hi; k++) mine.push_back(k);
    const int len = hi - lo;
    const int extra = s.Sparse ? 0 : static_cast<int>(rnd.Uniform(static_cast<uint32_t>(len / 2 + 1)));
    const int from = std::max(0, lo - 2 * len), to = std::min(n, hi + 2 * len);
    for (int k = 0; k < extra; k++) mine.push_back(from + static_cast<int>(rnd.Uniform(static_cast<uint32_t>(to - from))));
    auto put = [&](const std::string& name, int k) {
      const auto [row, col] = box[static_cast<size_t>(pick[static_cast<size_t>(k)])];
      std::fprintf(recs->get(), "%s\t%.3f\t%.3f\n", name.c_str(), col + 0.5 - 180, 90 - (row + 0.5));
    };
    const bool twin = i % 2 == 1 && i < 2 * s.Twins;
    const bool beforeTwin = i % 2 == 0 && i + 1 < 2 * s.Twins && i + 1 < t;
    if (twin) {
      put("sp" + std::to_string(i) + "a", lo);
      put("sp" + std::to_string(i) + "b", lo);
      continue;
    }
    for (int k : mine) put("sp" + std::to_string(i), k);
    if (beforeTwin) {  // the twins' stretch but its first pixel
      const int hi2 = static_cast<int>(int64_t{i + 2} * n / t);
      for (int k = hi + 1; k < hi2; k++) put("sp" + std::to_string(i), k);
    }
  }
  if (auto ok = finish(std::move(*recs), dir + "/records.tab"); !ok) return ok;

  auto trees = create(dir + "/trees.tab");
  if (!trees) return std::unexpected(trees.error());
  std::fprintf(trees->get(), "Tree\tNode\tAncestor\tLength\tTerminal\n");
  if (s.Moves > 0) {
    Topology base;
    if (s.Form == Shape::Comb)
      base.comb(t);
    else
      base.balanced(0, t, -1);
    for (int k = 0; k < s.Trees; k++) {
      Topology sh = base;
      for (int m = 0; k > 0 && m < s.Moves; m++) sh.interchange(rnd);
      sh.write(trees->get(), "tree" + std::to_string(k), rnd, s.Twins);
    }
    return finish(std::move(*trees), dir + "/trees.tab");
  }
  for (int k = 0; k < s.Trees; k++) {
    TreeWriter w{trees->get(), "tree" + std::to_string(k), rnd};
    w.twins = s.Twins;
    if (s.Form == Shape::Comb)
      w.comb(t);
    else
      w.balanced(0, t, "");
  }
  return finish(std::move(*trees), dir + "/trees.tab");
}

}  // namespace gen
