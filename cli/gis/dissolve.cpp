// Pixels into polygons: the boundary edges of the set, each directed with the set on its left, are chained
// into rings; a ring that passes a corner twice is cut there into simple loops, and loops that run
// counter-clockwise are shells, the others holes, each hole going to the smallest shell around it.
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "gis/gis.h"

namespace gis {

namespace {

// Directions on the map (north up): east, north, west, south. The left turn of d is (d + 1) % 4.
constexpr int kDI[4] = {1, 0, -1, 0};
constexpr int kDJ[4] = {0, -1, 0, 1};

struct Edge {
  int from, to, dir;
};

// Twice the signed area in (I, -J) coordinates: positive for a counter-clockwise ring on the map.
int64_t twiceArea(const Ring& r) {
  int64_t a = 0;
  for (size_t k = 0; k < r.size(); k++) {
    const Vertex& p = r[k];
    const Vertex& q = r[(k + 1) % r.size()];
    a += p.I * (-q.J) - q.I * (-p.J);
  }
  return a;
}

// Whether the point (x2 / 2, y2 / 2) in doubled (I, J) coordinates, never on a grid line, lies inside r.
bool inside(const Ring& r, int64_t x2, int64_t y2) {
  bool in = false;
  for (size_t k = 0; k < r.size(); k++) {
    const Vertex& p = r[k];
    const Vertex& q = r[(k + 1) % r.size()];
    if (p.I != q.I) continue;  // rows of a ring run along grid lines: only the vertical edges cross a ray
    if ((2 * p.J > y2) != (2 * q.J > y2) && 2 * p.I > x2) in = !in;
  }
  return in;
}

// Drops the corners where a ring goes straight on.
Ring turns(const Ring& r) {
  Ring out;
  const size_t n = r.size();
  for (size_t k = 0; k < n; k++) {
    const Vertex& a = r[(k + n - 1) % n];
    const Vertex& b = r[k];
    const Vertex& c = r[(k + 1) % n];
    if ((b.I - a.I) * (c.J - b.J) != (b.J - a.J) * (c.I - b.I)) out.push_back(b);
  }
  return out;
}

// The place of key k in the sorted keys v (the first key not below it), searched outward from where the
// last search of the same kind ended: the scan of the rows asks for keys just past the last ones.
size_t lowerFrom(const std::vector<uint64_t>& v, uint64_t k, size_t& hint) {
  size_t lo = 0, hi = v.size();
  const size_t h = std::min(hint, v.size());
  size_t step = 1;
  if (h < v.size() && v[h] < k) {  // ahead: every key before lo is below k
    lo = h + 1;
    while (lo + step - 1 < v.size() && v[lo + step - 1] < k) lo += step, step *= 2;
    hi = std::min(lo + step - 1, v.size());
  } else {  // here or behind: the key at hi is not below k, or hi is the end
    hi = h;
    while (hi >= step && v[hi - step] >= k) hi -= step, step *= 2;
    lo = hi >= step ? hi - step + 1 : 0;
  }
  hint = static_cast<size_t>(std::lower_bound(v.begin() + static_cast<std::ptrdiff_t>(lo),
                                              v.begin() + static_cast<std::ptrdiff_t>(hi), k) -
                             v.begin());
  return hint;
}

}  // namespace

std::vector<Polygon> Dissolve(std::span<const std::pair<int64_t, int64_t>> cells) {
  if (cells.empty()) return {};
  int64_t c0 = cells[0].first, r0 = cells[0].second;
  for (const auto& [c, r] : cells) c0 = std::min(c0, c), r0 = std::min(r0, r);
  // A cell or a corner (I, J) as one key, rows before columns, one step in from (c0, r0) so that the
  // neighbours west and north of the set have keys too. Sorted keys run as a scan of the rows. Nothing is
  // kept per pixel of the bounding box: a range across the 180th meridian spans every column, and at fine
  // pixels its box would not fit in memory.
  auto key = [&](int64_t i, int64_t j) {
    return static_cast<uint64_t>(j - r0 + 1) << 32 | static_cast<uint64_t>(i - c0 + 1);
  };
  auto column = [&](uint64_t k) { return static_cast<int64_t>(k & 0xffffffffu) - 1 + c0; };
  auto row = [&](uint64_t k) { return static_cast<int64_t>(k >> 32) - 1 + r0; };
  std::vector<uint64_t> on;
  on.reserve(cells.size());
  for (const auto& [c, r] : cells) on.push_back(key(c, r));
  std::sort(on.begin(), on.end());
  on.erase(std::unique(on.begin(), on.end()), on.end());
  // Whether (c, r) is in the set, searched from hint: one hint for each neighbour the scan asks for.
  auto at = [&](int64_t c, int64_t r, size_t& hint) {
    const uint64_t k = key(c, r);
    const size_t i = lowerFrom(on, k, hint);
    return i < on.size() && on[i] == k;
  };

  // The boundary's sides, corner to corner, in the order of the scan.
  struct Side {
    uint64_t from, to;
    int dir;
  };
  std::vector<Side> sides;
  auto add = [&](int64_t i, int64_t j, int dir) { sides.push_back({key(i, j), key(i + kDI[dir], j + kDJ[dir]), dir}); };
  size_t south = 0, north = 0;
  for (size_t i = 0; i < on.size(); i++) {
    const uint64_t k = on[i];
    const int64_t c = column(k), r = row(k);
    size_t east = i, west = i;
    // Around the pixel counter-clockwise: south side eastward, east side northward, and so on.
    if (!at(c, r + 1, south)) add(c, r + 1, 0);
    if (!at(c + 1, r, east)) add(c + 1, r + 1, 1);
    if (!at(c, r - 1, north)) add(c + 1, r, 2);
    if (!at(c - 1, r, west)) add(c, r, 3);
  }
  // The corners the boundary passes, numbered in key order; at most two edges leave one.
  std::vector<uint64_t> corners;
  corners.reserve(sides.size());
  for (const Side& s : sides) corners.push_back(s.from);
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  // The corners of one kind of side come in the order of the scan: each kind searches from its last.
  size_t hints[4][2] = {};
  auto vid = [&](uint64_t k, size_t& hint) { return static_cast<int>(lowerFrom(corners, k, hint)); };
  std::vector<int> out0(corners.size(), -1), out1(corners.size(), -1);
  std::vector<Edge> edges;
  edges.reserve(sides.size());
  for (const Side& s : sides) {
    size_t* h = hints[s.dir];
    const int from = vid(s.from, h[0]), e = static_cast<int>(edges.size());
    edges.push_back({from, vid(s.to, h[1]), s.dir});
    (out0[static_cast<size_t>(from)] < 0 ? out0 : out1)[static_cast<size_t>(from)] = e;
  }
  // Where two edges leave a corner (pixels meeting only there), the left turn keeps each pixel's own
  // boundary: corner-touching pixels stay apart.
  auto next = [&](int e) {
    const int v = edges[static_cast<size_t>(e)].to;
    const int a = out0[static_cast<size_t>(v)], b = out1[static_cast<size_t>(v)];
    if (b < 0) return a;
    return edges[static_cast<size_t>(a)].dir == (edges[static_cast<size_t>(e)].dir + 1) % 4 ? a : b;
  };
  auto vertex = [&](int v) {
    const uint64_t k = corners[static_cast<size_t>(v)];
    return Vertex{column(k), row(k)};
  };

  std::vector<Ring> shells, holes;
  std::vector<char> used(edges.size(), 0);
  std::vector<int> pos(out0.size(), -1);  // place of a corner on the open path, -1 when not on it
  std::vector<int> path;
  auto emit = [&](std::vector<int>::const_iterator from, std::vector<int>::const_iterator to) {
    Ring ring;
    for (auto it = from; it != to; ++it) ring.push_back(vertex(*it));
    ring = turns(ring);
    (twiceArea(ring) > 0 ? shells : holes).push_back(std::move(ring));
  };
  for (size_t s = 0; s < edges.size(); s++) {
    if (used[s]) continue;
    path.clear();
    int e = static_cast<int>(s);
    do {
      used[static_cast<size_t>(e)] = 1;
      const int v = edges[static_cast<size_t>(e)].from;
      if (int p = pos[static_cast<size_t>(v)]; p >= 0) {
        // Back at a corner of the path: the stretch since then is a loop of its own.
        emit(path.begin() + p, path.end());
        for (auto it = path.begin() + p + 1; it != path.end(); ++it) pos[static_cast<size_t>(*it)] = -1;
        path.resize(static_cast<size_t>(p) + 1);
      } else {
        pos[static_cast<size_t>(v)] = static_cast<int>(path.size());
        path.push_back(v);
      }
      e = next(e);
    } while (e != static_cast<int>(s));
    emit(path.begin(), path.end());
    for (int v : path) pos[static_cast<size_t>(v)] = -1;
  }

  std::vector<Polygon> polys(shells.size());
  std::vector<int64_t> area(shells.size());
  for (size_t k = 0; k < shells.size(); k++) area[k] = twiceArea(shells[k]);
  for (size_t k = 0; k < shells.size(); k++) polys[k].Shell = std::move(shells[k]);
  for (Ring& hole : holes) {
    // A point just inside the hole: beside its first edge, on the right (the side away from the set).
    const Vertex& p = hole[0];
    const Vertex& q = hole[1];
    const int64_t di = (q.I > p.I) - (q.I < p.I), dj = (q.J > p.J) - (q.J < p.J);
    const int64_t x2 = 2 * p.I + di - dj, y2 = 2 * p.J + dj + di;
    size_t best = polys.size();
    for (size_t k = 0; k < polys.size(); k++)
      if ((best == polys.size() || area[k] < area[best]) && inside(polys[k].Shell, x2, y2)) best = k;
    if (best < polys.size()) polys[best].Holes.push_back(std::move(hole));
  }
  return polys;
}

}  // namespace gis
