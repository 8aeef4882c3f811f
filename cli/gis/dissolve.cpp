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

}  // namespace

std::vector<Polygon> Dissolve(std::span<const std::pair<int64_t, int64_t>> cells) {
  if (cells.empty()) return {};
  int64_t c0 = cells[0].first, c1 = c0, r0 = cells[0].second, r1 = r0;
  for (const auto& [c, r] : cells) {
    c0 = std::min(c0, c), c1 = std::max(c1, c);
    r0 = std::min(r0, r), r1 = std::max(r1, r);
  }
  // The set over its bounding box with an empty margin of one pixel, so every neighbour has a place.
  const int64_t w = c1 - c0 + 1, h = r1 - r0 + 1, mw = w + 2;
  std::vector<uint8_t> on(static_cast<size_t>(mw * (h + 2)), 0);
  auto at = [&](int64_t c, int64_t r) -> uint8_t& { return on[static_cast<size_t>((c - c0 + 1) + (r - r0 + 1) * mw)]; };
  for (const auto& [c, r] : cells) at(c, r) = 1;

  // Corners of the box: vertex (I, J) is number (I - c0) + (J - r0) * (w + 1); at most two edges leave one.
  const int64_t vw = w + 1;
  auto vid = [&](int64_t i, int64_t j) { return static_cast<int>((i - c0) + (j - r0) * vw); };
  std::vector<int> out0(static_cast<size_t>(vw * (h + 1)), -1), out1(out0.size(), -1);
  std::vector<Edge> edges;
  auto add = [&](int64_t i, int64_t j, int dir) {
    const int from = vid(i, j), e = static_cast<int>(edges.size());
    edges.push_back({from, vid(i + kDI[dir], j + kDJ[dir]), dir});
    (out0[static_cast<size_t>(from)] < 0 ? out0 : out1)[static_cast<size_t>(from)] = e;
  };
  for (int64_t r = r0; r <= r1; r++) {
    for (int64_t c = c0; c <= c1; c++) {
      if (!at(c, r)) continue;
      // Around the pixel counter-clockwise: south side eastward, east side northward, and so on.
      if (!at(c, r + 1)) add(c, r + 1, 0);
      if (!at(c + 1, r)) add(c + 1, r + 1, 1);
      if (!at(c, r - 1)) add(c + 1, r, 2);
      if (!at(c - 1, r)) add(c, r, 3);
    }
  }
  // Where two edges leave a corner (pixels meeting only there), the left turn keeps each pixel's own
  // boundary: corner-touching pixels stay apart.
  auto next = [&](int e) {
    const int v = edges[static_cast<size_t>(e)].to;
    const int a = out0[static_cast<size_t>(v)], b = out1[static_cast<size_t>(v)];
    if (b < 0) return a;
    return edges[static_cast<size_t>(a)].dir == (edges[static_cast<size_t>(e)].dir + 1) % 4 ? a : b;
  };
  auto vertex = [&](int v) { return Vertex{c0 + v % vw, r0 + v / vw}; };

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
